/*
 * Connects a panel to its recording session: stream-thread hooks capture snapshots and frames,
 * while owner-thread calls start, stop and resume the recording. Two panel flags steer the rules.
 * One says a recording is on and stays set until the writer has closed its file; the other says a
 * recording is wanted, and it survives a stop made for a reconnect so that timer 11 can begin a
 * new file.
 */
#include "halvue/recording/session/panel_recorder.h"

#include "capture.h"
#include "halvue/config/usable_directory.h"
#include "halvue/recording/file_name.h"

namespace halvue {

void CaptureRecordingFrame(PanelCore& panel, RecordingSession& session, CaptureBuffers& buffers) {
    // One copy serves the whole capture, so the mode and the manual size belong together. With a
    // manual size of 640x480, a 1920x1080 frame is recorded at 640x480 in mode 2 and at 1920x1080
    // in any other.
    const PathSettings settings = panel.settings();
    const auto sizeFor = [&](int width, int height) {
        return RecordingSize(settings.imageSizeMode, settings.manualWidth, settings.manualHeight,
                             width, height);
    };
    const capture::Result shot =
        capture::RenderAndEncode(panel, buffers, sizeFor, session.environment());
    if (shot.status == capture::Result::kDone) {
        session.PushFrame(buffers.jpeg.data(), static_cast<std::size_t>(shot.length), shot.width,
                          shot.height, shot.time);
    } else {
        // A picture the encoder refuses (too large) or that could not be rendered is a frame
        // missing from the recording.
        session.NoteDroppedFrame();
    }
    // Reached after a pushed and a dropped frame alike, so a failed capture does not leave the
    // panel marked busy.
    panel.releaseRecordingFrame();
}

// Shared with the panel's hooks, which hold it weakly: a hook that runs while the recorder is
// being destroyed keeps it alive until the hook returns.
struct PanelRecorder::State {
    State(std::shared_ptr<PanelCore> p, RecordedFileList& list, PanelRecorderOptions o)
        : panel(std::move(p)), options(std::move(o)), session(list, *panel, options.environment) {
        snapshot.directoryNotFound = options.directoryNotFound;
        snapshot.directoryReplaced = options.directoryReplaced;
        snapshot.environment = options.environment;
    }

