// Four panels on one 5 MP H.264 camera (GStreamer's RTSP server, 2592x1944 at 15 fps, 8 Mbit/s):
// the process's CPU time against the CPU time of decoding the camera's stream once, measured in
// this process (DecoderCpuNanoseconds) over the same run. Four runs of SECONDS each: one
// panel; four panels on the same camera entry (one shared source); four panels whose logins
// differ, so each has a connection and a decoder of its own (as every panel had before the
// sources were shared). Each panel has its own renderer and takes every frame into it, as the
// window's panels do (the renderer copies the part of the frame its view reads: here four
// perspective views, one per quarter of the fisheye, each 960x540); nothing is painted. A fourth
// run has the shared four panels without renderers: the stream side alone. A run's one decode
// is its decoders' time over the decoders that ran.
//
//   build/test/bench/shared_source_cpu [SECONDS [shared]]      (default 10 s, all four runs)
//
// Prints the ratios; the goal for the shared run is at most 1.3.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dwrp.h"
#include "halvue/config.h"
#include "halvue/stream.h"
#include "halvue/stream/camera_source.h"
#include "support/rtsp_server.h"

namespace {

using namespace std::chrono_literals;
using halvue::test::RtspServerProcess;

int64_t ProcessCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Run {
    double process = 0;  // seconds of CPU, the whole process
    double decode = 0;   // seconds of CPU in the decoders
    double framesPerPanel = 0;
    int decoders = 0;  // open while the panels ran
};

halvue::Camera Camera(int port, const std::string& user) {
    halvue::Camera e{};
    e.name = "bench";
    e.address = "127.0.0.1";
    e.userId = user;
    e.type = halvue::kCameraTypeIp;
    e.streamPort = e.httpPort = port;
    halvue::ApplyModelName(e, "Generic RTSP");
    return e;
}

// `panels` panels live for `seconds` after a warm-up; `ownLogin` gives each its own login,
// `renderers` each its own renderer.
Run Measure(RtspServerProcess& server, int panels, bool ownLogin, int seconds,
            bool renderers = true) {
    halvue::CameraExtra extra;
    extra.streamAddress = "live";
    std::vector<std::shared_ptr<halvue::PanelCore>> cores;
    for (int i = 0; i < panels; ++i) {
        auto core = std::make_shared<halvue::PanelCore>(i);
        if (renderers) {
            // Four perspective views of the fisheye, one per quarter, at the size of a 4VIEW
            // cell on a 1920x1080 screen.
            core->frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
            auto locked = core->frames().lockRenderer();
            dwrpSetMode(locked.context(), 1);
            dwrpViewRecord view{};
            dwrpGetViewRecord(locked.context(), &view);
            view.pan = 90.0f * static_cast<float>(i);
            dwrpSetViewRecord(locked.context(), &view);
            dwrpSetRenderSize(locked.context(), 1, 960, 540);
            dwrpResizeOutput(locked.context(), 960, 540, 0);
        }
        core->setCamera(Camera(server.port(), ownLogin ? "viewer" + std::to_string(i) : "viewer"),
                        extra);
        halvue::ToggleLive(core);
        cores.push_back(core);
    }
    // Until every panel shows pictures, then a little longer for the decoders' start-up.
    for (int i = 0; i < 300; ++i) {
        bool all = true;
        for (const auto& c : cores) all = all && c->framesConverted() >= 5;
        if (all)
            break;
        std::this_thread::sleep_for(100ms);
    }
    // A few paints each, so that every renderer knows which part of the frame its view reads:
    // the first builds the view's map (reading the whole frame), the next its plan, and the
    // renderer copies the whole frame until the first paint is a few paints back.
    if (renderers) {
        std::vector<uint32_t> out(960 * 540);
        for (const auto& c : cores) {
            const auto frame = c->frames().currentFrame();
            auto locked = c->frames().lockRenderer();
            locked.uploadFrame(frame);
            for (int i = 0; i < 4; ++i) dwrpRender(locked.context(), 0, out.data(), 0, 0);
        }
    }
    std::this_thread::sleep_for(1s);
    const int64_t process0 = ProcessCpuNanoseconds();
    const int64_t decode0 = halvue::DecoderCpuNanoseconds();
    uint64_t frames0 = 0;
    for (const auto& c : cores) frames0 += c->framesConverted();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Run run;
    run.process = static_cast<double>(ProcessCpuNanoseconds() - process0) / 1e9;
    run.decode = static_cast<double>(halvue::DecoderCpuNanoseconds() - decode0) / 1e9;
    uint64_t frames = 0;
    for (const auto& c : cores) frames += c->framesConverted();
    run.framesPerPanel = static_cast<double>(frames - frames0) / panels;
    run.decoders = halvue::OpenVideoDecoders();
    for (const auto& c : cores) halvue::Disconnect(c);
    halvue::WaitForStreamWorkers(15s);
    return run;
}

void Print(const char* what, const Run& run, int seconds) {
    std::printf(
        "%-34s process %6.2f s CPU, decoders %6.2f s, %5.1f frames/s per panel, "
        "%d decoder(s)\n",
        what, run.process, run.decode, run.framesPerPanel / seconds, run.decoders);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!halvue::test::RtspServerAvailable()) {
        std::fprintf(stderr, "shared_source_cpu: GStreamer's RTSP server is not available\n");
        return 2;
    }
    halvue::InitStreamLibrary();
    RtspServerProcess server;
    // A camera's bit rate (8 Mbit/s) over a picture with detail everywhere; one slice per
    // picture, as cameras send them.
    const std::string camera =
        "( videotestsrc is-live=true pattern=snow ! "
        "video/x-raw,width=2592,height=1944,framerate=15/1 ! "
        "x264enc speed-preset=ultrafast bitrate=8000 key-int-max=30 bframes=0 "
        "sliced-threads=false threads=4 rc-lookahead=0 sync-lookahead=0 ! "
        "rtph264pay name=pay0 config-interval=-1 )";
    if (!server.start({{"live", camera}})) {
        std::fprintf(stderr, "shared_source_cpu: %s\n", server.error().c_str());
        return 1;
    }
    // "shared" alone runs the shared measurement only (for a profiler).
    if (argc > 2 && std::string(argv[2]) == "shared") {
        Print("four panels, one shared source:", Measure(server, 4, false, seconds), seconds);
        return 0;
    }
    const Run one = Measure(server, 1, false, seconds);
    const Run shared = Measure(server, 4, false, seconds);
    const Run separate = Measure(server, 4, true, seconds);
    const Run bare = Measure(server, 4, false, seconds, false);
    Print("one panel:", one, seconds);
    Print("four panels, one shared source:", shared, seconds);
    Print("four panels, a source each:", separate, seconds);
    Print("four panels, shared, no renderers:", bare, seconds);
    // One decode: the decoders' time in that same run over the decoders that ran, so the
    // machine's other load weighs on both sides alike.
    const auto ratio = [](const Run& run) {
        return run.decode > 0 && run.decoders > 0 ? run.process / (run.decode / run.decoders) : 0;
    };
    if (one.decode <= 0) {
        std::fprintf(stderr, "shared_source_cpu: no decoding measured\n");
        return 1;
    }
    std::printf("four panels, shared: process CPU / one decode = %.2f (goal at most 1.3)\n",
                ratio(shared));
    std::printf("four panels, shared, no renderers: process CPU / one decode = %.2f\n",
                ratio(bare));
    std::printf("four panels, a source each: process CPU / one decode = %.2f\n", ratio(separate));
    std::printf("one panel: process CPU / one decode = %.2f\n", ratio(one));
    return 0;
}
