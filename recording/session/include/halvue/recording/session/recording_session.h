// One panel's recording: frames pushed by the stream thread go through a byte ring to a
// writer thread that fills Motion-JPEG AVI files, rolls them over and keeps to the quota.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvue/panel_core.h"
#include "halvue/platform/system_time.h"
#include "halvue/recording/avi_writer.h"
#include "halvue/recording/raw_file.h"
#include "halvue/recording/recorded_file_list.h"
#include "halvue/recording/session/frame_queue.h"

namespace halvue {

// Why the last recording ended. kFileFailed: a file could not be created; kWriteFailed:
// writes kept failing.
enum class RecordingEnd { kNone, kStopped, kQuota, kDisk, kFileFailed, kWriteFailed };

// What the panel shows for a recording that ended so ("Rec stopped: quota full"); empty for
// kNone.
const char* RecordingEndText(RecordingEnd end);

// What a session takes from the outside world. Tests replace the clock and the disk query;
// an empty function means the real one. Plain value.
struct RecordingEnvironment {
    // Wall clock: capture times, file names, the age of a file.
    std::function<std::chrono::system_clock::time_point()> clock;
    // Megabytes the caller may still write on the disk holding `directory`; -1 when unknown.
    std::function<std::int64_t(const std::filesystem::path& directory)> freeMegabytes;
    // A file is closed and another begun after this long...
    std::chrono::seconds rolloverAge{30 * 60};
    // ...or once its projected size (frames, index and header) reaches this.
    std::uint64_t splitBytes = 1073618944;
    // The header of the open file is rewritten for the frames so far this often, so a file
    // that is never closed still plays up to that point.
    std::chrono::milliseconds headerRefresh{2000};
    // Sleep of the writer when the queue is empty, and between attempts to create a file.
    std::chrono::milliseconds idlePoll{50};
    // Ring size of the frame queue.
    std::size_t queueCapacity = FrameQueue::kDefaultCapacity;
    // How long creating a file or writing frames may keep failing before the recording ends
    // as failed (a moment's trouble on a network share should not end it).
    std::chrono::milliseconds failureGrace{3000};
    // Told once, on the writer thread, when a recording ends because it could not create
    // its file or write its frames; `reason` is a sentence for the user. May be empty.
    std::function<void(const std::string& reason)> failed;
    // Told once, on the writer thread, when the quota (kQuota) or the disk (kDisk) ended the
    // recording, so that the panel can say so. May be empty.
    std::function<void(RecordingEnd why)> limitReached;
    // A continuous recording makes room by deleting the oldest closed recordings instead of
    // stopping at the quota (it still stops when nothing closed is left to delete).
    bool makeRoom = false;

