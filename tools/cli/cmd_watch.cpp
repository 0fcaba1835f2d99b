// halvue-cli watch: connects one camera entry on a panel without a window, as the Live (or
// playback) command would, and reports what arrives.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cli_panel.h"
#include "cli_support.h"
#include "halvue/config.h"
#include "halvue/panel_core.h"
#include "halvue/platform.h"
#include "halvue/stream.h"

namespace halvue::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts what the sessions report; printed by the main thread.
class WatchEvents : public PanelEvents {
public:
    // The mutex is taken in each callback that touches the counters, because run reads them from
    // the main thread while sessions report. Reconnections count as starts too.
    void sessionStarted(const SessionStarted&) override {
        std::lock_guard lock(mutex_);
        ++starts_;
        // The summary's result is how the session running at the end fared: none yet.
        result_.reset();
        pending_ += " started";
    }
    void sessionEnded(const SessionEnded& ended) override {
        std::lock_guard lock(mutex_);
        result_ = ended.result;
        pending_ += " ended(" + std::to_string(ended.result) + ")";
    }
    void invalidate() override {}
    void stateChanged(int) override {
        // Gives null before watch() has been called and after the panel is gone; the notification
        // is then dropped.
        const std::shared_ptr<PanelCore> panel = panel_.lock();
        if (!panel)
            return;
        const PanelState state = panel->session().state();
        std::lock_guard lock(mutex_);
        // Notes only real changes. As lastState_ begins as kStopped, a first report of that state
        // leaves no note.
        if (state == lastState_)
            return;
        lastState_ = state;
        pending_ += std::string(" ") + PanelStateName(state);
        // A state is noted by name, and backing off also carries its reason in parentheses when
        // there is one.
        if (state == PanelState::kBackingOff) {
            if (const std::string why = panel->session().failureText(); !why.empty())
                pending_ += "(" + why + ")";
        }
    }
    // Writes panel_ without the mutex, so it must be called before the panel is given these events
    // and can report from another thread.
    void watch(const std::shared_ptr<PanelCore>& panel) { panel_ = panel; }
    // Printed as the command always has: 0 written, 1 not written.
    void snapshotSaved(const SnapshotSaved&) override {
        std::lock_guard lock(mutex_);
        pending_ += " snapshot(0)";
    }
    void snapshotFailed(const SnapshotFailed&) override {
        std::lock_guard lock(mutex_);
        pending_ += " snapshot(1)";
    }

    int starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    // Empty until a session has ended, and empty again as soon as the next one starts.
    std::optional<int> result() {
        std::lock_guard lock(mutex_);
        return result_;
    }
    // Notifications since the last call.
    std::string takeNotes() {
        std::lock_guard lock(mutex_);
        // Returns the text and empties pending_ in one step under the lock, so no note is lost or
        // printed twice. Each note starts with a space, which separates it from the bar that run
        // prints.
        return std::exchange(pending_, {});
    }

private:
    std::mutex mutex_;
    // Weak, so that the events do not keep the panel alive; run holds the owning pointer.
    std::weak_ptr<PanelCore> panel_;
    PanelState lastState_ = PanelState::kStopped;
    int starts_ = 0;
    std::optional<int> result_;
    std::string pending_;
};

// "YYYY-MM-DD HH:MM:SS" as a local time.
std::optional<platform::SystemTime> parseLocalTime(const std::string& text) {
    platform::SystemTime t;
    unsigned y, mo, d, h, mi, s;
    char tail;
    // Exactly six conversions means that all fields were found and nothing follows: "2024-03-05
    // 07:08" stops at five, and a trailing "Z" makes it seven. tail is never read, so it needs no
    // initial value.
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) !=
        6)
        return std::nullopt;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(mo);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    t.second = static_cast<uint16_t>(s);
    if (!platform::isValid(t))
        return std::nullopt;
    return t;
}

