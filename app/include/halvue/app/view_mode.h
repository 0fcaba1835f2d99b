// ViewModeCode: a panel's mount and projection as bits, the transitions of the seven view-mode
// buttons and of the Dewarp switch, and the renderer mode and mirror bits of a code. Pure
// functions; thread-safe.
#pragma once

namespace halvue {

// Bits of a ViewModeCode with dewarping on: one mount plus one projection.
inline constexpr int kMountOrth = 0x10;
inline constexpr int kMountDesk = 0x20;
inline constexpr int kMountCeil = 0x40;
inline constexpr int kProjRing = 0x01;
inline constexpr int kProjAround = 0x02;
inline constexpr int kProjPano = 0x04;
inline constexpr int kProjAround4 = 0x08;
// The code of a new panel, and the adjust projection stored in presets.
inline constexpr int kInitialViewModeCode = 0x21;
inline constexpr int kAdjustViewModeCode = 128;

// The view-mode buttons, in the order they are looked at when one is pressed.
enum class ModeButton { kOrth, kDesk, kCeil, kRing, kAround, kPano, kAround4 };

// The code after `button` on a panel with `code`; the same code when the button leaves the
// panel unchanged.
int NextViewModeCode(int code, ModeButton button, bool dewarp);

// The code after the Dewarp switch is turned on or off: the mount is kept (a plain code
// without mount bit becomes a ceiling mount).
int DewarpSwitchCode(int code, bool dewarpOn);

// Renderer projection mode and mirror bits for a code; with dewarping off the mode is 11
// whatever the code says, the mirror bits stay.
struct RendererMode {
    int mode = 0;
    int mirror = 0;
};
RendererMode RendererModeForCode(int code, bool dewarp);

}  // namespace halvue
