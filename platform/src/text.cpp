#include "halvue/platform/text.h"

#include <algorithm>
#include <cstdint>

namespace halvue::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-8 at `i`, advancing it; malformed input gives U+FFFD and
// consumes one byte, so decoding always makes progress.
char32_t decodeUtf8(std::string_view s, size_t& i) {
    // The caller must ensure that i is below s.size().
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        // The lead byte gives the number of continuation bytes, its own payload bits and the
        // smallest value that needs this length. E2 82 AC starts with cp = 2 and becomes 0x82,
        // then 0x20AC.
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // The last continuation byte would lie past the end, so the sequence is cut short.
    if (i + extra >= s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values above the Unicode range and
    // encoded surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return cp;
}

// Decodes one code point from UTF-16 at `i`, advancing it; lone surrogates give U+FFFD.
char32_t decodeUtf16(std::u16string_view s, size_t& i) {
    const char16_t u = s[i++];
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    // Only a high surrogate directly followed by a low one forms a pair. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        const char16_t low = s[i++];
        return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    }
    return kReplacement;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // The remaining 20 bits are split into two halves of 10, one for each surrogate.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // Only a first guess: non-ASCII text can need up to three bytes per unit, and the string then
    // grows.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) appendUtf8(out, decodeUtf16(text, i));
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) appendUtf16(out, decodeUtf8(text, i));
    return out;
}

bool HasControlCharacter(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();)
        if (IsControlCharacter(decodeUtf8(utf8, i)))
            return true;
    return false;
}

bool HasControlCharacter(std::u16string_view utf16) {
    for (size_t i = 0; i < utf16.size();)
        if (IsControlCharacter(decodeUtf16(utf16, i)))
            return true;
    return false;
}

std::string ReplaceControlCharacters(std::string_view utf8, char replacement) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = decodeUtf8(utf8, i);
        if (IsControlCharacter(cp))
            out += replacement;
        else
            appendUtf8(out, cp);
    }
    return out;
}

// The view borrows the field. A field without a terminator is taken at its full capacity and never
// read beyond it.
std::u16string_view FieldView(const char16_t* field, size_t capacity) {
    if (field == nullptr)
        return {};
    const char16_t* end = std::find(field, field + capacity, u'\0');
    return {field, static_cast<size_t>(end - field)};
}

std::string FieldToUtf8(const char16_t* field, size_t capacity) {
    return Utf16ToUtf8(FieldView(field, capacity));
}

// Returns the units copied, without the terminator.
size_t CopyToField(char16_t* field, size_t capacity, std::u16string_view utf16) {
    if (field == nullptr || capacity == 0)
        return 0;
    size_t n = 0;
    std::u16string piece;
    for (size_t i = 0; i < utf16.size();) {
        const char32_t cp = decodeUtf16(utf16, i);
        if (cp == 0)
            break;  // an embedded terminator ends the text
        piece.clear();
        appendUtf16(piece, cp);
        // One unit stays free for the terminator. With capacity 4 and two units written, a
        // surrogate pair is left out whole, since 2 + 2 > 3.
        if (n + piece.size() > capacity - 1)
            break;
        std::copy(piece.begin(), piece.end(), field + n);
        n += piece.size();
    }
    // Clears the whole tail, so no earlier content remains behind a shorter text.
    std::fill(field + n, field + capacity, u'\0');
    return n;
}

size_t CopyToField(char16_t* field, size_t capacity, std::string_view utf8) {
    return CopyToField(field, capacity, std::u16string_view(Utf8ToUtf16(utf8)));
}

// Malformed bytes are re-encoded as U+FFFD, which takes three bytes, so the result can be longer
// than the input.
size_t CopyToBuffer(char* buffer, size_t capacity, std::string_view utf8) {
    if (buffer == nullptr || capacity == 0)
        return 0;
    size_t n = 0;
    std::string piece;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = decodeUtf8(utf8, i);
        if (cp == 0)
            break;
        piece.clear();
        appendUtf8(piece, cp);
        // Stopping here keeps a multi-byte character from being cut in half.
        if (n + piece.size() > capacity - 1)
            break;
        std::copy(piece.begin(), piece.end(), buffer + n);
        n += piece.size();
    }
    std::fill(buffer + n, buffer + capacity, '\0');
    return n;
}

}  // namespace halvue::platform
