// The recordings found in the movie directory tree (dewarped AVI files and camera-stream
// Matroska segments), with their times, their total size, the open recordings and the quota.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "halvue/platform/system_time.h"

namespace halvue {

// What a recording holds: the dewarped view as Motion-JPEG AVI, or the camera's own packets
// as a Matroska segment.
enum class RecordingKind : std::uint8_t { kDewarped, kStream };

// "dewarped" / "stream", as the command line and the segment tags spell them.
const char* RecordingKindName(RecordingKind kind);

// Facts about one recording, either kind. Plain value.
struct AVIFileElement {
    std::filesystem::path path;
    std::int64_t size = 0;                // file length in bytes
    std::int64_t lastWriteTime = 0;       // seconds since 1970 (UTC)
    platform::SystemTime firstFrameTime;  // local time of the first frame
    platform::SystemTime lastFrameTime;   // local time of the last frame
    std::int32_t frameCount = 0;          // AVI: index entries; Matroska: 0 (not counted)
    std::int32_t msPerFrame = 0;          // AVI: (last - first frame time in ms) / frameCount
    std::int32_t width = 0;               // from the last frame's frame header / the video stream
    std::int32_t height = 0;

    RecordingKind kind = RecordingKind::kDewarped;
    // Camera slot 1..32 (segment tag, else the cam<NN> folder it lies in); 0 when unknown.
    int camera = 0;
    // First and last frame as microseconds since 1970 (UTC): the order of the list and every
    // time query use these.
    std::int64_t firstUs = 0;
    std::int64_t lastUs = 0;
    // Still being written by a recorder of another process (its camera folder is locked):
    // counted in the total, never deleted by the quota or the retention.
    bool inProgress = false;
    // A segment without its trailer, listed by a scan told not to finish it yet
    // (CutSegments::kList) or whose copy could not be written: counted, and made whole by
    // FinishCutSegments().
    bool cut = false;
};
// The same record under a name that fits both kinds.
using RecordingElement = AVIFileElement;

// Milliseconds of a calendar time on a uniform scale (no time zone or daylight saving), for
// ordering and differences of capture times. Pure function.
std::int64_t CalendarMilliseconds(const platform::SystemTime& time);

// A closed span of wall-clock time, microseconds since 1970 (UTC). Plain value.
struct TimeRange {
    std::int64_t fromUs = 0;
    std::int64_t toUs = 0;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// What one camera's recordings cover: spans without holes (neighbouring files closer than the
// join distance are one span) and the holes between them, both in time order. Plain value.
struct CameraRanges {
    int camera = 0;
    std::vector<TimeRange> ranges;
    std::vector<TimeRange> gaps;
    std::int64_t bytes = 0;
    int files = 0;
};

// Facts of a Matroska segment read through libavformat, without decoding. Thread-safe.
struct SegmentInfo {
    bool finished = false;        // a duration was written (the trailer ran): it seeks and counts
    std::int64_t startUs = 0;     // HALVUE_START, else creation_time, else mtime - duration
    std::int64_t durationUs = 0;  // last packet's pts (0 when not finished)
    int camera = 0;               // HALVUE_CAMERA, 0 when absent
    bool tagged = false;          // HALVUE_START present: written by this program
    std::int32_t width = 0;
    std::int32_t height = 0;
};
// 0, or -1 when the file is not a Matroska file libavformat can open.
int ReadSegmentInfo(const std::filesystem::path& path, SegmentInfo& info);

// What FinishCutSegment found and did; SegmentFinishText gives a sentence for each.
enum class SegmentFinish {
    kFinished,  // remuxed into NAME.mkv.part and renamed over the file: it now seeks
    kNotCut,    // it already had its trailer; untouched
    kBusy,      // a recorder holds it open, or another process is finishing it; untouched
    kEmpty,     // not one packet could be read; untouched
    kFailed,    // not a readable segment, or writing the copy failed; untouched
};
const char* SegmentFinishText(SegmentFinish result);

// Finishes a segment whose recorder was killed before it wrote the trailer: every readable
// packet is copied unchanged (tags kept) into NAME.mkv.part, which then replaces the file, so
// that it has Cues and a duration. A file in a camera folder whose recorder lock is taken is
// left alone while that recorder has it open. Blocks for the copy; safe from any thread.
SegmentFinish FinishCutSegment(const std::filesystem::path& path);

// True while some process (this one included) holds the recorder lock of `cameraFolder`
// (its ".lock" file). Does not take the lock. Thread-safe.
bool CameraFolderLocked(const std::filesystem::path& cameraFolder);

// Camera slot of a cam<NN> folder name (cam01..cam32), 0 for any other name. Pure function.
int CameraSlotOfFolder(const std::filesystem::path& folder);

class RecordedFileList;

// One recording being written, registered with the list so that its bytes count in the room
// test of every recorder. A recorder registers the file before creating it, keeps its size
// with setBytes as it grows, tests Room() after each write (stopping at 0, or first deleting
// the oldest closed files with MakeRoom when it records continuously), and calls finish() once
// the file is closed. Made by RecordedFileList::BeginRecording; the list must outlive it.
// setBytes never waits for the list's lock (a scan may hold it long) and may be called from the
// writer's thread; the other members take the list's lock. Destroying it unregisters the file
// without listing it (as abandon()).
class OpenRecording {
public:
    ~OpenRecording();
    OpenRecording(const OpenRecording&) = delete;
    OpenRecording& operator=(const OpenRecording&) = delete;

