// The synthetic fisheye scene: known directions land where the lens table puts them, and the
// picture depends only on time and camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "halvue/camsim/fisheye_scene.h"
#include "lens.h"

using halvue::camsim::FisheyeScene;
using halvue::camsim::lensProjection;
using halvue::camsim::sceneMarkers;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Pixel {
    int b, g, r;
};

Pixel at(const std::vector<uint8_t>& img, int width, double x, double y) {
    const size_t i = (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
    return {img[i], img[i + 1], img[i + 2]};
}

std::vector<uint8_t> renderFrame(const FisheyeScene& scene, double time, int camera) {
    std::vector<uint8_t> img(static_cast<size_t>(scene.width()) * scene.height() * 4);
    scene.render(time, camera, img.data());
    return img;
}

// A fixed moment: 2016-01-01 00:00:00 UTC.
constexpr double kTime = 1451606400.0;

}  // namespace

// Each marker is painted around its direction; the pixel where the lens table (used here
// directly, not through the scene) puts that direction must show the marker's colour.
TEST(FisheyeScene, MarkersLandAtTheLensPixelRadius) {
    struct Case {
        int lens;
        int width, height;
    };
    for (const Case& c : {Case{2, 640, 480}, Case{1, 640, 480}, Case{4, 800, 800},
                          Case{14, 640, 480}, Case{15, 1280, 960}}) {
        SCOPED_TRACE("lens " + std::to_string(c.lens));
        const FisheyeScene scene(c.width, c.height, lensProjection(c.lens, c.width, c.height));
        dwrpLensModel model;
        dwrp::lensSelect(model, c.lens, dwrp::kDefaultRadiusShare * std::min(c.width, c.height));
        EXPECT_NEAR(scene.circleRadius(), model.radiusPx, 0.5);
        const auto img = renderFrame(scene, kTime, 1);
        int checked = 0;
        for (const auto& m : sceneMarkers()) {
            if (m.fieldAngleDeg > model.maxDeg - 2 * halvue::camsim::kMarkerRadiusDeg)
                continue;
            const double radius =
                dwrp::lensPixelRadius(model, static_cast<float>(m.fieldAngleDeg * kPi / 180));
            const double x = c.width / 2.0 + radius * std::cos(m.azimuthDeg * kPi / 180);
            const double y = c.height / 2.0 + radius * std::sin(m.azimuthDeg * kPi / 180);
            const Pixel p = at(img, c.width, x, y);
            EXPECT_NEAR(p.b, m.b, 40) << "marker at " << m.fieldAngleDeg << " deg";
            EXPECT_NEAR(p.g, m.g, 40) << "marker at " << m.fieldAngleDeg << " deg";
            EXPECT_NEAR(p.r, m.r, 40) << "marker at " << m.fieldAngleDeg << " deg";
            ++checked;
        }
        EXPECT_GE(checked, 4);
    }
}

TEST(FisheyeScene, ImageCircleIsInsideTheFrameAndBlackAround) {
    const FisheyeScene scene(640, 480, lensProjection(2, 640, 480));
    const auto img = renderFrame(scene, kTime, 1);
    EXPECT_LE(scene.circleRadius(), 240.0);
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 2}, {2, 240}}) {
        const Pixel p = at(img, 640, x, y);
        EXPECT_EQ(p.b + p.g + p.r, 0) << x << "," << y;
    }
    const Pixel inside = at(img, 640, 320 + scene.circleRadius() - 3, 240);
    EXPECT_GT(inside.b + inside.g + inside.r, 60);
}

TEST(FisheyeScene, PictureDependsOnlyOnTimeAndCamera) {
    const FisheyeScene scene(320, 240, lensProjection(2, 320, 240));
    const auto a = renderFrame(scene, kTime + 0.25, 1);
    EXPECT_EQ(a, renderFrame(scene, kTime + 0.25, 1));
    // A second instance (as another process would build) gives the same picture.
    const FisheyeScene twin(320, 240, lensProjection(2, 320, 240));
    EXPECT_EQ(a, renderFrame(twin, kTime + 0.25, 1));
    EXPECT_NE(a, renderFrame(scene, kTime + 0.25, 2));  // camera label
    EXPECT_NE(a, renderFrame(scene, kTime + 0.5, 1));   // the ball moved
    EXPECT_NE(a, renderFrame(scene, kTime + 1.25, 1));  // the clock moved
    EXPECT_EQ(FisheyeScene::clockText(kTime + 3723.9), "01:02:03");
}

