/*
 * Draws a synthetic fisheye picture of a room by doing the costly work once and repainting little
 * per frame. The constructor samples the lens function, turns pixel positions back into unit rays,
 * and stores for each pixel its ray, the distance to the room surface and a still colour. It also
 * lists the floor pixels where text can appear and groups the rays into tiles with a bounding
 * cone. After that, render copies the still picture, inks the text and traces the ball in the
 * tiles it can touch, writing nothing but the caller's buffer. The inverse mapping, project, uses
 * the same lens and centre, so its points agree with the drawn picture.
 */
#include "halvue/camsim/fisheye_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "bitmap_font.h"

namespace halvue::camsim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The room: a square hall, the camera in the middle just below the ceiling, looking down.
constexpr double kHalfRoom = 4.0;
constexpr double kRoomHeight = 4.0;
// The world origin is on the floor under the camera, so this is the camera's z, and a floor hit
// lies kCameraHeight / -z along a ray.
constexpr double kCameraHeight = 2.5;

// The ball circles the camera once every kOrbitSeconds.
constexpr double kOrbitRadius = 2.8;
constexpr double kOrbitSeconds = 12.0;
constexpr double kBallRadius = 0.45;
constexpr double kBallHeight = 0.6;

// Floor text: three lines centred under the camera, reading upright in the picture.
struct TextLine {
    double top;   // floor y of the upper edge (north is up in the picture)
    double cell;  // metres per font cell
};
constexpr TextLine kCameraLine{1.05, 0.06};
constexpr TextLine kClockLine{0.45, 0.09};
constexpr TextLine kDateLine{-0.35, 0.05};
// The rectangle must hold the widest line. The clock has 8 characters of 6 cells less the last
// gap, so 47 x 0.09 = 4.23 m, or 2.115 m each side. Floor pixels outside the rectangle are not
// kept for text, so larger text would be cut off here.
constexpr double kTextHalfWidth = 2.2;
constexpr double kTextTop = 1.1;
constexpr double kTextBottom = -0.75;

struct Vec {
    double x, y, z;
};

// Channels stay in double on a 0 to 255 scale while samples are summed; rounding waits for put().
struct Colour {
    double b, g, r;
};

// Columns are field angle, azimuth, then blue, green, red. Where two markers overlap, the earlier
// entry wins. The last two lie past 90 degrees, so they need a lens that sees behind its own
// plane.
const std::vector<SceneMarker> kMarkers = {
    {0.0, 0.0, 255, 255, 0},       // straight down: cyan
    {30.0, 0.0, 0, 0, 255},        // red
    {45.0, 90.0, 255, 0, 255},     // magenta
    {60.0, 180.0, 0, 255, 0},      // green
    {80.0, 270.0, 255, 0, 0},      // blue
    {95.0, 45.0, 0, 255, 255},     // yellow
    {105.0, 225.0, 255, 255, 255}  // white
};

// Camera space (x right, y down in the picture, z along the lens axis) to the room: the
// camera looks down with north at the top of the picture. A half turn about the east axis,
// never a mirror, as with a real camera; viewers show it upright with the ceiling mount.
Vec toWorld(const float* d) {
    return {d[0], -static_cast<double>(d[1]), -static_cast<double>(d[2])};
}
// The half turn undoes itself, so the same two sign changes lead back to camera space.
Vec toCamera(const Vec& w) {
    return {w.x, -w.y, -w.z};
}

// `width` is a fraction of the half-metre period on each side of a line: 0.01 gives 5 mm each
// side. Taking floor, not a cast, keeps f in 0..1 for negative coordinates: -0.1 gives -0.2 + 1 =
// 0.8.
bool gridLine(double coordinate, double width) {
    const double f = coordinate * 2.0 - std::floor(coordinate * 2.0);  // half-metre grid
    return f < width || f > 1.0 - width;
}

// Tells whether the floor point (u, v) is inked by `text`, centred on u = 0 with its upper edge at
// `top`. With "12:34:56" and cell 0.09, u = 0 gives col 23.5, which is character 3, cell 5: the
// gap after it.
bool textInk(const std::string& text, double u, double v, double top, double cell) {
    const double width = static_cast<double>(text.size()) * 6.0 * cell - cell;
    const double left = -width / 2.0;
    const double col = (u - left) / cell;
    const double row = (top - v) / cell;
    // Negative values must go before the casts below, which cut towards zero and would put -0.5 in
    // cell 0.
    if (col < 0 || row < 0 || row >= kGlyphHeight)
        return false;
    const int c = static_cast<int>(col);
    const size_t index = static_cast<size_t>(c / 6);
    if (index >= text.size())
        return false;
    return glyphInk(text[index], c % 6, static_cast<int>(row));
}

