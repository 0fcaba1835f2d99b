// The recordings found in the movie directory tree, with their total size and the quota.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "halvue/platform/system_time.h"

namespace halvue {

// Facts about one recording. Plain value.
struct AVIFileElement {
    std::filesystem::path path;
    std::int64_t size = 0;           // file length in bytes
    std::int64_t lastWriteTime = 0;  // seconds since 1970 (UTC)
    platform::SystemTime firstFrameTime;
    platform::SystemTime lastFrameTime;
    std::int32_t frameCount = 0;
    std::int32_t msPerFrame = 0;  // (last - first frame time in ms) / frameCount
    std::int32_t width = 0;       // from the last frame's frame header
    std::int32_t height = 0;
};

// Milliseconds of a calendar time on a uniform scale (no time zone or daylight saving), for
// ordering and differences of capture times. Pure function.
std::int64_t CalendarMilliseconds(const platform::SystemTime& time);

// One per process, shared by the main window and every recording worker. All members are
// thread-safe: the list is guarded by a recursive mutex; the room test reads atomics only.
class RecordedFileList {
public:
    static constexpr std::int64_t kBytesPerGB = std::int64_t{1} << 30;
    static constexpr std::int64_t kDefaultMaximumBytes = 10 * kBytesPerGB;

    // maximumBytes = maxSizeGB x 2^30 (saturating), then Rescan(movieDirectory).
    void SetMaximumAndRescan(std::int64_t maxSizeGB, const std::filesystem::path& movieDirectory);
    // Empties the list and lists every recording in `directory` and its subdirectories. The
    // lock is held throughout, so a file a worker adds meanwhile is listed once.
    void Rescan(const std::filesystem::path& directory);
    // Adds the "*.avi" files (lower-case extension only) under `directory`, depth first;
    // directory links are not followed. A missing directory adds nothing.
    void ScanDirectory(const std::filesystem::path& directory);
    // Reads the file's facts and inserts it, newest first frame first; equal times keep their
    // order of arrival. A recording without an index (cut by a crash) is repaired in place
    // first (RepairAviIndex); one still being written is left alone. A path already listed is
    // replaced (a new recording under the same name overwrote it). 0, or -1 when the file is not a
    // readable recording (no change).
    int AddFile(const std::filesystem::path& path);
    // Fills `element` from the recording at `path`: 0, or -1 when it is missing, not an AVI
    // with an index, or its first or last frame lacks a time record or frame header.
    static int ReadFileInfo(AVIFileElement& element, const std::filesystem::path& path);

    // Bytes a recording may still add: maximum - total when the maximum is above the total,
    // else 0. Lock-free.
    std::int64_t Room() const;
    std::int64_t totalBytes() const { return totalBytes_.load(); }
    std::int64_t maximumBytes() const { return maximumBytes_.load(); }
    void setMaximumBytes(std::int64_t bytes) { maximumBytes_.store(bytes); }
    // A copy of the list, newest first.
    std::vector<AVIFileElement> Files() const;

private:
    mutable std::recursive_mutex lock_;
    std::atomic<std::int64_t> totalBytes_{0};
    std::atomic<std::int64_t> maximumBytes_{kDefaultMaximumBytes};
    std::vector<AVIFileElement> files_;
};

}  // namespace halvue
