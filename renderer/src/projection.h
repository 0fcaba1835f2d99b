// Per-draw constants built from a view state, the projection from output pixels to source
// pixels, and the outline of the view in the fisheye picture.
//
// Coordinates used throughout (the same for every mode):
// - Output position (x, y): pixels of the logical view W x H (dwrpShaderConstants::viewWidth,
//   viewHeight), origin at the top-left corner, y down. Output pixel (i, j) covers
//   [i, i + 1) x [j, j + 1); sample it at its centre (i + 0.5, j + 0.5).
// - Source position (sx, sy): pixels of the source image, origin at its top-left corner, y down.
//   Source pixel (c, r) covers [c, c + 1) x [r, r + 1), its centre is (c + 0.5, r + 0.5); so a
//   bilinear sampler reads around (sx - 0.5, sy - 0.5) in pixel-index units.
// - Outline points and dwrp::viewPointAt / viewGetPointing: source pixels relative to the
//   image-circle centre, y down.
#pragma once

#include <cstdint>
#include <vector>

#include "lens.h"
#include "view_state.h"

// The values one mode's technique needs. Matrices are 4 x 4, row-major.
struct dwrpViewBlock {
    float scale[2] = {0, 0};
    float offset[2] = {0, 0};
    float matrix[4][16] = {};
    float tilt = 0, pan = 0, roll = 0;  // radians
    float span = 0, extra = 0, radius = 0;
    float sphereDistance = 0, sphereWeight = 0, outer = 0;
    int32_t panoramaKind = 0;
    float light[3] = {0, 0, 0};
};

// Built from the view state before a draw; plain data (the outline pointer refers to the view
// state's buffer and is valid until the next build).
struct dwrpShaderConstants {
    dwrpViewBlock block;
    dwrpViewBlock insetBlock;  // the panorama overview (internal mode 13)
    int32_t mode = 0;
    float r90Px = 0, radiusPx = 0;
    float centreX = 0, centreY = 0;  // image-circle centre, y down (see view_state.h)
    int32_t outlineChanged = 0;
    int32_t outlineCount = 0;
    const float* outlinePoints = nullptr;
    float imageToView = 0;
    float subRect[4] = {1, 1, 0, 0};
    float fit[4] = {1, 1, 1, 1};
    // Sizes and mirroring the CPU mapping needs besides the block.
    int32_t viewWidth = 0, viewHeight = 0;
    int32_t imageWidth = 0, imageHeight = 0;
    int32_t flipX = 0, flipY = 0;
};

namespace dwrp {

// Fills `out` from the view state (no outline, change mark untouched). Mode 0 keeps its zoom
// in block.extra.
void fillConstants(const dwrpViewState& v, dwrpShaderConstants& out);

// When the view state is marked changed: fills the constants, rebuilds the outline, clears the
// mark and returns true. Otherwise leaves `out` alone (outlineChanged = 0) and returns false.
bool buildConstants(dwrpViewState& v, dwrpShaderConstants& out);

// Maps output positions to source positions for one set of constants. Owns a copy of the lens
// lookup table, so it stays valid after the view state changes. Immutable after construction:
// map() is safe to call from many threads at once.
class Projector {
public:
    Projector() = default;
    Projector(const dwrpShaderConstants& c, const dwrpLensModel& lens);

    // Source position for output position (x, y) (coordinates in the file comment). Returns
    // false where the output shows nothing: the fit bars of the panoramas, outside the circle
    // in mode 5, the letterbox of mode 11, a source position off the image, and modes without
    // a mapping (7, 8, 12, 13). sx and sy are written whenever the mode has a mapping.
    bool map(float x, float y, float& sx, float& sy) const;

