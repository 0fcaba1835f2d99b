#include "archive_segments.h"

#include <cstdio>
#include <limits>

#include "halvue/platform/text.h"
#include "halvue/recording.h"

namespace halvue::cli {

namespace fs = std::filesystem;

fs::path CameraFolder(const PathSettings& path, int slot) {
    char name[16];
    std::snprintf(name, sizeof name, "cam%02d", slot);
    return fs::path(platform::FieldToUtf8(path.movieDirectory)) / name;
}

std::vector<ArchiveSegment> ListSegments(const fs::path& folder, int slot) {
    RecordedFileList list;
    list.ScanDirectory(folder);
    std::vector<ArchiveSegment> segments;
    const auto files = list.Segments(slot, std::numeric_limits<int64_t>::min(),
                                     std::numeric_limits<int64_t>::max(), RecordingKind::kStream);
    for (const RecordingElement& e : files)
        segments.push_back({e.path, e.firstUs / 1000, e.lastUs / 1000 + 1});
    return segments;
}

}  // namespace halvue::cli
