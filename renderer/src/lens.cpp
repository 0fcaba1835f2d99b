/*
 * Picks a projection table for a lens number, interpolates it in both directions and turns heights
 * into pixel distances. Heights that become pixels are first divided by the table's height at 90
 * degrees, so their unit cancels and R90 carries the scale. lensSelect has to run before the
 * functions that need R90 or the lookup table; lensSetRadius can then rescale R90 without building
 * the table again.
 */
#include "lens.h"

#include <cmath>

namespace dwrp {

int resolveLensNumber(int requested) {
    if ((requested >= 0 && requested <= 5) || (requested >= 10 && requested <= 15))
        return requested;
    return 2;
}

const LensTable& lensTable(int requested) {
    int n = resolveLensNumber(requested);
    if (n == 10)
        n = 4;
    for (const LensTable& t : kLensTables)
        if (t.lensNumber == n)
            return t;
    return kLensTables[2];
}

// The search runs from the top because callers mostly ask about wide angles and the tables
// are short; every table ends in (0, 0), which stops the walk.
float heightAtAngle(const LensTable* table, float x) {
    if (table == nullptr)
        return x * 0.63661975f;
    int i = 1;
    // Above row 1 the first segment serves, even past row 0, which gives the extrapolation.
    // Otherwise i stops at the first row whose angle is below x, so x lies between rows i - 1 and
    // i; the row limit keeps i inside the table.
    if (!(x > table->angle(1))) {
        while (i < table->rowCount - 1 && table->angle(i) >= x && table->angle(i) != 0.0f) ++i;
    }
    const float h0 = table->height(i - 1), h1 = table->height(i);
    const float a0 = table->angle(i - 1), a1 = table->angle(i);
    return h1 + (h0 - h1) / (a0 - a1) * (x - a1);
}

float angleAtHeight(const LensTable* table, float y) {
    if (table == nullptr)
        return 0.0f;
    int i = 1;
    if (!(y > table->height(1))) {
        while (i < table->rowCount - 1 && table->height(i) >= y && table->height(i) != 0.0f) ++i;
    }
    const float h0 = table->height(i - 1), h1 = table->height(i);
    const float a0 = table->angle(i - 1), a1 = table->angle(i);
    return a1 + (a0 - a1) / (h0 - h1) * (y - h1);
}

float lensHeight(const dwrpLensModel& lens, float x) {
    return heightAtAngle(lens.table, x);
}

float lensAngle(const dwrpLensModel& lens, float y) {
    return angleAtHeight(lens.table, y);
}

float lensNormHeight(const dwrpLensModel& lens, float x) {
    const float r90 = heightAtAngle(lens.table, kHalfPi);
    // The cap is needed because heightAtAngle keeps growing past the largest table angle.
    if (lens.table != nullptr && x >= lens.table->angle(0))
        return lens.table->height(0) / r90;
    return heightAtAngle(lens.table, x) / r90;
}

float lensAngleAtNorm(const dwrpLensModel& lens, float rho) {
    return angleAtHeight(lens.table, rho * heightAtAngle(lens.table, kHalfPi));
}

float lensPixelRadius(const dwrpLensModel& lens, float x) {
    return lens.R90 * lensNormHeight(lens, x);
}

void lensSetRadius(dwrpLensModel& lens, float radiusPx) {
    lens.radiusPx = radiusPx;
    const float h0 = lens.table != nullptr ? lens.table->height(0) : 1.0f;
    // With h0 = 2, a height of 1.6 at 90 degrees and a radius of 1000 pixels, R90 is 800.
    lens.R90 = radiusPx * heightAtAngle(lens.table, kHalfPi) / h0;
}

void lensSelect(dwrpLensModel& lens, int lensNumber, float radiusPx, int lutLength) {
    const LensTable& table = lensTable(lensNumber);
    lens.lensNumber = resolveLensNumber(lensNumber);
    lens.table = &table;
    lens.radiusPx = radiusPx;
    lens.maxDeg = table.angle(0) * kRadToDeg;

    const int n = lutLength >= 2 ? lutLength : kDefaultLutLength;
    lens.lutLength = n;
    lens.lut.assign(static_cast<size_t>(n), 0.0f);

    const float h0 = table.height(0);
    const float a0 = table.angle(0);
    const float r90 = heightAtAngle(&table, kHalfPi);
    lens.R90 = radiusPx * r90 / h0;

    const int half = n / 2;
    for (int i = 1; i < n; ++i) {
        const float t = static_cast<float>(i - half) / static_cast<float>(half);
        const float theta = std::acos(t);
        const float g = theta >= a0 ? h0 / r90 : heightAtAngle(&table, theta) / r90;
        // The (x, y) part of a unit direction has length sin θ. Dividing by it here lets the
        // looked-up value scale (x, y) directly, with no arc cosine or square root per pixel.
        const float s = std::sin(theta);
        // Only an odd length reaches t = 1, where the ratio tends to r̂'(0); the previous
        // entry is the nearest finite stand-in.
        lens.lut[static_cast<size_t>(i)] = s > 0.0f ? g / s : lens.lut[static_cast<size_t>(i - 1)];
    }
    // Entry 0 stands for t = -1, where sin θ vanishes, so the loop skips it and it borrows its
    // neighbour.
    lens.lut[0] = lens.lut[1];
}

}  // namespace dwrp
