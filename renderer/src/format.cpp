#include "format.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "huge_pages.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace dwrp {

int layoutPlaneCount(int layout) {
    switch (layout) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            return 1;
        case 5:
        case 6:
        case 7:
            return 3;
        default:
            return 0;
    }
}

// Layouts 1 and 3 return 0 just as an unknown layout does, so 0 does not mean that the layout is
// invalid.
int layoutColourClass(int layout) {
    switch (layout) {
        case 0:
        case 2:
            return 1;
        case 4:
            return 2;
        case 5:
        case 6:
        case 7:
            return 3;
        default:
            return 0;
    }
}

// upload relies on the value 4 to choose texel storage over byte storage, so a new 4-byte layout
// would land in packed_ and need a case in convertRows.
int layoutBytesPerPixel(int layout) {
    switch (layout) {
        case 0:
        case 1:
            return 3;
        case 2:
        case 3:
        case 4:
            return 4;
        case 5:
        case 6:
        case 7:
            return 1;
        default:
            return 0;
    }
}

// Halves round down: a 5 x 5 frame in layout 5 has 2 x 2 chroma planes, and a frame one pixel wide
// has chroma planes with no samples. Callers have to cope with a size of 0.
void layoutPlaneSize(int layout, int plane, int w, int h, int* pw, int* ph) {
    if (layout == 5 && plane > 0) {
        *pw = w / 2;
        *ph = h / 2;
    } else if (layout == 7 && plane > 0) {
        *pw = w / 2;
        *ph = h;
    } else {
        *pw = w;
        *ph = h;
    }
}

namespace {

// With row vectors, v * multiply(a, b) applies a first and b second; swapping the arguments
// changes the result.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

// JFIF RGB -> YCbCr and back, for row vectors.
constexpr Matrix4 kRgbToYcc = {{{0.299f, -0.168736f, 0.5f, 0.0f},
                                {0.587f, -0.331264f, -0.418688f, 0.0f},
                                {0.114f, 0.5f, -0.081312f, 0.0f},
                                {0.0f, 0.0f, 0.0f, 1.0f}}};
// Row i holds what input i adds to red, green and blue: the third row, Cr, adds 1.402 to red and
// takes 0.714136 from green. Chroma must already be centred on 0.
constexpr Matrix4 kYccToRgb = {{{1.0f, 1.0f, 1.0f, 0.0f},
                                {0.0f, -0.344136f, 1.772f, 0.0f},
                                {1.402f, -0.714136f, 0.0f, 0.0f},
                                {0.0f, 0.0f, 0.0f, 1.0f}}};

// Wider than planarYuv(): layout 4 is YUV too, but packed, so it goes through convertRows and
// needs the range row there.
bool isYuv(int layout) {
    return layout >= 4 && layout <= 7;
}

}  // namespace

Matrix4 colourMatrix(const ColourControls& c, int layout) {
    // The factor 2 makes 0.5 the neutral setting. Contrast 0.6, saturation 0.5 and brightness 0.7
    // give d = 1.2, s = 1.2 and a luma lift of 0.1.
    const float d = 2.0f * c.contrast;
    const float s = d * 2.0f * c.saturation;
    // The adjustment acts in YCbCr: it scales luma and chroma and lifts luma only, so that
    // brightness never tints the picture.
    Matrix4 adjust = {{{d, 0.0f, 0.0f, 0.0f},
                       {0.0f, s, 0.0f, 0.0f},
                       {0.0f, 0.0f, s, 0.0f},
                       {c.brightness - c.contrast, 0.0f, 0.0f, 1.0f}}};
    // The adjustment stands on the left so that it acts while the values are still luma and
    // chroma.
    const Matrix4 toRgb = multiply(adjust, kYccToRgb);
    if (isYuv(layout))
        return toRgb;
    // RGB input makes a round trip: to YCbCr, through the adjustment, and back to RGB.
    Matrix4 m = multiply(kRgbToYcc, toRgb);
    if (c.neutral()) {
        // Exactly the identity, not the identity within rounding.
        m = Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    }
    return m;
}

