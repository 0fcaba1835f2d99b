// The six layouts' integer geometry, guards and the active panel's places.
#include <gtest/gtest.h>

#include "halvue/app/layout_geometry.h"

namespace halvue {
namespace {

using Visibility = PanelPlacement::Visibility;

// PlanLayout takes the left and right edges of the area, then its height and the active panel's
// index. The right edge is exclusive, so 100 to 900 gives a rect 800 wide.
TEST(LayoutGeometryTest, OneViewGivesTheActivePanelTheWholeArea) {
    const LayoutPlan plan = PlanLayout(kLayout1View, 100, 900, 600, 5, DefaultSlots());
    ASSERT_TRUE(plan.placed);
    for (int k = 0; k < kPanelCount; ++k) {
        EXPECT_EQ(plan.panels[k].visibility, k == 5 ? Visibility::kShow : Visibility::kHide) << k;
    }
    EXPECT_EQ(plan.panels[5].rect, QRect(100, 0, 800, 600));
}

// The width is 851 - 50 = 801, which halves to 400 and leaves 401 for the right column. The height
// 601 likewise gives rows of 300 and 301, so the four rects cover the area with no gap.
TEST(LayoutGeometryTest, FourViewSplitsAnOddWidthWithTheRemainderOnTheRight) {
    const LayoutPlan plan = PlanLayout(kLayout4View, 50, 851, 601, 0, DefaultSlots());
    ASSERT_TRUE(plan.placed);
    EXPECT_EQ(plan.panels[0].rect, QRect(50, 0, 400, 300));
    EXPECT_EQ(plan.panels[1].rect, QRect(450, 0, 401, 300));
    EXPECT_EQ(plan.panels[2].rect, QRect(50, 300, 400, 301));
    EXPECT_EQ(plan.panels[3].rect, QRect(450, 300, 401, 301));
    for (int k = 4; k < kPanelCount; ++k)
        EXPECT_EQ(plan.panels[k].visibility, Visibility::kHide) << k;
}

TEST(LayoutGeometryTest, NineViewCellsNeverStretch) {
    // The 100 pixels between 10 and 110 divide into three columns of 33, which fill 99.
    // QRect::right() is left + width - 1, so the last column ends at 76 + 33 - 1 = 108.
    const LayoutPlan plan = PlanLayout(kLayout9View, 10, 110, 90, 0, DefaultSlots());
    ASSERT_TRUE(plan.placed);
    for (int s = 1; s <= 9; ++s) {
        // The default slots put panel s - 1 into slot s, and slots run row by row: slot 6 is
        // column 2 of row 1, with its corner at (76, 30).
        const QRect cell = plan.panels[s - 1].rect;
        EXPECT_EQ(cell.size(), QSize(33, 30)) << s;
        EXPECT_EQ(cell.topLeft(), QPoint(10 + 33 * ((s - 1) % 3), 30 * ((s - 1) / 3))) << s;
    }
    // One column of pixels on the right stays empty.
    EXPECT_EQ(plan.panels[8].rect.right(), 108);
    for (int k = 9; k < kPanelCount; ++k)
        EXPECT_EQ(plan.panels[k].visibility, Visibility::kHide) << k;
}

TEST(LayoutGeometryTest, NineView2PutsTheActivePanelLargeAndLeavesItsCellEmpty) {
    auto places = DefaultSlots();
    // The area is a grid of five by five cells of 100 pixels. The large place takes four by four
    // of them, and the nine slots share the bottom row and the right column.
    const LayoutPlan plan = PlanLayout(kLayout9View2, 0, 500, 500, 2, places);  // panel 2: slot 3
    ASSERT_TRUE(plan.placed);
    EXPECT_EQ(plan.panels[2].rect, QRect(0, 0, 400, 400));
    EXPECT_EQ(plan.emptyCell, QRect(200, 400, 100, 100));
    // Slots 1 to 5 run along the bottom row from the left, then slots 6 to 9 climb the right
    // column.
    const QPoint expected[9] = {{0, 400},   {100, 400}, {200, 400}, {300, 400}, {400, 400},
                                {400, 300}, {400, 200}, {400, 100}, {400, 0}};
    for (int k = 0; k < 9; ++k) {
        if (k == 2)
            continue;
        EXPECT_EQ(plan.panels[k].rect, QRect(expected[k], QSize(100, 100))) << k;
    }
    // An active panel without a slot is hidden.
    const LayoutPlan unplaced = PlanLayout(kLayout9View2, 0, 500, 500, 12, places);
    // Only the first nine panels have a default slot. Panel 12 has none, and being active does not
    // earn it the large place.
    EXPECT_EQ(unplaced.panels[12].visibility, Visibility::kHide);
}

TEST(LayoutGeometryTest, SixteenViewGrid) {
    const LayoutPlan plan = PlanLayout(kLayout16View, 20, 423, 403, 0, DefaultSlots());
    ASSERT_TRUE(plan.placed);
    for (int k = 0; k < kPanelCount; ++k) {
        // Places follow the panel index here, not the slot, so panels without a slot are shown
        // too. Panel 6 is column 2 of row 1, at (220, 100).
        EXPECT_EQ(plan.panels[k].rect, QRect(20 + 100 * (k % 4), 100 * (k / 4), 100, 100)) << k;
        EXPECT_EQ(plan.panels[k].visibility, Visibility::kShow);
    }
}

TEST(LayoutGeometryTest, SixteenView2ShowsEveryPanelWithTheActiveOneInTheCentre) {
    const LayoutPlan plan = PlanLayout(kLayout16View2, 0, 500, 500, 7, DefaultSlots());
    ASSERT_TRUE(plan.placed);
    for (int k = 0; k < kPanelCount; ++k)
        EXPECT_EQ(plan.panels[k].visibility, Visibility::kShow) << k;
    // The centre covers three by three cells of a five by five grid, which leaves 16 border cells,
    // one for each panel.
    EXPECT_EQ(plan.panels[7].rect, QRect(100, 100, 300, 300));
    EXPECT_EQ(plan.emptyCell, QRect(400, 100, 100, 100));  // panel 7's border cell (4, 1)
    // The border is numbered anticlockwise: after (4, 1) it turns at the top right corner, runs
    // left through panel 9 to panel 12 in the corner, then down to panel 15.
    EXPECT_EQ(plan.panels[12].rect, QRect(0, 0, 100, 100));
    EXPECT_EQ(plan.panels[15].rect, QRect(0, 300, 100, 100));
    EXPECT_EQ(plan.panels[9].rect, QRect(300, 0, 100, 100));
    // No panel overlaps another.
    for (int a = 0; a < kPanelCount; ++a)
        for (int b = a + 1; b < kPanelCount; ++b)
            EXPECT_FALSE(plan.panels[a].rect.intersects(plan.panels[b].rect));
}

TEST(LayoutGeometryTest, NarrowAreasLeaveThePanelsWhereTheyAre) {
    const struct {
        int layout;
        int width;
        bool placed;
    } cases[] = {{kLayout1View, 19, false},  {kLayout1View, 20, true},   {kLayout4View, 19, false},
                 {kLayout9View, 29, false},  {kLayout9View, 30, true},   {kLayout9View2, 29, false},
                 {kLayout16View, 29, false}, {kLayout16View2, 29, false}};
    for (const auto& c : cases) {
        // The left edge is not zero, so the limits are seen to apply to the width, not to the
        // right edge.
        const LayoutPlan plan = PlanLayout(c.layout, 100, 100 + c.width, 400, 0, DefaultSlots());
        EXPECT_EQ(plan.placed, c.placed) << c.layout << " " << c.width;
        if (!c.placed) {
            // A refused plan must not ask for a move of any panel, or the panels would jump to
            // rects that were never worked out.
            for (const auto& p : plan.panels) EXPECT_FALSE(p.move);
        }
    }
    // The sixteen-panel layouts show every panel even when too narrow to place them.
    const LayoutPlan narrow = PlanLayout(kLayout16View, 100, 110, 400, 0, DefaultSlots());
    for (const auto& p : narrow.panels) EXPECT_EQ(p.visibility, Visibility::kShow);
}

}  // namespace
}  // namespace halvue
