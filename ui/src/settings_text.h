// Text conversions shared by the settings pages: record fields to and from edit texts, and
// numbers read the way the pages have always read them.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halvue/platform/text.h"

namespace halvue::settings_text {

// The text of a zero-terminated UTF-16 record field. Thread-safe.
template <size_t N>
QString FromField(const char16_t (&field)[N]) {
    const std::u16string_view view = platform::FieldView(field);
    return QString::fromUtf16(view.data(), static_cast<qsizetype>(view.size()));
}

// Copies `text` into a record field, cut at a character boundary and zero-filled. Thread-safe.
template <size_t N>
void ToField(char16_t (&field)[N], const QString& text) {
    platform::CopyToField(field,
                          std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                              static_cast<size_t>(text.size())));
}

// The leading decimal number of `text` after optional blanks and one sign; 0 when there is
// none, clamped to the 32-bit range. Thread-safe.
int32_t LeadingInt(const QString& text);

}  // namespace halvue::settings_text
