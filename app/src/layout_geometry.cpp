/*
 * Computes the panel rectangles and visibilities for the six layouts without touching a widget.
 * PlanLayout starts from a plan that changes nothing, fills in one placement per panel and sets
 * `placed` last, so an early return reports that nothing was moved. Cell sizes come from integer
 * division; except in 1VIEW and 4VIEW, leftover pixels stay unused at the right and bottom.
 */
#include "halvue/app/layout_geometry.h"

namespace halvue {

namespace {

using Visibility = PanelPlacement::Visibility;

// Also sets the visibility, so it overrides a hide or show decided earlier for the panel.
void Place(PanelPlacement& panel, int x, int y, int w, int h) {
    panel.move = true;
    panel.rect = QRect(x, y, w, h);
    panel.visibility = Visibility::kShow;
}

// Border cells (column, row) of the 5 x 5 grid: the nine places of 9VIEW2 use the first nine,
// the panels of 16VIEW2 all sixteen.
constexpr int kBorderCells[kPanelCount][2] = {
    {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {4, 3}, {4, 2}, {4, 1},
    {4, 0}, {3, 0}, {2, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 3},
};

}  // namespace

std::array<int, kPanelCount> DefaultSlots() {
    std::array<int, kPanelCount> places{};
    // Places count from 1 because 0 means unplaced; the value initialisation leaves the other
    // panels at 0.
    for (int i = 0; i < 9; ++i) places[i] = i + 1;
    return places;
}

LayoutPlan PlanLayout(int layout, int L, int R, int B, int active,
                      const std::array<int, kPanelCount>& places) {
    LayoutPlan plan;
    const int W = R - L;
    auto& panels = plan.panels;
    switch (layout) {
        case kLayout1View:
            if (W < 20)
                return plan;
            // Hiding comes first, since Place then shows the active panel again. `active` must be
            // a valid panel index.
            for (int k = 0; k < kPanelCount; ++k) panels[k].visibility = Visibility::kHide;
            Place(panels[active], L, 0, W, B);
            break;
        case kLayout4View: {
            if (W < 20)
                return plan;
            // The second column and row take the odd pixel: a width of 601 gives columns of 300
            // and 301.
            const int h = W / 2;
            const int v = B / 2;
            for (int k = 0; k < kPanelCount; ++k) {
                switch (places[k]) {
                    case 1:
                        Place(panels[k], L, 0, h, v);
                        break;
                    case 2:
                        Place(panels[k], L + h, 0, R - L - h, v);
                        break;
                    case 3:
                        Place(panels[k], L, v, h, B - v);
                        break;
                    case 4:
                        Place(panels[k], L + h, v, R - L - h, B - v);
                        break;
                    default:
                        panels[k].visibility = Visibility::kHide;
                        break;
                }
            }
            break;
        }
        case kLayout9View: {
            if (W < 30)
                return plan;
            const int c = W / 3;
            const int r = B / 3;
            for (int k = 0; k < kPanelCount; ++k) {
                const int s = places[k];
                if (s >= 1 && s <= 9) {
                    // Places run row by row: place 6 gives column 5 % 3 = 2 and row 5 / 3 = 1, the
                    // right end of the middle row.
                    Place(panels[k], L + c * ((s - 1) % 3), r * ((s - 1) / 3), c, r);
                } else {
                    panels[k].visibility = Visibility::kHide;
                }
            }
            break;
        }
        case kLayout9View2: {
            if (W < 30)
                return plan;
            const int c = W / 5;
            const int r = B / 5;
            for (int k = 0; k < kPanelCount; ++k) {
                const int s = places[k];
                const bool slotted = s >= 1 && s <= 9;
                if (k == active) {
                    if (slotted) {
                        // The active panel fills columns and rows 0..3. The nine places lie in
                        // column 4 and row 4, so the large panel covers none of them.
                        Place(panels[k], L, 0, 4 * c, 4 * r);
                        plan.emptyCell =
                            QRect(L + c * kBorderCells[s - 1][0], r * kBorderCells[s - 1][1], c, r);
                    } else {
                        // Without a place the active panel is hidden too, the large area stays
                        // free and `emptyCell` stays null.
                        panels[k].visibility = Visibility::kHide;
                    }
                } else if (slotted) {
                    Place(panels[k], L + c * kBorderCells[s - 1][0], r * kBorderCells[s - 1][1], c,
                          r);
                } else {
                    panels[k].visibility = Visibility::kHide;
                }
            }
            break;
        }
        case kLayout16View:
        case kLayout16View2: {
            // Done before the width check so that it also holds for a narrow area. These two
            // layouts ignore `places`; the panel's index picks its cell.
            for (int k = 0; k < kPanelCount; ++k) panels[k].visibility = Visibility::kShow;
            if (W < 30)
                return plan;
            if (layout == kLayout16View) {
                const int c = W / 4;
                const int r = B / 4;
                for (int k = 0; k < kPanelCount; ++k)
                    Place(panels[k], L + c * (k % 4), r * (k / 4), c, r);
            } else {
                const int c = W / 5;
                const int r = B / 5;
                for (int k = 0; k < kPanelCount; ++k) {
                    const QRect cell(L + c * kBorderCells[k][0], r * kBorderCells[k][1], c, r);
                    if (k == active) {
                        // The border takes all sixteen outer cells, which leaves the 3 x 3 middle
                        // for the active panel. With L = 200 and W = 1000, c is 200, so it starts
                        // at x = 400 and is 600 wide.
                        Place(panels[k], L + c, r, 3 * c, 3 * r);
                        plan.emptyCell = cell;
                    } else {
                        Place(panels[k], cell.x(), cell.y(), c, r);
                    }
                }
            }
            break;
        }
        default:
            // An unknown layout leaves every panel as it is.
            return plan;
    }
    plan.placed = true;
    return plan;
}

}  // namespace halvue
