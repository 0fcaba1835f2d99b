// Everything the program keeps in its configuration file, and the four operations on it.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "halvue/config/camera_extra.h"
#include "halvue/config/records.h"

namespace halvue {

using CameraList = std::array<Camera, kCameraSlots>;
using CameraExtraList = std::array<CameraExtra, kCameraSlots>;  // entry 0 stays empty
using PresetTable = std::array<std::array<PresetEntry, kPanelCount>, kPresetCount>;

// Section and key names of the file.
inline constexpr const char* kAppSection = "AppSetting";
inline constexpr const char* kCameraSection = "Connect";
inline constexpr const char* kPathSection = "Save";
inline constexpr const char* kPresetSection = "PreSet";

std::string CameraKey(int slot);               // "CList_%d", slot 0..32
std::string PresetKey(int preset, int panel);  // "PList_%d_%d", both 1-based

// The records in memory. Plain value; the main window owns one. Not thread-safe: load and
// save from one thread.
struct Configuration {
    AppValues app;
    CameraList cameras;
    CameraExtraList extras;  // per slot, beside `cameras`
    PathSettings path;
    PresetTable presets;  // [preset 0..7][panel 0..15]

    // All defaults, as on a start without a file.
    Configuration();

    // Load all: every record that is missing, of the wrong length, with a wrong checksum or
    // out of range gets its default; entry 0 is always the placeholder. Never fails.
    void load(const std::filesystem::path& file);

    // The camera list save also writes `extras`: a record per slot that has any, and clears the
    // record of a slot that has none. Each save rewrites only its own keys in one atomic
    // replacement and keeps every other line. Returns 0 or a negative ProfileResult (the file is
    // then unchanged).
    int saveAppValues(const std::filesystem::path& file) const;
    int saveCameraListAndPath(const std::filesystem::path& file) const;
    int savePresets(const std::filesystem::path& file) const;
    // Replaces the whole file (atomically) with exactly the records of a full save.
    int writeFresh(const std::filesystem::path& file) const;
};

// Another writer (halvue-cli, a second window) may have changed `file` while the user edited a
// copy of `before`: the camera slots and the path settings the user left as they were take the
// file's current values, so saving the edited copy loses none of the other writer's changes.
// Changes nothing when the file is missing or cannot be read. Hold a platform::ProfileLock on
// `file` from this call until the save.
void KeepOtherWritersChanges(const std::filesystem::path& file, const Configuration& before,
                             CameraList& cameras, CameraExtraList& extras, PathSettings& path);

}  // namespace halvue
