/*
 * Turns a view state into per-draw constants and uses them to carry output pixels back to
 * positions in the fisheye source image. buildConstants fills the constants, makes a Projector
 * from them and walks the view's edge through it for the outline. mapWith holds the per-point
 * formulas of the modes that have a mapping; mapRow is the faster route to the same values, with
 * vector kernels for perspective rows and a column table for the double panorama. That table
 * exists only after prepareRows; without it those rows go point by point.
 */
#include "projection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dwrp {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDegToRad = 0.017453292f;

float rad(float deg) {
    return deg * kDegToRad;
}

// R(α, β, γ): azimuth α about the lens axis, elevation β, roll γ; degrees in, row-major out.
void rotation(float alpha, float beta, float gamma, float* m) {
    const float ca = std::cos(rad(alpha)), sa = std::sin(rad(alpha));
    const float cb = std::cos(rad(beta)), sb = std::sin(rad(beta));
    const float cg = std::cos(rad(gamma)), sg = std::sin(rad(gamma));
    // The first column is the direction the view centre looks in, since perspective() multiplies
    // the matrix by (1, u, v). With beta = 90 it is (0, 0, 1), the lens axis; with alpha = beta =
    // 0 it is (1, 0, 0), a point on the 90-degree circle.
    const float r[16] = {
        ca * cb,
        -sa * cg - ca * sb * sg,
        sa * sg - ca * sb * cg,
        0,
        sa * cb,
        ca * cg - sa * sb * sg,
        -ca * sg - sa * sb * cg,
        0,
        sb,
        cb * sg,
        cb * cg,
        0,
        0,
        0,
        0,
        1,
    };
    std::copy(std::begin(r), std::end(r), m);
}

int insetKind(int mode) {
    if (mode == 2)
        return 4;
    if (mode == 9)
        return 2;
    return 3;
}

}  // namespace

