#include "projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

dwrpViewState viewInMode(int mode, int lens = 2) {
    dwrpViewState v;
    dwrp::viewInit(v, lens, 1536, 1536, 1, 1920, 1080, 120);
    dwrp::viewSetMode(v, mode);
    return v;
}

// A view in `mode` turned to (pan, tilt, roll) and zoomed by `zoomSteps` wheel steps.
dwrpViewState aimedView(int mode, int lens, float pan, float tilt, float roll, float zoomSteps) {
    dwrpViewState v = viewInMode(mode, lens);
    dwrpViewRecord rec = dwrp::viewGetRecord(v);
    rec.pan = pan;
    rec.tilt = tilt;
    rec.roll = roll;
    dwrp::viewSetRecord(v, rec);
    dwrp::viewZoom(v, zoomSteps);
    return v;
}

dwrp::Projector projectorFor(dwrpViewState& v) {
    dwrpShaderConstants c;
    dwrp::fillConstants(v, c);
    dwrp::Projector p(c, v.lens);
    p.prepareRows();  // as a context readies it for its map builds
    return p;
}

// Where a perspective view's pixel lands, worked out from the camera geometry and the lens
// table itself: forward along (pan, tilt), right horizontal, up = forward x right, both turned
// by roll; the field angle goes through r(θ) and the image y axis points down.
void expectedPerspective(const dwrpViewState& v, double pan, double tilt, double roll, double x,
                         double y, double& sx, double& sy) {
    const double a = pan * kDeg, b = tilt * kDeg, g = roll * kDeg;
    const double f[3] = {std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b)};
    const double r0[3] = {-std::sin(a), std::cos(a), 0.0};
    const double u0[3] = {f[1] * r0[2] - f[2] * r0[1], f[2] * r0[0] - f[0] * r0[2],
                          f[0] * r0[1] - f[1] * r0[0]};
    double right[3], up[3];
    for (int k = 0; k < 3; ++k) {
        right[k] = r0[k] * std::cos(g) + u0[k] * std::sin(g);
        up[k] = -r0[k] * std::sin(g) + u0[k] * std::cos(g);
    }
    const double z = v.current.zoom, r90 = v.lens.R90;
    const double u = (x - v.viewWidth / 2.0) * z / r90;
    const double w = (v.viewHeight / 2.0 - y) * z / r90;
    double d[3], len = 0;
    for (int k = 0; k < 3; ++k) {
        d[k] = f[k] + u * right[k] + w * up[k];
        len += d[k] * d[k];
    }
    len = std::sqrt(len);
    // r̂ holds still beyond the lens's largest angle.
    const double theta = std::min(std::acos(d[2] / len), double(v.lens.table->angle(0)));
    const double rho = r90 * dwrp::heightAtAngle(v.lens.table, static_cast<float>(theta)) /
                       dwrp::heightAtAngle(v.lens.table, dwrp::kHalfPi);
    const double az = std::atan2(d[1], d[0]);
    sx = v.centreX + rho * std::cos(az);
    sy = v.centreY - rho * std::sin(az);
}

TEST(Projection, PerspectivePixelsLandWhereTheLensPutsTheirDirection) {
    const struct {
        int lens;
        float pan, tilt, roll, zoomSteps;
    } views[] = {{2, 90, 90, 0, 0},
                 {2, 30, 20, 0, 0},
                 {4, 200, 10, 15, 3},
                 {15, 315, 55, -30, -2},
                 {1, 0, 0, 0, 5}};
    for (const auto& c : views) {
        SCOPED_TRACE(testing::Message() << "lens " << c.lens << " pan " << c.pan);
        dwrpViewState v = aimedView(1, c.lens, c.pan, c.tilt, c.roll, c.zoomSteps);
        const dwrp::Projector proj = projectorFor(v);
        for (float y : {0.5f, 270.5f, 540.5f, 1079.5f}) {
            for (float x : {0.5f, 480.5f, 960.5f, 1919.5f}) {
                float sx = 0, sy = 0;
                proj.map(x, y, sx, sy);
                double ex = 0, ey = 0;
                expectedPerspective(v, v.current.pan, v.current.tilt, v.current.roll, x, y, ex, ey);
                // The lookup table is sampled and read half an entry off its build grid.
                EXPECT_NEAR(sx, ex, 1.0) << x << "," << y;
                EXPECT_NEAR(sy, ey, 1.0) << x << "," << y;
            }
        }
    }
}