    // map() for `count` points of a row: point i at x = float(xStart + i * xStep) + xOffset.
    // drawn[i] is map()'s result; sx and sy are NaN where map() leaves them alone. The same
    // values as map(), bit for bit (the perspective modes run eight points at once where the
    // processor has AVX2).
    void mapRow(int xStart, int xStep, float xOffset, float y, int count, float* sx, float* sy,
                unsigned char* drawn) const;
    // The plain per-point form of mapRow, the reference of the vector one.
    void mapRowScalar(int xStart, int xStep, float xOffset, float y, int count, float* sx,
                      float* sy, unsigned char* drawn) const;
    // mapRow through one vector width only (the rest of the row plain), for checks against
    // mapRowScalar. False, nothing written, where the processor lacks it.
    enum class RowKernel { Avx2, Avx512 };
    bool mapRowWith(RowKernel kernel, int xStart, int xStep, float xOffset, float y, int count,
                    float* sx, float* sy, unsigned char* drawn) const;

    // Readies the row function for the map builds of the view (the double panorama's column
    // table). Call before sharing the projector between threads; map() needs nothing of it.
    void prepareRows();

    // Source position of the view's centre direction (modes 1, 2, 3, 4, 6, 9, 10).
    bool viewCentre(float& sx, float& sy) const;

    // Appends the outline (points relative to the image-circle centre, y down) for modes 1, 2,
    // 3, 4, 6, 9, 10; other modes have none. Returns the number of points written, at most
    // `capacity`.
    int outline(float* points, int capacity) const;

    int mode() const { return c_.mode; }

private:
    enum class Clip { Yes, No };
    bool perspective(int index, float xo, float yo, float& sx, float& sy) const;
    // Eight-wide perspective row through matrix `index` about the view (or quadrant) centre
    // (centreX, centreY) in view pixels; returns the points done (a multiple of 8).
    int perspectiveRowAvx2(int index, float centreX, float centreY, int xStart, int xStep,
                           float xOffset, float y, int count, float* sx, float* sy,
                           unsigned char* drawn) const;
    // The same sixteen points at once (a multiple of 16; 0 without AVX-512).
    int perspectiveRowAvx512(int index, float centreX, float centreY, int xStart, int xStep,
                             float xOffset, float y, int count, float* sx, float* sy,
                             unsigned char* drawn) const;
    // The perspective modes' rows (1, 6, and each quadrant's part of a row of 4) through the
    // vector kernels allowed, the rest of each part plain. False, nothing written, for other
    // modes and rows the kernels cannot take.
    enum class Widths { Best, Avx2, Avx512 };
    bool perspectiveRows(Widths widths, int xStart, int xStep, float xOffset, float y, int count,
                         float* sx, float* sy, unsigned char* drawn) const;
    static bool hasAvx2Row();
    static bool hasAvx512Row();
    // The single panorama of modes 3 and 10, fitted about its middle.
    bool panorama(float un, float vn, Clip clip, float& sx, float& sy) const;
    // Panorama point at u (-1..1, times the span) and v (-1..1 across the band), fit applied.
    bool panoramaAt(float u, float v, Clip clip, float& sx, float& sy) const;
    bool toSource(float px, float py, float& sx, float& sy) const;
    bool mapWith(float x, float y, Clip clip, float& sx, float& sy) const;
    int walkRect(float x0, float y0, float w, float h, float* points, int capacity) const;

    // The double panorama's row through the column table: false where prepareRows made none
    // or the points are not at pixel centres.
    bool panoramaRows(int xStart, int xStep, float xOffset, float y, int count, float* sx,
                      float* sy, unsigned char* drawn) const;
    // Per strip (upper, lower) and column i, at x = i + 0.5: the direction of the panorama's
    // point, and whether u lies outside the strip (a bar).
    struct PanoramaColumn {
        float cosPhi, sinPhi;
        bool uOut;
    };
    std::vector<PanoramaColumn> columns_[2];

    dwrpShaderConstants c_{};
    dwrpLensModel lens_;
    float W_ = 0, H_ = 0, iw_ = 0, ih_ = 0;
    float cx_ = 0, cyDown_ = 0;      // image-circle centre in source pixels, y down
    float fitX_ = 1, fitY_ = 1;      // fit of the capture image
    float sx_ = 1, sy_ = 1;          // mirroring of the flat modes
    float perspX_ = 0, perspY_ = 0;  // view pixels to tangent-plane units, perspective modes
};

}  // namespace dwrp