void fillConstants(const dwrpViewState& v, dwrpShaderConstants& out) {
    const int m = v.mode;
    const dwrpViewParams& p = v.current;
    const float sX = v.flipX ? -1.0f : 1.0f, sY = v.flipY ? -1.0f : 1.0f;
    const float z = p.zoom;
    // Starts zeroed, and each mode sets only the fields it uses, so nothing of an earlier mode
    // survives in out.block.
    dwrpViewBlock b;

    switch (m) {
        case 0: {
            const float half = static_cast<float>(std::min(v.imageWidth, v.imageHeight)) / 2.0f;
            b.scale[0] = b.scale[1] = (v.lens.radiusPx / half) * v.imageToView;
            b.offset[0] = p.posX;
            b.offset[1] = p.posY;
            b.pan = rad(p.pan);
            b.radius = p.radius;
            // Zoom stays out of scale because mapWith applies it either from here or through
            // subRect, never both.
            b.extra = z;
            break;
        }
        case 5:
            // mapWith multiplies view-pixel offsets by this factor, so it acts as source pixels
            // per view pixel.
            b.scale[0] = b.scale[1] = v.imageToView;
            b.offset[0] = p.posX;
            b.offset[1] = p.posY;
            b.pan = 0.0f;
            b.radius = p.radius;
            break;
        case 2:
        case 3:
        case 9:
        case 10:
            b.scale[0] = sX;
            // Zoom acts on the radial extent of the band only; scale[0] carries just the mirror
            // sign, which reverses the sweep of the angle.
            b.scale[1] = sY * z;
            b.pan = rad(p.pan);
            b.tilt = rad(p.tilt);
            // The roll parameter serves as the span here: panoramaAt turns u into u * span * pi,
            // so a span of 1 makes u = -1..1 a full turn.
            b.span = p.roll;
            b.extra = p.scale;
            b.outer = p.rotY;
            b.radius = p.radius;
            b.panoramaKind = 0;
            break;
        case 12:
            b.scale[0] = v.panoScaleX * z;
            b.scale[1] = v.panoScaleY * z;
            b.tilt = rad(p.tilt);
            b.pan = rad(p.pan);
            b.roll = rad(p.roll);
            break;
        case 7:
        case 8:
            b.scale[0] = sX * p.scale;
            b.scale[1] = sY * p.scale;
            b.offset[0] = p.posX;
            b.offset[1] = p.posY;
            b.sphereDistance = 5.0f;
            b.sphereWeight = 1.0f;
            std::copy(std::begin(v.light), std::end(v.light), b.light);
            if (m == 7) {
                // This equals the sine of the tilt. For tilt 30 and rotY 0, c is 0.5: offset[1]
                // drops by 0.5 and the distance stays 5. With rotY 90 the offset stays and the
                // distance becomes 5.5.
                const float c = std::cos(rad(90.0f - p.tilt));
                if (p.tilt > 0.0f) {
                    b.offset[1] -= std::cos(rad(p.rotY)) * c;
                    b.sphereDistance = 5.0f + std::sin(rad(p.rotY)) * c;
                }
                // In mode 7 this field holds the cosine itself, in mode 8 an angle in radians.
                b.tilt = c;
            } else {
                b.tilt = rad(p.tilt);
                b.radius = p.radius;
                b.extra = z;
                b.outer = 2.5f;
            }
            rotation(p.rotX, p.rotY, 0.0f, b.matrix[0]);
            break;
        case 11:
            b.scale[0] = b.scale[1] = z;
            b.offset[0] = p.posX;
            b.offset[1] = p.posY;
            break;
        case 1:
        case 4:
        case 6:
            b.scale[0] = sX * z;
            b.scale[1] = sY * z;
            if (m == 1) {
                rotation(p.pan, p.tilt, p.roll, b.matrix[0]);
            } else if (m == 6) {
                // At tilt 90 the matrix depends only on the sum of azimuth and roll, so taking the
                // pan out of the roll keeps the picture from spinning about the lens axis while
                // panning.
                rotation(p.pan, p.tilt, p.roll - p.pan, b.matrix[0]);
            } else {
                // The index is row * 2 + column of the quadrant, so the bottom right one shows the
                // view's own pan and the top left one pan + 270. mapWith and viewCentre rely on
                // this order.
                rotation(p.pan, p.tilt, p.roll, b.matrix[3]);
                rotation(p.pan + 90.0f, p.tilt, p.roll, b.matrix[2]);
                rotation(p.pan + 180.0f, p.tilt, p.roll, b.matrix[1]);
                rotation(p.pan + 270.0f, p.tilt, p.roll, b.matrix[0]);
            }
            break;
        default:
            break;
    }
    out.block = b;
    out.mode = m;

    // fit[2] and fit[3] keep the aspect factor by itself so that the Projector can divide it out
    // again. For aspect 2, fit[1] is panoFitY / 2 and fit[3] is 0.5, which gives back panoFitY.
    if (v.outputAspect >= 1.0f) {
        out.fit[0] = v.panoFitX;
        out.fit[1] = v.panoFitY / v.outputAspect;
        out.fit[2] = 1.0f;
        out.fit[3] = 1.0f / v.outputAspect;
    } else {
        out.fit[0] = v.panoFitX * v.outputAspect;
        out.fit[1] = v.panoFitY;
        out.fit[2] = v.outputAspect;
        out.fit[3] = 1.0f;
    }

    if (m == 0 && !(v.subRect[0] == 1.0f && v.subRect[1] == 1.0f)) {
        // The zoom is folded into the two size factors, because mapWith skips block.extra when it
        // uses the rectangle. Zoom 0.5 with a factor of 0.5 stores 0.25.
        out.subRect[0] = z * v.subRect[0];
        out.subRect[1] = z * v.subRect[1];
        out.subRect[2] = v.subRect[2];
        out.subRect[3] = v.subRect[3];
    } else {
        out.subRect[0] = out.subRect[1] = 1.0f;
        out.subRect[2] = out.subRect[3] = 0.0f;
    }

    // The inset is filled for every mode from its own saved parameters, laid out as in the
    // panorama case above. Only the mirror signs and panoramaKind come from the main view.
    const dwrpViewParams& p13 = v.saved[13];
    dwrpViewBlock ib;
    ib.pan = rad(p13.pan);
    ib.tilt = rad(p13.tilt);
    ib.scale[0] = sX;
    ib.scale[1] = sY * p13.zoom;
    ib.radius = p13.radius;
    ib.span = p13.roll;
    ib.extra = p13.scale;
    ib.outer = p13.rotY;
    ib.panoramaKind = insetKind(m);
    out.insetBlock = ib;

    out.r90Px = v.lens.R90;
    out.radiusPx = v.lens.radiusPx;
    out.centreX = v.centreX;
    out.centreY = v.centreY;
    out.imageToView = v.imageToView;
    out.viewWidth = v.viewWidth;
    out.viewHeight = v.viewHeight;
    out.imageWidth = v.imageWidth;
    out.imageHeight = v.imageHeight;
    out.flipX = v.flipX;
    out.flipY = v.flipY;
    out.outlineChanged = 0;
    // Count and pointer still describe the outline of the last build; buildConstants replaces them
    // once it has walked the new one.
    out.outlineCount = v.outlineCount;
    out.outlinePoints = v.outline.data();
}