    std::shared_ptr<PanelCore> panel;
    PanelRecorderOptions options;
    SnapshotOptions snapshot;
    // Declared after `panel` and `options` because its constructor uses both; members are
    // destroyed in reverse, so the session also goes before the panel it refers to.
    RecordingSession session;
    CaptureBuffers buffers;  // stream thread
};

namespace {

// Routes the session's failure report to the panel's hook. The session lives inside the
// recorder's state, so the panel outlives every call.
PanelRecorderOptions withFailureHook(PanelCore* panel, PanelRecorderOptions options) {
    // Must run before State is built: the session keeps its own constant copy of the environment,
    // so hooks added later would not reach it.
    if (options.recordingFailed) {
        options.environment.failed = [hook = options.recordingFailed,
                                      panel](const std::string& reason) { hook(*panel, reason); };
    }
    if (options.recordingLimit) {
        options.environment.limitReached = [hook = options.recordingLimit,
                                            panel](RecordingEnd why) { hook(*panel, why); };
    }
    return options;
}

}  // namespace

PanelRecorder::PanelRecorder(std::shared_ptr<PanelCore> panel, RecordedFileList& fileList,
                             PanelRecorderOptions options)
    : state_(std::make_shared<State>(panel, fileList,
                                     withFailureHook(panel.get(), std::move(options)))) {
    std::weak_ptr<State> weak = state_;
    PanelCore& core = *state_->panel;
    core.setSnapshotHandler([weak](PanelCore& p) {
        if (auto state = weak.lock()) {
            const SnapshotOutcome outcome = TakeSnapshot(p, state->snapshot);
            if (outcome.status == SnapshotOutcome::kWritten && state->options.snapshotWritten)
                state->options.snapshotWritten(p, outcome.path);
        }
    });
    core.setRecordingHandler([weak](PanelCore& p) {
        if (auto state = weak.lock())
            CaptureRecordingFrame(p, state->session, state->buffers);
        else
            p.releaseRecordingFrame();
    });
    // RequestStop rather than Stop, so the calling thread does not wait for the writer to empty
    // its queue.
    core.setStopRecordingHandler([weak](PanelCore&) {
        if (auto state = weak.lock())
            state->session.RequestStop();
    });
}

// The hooks go first so that no new capture begins through them; Stop then blocks until the queued
// frames are written and the file is closed.
PanelRecorder::~PanelRecorder() {
    PanelCore& core = *state_->panel;
    core.setSnapshotHandler(nullptr);
    core.setRecordingHandler(nullptr);
    core.setStopRecordingHandler(nullptr);
    state_->session.Stop();
}

PanelRecorder::StartResult PanelRecorder::StartRecording() {
    PanelCore& core = *state_->panel;
    // Also true between a stop request and the closing of the file, so a start in that gap returns
    // kAlreadyRecording.
    if (core.recordingOn())
        return kAlreadyRecording;
    const PathSettings settings = core.settings();
    const std::string format = ReplaceNameToken(settings.movieNameFormat, core.camera().name);
    const UsableDirectory usable = UsableMovieDirectory(settings);
    // The notice is taken before the hook is tested, so this happens even when no hook is set.
    if (const std::string notice = TakeReplacedDirectoryNotice(usable);
        !notice.empty() && state_->options.directoryReplaced)
        state_->options.directoryReplaced(core, notice);
    const std::filesystem::path& directory = usable.path;
    if (!EnsureDirectory(directory)) {
        if (state_->options.directoryNotFound)
            state_->options.directoryNotFound(core);
        return kNoDirectory;
    }
    if (state_->session.Start(directory, format, core.recordingMode()) != 0)
        return kRefused;
    // Reached only once the session has accepted the start; a missing directory or a refusal
    // returns earlier without marking the panel as recording.
    core.recordingStarted();
    return kStarted;
}

void PanelRecorder::StopRecording() {
    if (state_->panel->recordingOn())
        state_->session.RequestStop();
}

void PanelRecorder::FinishRecording() {
    state_->session.Stop();
}

namespace {

bool Running(const PanelCore& core) {
    return core.session().liveRunning() || core.session().playbackRunning();
}

}  // namespace

void PanelRecorder::RecStart() {
    const PanelCore& core = *state_->panel;
    if (Running(core) && !core.recordingOn() && core.recordingMode() == 1)
        StartRecording();
}

void PanelRecorder::RecStop() {
    PanelCore& core = *state_->panel;
    if (core.recordingMode() != 1)
        return;
    // Done even when nothing is being recorded, which cancels a recording still waiting for its
    // stream to return.
    core.disarmRecordingTimer();
    // Also a recording left on after its stream ended: there is nothing more to wait for.
    StopRecording();
}

bool PanelRecorder::OnRecordingTimer() {
    const PanelCore& core = *state_->panel;
    // A tick that arrives after Rec Stop (the timer is killed asynchronously) starts nothing.
    if (!core.recordingTimerArmed())
        return false;
    if (Running(core) && !core.recordingOn())
        StartRecording();
    // Read again because a start refused for the quota or the disk clears the wanted flag, and the
    // timer should then end.
    return core.recordingTimerArmed();
}

// The stop leaves the wanted flag alone. Later ticks do nothing until the stream runs and the old
// file is closed, then start the new one.
bool PanelRecorder::OnSessionRestart() {
    StopRecording();
    return state_->panel->recordingTimerArmed();
}

void PanelRecorder::OnSessionEnded() {
    const PanelCore& core = *state_->panel;
    // If playback ends while live view still runs, the recording goes on.
    if (!Running(core) && !core.session().nvrStreamOpen())
        StopRecording();
}

RecordingSession& PanelRecorder::session() {
    return state_->session;
}

const std::shared_ptr<PanelCore>& PanelRecorder::panel() const {
    return state_->panel;
}

}  // namespace halvue
