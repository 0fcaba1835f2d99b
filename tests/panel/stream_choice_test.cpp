// The choice between a camera's main stream and its sub-stream for each layout's cell size,
// the pop-up, zoom and the hysteresis at the boundary.
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "halvue/panel_core.h"

namespace halvue {
namespace {

constexpr auto kMain = CameraStreamPick::kMain;
constexpr auto kSub = CameraStreamPick::kSub;

// A 2592x1944 camera with a 640x480 sub-stream; its circle fills the picture's height.
constexpr int kMainW = 2592, kMainH = 1944, kSubW = 640, kSubH = 480;

// Output pixels per sub-stream pixel of a view of the whole circle (mode 0) in a cell.
double WholeCircleOnSub(int cellW, int cellH, float zoom = 1.0f) {
    return ViewOutputPerSourcePixel({0, zoom, cellW, cellH, kSubW, kSubH, kSubH / 2.0f});
}

TEST(StreamChoice, EachLayoutPopUpAndZoom) {
    // Cells of a 1548x1080 view area: 4VIEW 774x540, 9VIEW 516x360, 16VIEW 387x270.
    const struct {
        const char* what;
        StreamChoiceInput in;
        CameraStreamPick expected;
    } cases[] = {
        {"16VIEW cell, whole circle",
         {true, true, false, false, false, false, WholeCircleOnSub(387, 270), kMain},
         kSub},
        {"9VIEW cell, whole circle",
         {true, true, false, false, false, false, WholeCircleOnSub(516, 360), kMain},
         kSub},
        {"4VIEW cell, whole circle (540 > 480 rows)",
         {true, true, false, false, false, false, WholeCircleOnSub(774, 540), kSub},
         kMain},
        {"16VIEW cell zoomed in twice",
         {true, true, false, false, false, false, WholeCircleOnSub(387, 270, 0.5f), kSub},
         kMain},
        {"1VIEW", {true, true, false, true, false, false, WholeCircleOnSub(387, 270), kSub}, kMain},
        {"pop-up or full screen",
         {true, true, true, false, false, false, WholeCircleOnSub(387, 270), kSub},
         kMain},
        {"dewarped recording",
         {true, true, false, false, true, false, WholeCircleOnSub(387, 270), kSub},
         kMain},
        {"snapshot waiting",
         {true, true, false, false, false, true, WholeCircleOnSub(387, 270), kSub},
         kMain},
        {"main only",
         {true, false, false, false, false, false, WholeCircleOnSub(387, 270), kSub},
         kMain},
        {"no sub-stream (or it failed)",
         {false, true, false, false, false, false, WholeCircleOnSub(387, 270), kSub},
         kMain},
        {"scale unknown keeps the sub-stream",
         {true, true, false, false, false, false, 0.0, kSub},
         kSub},
        {"scale unknown keeps the main stream",
         {true, true, false, false, false, false, 0.0, kMain},
         kMain},
        {"not a number keeps the stream",
         {true, true, false, false, false, false, NAN, kSub},
         kSub},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseCameraStream(c.in), c.expected) << c.what;
}

// Between the two limits the stream shown stays; one wheel notch in and out at the boundary
// switches at most once.
TEST(StreamChoice, HysteresisAtTheBoundary) {
    const struct {
        double scale;
        CameraStreamPick from, expected;
    } cases[] = {
        {1.0, kSub, kSub},    {1.01, kSub, kMain}, {0.9, kMain, kMain},
        {0.81, kMain, kMain}, {0.8, kMain, kSub},  {0.5, kMain, kSub},
    };
    for (const auto& c : cases) {
        StreamChoiceInput in{true, true, false, false, false, false, c.scale, c.from};
        EXPECT_EQ(ChooseCameraStream(in), c.expected)
            << c.scale << " from " << CameraStreamPickName(c.from);
    }
    const double notch = std::pow(1.5, 0.3);
    EXPECT_GT(kSubStreamMostOutputPerPixel / kSubStreamReturnOutputPerPixel, notch);
    for (double start = 0.85; start <= 1.15; start += 0.01) {
        CameraStreamPick shown = kSub;
        int switches = 0;
        for (int i = 0; i < 10; ++i) {
            const double scale = i % 2 == 0 ? start : start / notch;
            StreamChoiceInput in{true, true, false, false, false, false, scale, shown};
            const CameraStreamPick next = ChooseCameraStream(in);
            switches += next != shown ? 1 : 0;
            shown = next;
        }
        EXPECT_LE(switches, 1) << "from " << start;
    }
}

// The view's scale from its record: what a 387x270 cell draws from a 640x480 picture.
TEST(StreamChoice, ViewScaleFromTheView) {
    constexpr double kPi = 3.14159265358979;
    const struct {
        const char* what;
        ViewScaleInput in;
        double expected;
    } cases[] = {
        {"whole circle, 270 rows of a 480-row circle",
         {0, 1.0f, 387, 270, kSubW, kSubH, 240},
         270.0 / 480.0},
        {"whole circle zoomed to half", {0, 0.5f, 387, 270, kSubW, kSubH, 240}, 540.0 / 480.0},
        {"raw frame", {5, 1.0f, 387, 270, kSubW, kSubH, 240}, 270.0 / 480.0},
        {"perspective", {1, 2.0f, 387, 270, kSubW, kSubH, 240}, kPi / 4.0},
        {"panorama over the width", {2, 1.0f, 774, 270, kMainW, kMainH, 972}, 774.0 / (kPi * 972)},
        {"no output yet", {0, 1.0f, 0, 0, kSubW, kSubH, 240}, 0.0},
        {"no picture yet", {1, 1.0f, 387, 270, 0, 0, 0}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ViewOutputPerSourcePixel(c.in), c.expected, 1e-6) << c.what;
}

}  // namespace
}  // namespace halvue

namespace halvue {
namespace {

// The scale measured on the renderer itself: a source whose pixels carry their own coordinates,
// drawn at a 16VIEW cell's size, read back at the centre of the view.
class MeasuredScale {
public:
    MeasuredScale() : ctx_(dwrpCreate(nullptr, 1, 2)), source_(kSubW * kSubH) {
        for (int y = 0; y < kSubH; ++y)
            for (int x = 0; x < kSubW; ++x)
                source_[y * kSubW + x] = static_cast<uint32_t>(
                    (x & 255) | ((y * 255 / (kSubH - 1)) << 8) | ((x * 255 / (kSubW - 1)) << 16));
        dwrpSetImageFormat(ctx_, DWRP_LAYOUT_RGBX, kSubW, kSubH);
    }
    ~MeasuredScale() { dwrpDestroy(ctx_); }

