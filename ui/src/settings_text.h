// Text conversions shared by the settings pages: record fields to and from edit texts, and
// numbers read the way the pages have always read them.
#pragma once

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

// As ToField, except that when `text` is what `stored` shows (FromField), `stored` is copied
// unit for unit: a field the user left alone keeps its exact bytes, even a lone surrogate that
// the conversion would replace. Thread-safe.
template <size_t N>
void ToFieldKeeping(char16_t (&field)[N], const char16_t (&stored)[N], const QString& text) {
    if (FromField(stored) == text) {
        std::copy(std::begin(stored), std::end(stored), std::begin(field));
        return;
    }
    ToField(field, text);
}

// The leading decimal number of `text` after optional blanks and one sign; 0 when there is
// none, clamped to the 32-bit range. Thread-safe.
int32_t LeadingInt(const QString& text);

}  // namespace halvue::settings_text
