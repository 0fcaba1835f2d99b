// Image-circle fitting on fisheye frames whose circles are known: frames that ffmpeg's v360
// filter makes from test pictures, and the simulator's scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dwrp.h"
#include "halvue/camsim/fisheye_scene.h"

namespace {

// One picture in memory, four bytes a pixel with rows packed end to end. The generators and the
// tests must keep bgrx at width * height * 4 bytes, because Find passes a pitch of width * 4 and
// carries no length.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> bgrx;
};

// Runs ffmpeg and reads one raw B, G, R, X frame of the given size from its output.
bool FfmpegFrame(const std::string& source, const std::string& filters, int width, int height,
                 Frame& out) {
    // The source sits in single quotes and the filter chain in double quotes, so neither may
    // contain its own quote character. Messages go to /dev/null, so a failure shows only in the
    // exit status or in a short read.
    const std::string command = "ffmpeg -v error -f lavfi -i '" + source + "' -frames:v 1 -vf \"" +
                                filters + "\" -f rawvideo -pix_fmt bgr0 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    out.width = width;
    out.height = height;
    out.bgrx.assign(static_cast<size_t>(width) * height * 4, 0);
    const size_t got = std::fread(out.bgrx.data(), 1, out.bgrx.size(), pipe);
    // pclose comes first in the condition so that the child is reaped even when the read came up
    // short. Both checks are needed: a filter chain that yields a smaller frame can still exit
    // with 0, but it delivers too few bytes.
    return pclose(pipe) == 0 && got == out.bgrx.size();
}

// A fisheye frame: ffmpeg's v360 turns the test picture into a fisheye of `diameter` pixels,
// the lens's circle (radius diameter / 2) is cut out of it and placed with its square's
// top-left corner at (left, top) in a black frame, which may cut it; then `noise` (0..255) is
// added to every pixel, in the dark too.
bool FisheyeFrame(const std::string& source, const std::string& before, int diameter, int left,
                  int top, int noise, int width, int height, Frame& out) {
    Frame fish;
    const std::string d = std::to_string(diameter);
    if (!FfmpegFrame(
            source,
            before + ",v360=input=equirect:output=fisheye:h_fov=180:v_fov=180:w=" + d + ":h=" + d,
            diameter, diameter, fish))
        return false;
    out.width = width;
    out.height = height;
    out.bgrx.assign(static_cast<size_t>(width) * height * 4, 0);
    // Distances are taken from pixel centres, hence the 0.5 in the test below. With diameter 480,
    // r is 240: pixel (0, 0) lies about 338.7 from the centre and stays black, while (0, 240) lies
    // about 239.5 away and is copied.
    const double r = diameter / 2.0;
    for (int y = 0; y < diameter; ++y) {
        for (int x = 0; x < diameter; ++x) {
            // left and top may be negative, which is how a cut circle is made. With left = -60,
            // columns 0 to 59 of the fisheye fall outside the frame and are skipped, and column 60
            // lands in frame column 0.
            const int fx = left + x, fy = top + y;
            if (fx < 0 || fy < 0 || fx >= width || fy >= height ||
                std::hypot(x + 0.5 - r, y + 0.5 - r) > r)
                continue;
            for (int k = 0; k < 4; ++k)
                out.bgrx[(static_cast<size_t>(fy) * width + fx) * 4 + k] =
                    fish.bgrx[(static_cast<size_t>(y) * diameter + x) * 4 + k];
        }
    }
    // The fixed seed gives the same noise on every run, so a failing case can be repeated. The
    // unsigned arithmetic wraps by design.
    uint32_t seed = 12345;
    for (uint8_t& v : out.bgrx) {
        seed = seed * 1664525u + 1013904223u;
        // Noise 50 gives n from -50 to 50, drawn separately for each byte. In black areas the
        // clamp turns the negative half into 0, so the dark surround ends up with a mean of about
        // 12.6 instead of 0. The shift drops the low bits, which repeat quickly in a generator of
        // this kind.
        const int n = noise == 0 ? 0 : static_cast<int>((seed >> 8) % (2 * noise + 1)) - noise;
        v = static_cast<uint8_t>(std::clamp(v + n, 0, 255));
    }
    return true;
}

// Runs the search on a packed frame, where only plane 0 is used. It returns 1 and fills the centre
// and radius in pixels, y down from the top edge, or returns 0 when no circle is accepted.
int Find(const Frame& f, float& cx, float& cy, float& r) {
    const void* planes[3] = {f.bgrx.data(), nullptr, nullptr};
    const int pitches[3] = {f.width * 4, 0, 0};
    return dwrpFindImageCircle(DWRP_LAYOUT_RGBX, f.width, f.height, planes, pitches, &cx, &cy, &r);
}

// One generated frame and, implicitly, its expected answer: the centre is (left + diameter / 2,
// top + diameter / 2) and the radius diameter / 2. The tables fill the fields by position, so
// their order matters.
struct Case {
    const char* what;
    const char* source;
    const char* before;  // filters on the equirectangular picture
    int diameter, left, top, noise;
    int width, height;
};

