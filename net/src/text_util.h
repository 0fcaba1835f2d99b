// Small text helpers shared by the network code.
#pragma once

#include <cstddef>
#include <cstring>

namespace halvue {

inline char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares n bytes ignoring ASCII case.
inline bool EqualsNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// Copies at most size - 1 bytes of `text`, never ending inside a UTF-8 sequence.
inline void CopyText(char* out, size_t size, const char* text) {
    size_t n = std::strlen(text);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, text, n);
    out[n] = 0;
}

}  // namespace halvue
