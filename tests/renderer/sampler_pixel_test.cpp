// The pixel kernels on their own: bilinear sampling (plain and vector), map entries at the
// edges, source-format conversion and the post filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "device_filter.h"
#include "device_threads.h"
#include "format.h"
#include "sampler.h"
#include "yuv_sampler.h"

namespace {

using dwrp::MapEntry;
using dwrp::Texture;

// Pairs a texel buffer with a Texture that describes it. The view holds a raw pointer into the
// buffer, so it is taken after the allocation and is usable only while this object lives. Rows are
// packed: the stride equals the width, which lets tests index texels as y * w + x.
struct TestTexture {
    dwrp::TexelBuffer texels;
    Texture view;

    TestTexture(int w, int h, uint32_t (*colour)(int, int)) {
        texels = dwrp::allocateTexels(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) texels[static_cast<size_t>(y) * w + x] = colour(x, y);
        view = Texture{texels.data(), w, h, w};
    }
};

// Byte 0 is the lowest: a pixel 0xFF406080 gives 0x80 = 128 for channel 0 (blue), 0x60 for 1
// (green), 0x40 for 2 (red) and 0xFF for 3 (alpha).
int channel(uint32_t px, int c) {
    return static_cast<int>((px >> (8 * c)) & 0xFF);
}

// Bilinear reference in floating point with clamped edges.
double reference(const TestTexture& t, double sx, double sy, int c) {
    const int w = t.view.width, h = t.view.height;
    // Texel centres lie at half-integers, so 0.5 is subtracted to make a centre fall on a whole
    // index. The next line needs floor and not a cast: sx = 0.2 gives fx = -0.3, x0 = -1 and ax =
    // 0.7, and both neighbours clamp to texel 0. Truncation would give x0 = 0 with a negative
    // weight.
    const double fx = sx - 0.5, fy = sy - 0.5;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return channel(t.texels[static_cast<size_t>(y) * w + x], c);
    };
    const double top = at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax;
    const double bottom = at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax;
    return top * (1 - ay) + bottom * ay;
}

// Neighbouring texels get unrelated values, so an index that is off by one shows up as a wrong
// colour. The unsigned products wrap by definition, which keeps the pattern the same on each run.
// The top byte is noise too, so an opaque result has to come from the sampler and not from the
// source.
uint32_t noise(int x, int y) {
    uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 2246822519u;
    v ^= v >> 13;
    return v * 3266489917u;
}

TEST(Sampler, MatchesFloatingBilinearWithinOneLevelAtAnyPosition) {
    const TestTexture t(37, 23, &noise);
    std::mt19937 rng(7);
    // The ranges reach two texels past each side of the 37 x 23 texture, so the fixed seed mixes
    // inside, edge and outside positions in one map.
    std::uniform_real_distribution<float> px(-2.0f, 39.0f), py(-2.0f, 25.0f);
    std::vector<MapEntry> map(4000);
    std::vector<float> xs(map.size()), ys(map.size());
    for (size_t i = 0; i < map.size(); ++i) {
        xs[i] = px(rng);
        ys[i] = py(rng);
        map[i] = dwrp::makeEntry(t.view, xs[i], ys[i]);
    }
    std::vector<uint32_t> out(map.size());
    dwrp::sampleRowScalar(t.view.texels, t.view.stride, map.data(), out.data(),
                          static_cast<int>(map.size()));
    for (size_t i = 0; i < map.size(); ++i) {
        // Both ends are inclusive: a position of exactly 37 or 23 is still sampled with clamped
        // neighbours. Anything beyond must come out black, with the alpha still 0xFF.
        const bool inside = xs[i] >= 0 && ys[i] >= 0 && xs[i] <= 37 && ys[i] <= 23;
        ASSERT_EQ(out[i] >> 24, 0xFFu);
        for (int c = 0; c < 3; ++c) {
            // The allowance below is about 4.98 levels. Two neighbouring texels differ by at most
            // 255, so moving a position by 1/64 of a texel along an axis changes the blend by at
            // most 255/64, about 3.98.
            const double want = inside ? reference(t, xs[i], ys[i], c) : 0.0;
            // One level for rounding plus the 1/64-texel position steps.
            ASSERT_NEAR(channel(out[i], c), want, 1.0 + 255.0 / 64.0)
                << "at " << xs[i] << "," << ys[i] << " channel " << c;
        }
    }
}

