/*
 * Exercises the view state on its own, as plain numbers with nothing rendered: a state is set up
 * for a given lens, source and view size, driven by drags, wheel steps, mode changes and records,
 * and its fields are then compared with expected limits or hand-derived values. Most checks push
 * far past a limit, so that the clamped value itself is what gets tested. State carries over from
 * one call to the next within a test, so the order of steps matters. Expected values lean on the
 * sizes in freshView: 768 is half the source side and 540 half the view height.
 */
#include "view_state.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A context's view right after creation: lens 2, 1536 x 1536 source, mode 1, 1920 x 1080.
dwrpViewState freshView(int lens = 2) {
    dwrpViewState v;
    dwrp::viewInit(v, lens, 1536, 1536, 1, 1920, 1080, 120);
    return v;
}

// Pass only modes that viewSetMode accepts: the result is not checked here, and a refused mode
// would leave the view in mode 1.
dwrpViewState viewInMode(int mode, int lens = 2) {
    dwrpViewState v = freshView(lens);
    dwrp::viewSetMode(v, mode);
    return v;
}

// A whole drag in one step. The view as it stands serves as the drag's starting point, so
// successive calls add up, each going on from where the last one was clamped.
void drag(dwrpViewState& v, int dx, int dy, int dRot = 0) {
    const dwrpViewParams saved = v.current;
    dwrp::viewDrag(v, saved, dx, dy, dRot);
}

TEST(ViewModes, CreationStartsInModeOneAndModeZeroShowsTheImageCircle) {
    dwrpViewState v = freshView();
    EXPECT_EQ(v.mode, 1);
    EXPECT_EQ(v.lastMode, 1);
    const dwrpViewParams modeOne = v.current;

    EXPECT_EQ(dwrp::viewSetMode(v, 0), 1);
    // Leaving mode 1 must have stored its view under index 1; the current view now belongs to mode
    // 0.
    EXPECT_EQ(v.saved[1].pan, modeOne.pan);
    EXPECT_EQ(v.saved[1].zoom, modeOne.zoom);
    EXPECT_EQ(v.current.posX, 768.0f);
    EXPECT_EQ(v.current.posY, 768.0f);
    EXPECT_EQ(v.current.radius, v.lens.radiusPx);
    EXPECT_EQ(v.current.radius, 720.0f);
}

// A refused mode returns 0 and must not disturb the mode. Asking for the mode already active is
// accepted, yet must not reset the dragged pan and tilt to defaults.
TEST(ViewModes, RefusesInternalModesAndKeepsTheView) {
    dwrpViewState v = freshView();
    drag(v, 100, 50);
    const dwrpViewParams before = v.current;
    for (int m : {12, 13, -1, 99}) {
        EXPECT_EQ(dwrp::viewSetMode(v, m), 0) << m;
        EXPECT_EQ(v.mode, 1);
    }
    EXPECT_EQ(dwrp::viewSetMode(v, 1), 1);
    EXPECT_EQ(v.current.pan, before.pan);
    EXPECT_EQ(v.current.tilt, before.tilt);
}

TEST(ViewModes, SwitchingKeepsEachModesView) {
    dwrpViewState v = freshView();
    drag(v, 200, 120);
    dwrp::viewZoom(v, 3);
    const dwrpViewParams one = v.current;

    dwrp::viewSetMode(v, 0);
    drag(v, 480, 0);
    dwrp::viewZoom(v, 2);
    const dwrpViewParams zero = v.current;

    dwrp::viewSetMode(v, 2);
    drag(v, -300, 40);
    const dwrpViewParams pano = v.current;

    // The walk starts in mode 2, so the order 1, 0, 2 enters each of the three modes again after
    // it has been left, mode 2 included.
    for (int m : {1, 0, 2}) {
        dwrp::viewSetMode(v, m);
        const dwrpViewParams& want = m == 1 ? one : (m == 0 ? zero : pano);
        EXPECT_FLOAT_EQ(v.current.pan, want.pan) << m;
        EXPECT_FLOAT_EQ(v.current.tilt, want.tilt) << m;
        EXPECT_FLOAT_EQ(v.current.zoom, want.zoom) << m;
    }
}

