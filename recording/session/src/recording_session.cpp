#include "halvue/recording/session/recording_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "halvue/recording/avi_reader.h"
#include "halvue/recording/file_name.h"
#include "halvue/recording/output_file.h"

namespace halvue {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The placeholder header of a new file: one made-up frame, 10 us, the largest size.
constexpr JpegData kPlaceholderEntry{1000, 30};
constexpr std::uint32_t kPlaceholderPeriodUs = 10;
// Gaps between frames needed before their median may set the period, and how much longer than
// the average period it must be.
constexpr std::size_t kMinGapsForRate = 10;
constexpr std::int64_t kGapRateMarginPct = 3;
constexpr std::int32_t kPlaceholderSide = 4096;
// Index entry and fixed header bytes that the projected size adds to the frame data.
constexpr std::uint64_t kIndexEntryBytes = 24;
constexpr std::uint64_t kFixedBytes = 240;

}  // namespace

const char* RecordingEndText(RecordingEnd end) {
    switch (end) {
        case RecordingEnd::kNone:
            return "";
        case RecordingEnd::kStopped:
            return "Rec stopped";
        case RecordingEnd::kQuota:
            return "Rec stopped: quota full";
        case RecordingEnd::kDisk:
            return "Rec stopped: disk full";
        case RecordingEnd::kFileFailed:
        case RecordingEnd::kWriteFailed:
            return "Rec failed";
    }
    return "";
}

std::int64_t DiskFreeMegabytes(const std::filesystem::path& directory) {
    if (directory.empty())
        return -1;
    std::error_code ec;
    const auto info = std::filesystem::space(directory, ec);
    if (ec || info.available == static_cast<std::uintmax_t>(-1))
        return -1;
    return static_cast<std::int64_t>(info.available >> 20);
}

platform::SystemTime RecordingEnvironment::localNow() const {
    const auto now = clock ? clock() : std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return platform::localFromSeconds(seconds, static_cast<std::uint16_t>(ms - seconds * 1000));
}

std::int64_t RecordingEnvironment::secondsNow() const {
    const auto now = clock ? clock() : std::chrono::system_clock::now();
    return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

std::int64_t RecordingEnvironment::freeSpace(const std::filesystem::path& directory) const {
    return freeMegabytes ? freeMegabytes(directory) : DiskFreeMegabytes(directory);
}

RecordingSession::RecordingSession(RecordedFileList& fileList, PanelCore& panel,
                                   RecordingEnvironment environment)
    : fileList_(fileList),
      panel_(panel),
      env_(std::move(environment)),
      queue_(env_.queueCapacity) {}

RecordingSession::~RecordingSession() {
    if (running_.load() || worker_.joinable())
        Stop();
}

int RecordingSession::Start(const std::filesystem::path& directory, const std::string& nameFormat,
                            int mode) {
    if (running_.load())
        return -1;
    // The writer of the last recording may still be writing its queue and closing its file
    // (whose size the room test below needs). The window thread never waits for it: the
    // caller tries again later.
    if (worker_.joinable()) {
        if (!workerDone_.load())
            return -1;
        worker_.join();
    }
    if (mode_.load() == 1) {
        const std::int64_t free = env_.freeSpace(directory_);
        if (free <= kMinimumFreeMegabytes || fileList_.Room() <= kRestartRoomBytes) {
            panel_.disarmRecordingTimer();
            return -1;
        }
    }
    directory_ = directory;
    nameFormat_ = nameFormat;
    mode_.store(mode);
    {
        std::lock_guard lock(queueLock_);
        fileFrames_ = 0;
        queue_.clear();
    }
    lastEnd_.store(RecordingEnd::kNone);
    {
        std::lock_guard lock(filesLock_);
        failureReason_.clear();
    }
    running_.store(true);
    workerDone_.store(false);
    worker_ = std::thread(&RecordingSession::workerMain, this);
    return 0;
}

void RecordingSession::RequestStop() {
    running_.store(false);
    mode_.store(0);
    RecordingEnd none = RecordingEnd::kNone;
    lastEnd_.compare_exchange_strong(none, RecordingEnd::kStopped);
    // Otherwise the writer clears the flag once its file is closed.
    if (!worker_.joinable())
        panel_.recordingStopped();
}

void RecordingSession::Stop() {
    RequestStop();
    if (worker_.joinable())
        worker_.join();
    panel_.recordingStopped();
}

void RecordingSession::PushFrame(const std::uint8_t* jpeg, std::size_t length, std::int32_t width,
                                 std::int32_t height, const platform::SystemTime& captureTime) {
    // `running` is tested under the lock so that a frame accepted here is always seen by the
    // worker's last look at the queue before it finishes.
    std::lock_guard lock(queueLock_);
    if (!running_.load())
        return;
    ++stats_.framesPushed;
    if (fileFrames_ == 0) {
        firstFrameTime_ = lastFrameTime_ = captureTime;
        fileFrames_ = 1;
        framePeriodUs_ = kFirstFramePeriodUs;
    } else {
        const std::int64_t gap =
            CalendarMilliseconds(captureTime) - CalendarMilliseconds(lastFrameTime_);
        frameGaps_[static_cast<std::size_t>(fileFrames_ - 1) % frameGaps_.size()] =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(gap, 0, 3600000));
        ++fileFrames_;
        lastFrameTime_ = captureTime;
        const auto t = static_cast<std::uint32_t>(CalendarMilliseconds(lastFrameTime_) -
                                                  CalendarMilliseconds(firstFrameTime_));
        framePeriodUs_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(t * 1000u) /
                                                   static_cast<std::uint32_t>(fileFrames_));
    }
    std::size_t dropped = 0;
    if (queue_.write(jpeg, length, width, height, &dropped))
        ++stats_.framesQueued;
    else
        ++dropped;
    stats_.framesDropped += dropped;
}

