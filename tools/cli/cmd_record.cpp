// halvue-cli record: connects one camera on a panel without a window and records its dewarped
// view as Rec Start does, into the configured movie directory within the size quota. A lost
// stream is reconnected and the recording resumed in a new file, as the main window does.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "cli_panel.h"
#include "halvue/recording.h"
#include "halvue/recording_session.h"
#include "halvue/stream.h"

namespace halvue::cli {
namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int) {
    gInterrupted = 1;
}

const char* endText(RecordingEnd end) {
    switch (end) {
        case RecordingEnd::kQuota:
            return "quota";
        case RecordingEnd::kDisk:
            return "disk";
        case RecordingEnd::kFileFailed:
            return "file";
        case RecordingEnd::kWriteFailed:
            return "write";
        case RecordingEnd::kStopped:
            return "stopped";
        default:
            return "none";
    }
}

constexpr OptionInfo kOptions[] = {
    kCameraOption, {"--seconds", "S", "how long to record, 1 to 86400"},
    kConfigOption, kModeOption,
    kViewOption,   kSizeOption,
};

int run(int argc, char** argv) {
    Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail("record: " + args.error());
    if (auto bad = args.unknownOptions(kOptions); !bad.empty())
        return fail("record: unknown option " + bad.front());
    if (!args.positional().empty())
        return fail("record: unexpected argument '" + args.positional().front() + "'");
    CameraChoice camera;
    if (auto error = LoadCamera(args, "record", camera); !error.empty())
        return fail(error);
    const auto secondsText = args.value("--seconds");
    const auto seconds = secondsText ? parseInteger(*secondsText) : std::nullopt;
    if (!seconds || *seconds < 1 || *seconds > 86400)
        return fail("record: --seconds S (1..86400) is required");
    ViewChoice view;
    if (auto error = ParseView(args, "record", view); !error.empty())
        return fail(error);

    // SIGINT and SIGTERM end the recording early but properly: every queued frame is written
    // and the file closed.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const PathSettings path = SettingsForView(camera.config.path, view);
    RecordedFileList fileList;
    fileList.SetMaximumAndRescan(path.maxSizeGB, UsableMovieDirectory(path).path);

    InitStreamLibrary();
    auto panel = std::make_shared<PanelCore>(0);
    if (!AttachHeadlessRenderer(*panel, view.mode))
        return fail("record: cannot create the renderer");
    PanelEventLog events;
    panel->setEvents(&events);
    panel->setCamera(camera.entry, camera.extra);
    panel->setSettings(path);

    PanelRecorderOptions options;
    options.directoryNotFound = [](PanelCore&) {
        std::cerr << "halvue-cli: " << kDirectoryNotFoundText << "\n";
    };
    std::string error;
    {
        PanelRecorder recorder(panel, fileList, options);
        panel->session().markConnectPending();
        ToggleLive(panel);
        // A camera that is down at the start is waited for through the panel's reconnects: at
        // least 20 s, and as long as the recording was to last.
        const auto firstPictureLimit =
            std::max<std::chrono::seconds>(20s, std::chrono::seconds(*seconds));
        std::string why;
        if (!WaitForPicture(
                *panel, events, firstPictureLimit, why, [] { return gInterrupted != 0; },
                camera.slot)) {
            error = why;
        } else {
            const auto [frameWidth, frameHeight] = FrameSize(*panel);
            // The panel's picture defaults to the recorded size, so a recorded frame needs no
            // second view set-up.
            const CaptureSize size = RecordingSize(path.imageSizeMode, path.manualWidth,
                                                   path.manualHeight, frameWidth, frameHeight);
            // Pictures larger than the encoder takes are not recorded: the renderer is not
            // made that large for them.
            ApplyView(*panel, view, std::min(size.width, kMaxJpegSide),
                      std::min(size.height, kMaxJpegSide));
            switch (recorder.StartRecording()) {
                case PanelRecorder::kNoDirectory:
                    error = "the movie directory " + UsableMovieDirectory(path).path.string() +
                            " does not exist and cannot be created";
                    break;
                case PanelRecorder::kRefused:
                    error = "the recording was refused";
                    break;
                default:
                    break;
            }
        }

        // The main window's part: reconnect a lost stream, and timer 11 once a second.
        bool timerArmed = false;
        const auto begin = std::chrono::steady_clock::now();
        auto nextTick = begin + 1s;
        while (error.empty() && gInterrupted == 0 &&
               std::chrono::steady_clock::now() < begin + std::chrono::seconds(*seconds)) {
            for (int result : events.takeEnds()) {
                if (result != 0) {
                    // The panel reconnects by itself; the recording goes on in a new file.
                    timerArmed = recorder.OnSessionRestart() || timerArmed;
                } else {
                    recorder.OnSessionEnded();
                }
            }
            if (std::chrono::steady_clock::now() >= nextTick) {
                nextTick += 1s;
                if (timerArmed)
                    timerArmed = recorder.OnRecordingTimer();
            }
            // Ended by itself for the quota or the disk: nothing more will be recorded.
            if (!panel->recordingOn() && !panel->recordingTimerArmed() && !timerArmed)
                break;
            std::this_thread::sleep_for(50ms);
        }

        recorder.FinishRecording();
        Disconnect(panel);
        const RecordingStats stats = recorder.session().stats();
        const auto files = recorder.session().finishedFiles();
        const RecordingEnd end = recorder.session().lastEnd();
        if (error.empty()) {
            Json j;
            j.beginObject();
            j.key("files").beginArray();
            for (const auto& f : files) {
                j.beginObject();
                j.key("path").value(f.path.string());
                j.key("frames").value(f.frames);
                j.key("bytes").value(static_cast<long long>(f.bytes));
                j.endObject();
            }
            j.endArray();
            j.key("framesCaptured").value(static_cast<long long>(stats.framesPushed));
            j.key("framesWritten").value(static_cast<long long>(stats.framesWritten));
            j.key("framesDropped").value(static_cast<long long>(stats.framesDropped));
            j.key("framesConverted").value(static_cast<long long>(panel->framesConverted()));
            j.key("end").value(endText(end));
            j.endObject();
            std::cout << j.str() << std::endl;

            // A recording that lost frames is a failure, whatever else went right.
            const std::string reason = recorder.session().failureReason();
            if (end == RecordingEnd::kFileFailed || end == RecordingEnd::kWriteFailed) {
                error = reason.empty() ? std::string("the recording failed") : reason;
            } else if (stats.framesWritten == 0) {
                error = "no frame could be written";
            } else if (stats.framesWritten < stats.framesPushed) {
                error = "only " + std::to_string(stats.framesWritten) + " of " +
                        std::to_string(stats.framesPushed) + " frames could be written";
            }
        }
    }
    panel->setEvents(nullptr);
    WaitForStreamWorkers(5s);
    return error.empty() ? 0 : fail("record: " + error);
}

const CommandRegistrar registrar(
    {
        "record",
        "record --camera N --seconds S [--config FILE] [--mode M] [--view p,t,z,r,rx,ry,s,x,y,rad] "
        "[--size WxH]",
        run,
    },
    {"connect one camera and record its dewarped view to AVI files in the configured movie folder",
     kOptions});

}  // namespace
}  // namespace halvue::cli