TEST(Sampler, TexelCentresAndEdgesGiveTheTexelItself) {
    const TestTexture t(5, 4, &noise);
    struct Case {
        float sx, sy;
        int tx, ty;
    };
    // On an outer edge half the weight falls on a texel that does not exist. At sx = 5.0, fx is
    // 4.5, so texels 4 and 5 are blended equally, and 5 has to clamp to 4 for the result to be the
    // exact texel.
    const Case cases[] = {
        {0.5f, 0.5f, 0, 0}, {4.5f, 3.5f, 4, 3},
        {2.5f, 1.5f, 2, 1}, {0.0f, 0.0f, 0, 0},  // edges clamp rather than blend with black
        {5.0f, 4.0f, 4, 3}, {5.0f, 0.2f, 4, 0},
    };
    for (const Case& c : cases) {
        const MapEntry e = dwrp::makeEntry(t.view, c.sx, c.sy);
        uint32_t px = 0;
        dwrp::sampleRowScalar(t.view.texels, t.view.stride, &e, &px, 1);
        EXPECT_EQ(px, noise(c.tx, c.ty) | 0xFF000000u) << c.sx << "," << c.sy;
    }
    // Positions 0.01 past an edge must already count as outside, although that is less than one
    // 1/64-texel step, so rounding the position must not pull them back in. NaN has to take the
    // same path as a point that is out of range.
    const float outside[][2] = {{-0.01f, 1}, {1, -0.01f}, {5.01f, 1}, {1, 4.01f}, {NAN, 1}};
    for (const auto& o : outside) {
        const MapEntry e = dwrp::makeEntry(t.view, o[0], o[1]);
        uint32_t px = 0;
        dwrp::sampleRowScalar(t.view.texels, t.view.stride, &e, &px, 1);
        EXPECT_EQ(px, 0xFF000000u) << o[0] << "," << o[1];
    }
}

TEST(Sampler, VectorKernelGivesTheSameBytesAsThePlainOne) {
    // The getter returns null when the processor lacks AVX2, so the pointer has to be tested
    // before it is called.
    const dwrp::SampleRowFn avx2 = dwrp::sampleRowAvx2Kernel();
    if (!avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    const TestTexture t(64, 48, &noise);
    std::mt19937 rng(11);
    // Reaching one texel past each side puts black entries next to sampled ones, so a single
    // vector can hold both kinds.
    std::uniform_real_distribution<float> px(-1.0f, 65.0f), py(-1.0f, 49.0f);
    // Odd lengths exercise the tail.
    for (int count : {1, 7, 8, 9, 31, 1000}) {
        // An AVX2 register holds eight 32-bit pixels: 1 and 7 are tail only, 8 and 1000 leave no
        // tail, 9 leaves one pixel and 31 leaves seven.
        std::vector<MapEntry> map(static_cast<size_t>(count));
        // The order in which the two arguments draw from rng is unspecified in C++, so positions
        // may differ between compilers. The comparison does not depend on it, because both kernels
        // read this same map.
        for (auto& e : map) e = dwrp::makeEntry(t.view, px(rng), py(rng));
        std::vector<uint32_t> a(map.size()), b(map.size());
        dwrp::sampleRowScalar(t.view.texels, t.view.stride, map.data(), a.data(), count);
        avx2(t.view.texels, t.view.stride, map.data(), b.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)])
                << "pixel " << i << " of " << count;
    }
}

