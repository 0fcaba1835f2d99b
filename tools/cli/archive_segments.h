// The camera-stream segments of one camera's archive folder, with their times, as the
// recorded-file list reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace halvue::cli {

// One Matroska segment. Times are milliseconds since 1970, UTC.
struct RecordedSegment {
    std::filesystem::path path;
    int64_t startMs = 0;  // the first frame
    int64_t endMs = 0;    // just past the last frame (for one being written: its last write)
};

// The camera-stream segments of camera `slot` in `folder`, oldest first. Segments cut by a
// crash are finished on the way, as every scan of the list does. Empty when the folder is
// missing. Blocks for the scan; safe from any thread.
std::vector<RecordedSegment> ListSegments(const std::filesystem::path& folder, int slot);

}  // namespace halvue::cli
