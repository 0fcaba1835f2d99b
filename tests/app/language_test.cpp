// The window's language: the English catalogue under an English locale, the texts exactly as
// written under a Japanese one, and a tooltip in plain words on every control.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>

#include <memory>

#include "app/test_camera.h"
#include "halvue/app.h"
#include "halvue/ui/settings_dialog.h"
#include "halvue/ui/translation.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

using test::NamedCamera;

class LanguageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::TestApp();
        // As the program does at start, before any window exists.
        installed = InstallTranslation();
    }
    static bool Japanese() { return QLocale::system().language() == QLocale::Japanese; }
    // The English text under any locale but Japanese, the source text under Japanese.
    static QString Expected(const char* english, const char* source) {
        return QString::fromUtf8(Japanese() ? source : english);
    }
    static inline bool installed = false;
};

TEST_F(LanguageTest, TheLocaleChoosesTheCatalogue) {
    // The runs under a set locale name it, so that a locale Qt did not see cannot pass unseen.
    const QString expected = qEnvironmentVariable("HALVUE_TEST_LOCALE");
    if (!expected.isEmpty()) {
        EXPECT_EQ(QLocale::system().name(), expected);
    }
    EXPECT_EQ(installed, !Japanese()) << QLocale::system().name().toStdString();
}

TEST_F(LanguageTest, SettingsDialogSpeaksTheLocalesLanguage) {
    CameraList cameras{};
    for (int j = 1; j <= kMaxCameras; ++j) cameras[j] = NamedCamera("cam");
    CSettingDlg dialog(cameras, PathSettings{});

    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("2"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), Expected("Cancel", "キャンセル"));
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("1"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));

    // The legend of the file name letters.
    QStringList legend;
    for (QLabel* label : dialog.pathPage()->findChildren<QLabel*>()) legend << label->text();
    EXPECT_TRUE(legend.contains(Expected("minute", "minite"))) << legend.join(',').toStdString();
    EXPECT_TRUE(legend.contains(QStringLiteral("second")));

    // The list is full: one more camera is refused with the limit.
    QStringList warnings;
    dialog.cameraPage()->showWarning = [&](const QString& text) { warnings << text; };
    dialog.cameraPage()->onAdd();
    const QString limit = Japanese() ? QStringLiteral("保存リストは%1までです。")
                                     : QStringLiteral("The save list holds at most %1 entries.");
    EXPECT_EQ(warnings, QStringList{limit.arg(kMaxCameras)});
}

// The panel's missing-folder box names the button the user has to press.
TEST_F(LanguageTest, FolderErrorNamesTheSettingButton) {
    const QString text = QCoreApplication::translate(
        "halvue::CStaticEx", "Not Found Directory! \nCheck [Settings]-[Path]-[Directory].");
    EXPECT_EQ(text, Expected("Not Found Directory! \nCheck [Setting]-[Path]-[Directory].",
                             "Not Found Directory! \nCheck [Settings]-[Path]-[Directory]."));
}

// Every button and input a user can reach has a tooltip that says what it does, not the
// control's internal name.
void ExpectToolTips(const QWidget* root, const char* where) {
    QList<QWidget*> controls;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        // A tab bar's scroll arrows belong to Qt.
        if (qobject_cast<QTabBar*>(b->parentWidget()) == nullptr)
            controls << b;
    }
    for (QComboBox* c : root->findChildren<QComboBox*>()) controls << c;
    for (QAbstractSpinBox* s : root->findChildren<QAbstractSpinBox*>()) controls << s;
    for (QAbstractSlider* s : root->findChildren<QAbstractSlider*>()) {
        // Scroll bars of lists and of the panels are not controls of their own.
        if (s->objectName() != QLatin1String("qt_scrollarea_hcontainer") &&
            s->metaObject()->className() != QByteArray("QScrollBar"))
            controls << s;
    }
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
        // The edit inside a spin box or combo box is that control's own.
        if (qobject_cast<QAbstractSpinBox*>(e->parentWidget()) == nullptr &&
            qobject_cast<QComboBox*>(e->parentWidget()) == nullptr)
            controls << e;
    }
    ASSERT_FALSE(controls.isEmpty()) << where;
    static const char* const kInternalNames[] = {"Orth", "Ceil", "Desk", "Around", "Around4",
                                                 "Pano", "Ring", "Z+",   "Z-"};
    for (QWidget* w : controls) {
        const QString tip = w->toolTip();
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const std::string name = w->metaObject()->className() + std::string(" '") +
                                 (button ? button->text() : w->objectName()).toStdString() + "'";
        EXPECT_FALSE(tip.trimmed().isEmpty()) << where << ": " << name;
        for (const char* internal : kInternalNames)
            EXPECT_NE(tip, QLatin1String(internal)) << where << ": " << name;
    }
}

TEST_F(LanguageTest, EveryControlHasAToolTip) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path file =
        std::filesystem::path(dir.path().toStdString()) / "MarloCam.dat";
    Configuration config;
    config.cameras[1] = NamedCamera("Alpha");
    ASSERT_EQ(config.writeFresh(file), 0);
    {
        CMarloCamDlg window(file);
        ExpectToolTips(&window, "main window");
        window.close();
    }
    CSettingDlg dialog(config.cameras, PathSettings{});
    ExpectToolTips(&dialog, "settings");
}

}  // namespace
}  // namespace halvue
