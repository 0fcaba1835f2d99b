// ViewModeCode: every button transition, the Dewarp switch and the renderer table.
#include <gtest/gtest.h>

#include "halvue/app/view_mode.h"

namespace halvue {
namespace {

using B = ModeButton;

// Checks three pure functions against tables of input and expected output. A dewarped code has the
// mount in its high digit (1 orth, 2 desk, 4 ceiling) and the view in its low digit (1 ring, 2
// around, 4 panorama, 8 around4); 0, 1 and 2 are the same mounts without dewarping. A mount button
// replaces the high digit and keeps the view, so desk turns 0x44 into 0x24, while a view button
// replaces the low digit. Orth has only ring and around, so 0x24 becomes 0x11 there.
TEST(ViewModeTest, ButtonTransitions) {
    const struct {
        int code;
        ModeButton button;
        bool dewarp;
        int next;
    } cases[] = {
        // Orth
        {0x11, B::kOrth, true, 0x11},
        {0x12, B::kOrth, true, 0x12},
        {0x22, B::kOrth, true, 0x12},
        {0x42, B::kOrth, true, 0x12},
        {0x24, B::kOrth, true, 0x11},
        {0x48, B::kOrth, true, 0x11},
        {0x21, B::kOrth, false, 0},
        {2, B::kOrth, true, 0x11},
        // Desk
        {0x21, B::kDesk, true, 0x21},
        {0x12, B::kDesk, true, 0x22},
        {0x42, B::kDesk, true, 0x22},
        {0x44, B::kDesk, true, 0x24},
        {0x48, B::kDesk, true, 0x28},
        {0x41, B::kDesk, true, 0x21},
        {0x11, B::kDesk, false, 1},
        // Ceil
        {0x41, B::kCeil, true, 0x41},
        {0x12, B::kCeil, true, 0x42},
        {0x22, B::kCeil, true, 0x42},
        {0x24, B::kCeil, true, 0x44},
        {0x28, B::kCeil, true, 0x48},
        {0x11, B::kCeil, true, 0x41},
        {0x21, B::kCeil, false, 2},
        // Ring
        {0x21, B::kRing, true, 0x21},
        {0x12, B::kRing, true, 0x11},
        {0x24, B::kRing, true, 0x21},
        {0x48, B::kRing, true, 0x41},
        {0, B::kRing, true, 0x41},
        {128, B::kRing, true, 0x41},
        // Around
        {0x22, B::kAround, true, 0x22},
        {0x11, B::kAround, true, 0x12},
        {0x24, B::kAround, true, 0x22},
        {0x41, B::kAround, true, 0x42},
        {1, B::kAround, true, 1},
        {0, B::kAround, true, 0},
        // Pano
        {0x11, B::kPano, true, 0x11},
        {0x12, B::kPano, true, 0x12},
        {0x21, B::kPano, true, 0x24},
        {0x48, B::kPano, true, 0x44},
        {0x44, B::kPano, true, 0x44},
        {1, B::kPano, true, 1},
        // Around4
        {0x12, B::kAround4, true, 0x12},
        {0x22, B::kAround4, true, 0x28},
        {0x41, B::kAround4, true, 0x48},
        {2, B::kAround4, true, 2},
    };
    for (const auto& c : cases) {
        // The message prints codes in decimal, so a failure for 0x24 reads as code 36.
        EXPECT_EQ(NextViewModeCode(c.code, c.button, c.dewarp), c.next)
            << "code " << c.code << " button " << static_cast<int>(c.button) << " dewarp "
            << c.dewarp;
    }
}

TEST(ViewModeTest, RendererModeAndMirrorOfEveryCode) {
    // Mirror 3 goes with the ceiling mount, codes 2 and 0x41 to 0x48. The last row holds codes
    // that end up at mode 0 without mirroring, including 0x14 and 0x99, which are not valid pairs
    // of mount and view.
    const struct {
        int code;
        int mode;
        int mirror;
    } cases[] = {
        {0, 11, 0},   {1, 11, 0},   {2, 11, 3},   {0x12, 6, 0}, {0x22, 1, 0}, {0x24, 2, 0},
        {0x28, 4, 0}, {0x41, 0, 3}, {0x42, 1, 3}, {0x44, 2, 3}, {0x48, 4, 3}, {128, 5, 0},
        {0x11, 0, 0}, {0x21, 0, 0}, {0x14, 0, 0}, {0x99, 0, 0},
    };
    for (const auto& c : cases) {
        const RendererMode on = RendererModeForCode(c.code, true);
        EXPECT_EQ(on.mode, c.mode) << c.code;
        EXPECT_EQ(on.mirror, c.mirror) << c.code;
        // Without dewarping every code shows the raw frame; a ceiling mount stays mirrored.
        const RendererMode off = RendererModeForCode(c.code, false);
        EXPECT_EQ(off.mode, 11) << c.code;
        EXPECT_EQ(off.mirror, c.mirror) << c.code;
    }
}

TEST(ViewModeTest, DewarpSwitchKeepsTheMount) {
    // Switching off keeps only the mount: 0x28 becomes 1 and 0x44 becomes 2. Switching on gives
    // the ring view: a code that is already dewarped keeps its mount, as 0x24 becomes 0x21, while
    // 0, 1 and 2 all become 0x41.
    const struct {
        int code;
        bool on;
        int next;
    } cases[] = {
        {0x12, false, 0}, {0x28, false, 1}, {0x44, false, 2},   {128, false, 2},    {0, true, 0x41},
        {1, true, 0x41},  {2, true, 0x41},  {0x12, true, 0x11}, {0x24, true, 0x21},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DewarpSwitchCode(c.code, c.on), c.next) << c.code << " " << c.on;
}

}  // namespace
}  // namespace halvue
