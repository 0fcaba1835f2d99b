// The software device through the flat interface: what each mode draws, checked against the
// projection evaluated here, and the pictures around it (inset, letterbox, colours, filter).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "context.h"
#include "device_map.h"
#include "dwrp.hpp"
#include "lens.h"
#include "projection.h"

namespace {

using Context = dwrp::Context;

int channel(uint32_t px, int c) {
    return static_cast<int>((px >> (8 * c)) & 0xFF);
}

// A source whose pixels name themselves: red = x, green = y, blue = 255 (black is outside).
// Bytes B, G, R, X as the panels' frames.
std::vector<uint32_t> coordinateSource(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = 0x11000000u | static_cast<uint32_t>(x) << 16 |
                                                 static_cast<uint32_t>(y) << 8 | 0xFFu;
    return px;
}

// Set up the way a panel does, with a source of w x h and a picture of ow x oh.
Context makeContext(int w, int h, int ow, int oh, int lens = 2) {
    Context ctx(dwrpCreate(nullptr, 1, lens));
    EXPECT_TRUE(ctx);
    dwrpSetPanoramaAspect(ctx.get(), 0.3f);
    dwrpSetMode(ctx.get(), 0);
    EXPECT_EQ(dwrpSetImageFormat(ctx.get(), 2, w, h), 1);
    dwrpSetRenderSize(ctx.get(), 1, ow, oh);
    dwrpResizeOutput(ctx.get(), ow, oh, 0);
    return ctx;
}

void upload(dwrpContext* ctx, const std::vector<uint32_t>& frame, int w) {
    const void* planes[3] = {frame.data(), nullptr, nullptr};
    const int pitches[3] = {w * 4, 0, 0};
    ASSERT_EQ(dwrpSetImage(ctx, 0, planes, pitches), 1);
}

std::vector<uint32_t> render(dwrpContext* ctx, int ow, int oh) {
    std::vector<uint32_t> out(static_cast<size_t>(ow) * oh, 0xDEADBEEFu);
    EXPECT_EQ(dwrpRender(ctx, 0, out.data(), 0, 0), 1);
    return out;
}

// The projection of the context's current view, evaluated here.
dwrp::Projector projectorOf(dwrpContext* ctx) {
    dwrpShaderConstants c;
    dwrp::fillConstants(ctx->view, c);
    return dwrp::Projector(c, ctx->view.lens);
}

struct Mismatch {
    int checked = 0, wrong = 0;
    std::string first;
};

// Compares each output pixel with the source point the projection names. Pixels next to a
// change between drawn and black are left out: there the picture may take either side.
Mismatch compareWithProjection(const dwrp::Projector& proj, const std::vector<uint32_t>& out,
                               int ow, int oh, int sw, int sh, int skipX0 = 0, int skipY0 = 0,
                               int skipX1 = 0, int skipY1 = 0) {
    Mismatch m;
    auto drawn = [&](int x, int y, float* sx, float* sy) {
        float a = 0, b = 0;
        return proj.map(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, sx ? *sx : a,
                        sy ? *sy : b);
    };
    for (int y = 1; y + 1 < oh; ++y)
        for (int x = 1; x + 1 < ow; ++x) {
            if (x >= skipX0 && x < skipX1 && y >= skipY0 && y < skipY1)
                continue;
            float sx = 0, sy = 0;
            const bool in = drawn(x, y, &sx, &sy);
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx)
                    edge = drawn(x + dx, y + dy, nullptr, nullptr) != in;
            if (edge)
                continue;
            const uint32_t px = out[static_cast<size_t>(y) * ow + x];
            ++m.checked;
            bool ok = (px >> 24) == 0xFF;
            if (!in) {
                ok = ok && (px & 0xFFFFFF) == 0;
            } else {
                // The sampler reads around (sx - 0.5, sy - 0.5); the edges clamp.
                const float ex = std::clamp(sx - 0.5f, 0.0f, static_cast<float>(sw - 1));
                const float ey = std::clamp(sy - 0.5f, 0.0f, static_cast<float>(sh - 1));
                ok = ok && channel(px, 0) == 255 && std::fabs(channel(px, 2) - ex) <= 1.1f &&
                     std::fabs(channel(px, 1) - ey) <= 1.1f;
            }
            if (!ok && m.wrong++ == 0) {
                std::ostringstream s;
                s << "pixel " << x << "," << y << " drawn=" << in << " source " << sx << "," << sy
                  << " got r=" << channel(px, 2) << " g=" << channel(px, 1)
                  << " b=" << channel(px, 0);
                m.first = s.str();
            }
        }
    return m;
}