    // Bytes the file takes now (or will take once closed, when that is known better).
    void setBytes(std::int64_t bytes);
    std::int64_t bytes() const { return bytes_.load(); }
    const std::filesystem::path& path() const { return path_; }
    // The file is closed: lists it (AddFile) and stops counting it as open, without a moment
    // where its bytes count in neither. AddFile's result; later calls do nothing and give -1.
    int finish();
    // The file was deleted or never got a frame: stops counting it.
    void abandon();

private:
    friend class RecordedFileList;
    OpenRecording(RecordedFileList& list, std::filesystem::path path, int camera,
                  RecordingKind kind);

    RecordedFileList& list_;
    const std::filesystem::path path_;
    const int camera_;
    const RecordingKind kind_;
    std::mutex bytesLock_;  // orders setBytes against finish and abandon
    std::atomic<std::int64_t> bytes_{0};
    bool registered_ = true;  // under bytesLock_
};

// What a scan does with a segment whose recorder died before writing its trailer: finish it
// at once (copying it whole), or list it as cut for FinishCutSegments() to finish on a thread
// that may take that long.
enum class CutSegments { kFinish, kList };

// One per process, shared by the main window and every recorder. All members are
// thread-safe: the list is guarded by a recursive mutex; the room test reads atomics only.
class RecordedFileList {
public:
    static constexpr std::int64_t kBytesPerGB = std::int64_t{1} << 30;
    static constexpr std::int64_t kDefaultMaximumBytes = 10 * kBytesPerGB;
    // Files of one camera closer than this in time are one range (a segment ends on the frame
    // before the next one's first frame).
    static constexpr std::int64_t kDefaultJoinUs = 3'000'000;

    RecordedFileList();
    ~RecordedFileList();
    RecordedFileList(const RecordedFileList&) = delete;
    RecordedFileList& operator=(const RecordedFileList&) = delete;

    // maximumBytes = maxSizeGB x 2^30 (saturating), then Rescan(movieDirectory, cut).
    void SetMaximumAndRescan(std::int64_t maxSizeGB, const std::filesystem::path& movieDirectory,
                             CutSegments cut = CutSegments::kFinish);
    // Empties the list and lists every recording in `directory` and its subdirectories. The
    // lock is held throughout, so a file a worker adds meanwhile is listed once. Facts of a
    // file unchanged since the last scan (same size, modification time and inode) are reused.
    void Rescan(const std::filesystem::path& directory, CutSegments cut = CutSegments::kFinish);
    // Adds the "*.avi" and "*.mkv" files (lower-case extensions only) under `directory`, depth
    // first; directory links are not followed. A missing directory adds nothing. Files being
    // written by this list's open recordings are left to them.
    void ScanDirectory(const std::filesystem::path& directory,
                       CutSegments cut = CutSegments::kFinish);
    // Finishes the segments listed as cut (FinishCutSegment) and lists them anew; the list is
    // not locked while a segment is copied. Blocks for the copies: for a worker thread. The
    // number of segments finished.
    int FinishCutSegments();
    // Reads the file's facts and inserts it, newest first frame first; equal times keep their
    // order of arrival. An AVI without an index (cut by a crash) is repaired in place first
    // (RepairAviIndex); a Matroska segment without its trailer is finished (FinishCutSegment);
    // one still being written is left alone (an AVI) or listed as in progress (a segment whose
    // folder's recorder holds it). A path already listed is replaced. 0, or -1 when the file
    // is not a readable recording (no change).
    int AddFile(const std::filesystem::path& path);
    // Fills `element` from the recording at `path` (".mkv": a segment, anything else: an
    // AVI): 0, or -1 when it is missing or not a readable recording of this program. A
    // Matroska file without HALVUE_START counts only inside a cam<NN> folder; a segment
    // without its trailer is described as it is (cut, or in progress), not finished.
    static int ReadFileInfo(AVIFileElement& element, const std::filesystem::path& path);

