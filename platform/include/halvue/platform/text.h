// UTF-16 and UTF-8 conversion and copying text into fixed-size record fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvue::platform {

// Conversions replace malformed input (unpaired surrogates, invalid UTF-8 sequences) with
// U+FFFD; they never fail. Thread-safe.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// C0 and C1 control characters and DEL: U+0000..U+001F and U+007F..U+009F.
constexpr bool IsControlCharacter(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// True when the text holds a control character. Thread-safe.
bool HasControlCharacter(std::string_view utf8);
bool HasControlCharacter(std::u16string_view utf16);

// `utf8` with every control character replaced by `replacement` (malformed input becomes
// U+FFFD as in the conversions). Thread-safe.
std::string ReplaceControlCharacters(std::string_view utf8, char replacement);

// The text of a zero-terminated UTF-16 field of `capacity` units; a field without terminator
// ends at its capacity. Thread-safe.
std::u16string_view FieldView(const char16_t* field, size_t capacity);
std::string FieldToUtf8(const char16_t* field, size_t capacity);

template <size_t N>
std::u16string_view FieldView(const char16_t (&field)[N]) {
    return FieldView(field, N);
}
template <size_t N>
std::string FieldToUtf8(const char16_t (&field)[N]) {
    return FieldToUtf8(field, N);
}

// Copies UTF-8 text into a UTF-16 field of `capacity` units, truncating at a character
// boundary (a surrogate pair is never split), always zero-terminating and zero-filling the
// rest so that no earlier content survives. Returns the number of units written before the
// terminator. capacity 0 writes nothing. Thread-safe.
size_t CopyToField(char16_t* field, size_t capacity, std::string_view utf8);
size_t CopyToField(char16_t* field, size_t capacity, std::u16string_view utf16);

template <size_t N>
size_t CopyToField(char16_t (&field)[N], std::string_view utf8) {
    return CopyToField(field, N, utf8);
}
template <size_t N>
size_t CopyToField(char16_t (&field)[N], std::u16string_view utf16) {
    return CopyToField(field, N, utf16);
}

// Copies UTF-8 text into a char buffer of `capacity` bytes, truncating at a character boundary
// (never inside a multi-byte sequence), always zero-terminating and zero-filling the rest.
// Invalid input is copied as U+FFFD. Returns the bytes written before the terminator.
// Thread-safe.
size_t CopyToBuffer(char* buffer, size_t capacity, std::string_view utf8);

template <size_t N>
size_t CopyToBuffer(char (&buffer)[N], std::string_view utf8) {
    return CopyToBuffer(buffer, N, utf8);
}

}  // namespace halvue::platform