// Layout conversions: each layout's bytes for the colour (R, G, B) = (200, 100, 30).
TEST(Format, EveryRgbLayoutShowsItsColour) {
    struct Case {
        int layout;
        std::vector<uint8_t> pixel;
    };
    const Case cases[] = {
        {0, {30, 100, 200}},     // B, G, R
        {1, {200, 100, 30}},     // R, G, B
        {2, {30, 100, 200, 7}},  // B, G, R, X
        {3, {200, 100, 30, 7}},  // R, G, B, A
    };
    // Blue sits in the low byte, so the expected pixel is 0xFFC8641E whatever the byte order of
    // the source layout.
    const uint32_t want = 0xFF000000u | 200u << 16 | 100u << 8 | 30u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        // An odd width and a padded pitch.
        const int w = 3, h = 2, bpp = static_cast<int>(c.pixel.size()), pitch = w * bpp + 5;
        // The filler marks the padding: with three bytes per pixel the pitch is 3 * 3 + 5 = 14,
        // and a reader that stepped by 9 would pick up 0xEE bytes in the second row.
        std::vector<uint8_t> frame(static_cast<size_t>(pitch) * h, 0xEE);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::copy(c.pixel.begin(), c.pixel.end(), frame.begin() + y * pitch + x * bpp);
        dwrp::FrameSlot slot;
        slot.setFormat(c.layout, w, h);
        const void* planes[3] = {frame.data(), nullptr, nullptr};
        const int pitches[3] = {pitch, 0, 0};
        const dwrp::ColourControls neutral;
        ASSERT_TRUE(slot.upload(planes, pitches, neutral));
        // Whether a layout needs converting is the slot's decision. If it does, the steps run in
        // this order, with the rows done between prepare and finish, and the texture is fetched
        // only afterwards.
        if (slot.needsConvert(neutral)) {
            slot.prepareConvert(neutral);
            slot.convertRows(0, h);
            slot.finishConvert();
        }
        const Texture t = slot.texture(neutral);
        ASSERT_NE(t.texels, nullptr);
        // Alpha is forced on before comparing, so the fourth source byte (7 here) may pass through
        // or be replaced. The flat index relies on the slot's texture having a stride of w.
        for (int i = 0; i < w * h; ++i) EXPECT_EQ(t.texels[i] | 0xFF000000u, want) << i;
    }
}

struct Yuv {
    int y, u, v;
};

// Video-range BT.601 as the cameras send it.
Yuv toVideoYuv(int r, int g, int b) {
    // The luma weights sum to 219 and each chroma row sums to 0, so black gives Y = 16, white
    // gives Y = 235, and greys have U = V = 128. The colour (200, 100, 30) becomes about (120.7,
    // 82.4, 176.9), rounded to (121, 82, 177).
    const double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    const double u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    const double v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
    return {static_cast<int>(std::lround(y)), static_cast<int>(std::lround(u)),
            static_cast<int>(std::lround(v))};
}

TEST(Format, YuvLayoutsConvertBackToTheColour) {
    const int colours[][3] = {{200, 100, 30}, {16, 240, 128}, {255, 255, 255}, {0, 0, 0}};
    for (const auto& rgb : colours) {
        const Yuv c = toVideoYuv(rgb[0], rgb[1], rgb[2]);
        for (int layout : {4, 5, 6, 7}) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << " colour " << rgb[0] << ","
                                            << rgb[1] << "," << rgb[2]);
            // Odd sizes: 4:2:0 chroma planes are (w/2) x (h/2).
            const int w = 5, h = 3;
            std::vector<uint8_t> p0, p1, p2;
            int pitches[3] = {0, 0, 0};
            if (layout == 4) {
                for (int i = 0; i < w * h; ++i)
                    p0.insert(p0.end(), {static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.u),
                                         static_cast<uint8_t>(c.v), 0});
                pitches[0] = w * 4;
            } else {
                int cw = 0, ch = 0;
                // U and V share one size, so plane 1 stands for both. For layout 5 at 5 x 3 that
                // is 2 x 1 samples, fewer than the picture needs at its right and bottom edges,
                // where the last sample has to be reused.
                dwrp::layoutPlaneSize(layout, 1, w, h, &cw, &ch);
                p0.assign(static_cast<size_t>(w * h), static_cast<uint8_t>(c.y));
                p1.assign(static_cast<size_t>(cw * ch), static_cast<uint8_t>(c.u));
                p2.assign(static_cast<size_t>(cw * ch), static_cast<uint8_t>(c.v));
                pitches[0] = w;
                pitches[1] = pitches[2] = cw;
            }
            const void* planes[3] = {p0.data(), p1.empty() ? nullptr : p1.data(),
                                     p2.empty() ? nullptr : p2.data()};
            dwrp::FrameSlot slot;
            slot.setFormat(layout, w, h);
            const dwrp::ColourControls neutral;
            ASSERT_TRUE(slot.upload(planes, pitches, neutral));
            // Planar frames are sampled as they are; the packed one is converted.
            std::vector<uint32_t> px(static_cast<size_t>(w * h));
            if (slot.planarYuv()) {
                ASSERT_FALSE(slot.needsConvert(neutral));
                // For a planar frame this texture only supplies the geometry for makeEntry; the
                // colours come from yuv(). The map lists the pixel centres row by row, so one call
                // with w * h entries fills the whole picture.
                const Texture geometry = slot.texture(neutral);
                std::vector<MapEntry> map;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        map.push_back(dwrp::makeEntry(geometry, x + 0.5f, y + 0.5f));
                dwrp::yuvSampleRowScalar(dwrp::yuvRowSource(slot.yuv(neutral)), map.data(),
                                         px.data(), w * h);
            } else {
                ASSERT_TRUE(slot.needsConvert(neutral));
                slot.prepareConvert(neutral);
                slot.convertRows(0, h);
                slot.finishConvert();
                const Texture t = slot.texture(neutral);
                px.assign(t.texels, t.texels + w * h);
            }
            for (int i = 0; i < w * h; ++i) {
                // Rounding to whole Y, U and V values already costs some accuracy: half a step of
                // Y is about 0.6 RGB levels and half a step of U about 1 level of blue. A
                // tolerance of 3 leaves room for that and for the conversion's own rounding.
                EXPECT_NEAR(channel(px[static_cast<size_t>(i)], 2), rgb[0], 3);
                EXPECT_NEAR(channel(px[static_cast<size_t>(i)], 1), rgb[1], 3);
                EXPECT_NEAR(channel(px[static_cast<size_t>(i)], 0), rgb[2], 3);
            }
        }
    }
}

