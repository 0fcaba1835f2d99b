// Speed probe, run by measure_16view.sh (not a test): the main window at 1920x1080 in the
// 16VIEW layout with sixteen Motion-JPEG channels of halvue-camsim, measured over a window of
// seconds: frames arriving and rendered per panel, render time per paint, process CPU.
// With --rtsp the cameras are Generic RTSP cameras of an RTSP server on the port, mounts camN
// with sub-streams camN_sub (bench/view16_substreams.sh); --main-only sets "Sub-streams: main
// only"; --mode CODE gives every panel that view mode code (default 0x22, perspective).
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "halvue/app.h"
#include "halvue/stream/sessions.h"
#include "halvue/stream/stream_chooser.h"
#include "halvue/view/static_ex.h"

using namespace halvue;

namespace {
// Fills a temporary configuration with one camera per panel, all on the same local port, opens the
// window on it and reads the counters twice, before and after a timed wait. The printed rates come
// from the differences, so the work of connecting is left out. Times are kept apart by source:
// wall clock, CPU of the whole process, CPU of the decoders, and both elapsed and CPU time of
// rendering. The event loop has to run during the wait, since frames are painted from it.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: paint_probe PORT [SECONDS [MODE_CODE]] [--rtsp] [--main-only] [--mode CODE]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int seconds = argc > 2 && argv[2][0] != '-' ? std::atoi(argv[2]) : 30;
    bool rtsp = false;
    // The panels' view-mode code: 0x22 perspective views, 0x24 double panoramas, 0x28 quads.
    int modeCode =
        argc > 3 && argv[3][0] != '-' ? static_cast<int>(std::strtol(argv[3], nullptr, 0)) : 0x22;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rtsp")
            rtsp = true;
        else if (arg == "--main-only")
            SetSubStreamsAutomatic(false);
        else if (arg == "--mode" && i + 1 < argc)
            modeCode = static_cast<int>(std::strtol(argv[++i], nullptr, 0));
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "MarloCam.dat";
    Configuration config;
    for (int i = 1; i <= kPanelCount; ++i) {
        Camera& e = config.cameras[i];
        e.name = "Channel " + std::to_string(i);
        e.address = "127.0.0.1";
        e.type = kCameraTypeIp;
        e.cameraNumber = i;
        e.httpPort = port;
        e.streamPort = port;
        e.defined = 1;
        e.enabled = 1;
        if (rtsp) {
            ApplyModelName(e, "Generic RTSP");
            config.extras[i].streamAddress = "cam" + std::to_string(i);
            config.extras[i].subStream.address = "cam" + std::to_string(i) + "_sub";
        } else {
            ApplyModelName(e, "GEN-A");
        }
        config.app.cameraSelection[i - 1] = i;
    }
    config.app.layout = kLayout16View;
    config.writeFresh(file);

    CMarloCamDlg window(file);
    window.setGeometry(0, 0, 1920, 1080);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    for (int i = 0; i < kPanelCount; ++i) window.applyModeCode(i, modeCode);
    window.onLive(true);
    QTest::qWait(rtsp ? 10000 : 5000);  // connect and settle (and move to the sub-streams)

    uint64_t frames0[kPanelCount], renders0[kPanelCount], ns0[kPanelCount], renderCpu0[kPanelCount];
    for (int i = 0; i < kPanelCount; ++i) {
        frames0[i] = window.panel(i)->core()->framesConverted();
        renders0[i] = window.panel(i)->paintStats().renders;
        ns0[i] = window.panel(i)->paintStats().renderNanoseconds;
        renderCpu0[i] = window.panel(i)->paintStats().renderCpuNanoseconds;
    }
    const double cpu0 = CpuSeconds();
    const int64_t decode0 = DecoderCpuNanoseconds();
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(seconds * 1000);
    const double wall = timer.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpu0;
    const double decode = static_cast<double>(DecoderCpuNanoseconds() - decode0) / 1e9;

    double framesTotal = 0, rendersTotal = 0, nsTotal = 0, cpuTotal = 0, worstShare = 1e9;
    for (int i = 0; i < kPanelCount; ++i) {
        const double f = window.panel(i)->core()->framesConverted() - frames0[i];
        const double r = window.panel(i)->paintStats().renders - renders0[i];
        const double ns = window.panel(i)->paintStats().renderNanoseconds - ns0[i];
        const double cpuNs = window.panel(i)->paintStats().renderCpuNanoseconds - renderCpu0[i];
        framesTotal += f;
        rendersTotal += r;
        nsTotal += ns;
        cpuTotal += cpuNs;
        if (f > 0)
            worstShare = std::min(worstShare, r / f);
        std::printf(
            "panel %2d: %5.1f frames/s arrived, %5.1f renders/s, %.2f ms per render, %.2f ms CPU "
            "(%dx%d)\n",
            i + 1, f / wall, r / wall, r > 0 ? ns / r / 1e6 : 0.0, r > 0 ? cpuNs / r / 1e6 : 0.0,
            window.panel(i)->width(), window.panel(i)->height());
    }
    std::printf(
        "all: %.1f frames/s arrived, %.1f renders/s, %.2f ms per render (%.2f ms of GUI-thread "
        "CPU), worst panel renders %.0f%% of its frames\n",
        framesTotal / wall, rendersTotal / wall,
        rendersTotal > 0 ? nsTotal / rendersTotal / 1e6 : 0.0,
        rendersTotal > 0 ? cpuTotal / rendersTotal / 1e6 : 0.0, worstShare * 100);
    std::printf("process CPU: %.0f%% of one core over %.0f s (%.2f cores), %.2f ms per frame\n",
                100 * cpu / wall, wall, cpu / wall,
                framesTotal > 0 ? 1000 * cpu / framesTotal : 0.0);
    // The decoders' own CPU time, taken by the thread clock around each decoder call.
    std::printf("decoding in the process: %.2f ms per frame; the whole process %.2f times that\n",
                framesTotal > 0 ? 1000 * decode / framesTotal : 0.0,
                decode > 0 ? cpu / decode : 0.0);
    int onSub = 0;
    for (int i = 0; i < kPanelCount; ++i)
        onSub += window.panel(i)->shownStream() == CameraStreamPick::kSub ? 1 : 0;
    std::printf("panels on the sub-stream: %d of %d\n", onSub, kPanelCount);
    window.close();
    return 0;
}
