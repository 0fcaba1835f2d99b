/*
 * Pins the lens tables to known numbers, then checks the model that selection builds on top of
 * them. A table runs from the largest angle in row 0 down to angle and height zero. lensSelect
 * points a dwrpLensModel at such a table, scales it to a pixel radius and fills a 1024-entry
 * lookup over the cosine of the angle. The later tests read that model through its angle, height
 * and lookup functions, so a wrong table row can surface there too.
 */
#include "lens.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using dwrp::LensTable;

float degToRad(double deg) {
    return static_cast<float>(deg * 3.14159265358979323846 / 180.0);
}

// secondDeg pins only the first step. Lens 4 falls evenly, 107 / 1070 = 0.1 degrees a row, hence
// 106.9. Lens 1 does not: its first step is about 2.99 degrees, and 21 such steps would cover only
// 63 of its 90.2 degrees.
struct TableShape {
    int lens;
    int rows;
    double firstDeg;
    float firstHeight;
    double secondDeg;  // fixes the grid step
};

const TableShape kShapes[] = {
    {0, 51, 89.0, 2.056628f, 88.2},
    {1, 22, 90.2155853, 2.337f, 87.2233132},
    {2, 51, 90.0, 2.3002f, 88.2},
    {3, 22, 100.13973, 2.337f, 94.3274169},
    {4, 1071, 107.0, 2.3001f, 106.9},
    {5, 108, 107.0, 2.165f, 106.0},
    {10, 1071, 107.0, 2.3001f, 106.9},
    {11, 1071, 107.0, 2.3001f, 106.9},
    {12, 1071, 90.0, 2.3001f, 90.0 * 1069 / 1070},
    {13, 1071, 90.0, 2.3001f, 90.0 * 1069 / 1070},
    {14, 46, 90.0, 2610.0f, 88.0},
    {15, 101, 110.0, 2.200022f, 108.9},
};

TEST(LensTables, ShapeIsStrictlyDecreasingAndEndsInZero) {
    for (const TableShape& s : kShapes) {
        SCOPED_TRACE(s.lens);
        const LensTable& t = dwrp::lensTable(s.lens);
        ASSERT_EQ(t.rowCount, s.rows);
        // Heights are compared exactly because they are literals in the table's own unit; angles
        // pass through a degree conversion and get a tolerance.
        EXPECT_EQ(t.height(0), s.firstHeight);
        EXPECT_NEAR(t.angle(0), degToRad(s.firstDeg), 2e-6);
        EXPECT_NEAR(t.angle(1), degToRad(s.secondDeg), 2e-6);
        // Both columns must fall strictly: two equal neighbours would give one height two angles,
        // or one angle two heights, and the inverse functions tested below would have no single
        // answer.
        for (int i = 1; i < t.rowCount; ++i) {
            ASSERT_LT(t.height(i), t.height(i - 1)) << "row " << i;
            ASSERT_LT(t.angle(i), t.angle(i - 1)) << "row " << i;
        }
        EXPECT_EQ(t.height(t.rowCount - 1), 0.0f);
        EXPECT_EQ(t.angle(t.rowCount - 1), 0.0f);
    }
}

// Reference rows: (lens, angle in degrees, height) that every table must pass through exactly.
struct RefRow {
    int lens;
    double deg;
    float height;
};

const RefRow kRefRows[] = {
    {2, 90.0, 2.3002f},    {2, 79.2, 1.9122f},     {2, 70.2, 1.6478f},    {2, 59.4, 1.3643f},
    {2, 50.4, 1.1436f},    {2, 39.6, 0.8896f},     {2, 30.6, 0.6835f},    {2, 19.8, 0.4403f},
    {2, 10.8, 0.2397f},    {4, 107.0, 2.3001f},    {4, 100.0, 2.0876f},   {4, 90.0, 1.8268f},
    {4, 80.0, 1.5931f},    {4, 70.0, 1.3749f},     {4, 60.0, 1.1666f},    {4, 50.0, 0.9649f},
    {4, 40.0, 0.7676f},    {4, 30.0, 0.5733f},     {4, 20.0, 0.3812f},    {4, 10.0, 0.1903f},
    {14, 90.0, 2610.0f},   {14, 80.0, 2228.0f},    {14, 70.0, 1892.0f},   {14, 60.0, 1586.0f},
    {14, 50.0, 1298.0f},   {14, 40.0, 1026.0f},    {14, 30.0, 762.0f},    {14, 20.0, 506.0f},
    {14, 10.0, 252.0f},    {15, 110.0, 2.200022f}, {15, 100.1, 1.94232f}, {15, 90.2, 1.68373f},
    {15, 80.3, 1.4369f},   {15, 70.4, 1.20876f},   {15, 60.5, 1.00058f},  {15, 49.5, 0.790143f},
    {15, 39.6, 0.615991f}, {15, 29.7, 0.452834f},  {15, 19.8, 0.297617f}, {15, 9.9, 0.147544f},
};