// The planes as the sampler reads them: luma beside the row below (zero below the last),
// chroma blocks of a sample and the one below with the edges repeated two samples and rows
// outwards (three after the last), for odd sizes, a bottom-up (negative) pitch and a frame
// with no chroma sample at all.
TEST(Format, YuvFramesAreStoredAsLumaPairsAndClampedChromaBlocks) {
    const struct {
        int layout, w, h;
        bool bottomUp;
    } frames[] = {{5, 7, 5, false}, {5, 20, 9, true}, {7, 9, 4, false},
                  {7, 34, 3, true}, {6, 5, 3, false}, {5, 1, 1, false}};
    std::mt19937 rng(17);
    for (const auto& f : frames) {
        SCOPED_TRACE(testing::Message() << "layout " << f.layout << " " << f.w << "x" << f.h
                                        << (f.bottomUp ? " bottom up" : ""));
        int cw = 0, ch = 0;
        dwrp::layoutPlaneSize(f.layout, 1, f.w, f.h, &cw, &ch);
        const int sizes[3][2] = {{f.w, f.h}, {cw, ch}, {cw, ch}};
        std::vector<uint8_t> planes[3];
        const void* ptrs[3] = {};
        int pitches[3] = {};
        for (int p = 0; p < 3; ++p) {
            const int pitch = sizes[p][0] + 5;
            // At least one row is allocated even when the chroma plane has none, as in the 1 x 1
            // frame. An empty vector could give a null pointer, and upload refuses a missing
            // plane.
            planes[p].resize(static_cast<size_t>(pitch) * std::max(1, sizes[p][1]));
            for (auto& b : planes[p]) b = static_cast<uint8_t>(rng());
            // A bottom-up plane starts at its last row in memory and steps backwards. The 20 x 9
            // luma plane has a pitch of 25, so row 0 is at byte 200 and row 1 at byte 175.
            ptrs[p] = planes[p].data() + (f.bottomUp ? pitch * (sizes[p][1] - 1) : 0);
            pitches[p] = f.bottomUp ? -pitch : pitch;
        }
        auto at = [&](int p, int x, int y) {
            return static_cast<const uint8_t*>(
                ptrs[p])[static_cast<std::ptrdiff_t>(pitches[p]) * y + x];
        };
        dwrp::FrameSlot slot;
        slot.setFormat(f.layout, f.w, f.h);
        ASSERT_TRUE(slot.upload(ptrs, pitches, dwrp::ColourControls{}));
        const dwrp::YuvImage img = slot.yuv(dwrp::ColourControls{});
        const std::ptrdiff_t lp = img.lumaPitch;
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                // lumaPitch counts samples, not bytes. Each sample takes two bytes, its own value
                // and the one below it, hence the factor of 2 on the whole offset.
                const uint8_t* pair = img.luma + 2 * (y * lp + x);
                ASSERT_EQ(pair[0], at(0, x, y)) << x << "," << y;
                ASSERT_EQ(pair[1], y + 1 < f.h ? at(0, x, y + 1) : 0) << x << "," << y;
            }
        // Layout 5 has one chroma row for every two luma rows, rounded up so that an odd last luma
        // row has one too. With h = 5 this gives 3 rows while the plane holds only 2, so the third
        // must repeat the second.
        const int rows = f.layout == 5 ? (f.h + 1) / 2 : f.h;
        auto clampTo = [](int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
        for (int r = -2; r <= rows + 2; ++r)
            for (int c = -2; c <= cw + 2; ++c) {
                // The luma offset of the chroma sample's block, as the sampler finds it.
                const std::ptrdiff_t i = f.layout == 5   ? 2 * r * lp + 2 * c
                                         : f.layout == 7 ? r * lp + 2 * c
                                                         : r * lp + c;
                // A block is four bytes: U and V of a sample, then U and V of the sample below.
                // Layout 6 has one block per luma column, hence 4 * i. In the others a chroma step
                // is two luma columns, so 2 * i also advances four bytes: in layout 5, c = 3 and r
                // = 1 give i = 2 * lp + 6 and byte 4 * lp + 12. Negative c and r reach the border
                // stored before the first sample.
                const uint8_t* block = img.chroma + (f.layout == 6 ? 4 * i : 2 * i);
                // A frame too small for any chroma sample reads neutral grey.
                const bool none = cw == 0 || ch == 0;
                // With no chroma samples clampTo can return -1. That index is never used, since
                // the conditionals below pick 128 without calling at().
                const int x = clampTo(c, cw), y0 = clampTo(r, ch), y1 = clampTo(r + 1, ch);
                const int want[4] = {none ? 128 : at(1, x, y0), none ? 128 : at(2, x, y0),
                                     none ? 128 : at(1, x, y1), none ? 128 : at(2, x, y1)};
                for (int b = 0; b < 4; ++b)
                    ASSERT_EQ(block[b], want[b]) << "block " << c << "," << r << " byte " << b;
            }
    }
}

