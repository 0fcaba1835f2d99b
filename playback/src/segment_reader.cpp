/*
 * Places a recording's pictures on the wall clock and turns wall times back into stream positions
 * for seeking. open() must succeed first, because it sets the base time, origin and tick length
 * that both conversions share. After that, seek() converts its times to stream ticks, and next()
 * stamps each decoded picture with its wall time. ProbeVideoFile() works apart from a reader and
 * builds the entry that open() can take.
 */
#include "segment_reader.h"

#include <sys/stat.h>
#include <chrono>
#include <cmath>

namespace halvue {

std::string SegmentReader::open(const SegmentEntry& entry, int threads) {
    entry_ = entry;
    if (auto error = source_.open(entry.path.string(), threads); !error.empty())
        return error;
    ParseRecordingTags([&](const char* key) { return source_.tag(key); }, tags_);
    const double tick = source_.info().secondsPerTick;
    // A tick of 1/1000 s gives 1000 us, which is also the fallback that keeps ptsOfUs() from
    // dividing by zero.
    tickUs_ = tick > 0 ? tick * 1e6 : 1000;
    if (tags_.tagged) {
        // The archive's rule: a frame's wall time is the start plus its pts.
        baseUs_ = tags_.startUs;
        originPts_ = 0;
    } else {
        baseUs_ = entry.firstUs;
        // Subtracting the stream's first pts makes that pts fall exactly on entry.firstUs, even
        // when the stream does not start at 0.
        originPts_ = source_.startPts();
    }
    return {};
}

int64_t SegmentReader::usOfPts(int64_t pts) const {
    return baseUs_ +
           static_cast<int64_t>(std::llround(static_cast<double>(pts - originPts_) * tickUs_));
}

// Rounds down, also before the base: with 1000 us ticks, 2999 us past it is tick 2 and 1 us before
// it is tick -1.
int64_t SegmentReader::ptsOfUs(int64_t us) const {
    return originPts_ +
           static_cast<int64_t>(std::floor(static_cast<double>(us - baseUs_) / tickUs_));
}

bool SegmentReader::seek(int64_t us, int64_t skipBeforeUs) {
    // The minimum value means no limit and is passed through as it is, since converting it would
    // overflow the subtraction.
    source_.setDiscardBefore(
        skipBeforeUs == std::numeric_limits<int64_t>::min() ? skipBeforeUs : ptsOfUs(skipBeforeUs));
    return source_.seek(ptsOfUs(us));
}

void SegmentReader::decodeAll() {
    source_.setDiscardBefore(std::numeric_limits<int64_t>::min());
}

int SegmentReader::next(DecodedFrame& out) {
    int64_t pts = 0;
    const int got = source_.decode(out.frame, pts, out.keyframe);
    if (got == 1)
        out.us = usOfPts(pts);
    return got;
}

bool ProbeVideoFile(const std::filesystem::path& path, SegmentEntry& entry, std::string& error) {
    VideoFileSource source;
    error = source.open(path.string(), 1);
    if (!error.empty())
        return false;
    RecordingTags tags;
    ParseRecordingTags([&](const char* key) { return source.tag(key); }, tags);
    const int64_t lengthUs = static_cast<int64_t>(source.info().seconds * 1e6);
    int64_t start = tags.startUs;
    // With no start tag, the modification time is taken as the end of the recording: modified at
    // 12:10:00 with a length of 600 s, it starts at 12:00:00. If stat fails, the start stays 0.
    if (start == 0) {
        struct stat facts {};
        if (::stat(path.c_str(), &facts) == 0)
            start = static_cast<int64_t>(facts.st_mtim.tv_sec) * 1000000 +
                    facts.st_mtim.tv_nsec / 1000 - lengthUs;
    }
    entry.path = path;
    entry.firstUs = start;
    entry.lastUs = start + lengthUs;
    return true;
}

}  // namespace halvue
