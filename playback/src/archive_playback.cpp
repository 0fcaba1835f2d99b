// ArchivePlayback: the worker that decodes recordings into a panel at the pace of a clock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "halvue/platform.h"
#include "halvue/playback.h"
#include "halvue/recording/recorded_file_list.h"
#include "segment_reader.h"

namespace halvue {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

// Longest sleep between looks at the requests and the clock.
constexpr auto kPoll = std::chrono::milliseconds(15);
// Position reports to the listener, at most this often.
constexpr auto kReportEvery = std::chrono::milliseconds(100);
// Pictures held for backward play: by count and by bytes, whichever is reached first. A
// group of pictures longer than that is decoded again for each part.
constexpr size_t kReverseFrames = 64;
constexpr int64_t kReverseBytes = 256LL * 1024 * 1024;
// Decoding every picture beyond this many pixels a second costs more than about two cores;
// faster playback shows keyframes only.
constexpr double kFullDecodePixelRate = 260e6;
// Behind the clock by more than this, the playback jumps to where the clock is.
constexpr int64_t kCatchUpUs = 1'500'000;
// Frames further apart than this lie on either side of a hole in the recordings.
constexpr int64_t kHoleUs = 3'000'000;

int64_t FrameBytes(const PanelFrame& frame) {
    // Luma plus what the chroma planes add at most (4:4:4), or the one BGRX plane.
    int64_t bytes = 0;
    for (int i = 0; i < 3; ++i) bytes += static_cast<int64_t>(frame.pitches[i]) * frame.height;
    return bytes;
}

std::string ClockText(int64_t us) {
    const platform::SystemTime t = platform::localFromSeconds(us / 1000000);
    char text[48];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

platform::SystemTime LocalTimeOf(int64_t us) {
    const int64_t seconds = FloorDiv(us, 1000000);
    const auto ms = static_cast<uint16_t>((us - seconds * 1000000) / 1000);
    return platform::localFromSeconds(seconds, ms);
}

}  // namespace

struct ArchivePlayback::Shared {
    std::shared_ptr<PanelCore> panel;
    PlaybackListener listener;

    mutable std::mutex lock;
    std::condition_variable wake;
    // Under lock.
    uint64_t request = 0;  // bumped by open and stop
    bool wantOpen = false;
    PlaybackSource source;
    int64_t startUs = 0;
    uint64_t session = 0;
    bool closed = false;
    bool workerRunning = false;
    std::shared_ptr<PlaybackClock> clock = std::make_shared<PlaybackClock>();
    bool sharedClock = false;

    std::atomic<int64_t> position{0};
    std::atomic<bool> open{false};
    std::atomic<int64_t> firstUs{0};
    std::atomic<int64_t> lastUs{0};
    std::atomic<int> mount{-1};

    void report(PlaybackReport::Kind kind, int64_t us, std::string text = {}) {
        PlaybackReport r;
        r.kind = kind;
        r.panel = panel->index;
        r.us = us;
        r.text = std::move(text);
        std::lock_guard guard(listenerLock);
        if (listener)
            listener(r);
    }
    // Held while the listener runs, so that dropping the playback can forget it safely.
    std::mutex listenerLock;
};

namespace {

// One playback of one source on the worker. Lives from open to stop.
class Engine {
public:
    Engine(ArchivePlayback::Shared& shared, PlaybackSource source, uint64_t session,
           std::shared_ptr<PlaybackClock> clock, bool sharedClock)
        : s_(shared),
          panel_(*shared.panel),
          source_(std::move(source)),
          session_(session),
          clock_(std::move(clock)),
          sharedClock_(sharedClock) {}

    // Opens the source at `startUs`; false (after a kFailed report) when there is nothing to
    // play.
    bool start(int64_t startUs) {
        panel_.session().enterConnecting(session_);
        if (!listSegments()) {
            fail(source_.camera != 0 ? "No recordings of this camera"
                                     : "Cannot open the file: " + fileError_);
            return false;
        }
        const PlaybackClock::Command command = clock_->command();
        seenSeek_ = command.seekNumber;
        seenStep_ = command.stepNumber;
        seenStepSum_ = command.stepSum;
        panel_.session().streamOpened(session_, SessionKind::kPlayback);
        panel_.session().notifyStarted(session_);
        s_.open.store(true);
        s_.firstUs.store(segments_.front().firstUs);
        s_.lastUs.store(segments_.back().lastUs);
        const int64_t at = sharedClock_ ? clock_->position() : startUs;
        if (!seekTo(at, true)) {
            fail("Cannot read the recordings: " + readError_);
            return false;
        }
        s_.report(PlaybackReport::Kind::kOpened, segments_.front().firstUs);
        clock_->reportSeekDone(seenSeek_, seekAnchor(at));
        showSpeed();
        return true;
    }

