// A synthetic room seen through a fisheye lens from the middle of its ceiling, rendered into
// BGRX frames: a floor and ceiling with a metre grid, four coloured walls with a large N, E, S
// and W, markers at known directions, an orbiting ball, and the frame's time written on the
// floor. The picture depends only on the time and camera number, so tests can compare frames.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvue::camsim {

// Forward model of a fisheye lens: distance in pixels from the image centre of a ray at a
// field angle (radians). Must increase on [0, maxAngle]; the image circle is at maxAngle.
struct LensProjection {
    double maxAngle = 0.0;
    std::function<double(double angle)> pixelRadius;
};

// The projection of lens table `lensNumber` (unknown numbers fall back as the renderer does)
// for a frame of `width` x `height`, with the image circle the renderer assumes by default.
// Returns a self-contained value; safe from any thread.
LensProjection lensProjection(int lensNumber, int width, int height);
// The same lens with its image circle of `circleRadius` pixels. Safe from any thread.
LensProjection lensProjectionWithRadius(int lensNumber, double circleRadius);

// A coloured spot painted where a ray at a known direction meets the room. Field angle from
// the lens axis; azimuth in the image plane, 0 towards +x (right), 90 towards +y (down).
struct SceneMarker {
    double fieldAngleDeg;
    double azimuthDeg;
    uint8_t b, g, r;
};
// Markers are drawn as spots of this angular radius around their direction.
inline constexpr double kMarkerRadiusDeg = 2.0;
// Static data; safe from any thread.
const std::vector<SceneMarker>& sceneMarkers();

struct PixelPoint {
    double x;
    double y;
};

// Rendering state for one frame size and lens: everything that does not change per frame is
// computed once in the constructor (ray per pixel, the still room). Immutable afterwards, so
// one instance may be shared by any number of threads.
class FisheyeScene {
public:
    // Throws std::invalid_argument for sizes below 16 x 16 or above 8192 x 8192 or a lens
    // whose image circle is empty. The image circle is centred in the frame unless `centre`
    // places it elsewhere (pixel coordinates, as project() gives them); it may reach beyond
    // the frame's edges, as with a lens that overfills the sensor.
    FisheyeScene(int width, int height, const LensProjection& lens,
                 std::optional<PixelPoint> centre = std::nullopt);

    int width() const { return width_; }
    int height() const { return height_; }
    double centreX() const { return centreX_; }
    double centreY() const { return centreY_; }
    double circleRadius() const { return circleRadius_; }

    // Renders the scene at `time` (seconds since 1970, UTC) for camera `camera` into `bgrx`,
    // which the caller owns and must hold width * height * 4 bytes (stride width * 4).
    // Thread-safe: touches only `bgrx`.
    void render(double time, int camera, uint8_t* bgrx) const;

    // Where a ray at the given field angle and azimuth lands in the frame (pixel coordinates,
    // pixel centres at +0.5); nullopt beyond the image circle.
    std::optional<PixelPoint> project(double fieldAngleDeg, double azimuthDeg) const;

    // The text written on the floor for a frame time, e.g. "12:34:56" (UTC).
    static std::string clockText(double time);

private:
    struct Tile {
        int x0, y0, x1, y1;
        float dir[3];
        float cosSpread;  // cosine of the largest angle between `dir` and a ray of the tile
        float spread;
    };
    struct TextPixel {
        uint32_t index;
        float u, v;  // floor coordinates in metres
    };

    double angleAtRadius(double radius) const;

    int width_;
    int height_;
    double centreX_;
    double centreY_;
    LensProjection lens_;
    double circleRadius_;
    std::vector<double> radiusSamples_;  // pixel radius at equally spaced field angles
    std::vector<float> rays_;            // camera-space unit ray per pixel (x, y, z), 0 outside
    std::vector<float> depth_;           // distance to the still room per pixel
    std::vector<uint8_t> still_;         // BGRX picture of the still room
    std::vector<Tile> tiles_;
    std::vector<TextPixel> textPixels_;
};

}  // namespace halvue::camsim