    // The current time of `clock` as local time and as seconds since 1970.
    platform::SystemTime localNow() const;
    std::int64_t secondsNow() const;
    std::int64_t freeSpace(const std::filesystem::path& directory) const;
};

// The real free-space query: bytes available to the caller / 2^20, -1 when unknown.
std::int64_t DiskFreeMegabytes(const std::filesystem::path& directory);

// Free space at or below which a recording stops or does not start, in megabytes.
inline constexpr std::int64_t kMinimumFreeMegabytes = 500;
// Room a recording that ended by itself needs before it may start again.
inline constexpr std::int64_t kRestartRoomBytes = 10485760;
// The first frame's period in the header until a second frame measures it.
inline constexpr std::int32_t kFirstFramePeriodUs = 100000;

// Counts for callers and tests. Plain value.
struct RecordingStats {
    std::uint64_t framesPushed = 0;   // accepted by PushFrame
    std::uint64_t framesQueued = 0;   // put into the ring
    std::uint64_t framesDropped = 0;  // not captured, refused by the ring or dropped for room
    std::uint64_t framesWritten = 0;  // written into a file
    std::uint64_t headerUpdates = 0;  // in-place header rewrites
    std::uint64_t framesFailed = 0;   // taken from the queue but not written (write error)
};

// One file the worker finished (closed with at least one frame).
struct RecordedFile {
    std::filesystem::path path;
    std::int32_t frames = 0;
    std::int64_t bytes = 0;
};

// Owned by the panel (one per panel). It tells `panel` when its recording ended and when the
// recording timer must not start it again; the panel and `fileList` must outlive the session.
// Start, RequestStop and Stop belong to the owner thread (while the program runs, the window
// thread stops with RequestStop), PushFrame and NoteDroppedFrame to the stream thread; the
// getters are thread-safe.
class RecordingSession {
public:
    RecordingSession(RecordedFileList& fileList, PanelCore& panel,
                     RecordingEnvironment environment = {});
    // Stops a running recording (writing every queued frame).
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Starts the writer for `directory` with the movie name format (its "%n" already
    // replaced). 0, or -1 when a recording runs, when the last one's writer is still
    // finishing its file, or when one that ended by itself for the quota or the disk may not
    // start again yet (the panel's wanted flag is then cleared). Never waits for a writer.
    int Start(const std::filesystem::path& directory, const std::string& nameFormat, int mode);
    // Asks the writer to end and returns at once: it still writes every queued frame and
    // closes its file, then clears the panel's recording flag and invalidates the panel. For
    // the window thread.
    void RequestStop();
    // RequestStop, then waits without limit until the writer has finished.
    void Stop();
    // Queues one stamped JPEG captured at `captureTime`. Dropped when no recording runs.
    void PushFrame(const std::uint8_t* jpeg, std::size_t length, std::int32_t width,
                   std::int32_t height, const platform::SystemTime& captureTime);
    // Counts a frame the stream thread could not capture for the recording (too large to
    // encode, or not rendered). Nothing while no recording runs.
    void NoteDroppedFrame();

    bool running() const { return running_.load(); }
    int mode() const { return mode_.load(); }
    RecordingStats stats() const;
    // Files finished since the session was created, oldest first.
    std::vector<RecordedFile> finishedFiles() const;
    // Path of the file being written, empty when none.
    std::filesystem::path currentFile() const;
    RecordingEnd lastEnd() const { return lastEnd_.load(); }
    // The reason given for a failed end (kFileFailed, kWriteFailed), else empty.
    std::string failureReason() const;
    const RecordingEnvironment& environment() const { return env_; }

private:
    void workerMain();
    // keepExisting: never replace a file, not even one of this session (see CreateOutputFile).
    bool openFile(bool keepExisting = false);
    void closeFile();
    void refreshHeader();
    bool queueDrained() const;
    std::filesystem::path buildPath() const;
    std::uint32_t periodForHeader() const;
    void endBy(RecordingEnd why, bool unwant);
    void fail(RecordingEnd why, const std::string& reason);

    RecordedFileList& fileList_;
    PanelCore& panel_;
    const RecordingEnvironment env_;

    // Owner thread (Start, Stop); read by the worker while it runs.
    std::filesystem::path directory_;
    std::string nameFormat_;
    std::atomic<int> mode_{0};
    std::atomic<bool> running_{false};
    std::thread worker_;
    std::atomic<bool> workerDone_{false};  // set by the writer as it ends
    std::atomic<RecordingEnd> lastEnd_{RecordingEnd::kNone};

    // Guarded by queueLock_: the ring, the timing fields that PushFrame keeps and the counts.
    mutable std::mutex queueLock_;
    FrameQueue queue_;
    std::int32_t framePeriodUs_ = 200000;
    platform::SystemTime firstFrameTime_{};
    platform::SystemTime lastFrameTime_{};
    std::int32_t fileFrames_ = 0;
    // The latest gaps between frames of the file, in milliseconds, oldest overwritten first.
    std::array<std::int32_t, 256> frameGaps_{};
    RecordingStats stats_;

    // Worker thread only, apart from the copies below.
    RawFile file_;
    bool fileOpen_ = false;
    std::filesystem::path indexPath_;
    FrameIndex frameIndex_;
    std::int32_t recordWidth_ = 0;
    std::int32_t recordHeight_ = 0;
    std::int64_t fileStartTime_ = 0;
    std::chrono::steady_clock::time_point lastHeaderUpdate_{};
    // The open file as the recorded-file list counts it.
    std::unique_ptr<OpenRecording> openRecording_;

    mutable std::mutex filesLock_;
    std::filesystem::path currentFile_;
    std::vector<RecordedFile> finished_;
    std::string failureReason_;
    std::string lastError_;  // worker only: the last file error, for the reason
};

}  // namespace halvue