// Large wall letter, 7 cells of 0.2 m, centred on the wall at 1.6 m.
bool wallLetter(char letter, double u, double v) {
    constexpr double cell = 0.2;
    // Half of a 5 x 7 cell letter is added, so u = 0 at 1.6 m height lands at col 2.5, row 3.5,
    // the middle of the glyph.
    const double col = (u + 2.5 * cell) / cell;
    const double row = (1.6 + 3.5 * cell - v) / cell;
    if (col < 0 || row < 0)
        return false;
    return glyphInk(letter, static_cast<int>(col), static_cast<int>(row));
}

// Colour of the still room along a world ray from the camera; `distance` receives the hit.
Colour shadeRoom(const Vec& d, double& distance) {
    const Vec p{0.0, 0.0, kCameraHeight};
    double t = 1e30;
    int surface = -1;  // 0 floor, 1 ceiling, 2 north, 3 east, 4 south, 5 west
    // Keeps the nearest plane in front of the camera. As the camera is inside the box, the first
    // plane met is the visible surface, and no check against the surface's edges is needed.
    auto consider = [&](double num, double den, int s) {
        if (den == 0.0)
            return;
        const double ti = num / den;
        if (ti > 0 && ti < t) {
            t = ti;
            surface = s;
        }
    };
    // Each plane is tried just for rays heading towards it, so numerator and denominator share a
    // sign and the hit lies ahead.
    if (d.z < 0)
        consider(-p.z, d.z, 0);
    if (d.z > 0)
        consider(kRoomHeight - p.z, d.z, 1);
    if (d.y > 0)
        consider(kHalfRoom - p.y, d.y, 2);
    if (d.x > 0)
        consider(kHalfRoom - p.x, d.x, 3);
    if (d.y < 0)
        consider(-kHalfRoom - p.y, d.y, 4);
    if (d.x < 0)
        consider(-kHalfRoom - p.x, d.x, 5);
    // The distance is in metres because the rays passed in have unit length; render compares it
    // with the ball's distance.
    distance = t;
    const Vec q{p.x + d.x * t, p.y + d.y * t, p.z + d.z * t};

    Colour base{};
    double u = 0, v = 0;
    char letter = 0;
    switch (surface) {
        case 0:
            base = {150, 185, 205};
            u = q.x;
            v = q.y;
            break;
        case 1:
            base = {215, 215, 215};
            u = q.x;
            v = q.y;
            break;
        case 2:
            base = {60, 60, 185};
            // On each wall u grows to the right as seen from inside, so the letters are not
            // mirrored: east on the north wall, south on the east wall, west on the south wall,
            // north on the west wall.
            u = q.x;
            v = q.z;
            letter = 'N';
            break;
        case 3:
            base = {70, 165, 60};
            u = -q.y;
            v = q.z;
            letter = 'E';
            break;
        case 4:
            base = {185, 90, 55};
            u = -q.x;
            v = q.z;
            letter = 'S';
            break;
        case 5:
            base = {50, 185, 205};
            u = q.y;
            v = q.z;
            letter = 'W';
            break;
        default:
            return {0, 0, 0};
    }
    if (letter && wallLetter(letter, u, v))
        return {245, 245, 245};
    // Halving the coordinate turns the half-metre grid into a one-metre grid. It is tested first
    // because metre lines are also half-metre lines and would otherwise get the lighter shade.
    const bool metre = gridLine(u / 2.0, 0.01) || gridLine(v / 2.0, 0.01);
    if (metre)
        return {base.b * 0.35, base.g * 0.35, base.r * 0.35};
    if (gridLine(u, 0.01) || gridLine(v, 0.01))
        return {base.b * 0.65, base.g * 0.65, base.r * 0.65};
    return base;
}

void put(uint8_t* px, const Colour& c) {
    // Clamping comes before adding one half, so the largest value is 255.5, which the cast cuts to
    // 255 without wrapping.
    px[0] = static_cast<uint8_t>(std::clamp(c.b, 0.0, 255.0) + 0.5);
    px[1] = static_cast<uint8_t>(std::clamp(c.g, 0.0, 255.0) + 0.5);
    px[2] = static_cast<uint8_t>(std::clamp(c.r, 0.0, 255.0) + 0.5);
    px[3] = 255;
}

