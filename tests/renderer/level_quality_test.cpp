// Small pictures of a large planar YUV frame sample its half- and quarter-size levels where
// neighbouring pixels lie more than two source pixels apart. Against a 4 x 4 supersampled
// drawing of a frame full of fine detail, such a picture is at least as close as plain
// bilinear sampling in every mode, and closer where a level is used; a large picture, which
// uses none, is unchanged byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "context.h"
#include "dwrp.h"

namespace {

struct ContextDeleter {
    void operator()(dwrpContext* c) const { dwrpDestroy(c); }
};
using Context = std::unique_ptr<dwrpContext, ContextDeleter>;

// A 4:2:0 frame with detail down to single pixels: noise over a zone plate in luma, slower
// waves and some noise in chroma.
struct Frame {
    int size;
    std::vector<uint8_t> y, u, v;
    explicit Frame(int s)
        : size(s), y(static_cast<size_t>(s) * s), u(y.size() / 4), v(y.size() / 4) {
        uint32_t seed = 12345;
        auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>(seed >> 26);  // 0..63
        };
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i) {
                const double dx = i - s / 2.0, dy = j - s / 2.0;
                const double plate = std::cos((dx * dx + dy * dy) * 3.14159 / (1.3 * s));
                y[static_cast<size_t>(j) * s + i] =
                    static_cast<uint8_t>(std::clamp(96 + 70 * plate + noise(), 0.0, 255.0));
            }
        for (int j = 0; j < s / 2; ++j)
            for (int i = 0; i < s / 2; ++i) {
                const size_t k = static_cast<size_t>(j) * (s / 2) + i;
                u[k] = static_cast<uint8_t>(128 + 50 * std::sin(i * 0.7) + noise() / 4);
                v[k] = static_cast<uint8_t>(128 + 50 * std::cos(j * 0.9) + noise() / 4);
            }
    }
};

std::vector<uint32_t> draw(const Frame& f, int mode, int w, int h, bool levels) {
    Context ctx(dwrpCreate(nullptr, 1, 2));
    dwrpSetThreadCount(ctx.get(), 2);
    dwrpSetImageFormat(ctx.get(), DWRP_LAYOUT_YUV420, f.size, f.size);
    dwrpSetRenderSize(ctx.get(), 1, w, h);
    dwrpResizeOutput(ctx.get(), w, h, 0);
    dwrpSetMode(ctx.get(), mode);
    ctx->levels = levels;
    const void* planes[3] = {f.y.data(), f.u.data(), f.v.data()};
    const int pitches[3] = {f.size, f.size / 2, f.size / 2};
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    // Lent, twice: the second draw goes through the fixed view's plan and the region it
    // copies, the levels' rows among them.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dwrpSetImageRef(ctx.get(), 0, planes, pitches), 1);
        EXPECT_EQ(dwrpRender(ctx.get(), 0, out.data(), 0, 0), 1);
    }
    return out;
}

// PSNR of `a` against the 4 x 4 block means of `big` (4w x 4h), over the colour channels.
double psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& big, int w, int h) {
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int sh = 0; sh < 24; sh += 8) {
                int sum = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i)
                        sum += static_cast<int>(
                            big[static_cast<size_t>(4 * y + j) * (4 * w) + 4 * x + i] >> sh & 0xFF);
                const double d = (a[static_cast<size_t>(y) * w + x] >> sh & 0xFF) - sum / 16.0;
                se += d * d;
            }
    const double mse = se / (3.0 * w * h);
    return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

TEST(LevelQuality, SmallPicturesAreCloserToTheSupersampledDrawing) {
    const Frame f(1536);
    const struct { int w, h; } sizes[] = {{480, 270}, {240, 136}};
    // Where the default views step over enough source pixels at these sizes to use a level.
    // (The single view keeps its scale in picture pixels, so its larger drawing is no
    // supersampling of it: there only "no worse" is checked, which holds as it uses none.)
    const struct {
        int mode;
        bool needsLevels[2];
    } modes[] = {{1, {false, false}},
                 {2, {true, true}},
                 {3, {false, true}},
                 {4, {true, true}},
                 {6, {false, true}}};
    for (const auto& m : modes)
        for (int k = 0; k < 2; ++k) {
            const auto& s = sizes[k];
            SCOPED_TRACE(testing::Message() << "mode " << m.mode << " at " << s.w << "x" << s.h);
            const std::vector<uint32_t> reference = draw(f, m.mode, 4 * s.w, 4 * s.h, false);
            const std::vector<uint32_t> plain = draw(f, m.mode, s.w, s.h, false);
            const std::vector<uint32_t> levels = draw(f, m.mode, s.w, s.h, true);
            const double p0 = psnr(plain, reference, s.w, s.h);
            const double p1 = psnr(levels, reference, s.w, s.h);
            std::printf("mode %d %dx%d: bilinear %.2f dB, with levels %.2f dB\n", m.mode, s.w, s.h,
                        p0, p1);
            EXPECT_GE(p1, p0) << "plain " << p0 << " dB, with levels " << p1 << " dB";
            if (m.needsLevels[k]) {
                EXPECT_TRUE(levels != plain) << "no level used";
                EXPECT_GT(p1, p0 + 0.2) << "plain " << p0 << " dB, with levels " << p1 << " dB";
            }
        }
}