bool buildConstants(dwrpViewState& v, dwrpShaderConstants& out) {
    if (!v.changed) {
        out.outlineChanged = 0;
        return false;
    }
    fillConstants(v, out);
    // The Projector copies the constants, so they have to be filled before this line.
    const Projector proj(out, v.lens);
    // Room in points, two floats each. The four quadrants of mode 4 need the most, about 4 *
    // (width + height): 11984 points for 1920 x 1080, against a capacity of 36000.
    const size_t capacity = static_cast<size_t>(v.viewWidth + v.viewHeight) * 12;
    if (v.outline.size() < capacity * 2)
        v.outline.assign(capacity * 2, 0.0f);
    v.outlineCount = proj.outline(v.outline.data(), static_cast<int>(capacity));
    out.outlineCount = v.outlineCount;
    // The assign above may have moved the buffer, so the pointer stored by fillConstants is set
    // again.
    out.outlinePoints = v.outline.data();
    out.outlineChanged = 1;
    // Cleared last: if the allocation above throws, the view stays marked and the next call builds
    // again.
    v.changed = 0;
    return true;
}

Projector::Projector(const dwrpShaderConstants& c, const dwrpLensModel& lens) : c_(c), lens_(lens) {
    W_ = static_cast<float>(c.viewWidth);
    H_ = static_cast<float>(c.viewHeight);
    iw_ = static_cast<float>(c.imageWidth);
    ih_ = static_cast<float>(c.imageHeight);
    cx_ = c.centreX;
    cyDown_ = c.centreY;
    // The capture image takes the fit without the output aspect.
    fitX_ = c.fit[2] != 0.0f ? c.fit[0] / c.fit[2] : 1.0f;
    fitY_ = c.fit[3] != 0.0f ? c.fit[1] / c.fit[3] : 1.0f;
    // Written so that NaN fails as well as zero and negative values; the fit is a divisor from
    // here on.
    if (!(fitX_ > 0.0f))
        fitX_ = 1.0f;
    if (!(fitY_ > 0.0f))
        fitY_ = 1.0f;
    // Modes 0, 5 and 11 mirror with these signs. The perspective and panorama modes already carry
    // the sign in block.scale, so using both would cancel the mirroring.
    sx_ = c.flipX ? -1.0f : 1.0f;
    sy_ = c.flipY ? -1.0f : 1.0f;
    // Divisions taken out of the per-pixel path of the perspective modes.
    perspX_ = c.block.scale[0] / c.r90Px / fitX_;
    // With scale 1, fit 1 and r90Px 600, a point 600 view pixels from the centre gets a tangent of
    // 1, that is 45 degrees off the view direction.
    perspY_ = c.block.scale[1] / c.r90Px / fitY_;
    // The pointer refers to the view state's buffer, which a later build may move while this copy
    // lives on.
    c_.outlinePoints = nullptr;
}

