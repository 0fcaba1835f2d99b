// The six panel layouts: where each panel goes in the view area. Pure functions; thread-safe.
#pragma once

#include <QRect>

#include <array>

#include "halvue/config/records.h"

namespace halvue {

enum Layout : int {
    kLayout1View = 0,
    kLayout4View = 1,
    kLayout9View = 2,
    kLayout9View2 = 3,
    kLayout16View = 4,
    kLayout16View2 = 5,
    kLayoutCount = 6,
};

// What a layout does to one panel: move it (when `move`) and show, hide or leave it.
struct PanelPlacement {
    enum class Visibility { kKeep, kShow, kHide };
    bool move = false;
    QRect rect;
    Visibility visibility = Visibility::kKeep;
};

struct LayoutPlan {
    // False when the view area was too narrow: nothing moves (16VIEW and 16VIEW2 still show
    // every panel).
    bool placed = false;
    std::array<PanelPlacement, kPanelCount> panels{};
    // The active panel's own cell in 9VIEW2 and 16VIEW2, which stays empty.
    QRect emptyCell;
};

// The view area spans x from `left` to `right` and y from 0 to `bottom`; `places` are the
// panels' layout places (0: not placed). Integer arithmetic; cells never stretch.
LayoutPlan PlanLayout(int layout, int left, int right, int bottom, int active,
                      const std::array<int, kPanelCount>& places);

// The places panels start with: panels 0..8 in places 1..9, the rest unplaced.
std::array<int, kPanelCount> DefaultSlots();

}  // namespace halvue
