// halvue-cli snapshot: connects one camera on a panel without a window and saves one dewarped
// JPEG exactly as the JPEG command does, into the configured JPEG directory and name.
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli_panel.h"
#include "halvue/recording.h"
#include "halvue/recording_session.h"
#include "halvue/stream.h"

namespace halvue::cli {
namespace {

using namespace std::chrono_literals;

// Filled by the snapshot hook on the stream thread; shared so that a session given up later
// never writes into a finished command.
struct SnapshotState {
    // Guards done and outcome, which the stream thread writes and run reads.
    std::mutex mutex;
    bool done = false;
    SnapshotOutcome outcome;
};

// The shared options are read by LoadCamera and ParseView; run itself reads only --timeout.
constexpr OptionInfo kOptions[] = {
    kCameraOption,
    kConfigOption,
    kModeOption,
    kViewOption,
    kSizeOption,
    {"--timeout", "S",
     "seconds to wait for a picture and for the snapshot, 1 to 3600 (default 20)"},
};

int run(int argc, char** argv) {
    Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail("snapshot: " + args.error());
    if (auto bad = args.unknownOptions(kOptions); !bad.empty())
        return fail("snapshot: unknown option " + bad.front());
    if (!args.positional().empty())
        return fail("snapshot: unexpected argument '" + args.positional().front() + "'");
    CameraChoice camera;
    // LoadCamera and ParseView are given the command name, so their error texts go to fail without
    // a prefix.
    if (auto error = LoadCamera(args, "snapshot", camera); !error.empty())
        return fail(error);
    ViewChoice view;
    if (auto error = ParseView(args, "snapshot", view); !error.empty())
        return fail(error);
    // The limit is applied twice, once to the first picture and once to the snapshot, so the
    // default of 20 can add up to 40 seconds before the disconnect.
    long long timeout = 20;
    if (auto text = args.value("--timeout")) {
        const auto v = parseInteger(*text);
        if (!v || *v < 1 || *v > 3600)
            return fail("snapshot: --timeout takes seconds from 1 to 3600");
        timeout = *v;
    }

    InitStreamLibrary();
    auto panel = std::make_shared<PanelCore>(0);
    if (!AttachHeadlessRenderer(*panel, view.mode))
        return fail("snapshot: cannot create the renderer");
    PanelEventLog events;
    // The panel gets a plain pointer to a local object, which is why it is cleared again before
    // run returns.
    panel->setEvents(&events);
    panel->setCamera(camera.entry, camera.extra);
    panel->setSettings(SettingsForView(camera.config.path, view));

    auto state = std::make_shared<SnapshotState>();
    SnapshotOptions options;
    options.directoryNotFound = [](PanelCore&) {
        std::cerr << "halvue-cli: " << kDirectoryNotFoundText << "\n";
    };
    // state and options are captured by value, so the hook stays valid even if it runs after run
    // has returned. Anything set in options after this point would not reach it.
    panel->setSnapshotHandler([state, options](PanelCore& p) {
        const SnapshotOutcome outcome = TakeSnapshot(p, options);
        std::lock_guard lock(state->mutex);
        // kNotTaken with the request still standing is not final: done stays false and a later
        // call of the hook can try again. Any other outcome, or a request that is no longer
        // standing, ends the wait.
        if (outcome.status != SnapshotOutcome::kNotTaken || !p.snapshotRequested()) {
            state->done = true;
            state->outcome = outcome;
        }
    });

    panel->session().markConnectPending();
    ToggleLive(panel);
    std::string error;
    const auto limit = std::chrono::seconds(timeout);
    if (std::string why; !WaitForPicture(*panel, events, limit, why, {}, camera.slot)) {
        error = why;
    } else {
        // The frame size is known only once a picture has arrived. The view is applied before the
        // request so that the snapshot shows it.
        const auto [width, height] = FrameSize(*panel);
        ApplyView(*panel, view, width, height);
        panel->requestSnapshot();
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                // The lock is released before the sleep below, so the hook can store its result
                // meanwhile. Testing done ahead of the deadline lets a result that came during the
                // last sleep still count.
                std::lock_guard lock(state->mutex);
                if (state->done)
                    break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                error = "no snapshot could be encoded within " + std::to_string(timeout) + " s";
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // Disconnect first, then take away the hook and the event log, then give the workers up to
    // five seconds to finish.
    Disconnect(panel);
    panel->setSnapshotHandler(nullptr);
    panel->setEvents(nullptr);
    WaitForStreamWorkers(5s);
    if (!error.empty())
        return fail("snapshot: " + error);

    // Still needed after the wait, because a worker that outlasted it may be inside the hook.
    std::lock_guard lock(state->mutex);
    const SnapshotOutcome& outcome = state->outcome;
    switch (outcome.status) {
        case SnapshotOutcome::kWritten:
            std::cout << outcome.path.string() << std::endl;
            return 0;
        case SnapshotOutcome::kWriteFailed:
            return fail("snapshot: VIEW1 Jpeg Save Failed (" + outcome.path.string() + ")");
        case SnapshotOutcome::kNoDirectory:
            return fail("snapshot: the JPEG directory " +
                        UsableJpegDirectory(camera.config.path).path.string() +
                        " does not exist and cannot be created");
        default:
            return fail("snapshot: the capture-time record could not be added");
    }
}

// Makes the command known during static initialisation; run is not called by name in this code.
const CommandRegistrar registrar(
    {
        "snapshot",
        "snapshot --camera N [--config FILE] [--mode M] [--view p,t,z,r,rx,ry,s,x,y,rad] [--size "
        "WxH] [--timeout S]",
        run,
    },
    {"connect one camera and save one dewarped JPEG into the configured JPEG folder; prints its "
     "path",
     kOptions});

}  // namespace
}  // namespace halvue::cli
