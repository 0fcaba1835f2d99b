/*
 * Keeps the finished recordings on disk as a list, newest first, with a running byte total, and
 * deletes the oldest to make room or to meet a retention time. Scans and AddFile() turn files into
 * elements; insertion and removal change list and total together under lock_. Recordings still
 * being written are registered separately, and Room() adds their bytes to the used space. Methods
 * holding lock_ call others that take it again, so it must be recursive, and where bytesLock_ is
 * needed too, lock_ comes first.
 */
#include "halvue/recording/recorded_file_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <system_error>
#include <unordered_set>

#include "halvue/recording/avi_reader.h"
#include "halvue/recording/jpeg.h"
#include "segment_element.h"

namespace halvue {
namespace {

namespace fs = std::filesystem;

// Where the time record is looked for at the start of a frame.
constexpr std::size_t kTimeRecordWindow = 256;
// The JPEG starts behind the chunk identifier and size.
constexpr std::size_t kChunkHead = 8;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// Years are counted from March, which puts the leap day at the end of the year, and 719468 moves
// day zero to 1970-01-01. That date gives y 1969, era 4, yoe 369, doy 306 and doe 135080: 584388 +
// 135080 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool EndsWith(const std::string& name, const char* suffix) {
    // The length is tested first because name.size() - n would wrap round for a shorter name. The
    // comparison is case-sensitive, so "a.MKV" does not end with ".mkv".
    const std::size_t n = std::char_traits<char>::length(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

bool IsSegmentPath(const fs::path& path) {
    return EndsWith(path.native(), ".mkv");
}

std::int64_t LocalMicros(const platform::SystemTime& t) {
    return platform::localToSeconds(t) * 1'000'000 + std::int64_t{t.milliseconds} * 1000;
}

// Newest first frame first; equal times keep their order of arrival.
bool NewerFirst(const AVIFileElement& a, const AVIFileElement& b) {
    return a.firstUs > b.firstUs;
}

// Works on a local element and hands it over at the very end, so a failure leaves the caller's
// untouched. A file without frames, or without a time record in its first or last frame, gives -1
// and stays out of the list.
int ReadAviInfo(AVIFileElement& element, const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    AVIFileElement e;
    e.path = path;
    e.size = st.st_size;
    e.lastWriteTime = st.st_mtime;

    AVIFiler reader;
    reader.SetPath(path);
    if (!reader.Open())
        return -1;
    // Only the head of a frame holds its time.
    std::vector<std::uint8_t> buffer(kTimeRecordWindow);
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

    if (reader.ReadFrame(frames - 1, buffer, &got) != 0)
        return -1;
    auto last = FindTimeRecord(std::span(buffer.data(), std::min(got, kTimeRecordWindow)));
    if (!last)
        return -1;
    e.lastFrameTime = last->time;
    e.msPerFrame = static_cast<std::int32_t>(
        (CalendarMilliseconds(e.lastFrameTime) - CalendarMilliseconds(e.firstFrameTime)) / frames);

    if (got <= kChunkHead)
        return -1;
    // The buffer was filled again by the second read, so the picture size is taken from the last
    // frame.
    auto size = FindBaselineFrameHeader(std::span(buffer.data() + kChunkHead, got - kChunkHead));
    if (!size)
        return -1;
    e.width = size->width;
    e.height = size->height;
    e.kind = RecordingKind::kDewarped;
    // 0 when the folder is not named cam01 to cam32.
    e.camera = CameraSlotOfFolder(path.parent_path());
    // Capture times are local wall time; the list orders and queries in UTC.
    e.firstUs = LocalMicros(e.firstFrameTime);
    e.lastUs = LocalMicros(e.lastFrameTime);
    element = std::move(e);
    return 0;
}

}  // namespace

const char* RecordingKindName(RecordingKind kind) {
    return kind == RecordingKind::kStream ? "stream" : "dewarped";
}

// Takes the fields as plain calendar time, with no time zone or daylight saving applied.
// Differences between two results are therefore wall-clock differences.
std::int64_t CalendarMilliseconds(const platform::SystemTime& t) {
    const std::int64_t days = DaysFromCivil(t.year, t.month, t.day);
    const std::int64_t seconds =
        days * 86400 + std::int64_t{t.hour} * 3600 + t.minute * 60 + t.second;
    return seconds * 1000 + t.milliseconds;
}

OpenRecording::OpenRecording(RecordedFileList& list, fs::path path, int camera, RecordingKind kind)
    : list_(list), path_(std::move(path)), camera_(camera), kind_(kind) {}

OpenRecording::~OpenRecording() {
    abandon();
}

void OpenRecording::setBytes(std::int64_t bytes) {
    // Counted only while registered: a late call after finish() must not leave bytes behind.
    // Not the list's lock: a writer must not wait for a scan.
    std::lock_guard guard(bytesLock_);
    // Only the difference goes to the shared sum: going from 100 to 250 adds 150, and a smaller
    // value takes bytes off again.
    const std::int64_t before = bytes_.exchange(bytes);
    if (registered_)
        list_.openBytes_.fetch_add(bytes - before);
}

// Unregisters the recording even when its file cannot be read, and then returns AddFile()'s -1. A
// second call, or one after abandon(), also gives -1 and changes nothing.
int OpenRecording::finish() {
    std::lock_guard guard(list_.lock_);
    {
        std::lock_guard bytesGuard(bytesLock_);
        if (!registered_)
            return -1;
    }
    // Listed before it stops counting as open: for a moment it counts twice, never not at all.
    const int result = list_.AddFile(path_);
    abandon();
    return result;
}

// Harmless to repeat: registered_ lets the bytes be taken off once, though finish() and the
// destructor both come through here. The destructor uses list_, so the list must outlive its
// recordings.
void OpenRecording::abandon() {
    std::lock_guard guard(list_.lock_);
    {
        std::lock_guard bytesGuard(bytesLock_);
        if (!registered_)
            return;
        registered_ = false;
        list_.openBytes_.fetch_sub(bytes_.load());
    }
    auto& open = list_.open_;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

RecordedFileList::RecordedFileList() = default;
RecordedFileList::~RecordedFileList() = default;

void RecordedFileList::SetMaximumAndRescan(std::int64_t maxSizeGB, const fs::path& movieDirectory,
                                           CutSegments cut) {
    // The largest count of GB whose product still fits 64 bits; anything beyond it, in either
    // direction, is set to the limit of the type instead of overflowing.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kBytesPerGB;
    std::int64_t bytes;
    if (maxSizeGB > kLimit)
        bytes = std::numeric_limits<std::int64_t>::max();
    else if (maxSizeGB < -kLimit)
        bytes = std::numeric_limits<std::int64_t>::min();
    else
        bytes = maxSizeGB * kBytesPerGB;
    maximumBytes_.store(bytes);
    Rescan(movieDirectory, cut);
}

void RecordedFileList::Rescan(const fs::path& directory, CutSegments cut) {
    // Held over both steps, so Files() cannot return the emptied list. cache_ is kept, which
    // spares unchanged files from being opened again.
    std::lock_guard guard(lock_);
    files_.clear();
    totalBytes_.store(0);
    ScanDirectory(directory, cut);
}

// Merges what lies under `directory` into the list: a file met again replaces its old element, and
// listed files the scan did not meet stay. To drop those as well, Rescan() empties the list first.
// A directory that cannot be opened changes nothing.
void RecordedFileList::ScanDirectory(const fs::path& directory, CutSegments cut) {
    if (directory.empty())
        return;
    std::error_code ec;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied,
                                        ec);
    if (ec)
        return;
    std::lock_guard guard(lock_);
    std::vector<AVIFileElement> found;
    std::unordered_map<std::string, Cached> seen;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        const std::string& name = path.native();
        const bool segment = EndsWith(name, ".mkv");
        if (!segment && !EndsWith(name, ".avi")) {
            if (EndsWith(name, ".mkv.part"))
                RemoveStaleCopy(path);
            continue;
        }
        // A file this process is recording already counts through openBytes_; listing it here
        // would count it twice.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || isOpenLocked(path))
            continue;
        const std::int64_t mtimeNs =
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
        AVIFileElement element;
        const auto cached = cache_.find(name);
        // Size, modification time and inode must all match. The inode catches a file replaced by a
        // rename, even if the other two happen to agree.
        if (cached != cache_.end() && cached->second.size == st.st_size &&
            cached->second.mtimeNs == mtimeNs &&
            cached->second.inode == static_cast<std::uint64_t>(st.st_ino)) {
            element = cached->second.element;
        } else {
            if (!segment)
                RepairAviIndex(path);
            const int read =
                segment ? ReadSegmentElement(element, path, cut) : ReadAviInfo(element, path);
            if (read != 0)
                continue;
            // A finished copy or a repaired index changed the file: key the facts by what is
            // on disk now.
            if (::stat(path.c_str(), &st) != 0)
                continue;
        }
        // Unfinished files are left out of the cache: a hit skips ReadSegmentElement(), so a later
        // scan would neither notice that the recorder had stopped nor finish the segment.
        if (!element.inProgress && !element.cut) {
            seen[name] = Cached{
                st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                static_cast<std::uint64_t>(st.st_ino), element};
        }
        found.push_back(std::move(element));
    }
    // Keep the facts of this scan; forget those of files under `directory` it did not meet.
    const std::string& top = directory.native();
    for (auto c = cache_.begin(); c != cache_.end();) {
        const bool under = c->first.compare(0, top.size(), top) == 0;
        c = under && !seen.count(c->first) ? cache_.erase(c) : std::next(c);
    }
    for (auto& [name, entry] : seen) cache_[name] = std::move(entry);