// The offset is subtracted before the scale is applied. In the limited range luma byte 16 gives
// (16 / 255 - 0.062745) * 1.16438, about 0, and byte 235 gives about 1.
void yuvRange(bool fullRange, float scale[4], float offset[4]) {
    if (fullRange) {
        const float s[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        // Chroma is centred on byte 128 in either range.
        const float o[4] = {0.0f, 0.50196f, 0.50196f, 0.0f};
        std::memcpy(scale, s, sizeof s);
        std::memcpy(offset, o, sizeof o);
    } else {
        const float s[4] = {1.16438f, 1.14286f, 1.14286f, 1.0f};
        const float o[4] = {0.062745f, 0.50196f, 0.50196f, 0.0f};
        std::memcpy(scale, s, sizeof s);
        std::memcpy(offset, o, sizeof o);
    }
}

YuvSubsampling layoutSubsampling(int layout) {
    switch (layout) {
        case 5:
            return kYuv420;
        case 6:
            return kYuv444;
        case 7:
            return kYuv422;
        default:
            return kNotPlanarYuv;
    }
}

// Folds range, controls and matrix into one multiply-add per channel. At full range with neutral
// controls the luma coefficient is 131072 / 64 = 2048, so luma 255, sampled as 16320, gives 16320
// * 2048 >> 17 = 255.
YuvCoefficients yuvCoefficients(const ColourControls& controls, int layout) {
    const Matrix4 m = colourMatrix(controls, layout);
    float scale[4], offset[4];
    yuvRange(controls.fullRangeYuv, scale, offset);
    // Inputs are 64 x bytes, outputs bytes with kYuvShift fraction bits: a coefficient of the
    // 0..1 matrix becomes k * 2^kYuvShift / 64. The controls keep |k| below 9, well inside
    // 16 bits.
    constexpr double unit = static_cast<double>(1 << kYuvShift);
    YuvCoefficients r{};
    int16_t* rows[3] = {r.kY, r.kU, r.kV};
    for (int c = 0; c < 3; ++c) {
        // The bias gathers the constant part in byte units: the luma lift, less what the range
        // offsets would contribute through each coefficient.
        double bias = 255.0 * m.m[3][c];
        for (int i = 0; i < 3; ++i) {
            const double k = static_cast<double>(scale[i]) * m.m[i][c];
            const long q = std::lround(k * unit / 64.0);
            // The clamp keeps a coefficient from wrapping to the opposite sign when it is narrowed
            // to 16 bits.
            rows[i][c] = static_cast<int16_t>(std::clamp(q, -32768L, 32767L));
            bias -= 255.0 * offset[i] * k;
        }
        // The added half, 1 << 16, makes the sampler's right shift round to nearest instead of
        // down.
        r.bias[c] = static_cast<int32_t>(std::lround(bias * unit)) + (1 << (kYuvShift - 1));
    }
    return r;
}

// A size of 0 leaves the buffer null and empty. The members are set last, so a failed allocation
// throws with nothing to release.
LargeBuffer::LargeBuffer(std::size_t bytes, uint8_t fill) {
    if (bytes == 0)
        return;
    void* p = allocateLarge(bytes);
    if (!p)
        throw std::bad_alloc();
    std::memset(p, fill, bytes);
    data_ = static_cast<uint8_t*>(p);
    bytes_ = bytes;
}

LargeBuffer::~LargeBuffer() {
    // The memory goes back through std::free, so allocateLarge must return a block that free
    // accepts. A null pointer is fine here.
    std::free(data_);
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& o) noexcept {
    // Without this test a self-move would free the buffer and then keep the dangling pointer. The
    // source is left empty so that its destructor frees nothing.
    if (this != &o) {
        std::free(data_);
        data_ = o.data_;
        bytes_ = o.bytes_;
        o.data_ = nullptr;
        o.bytes_ = 0;
    }
    return *this;
}

TexelBuffer allocateTexels(int width, int height) {
    // A 4 x 3 frame gets 4 * 5 + 8 = 28 texels. Its black index is 12, and a 2 x 2 tap there reads
    // 12, 13, 16 and 17, all in the zero tail.
    return TexelBuffer(static_cast<std::size_t>(width) * static_cast<std::size_t>(height + 2) + 8);
}

void FrameSlot::setFormat(int layout, int width, int height) {
    layout_ = layout;
    width_ = width;
    height_ = height;
    hasFrame_ = false;
    converted_ = false;
    levelsMade_ = false;
    packed_ = TexelBuffer();
    texels_ = TexelBuffer();
    for (int p = 0; p < 3; ++p) {
        planes_[p].clear();
        planes_[p].shrink_to_fit();
        planePitch_[p] = 0;
    }
    luma_ = {};
    chroma_ = {};
    forgetBorrowed();
    lumaPitch_ = chromaPitch_ = 0;
    chromaOrigin_ = 0;
    const YuvSubsampling sub = layoutSubsampling(layout);
    if (sub != kNotPlanarYuv && width > 0 && height > 0) {
        // Room behind each row for the chroma pairs repeated at the edges; a pitch off the
        // powers of two keeps rows apart in the cache.
        lumaPitch_ = (width + 10 + 15) & ~15;
        chromaPitch_ = sub == kYuv422 ? lumaPitch_ : 2 * lumaPitch_;
        chromaOrigin_ = 2 * static_cast<std::size_t>(chromaPitch_) + 4;
    }
    placeLevels();
}

namespace {

// Bytes u[0..n) and v[0..n) as pairs u, v.
void interleave(const uint8_t* u, const uint8_t* v, uint8_t* out, int n) {
    int x = 0;
#ifdef __SSE2__
    // Each step reads 16 bytes from either source and writes 32. The loads and stores are
    // unaligned because a region may begin at any column; the plain loop finishes the last n % 16.
    for (; x + 16 <= n; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(a, b));
    }
#endif
    for (; x < n; ++x) {
        out[2 * x] = u[x];
        out[2 * x + 1] = v[x];
    }
}

// Chroma blocks of n samples: sample c gives the bytes u0[c], v0[c], u1[c], v1[c] (the row
// and the one below).
void blockSpan(const uint8_t* u0, const uint8_t* v0, const uint8_t* u1, const uint8_t* v1, int n,
               uint8_t* out) {
    int c = 0;
#ifdef __SSE2__
    for (; c + 16 <= n; c += 16) {
        auto load = [c](const uint8_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c));
        };
        const __m128i a = load(u0), b = load(v0), d = load(u1), e = load(v1);
        // Two rounds of unpacking: bytes first become U, V pairs for each row, then the 16-bit
        // pairs of both rows are woven together, giving u0, v0, u1, v1 for every sample.
        const __m128i topLo = _mm_unpacklo_epi8(a, b), topHi = _mm_unpackhi_epi8(a, b);
        const __m128i botLo = _mm_unpacklo_epi8(d, e), botHi = _mm_unpackhi_epi8(d, e);
        uint8_t* o = out + 4 * c;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(topLo, botLo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(topLo, botLo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(topHi, botHi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(topHi, botHi));
    }
#endif
    for (; c < n; ++c) {
        out[4 * c] = u0[c];
        out[4 * c + 1] = v0[c];
        out[4 * c + 2] = u1[c];
        out[4 * c + 3] = v1[c];
    }
}

// One row of chroma blocks; two blocks before and three after repeat the edge samples.
void blockRow(const uint8_t* u0, const uint8_t* v0, const uint8_t* u1, const uint8_t* v1, int n,
              uint8_t* out) {
    // The real samples go first, since the edges are copied from finished blocks. It needs n of at
    // least 1, with 8 writable bytes before out and 12 after the last block.
    blockSpan(u0, v0, u1, v1, n, out);
    for (int i = 1; i <= 2; ++i) std::memcpy(out - 4 * i, out, 4);
    for (int i = 0; i < 3; ++i) std::memcpy(out + 4 * (n + i), out + 4 * (n - 1), 4);
}

// Luma row `row` of an h-row plane paired with the one below (the last with zeros), columns
// first..last, into `out` (the pair row's column 0).
void lumaPairs(const uint8_t* y, std::ptrdiff_t pitch, int h, int row, int first, int last,
               uint8_t* out) {
    const uint8_t* top = y + pitch * row;
    if (row + 1 < h) {
        interleave(top + first, top + pitch + first, out + 2 * first, last - first + 1);
    } else {
        for (int x = first; x <= last; ++x) {
            out[2 * x] = top[x];
            out[2 * x + 1] = 0;
        }
    }
}

// Block row `row` of a cw x ch chroma plane, columns first..last, into `out` (the row's
// column 0). Block (r, c) holds U, V of sample (r, c) and of the one below, rows and columns
// clamped to the plane: the repeated edges stand in for clamping in the sampler.
void chromaBlocks(const uint8_t* u, const uint8_t* v, std::ptrdiff_t pu, std::ptrdiff_t pv, int cw,
                  int ch, int row, int first, int last, uint8_t* out) {
    auto clamp = [](int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
    const std::ptrdiff_t r0 = clamp(row, ch), r1 = clamp(row + 1, ch);
    const uint8_t *u0 = u + pu * r0, *v0 = v + pv * r0, *u1 = u + pu * r1, *v1 = v + pv * r1;
    if (first <= -2 && last >= cw + 2) {
        blockRow(u0, v0, u1, v1, cw, out);
        return;
    }
    const int a = std::max(first, 0), b = std::min(last, cw - 1);
    if (a <= b)
        blockSpan(u0 + a, v0 + a, u1 + a, v1 + a, b - a + 1, out + 4 * a);
    // The repeated edges, only where the range reaches them.
    auto edge = [&](int c) {
        const int s = clamp(c, cw);
        const uint8_t block[4] = {u0[s], v0[s], u1[s], v1[s]};
        std::memcpy(out + 4 * c, block, 4);
    };
    for (int c = first; c <= std::min(last, -1); ++c) edge(c);
    for (int c = std::max(first, cw); c <= last; ++c) edge(c);
}

}  // namespace

void levelRowPlain(const uint8_t* src, std::ptrdiff_t pitch, int w, int h, int level, int y, int a,
                   int b, uint8_t* out) {
    const int n = 1 << level;
    const uint8_t* rows[4];
    for (int j = 0; j < n; ++j) rows[j] = src + pitch * std::min(n * y + j, h - 1);
    for (int x = a; x <= b; ++x) {
        int sum = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) sum += rows[j][std::min(n * x + i, w - 1)];
        out[x - a] = static_cast<uint8_t>((sum + n * n / 2) / (n * n));
    }
}

