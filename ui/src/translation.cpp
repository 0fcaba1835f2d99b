/*
 * Installs the first translation that loads for a locale; false means none was added, either
 * because Japanese needs none or because loading failed.
 */
#include "halvue/ui/translation.h"

#include <QCoreApplication>
#include <QTranslator>

namespace halvue {

bool InstallTranslation(const QLocale& locale) {
    if (locale.language() == QLocale::Japanese)
        return false;
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QStringLiteral(":/halvue/i18n");
    // A French locale with no matching file falls through to halvue_en.
    if (translator->load(locale, QStringLiteral("halvue"), QStringLiteral("_"), folder) ||
        translator->load(QStringLiteral("halvue_en"), folder)) {
        QCoreApplication::installTranslator(translator);
        return true;
    }
    // Its parent, the application, would otherwise keep it until exit.
    delete translator;
    return false;
}

}  // namespace halvue
