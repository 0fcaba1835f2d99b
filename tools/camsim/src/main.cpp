// halvue-camsim: simulated fisheye cameras and recorders on a loopback port.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "halvue/build_config.h"
#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
    using namespace halvue::camsim;
    const ParsedOptions parsed = parseOptions(argc, argv);
    if (parsed.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (parsed.info == "--version") {
        std::printf("halvue-camsim %s\n", HALVUE_VERSION_TEXT);
        return 0;
    }
    // The build writes the manual page from the same table as --help.
    if (parsed.info == "--man-page") {
        const halvue::platform::ManPage page{
            "halvue-camsim",
            HALVUE_VERSION_TEXT,
            "halvue-camsim serves simulated fisheye cameras and network video recorders on one "
            "loopback port: Motion-JPEG and RTSP live streams, the cameras' HTTP probes, and the "
            "two recorder kinds' live and playback requests, with an optional Basic or Digest "
            "login and faults on demand. It is meant for trying Halvue without cameras and for "
            "its tests. Every camera also has a second Motion-JPEG stream of half its size, under "
            "\"/sub\" followed by any of its Motion-JPEG paths, which its second ONVIF profile "
            "names.\n\nIt prints \"listening on 127.0.0.1:PORT\" once it accepts connections "
            "and runs until it receives SIGINT or SIGTERM.",
            commandInfo(),
            {},
            ".SH SEE ALSO\n.BR halvue (1),\n.BR halvue\\-cli (1)\n"};
        std::fputs(halvue::platform::FormatManPage(page).c_str(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "halvue-camsim: %s (see --help)\n", parsed.error.c_str());
        return 2;
    }

    // The encoder's statistics would drown the request log.
    av_log_set_level(AV_LOG_ERROR);

    // Signals are taken by one watcher thread; every other thread inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Server server(*parsed.options);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "halvue-camsim: %s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        const timespec slice{0, 200 * 1000 * 1000};
        while (!done) {
            if (sigtimedwait(&signals, nullptr, &slice) > 0) {
                server.stop();
                return;
            }
        }
    });
    if (!server.discoveryWarning().empty())
        std::fprintf(stderr, "halvue-camsim: %s\n", server.discoveryWarning().c_str());
    // Printed before the listening line, which tells a waiting test that start-up is done.
    if (server.discoveryPort())
        std::printf("ws-discovery on 127.0.0.1:%d\n", server.discoveryPort());
    std::printf("listening on 127.0.0.1:%d\n", server.port());
    std::fflush(stdout);
    server.run();
    done = true;
    watcher.join();
    return 0;
}