    // Output pixels per source pixel along the centre row of a w x h view in `mode`.
    double measure(int mode, float zoom, int w, int h, ViewScaleInput& in) {
        dwrpSetMode(ctx_, mode);
        dwrpSetRenderSize(ctx_, 1, w, h);
        dwrpResizeOutput(ctx_, w, h, 0);
        if (zoom > 0.0f)
            dwrpSetZoom(ctx_, zoom);
        const void* planes[3] = {source_.data(), nullptr, nullptr};
        const int pitches[3] = {kSubW * 4, 0, 0};
        dwrpSetImage(ctx_, 0, planes, pitches);
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        dwrpRender(ctx_, 0, out.data(), 0, 0);
        in = {mode, 0.0f, w, h, kSubW, kSubH, 0.0f};
        dwrpGetAngles(ctx_, nullptr, nullptr, &in.zoom, nullptr);
        dwrpGetImageCircle(ctx_, nullptr, nullptr, &in.circleRadius);
        const int d = 12;
        const auto at = [&](int x) {
            const uint32_t p = out[static_cast<size_t>(h / 2) * w + x];
            const double coarse = ((p >> 16) & 255) * (kSubW - 1) / 255.0;
            const int fine = static_cast<int>(p & 255);
            const double sx = std::round((coarse - fine) / 256.0) * 256.0 + fine;
            const double sy = ((p >> 8) & 255) * (kSubH - 1) / 255.0;
            return std::pair(sx, sy);
        };
        const auto [x0, y0] = at(w / 2 - d);
        const auto [x1, y1] = at(w / 2 + d);
        return 2.0 * d / std::hypot(x1 - x0, y1 - y0);
    }

private:
    dwrpContext* ctx_;
    std::vector<uint32_t> source_;
};

// The scale the choice works from agrees with what the renderer draws, within a sixth (the
// read-back's coarse coordinates and the lens's departure from an equidistant one).
TEST(StreamChoice, ViewScaleAgreesWithTheRenderer) {
    const struct {
        const char* what;
        int mode;
        float zoom;  // 0: the mode's default
    } cases[] = {
        {"whole circle", 0, 0.0f}, {"whole circle zoomed in", 0, 0.5f},
        {"perspective", 1, 0.0f},  {"perspective zoomed in", 1, 0.5f},
        {"raw frame", 11, 0.0f},
    };
    MeasuredScale renderer;
    for (const auto& c : cases) {
        ViewScaleInput in;
        const double measured = renderer.measure(c.mode, c.zoom, 387, 270, in);
        const double computed = ViewOutputPerSourcePixel(in);
        EXPECT_NEAR(computed, measured, measured / 6.0) << c.what << " (zoom " << in.zoom << ")";
    }
}

}  // namespace
}  // namespace halvue