TEST(ViewModeOne, TiltStopsAtTheAxisAndAtTheLensEdge) {
    for (int lens : {2, 4, 15}) {
        SCOPED_TRACE(lens);
        dwrpViewState v = freshView(lens);
        // Pointer up (negative dy) raises the view towards the lens axis.
        drag(v, 0, 100000);
        drag(v, 0, -100000);
        EXPECT_FLOAT_EQ(v.current.tilt, 90.0f);

        drag(v, 0, 100000);
        // Half the vertical field in degrees: 540 view pixels times zoom gives source pixels, and
        // the arctangent over R90 turns that into an angle. Tilt 90 is the lens axis, so the
        // lowest tilt, 90 - maxDeg + half, puts the bottom edge of the view, not its centre, on
        // the lens limit.
        const float half = std::atan(540.0f * v.current.zoom / v.lens.R90) * 57.295776f;
        EXPECT_NEAR(v.current.tilt, 90.0f - v.lens.maxDeg + half, 1e-3f);
    }
}

TEST(ViewModeOne, PanWrapsAndFollowsTheDragDistance) {
    dwrpViewState v = freshView();
    for (int dx : {1, -1, 1920, -1920, 50000, -50000}) {
        drag(v, dx, 0);
        EXPECT_GE(v.current.pan, 0.0f) << dx;
        EXPECT_LT(v.current.pan, 360.0f) << dx;
    }
    // A second, undragged view is used so that the expected pan rests on a single drag.
    dwrpViewState w = freshView();
    const float before = w.current.pan;
    drag(w, 1920, 0);
    // Zoom turns 1920 pointer pixels into source pixels, and pixelsPerDegree turns those into
    // degrees. The sum is wrapped because it may pass 360.
    const float turn = 1920.0f * w.current.zoom / w.pixelsPerDegree;
    EXPECT_NEAR(w.current.pan, dwrp::wrapDegrees(before + turn), 1e-3f);
}

TEST(ViewModeZero, ZoomLimitsAndFullWidthRotation) {
    dwrpViewState v = viewInMode(0);
    // Positive steps zoom in, which makes the zoom value smaller: 0.2 is the near limit and 1.0
    // the whole picture.
    dwrp::viewZoom(v, 500);
    EXPECT_FLOAT_EQ(v.current.zoom, 0.2f);
    dwrp::viewZoom(v, -500);
    EXPECT_FLOAT_EQ(v.current.zoom, 1.0f);

    // Rotation is measured against the pointer area, not the view: with a width of 640, a drag of
    // 160 is a quarter turn, 90 degrees, and the following 640 is a full turn that ends at 90
    // again.
    dwrp::viewSetPointerSize(v, 640, 360);
    drag(v, 160, 0);
    EXPECT_NEAR(v.current.pan, 90.0f, 1e-4f);
    drag(v, 640, 0);
    EXPECT_NEAR(v.current.pan, 90.0f, 1e-3f);
}

TEST(ViewModeEleven, ZoomLimitsAndVisiblePartStaysInTheFrame) {
    dwrpViewState v = viewInMode(11);
    dwrp::viewZoom(v, 1000);
    EXPECT_FLOAT_EQ(v.current.zoom, 0.015625f);
    dwrp::viewZoom(v, -1000);
    EXPECT_FLOAT_EQ(v.current.zoom, 1.0f);

    dwrp::viewZoom(v, 20);
    const float z = v.current.zoom;
    // Without room to move, the position checks below would pass trivially, so the test stops here
    // unless less than half the frame is visible.
    ASSERT_LT(z, 0.5f);
    const struct {
        int dx, dy;
    } moves[] = {{100000, 0}, {-100000, 0}, {0, 100000}, {0, -100000}, {300, -200}, {-7, 9}};
    for (const auto& mv : moves) {
        const dwrpViewParams saved = v.current;
        dwrp::viewMovePosition(v, saved, mv.dx, mv.dy);
        // Position runs from -1 to 1 across the frame and zoom is half the visible extent, so the
        // visible part lies inside when |pos| + zoom is at most 1. At zoom 0.25 the centre may go
        // no further than 0.75. The small slack absorbs float rounding.
        EXPECT_LE(std::fabs(v.current.posX) + z, 1.0f + 1e-6f) << mv.dx;
        EXPECT_LE(std::fabs(v.current.posY) + z, 1.0f + 1e-6f) << mv.dy;
    }
    // Moving right by the whole view shows the left edge of the frame.
    const dwrpViewParams saved = v.current;
    dwrp::viewMovePosition(v, saved, 100000, 0);
    EXPECT_FLOAT_EQ(v.current.posX, -1.0f + z);
}