// Camera-space unit vector: the field angle is measured from the lens axis, the azimuth from
// picture right towards picture down.
Vec markerDirection(const SceneMarker& m) {
    const double th = m.fieldAngleDeg * kDeg;
    const double ph = m.azimuthDeg * kDeg;
    return {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
}

}  // namespace

const std::vector<SceneMarker>& sceneMarkers() {
    return kMarkers;
}

// Gives UTC as eight characters; floor drops the fraction, so 3661.9 shows as 01:01:01.
std::string FisheyeScene::clockText(double time) {
    const auto seconds = static_cast<std::time_t>(std::floor(time));
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

FisheyeScene::FisheyeScene(int width, int height, const LensProjection& lens,
                           std::optional<PixelPoint> centre)
    : width_(width),
      height_(height),
      centreX_(centre ? centre->x : width / 2.0),
      centreY_(centre ? centre->y : height / 2.0),
      lens_(lens) {
    if (width < 16 || height < 16 || width > 8192 || height > 8192)
        throw std::invalid_argument("frame size out of range");
    // Written as a negated comparison so that a NaN angle is refused too.
    if (!lens_.pixelRadius || !(lens_.maxAngle > 0.0))
        throw std::invalid_argument("lens without an image circle");
    // The lens gives radius from angle but the rays need angle from radius, so the function is
    // tabulated at 8193 equally spaced angles. The binary search in angleAtRadius relies on these
    // radii not decreasing.
    constexpr int kSamples = 8192;
    radiusSamples_.resize(kSamples + 1);
    for (int i = 0; i <= kSamples; ++i)
        radiusSamples_[i] = lens_.pixelRadius(lens_.maxAngle * i / kSamples);
    circleRadius_ = radiusSamples_.back();
    if (!(circleRadius_ > 0.0))
        throw std::invalid_argument("lens without an image circle");

    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // A ray of three zeros marks a pixel outside the image circle; the tile loops below and the
    // ball test in render depend on that.
    rays_.assign(count * 3, 0.0f);
    depth_.assign(count, 0.0f);
    still_.assign(count * 4, 0);
    const double cx = centreX();
    const double cy = centreY();

    // Fills `out` with the unit camera-space ray for a picture position. Outside the image circle
    // it returns false and leaves `out` as it was. At the exact centre r is 0, so the division is
    // avoided and the ray is (0, 0, 1).
    auto rayAt = [&](double x, double y, float* out) {
        const double dx = x - cx;
        const double dy = y - cy;
        const double r = std::hypot(dx, dy);
        if (r > circleRadius_)
            return false;
        const double th = angleAtRadius(r);
        const double s = std::sin(th);
        out[0] = static_cast<float>(r > 0 ? s * dx / r : 0.0);
        out[1] = static_cast<float>(r > 0 ? s * dy / r : 0.0);
        out[2] = static_cast<float>(std::cos(th));
        return true;
    };

    std::vector<Vec> markerDirs;
    for (const auto& m : kMarkers) markerDirs.push_back(markerDirection(m));
    // Comparing dot products with this cosine finds the rays inside a marker's cone without an
    // acos per pixel.
    const double markerCos = std::cos(kMarkerRadiusDeg * kDeg);

    auto shade = [&](const float* ray, double& distance) {
        for (size_t i = 0; i < kMarkers.size(); ++i) {
            const Vec& m = markerDirs[i];
            if (ray[0] * m.x + ray[1] * m.y + ray[2] * m.z >= markerCos) {
                // The marker replaces the room's colour, but the distance is still taken from the
                // surface behind it, so the ball can pass in front.
                shadeRoom(toWorld(ray), distance);
                return Colour{double(kMarkers[i].b), double(kMarkers[i].g), double(kMarkers[i].r)};
            }
        }
        return shadeRoom(toWorld(ray), distance);
    };

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            float* ray = &rays_[i * 3];
            if (!rayAt(x + 0.5, y + 0.5, ray)) {
                still_[i * 4 + 3] = 255;
                continue;
            }
            double distance = 0;
            // Called for the distance alone; the colour comes from the four samples below.
            shade(ray, distance);
            depth_[i] = static_cast<float>(distance);
            // 2 x 2 samples per pixel keep the grid lines from breaking up.
            Colour sum{0, 0, 0};
            int n = 0;
            for (double oy : {0.25, 0.75}) {
                for (double ox : {0.25, 0.75}) {
                    float sub[3];
                    // Samples beyond the rim are left out of the average, so edge pixels are not
                    // darkened.
                    if (!rayAt(x + ox, y + oy, sub))
                        continue;
                    double dd = 0;
                    const Colour c = shade(sub, dd);
                    sum = {sum.b + c.b, sum.g + c.g, sum.r + c.r};
                    ++n;
                }
            }
            put(&still_[i * 4], n ? Colour{sum.b / n, sum.g / n, sum.r / n} : Colour{0, 0, 0});

            const Vec w = toWorld(ray);
            // Upward and level rays never meet the floor. For w = (0.6, 0, -0.8), t is 2.5 / 0.8 =
            // 3.125 and u is 1.875. The text rectangle is well inside the walls, so no wall can
            // hide a point kept here.
            if (w.z < 0) {
                const double t = kCameraHeight / -w.z;
                const double u = w.x * t;
                const double v = w.y * t;
                if (std::abs(u) <= kTextHalfWidth && v <= kTextTop && v >= kTextBottom)
                    textPixels_.push_back(
                        {static_cast<uint32_t>(i), static_cast<float>(u), static_cast<float>(v)});
            }
        }
    }

    constexpr int kTile = 16;
    for (int y0 = 0; y0 < height; y0 += kTile) {
        for (int x0 = 0; x0 < width; x0 += kTile) {
            Tile tile{x0, y0, std::min(x0 + kTile, width), std::min(y0 + kTile, height), {0, 0, 0},
                      1,  0};
            double sx = 0, sy = 0, sz = 0;
            for (int y = tile.y0; y < tile.y1; ++y)
                for (int x = tile.x0; x < tile.x1; ++x) {
                    const float* r = &rays_[(static_cast<size_t>(y) * width + x) * 3];
                    sx += r[0];
                    sy += r[1];
                    sz += r[2];
                }
            // The normalised sum is the tile's mean direction; zero rays outside the circle add
            // nothing to it.
            const double len = std::sqrt(sx * sx + sy * sy + sz * sz);
            if (len == 0)
                continue;  // wholly outside the image circle
            tile.dir[0] = static_cast<float>(sx / len);
            tile.dir[1] = static_cast<float>(sy / len);
            tile.dir[2] = static_cast<float>(sz / len);
            // The smallest cosine belongs to the ray farthest from the mean, so `spread` is the
            // half angle of a cone holding the whole tile. The clamp keeps rounding just above 1
            // from turning acos into NaN.
            double minCos = 1.0;
            for (int y = tile.y0; y < tile.y1; ++y)
                for (int x = tile.x0; x < tile.x1; ++x) {
                    const float* r = &rays_[(static_cast<size_t>(y) * width + x) * 3];
                    if (r[0] == 0 && r[1] == 0 && r[2] == 0)
                        continue;
                    minCos =
                        std::min(minCos, double(r[0]) * tile.dir[0] + double(r[1]) * tile.dir[1] +
                                             double(r[2]) * tile.dir[2]);
                }
            tile.spread = static_cast<float>(std::acos(std::clamp(minCos, -1.0, 1.0)));
            tiles_.push_back(tile);
        }
    }
}