struct ModeCase {
    int mode;
    dwrpViewRecord view;  // applied when zoom is not 0
    int flip;
};

TEST(DevicePixels, EveryModeSamplesWhereTheProjectionPoints) {
    const int sw = 256, sh = 256, ow = 240, oh = 136;
    const std::vector<uint32_t> src = coordinateSource(sw, sh);
    const ModeCase cases[] = {
        {0, {}, 0},
        {0, {30, 0, 0.6f, 0, 0, 0, 0, 128, 128, 120}, 0},
        {1, {}, 0},
        {1, {40, 50, 0.8f, 10, 0, 0, 0, 0, 0, 0}, 0},
        {1, {40, 50, 0.8f, 10, 0, 0, 0, 0, 0, 0}, 1},
        {1, {40, 50, 0.8f, 10, 0, 0, 0, 0, 0, 0}, 2},
        {2, {}, 0},
        {2, {100, 40, 0.2f, 1, 0, 0, 1, 0, 0, 0.5f}, 3},
        {3, {}, 0},
        {4, {}, 0},
        {4, {20, 45, 0.5f, 0, 0, 0, 0, 0, 0, 0}, 1},
        {5, {}, 0},
        {6, {}, 0},
        {6, {0, 70, 0.7f, 30, 0, 0, 0, 10, 15, 0}, 0},
        {9, {}, 0},
        {10, {}, 0},
        {11, {}, 0},
        {11, {0, 0, 0.25f, 0, 0, 0, 0, 0.3f, -0.2f, 0}, 2},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " zoom " << c.view.zoom << " flip " << c.flip);
        Context ctx = makeContext(sw, sh, ow, oh);
        ASSERT_EQ(dwrpSetMode(ctx.get(), c.mode), 1);
        dwrpSetFlip(ctx.get(), c.flip);
        if (c.view.zoom != 0)
            dwrpSetViewRecord(ctx.get(), &c.view);
        upload(ctx.get(), src, sw);
        const std::vector<uint32_t> out = render(ctx.get(), ow, oh);
        const Mismatch m = compareWithProjection(projectorOf(ctx.get()), out, ow, oh, sw, sh);
        EXPECT_GT(m.checked, ow * oh / 2);
        EXPECT_EQ(m.wrong, 0) << m.first;
    }
}

TEST(DevicePixels, GridMapStaysWithinToleranceOfTheExactMap) {
    // A large picture at a wide view, where the grid's interpolation matters most.
    const int sw = 2048, sh = 2048, ow = 1920, oh = 1080;
    for (int mode : {0, 1, 2, 4, 6})
        for (bool wide : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << (wide ? " wide" : ""));
            Context ctx = makeContext(sw, sh, ow, oh);
            dwrpSetMode(ctx.get(), mode);
            if (wide)
                dwrpZoom(ctx.get(), -8.0f);
            dwrp::contextPrepareView(*ctx);
            const dwrp::Projector proj = ctx->projector;
            dwrp::ExactMap view{
                [](const void* u, float x, float y, int, int, float* sx, float* sy) {
                    return static_cast<const dwrp::Projector*>(u)->map(x, y, *sx, *sy);
                },
                &proj};
            dwrp::TexelBuffer texels = dwrp::allocateTexels(sw, sh);
            const dwrp::Texture tex{texels.data(), sw, sh, sw};
            dwrp::WorkerPool pool(2);
            dwrp::CoordinateMap grid, exact;
            grid.build(view, tex, ow, oh, dwrp::Rect{0, 0, ow, oh}, pool);
            exact.buildExact(view, tex, ow, oh, dwrp::Rect{0, 0, ow, oh}, pool);
            int blackMismatch = 0;
            double worst = 0;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    const dwrp::MapEntry a = grid.row(y)[x], b = exact.row(y)[x];
                    const bool ablack = a.index == tex.blackIndex(),
                               bblack = b.index == tex.blackIndex();
                    if (ablack != bblack) {
                        ++blackMismatch;
                        continue;
                    }
                    if (ablack)
                        continue;
                    auto pos = [&](const dwrp::MapEntry& e, double* px, double* py) {
                        *px = e.index % sw + e.right / 64.0;
                        *py = e.index / sw + e.down2 / 128.0;
                    };
                    double ax, ay, bx, by;
                    pos(a, &ax, &ay);
                    pos(b, &bx, &by);
                    worst = std::max({worst, std::fabs(ax - bx), std::fabs(ay - by)});
                }
            // Interpolated cells stay within a tenth of a source pixel of the exact positions.
            EXPECT_LE(worst, 0.1);
            // Only where the drawn area's edge cuts a cell between its sample points.
            EXPECT_LE(blackMismatch, ow * oh / 2000);
            // At the usual view size the grid does the work (wide views bend the mapping more).
            if (!wide) {
                EXPECT_LT(grid.exactCells(), grid.cells() / 4);
            }
        }
}