TEST(ViewModeFive, WheelStepsMoveTheRadiusByOnePixelAndLeavingAdoptsTheMovedCircle) {
    dwrpViewState v = viewInMode(5);
    const float r0 = v.current.radius;
    EXPECT_FLOAT_EQ(r0, 720.0f);
    // Unlike in the other modes, the wheel changes the circle's radius here: 720 goes to 721, 722,
    // 719 and then 724.
    for (float steps : {1.0f, 1.0f, -3.0f, 5.0f}) {
        const float before = v.current.radius;
        dwrp::viewZoom(v, steps);
        EXPECT_FLOAT_EQ(v.current.radius, before + steps);
    }
    // How a move shows on screen is checked on the pixels; here only that it moved.
    const dwrpViewParams saved = v.current;
    dwrp::viewMovePosition(v, saved, 40, 30);
    const float cx = v.current.posX, cy = v.current.posY, r = v.current.radius;
    EXPECT_NE(cx, 768.0f);
    EXPECT_NE(cy, 768.0f);

    // Setting the same sizes again, as callers do before every frame, keeps the circle.
    dwrp::viewSetViewSize(v, 1920, 1080);
    dwrp::viewSetImageSize(v, 1536, 1536);
    EXPECT_EQ(v.current.posX, cx);
    EXPECT_EQ(v.current.radius, r);

    const float ppdBefore = v.pixelsPerDegree;
    // Leaving mode 5 makes the adjusted circle the one that the other modes use: centre, lens
    // radius and R90 follow it, and so does the radius kept for mode 0. Degrees then cover
    // proportionally more or fewer pixels, hence the ratio r / 720.
    dwrp::viewSetMode(v, 1);
    EXPECT_EQ(v.centreX, cx);
    EXPECT_EQ(v.centreY, cy);
    EXPECT_EQ(v.lens.radiusPx, r);
    EXPECT_NEAR(v.lens.R90, r, 1e-2f);  // lens 2: the circle is the 90-degree circle
    EXPECT_EQ(v.saved[0].radius, r);
    EXPECT_NEAR(v.pixelsPerDegree / ppdBefore, r / 720.0f, 1e-5f);

    // A radius restored from a record survives the renormalisation.
    dwrp::viewSetMode(v, 5);
    dwrpViewRecord rec = dwrp::viewGetRecord(v);
    rec.radius = 600.0f;
    dwrp::viewSetRecord(v, rec);
    EXPECT_FLOAT_EQ(v.current.radius, 600.0f);
}

TEST(ViewModeSix, CentreStaysInsideTheLensFieldAndPanIsSigned) {
    dwrpViewState v = viewInMode(6, 4);
    const struct {
        int dx, dy, dRot;
    } drags[] = {{100000, 0, 0}, {0, 100000, 30}, {-100000, -100000, 200}, {5000, -70000, -45}};
    // The drags run on one view without a reset, so the limit is also tested from positions
    // already clamped and with the roll changed by earlier drags.
    for (const auto& d : drags) {
        drag(v, d.dx, d.dy, d.dRot);
        const float dist =
            std::sqrt(v.current.posX * v.current.posX + v.current.posY * v.current.posY);
        EXPECT_LE(dist, v.lens.maxDeg + 1e-3f);
        // The position is the centre's offset from the lens axis in degrees, and tilt is derived
        // from its length: 30 degrees off the axis gives tilt 60.
        EXPECT_NEAR(v.current.tilt, 90.0f - dist, 1e-4f);
        EXPECT_GE(v.current.pan, -180.0f);
        EXPECT_LE(v.current.pan, 180.0f);
    }
    // A far drag stops exactly at the limit for the current roll.
    drag(v, 0, -100000);
    const float dist = std::sqrt(v.current.posX * v.current.posX + v.current.posY * v.current.posY);
    EXPECT_LT(dist, v.lens.maxDeg);
    // The lower bound shows that the drag really moved the centre, since a view left on the axis
    // would also meet the upper limit.
    EXPECT_GT(dist, 10.0f);
}

