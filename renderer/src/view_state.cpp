/*
 * Keeps the pan, tilt, zoom and position of a fisheye view, with one saved parameter set per mode,
 * and limits them to what the lens circle can show. viewInit has to run first; after that
 * viewSetMode swaps sets between `saved` and `current`. Pointer movements turn a start view S,
 * handed in by the caller, into a new `current`, and a movement of zero serves to apply the limits
 * again. Changes of image, lens, circle or view size go through viewRecompute, which derives the
 * shared limits and parts of the saved sets anew.
 */
#include "view_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "projection.h"

namespace dwrp {
namespace {

constexpr float kDegToRad = 0.017453292f;

float rad(float deg) {
    return deg * kDegToRad;
}
float deg(float r) {
    return r * kRadToDeg;
}

// Compares bytes, not values: a NaN matches itself, while 0 and -0 differ. viewSetViewSize uses
// this to see whether anything has written to the view since.
bool samePosition(const dwrpViewParams& a, const dwrpViewParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Defaults of the saved sets, internal order; the last row seeds the panorama inset's set,
// which step "recompute" then fits to the lens.
const dwrpViewParams kDefaults[kViewModeCount] = {
    {0, 0, 1, 0, 0, 0, 0, 0, 0, 0},     {90, 90, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 45, 1, 1, 0, 0, 0, 0, 1, 0},    {0, 45, 1, 1, 0, 0, 0, 0, 1, 0},
    {0, 50, 1, 0, 0, 0, 0, 0, 0, 0},    {0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 90, 1, 90, 0, 0, 0, 0, 0, 0},   {0, 0, 1, 0, 0, 0, 0, 0, 0.45f, 0},
    {0, 0, 1, 0, 0, 0, 0, 0, 0.35f, 0}, {0, 45, 1, 1, 0, 0, 0, 0, 1, 0},
    {0, 45, 1, 1, 0, 0, 0, 0, 1, 0},    {0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 45, 1, 0.5f, 0, 0, 0, 0, 0, 0}, {0, 45, 1, 1, 0, 0, 0, 0, 1, 0},
};

bool isPanorama(int m) {
    return m == 2 || m == 3 || m == 9 || m == 10;
}

// Ten steps divide the zoom by 1.5 and minus ten multiply it by 1.5. A smaller zoom shows a
// smaller part of the picture, so positive steps move closer.
float zoomFactor(float steps) {
    return std::pow(1.5f, -steps / 10.0f);
}

// The largest zoom of a panorama: at this value the band from radius - zoom to radius + zoom fills
// the usable range from innerRadius to outerRadius.
float halfRange(const dwrpViewState& v) {
    return (v.outerRadius - v.innerRadius) / 2.0f;
}

// k of the zoom limits: R90 over half the view height (a quarter in mode 4).
float perspectiveK(const dwrpViewState& v, bool quad) {
    return v.lens.R90 / (static_cast<float>(v.viewHeight) / (quad ? 4.0f : 2.0f));
}

// Saved set 13 (and 8): the middle of the usable radial range.
void fitInsetSet(const dwrpViewState& v, dwrpViewParams& p) {
    p.zoom = halfRange(v);
    p.tilt = 90.0f - deg(lensAngleAtNorm(v.lens, (v.innerRadius + v.outerRadius) / 2.0f));
    p.radius = lensNormHeight(v.lens, rad(90.0f - p.tilt));
}

// Values that follow from the lens circle and the view height.
void updateLensDerived(dwrpViewState& v) {
    // The angle is 23.5 degrees in radians. Radii here are in units of R90, not pixels.
    v.innerRadius = lensNormHeight(v.lens, 0.41015238f);
    v.outerRadius = v.lens.radiusPx / v.lens.R90;
    // Source pixels per degree at the centre of the circle; the drags use it to turn pixels into
    // degrees.
    v.pixelsPerDegree = v.lens.R90 * lensNormHeight(v.lens, rad(1.0f));
    const float k = perspectiveK(v, false), kq = perspectiveK(v, true);
    // Half angles of 7.5 and 75 degrees limit the vertical field of view to between 15 and 150
    // degrees.
    const float tanLow = std::tan(rad(7.5f)), tanHigh = std::tan(rad(75.0f));
    v.minZoom = tanLow * k;
    v.maxZoom = tanHigh * k;
    v.minZoomQuad = tanLow * kq;
    v.maxZoomQuad = tanHigh * kq;
}

float sX(const dwrpViewState& v) {
    return v.flipX ? -1.0f : 1.0f;
}
float sY(const dwrpViewState& v) {
    return v.flipY ? -1.0f : 1.0f;
}

}  // namespace

// Brings a finite angle into 0 up to but excluding 360: -30 becomes 330 and 360 becomes 0. NaN and
// infinities come out as NaN. Tilts are wrapped as wrapDegrees(t + 90) - 90, which moves the range
// to -90 up to 270 so that negative tilts survive.
float wrapDegrees(float a) {
    float r = std::fmod(a, 360.0f);
    if (r < 0.0f)
        r += 360.0f;
    // fmod of a tiny negative number plus 360 rounds to 360 itself.
    if (r >= 360.0f)
        r = 0.0f;
    return r;
}

// Sizes below 1 are raised to 1, because later code divides by them.
void viewInit(dwrpViewState& v, int lensNumber, int imageWidth, int imageHeight, int startMode,
              int viewWidth, int viewHeight, int insetHeight) {
    v = dwrpViewState{};
    v.imageWidth = std::max(imageWidth, 1);
    v.imageHeight = std::max(imageHeight, 1);
    v.centreX = static_cast<float>(v.imageWidth) / 2.0f;
    v.centreY = static_cast<float>(v.imageHeight) / 2.0f;
    lensSelect(v.lens, lensNumber,
               static_cast<float>(std::min(v.imageWidth, v.imageHeight)) * kDefaultRadiusShare,
               kDefaultLutLength);
    v.viewWidth = v.pointerWidth = std::max(viewWidth, 1);
    v.viewHeight = v.pointerHeight = std::max(viewHeight, 1);
    v.insetHeight = insetHeight;
    // The defaults must be in place before viewRecompute, which overwrites the fields that depend
    // on the lens and the sizes.
    std::copy(std::begin(kDefaults), std::end(kDefaults), std::begin(v.saved));
    v.panoramaAspect = 0.0f;
    v.mode = 11;
    v.outputAspect = 1.0f;
    // -1 means no mode was active, so the first viewSetMode neither saves the empty `current` nor
    // returns early for an unchanged mode.
    v.lastMode = -1;
    v.slotValue = 0;
    v.light[0] = 0.3f;
    v.light[1] = 0.5f;
    v.light[2] = 1.0f;
    viewRecompute(v);
    // A start mode that cannot be selected falls back to mode 1.
    if (viewSetMode(v, startMode) == 0)
        viewSetMode(v, 1);
    v.entry = v.current;
}

void viewRecompute(dwrpViewState& v) {
    const float W = static_cast<float>(v.viewWidth), H = static_cast<float>(v.viewHeight);
    // Comes first, since halfRange and fitInsetSet below read the radii it sets.
    updateLensDerived(v);

    // The direction and length of the line from the view's centre to a corner; viewDrag uses both
    // in mode 6 to find how far the picture reaches towards the rim.
    v.cornerAngle = std::atan2(-W / 2.0f, H / 2.0f);
    v.halfDiagonal = std::sqrt((W / 2.0f) * (W / 2.0f) + (H / 2.0f) * (H / 2.0f));
    // Source pixels per view pixel, taken from the shorter sides; viewMovePosition scales the
    // circle's movement by it in mode 5.
    v.imageToView = static_cast<float>(std::min(v.imageWidth, v.imageHeight)) /
                    static_cast<float>(std::min(v.viewWidth, v.viewHeight));

    const float k = perspectiveK(v, false), kq = perspectiveK(v, true);
    v.outline.assign(static_cast<size_t>(v.viewWidth + v.viewHeight) * 24, 0.0f);
    v.outlineCount = 0;

    // In modes 0 and 5 the live view passes through its saved set: it is stored here, gets the
    // image circle's centre and radius below and is copied back at the end. Its other fields
    // survive, but a circle being fitted in mode 5 is replaced by the one in force.
    const bool flat = v.mode == 0 || v.mode == 5;
    if (flat)
        v.saved[v.mode] = v.current;

    v.saved[0].radius = v.lens.radiusPx;
    v.saved[0].posX = v.centreX;
    v.saved[0].posY = v.centreY;
    v.saved[5].posX = v.centreX;
    v.saved[5].posY = v.centreY;
    v.saved[5].radius = v.lens.radiusPx;

    // A half angle of 40 degrees, so these modes start with a vertical field of view of 80
    // degrees. Mode 4 uses the k for a quarter of the view height.
    const float tan40 = std::tan(rad(40.0f));
    v.saved[1].zoom = tan40 * k;
    v.saved[6].zoom = tan40 * k;
    v.saved[4].zoom = tan40 * kq;

    // With a fixed panorama aspect the zoom starts at its reciprocal; an aspect of 0 means none is
    // set, and the whole radial range is used.
    v.saved[3].zoom = v.panoramaAspect != 0.0f ? 1.0f / v.panoramaAspect : halfRange(v);
    v.saved[10].zoom = halfRange(v);
    v.saved[7].tilt = 90.0f - v.lens.maxDeg;
    fitInsetSet(v, v.saved[8]);
    v.panoScaleX = v.panoScaleY = 1.0f;
    fitInsetSet(v, v.saved[13]);

    if (flat)
        v.entry = v.current = v.saved[v.mode];
    viewRenormalise(v);
}

bool viewModeSelectable(int m) {
    // The sphere and cylinder (7, 8) have no drawing; refusing them beats a black view.
    return m >= 0 && m <= 11 && m != 7 && m != 8;
}

// Returns 0 and changes nothing for a mode that cannot be selected, and 1 otherwise, also when m
// is already active. In that case the current view stays as it is and is not reloaded from the
// saved set.
int viewSetMode(dwrpViewState& v, int m) {
    if (!viewModeSelectable(m))
        return 0;
    if (m == v.lastMode)
        return 1;
    // The old mode's view has to be stored before `current` is replaced. The circle from mode 5
    // must also be copied to set 0 by then, so that a change from 5 to 0 loads it.
    if (v.lastMode >= 0) {
        v.saved[v.lastMode] = v.current;
        if (v.lastMode == 5) {
            // The circle the user fitted becomes the image circle of every mode.
            v.centreX = v.current.posX;
            v.centreY = v.current.posY;
            lensSetRadius(v.lens, v.current.radius);
            v.saved[0] = v.current;
        }
    }
    v.mode = m;
    v.entry = v.current = v.saved[m];
    v.lastMode = m;
    v.panoFitX = 1.0f;
    v.panoFitY = (v.panoramaAspect != 0.0f && isPanorama(m)) ? v.panoramaAspect : 1.0f;
    // A circle fitted in mode 5 changes R90, and with it the degree scale and zoom limits.
    updateLensDerived(v);
    viewRenormalise(v);
    return 1;
}

void viewZoom(dwrpViewState& v, float steps) {
    const float F = zoomFactor(steps);
    dwrpViewParams& c = v.current;
    const int m = v.mode;
    // Each mode has its own zoom range. After the chosen branch the position and tilt are limited
    // again, because their limits depend on the zoom.
    if (m == 0) {
        c.zoom = std::clamp(F * c.zoom, 0.2f, 1.0f);
    } else if (m == 1 || m == 6 || m == 4) {
        // The limits come from updateLensDerived and stand for the same angles in both cases; mode
        // 4 has its own pair because its pictures are half as high.
        const float lo = m == 4 ? v.minZoomQuad : v.minZoom;
        const float hi = m == 4 ? v.maxZoomQuad : v.maxZoom;
        float z = F * c.zoom;
        if (z < lo)
            z = lo;
        if (z >= hi)
            z = hi;
        c.zoom = z;
    } else if (m == 11) {
        // The zoom is half the width of the visible window in coordinates from -1 to 1, so 1 shows
        // everything and 0.015625 is 1/64 of that.
        float z = F * c.zoom;
        if (z < 0.015625f)
            z = 0.015625f;
        if (z >= 1.0f)
            z = 1.0f;
        c.zoom = z;
    } else if (m == 5) {
        // One source pixel a step. Relative to the current radius rather than the copy taken
        // before the last change, so a radius set through a view record is not undone.
        c.radius = c.radius + steps;
        if (c.radius < 1.0f)
            c.radius = 1.0f;
    } else if (m == 8 || (isPanorama(m) && v.panoramaAspect == 0.0f)) {
        // Without a fixed aspect the band may only shrink within the radial range. Set 13 reuses
        // two of its fields here: scale holds the inner radius of the band and rotY the outer one.
        const float h2 = halfRange(v);
        c.zoom = std::max(std::min(F * c.zoom, h2), 0.1f);
        v.panoFitX = v.panoFitY = 1.0f;
        v.saved[13].scale = c.radius - c.zoom;
        v.saved[13].rotY = c.radius + c.zoom;
    } else if (isPanorama(m)) {
        const float h2 = halfRange(v);
        // A fixed aspect joins zoom and scale into one value. k compares the aspect with the
        // mode's layout, and modes 2 and 9 count it four times. For k below 1 the value may go
        // past the radial range, up to h2 / k.
        const float k = (m == 2 || m == 9) ? 4.0f * v.panoramaAspect : v.panoramaAspect;
        const float hk = k < 1.0f ? h2 / k : h2;
        float val = F * c.scale * c.zoom;
        val = std::max(val, 0.1f);
        val = std::min(val, hk);
        // Splits the value so that zoom never exceeds h2 and scale goes above 1 only once zoom has
        // reached it. With h2 = 0.4 and k = 0.5, a value of 0.6 becomes zoom 0.4 and scale 1.5.
        if (val < h2) {
            c.zoom = val;
            c.scale = 1.0f;
        } else {
            c.zoom = h2;
            c.scale = val / h2;
        }
        // The radial range over the value shown: 0.4 / 0.6 is about 0.67 in the example. In mode 3
        // that exceeds k = 0.5, so panoFitY is 0.67 and roll, the share of the circle shown, is
        // 0.5 / 0.67 = 0.75.
        const float r = h2 / val;
        if (m == 3 || m == 10) {
            v.panoFitY = r;
            if (r <= k) {
                v.panoFitX = 1.0f;
                c.roll = 1.0f;
            } else {
                c.roll = k / r;
                v.panoFitX = 1.0f;
                if (r > 1.0f)
                    v.panoFitY = 1.0f;
            }
        } else if (k >= 1.0f && h2 / k < val) {
            v.panoFitY = 1.0f;
            v.panoFitX = (h2 / k) / val;
            c.roll = 1.0f;
        } else {
            v.panoFitY = r;
            if (r <= k) {
                v.panoFitX = 1.0f;
                c.roll = 1.0f;
            } else {
                if (m == 2) {
                    v.panoFitX = r / k;
                    c.roll = 1.0f;
                } else {
                    v.panoFitX = 1.0f;
                    c.roll = k / r;
                }
                if (r > 1.0f)
                    v.panoFitY = 1.0f;
            }
        }
    }
    v.entry = v.current;
    // The start view has to be a copy, as both calls write `current` while reading it. Neither
    // moves anything; they pull tilt, radius and position back within the limits of the new zoom
    // and bring the inset's set up to date.
    const dwrpViewParams from = v.current;
    viewDrag(v, from, 0, 0, 0);
    viewMovePosition(v, from, 0, 0);
    v.changed = 1;
}

// dx and dy count from the moment S was taken, so every call works out the view afresh from S and
// rounding does not build up. Mode 0 differs: it adds to the current pan, so its dx counts from
// the previous call.
void viewDrag(dwrpViewState& v, const dwrpViewParams& S, int dx, int dy, int dRot) {
    dwrpViewParams& c = v.current;
    const int m = v.mode;
    const float W = static_cast<float>(v.viewWidth), H = static_cast<float>(v.viewHeight);
    // Pointer units to view pixels: with a view 1000 wide and a pointer area of 500, dx = 10 gives
    // 20.
    const float A = static_cast<float>(dx) * W / static_cast<float>(v.pointerWidth);
    const float B = static_cast<float>(dy) * H / static_cast<float>(v.pointerHeight);
    const float z = c.zoom;

    if (m == 0) {
        c.pan = wrapDegrees(c.pan +
                            360.0f * static_cast<float>(dx) / static_cast<float>(v.pointerWidth));
    } else if (m == 1 || m == 4) {
        const float q = m == 1 ? H / 2.0f : H / 4.0f;
        const float e = z / v.pixelsPerDegree;
        c.pan = wrapDegrees(S.pan + sX(v) * A * e);
        float t = S.tilt - sY(v) * B * e;
        // Half the vertical field of view at this zoom; q is half the height of one picture, which
        // in mode 4 is a quarter of the view.
        const float half = deg(std::atan(q * z / v.lens.R90));
        // Keeps the picture's far edge inside the lens: with maxDeg = 90 and half = 40 the tilt
        // cannot go below 50 - 10 = 40, where the edge lies 50 + 40 = 90 degrees off the axis. The
        // limit of 90 is applied last, so it wins when the field is wider than the lens.
        const float low = 90.0f - (v.lens.maxDeg - half);
        if (t < low)
            t = low;
        if (t > 90.0f)
            t = 90.0f;
        c.tilt = wrapDegrees(t + 90.0f) - 90.0f;
    } else if (isPanorama(m) || m == 8) {
        const bool dbl = m == 2 || m == 9;
        // A full view width stands for 360 degrees of pan, or 180 in modes 2 and 9, reduced by the
        // share of the circle that roll shows.
        const float K = dbl ? 180.0f : 360.0f;
        const float g = dbl ? 0.5f : 1.0f;
        c.pan = wrapDegrees(S.pan + sX(v) * A * S.roll * K / W);
        float t = S.tilt - sY(v) * B * z / (g * v.pixelsPerDegree);
        // The band reaches z to either side of its centre, so the centre must stay z inside both
        // radii. For radii 0.2 and 1 with z = 0.4 both limits fall on 0.6, and the tilt is fixed.
        const float hi = 90.0f - deg(lensAngleAtNorm(v.lens, v.innerRadius + z));
        const float lo = 90.0f - deg(lensAngleAtNorm(v.lens, v.outerRadius - z));
        if (t > hi)
            t = hi;
        else if (t < lo)
            t = lo;
        c.tilt = wrapDegrees(t + 90.0f) - 90.0f;
        if (m != 8) {
            // Here dRot is a distance in pixels that widens or narrows the share shown, down to 5
            // percent; in mode 6 it is an angle in degrees. With a fixed aspect viewZoom sets the
            // share, and the drag leaves it alone.
            if (v.panoramaAspect == 0.0f)
                c.roll = std::clamp(S.roll + static_cast<float>(dRot) / W, 0.05f, 1.0f);
            c.radius = lensNormHeight(v.lens, rad(90.0f - c.tilt));
            // Set 13 describes the band for the inset: roll is the share of the circle, scale the
            // inner and rotY the outer radius. All are written after c.radius, from which the two
            // radii follow.
            dwrpViewParams& inset = v.saved[13];
            if (m == 2) {
                inset.roll = v.panoFitX;
                inset.pan = wrapDegrees(c.pan);
            } else if (m == 9) {
                inset.roll = 1.0f - c.roll;
                inset.pan = wrapDegrees(c.pan + 180.0f);
            } else {
                inset.roll = c.roll;
                inset.pan = c.pan;
            }
            inset.scale = c.radius - z;
            inset.rotY = c.radius + z;
        }
    } else if (m == 6) {
        c.roll = wrapDegrees(S.roll + static_cast<float>(dRot));
        // Folds the angle between the picture's up direction and the pan into 0 to 90 degrees, as
        // a rectangle reaches equally far in mirrored directions. Roll 350 and pan 10 give 340,
        // then 20.
        float d = wrapDegrees(c.roll - c.pan + 360.0f);
        if (d > 180.0f)
            d = 360.0f - d;
        if (d > 90.0f)
            d = 180.0f - d;
        // How far the picture reaches in that direction, as an angle. For 800 by 600 the half
        // diagonal is 500 and cornerAngle about -53.1 degrees: d = 0 gives 300, half the height, d
        // = 90 gives 400, half the width, and d = 53.1 the full 500.
        const float cAng =
            deg(std::atan2(std::cos(rad(d) + v.cornerAngle) * v.halfDiagonal * z, v.lens.R90));
        const float limit = v.lens.maxDeg - cAng;
        const float e = z / v.pixelsPerDegree;
        const float ex = sX(v) * A * e, ey = sY(v) * B * e;
        // posX and posY are a point in degrees from the lens axis. The drag is turned by the
        // picture's rotation first, so the view follows the pointer whatever the roll.
        const float phi = rad(S.roll + 90.0f);
        float X = std::cos(phi) * ex + std::sin(phi) * ey + S.posX;
        float Y = std::sin(phi) * ex - std::cos(phi) * ey + S.posY;
        const float len = std::sqrt(X * X + Y * Y);
        // Beyond the limit the point is drawn back along its own direction, so only the distance
        // changes. The test for a length above 0 guards the division.
        if (len > limit && len > 0.0f) {
            X *= limit / len;
            Y *= limit / len;
        }
        c.posX = X;
        c.posY = Y;
        // Tilt and pan follow from the point in polar form. They have to be updated with it, since
        // the next drag derives the reach from the pan.
        c.tilt = 90.0f - std::sqrt(X * X + Y * Y);
        c.pan = deg(std::atan2(Y, X));
    } else if (m == 7) {
        float t = S.tilt + B * z / v.pixelsPerDegree;
        t = std::clamp(t, 90.0f - v.lens.maxDeg, 66.5f);
        c.tilt = wrapDegrees(t);
    }
    v.changed = 1;
}

// Modes without a position of this kind only get `changed` set.
void viewMovePosition(dwrpViewState& v, const dwrpViewParams& S, int dx, int dy) {
    dwrpViewParams& c = v.current;
    const float W = static_cast<float>(v.viewWidth), H = static_cast<float>(v.viewHeight);
    if (v.mode == 5) {
        const float A = static_cast<float>(dx) * W / static_cast<float>(v.pointerWidth);
        const float B = static_cast<float>(dy) * H / static_cast<float>(v.pointerHeight);
        // View pixels become source pixels here. The circle's centre has no limits and may leave
        // the image.
        c.posX = S.posX - A * v.imageToView;
        c.posY = S.posY + B * v.imageToView;
    } else if (v.mode == 7 || v.mode == 8) {
        const float sc = S.scale != 0.0f ? S.scale : 1.0f;
        const float ex = static_cast<float>(dx) / (W / 2.0f) / sc;
        const float ey = static_cast<float>(dy) / (H / 2.0f) / sc;
        c.posX = std::clamp(S.posX + ex, -1.0f, 1.0f);
        c.posY = std::clamp(S.posY + ey, -1.0f, 1.0f);
    } else if (v.mode == 11) {
        const float z = c.zoom;
        // At least 1, so that a view narrower than four pixels does not divide by zero.
        const int q = std::max(v.viewWidth / 4, 1), qy = std::max(v.viewHeight / 4, 1);
        float ex = -static_cast<float>(dx) * z / static_cast<float>(q);
        float ey = -static_cast<float>(dy) * z / static_cast<float>(qy);
        // Keeps the window from pos - z to pos + z inside -1 to 1 by shortening the movement. With
        // z = 0.5, posX = 0.4 and ex = 0.3 the right edge would reach 1.2, so ex becomes 0.1. A
        // zoom of 1 forces the position to 0.
        if (S.posX + z + ex > 1.0f)
            ex = 1.0f - (S.posX + z);
        else if (S.posX + ex - z < -1.0f)
            ex = -1.0f - (S.posX - z);
        if (S.posY + z + ey > 1.0f)
            ey = 1.0f - (S.posY + z);
        else if (S.posY + ey - z < -1.0f)
            ey = -1.0f - (S.posY - z);
        c.posX = S.posX + ex;
        c.posY = S.posY + ey;
    }
    v.changed = 1;
}

// Returns 0 and changes nothing in modes that viewMovePosition does not handle. Otherwise the zero
// movement applies that function's limits to the values given.
int viewSetPosition(dwrpViewState& v, float x, float y) {
    if (v.mode != 5 && v.mode != 7 && v.mode != 8 && v.mode != 11)
        return 0;
    v.current.posX = x;
    v.current.posY = y;
    v.entry = v.current;
    viewMovePosition(v, v.entry, 0, 0);
    v.changed = 1;
    return 1;
}

void viewRotateSphere(dwrpViewState& v, const dwrpViewParams& S, int dx, int dy, float dScale) {
    if (v.mode != 7 && v.mode != 8)
        return;
    dwrpViewParams& c = v.current;
    c.rotX = wrapDegrees(S.rotX + 0.5f * sX(v) * static_cast<float>(dx));
    c.rotY = wrapDegrees(S.rotY + 0.5f * sY(v) * static_cast<float>(dy));
    // Starts from the current scale, not from S, so dScale is the change since the last call while
    // dx and dy count from S. Five units change the scale by a factor of 1.5.
    c.scale = std::clamp(std::pow(1.5f, -0.2f * dScale) * c.scale, 0.05f, 2.0f);
    v.changed = 1;
}

void viewSetSphere(dwrpViewState& v, float rotX, float rotY, float scale) {
    if (v.mode != 7 && v.mode != 8)
        return;
    v.current.rotX = rotX;
    v.current.rotY = rotY;
    v.current.scale = scale;
    // Passing `current` as its own start view works because each field is read before it is
    // written. The call wraps both angles and limits the scale.
    viewRotateSphere(v, v.current, 0, 0, 0.0f);
}

// x and y are source pixels from the circle's centre. The distance over R90 gives the angle off
// the axis through the lens curve, and the direction gives the pan. Modes that cannot be pointed
// return without a change, and the final drag of zero applies the usual limits.
void viewPointAt(dwrpViewState& v, float x, float y) {
    const int m = v.mode;
    // Callers give y down; the fisheye plane of the view math has y up.
    const float a = deg(std::atan2(-y, x));
    const float rho = std::sqrt(x * x + y * y) / v.lens.R90;
    const float theta = deg(lensAngleAtNorm(v.lens, rho));
    dwrpViewParams& c = v.current;
    if (isPanorama(m) || m == 1 || m == 4) {
        c.tilt = 90.0f - theta;
        c.pan = a;
    } else if (m == 6) {
        c.posX = theta * std::cos(rad(a));
        c.posY = theta * std::sin(rad(a));
    } else {
        return;
    }
    v.entry = v.current;
    viewDrag(v, v.entry, 0, 0, 0);
}

// The answer is in the units viewPointAt takes: source pixels from the circle's centre, y down.
// Either pointer may be null, and on a result of 0 neither is written.
int viewGetPointing(const dwrpViewState& v, float* x, float* y) {
    const int m = v.mode;
    if (!(isPanorama(m) || m == 1 || m == 4 || m == 6))
        return 0;
    dwrpShaderConstants k;
    fillConstants(v, k);
    const Projector proj(k, v.lens);
    float px = 0, py = 0;
    if (!proj.viewCentre(px, py))
        return 0;
    if (x)
        *x = px - v.centreX;
    if (y)
        *y = py - v.centreY;
    return 1;
}

// Restores one saved set, filling in the values that depend on the lens, circle or view. An active
// mode also gets its live view replaced; any other mode shows the change when it is next entered.
void viewResetMode(dwrpViewState& v, int m) {
    if (m < 0 || m >= kViewModeCount)
        return;
    dwrpViewParams& p = v.saved[m];
    p = kDefaults[m];
    switch (m) {
        case 0:
            p.posX = v.centreX;
            p.posY = v.centreY;
            p.radius = v.lens.radiusPx;
            break;
        case 3:
            p.zoom = v.panoramaAspect != 0.0f ? 1.0f / v.panoramaAspect : halfRange(v);
            break;
        case 10:
            p.zoom = halfRange(v);
            break;
        case 1:
        case 6:
            p.zoom = std::tan(rad(40.0f)) * perspectiveK(v, false);
            break;
        case 4:
            p.zoom = std::tan(rad(40.0f)) * perspectiveK(v, true);
            break;
        case 5:
            p.posX = static_cast<float>(v.imageWidth) / 2.0f;
            p.posY = static_cast<float>(v.imageHeight) / 2.0f;
            // Slightly smaller than the largest circle that fits the image: a short side of 1024
            // gives a radius of 500. The lens takes this circle over when viewSetMode leaves mode
            // 5.
            p.radius =
                0.9765625f * static_cast<float>(std::min(v.imageWidth, v.imageHeight)) / 2.0f;
            break;
        case 7:
            p.tilt = 90.0f - v.lens.maxDeg;
            break;
        case 8:
        case 13:
            fitInsetSet(v, p);
            break;
        default:
            break;
    }
    if (m == v.mode) {
        v.entry = v.current = p;
        v.changed = 1;
    }
}

void viewResetCurrent(dwrpViewState& v) {
    viewResetMode(v, v.mode);
    viewRenormalise(v);
}

void viewResetAll(dwrpViewState& v) {
    for (int m = 0; m < kViewModeCount; ++m)
        if (m != 5)
            viewResetMode(v, m);
    v.entry = v.current = v.saved[v.mode];
    viewRenormalise(v);
}

void viewSetImageSize(dwrpViewState& v, int width, int height) {
    // A recompute recentres modes 0 and 5, so an unchanged size must not cause one.
    if (width < 1 || height < 1 || (width == v.imageWidth && height == v.imageHeight))
        return;
    const float oldMin = static_cast<float>(std::min(v.imageWidth, v.imageHeight));
    const float newMin = static_cast<float>(std::min(width, height));
    // The radius follows the shorter side, so the old size must still be in place here and for the
    // centres below. From 1920 by 1080 to 1280 by 720 the radius and a scaled zoom both shrink to
    // two thirds.
    lensSetRadius(v.lens, v.lens.radiusPx * newMin / oldMin);
    // A perspective zoom counts source pixels (zoom / R90 radians per output pixel): it scales
    // with the circle, so the same camera at another resolution (its other stream) shows the
    // same view. The first source keeps the zoom the view was set up with.
    if (v.imageSized && (v.mode == 1 || v.mode == 4 || v.mode == 6)) {
        v.current.zoom *= newMin / oldMin;
        v.entry.zoom *= newMin / oldMin;
    }
    v.centreX = static_cast<float>(width) * v.centreX / static_cast<float>(v.imageWidth);
    v.centreY = static_cast<float>(height) * v.centreY / static_cast<float>(v.imageHeight);
    v.imageWidth = width;
    v.imageHeight = height;
    v.imageSized = true;
    viewRecompute(v);
}

void viewSetImageCircle(dwrpViewState& v, float centreX, float centreY, float radius) {
    v.centreX = centreX;
    v.centreY = centreY;
    // The lens needs its radius before the recompute, which derives every limit from it.
    lensSetRadius(v.lens, radius);
    // The recompute puts the circle into saved sets 0 and 5 and, in those modes, the view.
    viewRecompute(v);
}

void viewSetLens(dwrpViewState& v, int lensNumber) {
    // Compares the resolved number, so a different number that resolves to the lens in use does
    // not cause a recompute either. A lens without a table is always selected again.
    if (resolveLensNumber(lensNumber) == v.lens.lensNumber && v.lens.table != nullptr)
        return;
    lensSelect(v.lens, lensNumber, v.lens.radiusPx, v.lens.lutLength);
    viewRecompute(v);
}

void viewSetViewSize(dwrpViewState& v, int width, int height) {
    // Callers set the size before every frame; only a real change may recompute (and so
    // recentre a circle being fitted in mode 5).
    if (width < 1 || height < 1 || (width == v.viewWidth && height == v.viewHeight))
        return;
    // True while the view is still exactly what the last size change left. Each new size then
    // starts from userView again, so limits met at a small size do not stick when the view grows.
    const bool untouched = v.sizedMode == v.mode && samePosition(v.current, v.sizedView);
    if (!untouched) {
        // The user changed the view since the last size change: that is the view to keep.
        v.userView = v.current;
        v.userWidth = v.viewWidth;
        v.userHeight = v.viewHeight;
    }
    v.viewWidth = width;
    v.viewHeight = height;
    viewRecompute(v);
    // Undoes what the recompute did to the live view in modes 0 and 5.
    v.entry = v.current = v.userView;
    // Back at the size the user worked with, the view is restored bit for bit, without passing
    // through the limits.
    if (width != v.userWidth || height != v.userHeight)
        viewRenormalise(v);
    v.changed = 1;
    // Has to be taken last, after any adjustment, or the next call would mistake that adjustment
    // for a change by the user.
    v.sizedView = v.current;
    v.sizedMode = v.mode;
}

// Refusing sizes below 1 keeps the divisions by the pointer size in viewDrag valid.
void viewSetPointerSize(dwrpViewState& v, int width, int height) {
    if (width < 1 || height < 1)
        return;
    v.pointerWidth = width;
    v.pointerHeight = height;
}

// Zero is accepted and means no fixed aspect; negative and non-finite values are ignored.
void viewSetPanoramaAspect(dwrpViewState& v, float aspect) {
    if (!std::isfinite(aspect) || aspect < 0.0f)
        return;
    v.panoramaAspect = aspect;
    viewRenormalise(v);
}

// Bit 0 mirrors x and bit 1 mirrors y. The drags read the flags through sX and sY to turn the
// movement round.
void viewSetFlip(dwrpViewState& v, int bits) {
    v.flipX = bits & 1;
    v.flipY = (bits >> 1) & 1;
    v.changed = 1;
}

void viewSetOutputAspect(dwrpViewState& v, float aspect) {
    if (!std::isfinite(aspect) || aspect <= 0.0f)
        return;
    v.outputAspect = aspect;
    v.changed = 1;
}

// Both conversions fill the structs by position, and the orders differ: a record has the rotations
// and scale before the position, the state has them after it. Reordering the fields of either
// struct would swap values without a compiler error.
dwrpViewRecord toRecord(const dwrpViewParams& p) {
    return dwrpViewRecord{p.pan,  p.tilt,  p.zoom, p.roll, p.rotX,
                          p.rotY, p.scale, p.posX, p.posY, p.radius};
}

dwrpViewParams fromRecord(const dwrpViewRecord& r) {
    return dwrpViewParams{r.pan,  r.tilt, r.zoom, r.roll,  r.posX,
                          r.posY, r.rotX, r.rotY, r.scale, r.radius};
}

namespace {

// Records give the position of modes 0 and 5 (the circle centre) with y counted up from the
// bottom edge, as presets stored by earlier versions have it; the state counts it down.
bool recordCountsUp(int mode) {
    return mode == 0 || mode == 5;
}

}  // namespace

// The values are read according to the active mode, so the mode has to be set before the record.
void viewSetRecord(dwrpViewState& v, const dwrpViewRecord& rec) {
    v.current = fromRecord(rec);
    if (recordCountsUp(v.mode))
        v.current.posY = static_cast<float>(v.imageHeight) - v.current.posY;
    viewRenormalise(v);
    if (v.mode == 7 || v.mode == 8)
        viewRotateSphere(v, v.current, 0, 0, 0.0f);
}

dwrpViewRecord viewGetRecord(const dwrpViewState& v) {
    dwrpViewRecord rec = toRecord(v.current);
    if (recordCountsUp(v.mode))
        rec.posY = static_cast<float>(v.imageHeight) - rec.posY;
    return rec;
}

}  // namespace dwrp