// A view that moves with every frame is drawn without storing the map; the frame after the
// movement stops stores it again. Every frame must equal a fresh context's picture.
TEST(DevicePixels, MovingAndStoppingViewsDrawLikeAFreshContext) {
    const int sw = 256, sh = 256, ow = 160, oh = 96;
    const std::vector<uint32_t> src = coordinateSource(sw, sh);
    Context moving = makeContext(sw, sh, ow, oh);
    dwrpSetMode(moving.get(), 1);
    upload(moving.get(), src, sw);
    const int drags[] = {5, 7, -3, 0, 0, 4, 0};
    for (int i = 0; i < static_cast<int>(std::size(drags)); ++i) {
        SCOPED_TRACE(i);
        if (drags[i]) {
            const dwrp::SavedView saved(moving.get());
            dwrpDrag(moving.get(), saved.get(), drags[i], 2, 0);
        }
        const std::vector<uint32_t> got = render(moving.get(), ow, oh);
        dwrpViewRecord rec;
        dwrpGetViewRecord(moving.get(), &rec);
        Context fresh = makeContext(sw, sh, ow, oh);
        dwrpSetMode(fresh.get(), 1);
        dwrpSetViewRecord(fresh.get(), &rec);
        upload(fresh.get(), src, sw);
        ASSERT_EQ(got, render(fresh.get(), ow, oh));
    }
}

int mapBuilds(dwrpContext* ctx) {
    return ctx->fns->mapBuilds(ctx->device);
}

// The picture a context that never drew another size or view gives for `rec` at ow x oh.
std::vector<uint32_t> freshPicture(const std::vector<uint32_t>& src, int sw, int sh, int ow, int oh,
                                   int mode, const dwrpViewRecord& rec) {
    Context fresh = makeContext(sw, sh, ow, oh);
    dwrpSetMode(fresh.get(), mode);
    dwrpSetViewRecord(fresh.get(), &rec);
    upload(fresh.get(), src, sw);
    return render(fresh.get(), ow, oh);
}

