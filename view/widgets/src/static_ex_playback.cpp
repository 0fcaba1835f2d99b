// CStaticEx: pause, play, fast forward and fast backward of a running playback.
#include "halvue/view/static_ex.h"

#include <system_error>
#include <thread>

#include "halvue/net/nvr.h"
#include "halvue/platform.h"
#include "playback_action_sender.h"

namespace halvue {

namespace {

// Turns a playback button message into a new speed pair and the requests that tell the recorder.
// runPlaybackCommand packs all a request needs into a job and queues it; a detached thread,
// started when none is running, sends the jobs in order, so the caller never waits for the
// network. The queue and its two flags are shared under lock_.
PlaybackCommand CommandOf(int msg) {
    switch (msg) {
        case platform::WM_PLAYBACK_PAUSE:
            return PlaybackCommand::kPause;
        case platform::WM_PLAYBACK_FAST_FORWARD:
            return PlaybackCommand::kFastForward;
        case platform::WM_PLAYBACK_FAST_BACKWARD:
            return PlaybackCommand::kFastBackward;
        default:
            return PlaybackCommand::kPlay;
    }
}

}  // namespace

void PlaybackActionSender::post(Job job) {
    std::lock_guard guard(lock_);
    if (closed_)
        return;
    jobs_.push_back(std::move(job));
    if (running_)
        return;
    try {
        // The captured shared_ptr keeps the sender alive until drain returns, even if the panel
        // lets go of it first.
        std::thread([self = shared_from_this()] {
            platform::LowerCurrentThreadPriority();
            self->drain();
        }).detach();
        // Still under lock_, which drain needs first, so this cannot overwrite the false that
        // drain sets on finishing.
        running_ = true;
    } catch (const std::system_error&) {
        // No thread to be had: the command is lost like a request the recorder never answered.
        jobs_.clear();
    }
}

void PlaybackActionSender::close() {
    std::lock_guard guard(lock_);
    // Later posts are dropped, but a job drain has already taken still sends its remaining
    // actions.
    closed_ = true;
    jobs_.clear();
}

void PlaybackActionSender::drain() {
    for (;;) {
        Job job;
        {
            std::lock_guard guard(lock_);
            if (jobs_.empty()) {
                // Cleared under the same lock as the empty check, so a job posted next starts a
                // new thread instead of being stranded.
                running_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Each request may wait for the client's time limits; results are not used.
        for (const std::string& action : job.actions)
            SendAction(job.target, *job.media, job.streamId, action);
    }
}

void CStaticEx::runPlaybackCommand(int msg) {
    PanelCore& c = *core_;
    const PlaybackCommand command = CommandOf(msg);
    const PlaybackSpeed speed = c.playbackSpeed();
    int forward = speed.forward;
    int backward = speed.backward;
    ApplySpeedRule(command, forward, backward);
    // Stored before the client check, so the speed changes even when nothing can be sent.
    c.setPlaybackSpeed({forward, backward});

    std::shared_ptr<HttpClient> media = c.httpClient();
    if (!media)
        return;
    PlaybackActionSender::Job job;
    job.target = c.cameraTarget();
    job.media = std::move(media);
    job.streamId = c.streamPath();
    job.actions = PlaybackActions(command, job.target.type, forward, backward);
    if (!actionSender_)
        actionSender_ = std::make_shared<PlaybackActionSender>();
    actionSender_->post(std::move(job));
}

}  // namespace halvue
