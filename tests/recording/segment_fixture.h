// Camera-stream segments made for the tests as the archive writes them: Matroska through
// libavformat, time base 1/1000, pts = frame wall time - HALVUE_START, the archive's tags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace halvue::test {

// Motion-JPEG (every frame a keyframe), or H.264 with B-frames and a keyframe a second.
enum class SegmentCodec { kMotionJpeg, kH264 };

struct SegmentPlan {
    // Wall time of the first frame, ms since 1970 (UTC); written as HALVUE_START and
    // creation_time unless `untagged`.
    std::int64_t startMs = 0;
    int camera = 1;
    int frames = 10;
    int frameMs = 100;
    int width = 64;
    int height = 48;
    bool untagged = false;
    SegmentCodec codec = SegmentCodec::kMotionJpeg;
    // H.264: milliseconds from one keyframe to the next.
    int gopMs = 1000;
    // Extra format tags (e.g. creation_time alone on an untagged file).
    std::map<std::string, std::string> tags;
    // When set, the file's bytes as they stand before the trailer are copied here: a segment
    // whose recorder was killed at its end.
    std::filesystem::path cutCopy;
};

// A tagged segment of `frames` frames `frameMs` apart from `startMs`.
SegmentPlan Segment(std::int64_t startMs, int camera, int frames = 10, int frameMs = 100);
// The same without the archive's tags, with `tags` instead.
SegmentPlan Untagged(int frames, std::map<std::string, std::string> tags = {});
// The same, whose bytes before the trailer are also copied to `cutCopy`.
SegmentPlan WithCutCopy(SegmentPlan plan, const std::filesystem::path& cutCopy);

// Writes the segment, flushed per frame like the recorder's clusters. Fails the current test on
// error.
void WriteSegment(const std::filesystem::path& path, const SegmentPlan& plan);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of ms since 1970.
std::string UtcText(std::int64_t ms);

}  // namespace halvue::test