// A panel that records draws its own size and the recording's in turn, restoring its view
// after each recording frame. With the view unchanged both maps are kept: no rebuild after
// the first frame at each size, and every picture that of a fresh context. A view change
// rebuilds both once.
TEST(DevicePixels, AlternatingSizesKeepBothMapsUntilTheViewChanges) {
    const int sw = 256, sh = 256;
    const int pw = 240, ph = 136;  // the panel
    const int rw = 160, rh = 120;  // the recording
    const std::vector<uint32_t> src = coordinateSource(sw, sh);
    for (int mode : {1, 2, 4, 0, 11}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Context ctx = makeContext(sw, sh, pw, ph);
        ASSERT_EQ(dwrpSetMode(ctx.get(), mode), 1);
        upload(ctx.get(), src, sw);
        dwrpViewRecord panelView{}, recordingView{};
        std::vector<uint32_t> panel, recording;
        auto frame = [&] {
            panel = render(ctx.get(), pw, ph);
            dwrpGetViewRecord(ctx.get(), &panelView);
            dwrpSetRenderSize(ctx.get(), 1, rw, rh);
            dwrpResizeOutput(ctx.get(), rw, rh, 0);
            recording = render(ctx.get(), rw, rh);
            dwrpGetViewRecord(ctx.get(), &recordingView);
            dwrpSetRenderSize(ctx.get(), 1, pw, ph);
            dwrpResizeOutput(ctx.get(), pw, ph, 0);
            dwrpSetViewRecord(ctx.get(), &panelView);
        };
        auto matchFresh = [&] {
            EXPECT_EQ(panel, freshPicture(src, sw, sh, pw, ph, mode, panelView));
            EXPECT_EQ(recording, freshPicture(src, sw, sh, rw, rh, mode, recordingView));
        };
        frame();
        const int first = mapBuilds(ctx.get());
        EXPECT_EQ(first, 2);
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_EQ(mapBuilds(ctx.get()), first) << "a size met before rebuilt its map";
        matchFresh();

        dwrpZoom(ctx.get(), 2.0f);
        frame();
        EXPECT_EQ(mapBuilds(ctx.get()), first + 2) << "a view change must rebuild both maps";
        frame();
        EXPECT_EQ(mapBuilds(ctx.get()), first + 2);
        matchFresh();
    }
}

// A third size takes the place of the one used least recently; the device never holds more
// than two maps.
TEST(DevicePixels, AThirdSizeReplacesTheOlderMap) {
    const int sw = 256, sh = 256;
    const std::vector<uint32_t> src = coordinateSource(sw, sh);
    Context ctx = makeContext(sw, sh, 200, 120);
    dwrpSetMode(ctx.get(), 1);
    upload(ctx.get(), src, sw);
    struct Size {
        int w, h;
        bool rebuilds;
    };
    const Size steps[] = {{200, 120, true},  {160, 120, true}, {200, 120, false}, {120, 90, true},
                          {200, 120, false}, {160, 120, true}, {120, 90, true}};
    std::size_t twoMaps = 0;
    for (const Size& s : steps) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        dwrpSetRenderSize(ctx.get(), 1, s.w, s.h);
        dwrpResizeOutput(ctx.get(), s.w, s.h, 0);
        const int before = mapBuilds(ctx.get());
        const std::vector<uint32_t> got = render(ctx.get(), s.w, s.h);
        EXPECT_EQ(mapBuilds(ctx.get()) - before, s.rebuilds ? 1 : 0);
        dwrpViewRecord rec;
        dwrpGetViewRecord(ctx.get(), &rec);
        EXPECT_EQ(got, freshPicture(src, sw, sh, s.w, s.h, 1, rec));
        if (s.w == 160)
            twoMaps = dwrp::contextBytesHeld(*ctx);
    }
    // Held memory with the two largest maps is what it was with 200x120 and 160x120.
    EXPECT_LE(dwrp::contextBytesHeld(*ctx), twoMaps + 64 * 1024);
}

TEST(DevicePixels, PanelFramesComeBackWithTheirColours) {
    // Mode 11 at zoom 1 with the picture the size of the frame draws the frame itself.
    const int w = 64, h = 48;
    std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFFu) | 0x5A000000u;
    Context ctx = makeContext(w, h, w, h);
    ASSERT_EQ(dwrpSetMode(ctx.get(), 11), 1);
    upload(ctx.get(), frame, w);
    const std::vector<uint32_t> out = render(ctx.get(), w, h);
    for (size_t i = 0; i < frame.size(); ++i)
        ASSERT_EQ(out[i], (frame[i] & 0x00FFFFFFu) | 0xFF000000u) << "pixel " << i;
}