void levelRow(const uint8_t* src, std::ptrdiff_t pitch, int w, int h, int level, int y, int a,
              int b, uint8_t* out) {
    int x = a;
#ifdef __SSE2__
    const int n = 1 << level;
    const uint8_t* rows[4];
    for (int j = 0; j < n; ++j) rows[j] = src + pitch * std::min(n * y + j, h - 1);
    // Columns whose block lies inside the plane; the rest repeat its last column below.
    const int inside = std::min(b, w / n - 1);
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    auto load = [](const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    // Sums of horizontal byte pairs, as 16-bit words.
    auto pairs = [&](__m128i v) {
        return _mm_add_epi16(_mm_and_si128(v, lowBytes), _mm_srli_epi16(v, 8));
    };
    // The last full step of a run ends on its last column inside, overlapping the one before
    // (the same bytes written twice) rather than leaving a tail to the plain loop.
    const int step = n == 2 ? 16 : 8;
    if (inside + 1 - a >= step) {
        const int lastStart = inside + 1 - step;
        if (n == 2) {
            const __m128i two = _mm_set1_epi16(2);
            for (;; x = std::min(x + 16, lastStart)) {
                const uint8_t* p0 = rows[0] + 2 * x;
                const uint8_t* p1 = rows[1] + 2 * x;
                const __m128i lo =
                    _mm_add_epi16(_mm_add_epi16(pairs(load(p0)), pairs(load(p1))), two);
                const __m128i hi =
                    _mm_add_epi16(_mm_add_epi16(pairs(load(p0 + 16)), pairs(load(p1 + 16))), two);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (x - a)),
                                 _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
                if (x == lastStart)
                    break;
            }
        } else {
            const __m128i ones = _mm_set1_epi16(1), eight = _mm_set1_epi32(8);
            // Four block sums from 16 bytes of each of the four rows.
            auto quads = [&](int offset) {
                __m128i s = pairs(load(rows[0] + offset));
                for (int j = 1; j < 4; ++j) s = _mm_add_epi16(s, pairs(load(rows[j] + offset)));
                return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(s, ones), eight), 4);
            };
            for (;; x = std::min(x + 8, lastStart)) {
                const __m128i words = _mm_packs_epi32(quads(4 * x), quads(4 * x + 16));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (x - a)),
                                 _mm_packus_epi16(words, words));
                if (x == lastStart)
                    break;
            }
        }
        x = inside + 1;
    }
