// The camera-stream segments of one camera's archive folder, with the times their tags give.
//
// Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvue/config.h"

namespace halvue::cli {

// One Matroska segment. Times are milliseconds since 1970, UTC.
struct ArchiveSegment {
    std::filesystem::path path;
    int64_t startMs = 0;  // the first frame
    int64_t endMs = 0;    // past the last frame as far as the header says; see ListSegments
};

// `<movie directory>/camNN` of camera `slot` (1..32).
std::filesystem::path CameraFolder(const PathSettings& path, int slot);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" as milliseconds since 1970 UTC.
std::optional<int64_t> ParseUtcTag(std::string_view text);

// The .mkv files in `folder` whose tags say they hold a camera stream, sorted by their first
// frame. A segment without a duration (cut short, not finished yet) ends where the next one
// starts, the last such one at the end of time. Files that cannot be read or carry no start
// tag are left out. Empty when the folder is missing.
std::vector<ArchiveSegment> ListSegments(const std::filesystem::path& folder);

}  // namespace halvue::cli