bool Projector::toSource(float px, float py, float& sx, float& sy) const {
    // (px, py) is a point of the fisheye plane relative to the circle centre, y up.
    sx = cx_ + px;
    sy = cyDown_ - py;
    // The position is written before this test, so callers that ignore the result still get it.
    // The far edges count as inside: sx may equal the image width, and a sampler has to clamp its
    // taps there.
    return sx >= 0.0f && sy >= 0.0f && sx <= iw_ && sy <= ih_;
}

// xo, yo: offset from the view (or quadrant) centre in view pixels, y up.
bool Projector::perspective(int index, float xo, float yo, float& sx, float& sy) const {
    const dwrpViewBlock& b = c_.block;
    const float r90 = c_.r90Px;
    const float u = xo * perspX_;
    const float v = yo * perspY_;
    const float* M = b.matrix[index];
    // Makes (1, u, v) a unit vector. The rotation keeps its length, so t below is the cosine of
    // the angle to the lens axis, as lensLookup expects. mapRow promises the same bits as map(),
    // so a change to the order of these operations must be matched in the vector kernels.
    const float n = 1.0f / std::sqrt(1.0f + u * u + v * v);
    const float d0 = (M[0] + M[1] * u + M[2] * v) * n;
    const float d1 = (M[4] + M[5] * u + M[6] * v) * n;
    const float t = (M[8] + M[9] * u + M[10] * v) * n;
    // The table value already accounts for the length of (d0, d1). At 90 degrees from the axis t
    // is 0, that length is 1, and the point lands r90 pixels from the centre.
    const float k = r90 * lensLookup(lens_, t);
    return toSource(k * d0, k * d1, sx, sy);
}

// un across -1..1 left to right, vn -1..1 top to bottom, before the fit.
bool Projector::panorama(float un, float vn, Clip clip, float& sx, float& sy) const {
    // Dividing by the fit works about the middle: a fit of 2 puts u = 0.5 at the right edge, while
    // 0.5 puts u = 2 there, which panoramaAt treats as a bar.
    return panoramaAt(un / fitX_, vn / fitY_, clip, sx, sy);
}

bool Projector::panoramaAt(float u, float v, Clip clip, float& sx, float& sy) const {
    const dwrpViewBlock& b = c_.block;
    bool bar = false;
    // Points in a bar are moved to the nearest edge of the panorama and still get a position. The
    // outline walk needs that and passes Clip::No; map() passes Clip::Yes and reports them as not
    // drawn.
    if (u < -1.0f || u > 1.0f || v < -1.0f || v > 1.0f) {
        bar = true;
        u = std::clamp(u, -1.0f, 1.0f);
        v = std::clamp(v, -1.0f, 1.0f);
    }
    const float phi = u * b.span * b.scale[0] * kPi + b.pan;
    // rho is a share of the 90-degree radius and linear in v, without the lens table. Radius 0.5
    // and scale 0.3 cover 0.2 at v = -1 to 0.8 at v = 1.
    const float rho = b.radius + v * b.scale[1];
    const float k = rho * c_.r90Px;
    const bool on = toSource(std::cos(phi) * k, std::sin(phi) * k, sx, sy);
    return on && !(bar && clip == Clip::Yes);
}

bool Projector::map(float x, float y, float& sx, float& sy) const {
    return mapWith(x, y, Clip::Yes, sx, sy);
}

void Projector::mapRowScalar(int xStart, int xStep, float xOffset, float y, int count, float* sx,
                             float* sy, unsigned char* drawn) const {
    for (int i = 0; i < count; ++i) {
        // Modes without a mapping return without writing, which would leave the caller's old
        // values in place.
        sx[i] = sy[i] = std::numeric_limits<float>::quiet_NaN();
        drawn[i] = map(static_cast<float>(xStart + i * xStep) + xOffset, y, sx[i], sy[i]) ? 1 : 0;
    }
}