TEST(DevicePixels, RawFrameModeKeepsTheFrameShapeWithBlackBars) {
    // A wide frame in a square picture: bars above and below.
    const int sw = 200, sh = 100, ow = 100, oh = 100;
    Context ctx = makeContext(sw, sh, ow, oh);
    dwrpSetMode(ctx.get(), 11);
    upload(ctx.get(), coordinateSource(sw, sh), sw);
    const std::vector<uint32_t> out = render(ctx.get(), ow, oh);
    for (int y = 0; y < oh; ++y) {
        const uint32_t px = out[static_cast<size_t>(y) * ow + ow / 2];
        if (y < 24 || y >= 76) {
            EXPECT_EQ(px, 0xFF000000u) << "row " << y;
        } else if (y >= 26 && y < 74) {
            EXPECT_EQ(channel(px, 0), 255) << "row " << y;
            EXPECT_NEAR(channel(px, 1), (y - 25) * 2 + 0.5, 1.6) << "row " << y;
        }
    }
}

TEST(DevicePixels, InsetShowsTheWholeCircleWithTheOutlineAtItsPlace) {
    const int sw = 256, sh = 256, ow = 240, oh = 136, size = 64, ix = 20, iy = 10;
    const std::vector<uint32_t> src = coordinateSource(sw, sh);
    Context ctx = makeContext(sw, sh, ow, oh);
    dwrpSetMode(ctx.get(), 1);
    upload(ctx.get(), src, sw);
    const std::vector<uint32_t> plain = render(ctx.get(), ow, oh);
    EXPECT_EQ(dwrpSetInset(ctx.get(), 1, size), 0);
    dwrpSetInsetPosition(ctx.get(), ix, iy);
    const std::vector<uint32_t> with = render(ctx.get(), ow, oh);

    int yellow = 0;
    float circleRadius = 0, cx = 0, cy = 0;
    dwrpGetImageCircle(ctx.get(), &cx, &cy, &circleRadius);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const size_t i = static_cast<size_t>(y) * ow + x;
            const bool inside = x >= ix && x < ix + size && y >= iy && y < iy + size;
            if (!inside) {
                ASSERT_EQ(with[i], plain[i]) << x << "," << y;
                continue;
            }
            if (with[i] == 0xFFFFFF00u) {
                ++yellow;
                continue;
            }
            // The inset maps its square onto the image circle.
            const float u = (x - ix + 0.5f) / size * 2 - 1, v = (y - iy + 0.5f) / size * 2 - 1;
            const float r = std::sqrt(u * u + v * v);
            if (r > 1.05f) {
                EXPECT_EQ(with[i], 0xFF000000u) << x << "," << y;
            } else if (r < 0.95f) {
                EXPECT_NEAR(channel(with[i], 2), cx + u * circleRadius - 0.5f, 1.5f)
                    << x << "," << y;
                EXPECT_NEAR(channel(with[i], 1), cy + v * circleRadius - 0.5f, 1.5f)
                    << x << "," << y;
            }
        }
    // The outline of the perspective view: a closed curve, so a fair number of pixels.
    EXPECT_GT(yellow, 40);

    // Half opacity mixes inset and picture.
    dwrpSetInsetColours(ctx.get(), 0, 0, 0, 0, 0.5f);
    const std::vector<uint32_t> half = render(ctx.get(), ow, oh);
    const size_t corner = static_cast<size_t>(iy) * ow + ix;  // black in the inset
    EXPECT_NEAR(channel(half[corner], 0), channel(plain[corner], 0) / 2.0, 1.0);
}

TEST(DevicePixels, FilterAndThreadsDoNotMoveThePicture) {
    const int sw = 256, sh = 256, ow = 200, oh = 120;
    Context ctx = makeContext(sw, sh, ow, oh);
    dwrpSetMode(ctx.get(), 1);
    upload(ctx.get(), coordinateSource(sw, sh), sw);
    EXPECT_EQ(dwrpSetThreadCount(ctx.get(), 1), 1);
    const std::vector<uint32_t> one = render(ctx.get(), ow, oh);
    EXPECT_EQ(dwrpSetThreadCount(ctx.get(), 3), 3);
    EXPECT_EQ(render(ctx.get(), ow, oh), one);
    // A smooth coordinate ramp is nearly flat locally: the filters change it by little.
    ASSERT_EQ(dwrpSetFilter(ctx.get(), 4), 1);
    const std::vector<uint32_t> sharp = render(ctx.get(), ow, oh);
    int far = 0;
    for (int y = 10; y < oh - 10; ++y)
        for (int x = 10; x < ow - 10; ++x) {
            const size_t i = static_cast<size_t>(y) * ow + x;
            if (std::abs(channel(sharp[i], 2) - channel(one[i], 2)) > 2)
                ++far;
        }
    EXPECT_LT(far, ow * oh / 50);
}