    // Bytes a recording may still add: maximum - listed total - every open recording's bytes,
    // 0 when nothing is left. Lock-free.
    std::int64_t Room() const;
    std::int64_t totalBytes() const { return totalBytes_.load(); }
    std::int64_t openBytes() const { return openBytes_.load(); }
    std::int64_t maximumBytes() const { return maximumBytes_.load(); }
    void setMaximumBytes(std::int64_t bytes) { maximumBytes_.store(bytes); }

    // Registers a file a recorder is about to write; its bytes count from now on.
    std::unique_ptr<OpenRecording> BeginRecording(const std::filesystem::path& path, int camera,
                                                  RecordingKind kind);
    // Paths and bytes of the open recordings, in registration order.
    std::vector<std::pair<std::filesystem::path, std::int64_t>> OpenFiles() const;

    // Deletes the oldest closed recordings (first frame first, any camera and kind; never an
    // open or in-progress one, nor one FinishCutSegments() is copying) until Room() >= bytes. True
    // when that much room is there now. `deleted` receives the removed paths when given.
    bool MakeRoom(std::int64_t bytes, std::vector<std::filesystem::path>* deleted = nullptr);
    // Deletes the closed recordings of `camera` whose last frame is older than `retentionDays`
    // days before `nowUs`; 0 days keeps everything. The number of files deleted.
    int ApplyRetention(int camera, int retentionDays, std::int64_t nowUs,
                       std::vector<std::filesystem::path>* deleted = nullptr);

    // A copy of the list, newest first.
    std::vector<AVIFileElement> Files() const;
    // The recordings of `camera` (0: every camera) whose span meets [fromUs, toUs], oldest
    // first; `kind` keeps one kind only.
    std::vector<AVIFileElement> Segments(int camera, std::int64_t fromUs, std::int64_t toUs,
                                         std::optional<RecordingKind> kind = {}) const;
    // What each camera's recordings cover, cameras in slot order (0, the files of no camera
    // folder, first). `kind` keeps one kind only.
    std::vector<CameraRanges> Ranges(std::int64_t joinUs = kDefaultJoinUs,
                                     std::optional<RecordingKind> kind = {}) const;

private:
    friend class OpenRecording;
    // A file's facts with what identifies the version they were read from.
    struct Cached {
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::uint64_t inode = 0;
        AVIFileElement element;
    };
    void insertLocked(AVIFileElement element);
    bool removeLocked(std::size_t at, std::vector<std::filesystem::path>* deleted);
    bool isOpenLocked(const std::filesystem::path& path) const;
    bool deletableLocked(const AVIFileElement& element) const;

    mutable std::recursive_mutex lock_;
    std::atomic<std::int64_t> totalBytes_{0};
    std::atomic<std::int64_t> openBytes_{0};
    std::atomic<std::int64_t> maximumBytes_{kDefaultMaximumBytes};
    std::vector<AVIFileElement> files_;
    std::vector<OpenRecording*> open_;
    // Segments FinishCutSegments() is copying: deleting one would be undone by its rename.
    std::vector<std::filesystem::path> finishing_;
    // Facts of the files seen by the last scan, keyed by path, reused while unchanged.
    std::unordered_map<std::string, Cached> cache_;
};

}  // namespace halvue