bool Projector::perspectiveRows(Widths widths, int xStart, int xStep, float xOffset, float y,
                                int count, float* sx, float* sy, unsigned char* drawn) const {
    // Rows without a lookup table take the plain path, where lensLookup answers 0.
    if (lens_.lut.empty())
        return false;
    // One part of the row through matrix `index`, the vector kernels first.
    auto part = [&](int index, float centreX, float centreY, int first, int n) {
        // Kept as an integer, so point k of a part forms exactly the same x as point first + k of
        // the whole row.
        const int x0 = xStart + first * xStep;
        int done = 0;
        // Each stage starts where the one before stopped. With both kernels available, 45 points
        // can split into 32, then 8, then 5 plain ones.
        if (widths != Widths::Avx2)
            done = perspectiveRowAvx512(index, centreX, centreY, x0, xStep, xOffset, y, n,
                                        sx + first, sy + first, drawn + first);
        if (widths != Widths::Avx512)
            done += perspectiveRowAvx2(index, centreX, centreY, x0 + done * xStep, xStep, xOffset,
                                       y, n - done, sx + first + done, sy + first + done,
                                       drawn + first + done);
        // The plain path works from full view coordinates and picks the quadrant itself, so it
        // needs neither index nor centre; the split further down must therefore agree with
        // mapWith.
        mapRowScalar(x0 + done * xStep, xStep, xOffset, y, n - done, sx + first + done,
                     sy + first + done, drawn + first + done);
    };
    if (c_.mode == 1 || c_.mode == 6) {
        part(0, W_ / 2.0f, H_ / 2.0f, 0, count);
        return true;
    }
    // The split below searches for the first point past the middle, which only works when x grows
    // along the row.
    if (c_.mode != 4 || xStep <= 0)
        return false;
    // The quadrants of the row: the left one up to the first point at or right of the middle
    // (points run left to right), as mapWith picks them.
    const int row = y < H_ / 2.0f ? 0 : 1;
    const float qy = H_ / 4.0f + static_cast<float>(row) * H_ / 2.0f;
    int left = 0;
    while (left < count && static_cast<float>(xStart + left * xStep) + xOffset < W_ / 2.0f) ++left;
    for (int col = 0; col < 2; ++col) {
        const float qx = W_ / 4.0f + static_cast<float>(col) * W_ / 2.0f;
        const int first = col == 0 ? 0 : left, n = col == 0 ? left : count - left;
        if (n > 0)
            part(row * 2 + col, qx, qy, first, n);
    }
    return true;
}

void Projector::prepareRows() {
    // In other modes the table stays empty, which is how panoramaRows knows to decline the row.
    if (c_.mode != 2 && c_.mode != 9)
        return;
    const dwrpViewBlock& b = c_.block;
    // The grid reaches up to a cell past the last column.
    const int n = std::max(0, c_.viewWidth) + 16;
    const float q = fitX_ > 1.0f ? 1.0f / fitX_ : 1.0f;
    for (int strip = 0; strip < 2; ++strip) {
        const bool upper = strip == 0;
        const float middle = upper ? -0.5f : 0.5f;
        columns_[strip].resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const float x = static_cast<float>(i) + 0.5f;
            // The steps of mapWith and panoramaAt that depend on x alone.
            const float un = upper ? x / W_ - 1.0f : x / W_;
            float u = middle + (un - middle) * q;
            const bool out = u < -1.0f || u > 1.0f;
            if (out)
                u = std::clamp(u, -1.0f, 1.0f);
            // Same operations in the same order as panoramaAt, so that table rows match map() bit
            // for bit; change both together.
            const float phi = u * b.span * b.scale[0] * kPi + b.pan;
            columns_[strip][static_cast<std::size_t>(i)] = {std::cos(phi), std::sin(phi), out};
        }
    }
}

