#pragma once
#include <QLocale>

namespace halvue {

// Installs the window's catalogue for `locale` on the application: none for Japanese (the
// texts in the code are the Japanese build's), the locale's own when there is one, else the
// English one. Returns whether a catalogue was installed. Call before any window is built.
bool InstallTranslation(const QLocale& locale = QLocale::system());

}  // namespace halvue
