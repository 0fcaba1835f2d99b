// The recording and snapshot side of one view panel: its RecordingSession, the hooks the
// stream thread runs after each stored frame, and the operations the panel widget and the main
// window call (Rec Start, Rec Stop, timer 11, the reconnect rules).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "halvue/panel_core.h"
#include "halvue/recording/recorded_file_list.h"
#include "halvue/recording/session/recording_session.h"
#include "halvue/recording/session/snapshot.h"

namespace halvue {

// CaptureRecordingFrame: renders and encodes the panel's newest frame at the recording size
// with the panel's view and pushes it into `session`; always clears recordingFrameBusy.
// Stream thread; `buffers` are reused from call to call.
void CaptureRecordingFrame(PanelCore& panel, RecordingSession& session, CaptureBuffers& buffers);

// Hooks and clock of a panel's recorder. Plain value.
struct PanelRecorderOptions {
    RecordingEnvironment environment;
    // Shows kDirectoryNotFoundText (caption "Error", warning icon) and returns once it is
    // closed. Called on the owner thread by StartRecording and on the stream thread by a
    // snapshot, never with a panel lock held. May be empty (nothing is shown).
    std::function<void(PanelCore&)> directoryNotFound;
    // Told once, on the recording's writer thread, when a recording ends because its file
    // could not be created or its frames could not be written; the panel no longer records
    // nor wants to. `reason` is a sentence for the user. May be empty.
    std::function<void(PanelCore&, const std::string& reason)> recordingFailed;
    // Told once per stored folder, on the calling thread (the owner's for a recording, the
    // stream thread for a snapshot), that a Windows folder of the settings was replaced by the
    // default one; `notice` is a line for the panel. May be empty.
    std::function<void(PanelCore&, const std::string& notice)> directoryReplaced;
    // Told once, on the writer thread, when the quota or the disk ended a recording
    // (RecordingEndText says how). May be empty.
    std::function<void(PanelCore&, RecordingEnd why)> recordingLimit;
    // Told on the stream thread after a snapshot was written, with the file's path. May be
    // empty.
    std::function<void(PanelCore&, const std::filesystem::path& file)> snapshotWritten;
};

// Owned by whoever owns the panel (the widget, or the CLI), created with the panel and
// destroyed before the panel's owner lets go of it. Installs the panel's snapshot, recording
// and stop-recording hooks and removes them when destroyed; stops a running recording then.
// `fileList` (one per process) must outlive it. All operations belong to the owner thread.
class PanelRecorder {
public:
    PanelRecorder(std::shared_ptr<PanelCore> panel, RecordedFileList& fileList,
                  PanelRecorderOptions options = {});
    ~PanelRecorder();
    PanelRecorder(const PanelRecorder&) = delete;
    PanelRecorder& operator=(const PanelRecorder&) = delete;

    enum StartResult {
        kStarted = 0,
        kAlreadyRecording = 1,
        kNoDirectory = 2,  // the movie directory cannot be created (message shown)
        kRefused = 3,      // a recording still runs, or the quota or the disk stop it
    };

    // StartRecording: nothing while recording; otherwise the movie directory (created when
    // missing) and the name format with "%n" replaced go to the session; on success the panel
    // records and its recording is wanted (so timer 11 resumes it).
    StartResult StartRecording();
    // StopRecording: when recording, asks the session to stop and returns at once; its writer
    // still writes every queued frame and closes the file, and only then clears recordingOn.
    void StopRecording();
    // Stops a running recording and waits until its file is closed (the CLI, the end of the
    // program).
    void FinishRecording();

    // Rec Start on this panel: starts recording when the panel runs, does not record yet and
    // is in record mode 1.
    void RecStart();
    // Rec Stop on this panel (record mode 1): the recording is no longer wanted, and a running
    // one stops. The widget also kills timer 11.
    void RecStop();
    // One tick of timer 11: while the recording is wanted, starts it again once the panel
    // runs and does not record. Returns whether the timer should keep running (the recording
    // is still wanted).
    bool OnRecordingTimer();

    // A session ended by failing (SessionEnded), before the main window restarts the panel:
    // stops a running recording. Returns true when timer 11 must be started (the recording is
    // wanted), so that it resumes in a new file once the stream runs again.
    bool OnSessionRestart();
    // A session ended when stopped or given up: stops a running recording when none of the
    // panel's sessions runs any longer.
    void OnSessionEnded();

    RecordingSession& session();
    const std::shared_ptr<PanelCore>& panel() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace halvue