    std::unordered_set<std::string> paths;
    paths.reserve(found.size());
    for (const auto& e : found) paths.insert(e.path.native());
    std::int64_t removed = 0;
    // Takes out the old elements of files found again and notes their listed sizes, which may
    // differ from those on disk now. A file that grew from 40 to 50 bytes thus changes the total
    // by 10.
    files_.erase(std::remove_if(files_.begin(), files_.end(),
                                [&](const AVIFileElement& e) {
                                    if (!paths.count(e.path.native()))
                                        return false;
                                    removed += e.size;
                                    return true;
                                }),
                 files_.end());
    std::int64_t added = 0;
    for (auto& e : found) {
        added += e.size;
        files_.push_back(std::move(e));
    }
    std::stable_sort(files_.begin(), files_.end(), NewerFirst);
    totalBytes_.fetch_add(added - removed);
}

// Collects the cut segments under the lock but copies them without it, since a copy can take long
// and would hold up everyone using the list. While a path stands in finishing_, a second call
// passes it over and deletableLocked() protects it from deletion.
int RecordedFileList::FinishCutSegments() {
    std::vector<fs::path> cut;
    {
        std::lock_guard guard(lock_);
        for (const AVIFileElement& e : files_) {
            if (e.cut &&
                std::find(finishing_.begin(), finishing_.end(), e.path) == finishing_.end()) {
                cut.push_back(e.path);
                finishing_.push_back(e.path);
            }
        }
    }
    int finished = 0;
    for (const fs::path& path : cut) {
        const SegmentFinish result = FinishCutSegment(path);
        std::lock_guard guard(lock_);
        finishing_.erase(std::find(finishing_.begin(), finishing_.end(), path));
        // Looked up afresh, because the list may have changed while the lock was free.
        const auto listed = std::find_if(files_.begin(), files_.end(),
                                         [&](const AVIFileElement& e) { return e.path == path; });
        if (result == SegmentFinish::kFinished) {
            ++finished;
            AVIFileElement element;
            // kList only reads the facts, so no second copy is started under the lock. Size and
            // duration have changed, and insertLocked() swaps the old element for the new one.
            if (ReadSegmentElement(element, path, CutSegments::kList) == 0)
                insertLocked(std::move(element));
        } else if ((result == SegmentFinish::kEmpty || result == SegmentFinish::kFailed) &&
                   listed != files_.end() && listed->cut) {
            // Nothing in it can be kept: it no longer counts, as a full scan would not list it.
            totalBytes_.fetch_sub(listed->size);
            files_.erase(listed);
        }
    }
    return finished;
}

int RecordedFileList::AddFile(const fs::path& path) {
    std::lock_guard guard(lock_);
    AVIFileElement element;
    if (IsSegmentPath(path)) {
        if (ReadSegmentElement(element, path, CutSegments::kFinish) != 0)
            return -1;
    } else {
        // A recording cut short by a crash (or by a crash during an earlier repair) is made
        // whole first; one still being written is locked by its recorder and stays out.
        RepairAviIndex(path);
        if (ReadAviInfo(element, path) != 0)
            return -1;
    }
    insertLocked(std::move(element));
    return 0;
}

// The caller holds lock_. An element with the same path is replaced and its size taken off first,
// so adding a file twice does not count it twice.
void RecordedFileList::insertLocked(AVIFileElement element) {
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (it->path == element.path) {
            totalBytes_.fetch_sub(it->size);
            files_.erase(it);
            break;
        }
    }
    // Goes behind elements of equal time, matching the stable sort of a scan: with start times 30,
    // 20, 20, 10, a new 20 lands just before the 10.
    auto at = files_.begin();
    while (at != files_.end() && at->firstUs >= element.firstUs) ++at;
    totalBytes_.fetch_add(element.size);
    files_.insert(at, std::move(element));
}