void RecordingSession::NoteDroppedFrame() {
    std::lock_guard lock(queueLock_);
    if (running_.load())
        ++stats_.framesDropped;
}

RecordingStats RecordingSession::stats() const {
    std::lock_guard lock(queueLock_);
    return stats_;
}

std::vector<RecordedFile> RecordingSession::finishedFiles() const {
    std::lock_guard lock(filesLock_);
    return finished_;
}

std::string RecordingSession::failureReason() const {
    std::lock_guard lock(filesLock_);
    return failureReason_;
}

std::filesystem::path RecordingSession::currentFile() const {
    std::lock_guard lock(filesLock_);
    return currentFile_;
}

std::filesystem::path RecordingSession::buildPath() const {
    const platform::SystemTime now = env_.localNow();
    return BuildOutputPath(directory_, ExpandTimeTokens(nameFormat_, now), now, ".avi");
}

std::uint32_t RecordingSession::periodForHeader() const {
    std::lock_guard lock(queueLock_);
    std::int64_t period = framePeriodUs_;
    // A stream that opens behind (an RTSP open's probing buffer) catches up in bursts of
    // frames a few milliseconds apart, more frames than the seconds they took. The usual gap
    // then gives the stream's rate; it is taken only when it is the longer period, so a camera
    // that drops frames still has the rate it was recorded at.
    const auto gaps = static_cast<std::size_t>(
        std::min<std::int64_t>(fileFrames_ - 1, static_cast<std::int64_t>(frameGaps_.size())));
    if (gaps >= kMinGapsForRate) {
        std::array<std::int32_t, 256> sorted = frameGaps_;
        std::nth_element(sorted.begin(), sorted.begin() + gaps / 2, sorted.begin() + gaps);
        const std::int64_t usual = std::int64_t{sorted[gaps / 2]} * 1000;
        if (usual * 100 > period * (100 + kGapRateMarginPct))
            period = usual;
    }
    // The writer puts its fallback in place of 0.
    return period > 0 ? static_cast<std::uint32_t>(period) : 0;
}