bool Projector::panoramaRows(int xStart, int xStep, float xOffset, float y, int count, float* sx,
                             float* sy, unsigned char* drawn) const {
    // The table holds directions for x = i + 0.5 only, so any other offset would read the wrong
    // column.
    if (columns_[0].empty() || xOffset != 0.5f)
        return false;
    const dwrpViewBlock& b = c_.block;
    // The steps that depend on y alone.
    const bool upper = y < H_ / 2.0f;
    const float yl = upper ? y : y - H_ / 2.0f;
    const float vn = 4.0f * yl / H_ - 1.0f;
    float v = vn / fitY_;
    const bool vOut = v < -1.0f || v > 1.0f;
    if (vOut)
        v = std::clamp(v, -1.0f, 1.0f);
    const float rho = b.radius + v * b.scale[1];
    const float k = rho * c_.r90Px;
    const std::vector<PanoramaColumn>& table = columns_[upper ? 0 : 1];
    const long long n = static_cast<long long>(table.size());
    for (int i = 0; i < count; ++i) {
        // Computed in 64 bits so that the sum cannot overflow before the range test.
        const long long col = static_cast<long long>(xStart) + static_cast<long long>(i) * xStep;
        if (col < 0 || col >= n) {
            // Columns left of the view or past the spare ones are mapped singly; with a count of 1
            // the step has no effect.
            mapRowScalar(static_cast<int>(col), xStep, xOffset, y, 1, sx + i, sy + i, drawn + i);
            continue;
        }
        const PanoramaColumn& c = table[static_cast<std::size_t>(col)];
        const bool on = toSource(c.cosPhi * k, c.sinPhi * k, sx[i], sy[i]);
        // The same verdict as panoramaAt with Clip::Yes: on the image and in no bar of either
        // direction.
        drawn[i] = on && !(c.uOut || vOut) ? 1 : 0;
    }
    return true;
}

void Projector::mapRow(int xStart, int xStep, float xOffset, float y, int count, float* sx,
                       float* sy, unsigned char* drawn) const {
    // An attempt that returns false has written nothing, so the next can fill the row from its
    // start.
    if (!perspectiveRows(Widths::Best, xStart, xStep, xOffset, y, count, sx, sy, drawn) &&
        !panoramaRows(xStart, xStep, xOffset, y, count, sx, sy, drawn))
        mapRowScalar(xStart, xStep, xOffset, y, count, sx, sy, drawn);
}

bool Projector::mapRowWith(RowKernel kernel, int xStart, int xStep, float xOffset, float y,
                           int count, float* sx, float* sy, unsigned char* drawn) const {
    const bool avx512 = kernel == RowKernel::Avx512;
    if (avx512 ? !hasAvx512Row() : !hasAvx2Row())
        return false;
    // False here means the mode or row has no vector route. The row is then filled plainly and the
    // result is still true, so true alone does not show that a kernel ran.
    if (!perspectiveRows(avx512 ? Widths::Avx512 : Widths::Avx2, xStart, xStep, xOffset, y, count,
                         sx, sy, drawn))
        mapRowScalar(xStart, xStep, xOffset, y, count, sx, sy, drawn);
    return true;
}

