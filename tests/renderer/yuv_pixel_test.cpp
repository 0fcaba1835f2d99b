// Planar YUV frames drawn straight from their planes against the same picture handed over as
// colour texels: every planar layout, both ranges, with the colour controls neutral and
// moved, in a perspective view, a panorama and the whole circle with the overview inset.
// Within one level (bar the rounding the texels bring along, see below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "context.h"
#include "dwrp.h"

namespace {

struct ContextDeleter {
    void operator()(dwrpContext* c) const { dwrpDestroy(c); }
};
using Context = std::unique_ptr<dwrpContext, ContextDeleter>;

constexpr int kSource = 192, kOutW = 160, kOutH = 96;

// A picture with detail in luma everywhere and chroma ramps of one level a chroma sample:
// straight lines, on which interpolating an upsampled chroma (the texels) and the chroma
// itself (the planes) agree; across a chroma edge they differ by design. Values stay inside
// the colour gamut, so neither path clamps.
struct Picture {
    int layout;
    int cw, ch;
    std::vector<uint8_t> y, u, v;

    explicit Picture(int layoutIn) : layout(layoutIn) {
        cw = layout == DWRP_LAYOUT_YUV444 ? kSource : kSource / 2;
        ch = layout == DWRP_LAYOUT_YUV420 ? kSource / 2 : kSource;
        y.resize(kSource * kSource);
        u.resize(static_cast<size_t>(cw) * ch);
        v.resize(u.size());
        for (int j = 0; j < kSource; ++j)
            for (int i = 0; i < kSource; ++i)
                y[static_cast<size_t>(j) * kSource + i] =
                    static_cast<uint8_t>(120 + (i * 7 + j * 3 + ((i ^ j) & 15) * 4) % 21);
        for (int j = 0; j < ch; ++j)
            for (int i = 0; i < cw; ++i) {
                u[static_cast<size_t>(j) * cw + i] = static_cast<uint8_t>(80 + i * 96 / cw);
                v[static_cast<size_t>(j) * cw + i] = static_cast<uint8_t>(175 - j * 96 / ch);
            }
    }