bool RecordingSession::openFile(bool keepExisting) {
    const std::filesystem::path wanted = buildPath();
    EnsureParentDirectory(wanted);
    // Another panel on the same camera builds the same name in the same second: it gets the
    // next free one. The lock is held until the file is closed, so that a rescan meanwhile
    // does not take it for a crash-cut recording and repair it under us.
    const std::filesystem::path path = CreateOutputFile(file_, wanted, this, keepExisting);
    if (path.empty()) {
        lastError_ = "Cannot create " + wanted.string() + ": " + std::strerror(errno);
        fileOpen_ = false;
        return false;
    }
    frameIndex_.clear();
    frameIndex_.entries.push_back(kPlaceholderEntry);
    const int header = WriteAviHeader(kPlaceholderPeriodUs, file_, frameIndex_, kPlaceholderSide,
                                      kPlaceholderSide);
    frameIndex_.clear();
    if (header != 0) {
        lastError_ = "Cannot write " + path.string() + ": " + std::strerror(errno);
        // Frames behind a short header would sit at the wrong offsets.
        file_.close();
        openRecording_.reset();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        fileOpen_ = false;
        return false;
    }
    fileOpen_ = true;
    // Counted in every recorder's room test from its first byte on.
    openRecording_ = fileList_.BeginRecording(path, CameraSlotOfFolder(path.parent_path()),
                                              RecordingKind::kDewarped);
    openRecording_->setBytes(file_.length());
    fileStartTime_ = env_.secondsNow();
    indexPath_ = path;
    lastHeaderUpdate_ = SteadyClock::now();
    std::lock_guard lock(filesLock_);
    currentFile_ = path;
    return true;
}

void RecordingSession::closeFile() {
    if (!fileOpen_)
        return;
    const auto frames = static_cast<std::int32_t>(frameIndex_.entries.size());
    // On a full disk the frames stay playable without the index; a rescan adds it later.
    if (frames > 0)
        FinishAvi(file_, frameIndex_, periodForHeader(), recordWidth_, recordHeight_);
    frameIndex_.clear();
    const std::int64_t bytes = file_.length();
    file_.close();
    fileOpen_ = false;
    std::error_code ec;
    if (frames == 0) {
        std::filesystem::remove(indexPath_, ec);
        openRecording_.reset();
    } else if (openRecording_) {
        // Listed and no longer open in one step, so its bytes never count twice or not at all.
        openRecording_->finish();
        openRecording_.reset();
    } else {
        fileList_.AddFile(indexPath_);
    }
    std::lock_guard lock(filesLock_);
    if (frames > 0)
        finished_.push_back({indexPath_, frames, bytes});
    currentFile_.clear();
}

void RecordingSession::fail(RecordingEnd why, const std::string& reason) {
    {
        std::lock_guard lock(filesLock_);
        failureReason_ = reason;
    }
    // Not wanted any more either: retrying every second would only repeat the failure.
    endBy(why, true);
}

void RecordingSession::endBy(RecordingEnd why, bool unwant) {
    lastEnd_.store(why);
    running_.store(false);
    if (unwant)
        panel_.disarmRecordingTimer();
}

bool RecordingSession::queueDrained() const {
    std::lock_guard lock(queueLock_);
    return queue_.empty() && !running_.load();
}