bool Projector::mapWith(float x, float y, Clip clip, float& sx, float& sy) const {
    const dwrpViewBlock& b = c_.block;
    switch (c_.mode) {
        case 1:
        case 6:
            return perspective(0, x - W_ / 2.0f, H_ / 2.0f - y, sx, sy);
        case 4: {
            const int col = x < W_ / 2.0f ? 0 : 1;
            const int row = y < H_ / 2.0f ? 0 : 1;
            const float qx = W_ / 4.0f + static_cast<float>(col) * W_ / 2.0f;
            const float qy = H_ / 4.0f + static_cast<float>(row) * H_ / 2.0f;
            // The tangent scale is not adapted to the smaller area, so a quadrant shows half the
            // tangent extent of a full view at the same zoom and fit.
            return perspective(row * 2 + col, x - qx, qy - y, sx, sy);
        }
        case 2:
        case 9: {
            // Two strips: the upper one shows u -1..0, the lower one 0..1; v runs top to bottom
            // within each strip. A fit above 1 (zoomed in) narrows each strip about its own
            // middle; one below 1 leaves the strips whole, so no column stays black.
            const bool upper = y < H_ / 2.0f;
            const float middle = upper ? -0.5f : 0.5f;
            const float un = upper ? x / W_ - 1.0f : x / W_;
            // With W = 800 and a fit of 2, x = 200 in the upper strip gives un = -0.75 and q =
            // 0.5, so u becomes -0.5 - 0.25 * 0.5 = -0.625.
            const float q = fitX_ > 1.0f ? 1.0f / fitX_ : 1.0f;
            const float yl = upper ? y : y - H_ / 2.0f;
            const float vn = 4.0f * yl / H_ - 1.0f;
            // Calls panoramaAt directly because panorama() would divide u by the fit a second
            // time.
            return panoramaAt(middle + (un - middle) * q, vn / fitY_, clip, sx, sy);
        }
        case 3:
        case 10:
            return panorama(2.0f * x / W_ - 1.0f, 2.0f * y / H_ - 1.0f, clip, sx, sy);
        case 0: {
            float xo = (x - W_ / 2.0f) * sx_, yo = (H_ / 2.0f - y) * sy_;
            if (!(c_.subRect[0] == 1.0f && c_.subRect[1] == 1.0f && c_.subRect[2] == 0.0f &&
                  c_.subRect[3] == 0.0f)) {
                // The sub-rectangle picks part of the fitted picture, in units of half the
                // shorter view side.
                const float m = std::min(W_, H_) / 2.0f;
                // For m = 300, a factor of 0.5 and a shift of 0.25, xo = 300 becomes (1 * 0.5 +
                // 0.25) * 300 = 225.
                xo = (xo / m * c_.subRect[0] + c_.subRect[2]) * m;
                yo = (yo / m * c_.subRect[1] + c_.subRect[3]) * m;
            } else {
                xo *= b.extra;
                yo *= b.extra;
            }
            const float cp = std::cos(b.pan), sp = std::sin(b.pan);
            const float rx = (xo * cp - yo * sp) * b.scale[0];
            const float ry = (xo * sp + yo * cp) * b.scale[1];
            // The offset is an absolute source position here, not one relative to the circle
            // centre as in toSource; y is subtracted because yo points up.
            sx = b.offset[0] + rx;
            sy = b.offset[1] - ry;
            return sx >= 0.0f && sy >= 0.0f && sx <= iw_ && sy <= ih_;
        }
        case 5: {
            const float rx = (x - W_ / 2.0f) * sx_ * b.scale[0];
            const float ry = (H_ / 2.0f - y) * sy_ * b.scale[1];
            sx = b.offset[0] + rx;
            sy = b.offset[1] - ry;
            // The radius is in source pixels in this mode, measured from the offset point, whereas
            // the panoramas take it as a share of r90Px.
            return rx * rx + ry * ry <= b.radius * b.radius && sx >= 0.0f && sy >= 0.0f &&
                   sx <= iw_ && sy <= ih_;
        }
        case 11: {
            // The largest rectangle of the source's shape, centred in the view.
            float rw = W_, rh = H_;
            // Compares the two shapes by cross-multiplying. A 1600 x 1200 source in an 800 x 800
            // view gives rh = 600, which leaves bars of 100 pixels above and below.
            if (iw_ * H_ > ih_ * W_)
                rh = W_ * ih_ / iw_;
            else
                rw = H_ * iw_ / ih_;
            const float xn = (2.0f * (x - (W_ - rw) / 2.0f) / rw - 1.0f) * sx_;
            const float yn = (2.0f * (y - (H_ - rh) / 2.0f) / rh - 1.0f) * sy_;
            // Offsets are in units of half the image here: nx = -1..1 spans the source, so nx =
            // 0.5 on a 1600-pixel width gives sx = 1200.
            const float nx = b.offset[0] + xn * b.scale[0];
            const float ny = b.offset[1] + yn * b.scale[1];
            sx = (nx + 1.0f) / 2.0f * iw_;
            sy = (ny + 1.0f) / 2.0f * ih_;
            return xn >= -1.0f && xn <= 1.0f && yn >= -1.0f && yn <= 1.0f && sx >= 0.0f &&
                   sy >= 0.0f && sx <= iw_ && sy <= ih_;
        }
        default:
            return false;
    }
}