TEST(Format, UploadRefusesMissingPlanesAndShortPitches) {
    dwrp::FrameSlot slot;
    slot.setFormat(5, 4, 4);
    std::vector<uint8_t> buf(64);
    const dwrp::ColourControls neutral;
    const void* missing[3] = {buf.data(), buf.data(), nullptr};
    // These are the smallest pitches that fit a 4 x 4 frame in layout 5: four luma bytes and two
    // bytes for each chroma plane. The short case lowers only the luma pitch, to 3.
    const int pitches[3] = {4, 2, 2};
    EXPECT_FALSE(slot.upload(missing, pitches, neutral));
    const void* all[3] = {buf.data(), buf.data(), buf.data()};
    const int shortPitch[3] = {3, 2, 2};
    EXPECT_FALSE(slot.upload(all, shortPitch, neutral));
    // A refused upload must not leave the slot claiming a frame, and must not stop the next valid
    // upload from succeeding.
    EXPECT_FALSE(slot.hasFrame());
    EXPECT_TRUE(slot.upload(all, pitches, neutral));
}

TEST(Format, ColourControlsAreNeutralAtOneHalfAndActOnLuma) {
    const dwrp::ColourControls neutral;
    const dwrp::Matrix4 id = dwrp::colourMatrix(neutral, 2);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(id.m[i][j], i == j ? 1.0f : 0.0f);
    // Brightness lifts a grey evenly: no tint.
    dwrp::ColourControls bright;
    bright.brightness = 0.7f;
    const dwrp::Matrix4 b = dwrp::colourMatrix(bright, 2);
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    float out[3];
    // The colour is a row vector multiplied from the left, so m[3][j] is the constant added to
    // channel j. A brightness of 0.7 has to lift 0.5 to 0.7 in each channel.
    for (int j = 0; j < 3; ++j) {
        out[j] = b.m[3][j];
        for (int i = 0; i < 3; ++i) out[j] += grey[i] * b.m[i][j];
    }
    EXPECT_NEAR(out[0], 0.7f, 1e-3f);
    EXPECT_NEAR(out[1], 0.7f, 1e-3f);
    EXPECT_NEAR(out[2], 0.7f, 1e-3f);
}