#endif
    if (x <= b)
        levelRowPlain(src, pitch, w, h, level, y, x, b, out + (x - a));
}

void FrameSlot::prepareYuvCopy() {
    if (!luma_.empty() && !chroma_.empty())
        return;
    // Both, also after one of them ran out of memory.
    int cw = 0, ch = 0;
    layoutPlaneSize(layout_, 1, width_, height_, &cw, &ch);
    const std::size_t lp = static_cast<std::size_t>(lumaPitch_);
    const std::size_t cp = static_cast<std::size_t>(chromaPitch_);
    luma_ = LargeBuffer(2 * lp * static_cast<std::size_t>(copyRows_ + 2) + 64, 0);
    chroma_ = LargeBuffer(2 * cp * (static_cast<std::size_t>(copyChromaRows_) + 6) + 128, 128);
}

int FrameSlot::chromaRows() const {
    // Rounds up where layoutPlaneSize rounds down: a 4:2:0 frame 5 rows high has 2 chroma rows but
    // 3 block rows, and the third repeats the second by clamping.
    return chromaPlaneRows(layoutSubsampling(layout_), height_);
}

void FrameSlot::forgetBorrowed() {
    borrowed_[0] = borrowed_[1] = borrowed_[2] = nullptr;
    // Counting as whole makes ensureCopy return early instead of reading through the null
    // pointers.
    copiedWhole_ = true;
    std::fill(std::begin(copiedRegions_), std::end(copiedRegions_), 0);
}

void FrameSlot::copyLumaRow(const uint8_t* y, std::ptrdiff_t pitch, int row, int first, int last) {
    lumaPairs(y, pitch, height_, row, first, last,
              luma_.data() + 2 * static_cast<std::size_t>(lumaPitch_) * row);
}

void FrameSlot::copyChromaRow(const uint8_t* u, const uint8_t* v, std::ptrdiff_t pu,
                              std::ptrdiff_t pv, int row, int first, int last) {
    // Blocks run from two rows and columns before the plane to three after it (the map's black
    // entries read two rows below the last).
    int cw = 0, ch = 0;
    layoutPlaneSize(layout_, 1, width_, height_, &cw, &ch);
    chromaBlocks(
        u, v, pu, pv, cw, ch, row, first, last,
        chroma_.data() + 2 * chromaOrigin_ + 2 * static_cast<std::ptrdiff_t>(chromaPitch_) * row);
}

void FrameSlot::placeLevels() {
    levels_ = 0;
    copyRows_ = height_;
    copyChromaRows_ = lumaPitch_ > 0 ? chromaRows() : 0;
    const YuvSubsampling sub = layoutSubsampling(layout_);
    if (sub == kNotPlanarYuv || width_ < 16 || height_ < 16)
        return;
    level_[0] = {(width_ + 1) / 2, (height_ + 1) / 2, 0};
    level_[1] = {(level_[0].width + 1) / 2, (level_[0].height + 1) / 2, 0};
    // Below the frame, its zero rows and its chroma blocks' repeated edges, and level 2 below
    // level 1 the same way (rows of their own: a region's row then spans one level only).
    // Both start on a multiple of four rows, so that a sample's parity against the chroma grid
    // is the same in the level as in the copy.
    levelRow_[0] = (height_ + 16) & ~3;
    levelRow_[1] = (levelRow_[0] + level_[0].height + 16) & ~3;
    for (int l = 0; l < kMaxLevels; ++l)
        level_[l].origin = static_cast<uint32_t>(levelRow_[l]) * static_cast<uint32_t>(lumaPitch_);
    for (int l = 0; l < kMaxLevels; ++l)
        layoutPlaneSize(layout_, 1, level_[l].width, level_[l].height, &levelChromaW_[l],
                        &levelChromaH_[l]);
    levels_ = kMaxLevels;
    copyRows_ = levelRow_[1] + level_[1].height;
    const int cyDiv = sub == kYuv420 ? 2 : 1;
    copyChromaRows_ = levelRow_[1] / cyDiv + chromaPlaneRows(sub, level_[1].height);
}

namespace {

// Level rows a thread worked out lately: a row of the copy pairs a level row with the one
// below, and the next row of the copy starts from that one, so each level row is worked out
// once. `serial` names the copy a row belongs to. The rows looked up by one call stay valid
// through the next few lookups (the least recently used of kRows is made over).
class LevelRows {
public:
    // Level row y of `src` over columns a..b (at least), from column a.
    const uint8_t* row(uint64_t serial, const uint8_t* src, std::ptrdiff_t pitch, int w, int h,
                       int level, int y, int a, int b) {
        Row* victim = &rows_[0];
        for (Row& r : rows_) {
            if (r.serial == serial && r.plane == src && r.level == level && r.y == y && r.a <= a &&
                r.b >= b) {
                r.used = ++tick_;
                return r.data.data() + (a - r.a);
            }
            if (r.used < victim->used)
                victim = &r;
        }
        victim->data.resize(static_cast<std::size_t>(b - a + 1));
        levelRow(src, pitch, w, h, level, y, a, b, victim->data.data());
        victim->serial = serial;
        victim->plane = src;
        victim->level = level;
        victim->y = y;
        victim->a = a;
        victim->b = b;
        victim->used = ++tick_;
        return victim->data.data();
    }

private:
    struct Row {
        uint64_t serial = 0, used = 0;
        const uint8_t* plane = nullptr;
        int level = 0, y = -1, a = 0, b = -1;
        std::vector<uint8_t> data;
    };
    static constexpr int kRows = 12;
    Row rows_[kRows];
    uint64_t tick_ = 0;
};

std::atomic<uint64_t> copySerials{0};

}  // namespace