bool Projector::viewCentre(float& sx, float& sy) const {
    switch (c_.mode) {
        case 1:
        case 6:
            // The verdict is dropped: true says that the mode has a centre direction, even if its
            // position falls off the image.
            perspective(0, 0.0f, 0.0f, sx, sy);
            return true;
        case 4:
            // Quadrant 3 looks along the view's own pan.
            perspective(3, 0.0f, 0.0f, sx, sy);
            return true;
        case 2:
        case 3:
        case 9:
        case 10:
            // At u = v = 0 the angle is the pan and the distance is the band's middle radius.
            panorama(0.0f, 0.0f, Clip::No, sx, sy);
            return true;
        default:
            return false;
    }
}

// Top and bottom rows (two points a column), then the left and right columns of the rows in
// between (two points a row), at pixel centres.
int Projector::walkRect(float x0, float y0, float w, float h, float* points, int capacity) const {
    int n = 0;
    const int cols = static_cast<int>(w), rows = static_cast<int>(h);
    auto put = [&](float x, float y) {
        // Points beyond the capacity are dropped without notice; the count returned covers only
        // those written.
        if (n >= capacity)
            return;
        float sx = 0, sy = 0;
        // The result is ignored, so points off the image stay in the outline.
        mapWith(x, y, Clip::No, sx, sy);
        points[2 * n] = sx - cx_;
        points[2 * n + 1] = sy - cyDown_;
        ++n;
    };
    // Points alternate between the two opposite sides, so their order does not follow the
    // perimeter. A 4 x 3 rectangle gives 8 points here and 2 below; the corners are not repeated.
    for (int i = 0; i < cols; ++i) {
        const float x = x0 + static_cast<float>(i) + 0.5f;
        put(x, y0 + 0.5f);
        put(x, y0 + h - 0.5f);
    }
    for (int j = 1; j < rows - 1; ++j) {
        const float y = y0 + static_cast<float>(j) + 0.5f;
        put(x0 + 0.5f, y);
        put(x0 + w - 0.5f, y);
    }
    return n;
}

int Projector::outline(float* points, int capacity) const {
    const float W = W_, H = H_;
    switch (c_.mode) {
        case 1:
        case 6:
        case 3:
        case 10:
            return walkRect(0, 0, W, H, points, capacity);
        case 2:
        case 9: {
            // Whole-pixel halves keep the walk on pixel centres and agree with mapWith. For H =
            // 601 the lower strip starts at row 300, whose centre 300.5 is not below H / 2.
            const float hh = std::floor(H / 2.0f);
            const int n = walkRect(0, 0, W, hh, points, capacity);
            return n + walkRect(0, hh, W, H - hh, points + 2 * n, capacity - n);
        }
        case 4: {
            const float hw = std::floor(W / 2.0f), hh = std::floor(H / 2.0f);
            int n = 0;
            // Each walk appends after the points so far and gets only the capacity left.
            n += walkRect(0, 0, hw, hh, points + 2 * n, capacity - n);
            n += walkRect(hw, 0, W - hw, hh, points + 2 * n, capacity - n);
            n += walkRect(0, hh, hw, H - hh, points + 2 * n, capacity - n);
            n += walkRect(hw, hh, W - hw, H - hh, points + 2 * n, capacity - n);
            return n;
        }
        default:
            return 0;
    }
}

}  // namespace dwrp