TEST(LevelQuality, APictureThatNeedsNoLevelIsUnchanged) {
    const Frame f(2048);
    EXPECT_TRUE(draw(f, 1, 1920, 1080, true) == draw(f, 1, 1920, 1080, false));
}

}  // namespace

namespace {

// A decoder hands out the same memory for the next picture: the levels must come from the
// new content, never from rows kept from the last copy.
TEST(LevelQuality, ANewPictureInTheSameMemoryGivesItsOwnLevels) {
    const Frame first(1024);
    Frame lent(1024);
    // Other content than `first`: the picture turned upside down.
    for (int j = 0; j < lent.size; ++j)
        for (int i = 0; i < lent.size; ++i)
            lent.y[static_cast<size_t>(j) * lent.size + i] =
                first.y[static_cast<size_t>(lent.size - 1 - j) * lent.size + i];
    const std::vector<uint8_t> flipped = lent.y;
    for (int mode : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Context ctx(dwrpCreate(nullptr, 1, 2));
        dwrpSetThreadCount(ctx.get(), 2);
        dwrpSetImageFormat(ctx.get(), DWRP_LAYOUT_YUV420, lent.size, lent.size);
        dwrpSetRenderSize(ctx.get(), 1, 240, 136);
        dwrpResizeOutput(ctx.get(), 240, 136, 0);
        dwrpSetMode(ctx.get(), mode);
        ctx->levels = true;
        const void* planes[3] = {lent.y.data(), lent.u.data(), lent.v.data()};
        const int pitches[3] = {lent.size, lent.size / 2, lent.size / 2};
        std::vector<uint32_t> out(240 * 136);
        lent.y = first.y;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(dwrpSetImageRef(ctx.get(), 0, planes, pitches), 1);
            ASSERT_EQ(dwrpRender(ctx.get(), 0, out.data(), 0, 0), 1);
        }
        std::copy(flipped.begin(), flipped.end(), lent.y.begin());
        ASSERT_EQ(dwrpSetImageRef(ctx.get(), 0, planes, pitches), 1);
        ASSERT_EQ(dwrpRender(ctx.get(), 0, out.data(), 0, 0), 1);
        Frame expected(1024);
        expected.y = flipped;
        EXPECT_TRUE(out == draw(expected, mode, 240, 136, true));
    }
}

}  // namespace

namespace {

// A lent frame copies only the places of the frame and of its levels a small picture reads;
// it draws what the same frame copied whole draws.
TEST(LevelQuality, ALentFrameDrawsItsLevelsAsACopiedOne) {
    Frame f(1024);
    for (int mode : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        std::vector<uint32_t> out[2];
        for (int lend = 0; lend < 2; ++lend) {
            Context ctx(dwrpCreate(nullptr, 1, 2));
            dwrpSetThreadCount(ctx.get(), 2);
            dwrpSetImageFormat(ctx.get(), DWRP_LAYOUT_YUV420, f.size, f.size);
            dwrpSetRenderSize(ctx.get(), 1, 240, 136);
            dwrpResizeOutput(ctx.get(), 240, 136, 0);
            dwrpSetMode(ctx.get(), mode);
            ctx->levels = true;
            const void* planes[3] = {f.y.data(), f.u.data(), f.v.data()};
            const int pitches[3] = {f.size, f.size / 2, f.size / 2};
            out[lend].assign(240 * 136, 0);
            // The second draw goes through the fixed view's plan and the places it copies.
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(lend ? dwrpSetImageRef(ctx.get(), 0, planes, pitches)
                               : dwrpSetImage(ctx.get(), 0, planes, pitches),
                          1);
                ASSERT_EQ(dwrpRender(ctx.get(), 0, out[lend].data(), 0, 0), 1);
            }
        }
        EXPECT_TRUE(out[0] == out[1]);
    }
}

}  // namespace
