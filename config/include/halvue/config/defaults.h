// Default values of every record.
#pragma once

#include <string>

#include "halvue/config/records.h"

namespace halvue {

// Name of the placeholder entry 0.
inline constexpr const char* kPlaceholderName = "-Not Selected-";

// Application values: layout 3, preset 0, target 1, every selection 0.
AppValues DefaultAppValues();

// Entry 0 as rebuilt at every start.
Camera PlaceholderCamera();

// Entry `slot` (1..32) when its key cannot be read: named after its key ("CList_7").
Camera DefaultCamera(int slot);

// Path settings with recordings and snapshots in a "Halvue" folder of the user's videos and
// pictures folders (trailing '/'), file names in the default format.
PathSettings DefaultPathSettings();

// Preset entry when its key cannot be read: zeros, mode 0x11, zoom 1, position 320/240,
// radius 232.5.
PresetEntry DefaultPresetEntry();

// The default file-name format "%n_%Y%M%D%h%m%s".
std::string DefaultNameFormat();

}  // namespace halvue