    // One round: follows the clock's commands, shows what is due, then waits a little for the
    // next picture or a request. Called with the shared lock held; drops it while it works.
    void tick(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        round();
        lock.lock();
        if (waitFor_ > SteadyClock::duration::zero())
            s_.wake.wait_for(lock, waitFor_);
    }

    void end() {
        s_.open.store(false);
        if (savedCircle_ && panel_.session().isCurrent(session_))
            panel_.setFittedCircle(*savedCircle_);
        panel_.session().streamEnded(session_, SessionKind::kPlayback);
        panel_.session().leaveConnect(session_);
    }

    bool stopped() const { return panel_.session().shouldStop(session_); }

private:
    // --- The list of recordings ------------------------------------------------------

    bool listSegments() {
        if (source_.camera == 0) {
            if (segments_.empty()) {
                SegmentEntry entry;
                if (!ProbeVideoFile(source_.file, entry, fileError_))
                    return false;
                segments_.push_back(entry);
            }
            return true;
        }
        if (!source_.recordings)
            return false;
        const std::filesystem::path current =
            reader_ ? reader_->entry().path : std::filesystem::path();
        std::vector<SegmentEntry> list;
        for (const auto& e : source_.recordings->Segments(
                 source_.camera, std::numeric_limits<int64_t>::min(),
                 std::numeric_limits<int64_t>::max(), RecordingKind::kStream)) {
            if (e.lastUs < e.firstUs)
                continue;
            list.push_back({e.path, e.firstUs, e.lastUs});
        }
        if (list.empty())
            return false;
        segments_ = std::move(list);
        // The open readers keep their places in the new list.
        readerIndex_ = indexOf(current);
        aheadIndex_ = ahead_ ? indexOf(ahead_->entry().path) : npos;
        if (aheadIndex_ == npos)
            ahead_.reset();
        s_.firstUs.store(segments_.front().firstUs);
        s_.lastUs.store(segments_.back().lastUs);
        return true;
    }

    static constexpr size_t npos = static_cast<size_t>(-1);

    size_t indexOf(const std::filesystem::path& path) const {
        for (size_t i = 0; i < segments_.size(); ++i)
            if (segments_[i].path == path)
                return i;
        return npos;
    }

    // The reader of segment `i`, opened (or taken from the one opened ahead).
    bool useSegment(size_t i) {
        if (reader_ && readerIndex_ == i)
            return true;
        if (ahead_ && aheadIndex_ == i) {
            reader_ = std::move(ahead_);
            readerIndex_ = i;
            aheadIndex_ = npos;
            reader_->setKeyframesOnly(keyframesOnly_);
            applyTags();
            return true;
        }
        auto reader = std::make_unique<SegmentReader>();
        if (auto error = reader->open(segments_[i], 0); !error.empty()) {
            readError_ = segments_[i].path.filename().string() + ": " + error;
            return false;
        }
        reader->setKeyframesOnly(keyframesOnly_);
        reader_ = std::move(reader);
        readerIndex_ = i;
        applyTags();
        return true;
    }

    // Opens the next segment while there is time, so that it follows without a pause.
    void openAhead() {
        if (ahead_ || !reader_ || readerIndex_ == npos || readerIndex_ + 1 >= segments_.size())
            return;
        auto reader = std::make_unique<SegmentReader>();
        if (!reader->open(segments_[readerIndex_ + 1], 0).empty())
            return;
        ahead_ = std::move(reader);
        aheadIndex_ = readerIndex_ + 1;
    }