    // Chroma at luma pixel (x, y): the chroma samples sit centred between the luma samples
    // they cover and clamp at the edges.
    double chroma(const std::vector<uint8_t>& plane, int x, int yy) const {
        auto axis = [](int p, int n, int cn, int* i0, double* a) {
            double f = n == cn ? p : (p + 0.5) * 0.5 - 0.5;
            f = std::clamp(f, 0.0, static_cast<double>(cn - 1));
            *i0 = std::min(static_cast<int>(f), cn - 1);
            *a = f - *i0;
        };
        int x0, y0;
        double ax, ay;
        axis(x, kSource, cw, &x0, &ax);
        axis(yy, kSource, ch, &y0, &ay);
        const int x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
        auto at = [&](int i, int j) {
            return static_cast<double>(plane[static_cast<size_t>(j) * cw + i]);
        };
        return (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) +
               (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
    }

    // The same picture as bytes B, G, R, X, converted here with the BT.601 (JFIF) matrix.
    std::vector<uint32_t> texels(bool fullRange) const {
        std::vector<uint32_t> out(static_cast<size_t>(kSource) * kSource);
        for (int j = 0; j < kSource; ++j)
            for (int i = 0; i < kSource; ++i) {
                double l = y[static_cast<size_t>(j) * kSource + i], cb = chroma(u, i, j) - 128,
                       cr = chroma(v, i, j) - 128;
                if (!fullRange) {
                    l = (l - 16) * 255.0 / 219.0;
                    cb *= 255.0 / 224.0;
                    cr *= 255.0 / 224.0;
                }
                const double rgb[3] = {l + 1.402 * cr, l - 0.344136 * cb - 0.714136 * cr,
                                       l + 1.772 * cb};
                uint32_t px = 0;
                for (int c = 0; c < 3; ++c) {
                    const long b = std::lround(rgb[c]);
                    EXPECT_TRUE(b >= 0 && b <= 255) << "the picture leaves the gamut";
                    px |= static_cast<uint32_t>(std::clamp(b, 0L, 255L)) << (16 - 8 * c);
                }
                out[static_cast<size_t>(j) * kSource + i] = px;
            }
        return out;
    }
};

struct Settings {
    int mode;
    bool inset;
    float brightness, contrast, saturation;
};

Context makeContext(const Settings& s, int layout, bool fullRange) {
    Context ctx(dwrpCreate(nullptr, 1, 2));
    EXPECT_TRUE(ctx);
    dwrpSetThreadCount(ctx.get(), 1);
    dwrpSetImageFormat(ctx.get(), layout, kSource, kSource);
    dwrpSetRenderSize(ctx.get(), 1, kOutW, kOutH);
    dwrpResizeOutput(ctx.get(), kOutW, kOutH, 0);
    dwrpSetMode(ctx.get(), s.mode);
    dwrpSetInset(ctx.get(), s.inset ? 1 : 0, 40);
    dwrpSetInsetPosition(ctx.get(), 8, 8);
    dwrpSetFullRangeYuv(ctx.get(), fullRange ? 1 : 0);
    dwrpSetBrightness(ctx.get(), s.brightness);
    dwrpSetContrast(ctx.get(), s.contrast);
    dwrpSetSaturation(ctx.get(), s.saturation);
    // Colour texels have no smaller levels; planes sampled through theirs would differ by
    // design, not by their conversion.
    ctx->levels = false;
    return ctx;
}

TEST(YuvPixels, PlanarFramesMatchTheirColourTexelsWithinOneLevel) {
    const Settings settings[] = {
        {1, false, 0.5f, 0.5f, 0.5f},
        {1, true, 0.55f, 0.5f, 0.4f},
        {2, false, 0.45f, 0.5f, 0.6f},
        {0, true, 0.5f, 0.5f, 0.5f},
    };
    for (int layout : {DWRP_LAYOUT_YUV420, DWRP_LAYOUT_YUV422, DWRP_LAYOUT_YUV444})
        for (bool fullRange : {false, true}) {
            const Picture pic(layout);
            const std::vector<uint32_t> texels = pic.texels(fullRange);
            for (const Settings& s : settings) {
                SCOPED_TRACE(testing::Message()
                             << "layout " << layout << (fullRange ? " full" : " video")
                             << " range, mode " << s.mode << (s.inset ? " with inset" : ""));
                Context yuv = makeContext(s, layout, fullRange);
                Context rgb = makeContext(s, DWRP_LAYOUT_RGBX, fullRange);
                const void* planes[3] = {pic.y.data(), pic.u.data(), pic.v.data()};
                const int pitches[3] = {kSource, pic.cw, pic.cw};
                ASSERT_EQ(dwrpSetImage(yuv.get(), 0, planes, pitches), 1);
                const void* texelPlanes[3] = {texels.data(), nullptr, nullptr};
                const int texelPitches[3] = {kSource * 4, 0, 0};
                ASSERT_EQ(dwrpSetImage(rgb.get(), 0, texelPlanes, texelPitches), 1);
                std::vector<uint32_t> a(kOutW * kOutH), b(kOutW * kOutH);
                ASSERT_EQ(dwrpRender(yuv.get(), 0, a.data(), 0, 0), 1);
                ASSERT_EQ(dwrpRender(rgb.get(), 0, b.data(), 0, 0), 1);
                // The texels carry their own rounding (half a level) into the bilinear
                // step's, so a pixel now and then lands two levels off where the planes,
                // interpolated before converting, are within half a level of exact.
                int worst = 0, drawn = 0, offByTwo = 0;
                for (size_t i = 0; i < a.size(); ++i) {
                    ASSERT_EQ(a[i] >> 24, 0xFFu);
                    drawn += (b[i] & 0xFFFFFF) != 0;
                    for (int sh = 0; sh < 24; sh += 8) {
                        const int d = std::abs(static_cast<int>((a[i] >> sh) & 0xFF) -
                                               static_cast<int>((b[i] >> sh) & 0xFF));
                        worst = std::max(worst, d);
                        offByTwo += d > 1;
                    }
                }
                EXPECT_LE(worst, 2);
                EXPECT_LE(offByTwo, kOutW * kOutH * 3 / 1000)
                    << "more than one in a thousand off by two";
                EXPECT_GT(drawn, kOutW * kOutH / 4) << "the view shows the picture";
            }
        }
}

// Outside the image circle stays black whatever the controls do to black in the picture.
TEST(YuvPixels, OutsideTheCircleStaysBlackUnderTheControls) {
    const Picture pic(DWRP_LAYOUT_YUV420);
    Context ctx = makeContext({0, false, 0.9f, 0.7f, 0.5f}, DWRP_LAYOUT_YUV420, false);
    const void* planes[3] = {pic.y.data(), pic.u.data(), pic.v.data()};
    const int pitches[3] = {kSource, pic.cw, pic.cw};
    ASSERT_EQ(dwrpSetImage(ctx.get(), 0, planes, pitches), 1);
    std::vector<uint32_t> out(kOutW * kOutH);
    ASSERT_EQ(dwrpRender(ctx.get(), 0, out.data(), 0, 0), 1);
    // Mode 0 draws the whole circle into the middle: the corners are off it.
    for (int i : {0, kOutW - 1, kOutW * (kOutH - 1), kOutW * kOutH - 1})
        EXPECT_EQ(out[static_cast<size_t>(i)], 0xFF000000u) << i;
    EXPECT_NE(out[static_cast<size_t>(kOutH / 2 * kOutW + kOutW / 2)], 0xFF000000u);
}

}  // namespace
