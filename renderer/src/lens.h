// Fisheye lens model: projection tables (image height against field angle), the functions
// derived from them and the lookup table that places a viewing direction in the image.
//
// Angles are radians unless a name says Deg. Heights are in table units (only ratios matter);
// pixel quantities are source-image pixels. None of this keeps global state: every function
// here is safe from any thread as long as no other thread writes the same model.
#pragma once

#include <vector>

namespace dwrp {

// One lens table: `rowCount` pairs (height, angle) in `rows`, largest angle first, heights and
// angles strictly decreasing, the last pair (0, 0). Static read-only data; never freed.
struct LensTable {
    int lensNumber;
    const float* rows;
    int rowCount;

    float height(int i) const { return rows[2 * i]; }
    float angle(int i) const { return rows[2 * i + 1]; }
};

// The eleven tables in the order 0, 1, 2, 3, 4 (also lens 10), 5, 11, 12, 13, 14, 15.
inline constexpr int kLensTableCount = 11;
extern const LensTable kLensTables[kLensTableCount];

inline constexpr int kDefaultLutLength = 1024;
// Share of the shorter image side taken as the image-circle radius when nothing better is known.
inline constexpr float kDefaultRadiusShare = 0.46875f;
inline constexpr float kHalfPi = 1.5707964f;
inline constexpr float kRadToDeg = 57.295776f;

// The lens number a request resolves to: 0..5 and 10..15 stand, everything else becomes 2.
int resolveLensNumber(int requested);

// The table for a lens number after fallback; lens 10 shares lens 4's table.
const LensTable& lensTable(int requested);

// r(x): height at angle x, linear between rows, extrapolated along the first segment above
// the largest angle. A null table gives x * 2/pi.
float heightAtAngle(const LensTable* table, float x);

// θ(y): angle at height y, the same search on the height column. A null table gives 0.
float angleAtHeight(const LensTable* table, float y);

}  // namespace dwrp

// The lens part of a renderer view state. Owns its lookup table (freed with the model, deep
// copied with it). Not thread-safe: the owner serialises access.
struct dwrpLensModel {
    int lensNumber = 0;      // after fallback
    int lutLength = 0;       // entries in `lut`
    std::vector<float> lut;  // L(t) samples, see dwrp::lensSelect
    float R90 = 0.0f;        // source pixels from the centre to the 90-degree circle
    float radiusPx = 0.0f;   // image-circle radius in source pixels (largest table angle)
    float maxDeg = 0.0f;     // largest table angle in degrees
    const dwrp::LensTable* table = nullptr;  // static data, not owned
};

namespace dwrp {

// Selects lens `lensNumber` (with fallback) for an image circle of `radiusPx` pixels and builds
// a lookup table of `lutLength` entries (values below 2 mean kDefaultLutLength).
void lensSelect(dwrpLensModel& lens, int lensNumber, float radiusPx,
                int lutLength = kDefaultLutLength);

// Changes only the image-circle radius; R90 follows, the lookup table stays (it is relative
// to R90).
void lensSetRadius(dwrpLensModel& lens, float radiusPx);

// r(x) and θ(y) of the model's table.
float lensHeight(const dwrpLensModel& lens, float x);
float lensAngle(const dwrpLensModel& lens, float y);

// r̂(x) = r(x) / r(90°), held at h0 / r(90°) from the largest table angle on.
float lensNormHeight(const dwrpLensModel& lens, float x);

// Angle in radians whose normalised height is rho: θ(rho · r(90°)).
float lensAngleAtNorm(const dwrpLensModel& lens, float rho);

// Distance in source pixels from the image centre at field angle x: R90 · r̂(x).
float lensPixelRadius(const dwrpLensModel& lens, float x);

// L(t) for t = cos θ in -1..1, linear between lookup entries: a unit direction (x, y, t)
// lands at R90 · L(t) · (x, y) from the image centre. Outside -1..1 (and for NaN) the end
// entries hold. Returns 0 for a model without a lookup table. Inline: called per pixel.
inline float lensLookup(const dwrpLensModel& lens, float t) {
    const int n = static_cast<int>(lens.lut.size());
    if (n == 0)
        return 0.0f;
    const float f = (t + 1.0f) * static_cast<float>(n - 1) / 2.0f;
    // Written so that NaN takes the first branch.
    if (!(f >= 0.0f))
        return lens.lut[0];
    if (f >= static_cast<float>(n - 1))
        return lens.lut[n - 1];
    const int i = static_cast<int>(f);
    return lens.lut[i] + (lens.lut[i + 1] - lens.lut[i]) * (f - static_cast<float>(i));
}

}  // namespace dwrp
