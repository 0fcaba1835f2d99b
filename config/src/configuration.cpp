/*
 * Moves the settings between the profile file and a Configuration in memory. Loading looks up each
 * record by section and key and puts a default where it can't be read, so it ends with a full set
 * of values. Saving runs the other way: small helpers append records to a list, and the list goes
 * to the file in one call, or into an empty profile when the file is written fresh. Both
 * directions must agree on sections, keys and record sizes. A separate merge step takes over what
 * was changed in the file meanwhile, for settings that were not edited here.
 */
#include "halvue/config/configuration.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "file_records.h"
#include "halvue/config/defaults.h"
#include "halvue/platform/profile.h"

namespace halvue {

using platform::ProfileFile;
using platform::ProfileRecord;

// Slot 7 gives "CList_7". The camera section and the additions section both use this key, which is
// what pairs a camera with its additions.
std::string CameraKey(int slot) {
    char key[32];
    std::snprintf(key, sizeof key, "CList_%d", slot);
    return key;
}

// Both numbers count from 1 while the table counts from 0, so callers add 1: presets[0][2] is
// stored under "PList_1_3".
std::string PresetKey(int preset, int panel) {
    char key[32];
    std::snprintf(key, sizeof key, "PList_%d_%d", preset, panel);
    return key;
}

namespace {

template <typename T>
bool readRecord(const ProfileFile& file, const char* section, const std::string& key, T& out) {
    // The size comes from T, so passing an array such as the panel selection asks for the whole
    // array, not for one element.
    return file.readStruct(section, key, &out, sizeof out);
}

void appRecords(const AppValues& app, std::vector<ProfileRecord>& out) {
    out.emplace_back(kAppSection, "ViewLayout", &app.layout, sizeof app.layout);
    out.emplace_back(kAppSection, "PNo", &app.currentPreset, sizeof app.currentPreset);
    out.emplace_back(kAppSection, "Target", &app.target, sizeof app.target);
    out.emplace_back(kAppSection, "CamListNo", app.cameraSelection, sizeof app.cameraSelection);
}

void cameraRecords(const CameraList& cameras, const PathSettings& path,
                   std::vector<ProfileRecord>& out) {
    // Slot 0 is written too, although load never reads it back and puts the placeholder there
    // instead.
    for (int n = 0; n < kCameraSlots; ++n) {
        const CameraEntry record = EncodeCamera(cameras[n]);
        out.emplace_back(kCameraSection, CameraKey(n), &record, sizeof record);
    }
    const PathRecord record = EncodePathSettings(path);
    out.emplace_back(kPathSection, "Path", &record, sizeof record);
}

// Slots with additions get their record; a slot without any gets an empty record only where
// the file already holds one, so that a file without additions gains no section.
void extraRecords(const CameraExtraList& extras, const ProfileFile* existing,
                  std::vector<ProfileRecord>& out) {
    for (int n = 1; n < kCameraSlots; ++n) {
        const CameraExtra clean = SanitizedCameraExtra(extras[n]);
        std::string text;
        // With no existing profile, a slot without additions is passed over at once. The text
        // fetched here is not used; only the presence of the key counts.
        if (clean.empty() &&
            (existing == nullptr || !existing->value(kCameraExtraSection, CameraKey(n), text)))
            continue;
        const std::vector<uint8_t> bytes = CameraExtraBytes(clean);
        out.emplace_back(kCameraExtraSection, CameraKey(n), bytes.data(), bytes.size());
    }
}

// The file as it stands, for extraRecords; null when it cannot be read.
std::unique_ptr<ProfileFile> currentProfile(const std::filesystem::path& file) {
    auto profile = std::make_unique<ProfileFile>();
    if (ProfileFile::load(file, *profile) != platform::kProfileOk)
        return nullptr;
    return profile;
}

void presetRecords(const PresetTable& presets, std::vector<ProfileRecord>& out) {
    for (int p = 0; p < kPresetCount; ++p) {
        for (int v = 0; v < kPanelCount; ++v) {
            // Presets have no codec: the bytes of PresetEntry are the stored format, so changing
            // its layout changes what files mean.
            out.emplace_back(kPresetSection, PresetKey(p + 1, v + 1), &presets[p][v],
                             sizeof(PresetEntry));
        }
    }
}

}  // namespace

Configuration::Configuration() {
    app = DefaultAppValues();
    cameras[0] = PlaceholderCamera();
    for (int n = 1; n < kCameraSlots; ++n) cameras[n] = DefaultCamera(n);
    path = DefaultPathSettings();
    for (auto& row : presets) row.fill(DefaultPresetEntry());
}

// The camera, path and preset values are all assigned anew whatever the file holds, so nothing
// from an earlier load survives. The caller is not told when defaults were used.
void Configuration::load(const std::filesystem::path& file) {
    ProfileFile profile;
    // An unreadable file behaves like a missing one: every record gets its default.
    if (ProfileFile::load(file, profile) != platform::kProfileOk)
        profile = ProfileFile();

    // Values outside their range would index past the layouts, presets and combo rows.
    int32_t value = 0;
    // The checks run only after a successful read, so a value left over from an earlier key is
    // never taken. A stored 5 is kept; 6 or -1 becomes 3.
    app.layout = readRecord(profile, kAppSection, "ViewLayout", value) && value >= 0 && value <= 5
                     ? value
                     : 3;
    app.currentPreset =
        readRecord(profile, kAppSection, "PNo", value) && value >= 0 && value < kPresetCount ? value
                                                                                             : 0;
    app.target =
        readRecord(profile, kAppSection, "Target", value) && (value == 0 || value == 1) ? value : 1;
    int32_t selection[kPanelCount] = {};
    // A failed read clears the whole selection. After a good one each panel is checked by itself,
    // so one number out of range resets only its own panel to 0.
    if (!readRecord(profile, kAppSection, "CamListNo", selection)) {
        for (auto& s : selection) s = 0;
    }
    for (int i = 0; i < kPanelCount; ++i) {
        app.cameraSelection[i] =
            selection[i] >= 0 && selection[i] <= kMaxCameras ? selection[i] : 0;
    }

    cameras[0] = PlaceholderCamera();
    for (int n = 1; n < kCameraSlots; ++n) {
        CameraEntry record{};
        cameras[n] = readRecord(profile, kCameraSection, CameraKey(n), record)
                         ? DecodeCamera(record)
                         : DefaultCamera(n);
    }
    extras[0] = CameraExtra();
    for (int n = 1; n < kCameraSlots; ++n) {
        // Emptied first, so that additions from an earlier load do not stay on a slot whose key is
        // gone.
        extras[n] = CameraExtra();
        std::string text;
        if (profile.value(kCameraExtraSection, CameraKey(n), text))
            DecodeCameraExtra(text, extras[n]);
    }

    PathRecord pathRecord{};
    path = readRecord(profile, kPathSection, "Path", pathRecord) ? DecodePathSettings(pathRecord)
                                                                 : DefaultPathSettings();

    for (int p = 0; p < kPresetCount; ++p) {
        for (int v = 0; v < kPanelCount; ++v) {
            // The read goes straight into the table; on failure the default replaces the whole
            // entry.
            if (!readRecord(profile, kPresetSection, PresetKey(p + 1, v + 1), presets[p][v])) {
                presets[p][v] = DefaultPresetEntry();
            }
        }
    }
}

int Configuration::saveAppValues(const std::filesystem::path& file) const {
    std::vector<ProfileRecord> records;
    appRecords(app, records);
    return platform::WriteProfileStructs(file, records);
}

int Configuration::saveCameraListAndPath(const std::filesystem::path& file) const {
    std::vector<ProfileRecord> records;
    cameraRecords(cameras, path, records);
    // The file is looked at before writing, because extraRecords has to know which slots already
    // hold additions.
    const auto existing = currentProfile(file);
    extraRecords(extras, existing.get(), records);
    return platform::WriteProfileStructs(file, records);
}

int Configuration::savePresets(const std::filesystem::path& file) const {
    std::vector<ProfileRecord> records;
    presetRecords(presets, records);
    return platform::WriteProfileStructs(file, records);
}

namespace {
std::vector<ProfileRecord> allRecords(const Configuration& c) {
    std::vector<ProfileRecord> records;
    appRecords(c.app, records);
    cameraRecords(c.cameras, c.path, records);
    // No existing profile is passed, so only slots with additions get a record.
    extraRecords(c.extras, nullptr, records);
    presetRecords(c.presets, records);
    return records;
}
}  // namespace

// Starts from an empty profile and doesn't read what the file held before, unlike
// saveCameraListAndPath.
int Configuration::writeFresh(const std::filesystem::path& file) const {
    ProfileFile profile;
    for (const auto& r : allRecords(*this)) {
        profile.writeStruct(r.section, r.key, r.bytes.data(), r.bytes.size());
    }
    return profile.save(file);
}

// A three-way merge: `before` is the starting state, the other arguments hold the edited one, and
// the file may have moved on. If a camera was "A" before and still is, a "B" in the file wins; if
// it was edited to "C", "C" stays.
void KeepOtherWritersChanges(const std::filesystem::path& file, const Configuration& before,
                             CameraList& cameras, CameraExtraList& extras, PathSettings& path) {
    std::error_code error;
    ProfileFile profile;
    // Without this return, load would fill `now` with defaults, and these would replace every
    // untouched slot.
    if (!std::filesystem::is_regular_file(file, error) ||
        ProfileFile::load(file, profile) != platform::kProfileOk)
        return;
    Configuration now;
    now.load(file);
    for (int j = 1; j < kCameraSlots; ++j) {
        const auto slot = static_cast<size_t>(j);
        // A camera and its additions are kept or replaced as a pair, so an edit to either one
        // keeps both.
        const bool untouched =
            cameras[slot] == before.cameras[slot] && extras[slot] == before.extras[slot];
        if (untouched) {
            cameras[slot] = now.cameras[slot];
            extras[slot] = now.extras[slot];
        }
    }
    // The path settings are compared as a whole: one edited field keeps all of them.
    if (path == before.path)
        path = now.path;
}

}  // namespace halvue
