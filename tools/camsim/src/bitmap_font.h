// A 5x7 bitmap font of our own for the scene's wall letters and clock.
#pragma once

namespace halvue::camsim {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// Rows of the glyph for `c`, top row first, bit 4 the leftmost column. Characters without a
// glyph give a blank one. Static data; safe from any thread.
const unsigned char* glyphRows(char c);

// True when cell (col, row) of `c` is inked; cells outside the glyph are blank.
inline bool glyphInk(char c, int col, int row) {
    if (col < 0 || col >= kGlyphWidth || row < 0 || row >= kGlyphHeight)
        return false;
    return (glyphRows(c)[row] >> (kGlyphWidth - 1 - col)) & 1;
}

}  // namespace halvue::camsim