// The row form (eight or sixteen points at once in the perspective modes) gives map()'s values
// bit for bit: views that reach past the circle and off the frame, every lens, rows of every
// length, grid steps and the odd offsets of cell centres, points far outside the view. Checked
// through the best path and through each vector width the processor has.
class ProjectionRows : public testing::TestWithParam<std::string> {};

TEST_P(ProjectionRows, GiveMapsValuesBitForBit) {
    const std::string kernel = GetParam();
    const dwrp::Projector::RowKernel width =
        kernel == "avx2" ? dwrp::Projector::RowKernel::Avx2 : dwrp::Projector::RowKernel::Avx512;
    {
        float x = 0, y = 0;
        unsigned char d = 0;
        if (kernel != "best" &&
            !dwrp::Projector().mapRowWith(width, 0, 1, 0.5f, 0.5f, 0, &x, &y, &d))
            GTEST_SKIP() << kernel << ": not available on this processor";
    }
    const struct {
        int mode, lens;
        float pan, tilt, roll, zoomSteps;
    } views[] = {{1, 2, 90, 90, 0, 0},      {1, 2, 30, 5, 0, -8}, {6, 4, 200, 10, 15, 3},
                 {1, 15, 315, 55, -30, -2}, {6, 1, 0, 0, 40, 5},  {4, 2, 10, 40, 0, 0},
                 {2, 2, 0, 0, 0, 0},        {0, 2, 0, 0, 0, 0},   {4, 15, 200, 60, 20, 3},
                 {2, 4, 120, 0, 0, 4}};
    auto bits = [](float f) {
        uint32_t u = 0;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    for (const auto& c : views) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " lens " << c.lens << " pan "
                                        << c.pan << " tilt " << c.tilt);
        dwrpViewState v = aimedView(c.mode, c.lens, c.pan, c.tilt, c.roll, c.zoomSteps);
        const dwrp::Projector proj = projectorFor(v);
        const struct {
            int start, step, count;
            float offset;
        } rows[] = {{0, 8, 241, 0.5f},     {4, 8, 240, 0.5f}, {0, 1, 1920, 0.5f},
                    {-900, 37, 77, 0.25f}, {3, 8, 7, 0.5f},   {5000, 8, 9, 0.5f},
                    {0, 8, 241, 0.0f},     {0, 8, 17, 1e30f}, {-40, 3, 700, 0.5f}};
        // The view's centre (540 with offset 0 hits it: the lens table's last entry) and
        // points so far out that the direction overflows (NaN: its first entry).
        for (const auto& r : rows)
            for (float y : {-300.5f, 0.5f, 4.5f, 540.0f, 540.5f, 1079.5f, 2000.0f, -1e30f}) {
                const size_t n = static_cast<size_t>(r.count);
                std::vector<float> ax(n), ay(n);
                std::vector<unsigned char> ad(n);
                proj.mapRowScalar(r.start, r.step, r.offset, y, r.count, ax.data(), ay.data(),
                                  ad.data());
                std::vector<float> bx(n), by(n);
                std::vector<unsigned char> bd(n);
                if (kernel == "best")
                    proj.mapRow(r.start, r.step, r.offset, y, r.count, bx.data(), by.data(),
                                bd.data());
                else
                    proj.mapRowWith(width, r.start, r.step, r.offset, y, r.count, bx.data(),
                                    by.data(), bd.data());
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(ad[i], bd[i])
                        << "point " << i << " of row " << r.start << " at " << y;
                    ASSERT_EQ(bits(ax[i]), bits(bx[i])) << "point " << i << " at " << y;
                    ASSERT_EQ(bits(ay[i]), bits(by[i])) << "point " << i << " at " << y;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ProjectionRows, testing::Values("best", "avx2", "avx512"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

TEST(Projection, DeskViewIsUpright) {
    // Looking at the horizon towards +x of the image: the top of the view is nearer the lens
    // axis (the image centre), and the view's right is towards the top of the image.
    dwrpViewState v = viewInMode(1);
    dwrpViewRecord rec = dwrp::viewGetRecord(v);
    rec.pan = 0;
    rec.tilt = 20;
    dwrp::viewSetRecord(v, rec);
    const dwrp::Projector proj = projectorFor(v);
    float cx, cy, tx, ty, rx, ry;
    proj.map(960, 540, cx, cy);
    proj.map(960, 100, tx, ty);
    proj.map(1800, 540, rx, ry);
    EXPECT_LT(std::fabs(tx - 768), std::fabs(cx - 768));
    EXPECT_LT(ry, cy);
}

TEST(Projection, QuadViewsLookNinetyDegreesApart) {
    dwrpViewState v = viewInMode(4);
    const dwrp::Projector proj = projectorFor(v);
    const float centres[4][2] = {{480, 270}, {1440, 270}, {480, 810}, {1440, 810}};
    float ang[4];
    for (int q = 0; q < 4; ++q) {
        float sx, sy;
        ASSERT_TRUE(proj.map(centres[q][0], centres[q][1], sx, sy));
        ang[q] = static_cast<float>(std::atan2(-(sy - 768), sx - 768) / kDeg);
    }
    // Bottom-right follows pan, the others turn 90, 180 and 270 degrees further.
    EXPECT_NEAR(dwrp::wrapDegrees(ang[3] - v.current.pan), 0.0f, 0.05f);
    EXPECT_NEAR(dwrp::wrapDegrees(ang[2] - ang[3]), 90.0f, 0.05f);
    EXPECT_NEAR(dwrp::wrapDegrees(ang[1] - ang[3]), 180.0f, 0.05f);
    EXPECT_NEAR(dwrp::wrapDegrees(ang[0] - ang[3]), 270.0f, 0.05f);
}

TEST(Projection, FlatModesAndBars) {
    // Mode 0: the view centre shows the circle centre; half the shorter side reaches the circle.
    dwrpViewState zero = viewInMode(0);
    const dwrp::Projector p0 = projectorFor(zero);
    float sx, sy;
    EXPECT_TRUE(p0.map(960, 540, sx, sy));
    EXPECT_NEAR(sx, 768, 1e-3);
    EXPECT_NEAR(sy, 768, 1e-3);
    p0.map(960, 0, sx, sy);
    EXPECT_NEAR(sy, 768 - 720, 1e-2);

    // Mode 5 shows nothing outside the circle being fitted.
    dwrpViewState five = viewInMode(5);
    const dwrp::Projector p5 = projectorFor(five);
    EXPECT_TRUE(p5.map(960, 540, sx, sy));
    EXPECT_TRUE(p5.map(960, 40, sx, sy));
    EXPECT_FALSE(p5.map(1900, 1070, sx, sy));

    // Mode 11 letterboxes a square source in a wide view.
    dwrpViewState eleven = viewInMode(11);
    const dwrp::Projector p11 = projectorFor(eleven);
    EXPECT_FALSE(p11.map(100, 540, sx, sy));
    EXPECT_TRUE(p11.map(420.5f, 0.5f, sx, sy));
    EXPECT_NEAR(sx, 0.5f * 1536 / 1080, 1e-2);
    EXPECT_NEAR(sy, 0.5f * 1536 / 1080, 1e-2);
    // Both mirror bits turn the frame around.
    dwrp::viewSetFlip(eleven, 3);
    const dwrp::Projector p11m = projectorFor(eleven);
    p11m.map(420.5f, 0.5f, sx, sy);
    EXPECT_NEAR(sx, 1536 - 0.5f * 1536 / 1080, 1e-2);

    // A panorama zoomed far out leaves bars above and below the band.
    dwrpViewState pano = viewInMode(3);
    dwrp::viewSetPanoramaAspect(pano, 0.3f);
    dwrp::viewZoom(pano, -200);
    const dwrp::Projector pp = projectorFor(pano);
    EXPECT_TRUE(pp.map(960, 540, sx, sy));
    EXPECT_FALSE(pp.map(960, 1, sx, sy));
}

TEST(Projection, PanoramaRowsRunFromTheInnerToTheOuterBandEdge) {
    for (int mode : {3, 2}) {
        SCOPED_TRACE(mode);
        dwrpViewState v = viewInMode(mode);
        const dwrp::Projector proj = projectorFor(v);
        const float yTop = 0.5f, yBottom = mode == 3 ? 1079.5f : 539.5f;
        float sx, sy;
        proj.map(480, yTop, sx, sy);
        const float rTop = std::hypot(sx - 768, sy - 768) / v.lens.R90;
        proj.map(480, yBottom, sx, sy);
        const float rBottom = std::hypot(sx - 768, sy - 768) / v.lens.R90;
        EXPECT_NEAR(rTop, v.current.radius - v.current.zoom, 2e-3f);
        EXPECT_NEAR(rBottom, v.current.radius + v.current.zoom, 2e-3f);
    }
}

TEST(Constants, RebuiltOnlyAfterAChange) {
    dwrpViewState v = viewInMode(1);
    dwrpShaderConstants c;
    EXPECT_TRUE(dwrp::buildConstants(v, c));
    EXPECT_EQ(c.outlineChanged, 1);
    EXPECT_EQ(c.outlineCount, 2 * 1920 + 2 * (1080 - 2));
    EXPECT_FALSE(dwrp::buildConstants(v, c));
    EXPECT_EQ(c.outlineChanged, 0);

    const dwrpViewParams saved = v.current;
    dwrp::viewDrag(v, saved, 10, 0, 0);
    EXPECT_TRUE(dwrp::buildConstants(v, c));

    const struct {
        int mode;
        int count;
    } counts[] = {
        {0, 0}, {5, 0}, {11, 0}, {4, 4 * 2 * (960 + 540 - 2)}, {2, 2 * (2 * 1920 + 2 * (540 - 2))}};
    for (const auto& k : counts) {
        dwrp::viewSetMode(v, k.mode);
        ASSERT_TRUE(dwrp::buildConstants(v, c));
        EXPECT_EQ(c.outlineCount, k.count) << k.mode;
        EXPECT_LE(static_cast<size_t>(c.outlineCount) * 2, v.outline.size());
    }
}

TEST(Constants, OutlineFollowsTheMappingAndMirroringFlipsTheScale) {
    dwrpViewState v = viewInMode(1);
    dwrpShaderConstants c;
    dwrp::buildConstants(v, c);
    const dwrp::Projector proj(c, v.lens);
    float sx, sy;
    proj.map(0.5f, 0.5f, sx, sy);
    EXPECT_FLOAT_EQ(c.outlinePoints[0], sx - 768);
    EXPECT_FLOAT_EQ(c.outlinePoints[1], sy - 768);
    EXPECT_GT(c.block.scale[0], 0);

    dwrp::viewSetFlip(v, 1);
    dwrp::buildConstants(v, c);
    EXPECT_LT(c.block.scale[0], 0);
    EXPECT_GT(c.block.scale[1], 0);
    EXPECT_FLOAT_EQ(c.fit[0], 1.0f);
    EXPECT_EQ(c.insetBlock.panoramaKind, 3);
}

TEST(Pointing, PointAtAndPointingAreInverse) {
    const struct {
        int mode;
        float x, y;
    } cases[] = {{1, 200, -150},  {4, -300, 80}, {6, 60, 100},
                 {3, -500, -100}, {2, 350, 350}, {10, 0, -450}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        dwrpViewState v = viewInMode(k.mode, 4);
        // A narrow band, so that its centre can move to the point's radius.
        dwrp::viewZoom(v, 15);
        dwrp::viewPointAt(v, k.x, k.y);
        float x = 0, y = 0;
        ASSERT_EQ(dwrp::viewGetPointing(v, &x, &y), 1);
        EXPECT_NEAR(x, k.x, 1.0f);
        EXPECT_NEAR(y, k.y, 1.0f);
    }
    dwrpViewState v = viewInMode(0);
    float x = 0;
    EXPECT_EQ(dwrp::viewGetPointing(v, &x, nullptr), 0);
}

}  // namespace