// A fisheye picture of a plane in front of the lens crossed by one straight stripe, made from
// the lens table's own height function: the perspective view must show the stripe straight.
TEST(DevicePixels, StraightLinesOfTheSceneComeOutStraight) {
    const int sw = 1024, sh = 1024, ow = 320, oh = 240;
    const int lens = 4;
    dwrpLensModel model;
    const float radius = dwrp::kDefaultRadiusShare * sw;
    dwrp::lensSelect(model, lens, radius);
    std::vector<uint32_t> src(static_cast<size_t>(sw) * sh, 0xFF000000u);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const float dx = x + 0.5f - sw / 2.0f, dy = y + 0.5f - sh / 2.0f;
            const float rho = std::sqrt(dx * dx + dy * dy);
            if (rho > radius)
                continue;
            const float theta = dwrp::lensAngleAtNorm(model, rho / model.R90);
            if (theta >= 1.5f)
                continue;
            // The plane z = 1: its point in this pixel's direction.
            const float t = std::tan(theta) / (rho > 0 ? rho : 1.0f);
            const float px = dx * t, py = dy * t;
            // The stripe 0.6 x + 0.8 y = 0.25, 0.02 wide.
            if (std::fabs(0.6f * px + 0.8f * py - 0.25f) < 0.02f)
                src[static_cast<size_t>(y) * sw + x] = 0xFFFFFFFFu;
        }
    Context ctx = makeContext(sw, sh, ow, oh, lens);
    dwrpSetMode(ctx.get(), 1);
    const dwrpViewRecord look{90, 90, 0, 0, 0, 0, 0, 0, 0, 0};
    dwrpViewRecord rec;
    dwrpGetViewRecord(ctx.get(), &rec);
    rec.pan = look.pan;
    rec.tilt = look.tilt;
    dwrpSetViewRecord(ctx.get(), &rec);
    upload(ctx.get(), src, sw);
    const std::vector<uint32_t> out = render(ctx.get(), ow, oh);
    // Centre of the stripe on every row where it shows, then a least-squares line.
    std::vector<double> ys, xs;
    for (int y = 0; y < oh; ++y) {
        double sum = 0, weight = 0;
        for (int x = 0; x < ow; ++x) {
            const double v = channel(out[static_cast<size_t>(y) * ow + x], 1);
            sum += v * x;
            weight += v;
        }
        // Rows where the stripe runs into the picture's side would pull the centre off.
        const uint32_t* row = out.data() + static_cast<size_t>(y) * ow;
        const bool cut = channel(row[0], 1) + channel(row[1], 1) + channel(row[ow - 1], 1) +
                             channel(row[ow - 2], 1) >
                         0;
        if (weight > 255 * 2 && !cut) {
            ys.push_back(y);
            xs.push_back(sum / weight);
        }
    }
    ASSERT_GT(ys.size(), static_cast<size_t>(oh / 2)) << "the stripe should cross the view";
    double my = 0, mx = 0;
    for (size_t i = 0; i < ys.size(); ++i) {
        my += ys[i];
        mx += xs[i];
    }
    my /= ys.size();
    mx /= xs.size();
    double sxy = 0, syy = 0;
    for (size_t i = 0; i < ys.size(); ++i) {
        sxy += (ys[i] - my) * (xs[i] - mx);
        syy += (ys[i] - my) * (ys[i] - my);
    }
    const double slope = sxy / syy;
    double worst = 0;
    for (size_t i = 0; i < ys.size(); ++i)
        worst = std::max(worst, std::fabs(xs[i] - (mx + slope * (ys[i] - my))));
    EXPECT_LT(worst, 1.0) << "slope " << slope;
    // It is a slanted line, not a trivially vertical one.
    EXPECT_GT(std::fabs(slope), 0.2);
}

}  // namespace
