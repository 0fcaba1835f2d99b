// Signs of pointer drags, wheel steps and button steps per projection mode.
#include <gtest/gtest.h>

#include "halvue/view/pointer_steps.h"

namespace halvue {
namespace {

TEST(PointerStepsTest, DragRightIsPositiveAndUpDependsOnTheMode) {
    // Dragging 7 to the right and 5 upwards (y shrinks) in every mode.
    for (int mode = 0; mode < 12; ++mode) {
        const ViewStep step = PointerDragStep(mode, 100, 100, 107, 95);
        EXPECT_EQ(step.dx, 7) << mode;
        const bool inverted = mode == 1 || mode == 2 || mode == 4 || mode == 11;
        EXPECT_EQ(step.dy, inverted ? -5 : 5) << mode;
        EXPECT_EQ(step.movesPosition, mode == 5 || mode == 11) << mode;
        EXPECT_EQ(step.zoom, 0);
    }
}

TEST(PointerStepsTest, WheelNotchIsThreeStepsTruncatedTowardsZero) {
    const struct {
        int delta;
        int steps;
    } cases[] = {{120, 3}, {-120, -3}, {240, 6},  {30, 0}, {-30, 0},
                 {35, 0},  {36, 1},    {-71, -1}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(WheelSteps(c.delta), c.steps) << c.delta;
}

TEST(PointerStepsTest, ButtonFlagsWithTheirPrecedence) {
    const struct {
        int mode;
        int flags;
        int dx, dy, zoom;
    } cases[] = {
        {0, 0x01, 0, 2, 0},   // up
        {0, 0x02, 0, -2, 0},  // down
        {0, 0x03, 0, -2, 0},  // down beats up
        {0, 0x08, 2, 0, 0},   // right
        {0, 0x04, -2, 0, 0},  // left
        {0, 0x0C, -2, 0, 0},  // left beats right
        {0, 0x44, 2, 0, 0},   // 0x40 beats left
        {0, 0x10, 0, 0, 2},   // zoom in
        {0, 0x30, 0, 0, -2},  // zoom out beats zoom in
        {1, 0x01, 0, -2, 0},  // inverted modes negate the vertical step
        {11, 0x02, 0, 2, 0}, {6, 0x09, 2, 2, 0},
    };
    for (const auto& c : cases) {
        const ViewStep step = ButtonStep(c.mode, c.flags, 2);
        EXPECT_EQ(step.dx, c.dx) << c.mode << " " << c.flags;
        EXPECT_EQ(step.dy, c.dy) << c.mode << " " << c.flags;
        EXPECT_EQ(step.zoom, c.zoom) << c.mode << " " << c.flags;
    }
}

}  // namespace
}  // namespace halvue