// Finds the first sample not below `radius` and interpolates from the one before. A radius halfway
// between samples 2048 and 2049 gives maxAngle x 2048.5 / 8192. Radii past the table give
// maxAngle.
double FisheyeScene::angleAtRadius(double radius) const {
    const auto it = std::lower_bound(radiusSamples_.begin(), radiusSamples_.end(), radius);
    const size_t n = radiusSamples_.size() - 1;
    if (it == radiusSamples_.begin())
        return 0.0;
    if (it == radiusSamples_.end())
        return lens_.maxAngle;
    const size_t i = static_cast<size_t>(it - radiusSamples_.begin());
    const double r0 = radiusSamples_[i - 1];
    const double r1 = radiusSamples_[i];
    const double f = r1 > r0 ? (radius - r0) / (r1 - r0) : 0.0;
    return lens_.maxAngle * (static_cast<double>(i - 1) + f) / static_cast<double>(n);
}

// Gives nothing for angles the lens does not cover. The frame's edges are not checked, so the
// point can lie outside the picture.
std::optional<PixelPoint> FisheyeScene::project(double fieldAngleDeg, double azimuthDeg) const {
    const double th = fieldAngleDeg * kDeg;
    if (th < 0 || th > lens_.maxAngle)
        return std::nullopt;
    const double r = lens_.pixelRadius(th);
    return PixelPoint{centreX() + r * std::cos(azimuthDeg * kDeg),
                      centreY() + r * std::sin(azimuthDeg * kDeg)};
}