    // Lens, circle and mount of the segment's tags, else of the camera's entry.
    void applyTags() {
        const RecordingTags& tags = reader_->tags();
        if (!applied_)
            s_.mount.store(tags.mount);
        const CameraExtra extra = panel_.cameraExtra();
        const int lens = tags.lens >= 0 ? tags.lens : LensNumberForCamera(panel_.camera(), extra);
        FittedCircle circle = extra.circle;
        if (tags.hasCircle)
            circle = FittedCircle{tags.cx, tags.cy, tags.r, tags.circleWidth, tags.circleHeight};
        const int width = reader_->info().width;
        const int height = reader_->info().height;
        if (applied_ && lens == appliedLens_ && circle == appliedCircle_ &&
            width == appliedWidth_ && height == appliedHeight_)
            return;
        // The panel keeps the circle for every change of picture size; the camera's own comes
        // back at the end.
        if (tags.hasCircle && !(circle == extra.circle)) {
            if (!savedCircle_)
                savedCircle_ = extra.circle;
            panel_.setFittedCircle(circle);
        }
        auto locked = panel_.frames().lockRenderer();
        if (locked.context() != nullptr) {
            dwrpSetLens(locked.context(), lens);
            if (locked.state().imageFormatWidth > 0)
                ApplyFittedCircle(locked.context(), circle, locked.state().imageFormatWidth,
                                  locked.state().imageFormatHeight);
        }
        applied_ = true;
        appliedLens_ = lens;
        appliedCircle_ = circle;
        appliedWidth_ = width;
        appliedHeight_ = height;
    }

    // --- Decoding --------------------------------------------------------------------

    // The next picture in time order, across segments. False at the end of the recordings.
    bool forwardNext(DecodedFrame& frame) {
        for (int guard = 0; guard < 1000 && !stopped(); ++guard) {
            if (!reader_)
                return false;
            const int got = reader_->next(frame);
            if (got == 1)
                return true;
            // The end of this segment (or a broken rest of it): on to the next one.
            size_t next = readerIndex_ + 1;
            if (next >= segments_.size()) {
                listSegments();
                next = readerIndex_ == npos ? npos : readerIndex_ + 1;
                if (next == npos || next >= segments_.size())
                    return false;
            }
            if (!useSegment(next))
                return false;
        }
        return false;
    }

    // Refills the backward buffer with the pictures before `beforeUs`, decoding forward from
    // the keyframe before them. False at the start of the recordings.
    bool refillBackward(int64_t beforeUs) {
        reverse_.clear();
        for (int tries = 0; tries < 64 && !stopped(); ++tries) {
            if (!reader_ || readerIndex_ == npos)
                return false;
            const SegmentEntry& segment = segments_[readerIndex_];
            if (beforeUs <= segment.firstUs) {
                if (readerIndex_ == 0 || !useSegment(readerIndex_ - 1))
                    return false;
                beforeUs = std::numeric_limits<int64_t>::max();
                continue;
            }
            // Earlier and earlier keyframes until one lies before the time.
            const int64_t target = beforeUs == std::numeric_limits<int64_t>::max()
                                       ? segment.lastUs
                                       : beforeUs - 1 - backoffUs(tries);
            reader_->seek(std::max(target, segment.firstUs));
            int64_t bytes = 0;
            DecodedFrame frame;
            while (!stopped() && reader_->next(frame) == 1) {
                if (frame.us >= beforeUs)
                    break;
                bytes += FrameBytes(*frame.frame);
                reverse_.push_back(std::move(frame));
                while (reverse_.size() > 1 &&
                       (reverse_.size() > kReverseFrames || bytes > kReverseBytes)) {
                    bytes -= FrameBytes(*reverse_.front().frame);
                    reverse_.pop_front();
                }
            }
            forwardReady_ = false;
            if (!reverse_.empty())
                return true;
            if (target <= segment.firstUs) {
                // Nothing before the time in this segment.
                beforeUs = segment.firstUs;
            }
        }
        return false;
    }

