// Playback of a camera's archive against showing the same stream live, from one run:
//   live   the clip served by GStreamer's RTSP server, shown by a panel's RTSP session
//   1x     the archive (the clip as segments with the archive's tags) played at 1x
//   16x    fast forward, -4x fast backward: processor cores used
//   seeks  50 seeks to random moments, paused: time until the frame there is shown
// Both sides decode into a panel without a renderer, so the figures are what differs: the
// source of the packets and the pacing. Run by bench/playback.sh.
//
// usage: playback_bench MOVIE_DIR CLIP [--seconds N]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "halvue/panel_core.h"
#include "halvue/platform.h"
#include "halvue/playback.h"
#include "halvue/recording/recorded_file_list.h"
#include "halvue/stream/sessions.h"
#include "support/rtsp_server.h"

namespace halvue {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Cost {
    double cpu = 0;
    double wall = 0;
    uint64_t frames = 0;
    double perFrameMs() const { return frames > 0 ? 1000 * cpu / static_cast<double>(frames) : 0; }
    double cores() const { return wall > 0 ? cpu / wall : 0; }
};

// CPU and frames of `panel` over `seconds`, after `settle` seconds.
Cost Measure(PanelCore& panel, double seconds, double settle = 1) {
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const uint64_t frames = panel.framesConverted();
    const double cpu = ProcessCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Cost cost;
    cost.cpu = ProcessCpuSeconds() - cpu;
    cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
    cost.frames = panel.framesConverted() - frames;
    return cost;
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "playback_bench: %s\n", text.c_str());
    return 1;
}

int Run(int argc, char** argv) {
    if (argc < 3)
        return Fail("usage: playback_bench MOVIE_DIR CLIP [--seconds N]");
    const std::string movies = argv[1];
    const std::string clip = argv[2];
    double seconds = 6;
    for (int i = 3; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds")
            seconds = std::atof(argv[i + 1]);
    av_log_set_level(AV_LOG_QUIET);
    InitStreamLibrary();

    // Live: the clip from the RTSP server at its own pace.
    Cost live;
    if (test::RtspServerAvailable()) {
        test::RtspServerProcess server;
        const std::string launch = "( filesrc location=" + clip +
                                   " ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 "
                                   "config-interval=-1 )";
        if (!server.start({{"clip", launch}}))
            return Fail("the RTSP server did not start: " + server.error());
        auto panel = std::make_shared<PanelCore>(0);
        Camera entry{};
        entry.name = "bench";
        entry.address = "127.0.0.1";
        entry.type = kCameraTypeIp;
        entry.modelCode = 21;
        entry.cameraNumber = 25;
        panel->setCamera(entry);
        panel->resetHttp();
        panel->setStreamPath(server.url("clip"));
        StartRtspSession(panel, panel->session().beginSession(), SessionTimings{});
        live = Measure(*panel, seconds);
        Disconnect(panel);
        WaitForStreamWorkers(15s);
    } else {
        std::fprintf(stderr,
                     "playback_bench: no GStreamer RTSP server; the live side is left out\n");
    }

    auto list = std::make_shared<RecordedFileList>();
    list->Rescan(movies);
    const auto segments =
        list->Segments(1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                       RecordingKind::kStream);
    if (segments.empty())
        return Fail(movies + ": no segments of camera 1");
    const int64_t firstUs = segments.front().firstUs;
    const int64_t lastUs = segments.back().lastUs;
    PlaybackSource source;
    source.camera = 1;
    source.recordings = list;

    auto panel = std::make_shared<PanelCore>(1);
    ArchivePlayback playback(panel);
    playback.open(source, firstUs, false);
    const Cost oneX = Measure(*panel, seconds);

    playback.seek(firstUs);
    playback.setSpeed(16);
    const Cost fast = Measure(*panel, 1.5, 0.3);
    playback.seek(lastUs);
    playback.setSpeed(-4);
    const Cost back = Measure(*panel, 3, 0.5);

    // Seeks: paused, to random moments; done when the frame shown is within a frame of it.
    playback.pause();
    playback.setSpeed(1);
    std::mt19937_64 random(31);
    std::uniform_int_distribution<int64_t> when(firstUs, lastUs);
    std::vector<double> seekMs;
    for (int i = 0; i < 50; ++i) {
        const int64_t target = when(random);
        const auto start = Clock::now();
        playback.seek(target);
        while (Clock::now() - start < 10s) {
            const int64_t at = playback.position();
            if (at <= target && target - at < 41'000)
                break;
            std::this_thread::sleep_for(200us);
        }
        seekMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(seekMs.begin(), seekMs.end());
    const double median = (seekMs[24] + seekMs[25]) / 2;
    const double p95 = seekMs[47];

    std::printf("live 1x      %6.2f ms CPU a frame (%llu frames)\n", live.perFrameMs(),
                static_cast<unsigned long long>(live.frames));
    std::printf("archive 1x   %6.2f ms CPU a frame (%llu frames)\n", oneX.perFrameMs(),
                static_cast<unsigned long long>(oneX.frames));
    if (live.frames > 0)
        std::printf("archive 1x / live:  %.2f\n", oneX.perFrameMs() / live.perFrameMs());
    std::printf("16x forward  %5.2f cores (%llu frames shown in %.1f s)\n", fast.cores(),
                static_cast<unsigned long long>(fast.frames), fast.wall);
    std::printf("4x backward  %5.2f cores (%llu frames shown in %.1f s)\n", back.cores(),
                static_cast<unsigned long long>(back.frames), back.wall);
    std::printf("seek         median %.0f ms, p95 %.0f ms, longest %.0f ms (50 seeks)\n", median,
                p95, seekMs.back());
    return 0;
}

}  // namespace
}  // namespace halvue

int main(int argc, char** argv) {
    return halvue::Run(argc, argv);
}
