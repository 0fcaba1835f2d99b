// Export of a time range of one camera's archive, across its segments: as the camera sent it
// (stream copy into any container libavformat writes) or dewarped in a chosen view. Used by
// halvue-cli export and by the window's export.
//
// Threading: ExportArchive blocks for the whole export; call it on a worker. It calls the
// control's callbacks on that worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "halvue/config.h"
#include "halvue/export/dewarp_pipeline.h"

namespace halvue {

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

// What to export. Plain value.
struct ExportRequest {
    std::filesystem::path movieDirectory;
    int camera = 0;  // slot 1..32
    Camera entry{};
    CameraExtra extra;
    int64_t fromMs = 0;  // wall time, ms since 1970 UTC; frames in [fromMs, toMs)
    int64_t toMs = 0;
    std::string out;
    // As recorded (stream copy, from the keyframe at or before fromMs); else dewarped.
    bool copy = false;
    ViewChoice view;
    int mirror = 0;
};

// How the caller follows and stops an export; both may be empty. Called on the export's thread.
struct ExportControl {
    // Frames written so far, and the rough number expected (0 when unknown).
    std::function<void(int64_t frames, int64_t expected)> progress;
    // Polled between frames: true stops the export.
    std::function<bool()> cancelled;
    // A cancelled export takes away the file it made (else what was written is finished so
    // that it plays).
    bool removeWhenCancelled = false;
};

// What an export did. Plain value.
struct ExportResult {
    std::string error;   // empty on success
    bool usage = false;  // the request itself is wrong (a bad output name)
    bool cancelled = false;
    bool removed = false;  // the output was taken away again
    int64_t frames = 0;
    int64_t firstMs = 0;
    int64_t lastMs = 0;
    int segments = 0;
    bool audio = false;
    int width = 0;
    int height = 0;
    std::string codec;
};

// "YYYY-MM-DD HH:MM:SS.mmm" of a wall time in local time.
std::string FormatLocalMs(int64_t ms);

// Runs the export. Blocks; see the threading note above.
ExportResult ExportArchive(const ExportRequest& request, const ExportControl& control = {});

}  // namespace halvue