// The allowed error grows with the circle: 1.5 pixels for a diameter of 300, 5 pixels for 1000.
TEST(CircleFit, FindsKnownCirclesWithinOnePercent) {
    const char* grid = "testsrc2=size=1024x512";
    const char* fractal = "mandelbrot=size=1024x512:maxiter=100";
    // The expected centre and radius are those of the whole circle even where the frame cuts it.
    // Diameter 480 at top -60 in a frame 360 high shows circle rows 60 to 419, yet the search must
    // report centre (320, 180) and radius 240.
    const Case cases[] = {
        {"centred, filling the height", grid, "null", 480, 80, 0, 0, 640, 480},
        {"off-centre", grid, "null", 400, 180, 50, 0, 640, 480},
        {"near a corner", grid, "null", 300, 20, 160, 0, 640, 480},
        {"cut by top and bottom", grid, "null", 480, 80, -60, 0, 640, 360},
        {"cut by top and bottom, off-centre", grid, "null", 560, 40, -90, 0, 800, 400},
        {"cut by the left edge", grid, "null", 400, -60, 40, 0, 640, 480},
        {"dark", grid, "eq=brightness=-0.85", 400, 120, 40, 0, 640, 480},
        {"noisy", grid, "null", 400, 120, 40, 50, 640, 480},
        {"dark and noisy", grid, "eq=brightness=-0.7", 400, 120, 40, 25, 640, 480},
        {"black patches touching the edge", fractal, "null", 440, 100, 20, 0, 640, 480},
        {"large frame, cut", fractal, "null", 1000, 500, -100, 6, 1920, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame f;
        ASSERT_TRUE(FisheyeFrame(c.source, c.before, c.diameter, c.left, c.top, c.noise, c.width,
                                 c.height, f))
            << "ffmpeg could not make the frame";
        const float radius = c.diameter / 2.0f;
        float cx = 0, cy = 0, r = 0;
        ASSERT_EQ(Find(f, cx, cy, r), 1);
        const float tolerance = 0.01f * radius;
        EXPECT_NEAR(cx, c.left + radius, tolerance);
        EXPECT_NEAR(cy, c.top + radius, tolerance);
        EXPECT_NEAR(r, radius, tolerance);
    }
}

// A refusal must return 0 and leave the outputs alone. The frames are a picture that reaches every
// edge, a black one and a uniform one of 8 x 8.
TEST(CircleFit, FramesWithoutACircleAreRefused) {
    Frame full;
    ASSERT_TRUE(FfmpegFrame("testsrc2=size=320x240", "null", 320, 240, full));
    Frame black;
    black.width = 320;
    black.height = 240;
    black.bgrx.assign(320 * 240 * 4, 0);
    Frame tiny;
    tiny.width = tiny.height = 8;
    tiny.bgrx.assign(8 * 8 * 4, 200);
    // No accepted circle here could have a radius of -1, so these starting values reveal a write.
    float cx = -1, cy = -1, r = -1;
    for (const Frame* f : {&full, &black, &tiny}) {
        EXPECT_EQ(Find(*f, cx, cy, r), 0);
    }
    EXPECT_EQ(cx, -1) << "a refused search wrote its outputs";

    const void* planes[3] = {black.bgrx.data(), nullptr, nullptr};
    const int pitches[3] = {320 * 4, 0, 0};
    EXPECT_EQ(dwrpFindImageCircle(7, 320, 240, planes, pitches, &cx, &cy, &r), 0);
    EXPECT_EQ(dwrpFindImageCircle(DWRP_LAYOUT_RGBX, 320, 240, planes, nullptr, &cx, &cy, &r), 0);
    // A row of 320 pixels takes 1280 bytes, so a pitch of 100 cannot hold one.
    const int shortPitch[3] = {100, 0, 0};
    EXPECT_EQ(dwrpFindImageCircle(DWRP_LAYOUT_RGBX, 320, 240, planes, shortPitch, &cx, &cy, &r), 0);
    const void* none[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(dwrpFindImageCircle(DWRP_LAYOUT_RGBX, 320, 240, none, pitches, &cx, &cy, &r), 0);
}

// Here the scene is built from the wanted centre and radius, so the table itself holds the
// expected answer and ffmpeg is not involved.
TEST(CircleFit, SimulatorScenesWithPlacedCircles) {
    using halvue::camsim::FisheyeScene;
    struct SceneCase {
        const char* what;
        int lens, width, height;
        double cx, cy, radius;
    };
    // The overfilling circle spans y from -60 to 420 in a frame 360 high, so it loses 60 rows at
    // the top and at the bottom. The last one starts at x = -30.
    const SceneCase cases[] = {
        {"default", 2, 640, 480, 320, 240, 225},
        {"off-centre", 2, 640, 480, 370, 260, 190},
        {"overfilling, 107-degree lens", 4, 640, 360, 320, 180, 240},
        {"cut at the left", 15, 640, 480, 200, 240, 230},
    };
    for (const SceneCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FisheyeScene scene(c.width, c.height,
                                 halvue::camsim::lensProjectionWithRadius(c.lens, c.radius),
                                 halvue::camsim::PixelPoint{c.cx, c.cy});
        Frame f;
        f.width = c.width;
        f.height = c.height;
        f.bgrx.resize(static_cast<size_t>(c.width) * c.height * 4);
        scene.render(1.7e9, 1, f.bgrx.data());
        float cx = 0, cy = 0, r = 0;
        ASSERT_EQ(Find(f, cx, cy, r), 1);
        const double tolerance = 0.01 * c.radius;
        EXPECT_NEAR(cx, c.cx, tolerance);
        EXPECT_NEAR(cy, c.cy, tolerance);
        EXPECT_NEAR(r, c.radius, tolerance);
    }
}

TEST(CircleFit, AFoundCircleBecomesTheImageCircleOfEveryMode) {
    dwrpContext* ctx = dwrpCreate(nullptr, 1, 12);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(dwrpSetImageFormat(ctx, DWRP_LAYOUT_RGBX, 640, 480), 1);
    // Off-centre circles, y down from the top-left corner: what is set is read back, in every
    // mode, and Adjust shows the same circle.
    const struct {
        float cx, cy, r;
    } circles[] = {{300.0f, 200.0f, 220.0f}, {380.0f, 250.0f, 200.0f}};
    for (const auto& c : circles) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy << "," << c.r);
        // Each round ends in mode 0, so the mode is set again to start both circles from the same
        // state.
        dwrpSetMode(ctx, 2);
        ASSERT_EQ(dwrpSetImageCircle(ctx, c.cx, c.cy, c.r), 1);
        float cx = 0, cy = 0, r = 0;
        dwrpGetImageCircle(ctx, &cx, &cy, &r);
        EXPECT_FLOAT_EQ(cx, c.cx);
        EXPECT_FLOAT_EQ(cy, c.cy);
        EXPECT_FLOAT_EQ(r, c.r);
        // Mode 5 is Adjust, where the position is the circle's centre. The view record below is
        // also read before leaving it.
        dwrpSetMode(ctx, 5);
        float x = 0, y = 0;
        dwrpGetPosition(ctx, &x, &y);
        EXPECT_FLOAT_EQ(x, c.cx);
        EXPECT_FLOAT_EQ(y, c.cy);
        // The record keeps the convention of stored presets: y up from the bottom edge.
        dwrpViewRecord rec{};
        dwrpGetViewRecord(ctx, &rec);
        EXPECT_FLOAT_EQ(rec.posX, c.cx);
        // With a height of 480, the centres at y 200 and 250 are stored as 280 and 230.
        EXPECT_FLOAT_EQ(rec.posY, 480.0f - c.cy);
        EXPECT_FLOAT_EQ(rec.radius, c.r);
        // Leaving Adjust keeps the circle.
        dwrpSetMode(ctx, 0);
        dwrpGetImageCircle(ctx, &cx, &cy, &r);
        EXPECT_FLOAT_EQ(cx, c.cx);
        EXPECT_FLOAT_EQ(cy, c.cy);
        EXPECT_FLOAT_EQ(r, c.r);
    }

    // A radius of half a pixel, a centre that is not a number and an infinite radius are each
    // refused with 0.
    EXPECT_EQ(dwrpSetImageCircle(ctx, 1.0f, 1.0f, 0.5f), 0);
    EXPECT_EQ(dwrpSetImageCircle(ctx, NAN, 1.0f, 100.0f), 0);
    EXPECT_EQ(dwrpSetImageCircle(ctx, 1.0f, 1.0f, INFINITY), 0);
    float r = 0;
    dwrpGetImageCircle(ctx, nullptr, nullptr, &r);
    // 200 is the radius of the second circle, the last one accepted.
    EXPECT_FLOAT_EQ(r, 200.0f) << "a refused circle changed the image circle";
    dwrpDestroy(ctx);
}

