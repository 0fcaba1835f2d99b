/*
 * Scans the archive folder anew on each call and turns the microsecond times of one camera's
 * stream recordings into milliseconds.
 */
#include "archive_segments.h"

#include <limits>

#include "halvue/recording.h"

namespace halvue::cli {

namespace fs = std::filesystem;

std::vector<RecordedSegment> ListSegments(const fs::path& folder, int slot) {
    RecordedFileList list;
    list.ScanDirectory(folder);
    std::vector<RecordedSegment> segments;
    const auto files = list.Segments(slot, std::numeric_limits<int64_t>::min(),
                                     std::numeric_limits<int64_t>::max(), RecordingKind::kStream);
    // A last frame at 2500900 us gives 2501 ms, so the end lies outside the segment.
    for (const RecordingElement& e : files)
        segments.push_back({e.path, e.firstUs / 1000, e.lastUs / 1000 + 1});
    return segments;
}

}  // namespace halvue::cli