TEST(LensTables, PassThroughEveryReferenceRow) {
    for (const RefRow& r : kRefRows) {
        SCOPED_TRACE(testing::Message() << "lens " << r.lens << " at " << r.deg);
        const LensTable& t = dwrp::lensTable(r.lens);
        // Finds the row by angle, so the reference list needs no row numbers. The 1e-6 window is
        // far narrower than lens 4's 0.1 degree step, about 0.0017 radians, so neighbouring rows
        // cannot both match; -1 survives if no row does.
        int found = -1;
        for (int i = 0; i < t.rowCount; ++i)
            if (std::fabs(t.angle(i) - degToRad(r.deg)) < 1e-6f)
                found = i;
        ASSERT_GE(found, 0);
        EXPECT_EQ(t.height(found), r.height);
    }
}

TEST(LensTables, MeasuredLensesAreUsedAsGiven) {
    const LensTable& one = dwrp::lensTable(1);
    const LensTable& three = dwrp::lensTable(3);
    EXPECT_EQ(one.angle(1), 1.522334f);
    EXPECT_EQ(one.height(11), 1.9865f);
    EXPECT_EQ(one.angle(20), 0.109917f);
    // Lenses 1 and 3 share one height column and differ in their angles.
    for (int i = 0; i < one.rowCount; ++i) EXPECT_EQ(one.height(i), three.height(i));
    EXPECT_EQ(three.angle(11), 1.150008f);
}