// A preset stored by an earlier version gives the circle of Adjust with y up from the bottom
// edge: it comes back as the same circle.
TEST(CircleFit, AnAdjustedCircleStoredBeforeKeepsItsPlace) {
    dwrpContext* ctx = dwrpCreate(nullptr, 1, 12);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(dwrpSetImageFormat(ctx, DWRP_LAYOUT_RGBX, 640, 480), 1);
    dwrpSetMode(ctx, 5);
    dwrpViewRecord stored{};
    // Starting from the context's own record keeps its other fields valid, so only the circle
    // changes.
    dwrpGetViewRecord(ctx, &stored);
    stored.posX = 300.0f;
    stored.posY = 280.0f;  // 200 down from the top
    stored.radius = 220.0f;
    dwrpSetViewRecord(ctx, &stored);
    // The circle is read after leaving Adjust, so it must survive both the conversion, 480 - 280 =
    // 200, and the mode change.
    dwrpSetMode(ctx, 1);
    float cx = 0, cy = 0, r = 0;
    dwrpGetImageCircle(ctx, &cx, &cy, &r);
    EXPECT_FLOAT_EQ(cx, 300.0f);
    EXPECT_FLOAT_EQ(cy, 200.0f);
    EXPECT_FLOAT_EQ(r, 220.0f);
    dwrpDestroy(ctx);
}

}  // namespace
