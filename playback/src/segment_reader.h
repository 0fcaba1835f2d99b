// One recording open for playback: its decoder, its tags, and the map between the stream's
// presentation times and wall-clock time. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "halvue/panel_core.h"
#include "halvue/playback.h"
#include "halvue/stream/file_source.h"

namespace halvue {

// "YYYY-MM-DDTHH:MM:SS[.fff][Z]" as microseconds since 1970 (UTC); 0 when it is not one.
int64_t ParseUtcMicroseconds(const std::string& text);
// The tags from a lookup of format-level tags (empty when absent).
void ParseRecordingTags(const std::function<std::string(const char*)>& tag, RecordingTags& tags);

// A recording in the order of play: its file and the wall times of its first and last frame.
struct SegmentEntry {
    std::filesystem::path path;
    int64_t firstUs = 0;
    int64_t lastUs = 0;
};

// A decoded picture with its wall time. Plain value.
struct DecodedFrame {
    std::shared_ptr<PanelFrame> frame;
    int64_t us = 0;
    bool keyframe = false;
};

class SegmentReader {
public:
    // Opens the file with `threads` decoder threads (0: by picture size). A file without the
    // archive's start tag is placed at entry.firstUs. Empty on success, else why not.
    std::string open(const SegmentEntry& entry, int threads);
    const SegmentEntry& entry() const { return entry_; }
    const RecordingTags& tags() const { return tags_; }
    const VideoFileInfo& info() const { return source_.info(); }

    // The reading goes on from the keyframe at or before wall time `us`; until
    // decodeAll(), pictures before `skipBeforeUs` that nothing refers to are not decoded.
    bool seek(int64_t us, int64_t skipBeforeUs = std::numeric_limits<int64_t>::min());
    void decodeAll();
    void setKeyframesOnly(bool on) { source_.setKeyframesOnly(on); }
    // 1 a picture, 0 the end of the file, -1 an error (error() says which).
    int next(DecodedFrame& out);
    const std::string& error() const { return source_.error(); }

    int64_t usOfPts(int64_t pts) const;
    int64_t ptsOfUs(int64_t us) const;

private:
    VideoFileSource source_;
    SegmentEntry entry_;
    RecordingTags tags_;
    int64_t baseUs_ = 0;
    int64_t originPts_ = 0;
    double tickUs_ = 1000;
};

// The span of a video file that is no archive segment: its start tag, else its modification
// time less its length, and its length. False when it cannot be read as a video.
bool ProbeVideoFile(const std::filesystem::path& path, SegmentEntry& entry, std::string& error);

}  // namespace halvue