    static int64_t backoffUs(int tries) {
        return tries == 0 ? 0 : int64_t{500'000} << std::min(tries, 10);
    }

    bool backwardNext(DecodedFrame& frame) {
        if (reverse_.empty() && !refillBackward(shownUs_))
            return false;
        frame = std::move(reverse_.back());
        reverse_.pop_back();
        return true;
    }

    // Shows the picture at `us` (the last one at or before it, decoded from the keyframe
    // before without being shown), or the next recorded moment. False when nothing could be
    // read.
    bool seekTo(int64_t us, bool announceJump) {
        reverse_.clear();
        pending_.reset();
        backPending_.reset();
        if (source_.camera != 0)
            listSegments();
        size_t i = 0;
        while (i < segments_.size() && segments_[i].lastUs < us) ++i;
        int64_t target = us;
        if (i == segments_.size()) {
            i = segments_.size() - 1;
            target = segments_[i].lastUs;
            // Within a frame or two of the end is the end, not a missing recording.
            if (announceJump && us - target > kHoleUs)
                s_.report(PlaybackReport::Kind::kJumped, target,
                          "No recording after " + ClockText(us) + "; the last is at " +
                              ClockText(target));
        } else if (segments_[i].firstUs > us && i > 0 &&
                   segments_[i].firstUs - segments_[i - 1].lastUs < kHoleUs) {
            // Between two segments that follow one another: the last frame of the first.
            --i;
        } else if (segments_[i].firstUs > us) {
            target = segments_[i].firstUs;
            if (announceJump)
                s_.report(
                    PlaybackReport::Kind::kJumped, target,
                    "No recording at " + ClockText(us) + "; playing from " + ClockText(target));
        }
        for (; i < segments_.size(); ++i) {
            if (!useSegment(i))
                continue;
            // The pictures well before the target are only on the way to it.
            reader_->seek(target, target - 3 * frameUs());
            std::optional<DecodedFrame> best;
            DecodedFrame frame;
            while (!stopped() && reader_->next(frame) == 1) {
                if (!best) {
                    best = std::move(frame);
                    if (best->us > target)
                        break;  // the seek landed after the time: the first picture it has
                    continue;
                }
                if (frame.us > target) {
                    pending_ = std::move(frame);
                    break;
                }
                best = std::move(frame);
            }
            reader_->decodeAll();
            if (!best)
                continue;  // an empty or unreadable segment: the next one
            present(*best);
            forwardReady_ = true;
            atEnd_ = false;
            return true;
        }
        return false;
    }

    // One picture interval of the open recording (40 ms when it does not say).
    int64_t frameUs() const {
        const double fps =
            reader_ && reader_->info().frameRate > 0 ? reader_->info().frameRate : 25;
        return static_cast<int64_t>(1e6 / fps);
    }

    // Where the clock goes on after a seek to `us`: at the frame shown, but a panel that had to
    // jump ahead to its next recording does not take the panels in step along with it.
    int64_t seekAnchor(int64_t us) const { return sharedClock_ && shownUs_ > us ? us : shownUs_; }

    void ensureForward() {
        if (forwardReady_)
            return;
        const int64_t at = shownUs_;
        seekTo(at == kNoTime ? segments_.front().firstUs : at, false);
    }

    // --- Showing ---------------------------------------------------------------------

    void present(const DecodedFrame& frame) {
        const bool current = panel_.session().ifCurrent(session_, [&] {
            panel_.frames().storeFrame(frame.frame);
            panel_.setFrameTimes(LocalTimeOf(frame.us));
        });
        shownUs_ = frame.us;
        s_.position.store(frame.us);
        if (!current)
            return;
        panel_.frameStored(false);
        const auto now = SteadyClock::now();
        if (now - lastReport_ >= kReportEvery) {
            lastReport_ = now;
            s_.report(PlaybackReport::Kind::kPosition, frame.us);
        }
    }

    void showSpeed() {
        PlaybackSpeed shown;
        if (paused_) {
            shown = {0, 0};
        } else if (speed_ < 0) {
            shown = {0, static_cast<int>(-speed_), false, true};
            shown.forward = 1;  // below backward: the overlay shows the backward speed
        } else if (speed_ < 1) {
            shown = {1, 1, true, false};
        } else {
            shown = {static_cast<int>(speed_), 1};
        }
        panel_.setPlaybackSpeed(shown);
        panel_.notifier().invalidate();
    }

    void fail(const std::string& text) {
        panel_.session().setNotice(session_, text);
        s_.report(PlaybackReport::Kind::kFailed, 0, text);
    }

    void updateMode() {
        const VideoFileInfo* info = reader_ ? &reader_->info() : nullptr;
        const double fps = info != nullptr && info->frameRate > 0 ? info->frameRate : 25;
        const double pixels = info != nullptr ? static_cast<double>(info->width) * info->height : 0;
        const bool keyOnly = std::fabs(speed_) * fps * pixels > kFullDecodePixelRate;
        if (keyOnly == keyframesOnly_)
            return;
        keyframesOnly_ = keyOnly;
        if (reader_)
            reader_->setKeyframesOnly(keyOnly);
        if (ahead_)
            ahead_->setKeyframesOnly(keyOnly);
        // The decoder starts again at a keyframe: what was decoded ahead no longer follows.
        pending_.reset();
        backPending_.reset();
        reverse_.clear();
        forwardReady_ = false;
    }

    void step(int direction) {
        if (direction > 0) {
            reverse_.clear();
            backPending_.reset();
            ensureForward();
            DecodedFrame frame;
            if (pending_) {
                frame = std::move(*pending_);
                pending_.reset();
            } else if (!forwardNext(frame)) {
                return;
            }
            present(frame);
        } else {
            pending_.reset();
            forwardReady_ = false;
            DecodedFrame frame;
            if (backPending_) {
                present(*backPending_);
                backPending_.reset();
            } else if (backwardNext(frame)) {
                present(frame);
            }
        }
    }

    void round() {
        waitFor_ = SteadyClock::duration::zero();
        const PlaybackClock::Command command = clock_->command();
        const double speed = clock_->speed();
        const bool paused = clock_->paused();
        if (speed != speed_ || paused != paused_) {
            speed_ = speed;
            paused_ = paused;
            showSpeed();
        }
        updateMode();
        if (command.seekNumber != seenSeek_) {
            seenSeek_ = command.seekNumber;
            seekTo(command.seekUs, true);
            clock_->reportSeekDone(seenSeek_, seekAnchor(command.seekUs));
            report();
            return;
        }
        if (command.stepNumber != seenStep_) {
            seenStep_ = command.stepNumber;
            const int64_t steps = command.stepSum - seenStepSum_;
            seenStepSum_ = command.stepSum;
            for (int64_t i = 0; i < std::min<int64_t>(std::llabs(steps), 100) && !stopped(); ++i)
                step(steps > 0 ? 1 : -1);
            clock_->reportStepDone(seenStep_, shownUs_);
            report();
            return;
        }
        panel_.runPendingSnapshot();
        if (paused_) {
            openAhead();
            waitFor_ = kPoll;
            return;
        }
        if (speed_ > 0)
            forward();
        else
            backward();
    }

    // How far behind the clock the picture may fall before the playback jumps to it: fast
    // play of keyframes is that far apart between two keyframes.
    int64_t catchUpUs() const {
        return std::max<int64_t>(kCatchUpUs, static_cast<int64_t>(std::fabs(speed_) * 500'000));
    }

    void report() {
        lastReport_ = SteadyClock::now();
        s_.report(PlaybackReport::Kind::kPosition, shownUs_);
    }

    void reachedEnd() {
        if (!atEnd_) {
            atEnd_ = true;
            s_.report(PlaybackReport::Kind::kEnded, shownUs_);
        }
        openAhead();
        waitFor_ = std::chrono::milliseconds(200);
    }

    void forward() {
        reverse_.clear();
        backPending_.reset();
        ensureForward();
        if (!pending_) {
            DecodedFrame frame;
            if (!forwardNext(frame)) {
                // New recordings may come: the list is read again on the next round.
                reachedEnd();
                return;
            }
            pending_ = std::move(frame);
        }
        atEnd_ = false;
        const int64_t target = clock_->position();
        if (pending_->us > target) {
            // A hole in the recordings: an own clock jumps over it; a shared one runs on for
            // the others, and this panel waits with its last picture.
            if (!sharedClock_ && shownUs_ != kNoTime && pending_->us - shownUs_ > kHoleUs &&
                pending_->us - target > kHoleUs) {
                s_.report(
                    PlaybackReport::Kind::kJumped, pending_->us,
                    "No recording from " + ClockText(shownUs_) + " to " + ClockText(pending_->us));
                clock_->seek(pending_->us);
                return;
            }
            openAhead();
            const double wallUs = static_cast<double>(pending_->us - target) / speed_;
            waitFor_ = std::min<SteadyClock::duration>(
                kPoll, std::chrono::microseconds(static_cast<int64_t>(wallUs)));
            return;
        }
        // Due: show the latest picture that is due, decoding the late ones without showing.
        DecodedFrame show = std::move(*pending_);
        pending_.reset();
        DecodedFrame frame;
        int skipped = 0;
        while (forwardNext(frame)) {
            if (frame.us > target) {
                pending_ = std::move(frame);
                break;
            }
            show = std::move(frame);
            ++skipped;
            if (skipped > 4 && target - show.us > catchUpUs())
                break;
        }
        present(show);
        // Too slow to keep up: on at the clock's time.
        if (target - show.us > catchUpUs())
            seekTo(target, false);
    }

    void backward() {
        pending_.reset();
        forwardReady_ = false;
        const int64_t target = clock_->position();
        if (!backPending_ || backPending_->us >= shownUs_) {
            backPending_.reset();
            DecodedFrame frame;
            if (!backwardNext(frame)) {
                reachedEnd();
                return;
            }
            backPending_ = std::move(frame);
        }
        atEnd_ = false;
        if (backPending_->us < target) {
            const double wallUs = static_cast<double>(target - backPending_->us) / -speed_;
            if (!sharedClock_ && target - backPending_->us > kHoleUs &&
                shownUs_ - backPending_->us > kHoleUs) {
                s_.report(PlaybackReport::Kind::kJumped, backPending_->us,
                          "No recording from " + ClockText(backPending_->us) + " to " +
                              ClockText(shownUs_));
                clock_->seek(backPending_->us);
                backPending_.reset();
                return;
            }
            waitFor_ = std::min<SteadyClock::duration>(
                kPoll, std::chrono::microseconds(static_cast<int64_t>(wallUs)));
            return;
        }
        DecodedFrame show = std::move(*backPending_);
        backPending_.reset();
        // Late pictures of the buffer are passed over.
        while (!reverse_.empty() && reverse_.back().us >= target) {
            show = std::move(reverse_.back());
            reverse_.pop_back();
        }
        present(show);
        if (show.us - target > catchUpUs())
            seekTo(target, false);
    }

    ArchivePlayback::Shared& s_;
    PanelCore& panel_;
    PlaybackSource source_;
    const uint64_t session_;
    std::shared_ptr<PlaybackClock> clock_;
    const bool sharedClock_;

    std::vector<SegmentEntry> segments_;
    std::string fileError_;
    std::string readError_ = "no picture";
    std::unique_ptr<SegmentReader> reader_;
    size_t readerIndex_ = npos;
    std::unique_ptr<SegmentReader> ahead_;
    size_t aheadIndex_ = npos;

    std::optional<DecodedFrame> pending_;      // forward: the next picture, not yet due
    std::optional<DecodedFrame> backPending_;  // backward: the previous picture, not yet due
    std::deque<DecodedFrame> reverse_;         // backward: pictures before it, oldest first
    bool forwardReady_ = false;
    bool keyframesOnly_ = false;
    bool atEnd_ = false;
    int64_t shownUs_ = kNoTime;
    uint64_t seenSeek_ = 0;
    uint64_t seenStep_ = 0;
    int64_t seenStepSum_ = 0;
    double speed_ = 1;
    bool paused_ = false;
    SteadyClock::time_point lastReport_{};
    SteadyClock::duration waitFor_{};

    std::optional<FittedCircle> savedCircle_;
    bool applied_ = false;
    int appliedLens_ = -1;
    FittedCircle appliedCircle_{};
    int appliedWidth_ = 0;
    int appliedHeight_ = 0;
};

void RunWorker(const std::shared_ptr<ArchivePlayback::Shared>& shared) {
    platform::LowerCurrentThreadPriority();
    ArchivePlayback::Shared& s = *shared;
    std::unique_ptr<Engine> engine;
    uint64_t seen = 0;
    std::unique_lock lock(s.lock);
    for (;;) {
        if (s.closed || s.request != seen) {
            if (engine) {
                lock.unlock();
                engine->end();
                engine.reset();
                lock.lock();
            }
            if (s.closed)
                break;
            seen = s.request;
            if (s.wantOpen) {
                PlaybackSource source = s.source;
                const int64_t startUs = s.startUs;
                auto e = std::make_unique<Engine>(s, std::move(source), s.session, s.clock,
                                                  s.sharedClock);
                lock.unlock();
                const bool started = e->start(startUs);
                if (!started)
                    e->end();
                lock.lock();
                if (started)
                    engine = std::move(e);
            }
            continue;
        }
        if (!engine) {
            s.wake.wait(lock);
            continue;
        }
        if (engine->stopped()) {
            // Disconnect or another session on the panel.
            lock.unlock();
            engine->end();
            engine.reset();
            lock.lock();
            continue;
        }
        engine->tick(lock);
    }
    s.workerRunning = false;
}

}  // namespace

ArchivePlayback::ArchivePlayback(std::shared_ptr<PanelCore> panel, PlaybackListener listener)
    : shared_(std::make_shared<Shared>()) {
    shared_->panel = std::move(panel);
    shared_->listener = std::move(listener);
}

ArchivePlayback::~ArchivePlayback() {
    {
        std::lock_guard guard(shared_->lock);
        shared_->closed = true;
    }
    shared_->wake.notify_all();
    // No report reaches the owner once it has let the playback go.
    std::lock_guard guard(shared_->listenerLock);
    shared_->listener = nullptr;
}

void ArchivePlayback::open(PlaybackSource source, int64_t startUs, bool paused) {
    Shared& s = *shared_;
    PanelCore& panel = *s.panel;
    const uint64_t session = panel.session().beginSession();
    panel.session().beginConnect(2);
    panel.setPlaybackSpeed({paused ? 0 : 1, 1});
    bool launch = false;
    {
        std::lock_guard guard(s.lock);
        s.source = std::move(source);
        s.startUs = startUs;
        s.wantOpen = true;
        s.session = session;
        ++s.request;
        if (!s.sharedClock) {
            s.clock->setSpeed(1);
            s.clock->setPaused(paused);
            s.clock->seek(startUs);
        }
        launch = !s.workerRunning;
        s.workerRunning = true;
    }
    s.wake.notify_all();
    if (launch) {
        try {
            std::thread([shared = shared_] { RunWorker(shared); }).detach();
        } catch (const std::system_error&) {
            std::lock_guard guard(s.lock);
            s.workerRunning = false;
            s.wantOpen = false;
            panel.session().leaveConnect(session);
        }
    }
}

void ArchivePlayback::stop() {
    Shared& s = *shared_;
    uint64_t session = 0;
    {
        std::lock_guard guard(s.lock);
        if (!s.wantOpen)
            return;
        s.wantOpen = false;
        session = s.session;
        ++s.request;
    }
    s.wake.notify_all();
    s.open.store(false);
    // The panel is told at once; the worker, which may be decoding, lets its files go later.
    s.panel->session().streamEnded(session, SessionKind::kPlayback);
    s.panel->session().leaveConnect(session);
    if (s.panel->session().isCurrent(session))
        s.panel->session().beginSession();
}

void ArchivePlayback::play() {
    clock()->setPaused(false);
    shared_->wake.notify_all();
}

void ArchivePlayback::pause() {
    clock()->setPaused(true);
    shared_->wake.notify_all();
}

void ArchivePlayback::setSpeed(double speed) {
    clock()->setSpeed(speed);
    shared_->wake.notify_all();
}

void ArchivePlayback::step(int direction) {
    clock()->step(direction);
    shared_->wake.notify_all();
}

void ArchivePlayback::seek(int64_t us) {
    clock()->seek(us);
    shared_->wake.notify_all();
}

void ArchivePlayback::follow(std::shared_ptr<PlaybackClock> clock) {
    Shared& s = *shared_;
    {
        std::lock_guard guard(s.lock);
        s.sharedClock = clock != nullptr;
        s.clock = clock ? std::move(clock) : std::make_shared<PlaybackClock>();
        // A playback that runs takes the new clock from its position on.
        if (s.wantOpen) {
            s.startUs = s.position.load();
            if (!s.sharedClock)
                s.clock->seek(s.startUs);
            ++s.request;
            s.session = s.panel->session().beginSession();
            s.panel->session().beginConnect(2);
        }
    }
    s.wake.notify_all();
}

std::shared_ptr<PlaybackClock> ArchivePlayback::clock() const {
    std::lock_guard guard(shared_->lock);
    return shared_->clock;
}

PlaybackStatus ArchivePlayback::status() const {
    PlaybackStatus status;
    const auto c = clock();
    status.open = shared_->open.load();
    status.paused = c->paused();
    status.speed = c->speed();
    status.positionUs = shared_->position.load();
    status.firstUs = shared_->firstUs.load();
    status.lastUs = shared_->lastUs.load();
    status.mount = shared_->mount.load();
    return status;
}

int64_t ArchivePlayback::position() const {
    return shared_->position.load();
}

bool ArchivePlayback::isOpen() const {
    return shared_->open.load();
}

}  // namespace halvue