// Neither finishes a cut segment nor repairs an AVI index, and leaves the list as it is.
int RecordedFileList::ReadFileInfo(AVIFileElement& element, const fs::path& path) {
    if (IsSegmentPath(path))
        return ReadSegmentElement(element, path, CutSegments::kList);
    return ReadAviInfo(element, path);
}

// Reads the atomic counters without lock_, so it does not wait for a scan. Use above the maximum
// gives 0, not a negative room.
std::int64_t RecordedFileList::Room() const {
    const std::int64_t maximum = maximumBytes_.load();
    const std::int64_t used = totalBytes_.load() + openBytes_.load();
    return maximum > used ? maximum - used : 0;
}

std::unique_ptr<OpenRecording> RecordedFileList::BeginRecording(const fs::path& path, int camera,
                                                                RecordingKind kind) {
    std::unique_ptr<OpenRecording> open(new OpenRecording(*this, path, camera, kind));
    std::lock_guard guard(lock_);
    // The list keeps a bare pointer while the caller owns the object; abandon(), called by the
    // destructor at the latest, takes it out again.
    open_.push_back(open.get());
    return open;
}

std::vector<std::pair<fs::path, std::int64_t>> RecordedFileList::OpenFiles() const {
    std::lock_guard guard(lock_);
    std::vector<std::pair<fs::path, std::int64_t>> out;
    out.reserve(open_.size());
    for (const OpenRecording* o : open_) out.emplace_back(o->path(), o->bytes());
    return out;
}