// The ball circles the camera: half an orbit apart it shows on opposite sides. Found as the
// orange pixels of one frame that differ from the other.
TEST(FisheyeScene, BallMoves) {
    const FisheyeScene scene(320, 240, lensProjection(2, 320, 240));
    // The orbit is at phase 0 (east, right of centre) when time is a multiple of 12 s.
    const double start = std::floor(kTime / 12.0) * 12.0;
    const auto east = renderFrame(scene, start, 1);
    const auto west = renderFrame(scene, start + 6.0, 1);
    auto centroidX = [&](const std::vector<uint8_t>& img, const std::vector<uint8_t>& other) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const Pixel p = at(img, 320, x, y);
                const Pixel q = at(other, 320, x, y);
                const bool orange = p.r > 2 * p.g - 40 && p.g > 2 * p.b && p.r > 90;
                if (orange && (p.r != q.r || p.g != q.g || p.b != q.b)) {
                    sum += x;
                    ++n;
                }
            }
        EXPECT_GT(n, 20);
        return n ? sum / n : 0.0;
    };
    EXPECT_GT(centroidX(east, west), 200);
    EXPECT_LT(centroidX(west, east), 120);
}

TEST(FisheyeScene, RefusesUnusableSizes) {
    for (auto [w, h] : {std::pair{8, 240}, {320, 0}, {10000, 240}})
        EXPECT_THROW(FisheyeScene(w, h, lensProjection(2, 320, 240)), std::invalid_argument)
            << w << "x" << h;
    EXPECT_THROW(FisheyeScene(320, 240, halvue::camsim::LensProjection{}), std::invalid_argument);
}

namespace {

struct V3 {
    double x, y, z;
};
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator*(double k, V3 a) {
    return {k * a.x, k * a.y, k * a.z};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The wall letters as someone standing in the hall reads them, top row first.
struct WallLetter {
    char letter;
    V3 facing;  // the direction the reader looks in to see it
    const char* rows[7];
};
const WallLetter kWallLetters[] = {
    {'N', {0, 1, 0}, {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'E', {1, 0, 0}, {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'S', {0, -1, 0}, {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'W', {-1, 0, 0}, {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
};

}  // namespace

// The picture is what a real fisheye photographs from the middle of the ceiling, looking down
// with north at the top of the picture: a camera is a rotation, never a mirror. The lens table
// gives the radius; the camera's right is worked out here from its forward and up directions.
// Every cell of the four wall letters must then be white exactly where the letter, read by
// someone in the hall, is inked; a mirrored scene would show the mirrored letters.
TEST(FisheyeScene, WallLettersAreWhereADownLookingCameraSeesThem) {
    const int w = 1024, h = 1024, lens = 2;
    const FisheyeScene scene(w, h, lensProjection(lens, w, h));
    dwrpLensModel model;
    dwrp::lensSelect(model, lens, dwrp::kDefaultRadiusShare * std::min(w, h));
    const auto img = renderFrame(scene, kTime, 1);

    // The hall (x east, y north, z up): 8 m square, the camera 2.5 m above the floor in the
    // middle, letters of 7 cells of 0.2 m centred 1.6 m above the floor.
    const V3 camera{0, 0, 2.5};
    const V3 forward{0, 0, -1}, pictureUp{0, 1, 0};
    const V3 pictureDown = -1.0 * pictureUp;
    // x right, y down, z forward: a right-handed frame, as every camera's.
    const V3 pictureRight = cross(pictureDown, forward);
    const V3 up{0, 0, 1};

    for (const WallLetter& l : kWallLetters) {
        SCOPED_TRACE(std::string("letter ") + l.letter);
        const V3 readerRight = cross(l.facing, up);
        const V3 centre = camera + 4.0 * l.facing + V3{0, 0, 1.6 - camera.z};
        int checked = 0;
        std::string seen;
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                const V3 p = centre + (0.2 * (col - 2)) * readerRight + (0.2 * (3 - row)) * up;
                const V3 d = p - camera;
                const double len = std::sqrt(dot(d, d));
                const double xc = dot(d, pictureRight) / len, yc = dot(d, pictureDown) / len,
                             zc = dot(d, forward) / len;
                const double theta = std::acos(zc);
                // Markers are painted over the room; their cells prove nothing.
                bool marker = false;
                for (const auto& m : sceneMarkers()) {
                    const double mt = m.fieldAngleDeg * kPi / 180, ma = m.azimuthDeg * kPi / 180;
                    const double c = xc * std::sin(mt) * std::cos(ma) +
                                     yc * std::sin(mt) * std::sin(ma) + zc * std::cos(mt);
                    marker = marker ||
                             c > std::cos((halvue::camsim::kMarkerRadiusDeg + 2.0) * kPi / 180);
                }
                const double r = dwrp::lensPixelRadius(model, static_cast<float>(theta));
                const double sinT = std::sqrt(xc * xc + yc * yc);
                const double x = w / 2.0 + r * xc / sinT, y = h / 2.0 + r * yc / sinT;
                const Pixel px = at(img, w, x, y);
                const bool white = px.b > 230 && px.g > 230 && px.r > 230;
                seen += marker ? '?' : white ? '#' : '.';
                if (marker)
                    continue;
                EXPECT_EQ(white, l.rows[row][col] == '#') << "cell " << col << "," << row;
                ++checked;
            }
            seen += '\n';
        }
        EXPECT_GE(checked, 25) << seen;  // the blue marker covers the middle of the N
    }
}
