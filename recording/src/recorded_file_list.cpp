/*
 * Keeps a list of the AVI recordings below a directory, newest first, together with their total
 * size and the configured maximum. A rescan empties the list and passes each matching file to
 * AddFile, which repairs its index, reads its details and inserts it by the time of its first
 * frame. lock_ guards the list; the two byte counts are atomic, so Room can read them without
 * waiting for a scan.
 */
#include "halvue/recording/recorded_file_list.h"

#include <sys/stat.h>
#include <limits>
#include <system_error>

#include "halvue/recording/avi_reader.h"
#include "halvue/recording/jpeg.h"

namespace halvue {
namespace {

// Where the time record is looked for at the start of a frame.
constexpr std::size_t kTimeRecordWindow = 256;
// The JPEG starts behind the chunk identifier and size.
constexpr std::size_t kChunkHead = 8;

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so that a leap day falls at the end of a year; January and February
    // belong to the year before.
    y -= m <= 2;
    // Division truncates towards zero, so 399 is subtracted first to round negative years down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 moves day 0 to 1970-01-01. For 2000-03-01 the era
    // is 5 and doe is 0, giving 730485 - 719468 = 11017.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// Treats the fields as plain calendar time without any time zone, and ignores dayOfWeek. Results
// serve for ordering and for differences between two times.
std::int64_t CalendarMilliseconds(const platform::SystemTime& t) {
    const std::int64_t days = DaysFromCivil(t.year, t.month, t.day);
    const std::int64_t seconds =
        days * 86400 + std::int64_t{t.hour} * 3600 + t.minute * 60 + t.second;
    return seconds * 1000 + t.milliseconds;
}

void RecordedFileList::SetMaximumAndRescan(std::int64_t maxSizeGB,
                                           const std::filesystem::path& movieDirectory) {
    // Clamps instead of multiplying when the product would not fit into 64 bits.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kBytesPerGB;
    std::int64_t bytes;
    if (maxSizeGB > kLimit)
        bytes = std::numeric_limits<std::int64_t>::max();
    else if (maxSizeGB < -kLimit)
        bytes = std::numeric_limits<std::int64_t>::min();
    else
        bytes = maxSizeGB * kBytesPerGB;
    maximumBytes_.store(bytes);
    Rescan(movieDirectory);
}

void RecordedFileList::Rescan(const std::filesystem::path& directory) {
    // Held for the whole scan, so Files waits until the list is complete. AddFile takes lock_
    // again on the same thread, which requires a recursive mutex.
    std::lock_guard guard(lock_);
    files_.clear();
    totalBytes_.store(0);
    ScanDirectory(directory);
}

void RecordedFileList::ScanDirectory(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    if (directory.empty())
        return;
    std::error_code ec;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied,
                                        ec);
    if (ec)
        return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return;
        const fs::path& path = it->path();
        const std::string& name = path.native();
        // The comparison is case-sensitive: a name ending in .AVI is not listed.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".avi") != 0)
            continue;
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            AddFile(path);
    }
}

int RecordedFileList::AddFile(const std::filesystem::path& path) {
    std::lock_guard guard(lock_);
    // A recording cut short by a crash (or by a crash during an earlier repair) is made whole
    // first; one still being written is locked by its recorder and stays out until closed.
    RepairAviIndex(path);
    AVIFileElement element;
    // When the file cannot be read, an entry already listed under this path stays as it is.
    if (ReadFileInfo(element, path) != 0)
        return -1;
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (it->path == element.path) {
            // Replaces an earlier entry for the same path, so totalBytes_ remains the sum of the
            // listed sizes.
            totalBytes_.fetch_sub(it->size);
            files_.erase(it);
            break;
        }
    }
    const std::int64_t time = CalendarMilliseconds(element.firstFrameTime);
    // Searched only after the erase above, which invalidates iterators. Files with equal times
    // keep the order in which they were added.
    auto at = files_.begin();
    while (at != files_.end() && CalendarMilliseconds(at->firstFrameTime) >= time) ++at;
    // Must come before the insertion, which moves element away.
    totalBytes_.fetch_add(element.size);
    files_.insert(at, std::move(element));
    return 0;
}

int RecordedFileList::ReadFileInfo(AVIFileElement& element, const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    // Filled locally and moved to the caller only at the end, so a failure on the way leaves
    // element untouched.
    AVIFileElement e;
    e.path = path;
    e.size = st.st_size;
    e.lastWriteTime = st.st_mtime;

    AVIFiler reader;
    reader.SetPath(path);
    if (!reader.Open())
        return -1;
    std::vector<std::uint8_t> buffer(kMaxFrameRead);
    const std::int32_t frames = reader.CountFrames();
    if (frames <= 0)
        return -1;
    e.frameCount = frames;

    std::size_t got = 0;
    if (reader.ReadFrame(0, buffer, &got) != 0)
        return -1;
    auto first = FindTimeRecord(std::span(buffer.data(), std::min(got, kTimeRecordWindow)));
    if (!first)
        return -1;
    e.firstFrameTime = first->time;

    // Reuses the buffer; the first frame's time has already been copied out. From here on buffer
    // and got describe the last frame, which therefore supplies the picture size.
    if (reader.ReadFrame(frames - 1, buffer, &got) != 0)
        return -1;
    auto last = FindTimeRecord(std::span(buffer.data(), std::min(got, kTimeRecordWindow)));
    if (!last)
        return -1;
    e.lastFrameTime = last->time;
    e.msPerFrame = static_cast<std::int32_t>(
        (CalendarMilliseconds(e.lastFrameTime) - CalendarMilliseconds(e.firstFrameTime)) / frames);

    // Guards the subtraction below, which would wrap for a frame without any data behind its chunk
    // head.
    if (got <= kChunkHead)
        return -1;
    auto size = FindBaselineFrameHeader(std::span(buffer.data() + kChunkHead, got - kChunkHead));
    if (!size)
        return -1;
    e.width = size->width;
    e.height = size->height;
    element = std::move(e);
    return 0;
}

std::int64_t RecordedFileList::Room() const {
    const std::int64_t maximum = maximumBytes_.load();
    const std::int64_t total = totalBytes_.load();
    // Never negative: with a maximum of 100 and a total of 130 the result is 0.
    return maximum > total ? maximum - total : 0;
}

std::vector<AVIFileElement> RecordedFileList::Files() const {
    std::lock_guard guard(lock_);
    return files_;
}

}  // namespace halvue