bool RecordedFileList::isOpenLocked(const fs::path& path) const {
    return std::any_of(open_.begin(), open_.end(),
                       [&](const OpenRecording* o) { return o->path() == path; });
}

// Spares files some recorder is writing, here or in another process, and those FinishCutSegments()
// is copying. A cut segment that nobody is working on may go.
bool RecordedFileList::deletableLocked(const AVIFileElement& e) const {
    return !e.inProgress && !isOpenLocked(e.path) &&
           std::find(finishing_.begin(), finishing_.end(), e.path) == finishing_.end();
}

bool RecordedFileList::removeLocked(std::size_t at, std::vector<fs::path>* deleted) {
    const AVIFileElement& e = files_[at];
    // A file someone else already removed is gone all the same; one that cannot be removed
    // stays listed and counted, as it still takes its room.
    if (::unlink(e.path.c_str()) != 0 && errno != ENOENT)
        return false;
    // `e` refers into files_, so everything needed from it is used before the erase below.
    if (deleted != nullptr)
        deleted->push_back(e.path);
    cache_.erase(e.path.native());
    totalBytes_.fetch_sub(e.size);
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// Deletes from the oldest on until `bytes` fit. With a maximum of 100, 90 used and 25 wanted,
// removing files of 8 and 12 raises the room from 10 to 18 and then 30, where it stops. On false,
// the files deleted on the way are gone all the same.
bool RecordedFileList::MakeRoom(std::int64_t bytes, std::vector<fs::path>* deleted) {
    std::lock_guard guard(lock_);
    // The list is newest first: the oldest closed files are at its end.
    for (std::size_t k = files_.size(); k-- > 0 && Room() < bytes;) {
        // Protected files are passed over, so a newer one may be deleted in their place. Walking
        // down from the end keeps the indices still to come valid after an erase.
        if (!deletableLocked(files_[k]))
            continue;
        removeLocked(k, deleted);
    }
    return Room() >= bytes;
}

int RecordedFileList::ApplyRetention(int camera, int retentionDays, std::int64_t nowUs,
                                     std::vector<fs::path>* deleted) {
    // Zero or fewer days means no limit on age.
    if (retentionDays <= 0)
        return 0;
    std::lock_guard guard(lock_);
    const std::int64_t cutoff = nowUs - std::int64_t{retentionDays} * kMicrosPerDay;
    int count = 0;
    // Goes through the whole list, as it is ordered by first frame while the age is judged by the
    // last. A file ending exactly at the cutoff stays.
    for (std::size_t k = files_.size(); k-- > 0;) {
        const AVIFileElement& e = files_[k];
        if (e.camera != camera || e.lastUs >= cutoff || !deletableLocked(e))
            continue;
        if (removeLocked(k, deleted))
            ++count;
    }
    return count;
}

std::vector<AVIFileElement> RecordedFileList::Files() const {
    std::lock_guard guard(lock_);
    return files_;
}

// Finds recordings that overlap the span, both ends included: one from 10 to 20 matches a query
// from 20 to 30. Camera 0 stands for all cameras, and an empty `kind` for both kinds.
std::vector<AVIFileElement> RecordedFileList::Segments(int camera, std::int64_t fromUs,
                                                       std::int64_t toUs,
                                                       std::optional<RecordingKind> kind) const {
    std::vector<AVIFileElement> out;
    {
        std::lock_guard guard(lock_);
        for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
            if ((camera == 0 || it->camera == camera) && (!kind || it->kind == *kind) &&
                it->firstUs <= toUs && it->lastUs >= fromUs)
                out.push_back(*it);
        }
    }
    // Oldest first; the reversed list keeps later arrivals of an equal time last.
    std::stable_sort(out.begin(), out.end(), [](const AVIFileElement& a, const AVIFileElement& b) {
        return a.firstUs < b.firstUs;
    });
    return out;
}

