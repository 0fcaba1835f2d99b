// Numbers read from the settings pages' edit texts the way the pages have always read them.
#pragma once

#include <QString>

#include <cstdint>

namespace halvue::settings_text {

// The leading decimal number of `text` after optional blanks and one sign; 0 when there is
// none, clamped to the 32-bit range. Thread-safe.
int32_t LeadingInt(const QString& text);

}  // namespace halvue::settings_text