TEST(Filter, FlatPicturesStayFlatAndEdgesSharpenOrSoften) {
    const int w = 16, h = 8;
    std::vector<uint32_t> flat(w * h, 0xFF406080u), out(w * h);
    for (int level = 0; level < dwrp::kFilterLevels; ++level) {
        // The source is uniform up to its borders, so this also checks that rows and columns at
        // the picture's edge do not blend in anything from beyond it. Alpha is compared along with
        // the colours.
        dwrp::filterRows(level, flat.data(), out.data(), w, h, 0, h);
        for (uint32_t px : out) ASSERT_EQ(px, 0xFF406080u) << "level " << level;
    }
    // A vertical step from 100 to 150 in every channel; the pixel just right of it.
    std::vector<uint32_t> step(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) step[y * w + x] = x < w / 2 ? 0xFF646464u : 0xFF969696u;
    // Refilters the whole step picture into the shared out buffer and reads the first bright pixel
    // (x = 8) of row 3, away from the top and bottom borders. Sharpening overshoots above 150
    // there, and softening pulls the value down towards 100.
    auto rightOfEdge = [&](int level) {
        dwrp::filterRows(level, step.data(), out.data(), w, h, 0, h);
        return channel(out[3 * w + w / 2], 0);
    };
    EXPECT_EQ(rightOfEdge(0), 150);
    for (int level = 1; level <= 6; ++level) EXPECT_GT(rightOfEdge(level), 150) << level;
    for (int level = 7; level <= 8; ++level) EXPECT_LT(rightOfEdge(level), 150) << level;
    // Stronger levels come first.
    EXPECT_GT(rightOfEdge(4), rightOfEdge(5));
    EXPECT_GT(rightOfEdge(5), rightOfEdge(6));
}

TEST(WorkerPool, RunsEveryPartOnceWithAnyThreadCount) {
    for (int threads : {1, 2, 5}) {
        dwrp::WorkerPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        for (int round = 0; round < 50; ++round) {
            // Parts run on several threads, so the counters are atomic. They are read without
            // further waiting, which relies on run() returning only after the last part has
            // finished.
            std::vector<std::atomic<int>> hits(37);
            pool.run(37, [&](int part) { hits[static_cast<size_t>(part)]++; });
            for (auto& h : hits) ASSERT_EQ(h.load(), 1);
        }
        // Jobs shorter than a worker's wake-up: late workers must find them closed and never
        // run a part of the next job twice or with a slot that is in use.
        for (int round = 0; round < 2000; ++round) {
            std::atomic<int> hits[2] = {0, 0};
            std::atomic<int> inSlot[8] = {};
            // The slot number stands for storage that one thread uses at a time. fetch_add returns
            // the count before the increment, so anything but 0 means two parts held the same slot
            // at once.
            pool.runSlots(2, [&](int part, int slot) {
                EXPECT_EQ(inSlot[slot].fetch_add(1), 0);
                hits[part]++;
                inSlot[slot]--;
            });
            ASSERT_EQ(hits[0].load(), 1);
            ASSERT_EQ(hits[1].load(), 1);
        }
        // Starting from 1, 2 and 5 threads, this both grows and shrinks a pool that has already
        // run jobs. The parts 0 to 9 add up to 45 only if none is lost or repeated.
        pool.setThreads(3);
        std::atomic<int> sum{0};
        pool.run(10, [&](int part) { sum += part; });
        EXPECT_EQ(sum.load(), 45);
    }
}

// Each thread starts on a run of its own; one held up in its first part must not hold up
// the rest of its run, which the others take over.
TEST(WorkerPool, OthersFinishTheRunOfAThreadThatIsHeldUp) {
    // A single thread is left out: nobody could take over its parts, and the stalled one would
    // wait for its full time limit.
    for (int threads : {2, 3}) {
        dwrp::WorkerPool pool(threads);
        constexpr int kParts = 12;
        std::atomic<int> done{0};
        std::atomic<bool> stalled{false};
        // A plain bool is enough: only the one stalled part writes it, and it is read after run()
        // has returned.
        bool othersFinished = false;
        pool.run(kParts, [&](int part) {
            // exchange returns the old value, so exactly one part, whichever starts first, sees
            // false and stalls. It waits for the other 11 parts; with two threads that means the
            // second thread has to finish all of them alone.
            if (!stalled.exchange(true)) {
                // Bounded: a pool that leaves the run alone fails instead of hanging.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (done.load() < kParts - 1 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                othersFinished = done.load() == kParts - 1;
            }
            (void)part;
            // Counted after the wait, so the stalled part is not included in the 11 it waits for
            // and brings the total to 12 once it is released.
            done++;
        });
        EXPECT_TRUE(othersFinished) << threads << " threads";
        EXPECT_EQ(done.load(), kParts);
    }
}

}  // namespace