// Joins each camera's recordings into continuous ranges and notes the gaps between them. With a
// joinUs of 2, spans 0-10, 11-20 and 30-40 give the ranges 0-20 and 30-40 and the gap 20-30.
// Cameras come out in ascending order, since the maps are sorted by number.
std::vector<CameraRanges> RecordedFileList::Ranges(std::int64_t joinUs,
                                                   std::optional<RecordingKind> kind) const {
    std::map<int, std::vector<TimeRange>> spans;
    std::map<int, CameraRanges> result;
    {
        std::lock_guard guard(lock_);
        for (const AVIFileElement& e : files_) {
            if (kind && e.kind != *kind)
                continue;
            // Local times can run backwards when clocks change; a last time before the first then
            // becomes a span of no length.
            spans[e.camera].push_back({e.firstUs, std::max(e.firstUs, e.lastUs)});
            CameraRanges& r = result[e.camera];
            r.camera = e.camera;
            r.bytes += e.size;
            ++r.files;
        }
    }
    std::vector<CameraRanges> out;
    for (auto& [camera, list] : spans) {
        // Joining compares a span with the last range only, which needs them sorted by start. This
        // works on copies, after the lock is released.
        std::sort(list.begin(), list.end(),
                  [](const TimeRange& a, const TimeRange& b) { return a.fromUs < b.fromUs; });
        CameraRanges& r = result[camera];
        for (const TimeRange& span : list) {
            if (!r.ranges.empty() && span.fromUs <= r.ranges.back().toUs + joinUs) {
                // The larger end is kept, because a short recording may lie wholly inside a longer
                // one: 5-8 after 0-10 must not shorten the range to 8.
                r.ranges.back().toUs = std::max(r.ranges.back().toUs, span.toUs);
                continue;
            }
            if (!r.ranges.empty())
                r.gaps.push_back({r.ranges.back().toUs, span.fromUs});
            r.ranges.push_back(span);
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace halvue
