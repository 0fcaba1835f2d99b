// Pointer drags, wheel turns and held buttons as steering steps: the movement as the user
// made it, whatever the mode (the renderer side turns it into each mode's change).
#include <gtest/gtest.h>

#include "halvue/view/pointer_steps.h"

namespace halvue {
namespace {

TEST(PointerStepsTest, DragIsThePointerMovementRightAndDownPositive) {
    const dwrp::Step step = PointerDragStep(100, 100, 107, 95);
    EXPECT_EQ(step.dx, 7);
    EXPECT_EQ(step.dy, -5);
    EXPECT_EQ(step.zoom, 0);
}

TEST(PointerStepsTest, WheelNotchIsThreeStepsTruncatedTowardsZero) {
    const struct {
        int delta;
        int steps;
    } cases[] = {{120, 3}, {-120, -3}, {240, 6},  {30, 0}, {-30, 0},
                 {35, 0},  {36, 1},    {-71, -1}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(WheelSteps(c.delta), c.steps) << c.delta;
}

TEST(PointerStepsTest, HeldButtonsMoveAsThePointerWouldWithTheirPrecedence) {
    const struct {
        int flags;
        int dx, dy, zoom;
    } cases[] = {
        {0x01, 0, -2, 0},  // up: as a pointer moving up
        {0x02, 0, 2, 0},   // down
        {0x03, 0, 2, 0},   // down beats up
        {0x08, 2, 0, 0},   // right
        {0x04, -2, 0, 0},  // left
        {0x0C, -2, 0, 0},  // left beats right
        {0x44, 2, 0, 0},   // 0x40 beats left
        {0x10, 0, 0, 2},   // zoom in
        {0x30, 0, 0, -2},  // zoom out beats zoom in
        {0x09, 2, -2, 0},
    };
    for (const auto& c : cases) {
        const dwrp::Step step = ButtonStep(c.flags, 2);
        EXPECT_EQ(step.dx, c.dx) << c.flags;
        EXPECT_EQ(step.dy, c.dy) << c.flags;
        EXPECT_EQ(step.zoom, c.zoom) << c.flags;
    }
}

}  // namespace
}  // namespace halvue