void FrameSlot::copyLevelLumaRow(const uint8_t* y, std::ptrdiff_t pitch, int row, int first,
                                 int last) {
    uint8_t* out = luma_.data() + 2 * static_cast<std::size_t>(lumaPitch_) * row;
    thread_local LevelRows rows;
    thread_local std::vector<uint8_t> zeros;
    for (int l = 0; l < kMaxLevels; ++l) {
        const LevelGeometry& g = level_[l];
        const int ly = row - levelRow_[l];
        const int a = std::max(first, 0), b = std::min(last, g.width - 1);
        if (ly < 0 || ly >= g.height || a > b)
            continue;
        const uint8_t* t = rows.row(copySerial_, y, pitch, width_, height_, l + 1, ly, a, b);
        // The row paired with the one below; the last with zeros, as the frame's.
        const uint8_t* d = nullptr;
        if (ly + 1 < g.height) {
            d = rows.row(copySerial_, y, pitch, width_, height_, l + 1, ly + 1, a, b);
        } else {
            zeros.assign(static_cast<std::size_t>(b - a + 1), 0);
            d = zeros.data();
        }
        interleave(t, d, out + 2 * static_cast<std::size_t>(a), b - a + 1);
    }
}

void FrameSlot::copyLevelChromaRow(const uint8_t* u, const uint8_t* v, std::ptrdiff_t pu,
                                   std::ptrdiff_t pv, int row, int first, int last) {
    const YuvSubsampling sub = layoutSubsampling(layout_);
    const int cyDiv = sub == kYuv420 ? 2 : 1;
    int pw = 0, ph = 0;
    layoutPlaneSize(layout_, 1, width_, height_, &pw, &ph);
    uint8_t* out =
        chroma_.data() + 2 * chromaOrigin_ + 2 * static_cast<std::ptrdiff_t>(chromaPitch_) * row;
    thread_local LevelRows levelRows;
    for (int l = 0; l < kMaxLevels; ++l) {
        const int cw = levelChromaW_[l], ch = levelChromaH_[l];
        const int ly = row - levelRow_[l] / cyDiv;
        if (cw <= 0 || ch <= 0 || ly < -2 || ly > chromaPlaneRows(sub, level_[l].height) + 2)
            continue;
        const int a = std::max(first, -2), b = std::min(last, cw + 2);
        if (a > b)
            continue;
        // Blocks as the frame's: U, V of the sample and of the one below, rows and columns
        // clamped to the level's plane.
        auto clamp = [](int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
        const int ca = clamp(a, cw), cb = clamp(b, cw);
        const int r[2] = {clamp(ly, ch), clamp(ly + 1, ch)};
        // U and V of the upper and the lower row.
        const uint8_t* rows[4];
        for (int k = 0; k < 4; ++k)
            rows[k] = levelRows.row(copySerial_, k % 2 ? v : u, k % 2 ? pv : pu, pw, ph, l + 1,
                                    r[k / 2], ca, cb);
        const int ia = std::max(a, 0), ib = std::min(b, cw - 1);
        if (ia <= ib)
            blockSpan(rows[0] + (ia - ca), rows[1] + (ia - ca), rows[2] + (ia - ca),
                      rows[3] + (ia - ca), ib - ia + 1, out + 4 * ia);
        // The repeated edges, only where the range reaches them.
        auto edge = [&](int col) {
            const std::size_t s = static_cast<std::size_t>(clamp(col, cw) - ca);
            const uint8_t block[4] = {rows[0][s], rows[1][s], rows[2][s], rows[3][s]};
            std::memcpy(out + 4 * col, block, 4);
        };
        for (int col = a; col <= std::min(b, -1); ++col) edge(col);
        for (int col = std::max(a, cw); col <= b; ++col) edge(col);
    }
}

namespace {

// Rows of the copy one thread makes at a time.
constexpr int kCopyRowsPerPart = 16;

int copyParts(int rows) {
    return (rows + kCopyRowsPerPart - 1) / kCopyRowsPerPart;
}

}  // namespace

// The copy's rows, shared out in parts: luma pair rows of the frame, then of the levels, then
// chroma block rows of the frame (from row -2 on), then of the levels.
struct CopyRows {
    int luma = 0;                      // rows of the frame
    int levelFirst = 0, levelEnd = 0;  // luma rows of the levels
    int chroma = 0;                    // block rows of the frame, from -2
    int levelChromaFirst = 0, levelChromaEnd = 0;

    int parts() const {
        return copyParts(luma) + copyParts(levelEnd - levelFirst) + copyParts(chroma) +
               copyParts(levelChromaEnd - levelChromaFirst);
    }
    // Calls luma(row) or chroma(row) for the rows of `part`.
    template <typename Luma, typename Chroma>
    void run(int part, Luma&& lumaRow, Chroma&& chromaRow) const {
        auto span = [&](int first, int end, auto&& fn) {
            const int n = copyParts(end - first);
            if (part < n) {
                const int r0 = first + part * kCopyRowsPerPart;
                for (int r = r0; r < std::min(end, r0 + kCopyRowsPerPart); ++r) fn(r);
                return true;
            }
            part -= n;
            return false;
        };
        if (span(0, luma, lumaRow) || span(levelFirst, levelEnd, lumaRow))
            return;
        if (!span(-2, chroma - 2, chromaRow))
            span(levelChromaFirst, levelChromaEnd, chromaRow);
    }
};

CopyRows FrameSlot::copyRows(bool chroma) const {
    const YuvSubsampling sub = layoutSubsampling(layout_);
    CopyRows r;
    r.luma = height_;
    r.chroma = chroma ? chromaRows() + 5 : 0;
    if (levels_ > 0 && levelsWanted_) {
        r.levelFirst = levelRow_[0];
        r.levelEnd = copyRows_;
        if (chroma) {
            r.levelChromaFirst = levelRow_[0] / (sub == kYuv420 ? 2 : 1) - 2;
            r.levelChromaEnd = copyChromaRows_ + 3;
        }
    }
    return r;
}

bool FrameSlot::uploadYuv(const void* const planes[3], const int pitches[3]) {
    prepareYuvCopy();
    copySerial_ = ++copySerials;
    levelsMade_ = levelsWanted_;
    const auto* ys = static_cast<const uint8_t*>(planes[0]);
    int cw = 0, ch = 0;
    layoutPlaneSize(layout_, 1, width_, height_, &cw, &ch);
    const auto* us = static_cast<const uint8_t*>(planes[1]);
    const auto* vs = static_cast<const uint8_t*>(planes[2]);
    // Rows are independent. Without chroma samples there are no chroma rows (neutral grey,
    // as allocated).
    const CopyRows rows = copyRows(cw > 0 && ch > 0);
    forParts(rows.parts(), [&](int part) {
        rows.run(
            part,
            [&](int y) {
                if (y < height_)
                    copyLumaRow(ys, pitches[0], y, 0, width_ - 1);
                else
                    copyLevelLumaRow(ys, pitches[0], y, 0, lumaPitch_ - 1);
            },
            [&](int r) {
                if (r < chromaRows() + 3)
                    copyChromaRow(us, vs, pitches[1], pitches[2], r, -2, cw + 2);
                else
                    copyLevelChromaRow(us, vs, pitches[1], pitches[2], r, -2, lumaPitch_);
            });
    });
    return true;
}

void FrameSlot::copyRegion(const CopyRegion& region) {
    prepareYuvCopy();
    copySerial_ = ++copySerials;
    int cw = 0, ch = 0;
    layoutPlaneSize(layout_, 1, width_, height_, &cw, &ch);
    CopyRows rows = copyRows(cw > 0 && ch > 0);
    // Rows the region names; none of a level the region does not reach.
    rows.luma = std::min(rows.luma, static_cast<int>(region.lumaFirst.size()));
    rows.levelEnd = std::min(rows.levelEnd, static_cast<int>(region.lumaFirst.size()));
    rows.chroma = std::min(rows.chroma, static_cast<int>(region.chromaFirst.size()));
    rows.levelChromaEnd =
        std::min(rows.levelChromaEnd, static_cast<int>(region.chromaFirst.size()) - 2);
    forParts(rows.parts(), [&](int part) {
        rows.run(
            part,
            [&](int y) {
                const auto k = static_cast<std::size_t>(y);
                const uint64_t mask = region.lumaChunks.size() > k ? region.lumaChunks[k] : 0;
                const int chunk = region.lumaChunks.size() > k ? region.lumaChunk : 0;
                const int first = std::max(region.lumaFirst[k], 0);
                const int last = region.lumaLast[k];
                forChunkRuns(mask, chunk, 0, first, last, [&](int a, int b) {
                    if (y < height_ && a <= std::min(b, width_ - 1))
                        copyLumaRow(borrowed_[0], borrowedPitch_[0], y, a, std::min(b, width_ - 1));
                    else if (y >= height_)
                        copyLevelLumaRow(borrowed_[0], borrowedPitch_[0], y, a, b);
                });
            },
            [&](int r) {
                const std::size_t k = static_cast<std::size_t>(r + 2);
                const uint64_t mask = region.chromaChunks.size() > k ? region.chromaChunks[k] : 0;
                const int chunk = region.chromaChunks.size() > k ? region.chromaChunk : 0;
                const int first = std::max(region.chromaFirst[k], -2);
                const int last = region.chromaLast[k];
                forChunkRuns(mask, chunk, -2, first, last, [&](int a, int b) {
                    if (r < chromaRows() + 3) {
                        if (a <= std::min(b, cw + 2))
                            copyChromaRow(borrowed_[1], borrowed_[2], borrowedPitch_[1],
                                          borrowedPitch_[2], r, a, std::min(b, cw + 2));
                    } else {
                        copyLevelChromaRow(borrowed_[1], borrowed_[2], borrowedPitch_[1],
                                           borrowedPitch_[2], r, a, b);
                    }
                });
            });
    });
}

// A negative pitch is accepted and its magnitude compared: a layout 0 row 10 pixels wide needs 30
// bytes, so -32 passes and 28 fails. A plane without samples may have a null pointer.
bool FrameSlot::validPlanes(const void* const planes[3], const int pitches[3]) const {
    if (!planes || !pitches || width_ <= 0 || height_ <= 0)
        return false;
    const int count = layoutPlaneCount(layout_);
    for (int p = 0; p < count; ++p) {
        int pw = 0, ph = 0;
        layoutPlaneSize(layout_, p, width_, height_, &pw, &ph);
        const long long rowBytes = static_cast<long long>(pw) * layoutBytesPerPixel(layout_);
        if (pw > 0 && ph > 0 && (!planes[p] || std::llabs(pitches[p]) < rowBytes))
            return false;
    }
    return true;
}

bool FrameSlot::bind(const void* const planes[3], const int pitches[3],
                     const std::vector<const CopyRegion*>& regions, bool copyNone) {
    if (!planarYuv())
        return upload(planes, pitches, ColourControls{});
    if (!validPlanes(planes, pitches))
        return false;
    for (int p = 0; p < 3; ++p) {
        borrowed_[p] = static_cast<const uint8_t*>(planes[p]);
        borrowedPitch_[p] = pitches[p];
    }
    hasFrame_ = true;
    converted_ = false;
    copiedWhole_ = false;
    levelsMade_ = levelsWanted_;
    std::fill(std::begin(copiedRegions_), std::end(copiedRegions_), 0);
    try {
        if (regions.empty() && !copyNone)
            ensureCopy();
        for (const CopyRegion* region : regions) ensureCopy(*region);
    } catch (...) {
        // A refused frame is not kept: its owner may free it.
        forgetBorrowed();
        hasFrame_ = false;
        throw;
    }
    return true;
}

bool FrameSlot::lentPlanes(const YuvImage& image, YuvPlanes& out) const {
    if (!hasFrame_ || !borrowed_[0] || layoutSubsampling(layout_) != kYuv420)
        return false;
    out.y = borrowed_[0];
    out.u = borrowed_[1];
    out.v = borrowed_[2];
    out.pitchY = borrowedPitch_[0];
    out.pitchU = borrowedPitch_[1];
    out.pitchV = borrowedPitch_[2];
    out.width = width_;
    out.height = height_;
    layoutPlaneSize(layout_, 1, width_, height_, &out.chromaWidth, &out.chromaHeight);
    out.lumaPitch = image.lumaPitch;
    out.blackIndex = image.blackIndex;
    out.k = image.k;
    return true;
}

void FrameSlot::ensureCopy() {
    if (copiedWhole_)
        return;
    const void* planes[3] = {borrowed_[0], borrowed_[1], borrowed_[2]};
    uploadYuv(planes, borrowedPitch_);
    // Set after the copy, so an exception leaves the frame still marked as incomplete.
    copiedWhole_ = true;
}

void FrameSlot::ensureCopy(const CopyRegion& region) {
    if (region.whole) {
        ensureCopy();
        return;
    }
    // Unused entries hold 0, which is why a region's generation must not be 0: it would be found
    // here and never copied.
    if (copiedWhole_ || std::find(std::begin(copiedRegions_), std::end(copiedRegions_),
                                  region.generation) != std::end(copiedRegions_))
        return;
    copyRegion(region);
    // The oldest generation makes room; copying it again later costs time, never pixels.
    std::copy_backward(std::begin(copiedRegions_), std::end(copiedRegions_) - 1,
                       std::end(copiedRegions_));
    // Recorded once the copy has succeeded. Adding 6 to 5, 4, 3, 2 leaves 6, 5, 4, 3.
    copiedRegions_[0] = region.generation;
}

bool FrameSlot::upload(const void* const planes[3], const int pitches[3],
                       const ColourControls& colours) {
    (void)colours;
    // Checked before anything changes, so a refused upload leaves the present frame usable.
    if (!validPlanes(planes, pitches))
        return false;
    if (planarYuv()) {
        // Forgotten first: the caller may free a borrowed frame once this returns, even when
        // the copy runs out of memory.
        forgetBorrowed();
        if (!uploadYuv(planes, pitches))
            return false;
        hasFrame_ = true;
        converted_ = false;
        return true;
    }
    const int count = layoutPlaneCount(layout_);
    for (int p = 0; p < count; ++p) {
        int pw = 0, ph = 0;
        layoutPlaneSize(layout_, p, width_, height_, &pw, &ph);
        const std::size_t rowBytes = static_cast<std::size_t>(pw) * layoutBytesPerPixel(layout_);
        const auto* src = static_cast<const uint8_t*>(planes[p]);
        const std::ptrdiff_t pitch = pitches[p];
        uint8_t* dst = nullptr;
        if (p == 0 && layoutBytesPerPixel(layout_) == 4) {
            // Reused for later frames of this format. The copy covers width * height texels, so
            // the zero tail from the allocation survives.
            if (packed_.empty())
                packed_ = allocateTexels(width_, height_);
            dst = reinterpret_cast<uint8_t*>(packed_.data());
        } else {
            planes_[p].resize(rowBytes * static_cast<std::size_t>(ph));
            planePitch_[p] = static_cast<int>(rowBytes);
            dst = planes_[p].data();
        }
        // Tightly packed rows go in one copy. Otherwise each row is copied alone, which drops the
        // padding and also handles a negative pitch.
        if (pitch == static_cast<std::ptrdiff_t>(rowBytes)) {
            std::memcpy(dst, src, rowBytes * static_cast<std::size_t>(ph));
        } else {
            for (int y = 0; y < ph; ++y)
                std::memcpy(dst + rowBytes * static_cast<std::size_t>(y), src + pitch * y,
                            rowBytes);
        }
    }
    hasFrame_ = true;
    // New pixels make any converted texels stale.
    converted_ = false;
    return true;
}

bool FrameSlot::needsConvert(const ColourControls& colours) const {
    return hasFrame_ && !planarYuv() && !direct(colours) && !converted_;
}

// Has to finish before convertRows starts, since the converting threads read the coefficients set
// here without a lock.
void FrameSlot::prepareConvert(const ColourControls& colours) {
    if (texels_.empty())
        texels_ = allocateTexels(width_, height_);
    const Matrix4 m = colourMatrix(colours, layout_);
    float scale[4] = {1, 1, 1, 1}, offset[4] = {0, 0, 0, 0};
    const bool yuv = isYuv(layout_);
    if (yuv)
        yuvRange(colours.fullRangeYuv, scale, offset);
    // At neutral controls RGB just needs its bytes reordered, so convertRows can skip the
    // multiplications.
    identity_ = !yuv && colours.neutral();
    // Inputs and outputs in 0..255: out_j = sum_i (in_i - 255 o_i) s_i m_ij + 255 m_3j.
    for (int j = 0; j < 3; ++j) {
        double bias = 255.0 * m.m[3][j];
        for (int i = 0; i < 3; ++i) {
            const double kij = static_cast<double>(scale[i]) * m.m[i][j];
            k_[i][j] = static_cast<int32_t>(std::lround(kij * 65536.0));
            bias -= 255.0 * offset[i] * kij;
        }
        // 32768 is half of 65536 and makes the later shift by 16 round to nearest: a coefficient
        // of 1.0 turns 255 into (255 * 65536 + 32768) >> 16 = 255.
        bias_[j] = static_cast<int32_t>(std::lround(bias * 65536.0)) + 32768;
    }
}

namespace {

// Strong chroma leaves the byte range: full-range Y 255 with V 255 gives a red of about 433, which
// must become 255 rather than wrap.
inline uint8_t clampByte(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

// Converts rows y0 up to but not including y1. It reads shared state and writes only those rows of
// texels_, which is what lets disjoint ranges run in parallel.
void FrameSlot::convertRows(int y0, int y1) {
    uint32_t* out = texels_.data();
    const std::size_t w = static_cast<std::size_t>(width_);
    // Takes R, G, B or Y, U, V in that order. Red 0x11, green 0x22, blue 0x33 pack to 0xFF112233,
    // which lies in memory as B, G, R, X on a little-endian machine.
    auto emit = [&](uint32_t* dst, int a, int b, int c) {
        if (identity_) {
            // a, b, c are R, G, B.
            *dst = static_cast<uint32_t>(c) | static_cast<uint32_t>(b) << 8 |
                   static_cast<uint32_t>(a) << 16 | 0xFF000000u;
            return;
        }
        const int32_t r = (a * k_[0][0] + b * k_[1][0] + c * k_[2][0] + bias_[0]) >> 16;
        const int32_t g = (a * k_[0][1] + b * k_[1][1] + c * k_[2][1] + bias_[1]) >> 16;
        const int32_t bl = (a * k_[0][2] + b * k_[1][2] + c * k_[2][2] + bias_[2]) >> 16;
        *dst = static_cast<uint32_t>(clampByte(bl)) | static_cast<uint32_t>(clampByte(g)) << 8 |
               static_cast<uint32_t>(clampByte(r)) << 16 | 0xFF000000u;
    };
    for (int y = y0; y < y1; ++y) {
        uint32_t* dst = out + w * static_cast<std::size_t>(y);
        switch (layout_) {
            case 0:
            case 1: {
                const uint8_t* s = planes_[0].data() + static_cast<std::size_t>(planePitch_[0]) * y;
                const bool swap = layout_ == 0;  // bytes B, G, R
                for (std::size_t x = 0; x < w; ++x, s += 3)
                    emit(dst + x, swap ? s[2] : s[0], s[1], swap ? s[0] : s[2]);
                break;
            }
            case 2:
            case 3:
            case 4: {
                const uint32_t* s = packed_.data() + w * static_cast<std::size_t>(y);
                for (std::size_t x = 0; x < w; ++x) {
                    const int b0 = static_cast<int>(s[x] & 0xFF);
                    const int b1 = static_cast<int>((s[x] >> 8) & 0xFF);
                    const int b2 = static_cast<int>((s[x] >> 16) & 0xFF);
                    // Layout 2 keeps blue in the low byte, so its outer bytes are swapped to match
                    // the order emit expects.
                    if (layout_ == 2)
                        emit(dst + x, b2, b1, b0);
                    else
                        emit(dst + x, b0, b1, b2);  // R, G, B or Y, U, V
                }
                break;
            }
            default:
                break;
        }
    }
}

Texture FrameSlot::texture(const ColourControls& colours) const {
    Texture t;
    t.width = width_;
    t.height = height_;
    t.stride = width_;
    t.copyRows = height_;
    if (planarYuv()) {
        t.stride = lumaPitch_;
        t.levels = levelsWanted_ && levelsMade_ ? levels_ : 0;
        std::copy(std::begin(level_), std::end(level_), t.level);
        t.copyRows = copyRows_;
    }
    if (!hasFrame_ || planarYuv())
        return t;
    if (direct(colours))
        t.texels = packed_.data();
    else if (converted_)
        t.texels = texels_.data();
    return t;
}

// Gives pointers into the slot's own buffers, so the view is good until the format changes or the
// slot goes away. The coefficients are computed on each call, so new colours need no new copy.
YuvImage FrameSlot::yuv(const ColourControls& colours) const {
    YuvImage img;
    if (!planarYuv() || !hasFrame_)
        return img;
    img.luma = luma_.data();
    img.chroma = chroma_.data() + 2 * chromaOrigin_;
    img.lumaPitch = lumaPitch_;
    img.subsampling = layoutSubsampling(layout_);
    // Index of the first luma sample below the picture, in the zero-filled rows: 1080 rows at a
    // pitch of 1936 give 2090880.
    img.blackIndex = static_cast<uint32_t>(height_) * static_cast<uint32_t>(lumaPitch_);
    img.k = yuvCoefficients(colours, layout_);
    return img;
}

std::size_t FrameSlot::bytesHeld() const {
    std::size_t n =
        (packed_.size() + texels_.size()) * sizeof(uint32_t) + luma_.bytes() + chroma_.bytes();
    // Capacity is counted rather than size, as it is the memory actually reserved. A borrowed
    // frame belongs to its owner and is left out.
    for (const auto& p : planes_) n += p.capacity();
    return n;
}

}  // namespace dwrp
