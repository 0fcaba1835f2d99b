// A PanelEvents receiver for the stream tests: records every notification and lets a test
// wait for a condition on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "halvue/panel_core.h"
#include "halvue/stream.h"

namespace halvue::test {

struct Notification {
    enum Kind { kStarted, kEnded } kind;
    // For an end this is the session's `result`, where 0 counts as an ordinary value; a start
    // always stores 0.
    int lParam;
};

// Callbacks may arrive on another thread than the waiting test, so `mutex_` guards the log, sizes
// and counters. `panel` and `checkFormatOnInvalidate` are read without it and must be set before a
// session starts.
class PanelProbe : public PanelEvents {
public:
    // Checked on every invalidate: the frame size and the renderer's source size agree.
    std::shared_ptr<PanelCore> panel;
    bool checkFormatOnInvalidate = false;

    void sessionStarted(const SessionStarted&) override { push({Notification::kStarted, 0}); }
    void sessionEnded(const SessionEnded& ended) override {
        push({Notification::kEnded, ended.result});
    }
    void invalidate() override {
        if (checkFormatOnInvalidate && panel) {
            int formatW, formatH;
            const PixelSize frame = panel->frames().frameSize();
            const int frameW = frame.width;
            const int frameH = frame.height;
            {
                // The inner scope releases the renderer before `mutex_` is taken, so the two locks
                // are never held together here.
                auto locked = panel->frames().lockRenderer();
                formatW = locked.state().imageFormatWidth;
                formatH = locked.state().imageFormatHeight;
            }
            std::lock_guard lock(mutex_);
            if (frameW != formatW || frameH != formatH)
                ++formatMismatches_;
            // Only consecutive repeats are dropped: 320x240, 320x240, 160x120 leaves two entries,
            // and a later return to 320x240 would add a third.
            if (sizes_.empty() || sizes_.back() != std::pair(frameW, frameH))
                sizes_.emplace_back(frameW, frameH);
        }
        std::lock_guard lock(mutex_);
        ++invalidates_;
        changed_.notify_all();
    }
    void snapshotSaved(const SnapshotSaved&) override {}
    void snapshotFailed(const SnapshotFailed&) override {}

    // Waits until `done` holds for the notifications so far; false on time-out.
    bool waitFor(std::chrono::milliseconds limit,
                 const std::function<bool(const std::vector<Notification>&)>& done) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so notifications already logged count. `done`
        // runs with `mutex_` held and must not call `log()` or another locking method.
        return changed_.wait_for(lock, limit, [&] { return done(log_); });
    }
    // The log is never cleared, so the count covers the probe's whole life: a second session on
    // the same probe needs `count` 2.
    bool waitForStarts(int count, std::chrono::milliseconds limit) {
        return waitFor(
            limit, [&](const auto& log) { return countOf(log, Notification::kStarted) >= count; });
    }
    // Waits for an end notification and returns its lParam, or -1 on time-out.
    int waitForEnd(std::chrono::milliseconds limit) {
        int lParam = -1;
        waitFor(limit, [&](const auto& log) {
            // Takes the oldest end in the log, so a probe that has already seen one returns that
            // result at once.
            for (const auto& n : log) {
                if (n.kind == Notification::kEnded) {
                    lParam = n.lParam;
                    return true;
                }
            }
            return false;
        });
        return lParam;
    }
    std::vector<Notification> log() {
        std::lock_guard lock(mutex_);
        // Returns a copy, which the caller can walk while new notifications arrive.
        return log_;
    }
    int formatMismatches() {
        std::lock_guard lock(mutex_);
        return formatMismatches_;
    }
    std::vector<std::pair<int, int>> sizes() {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    static int countOf(const std::vector<Notification>& log, Notification::Kind kind) {
        int n = 0;
        for (const auto& e : log) n += e.kind == kind ? 1 : 0;
        return n;
    }

private:
    void push(Notification n) {
        std::lock_guard lock(mutex_);
        // Appending under the lock keeps a waiter from missing the entry between its test and its
        // sleep.
        log_.push_back(n);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notification> log_;
    std::vector<std::pair<int, int>> sizes_;
    int invalidates_ = 0;
    int formatMismatches_ = 0;
};

// Waits until a condition on the panel holds (polling); false on time-out.
inline bool Eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // limit, and once more after the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace halvue::test