// `bgrx` must hold width x height x 4 bytes. `time` is in seconds since the Unix epoch and sets
// both the text and the ball, so equal arguments give equal pictures.
void FisheyeScene::render(double time, int camera, uint8_t* bgrx) const {
    // The full copy also wipes the text and ball of an earlier frame when the buffer is reused.
    std::memcpy(bgrx, still_.data(), still_.size());

    const std::string clock = clockText(time);
    char date[32];
    {
        const auto seconds = static_cast<std::time_t>(std::floor(time));
        std::tm tm{};
        gmtime_r(&seconds, &tm);
        std::snprintf(date, sizeof date, "%04d-%02d-%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
    }
    const std::string label = "CAM " + std::to_string(camera);
    for (const TextPixel& p : textPixels_) {
        if (textInk(clock, p.u, p.v, kClockLine.top, kClockLine.cell) ||
            textInk(date, p.u, p.v, kDateLine.top, kDateLine.cell) ||
            textInk(label, p.u, p.v, kCameraLine.top, kCameraLine.cell)) {
            uint8_t* px = bgrx + static_cast<size_t>(p.index) * 4;
            px[0] = 25;
            px[1] = 25;
            px[2] = 25;
        }
    }

    // The ball, found only in tiles whose rays can reach it.
    const double phase = std::fmod(time, kOrbitSeconds) / kOrbitSeconds * 2.0 * kPi;
    // Relative to the camera: z is 0.6 - 2.5 = -1.9 and the distance is about 3.38 m, so the
    // ball's cone has a half angle of about 7.6 degrees.
    const Vec centreWorld{kOrbitRadius * std::cos(phase), kOrbitRadius * std::sin(phase),
                          kBallHeight - kCameraHeight};
    const Vec c = toCamera(centreWorld);
    const double dist = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    const double ballSpread = std::asin(std::min(1.0, kBallRadius / dist));
    const Vec cd{c.x / dist, c.y / dist, c.z / dist};
    const Vec light{0.3, -0.4, 0.87};  // from above, towards north-east
    const double rr = kBallRadius * kBallRadius;
    const double cc = c.x * c.x + c.y * c.y + c.z * c.z;
    for (const Tile& tile : tiles_) {
        const double cosToTile = cd.x * tile.dir[0] + cd.y * tile.dir[1] + cd.z * tile.dir[2];
        // Two cones can touch only if their axes are no farther apart than the sum of their half
        // angles; the small margin absorbs float rounding.
        if (std::acos(std::clamp(cosToTile, -1.0, 1.0)) > ballSpread + tile.spread + 1e-3)
            continue;
        for (int y = tile.y0; y < tile.y1; ++y) {
            for (int x = tile.x0; x < tile.x1; ++x) {
                const size_t i = static_cast<size_t>(y) * width_ + x;
                const float* r = &rays_[i * 3];
                // For a unit ray the hits solve t² - 2bt + cc - rr = 0. The zero ray of a pixel
                // outside the circle has b = 0 and, with the camera outside the ball, a negative
                // discriminant, so it is skipped without its own test.
                const double b = r[0] * c.x + r[1] * c.y + r[2] * c.z;
                const double disc = b * b - (cc - rr);
                if (disc < 0)
                    continue;
                // The smaller root is the near side of the ball. It is negative when the ray
                // points away.
                const double t = b - std::sqrt(disc);
                if (t <= 0 || t >= depth_[i])
                    continue;
                const Vec n{(r[0] * t - c.x) / kBallRadius, (r[1] * t - c.y) / kBallRadius,
                            (r[2] * t - c.z) / kBallRadius};
                // The light is given in room axes, so the normal is turned to them before the dot
                // product.
                const Vec nw{n.x, -n.y, -n.z};
                const double lambert =
                    std::max(0.0, nw.x * light.x + nw.y * light.y + nw.z * light.z);
                // The fixed 0.35 keeps the side turned from the light visible.
                const double k = 0.35 + 0.65 * lambert;
                put(bgrx + i * 4, Colour{30 * k, 140 * k, 250 * k});
            }
        }
    }
}

}  // namespace halvue::camsim