// Whole seconds only, in the form that parseLocalTime reads, so a printed time can be given back
// to --playback.
std::string formatTime(const platform::SystemTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

std::pair<int, int> frameSize(const PanelCore& panel) {
    const PixelSize size = panel.frames().frameSize();
    return {size.width, size.height};
}

constexpr OptionInfo kOptions[] = {
    kCameraOption,
    {"--seconds", "S", "how long to watch, 1 to 86400"},
    kConfigOption,
    {"--playback", "\"YYYY-MM-DD HH:MM:SS\"",
     "replay the recorder's recording from this local time"},
};

// Watches for the full time asked for, whatever happens to the connection, and judges success by
// the state at the end.
int run(int argc, char** argv) {
    Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail("watch: " + args.error());
    if (auto bad = args.unknownOptions(kOptions); !bad.empty())
        return fail("watch: unknown option " + bad.front());
    if (!args.positional().empty())
        return fail("watch: unexpected argument '" + args.positional().front() + "'");

    const auto cameraText = args.value("--camera");
    // A missing option becomes an empty optional, so a missing and an unreadable number share the
    // check and the message below. --seconds is handled in the same way.
    const auto camera = cameraText ? parseInteger(*cameraText) : std::nullopt;
    if (!camera || *camera < 1 || *camera > kMaxCameras)
        return fail("watch: --camera N (1.." + std::to_string(kMaxCameras) + ") is required");
    const auto secondsText = args.value("--seconds");
    const auto seconds = secondsText ? parseInteger(*secondsText) : std::nullopt;
    if (!seconds || *seconds < 1 || *seconds > 86400)
        return fail("watch: --seconds S (1..86400) is required");
    // Doubles as the mode switch: when it holds a time, the panel is started in playback instead
    // of live.
    std::optional<platform::SystemTime> playback;
    if (auto text = args.value("--playback")) {
        playback = parseLocalTime(*text);
        if (!playback)
            return fail("watch: --playback wants a local time \"YYYY-MM-DD HH:MM:SS\", not '" +
                        *text + "'");
    }

    const fs::path file =
        args.value("--config") ? fs::path(*args.value("--config")) : platform::ConfigFilePath();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return fail("watch: " + file.string() + ": no such configuration file");
    Configuration config;
    config.load(file);
    // A reference into config, which must therefore outlive it. The slot number is the index
    // itself, so camera 1 is element 1.
    const Camera& entry = config.cameras[static_cast<size_t>(*camera)];
    if (entry.defined != 1)
        return fail("watch: camera " + std::to_string(*camera) + " is not defined in " +
                    file.string());
    if (playback && entry.type != kCameraTypeNvrE && entry.type != kCameraTypeNvrA)
        return fail("watch: --playback needs an NVR-E or NVR-A entry (type 1 or 2)");

    InitStreamLibrary();
    // Chosen before the panel connects. Any stored value other than kHardwareDecodingOff selects
    // automatic.
    SetHardwareDecoding(LoadHardwareDecoding(file) == kHardwareDecodingOff
                            ? HardwareDecoding::kOff
                            : HardwareDecoding::kAutomatic);
    auto panel = std::make_shared<PanelCore>(0);
    WatchEvents events;
    // The order matters: the events need the panel before the panel can call them, and camera and
    // settings have to be in place before the connection is started below.
    events.watch(panel);
    panel->setEvents(&events);
    panel->setCamera(entry, config.extras[static_cast<size_t>(*camera)]);
    panel->setSettings(config.path);
    panel->session().markConnectPending();
    if (playback) {
        // The time is set first because TogglePlayback takes no time of its own.
        panel->setPlaybackTime(*playback);
        TogglePlayback(panel);
    } else {
        ToggleLive(panel);
    }

    uint64_t lastFrames = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (long long second = 1; second <= *seconds; ++second) {
        std::this_thread::sleep_until(begin + std::chrono::seconds(second));
        const uint64_t frames = panel->framesConverted();
        const auto [w, h] = frameSize(*panel);
        // The count runs over the whole watch and the bracket shows the gain since the last line:
        // 75 and then 100 frames print as "frames 100 (+25)".
        std::cout << second << "s frames " << frames << " (+" << frames - lastFrames << ") size "
                  << w << "x" << h;
        if (playback && panel->session().hasPicture())
            std::cout << " time " << formatTime(panel->frameTime());
        const std::string notes = events.takeNotes();
        if (!notes.empty())
            std::cout << " |" << notes;
        // endl flushes, so a program reading through a pipe gets each line as it is printed.
        std::cout << std::endl;
        lastFrames = frames;
        // A session that ends is reconnected by the panel: keep watching.
    }
    // The time really spent, slightly more than the seconds asked for; the frame rate below is
    // based on it.
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin);
    // Everything from here to the decoder name is read before Disconnect, so the report shows the
    // watch as it stood and not the effects of stopping it. A session ended by that call does not
    // show up as the result.
    const std::optional<int> result = events.result();
    const uint64_t frames = panel->framesConverted();
    const auto [width, height] = frameSize(*panel);
    const bool hadPlaybackFrame = playback && frames > 0;
    const platform::SystemTime lastTime = panel->frameTime();
    const PanelState finalState = panel->session().state();
    const std::string status = panel->session().statusText();
    // Its length is used next to cut the same text off the front of FailureWithAdvice, which
    // leaves only the advice.
    const std::string failure = panel->session().failureText();
    // A refused certificate's fingerprint, and how to accept it.
    const std::string advice =
        FailureWithAdvice(*panel, static_cast<int>(*camera)).substr(failure.size());
    const int reconnects = panel->session().reconnects();
    // Holding the frame until run returns keeps what decoder points to available after the
    // disconnect.
    const std::shared_ptr<const PanelFrame> lastFrame = panel->frames().currentFrame();
    const char* decoder = lastFrame && lastFrame->decoder ? lastFrame->decoder : nullptr;

    // The events object is local and the panel has only a plain pointer to it, so the pointer is
    // cleared before run returns.
    Disconnect(panel);
    panel->setEvents(nullptr);
    WaitForStreamWorkers(5s);

    Json j;
    j.beginObject();
    j.key("frames").value(static_cast<long long>(frames));
    j.key("width").value(width);
    j.key("height").value(height);
    j.key("starts").value(events.starts());
    j.key("reconnects").value(reconnects);
    // Null means that no session has ended since the last one started, which is the normal case
    // for a connection that held.
    j.key("result");
    if (result)
        j.value(*result);
    else
        j.null();
    // Filled only for playback with at least one frame; a live watch gives null.
    j.key("lastFrameTime");
    if (hadPlaybackFrame)
        j.value(formatTime(lastTime));
    else
        j.null();
    // Which decoder made the last picture: "software" or the hardware device type.
    j.key("decoder");
    if (decoder != nullptr)
        j.value(std::string(decoder));
    else
        j.null();
    j.key("seconds").value(elapsed.count());
    // The test avoids a division by zero; 250 frames in 10 seconds give 25.
    j.key("framesPerSecond")
        .value(elapsed.count() > 0 ? static_cast<double>(frames) / elapsed.count() : 0.0);
    j.endObject();
    std::cout << j.str() << std::endl;
    // A watch that ends without pictures coming in has failed, whatever came before.
    if (frames == 0 || finalState != PanelState::kStreaming) {
        // The status text comes first and the failure text stands in when it is empty. If neither
        // these nor the advice say anything, the lines below fall back to a fixed text or the name
        // of the final state.
        std::string reason = (!status.empty() ? status : failure) + advice;
        if (reason.empty())
            reason = frames == 0 ? "no picture arrived" : PanelStateName(finalState);
        std::cerr << "watch: camera " << *camera << ": " << reason << std::endl;
        return 1;
    }
    return 0;
}

// Registers the command during static initialisation. The usage line shows --camera and --seconds
// without brackets because run refuses to go on without them.
const CommandRegistrar registrar(
    {
        "watch",
        "watch --camera N --seconds S [--config FILE] [--playback \"YYYY-MM-DD HH:MM:SS\"]",
        run,
    },
    {"connect one camera (or replay a recorder) without a window and report what arrives",
     kOptions});

}  // namespace
}  // namespace halvue::cli