void RecordingSession::workerMain() {
    // The first file is made at once, so that the panel records into a file that exists; a
    // stop that comes first still gets the frames queued meanwhile written.
    const auto firstTry = SteadyClock::now();
    while (!queueDrained()) {
        if (openFile() || !running_.load())
            break;
        if (SteadyClock::now() - firstTry >= env_.failureGrace) {
            fail(RecordingEnd::kFileFailed, lastError_);
            break;
        }
        std::this_thread::sleep_for(env_.idlePoll);
    }
    bool writeFailing = false;
    SteadyClock::time_point failingSince{};
    std::vector<std::uint8_t> frame;
    frame.reserve(kMaxFrameRead);
    bool writing = fileOpen_;
    while (writing) {
        std::int32_t width = 0, height = 0;
        FrameQueue::ReadResult got;
        {
            std::lock_guard lock(queueLock_);
            got = queue_.read(frame, width, height);
            // `running` is read under the lock: a frame PushFrame accepted is queued by now.
            if (got == FrameQueue::ReadResult::kEmpty && !running_.load())
                break;
        }
        if (got == FrameQueue::ReadResult::kEmpty) {
            std::this_thread::sleep_for(env_.idlePoll);
            continue;
        }
        if (got == FrameQueue::ReadResult::kError)
            continue;
        // After a rollover the next file is made for the frame that needs it, so a stop right
        // after a rollover leaves no empty file behind (which, under a name without time
        // tokens, would have replaced the file just finished).
        if (!fileOpen_ && !openFile()) {
            fail(RecordingEnd::kFileFailed, lastError_);
            break;
        }

        // One picture size a file: the header holds one, and players take every frame for it.
        if (!frameIndex_.entries.empty() && (width != recordWidth_ || height != recordHeight_)) {
            closeFile();
            {
                std::lock_guard lock(queueLock_);
                fileFrames_ = 0;
            }
            if (!openFile(true)) {
                fail(RecordingEnd::kFileFailed, lastError_);
                break;
            }
        }
        recordWidth_ = width;
        recordHeight_ = height;
        if (WriteAviFrame(frameIndex_, file_, frame.data(), frame.size()) == 0) {
            writeFailing = false;
            std::lock_guard lock(queueLock_);
            ++stats_.framesWritten;
        } else {
            lastError_ = "Cannot write " + indexPath_.string() + ": " + std::strerror(errno);
            {
                std::lock_guard lock(queueLock_);
                ++stats_.framesFailed;
            }
            const auto now = SteadyClock::now();
            if (!writeFailing) {
                writeFailing = true;
                failingSince = now;
            }
            if (now - failingSince >= env_.failureGrace) {
                fail(RecordingEnd::kWriteFailed, lastError_);
                break;
            }
            continue;
        }
        const std::uint64_t n = frameIndex_.entries.size();
        const std::uint64_t projected =
            FrameDataSize(frameIndex_) + kIndexEntryBytes * n + kFixedBytes;
        const bool split = projected >= env_.splitBytes;

        // The room counts every open recording, this one included, so that several panels
        // together overshoot the quota by at most one frame each.
        if (openRecording_)
            openRecording_->setBytes(static_cast<std::int64_t>(projected));
        if (env_.makeRoom && fileList_.Room() <= kRestartRoomBytes)
            fileList_.MakeRoom(kRestartRoomBytes + 1);
        if (fileList_.Room() <= 0) {
            endBy(RecordingEnd::kQuota, true);
            break;
        }
        if (env_.freeSpace(directory_) <= kMinimumFreeMegabytes) {
            endBy(RecordingEnd::kDisk, true);
            break;
        }
        if (!split) {
            const std::int64_t age = env_.secondsNow() - fileStartTime_;
            // A clock set back also starts a new file rather than growing this one for ever.
            if (age >= 0 && age < env_.rolloverAge.count()) {
                refreshHeader();
                continue;
            }
        }
        closeFile();
        std::lock_guard lock(queueLock_);
        firstFrameTime_ = env_.localNow();
        fileFrames_ = 0;
    }
    closeFile();
    const RecordingEnd end = lastEnd_.load();
    if ((end == RecordingEnd::kFileFailed || end == RecordingEnd::kWriteFailed) && env_.failed)
        env_.failed(failureReason());
    if ((end == RecordingEnd::kQuota || end == RecordingEnd::kDisk) && env_.limitReached)
        env_.limitReached(end);
    // The panel shows the recording until its file is closed and listed; a new one may start
    // from then on.
    workerDone_.store(true);
    panel_.recordingStopped();
    panel_.notifier().invalidate();
}

void RecordingSession::refreshHeader() {
    if (SteadyClock::now() - lastHeaderUpdate_ < env_.headerRefresh)
        return;
    lastHeaderUpdate_ = SteadyClock::now();
    if (UpdateAviHeaderInPlace(file_, frameIndex_, periodForHeader(), recordWidth_,
                               recordHeight_) == 0) {
        std::lock_guard lock(queueLock_);
        ++stats_.headerUpdates;
    }
}

}  // namespace halvue
