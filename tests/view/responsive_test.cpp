// The window never waits on a camera: a panel connecting to a model 22 camera whose web server
// says nothing (or a byte a second) leaves the GUI thread free, and Stop ends it promptly.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "halvue/stream.h"
#include "halvue/view/static_ex.h"
#include "support/camsim_process.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

// The longest the GUI thread may stall. A sanitizer slows every thread several times over, so
// its builds get more room; a hang (the old 12 s probe) is still caught.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr qint64 kBlockBoundMs = 2000;
#else
constexpr qint64 kBlockBoundMs = 500;
#endif

// Runs the event loop for `ms` with a 20 ms timer; returns the longest gap between its ticks.
qint64 LongestTimerGap(int ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return std::max(longest, clock.elapsed() - last);
}

TEST(ResponsiveWindow, SilentAndDrippingCamerasNeverBlockTheGuiThread) {
    if (access(test::camsimBinary().c_str(), X_OK) != 0)
        GTEST_SKIP() << "halvue-camsim not built";
    test::TestApp();
    InitStreamLibrary();
    for (const char* fault : {"--silent", "--drip"}) {
        SCOPED_TRACE(fault);
        test::CamsimProcess camsim;
        ASSERT_TRUE(camsim.start({fault, "/", "--size", "320x240"})) << camsim.error();
        Camera entry{};
        entry.name = "silent";
        entry.address = "127.0.0.1";
        entry.modelCode = 22;
        entry.cameraNumber = 1;
        entry.httpPort = camsim.port();
        entry.streamPort = camsim.port();
        CStaticEx panel(0);
        panel.resize(320, 240);
        panel.show();
        panel.SetCamera(entry);

        QElapsedTimer call;
        call.start();
        panel.ToggleLive();
        const qint64 liveMs = call.elapsed();
        // Past the 12 s limit of the silent probe, so its end and the fall-back that follows
        // are inside the measurement.
        const qint64 gap = LongestTimerGap(std::string(fault) == "--silent" ? 14000 : 4000);
        std::printf("%s camera: Live took %lld ms, longest GUI-thread gap %lld ms\n", fault,
                    static_cast<long long>(liveMs), static_cast<long long>(gap));
        // Generous bounds: before, the probes held the GUI thread for 12 s at a time.
        EXPECT_LT(liveMs, kBlockBoundMs);
        EXPECT_LT(gap, kBlockBoundMs);
        EXPECT_TRUE(panel.core()->session().liveActive());

        call.restart();
        panel.Disconnect();
        EXPECT_LT(call.elapsed(), 1500) << "Stop waited for the probe";
        EXPECT_EQ(panel.core()->session().state(), PanelState::kStopped);
        panel.detach();
        camsim.stop();
    }
    EXPECT_TRUE(WaitForStreamWorkers(std::chrono::seconds(15)));
}

}  // namespace
}  // namespace halvue
