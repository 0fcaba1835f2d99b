// halvue-camsim: simulated fisheye cameras and recorders on a loopback port.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
    using namespace halvue::camsim;
    const ParsedOptions parsed = parseOptions(argc, argv);
    if (parsed.help) {
        std::fputs(usageText(), stdout);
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
    if (!server.discoveryWarning().empty()) std::fprintf(stderr, "halvue-camsim: %s\n", server.discoveryWarning().c_str());
    // Printed before the listening line, which tells a waiting test that start-up is done.
    if (server.discoveryPort()) std::printf("ws-discovery on 127.0.0.1:%d\n", server.discoveryPort());
    std::printf("listening on 127.0.0.1:%d\n", server.port());
    std::fflush(stdout);
    server.run();
    done = true;
    watcher.join();
    return 0;
}