TEST(ViewPanoramas, AspectPointThreeKeepsTheBandAndMovesTheExcess) {
    for (int mode : {2, 3, 9, 10}) {
        SCOPED_TRACE(mode);
        dwrpViewState v = freshView();
        dwrp::viewSetPanoramaAspect(v, 0.3f);
        dwrp::viewSetMode(v, mode);
        // In the panoramas zoom is half the height of the band in source pixels, so the widest
        // band is half the ring between the inner and outer radius.
        const float h2 = (v.outerRadius - v.innerRadius) / 2.0f;

        dwrp::viewZoom(v, 200);  // far in
        EXPECT_FLOAT_EQ(v.current.zoom, 0.1f);
        EXPECT_FLOAT_EQ(v.current.scale, 1.0f);

        dwrp::viewZoom(v, -200);  // far out
        EXPECT_FLOAT_EQ(v.current.zoom, h2);
        if (mode == 3 || mode == 10) {
            EXPECT_GT(v.current.scale, 1.0f);
            EXPECT_LT(v.panoFitY, 1.0f);
        } else {
            // Two strips of 180 degrees are wider than 0.3 high, so the excess goes into the
            // horizontal fit alone.
            EXPECT_FLOAT_EQ(v.current.scale, 1.0f);
            EXPECT_LT(v.panoFitX, 1.0f);
        }
        // The band stays inside the usable ring whatever the drag.
        drag(v, 0, 100000);
        // At the widest zoom the band fills the ring, so both checks together hold its radius
        // midway between the two edges, however far the drag goes.
        EXPECT_GE(v.current.radius - v.current.zoom, v.innerRadius - 1e-3f);
        drag(v, 0, -100000);
        EXPECT_LE(v.current.radius + v.current.zoom, v.outerRadius + 1e-3f);
    }
}

TEST(ViewMirroring, ReversesDragDirections) {
    for (int mode : {1, 4, 2}) {
        SCOPED_TRACE(mode);
        dwrpViewState plain = viewInMode(mode);
        dwrpViewState mirrored = viewInMode(mode);
        // Flip 3 mirrors both axes: a mirrored drag of -60 down or -80 across must land where the
        // plain view lands with +60 or +80.
        dwrp::viewSetFlip(mirrored, 3);
        EXPECT_EQ(dwrp::viewGetFlip(mirrored), 3);
        drag(plain, 0, 60);
        drag(mirrored, 0, -60);
        EXPECT_NEAR(plain.current.tilt, mirrored.current.tilt, 1e-4f);
        drag(plain, 80, 0);
        drag(mirrored, -80, 0);
        EXPECT_NEAR(plain.current.pan, mirrored.current.pan, 1e-3f);
    }
    dwrpViewState v = freshView();
    // The value 4 is not kept as given; the flip reads back as 0.
    dwrp::viewSetFlip(v, 4);
    EXPECT_EQ(dwrp::viewGetFlip(v), 0);
}

TEST(ViewRecord, PanFourHundredComesBackAsForty) {
    for (int mode : {1, 4, 2, 3}) {
        SCOPED_TRACE(mode);
        dwrpViewState v = viewInMode(mode);
        dwrpViewRecord rec = dwrp::viewGetRecord(v);
        // Pan is an angle, so a record beyond a full turn is wrapped, 400 - 360 = 40, and not
        // clamped like zoom or tilt.
        rec.pan = 400.0f;
        dwrp::viewSetRecord(v, rec);
        EXPECT_NEAR(dwrp::viewGetRecord(v).pan, 40.0f, 1e-4f);
    }
}

