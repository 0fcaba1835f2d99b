// Steering as the user sees it: every mode the window offers redraws at once when it is
// dragged, wheeled or turned, the movable pictures follow the pointer on both axes, and a
// view shown for a while at another size comes back unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dwrp.hpp"

namespace {

constexpr int kSource = 256;
constexpr int kW = 160, kH = 120;

// A source whose pixels name themselves: red = x, green = y, blue = 255.
std::vector<uint32_t> coordinateSource() {
    std::vector<uint32_t> px(static_cast<size_t>(kSource) * kSource);
    for (int y = 0; y < kSource; ++y)
        for (int x = 0; x < kSource; ++x)
            px[static_cast<size_t>(y) * kSource + x] =
                0xFF0000FFu | (static_cast<uint32_t>(x) << 16) | (static_cast<uint32_t>(y) << 8);
    return px;
}

// A context set up as a panel of w x h showing the coordinate source in `mode`.
dwrp::Context panel(int mode, int w = kW, int h = kH) {
    dwrp::Context ctx = dwrp::Context::create(nullptr, 1, 2);
    EXPECT_TRUE(ctx);
    dwrpSetPanoramaAspect(ctx, 0.3f);
    dwrpSetMode(ctx, 0);
    dwrpSetImageFormat(ctx, DWRP_LAYOUT_RGBX, kSource, kSource);
    dwrpSetRenderSize(ctx, 1, w, h);
    dwrpResizeOutput(ctx, w, h, 0);
    EXPECT_EQ(dwrpSetMode(ctx, mode), 1);
    static const std::vector<uint32_t> source = coordinateSource();
    const void* planes[3] = {source.data(), nullptr, nullptr};
    const int pitches[3] = {kSource * 4, 0, 0};
    EXPECT_EQ(dwrpSetImage(ctx, 0, planes, pitches), 1);
    return ctx;
}

std::vector<uint32_t> render(dwrpContext* ctx, int w = kW, int h = kH) {
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    EXPECT_EQ(dwrpRender(ctx, 0, out.data(), 0, 0), 1);
    return out;
}

int changedPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
    return n;
}

// The source point (x, y) the view's centre pixel shows.
void centreSource(const std::vector<uint32_t>& px, float& x, float& y) {
    const uint32_t p = px[static_cast<size_t>(kH / 2) * kW + kW / 2];
    x = static_cast<float>((p >> 16) & 0xFF);
    y = static_cast<float>((p >> 8) & 0xFF);
}

TEST(Steering, EveryOfferedModeRedrawsAtOnceForEveryInput) {
    const struct {
        const char* input;
        dwrp::Step step;
    } inputs[] = {
        {"drag right", {9, 0, 0}}, {"drag down", {0, 9, 0}},     {"held Up", {0, -2, 0}},
        {"held Left", {-2, 0, 0}}, {"auto-rotation", {1, 0, 0}}, {"wheel", {0, 0, 3}},
    };
    for (int mode : {0, 1, 2, 4, 5, 6, 11}) {
        for (const auto& in : inputs) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << in.input);
            dwrp::Context ctx = panel(mode);
            // Zoomed in first so that the raw frame (11) has room to move.
            dwrp::steer(ctx, {0, 0, 10});
            // Mode 0 turns the picture about its centre: only horizontal movement counts.
            if (mode == 0 && in.step.dx == 0 && in.step.zoom == 0)
                continue;
            // Turned away from the lens axis, where the tilt limit holds an upward step back.
            if (mode == 1 || mode == 6)
                dwrp::steer(ctx, {0, 40, 0});
            const std::vector<uint32_t> before = render(ctx);
            dwrp::steer(ctx, in.step);
            const std::vector<uint32_t> after = render(ctx);
            EXPECT_GT(changedPixels(before, after), kW * kH / 100);
        }
    }
}