// An unknown number is replaced in the model itself: a request for 7 leaves lensNumber at 2, not
// 7. The table is compared by address, so the model must refer to the shared table and not to a
// copy.
TEST(LensSelect, FallbackNumbers) {
    const struct {
        int requested;
        int stored;
    } cases[] = {{0, 0},   {5, 5},   {6, 2},  {7, 2},  {8, 2},   {9, 2},
                 {10, 10}, {15, 15}, {16, 2}, {-1, 2}, {1000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        dwrpLensModel m;
        dwrp::lensSelect(m, c.requested, 720.0f);
        EXPECT_EQ(m.lensNumber, c.stored);
        EXPECT_EQ(m.table, &dwrp::lensTable(c.stored));
        EXPECT_EQ(m.lutLength, 1024);
        EXPECT_EQ(m.lut.size(), 1024u);
    }
    // Lens 10 shares lens 4's data but keeps its own number.
    EXPECT_EQ(&dwrp::lensTable(10), &dwrp::lensTable(4));
}

TEST(LensSelect, NinetyDegreeRadiusAgainstImageCircle) {
    const float R = 720.0f;
    dwrpLensModel m;

    // Largest angle exactly 90 degrees: the image circle is the 90-degree circle.
    for (int lens : {2, 12, 13, 14}) {
        dwrp::lensSelect(m, lens, R);
        EXPECT_NEAR(m.R90, R, R * 1e-5f) << lens;
    }
    dwrp::lensSelect(m, 4, R);
    // The radius of 90 degrees is the circle's radius scaled by height(90) / height(107): 720 *
    // 1.8268 / 2.3001 is about 571.8 pixels.
    EXPECT_NEAR(m.R90, R * 1.8268f / 2.3001f, R * 1e-5f);
    EXPECT_NEAR(m.maxDeg, 107.0f, 1e-4f);
    // 89 degrees: 90 lies beyond the circle, found by extrapolating the first segment.
    dwrp::lensSelect(m, 0, R);
    EXPECT_GT(m.R90, R);
    // One degree more than 89 adds roughly 1/89, or 1.1 percent, so 2 percent bounds a sensible
    // extrapolation.
    EXPECT_LT(m.R90, R * 1.02f);
    // Lens 14's heights are thousands, yet the normalised functions look like the others.
    dwrp::lensSelect(m, 14, R);
    // Dividing by the height at 90 degrees cancels the table's unit: 1026 / 2610 is about 0.393 at
    // 40 degrees.
    EXPECT_NEAR(dwrp::lensNormHeight(m, dwrp::kHalfPi), 1.0f, 1e-6f);
    EXPECT_NEAR(dwrp::lensNormHeight(m, degToRad(40)), 1026.0f / 2610.0f, 1e-6f);

    // A new radius moves R90 with it and keeps the lookup table.
    dwrp::lensSelect(m, 4, R);
    // Must be a copy; a reference would compare the table with itself. The entries are normalised,
    // so they do not depend on the radius.
    const std::vector<float> lut = m.lut;
    dwrp::lensSetRadius(m, 2 * R);
    EXPECT_NEAR(m.R90, 2 * R * 1.8268f / 2.3001f, R * 2e-5f);
    EXPECT_EQ(m.radiusPx, 2 * R);
    EXPECT_EQ(m.lut, lut);
}

TEST(LensFunctions, NormalisedHeightIsFlatBeyondLargestAngle) {
    dwrpLensModel m;
    dwrp::lensSelect(m, 2, 720.0f);
    // Computed rather than written as 1, since kHalfPi need not fall exactly on row 0.
    const float h0OverR90 = m.table->height(0) / dwrp::lensHeight(m, dwrp::kHalfPi);
    for (double deg : {90.0, 95.0, 120.0, 179.0})
        EXPECT_EQ(dwrp::lensNormHeight(m, degToRad(deg)), h0OverR90) << deg;
    // So lookup entries for those angles grow as 1 / sin θ towards t = -1.
    const int half = 512;
    // All three entries lie beyond 90 degrees. Entry 10 has t = -502 / 512, about -0.980, where
    // the sine is about 0.197, so it holds roughly 5.08.
    for (int i : {10, 100, 400}) {
        const float t = static_cast<float>(i - half) / half;
        EXPECT_NEAR(m.lut[i] * std::sin(std::acos(t)), h0OverR90, 1e-5f) << i;
    }
}

TEST(LensFunctions, AngleAndHeightAreInverse) {
    for (const TableShape& s : kShapes) {
        dwrpLensModel m;
        dwrp::lensSelect(m, s.lens, 700.0f);
        // Stays inside the table, because the flat part beyond the largest angle has no inverse.
        for (double deg = 1.0; deg < s.firstDeg; deg += 3.7) {
            const float x = degToRad(deg);
            EXPECT_NEAR(dwrp::lensAngle(m, dwrp::lensHeight(m, x)), x, 1e-5f)
                << "lens " << s.lens << " at " << deg;
            EXPECT_NEAR(dwrp::lensAngleAtNorm(m, dwrp::lensNormHeight(m, x)), x, 1e-5f);
        }
        EXPECT_EQ(dwrp::lensPixelRadius(m, 0.0f), 0.0f);
        EXPECT_NEAR(dwrp::lensPixelRadius(m, m.table->angle(0)), m.radiusPx, 0.01f);
    }
}

TEST(LensFunctions, LookupEndsAndOutsideValues) {
    dwrpLensModel m;
    dwrp::lensSelect(m, 4, 700.0f);
    // Entry 0 sits at t = -1, where sin θ is 0 and the quotient has no finite value, so it repeats
    // entry 1.
    EXPECT_EQ(m.lut[0], m.lut[1]);
    EXPECT_EQ(dwrp::lensLookup(m, -1.0f), m.lut[0]);
    EXPECT_EQ(dwrp::lensLookup(m, 1.0f), m.lut[1023]);
    EXPECT_EQ(dwrp::lensLookup(m, -7.0f), m.lut[0]);
    EXPECT_EQ(dwrp::lensLookup(m, 3.0f), m.lut[1023]);
    // NaN needs a defined result of its own, as converting it to an integer index is undefined
    // behaviour. A model without a lookup table yields 0.
    EXPECT_EQ(dwrp::lensLookup(m, std::nanf("")), m.lut[0]);
    EXPECT_EQ(dwrp::lensLookup(dwrpLensModel{}, 0.5f), 0.0f);
}

TEST(LensFunctions, LookupPlacesDirectionsAtTheirPixelRadius) {
    // R90 · L(cos θ) · sin θ is the pixel radius of θ. The table is built with entry i at
    // t = (i - N/2) / (N/2) but read at t = 2i / (N - 1) - 1, half an entry apart, which costs
    // up to about two thirds of a pixel near 90 degrees on a 720-pixel circle.
    for (int lens : {0, 1, 2, 3, 4, 5, 14, 15}) {
        dwrpLensModel m;
        dwrp::lensSelect(m, lens, 720.0f);
        // Lenses reaching past 90 degrees, such as 4, give negative cosines here, so both halves
        // of the lookup are read.
        for (double deg = 2.0; deg < m.maxDeg; deg += 5.0) {
            const float th = degToRad(deg);
            const float viaLut = m.R90 * dwrp::lensLookup(m, std::cos(th)) * std::sin(th);
            EXPECT_NEAR(viaLut, dwrp::lensPixelRadius(m, th), 0.8f) << lens << " " << deg;
        }
    }
}

}  // namespace