TEST(ViewRecord, RoundTripInsideLimitsLeavesTheViewAndOutsideIsClamped) {
    for (int mode : {0, 1, 2, 4, 5, 6, 11}) {
        SCOPED_TRACE(mode);
        dwrpViewState v = viewInMode(mode);
        // Moves the view off its defaults first; otherwise a setter that merely reset the view
        // could pass the round trip.
        drag(v, 37, 21);
        dwrp::viewZoom(v, 1);
        const dwrpViewRecord rec = dwrp::viewGetRecord(v);
        dwrp::viewSetRecord(v, rec);
        const dwrpViewRecord back = dwrp::viewGetRecord(v);
        EXPECT_FLOAT_EQ(back.pan, rec.pan);
        EXPECT_FLOAT_EQ(back.tilt, rec.tilt);
        EXPECT_FLOAT_EQ(back.zoom, rec.zoom);
        EXPECT_FLOAT_EQ(back.posX, rec.posX);
        EXPECT_FLOAT_EQ(back.radius, rec.radius);
    }
    dwrpViewState v = freshView();
    dwrpViewRecord rec = dwrp::viewGetRecord(v);
    rec.zoom = 1e6f;
    rec.tilt = 120.0f;
    dwrp::viewSetRecord(v, rec);
    EXPECT_FLOAT_EQ(v.current.zoom, v.maxZoom);
    EXPECT_FLOAT_EQ(v.current.tilt, 90.0f);
}

TEST(ViewSizes, ImageSizeScalesTheCircleAndKeepsDegenerateSizesOut) {
    dwrpViewState v = viewInMode(1, 4);
    dwrp::viewSetImageSize(v, 1920, 1080);
    // The circle scales with the shorter side of the image: 720 * 1080 / 1536 = 506.25. The centre
    // goes to the middle of the new size.
    EXPECT_FLOAT_EQ(v.lens.radiusPx, 720.0f * 1080.0f / 1536.0f);
    EXPECT_FLOAT_EQ(v.centreX, 960.0f);
    EXPECT_FLOAT_EQ(v.centreY, 540.0f);
    EXPECT_NEAR(v.lens.R90, v.lens.radiusPx * 1.8268f / 2.3001f, 1e-2f);

    // A zero dimension must not replace the stored size, and the finite minZoom shows that it did
    // not reach the derived limits either.
    dwrp::viewSetImageSize(v, 0, 1080);
    dwrp::viewSetViewSize(v, 640, 0);
    EXPECT_EQ(v.imageWidth, 1920);
    EXPECT_EQ(v.viewHeight, 1080);
    EXPECT_TRUE(std::isfinite(v.minZoom));

    // Lens change keeps the circle, rebuilds the derived values.
    const float r = v.lens.radiusPx;
    dwrp::viewSetLens(v, 2);
    EXPECT_EQ(v.lens.lensNumber, 2);
    EXPECT_EQ(v.lens.radiusPx, r);
    // R90 depends on the lens as well as the radius: with the circle unchanged at 506.25, it rises
    // from about 402 for lens 4 to the full radius for lens 2.
    EXPECT_NEAR(v.lens.R90, r, 1e-2f);
}

TEST(ViewReset, RestoresDefaultsOfTheCurrentMode) {
    dwrpViewState v = freshView();
    const dwrpViewParams start = v.current;
    drag(v, 300, 300);
    dwrp::viewZoom(v, 4);
    dwrp::viewResetCurrent(v);
    EXPECT_FLOAT_EQ(v.current.pan, start.pan);
    EXPECT_FLOAT_EQ(v.current.tilt, start.tilt);
    // The default zoom makes half the view height, 540 pixels, span 40 degrees, the inverse of the
    // arctangent in the tilt test. With R90 near 720 that is about 0.839 * 720 / 540 = 1.119.
    EXPECT_FLOAT_EQ(v.current.zoom, std::tan(40.0f * 0.017453292f) * v.lens.R90 / 540.0f);
}

}  // namespace