TEST(Steering, MovablePicturesFollowThePointerOnBothAxes) {
    // In the circle-adjust mode (5) and the raw frame (11) the picture moves with the pointer,
    // so the centre then shows a point further left / up when the pointer went right / down.
    const struct { int dx, dy; } moves[] = {{12, 0}, {-12, 0}, {0, 12}, {0, -12}, {9, -7}};
    for (int mode : {5, 11}) {
        for (const auto& m : moves) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", move " << m.dx << "," << m.dy);
            dwrp::Context ctx = panel(mode);
            if (mode == 11)
                dwrp::steer(ctx, {0, 0, 20});
            float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            centreSource(render(ctx), x0, y0);
            dwrp::steer(ctx, {m.dx, m.dy, 0});
            centreSource(render(ctx), x1, y1);
            if (m.dx != 0)
                EXPECT_LT((x1 - x0) * static_cast<float>(m.dx), 0.0f) << x0 << " -> " << x1;
            else
                EXPECT_NEAR(x1, x0, 1.0f);
            if (m.dy != 0)
                EXPECT_LT((y1 - y0) * static_cast<float>(m.dy), 0.0f) << y0 << " -> " << y1;
            else
                EXPECT_NEAR(y1, y0, 1.0f);
        }
    }
}

TEST(Steering, CircleAdjustMovesOnePixelPerPointerPixel) {
    // At equal pointer and view sizes the fisheye picture moves exactly as far as the pointer.
    dwrp::Context ctx = panel(5);
    const std::vector<uint32_t> before = render(ctx);
    dwrp::steer(ctx, {6, 4, 0});
    const std::vector<uint32_t> after = render(ctx);
    int same = 0, compared = 0;
    for (int y = 30; y < 90; ++y)
        for (int x = 50; x < 110; ++x, ++compared)
            same += after[static_cast<size_t>(y + 4) * kW + x + 6] ==
                            before[static_cast<size_t>(y) * kW + x]
                        ? 1
                        : 0;
    EXPECT_GT(same, compared * 9 / 10);
}

TEST(Steering, StoredCircleCentreKeepsItsMeaning) {
    // A stored record's circle centre is measured from the bottom edge: a record with a larger
    // centre y shows the picture lower, as presets stored before expect.
    dwrp::Context ctx = panel(5);
    dwrpViewRecord rec;
    dwrpGetViewRecord(ctx, &rec);
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    centreSource(render(ctx), x0, y0);
    rec.posY += 20.0f;
    dwrpSetViewRecord(ctx, &rec);
    centreSource(render(ctx), x1, y1);
    EXPECT_LT(y1, y0 - 10.0f);
    EXPECT_NEAR(x1, x0, 1.0f);
}

// The double panorama fills both strips at the panel's panorama aspect, and zooming in
// narrows each strip about its own middle, not about the seam between them.
TEST(Steering, DoublePanoramaFillsItsStripsAndZoomsAboutTheirMiddles) {
    constexpr int w = 800, h = 450;
    const int middleRows[2] = {h / 4, 3 * h / 4};
    auto sourceAt = [&](const std::vector<uint32_t>& px, int x, int y, float& sx, float& sy) {
        const uint32_t p = px[static_cast<size_t>(y) * w + x];
        sx = static_cast<float>((p >> 16) & 0xFF);
        sy = static_cast<float>((p >> 8) & 0xFF);
    };
    for (int mode : {2, 9}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        dwrp::Context ctx = panel(mode, w, h);
        const std::vector<uint32_t> before = render(ctx, w, h);
        for (const int y : middleRows) {
            int black = 0;
            for (int x = 0; x < w; ++x)
                black += before[static_cast<size_t>(y) * w + x] == 0xFF000000u ? 1 : 0;
            EXPECT_EQ(black, 0) << "row " << y;
        }
        if (mode != 2)
            continue;  // mode 9 narrows its span as it zooms, which moves the middles
        dwrpZoom(ctx, 20.0f);
        const std::vector<uint32_t> after = render(ctx, w, h);
        EXPECT_GT(changedPixels(before, after), w * h / 4);
        for (const int y : middleRows) {
            float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            sourceAt(before, w / 2, y, x0, y0);
            sourceAt(after, w / 2, y, x1, y1);
            EXPECT_NEAR(x1, x0, 1.5f) << "row " << y;
            EXPECT_NEAR(y1, y0, 1.5f) << "row " << y;
        }
    }
}

