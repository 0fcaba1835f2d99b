// Window message numbers shared by the panels, the main window and the custom controls. They
// keep the values the program always used, so logs and tests read the same.
#pragma once

namespace halvue::platform {

inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_APP = 0x8000;

inline constexpr int WM_LBUTTONDOWN = 0x0201;  // lParam of WM_DELTA_BUTTON on press
inline constexpr int WM_LBUTTONUP = 0x0202;    // lParam of WM_DELTA_BUTTON on release

// To the main window.
inline constexpr int WM_PREPARE_PLAYBACK = WM_APP + 5;
inline constexpr int WM_VIEW_ACTIVATE = WM_APP + 13;  // wParam panel index

// Playback commands to a panel.
inline constexpr int WM_PLAYBACK_START = WM_APP + 6;
inline constexpr int WM_PLAYBACK_STOP = WM_APP + 7;
inline constexpr int WM_PLAYBACK_PAUSE = WM_APP + 8;
inline constexpr int WM_PLAYBACK_FAST_FORWARD = WM_APP + 9;
inline constexpr int WM_PLAYBACK_FAST_BACKWARD = WM_APP + 10;
inline constexpr int WM_PLAYBACK_PLAY = WM_APP + 11;
inline constexpr int WM_PLAYBACK_PLAY2 = WM_APP + 12;

// From the custom hold buttons: wParam control id, lParam WM_LBUTTONDOWN or WM_LBUTTONUP.
inline constexpr int WM_DELTA_BUTTON = WM_USER + 5;

// Timer ids.
inline constexpr int kPresetRotationTimer = 9;    // main window, 5000 ms
inline constexpr int kRecordingResumeTimer = 11;  // each panel, 1000 ms

}  // namespace halvue::platform
