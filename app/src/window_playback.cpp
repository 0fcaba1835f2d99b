/*
 * Plays recorded files in the panels, with one ArchivePlayback per panel kept under the panel's
 * index. start() creates it on first use, and later starts open a new source in the same object.
 * Commands, seeks and position queries for a panel that was never started find no playback and
 * have no effect.
 */
#include "halvue/app/window_playback.h"

#include "halvue/recording/recorded_file_list.h"
#include "halvue/view/static_ex.h"

namespace halvue {

WindowPlayback::WindowPlayback(std::shared_ptr<RecordedFileList> files)
    : files_(std::move(files)) {}

WindowPlayback::~WindowPlayback() = default;

ArchivePlayback* WindowPlayback::playbackOf(const CStaticEx& panel) const {
    const auto it = playbacks_.find(panel.index());
    return it == playbacks_.end() ? nullptr : it->second.get();
}

// A playback stays in the map after it ends, so being present is not enough and isOpen() is asked
// too.
bool WindowPlayback::active(const CStaticEx& panel) const {
    const ArchivePlayback* p = playbackOf(panel);
    return p != nullptr && p->isOpen();
}

void WindowPlayback::start(CStaticEx& panel, int slot, int64_t us) {
    std::unique_ptr<ArchivePlayback>& p = playbacks_[panel.index()];
    if (!p)
        p = std::make_unique<ArchivePlayback>(panel.core());
    PlaybackSource source;
    source.camera = slot;
    source.recordings = files_;
    p->open(std::move(source), us);
}

void WindowPlayback::command(CStaticEx& panel, Command command) {
    ArchivePlayback* p = playbackOf(panel);
    if (p == nullptr)
        return;
    // Read before the command acts, so the cases below see the state the user was looking at.
    const PlaybackStatus status = p->status();
    switch (command) {
        case Command::kPlay:
            // As with a recorder: PLAY goes on at normal speed.
            p->setSpeed(1);
            p->play();
            break;
        case Command::kPause:
            p->pause();
            break;
        case Command::kStop:
            p->stop();
            break;
        case Command::kFaster:
            // A paused playback counts as speed 1, so the change begins from normal speed and not
            // from the speed before the pause.
            p->setSpeed(NextPlaybackSpeed(status.paused ? 1 : status.speed, 1));
            p->play();
            break;
        case Command::kBackward:
            p->setSpeed(NextPlaybackSpeed(status.paused ? 1 : status.speed, -1));
            p->play();
            break;
        case Command::kStepForward:
        case Command::kStepBackward:
            // A step shows a single frame, so a running playback is paused first.
            if (!status.paused)
                p->pause();
            p->step(command == Command::kStepForward ? 1 : -1);
            break;
    }
}

void WindowPlayback::seek(CStaticEx& panel, int64_t us, bool) {
    // The time line already spaces a drag's requests; each one shows a frame.
    if (ArchivePlayback* p = playbackOf(panel))
        p->seek(us);
}

std::optional<int64_t> WindowPlayback::position(const CStaticEx& panel) const {
    const ArchivePlayback* p = playbackOf(panel);
    // Position 0 means that there is no position yet, and the caller gets an empty value instead
    // of a time.
    if (p == nullptr || p->position() == 0)
        return std::nullopt;
    return p->position();
}

}  // namespace halvue