TEST(Steering, SphereAndCylinderAreRefused) {
    dwrp::Context ctx = panel(1);
    for (int mode : {7, 8}) {
        EXPECT_EQ(dwrpSetMode(ctx, mode), 0) << mode;
        int now = -1;
        dwrpGetMode(ctx, &now);
        EXPECT_EQ(now, 1);
    }
}

TEST(Steering, AViewShownAtAnotherSizeForAWhileComesBackUnchanged) {
    // Recalled views near the limits, then a bigger size (full screen, the large cell of a
    // layout) and a smaller one, then the panel's own size again.
    const struct {
        int mode;
        dwrpViewRecord view;
    } cases[] = {
        {1, {200.0f, 20.0f, 0.9f, 0.0f, 0, 0, 0, 60.0f, 0, 0}},
        {1, {10.0f, 89.0f, 0.02f, 0.0f, 0, 0, 0, 0, 0, 0}},
        {4, {30.0f, 25.0f, 1.2f, 0.0f, 0, 0, 0, 0, 0, 0}},
        {6, {0.0f, 40.0f, 1.0f, 45.0f, 0, 0, 0, 30.0f, 35.0f, 0}},
        {2, {45.0f, 40.0f, 0.2f, 1.0f, 0, 0, 1.0f, 0, 0, 0.5f}},
        {5, {0.0f, 0.0f, 1.0f, 0.0f, 0, 0, 0, 100.0f, 150.0f, 90.0f}},
        {0, {40.0f, 0.0f, 0.5f, 0.0f, 0, 0, 0, 128.0f, 128.0f, 120.0f}},
        {11, {0.0f, 0.0f, 0.25f, 0.0f, 0, 0, 0, 0.6f, -0.7f, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        dwrp::Context ctx = panel(c.mode);
        dwrpSetViewRecord(ctx, &c.view);
        const std::vector<uint32_t> before = render(ctx);
        dwrpViewRecord kept;
        dwrpGetViewRecord(ctx, &kept);
        for (const auto& size :
             {std::pair{640, 480}, std::pair{kW * 4 + 3, kH}, std::pair{40, 90}}) {
            dwrpSetRenderSize(ctx, 1, size.first, size.second);
            dwrpResizeOutput(ctx, size.first, size.second, 0);
            render(ctx, size.first, size.second);
        }
        dwrpSetRenderSize(ctx, 1, kW, kH);
        dwrpResizeOutput(ctx, kW, kH, 0);
        const std::vector<uint32_t> after = render(ctx);
        dwrpViewRecord back;
        dwrpGetViewRecord(ctx, &back);
        EXPECT_EQ(std::memcmp(&kept, &back, sizeof kept), 0)
            << "tilt " << kept.tilt << " -> " << back.tilt << ", zoom " << kept.zoom << " -> "
            << back.zoom;
        EXPECT_EQ(changedPixels(before, after), 0);
    }
}

TEST(Steering, AStepTakenAtTheOtherSizeIsKept) {
    // What the user does while the panel is big is the view from then on.
    dwrp::Context ctx = panel(1);
    dwrpSetRenderSize(ctx, 1, 640, 480);
    dwrp::steer(ctx, {30, 0, 0});
    dwrpViewRecord big;
    dwrpGetViewRecord(ctx, &big);
    dwrpSetRenderSize(ctx, 1, kW, kH);
    dwrpViewRecord back;
    dwrpGetViewRecord(ctx, &back);
    EXPECT_FLOAT_EQ(back.pan, big.pan);
}

}  // namespace
