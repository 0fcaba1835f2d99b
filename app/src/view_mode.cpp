/*
 * Maps view mode codes to each other and to renderer settings, without keeping state. Dewarped
 * codes combine a mount with a projection, while 0, 1 and 2 are the flat codes for orth, desk and
 * ceil. NextViewModeCode() answers a button press and DewarpSwitchCode() a dewarp toggle;
 * RendererModeForCode() turns a code into the pair for the renderer.
 */
#include "halvue/app/view_mode.h"

namespace halvue {

namespace {
int MountOf(int code) {
    return code & (kMountOrth | kMountDesk | kMountCeil);
}
}  // namespace

int NextViewModeCode(int c, ModeButton button, bool dewarp) {
    switch (button) {
        case ModeButton::kOrth:
            if (c & kMountOrth)
                return c;
            if (!dewarp)
                return 0;
            // The projection carries over from 0x22 or 0x42; other codes, 0x24 among them, start
            // at 0x11.
            return (c == 0x22 || c == 0x42) ? 0x12 : 0x11;
        case ModeButton::kDesk:
            if (c & kMountDesk)
                return c;
            if (!dewarp)
                return 1;
            // The first hex digit changes and the second stays: 0x48 becomes 0x28. Codes not
            // listed, such as 0 or 0x11, end at 0x21.
            if (c == 0x12 || c == 0x42)
                return 0x22;
            if (c == 0x44)
                return 0x24;
            if (c == 0x48)
                return 0x28;
            return 0x21;
        case ModeButton::kCeil:
            if (c & kMountCeil)
                return c;
            if (!dewarp)
                return 2;
            if (c == 0x12 || c == 0x22)
                return 0x42;
            if (c == 0x24)
                return 0x44;
            if (c == 0x28)
                return 0x48;
            return 0x41;
        case ModeButton::kRing:
            if (c & kProjRing)
                return c;
            if (c & kMountOrth)
                return 0x11;
            if (c & kMountDesk)
                return 0x21;
            return 0x41;
        case ModeButton::kAround:
            if (c & kProjAround)
                return c;
            if (c & kMountOrth)
                return 0x12;
            if (c & kMountDesk)
                return 0x22;
            if (c & kMountCeil)
                return 0x42;
            return c;
        case ModeButton::kPano:
            // Only desk and ceil have this projection, so an orth code or one without a mount
            // comes back unchanged.
            if ((c & kMountOrth) || MountOf(c) == 0)
                return c;
            return (c & kMountDesk) ? 0x24 : 0x44;
        case ModeButton::kAround4:
            if ((c & kMountOrth) || MountOf(c) == 0)
                return c;
            return (c & kMountDesk) ? 0x28 : 0x48;
    }
    return c;
}

// Keeps the mount and drops the projection: 0x24 gives 1 with dewarp off and 0x21 with it on.
int DewarpSwitchCode(int code, bool dewarpOn) {
    if (code & kMountOrth)
        return dewarpOn ? 0x11 : 0;
    if (code & kMountDesk)
        return dewarpOn ? 0x21 : 1;
    return dewarpOn ? 0x41 : 2;
}

RendererMode RendererModeForCode(int code, bool dewarp) {
    RendererMode result;
    switch (code) {
        case 0:
        case 1:
            result = {11, 0};
            break;
        case 2:
            result = {11, 3};
            break;
        case 0x12:
            result = {6, 0};
            break;
        case 0x22:
            result = {1, 0};
            break;
        case 0x24:
            result = {2, 0};
            break;
        case 0x28:
            result = {4, 0};
            break;
        case 0x41:
            result = {0, 3};
            break;
        case 0x42:
            result = {1, 3};
            break;
        case 0x44:
            result = {2, 3};
            break;
        case 0x48:
            result = {4, 3};
            break;
        case kAdjustViewModeCode:
            result = {5, 0};
            break;
        // 0x11 and 0x21 land here, as do unknown codes.
        default:
            result = {0, 0};
            break;
    }
    // Overrides only the mode, so the second value survives: 0x42 gives {11, 3}, the same pair as
    // flat code 2.
    if (!dewarp)
        result.mode = 11;
    return result;
}

}  // namespace halvue
