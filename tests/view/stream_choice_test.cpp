// A panel widget picks its camera's stream by its size as it paints: the sub-stream in a small
// cell, the main stream in 1VIEW, and back, without its picture going away.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <chrono>
#include <functional>

#include "halvue/platform/text.h"
#include "halvue/stream.h"
#include "halvue/view/static_ex.h"
#include "support/camsim_process.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

bool RunUntil(int ms, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(PanelStreamChoice, SmallPanelShowsTheSubStreamAndOneViewTheMainStream) {
    if (access(test::camsimBinary().c_str(), X_OK) != 0)
        GTEST_SKIP() << "halvue-camsim not built";
    test::TestApp();
    InitStreamLibrary();
    test::CamsimProcess camsim;
    ASSERT_TRUE(camsim.start({"--size", "640x480", "--fps", "15"})) << camsim.error();
    Camera entry{};
    entry.name = "camsim";
    entry.address = "127.0.0.1";
    ApplyModelName(entry, "Generic HTTP");
    entry.httpPort = entry.streamPort = camsim.port();
    CameraExtra extra;
    extra.streamAddress = "/nph-c.cgi";
    extra.subStream.address = "/sub/nph-c.cgi";

    CStaticEx panel(0);
    ASSERT_TRUE(panel.createRenderer());
    panel.resize(200, 150);  // a 16VIEW cell of a small screen
    panel.show();
    panel.SetCamera(entry, extra);
    panel.ToggleLive();
    const auto frameWidth = [&] {
        const auto frame = panel.core()->frames().currentFrame();
        return frame ? frame->width : 0;
    };
    ASSERT_TRUE(RunUntil(15000, [&] {
        return panel.shownStream() == CameraStreamPick::kSub && frameWidth() == 320;
    }));
    EXPECT_EQ(RunningCameraSources(), 1);

    panel.setSingleView(true);
    ASSERT_TRUE(RunUntil(15000, [&] {
        return panel.shownStream() == CameraStreamPick::kMain && frameWidth() == 640;
    }));
    EXPECT_TRUE(panel.core()->session().hasPicture());

    panel.setSingleView(false);
    ASSERT_TRUE(RunUntil(15000, [&] {
        return panel.shownStream() == CameraStreamPick::kSub && frameWidth() == 320;
    }));
    EXPECT_EQ(panel.core()->session().state(), PanelState::kStreaming);

    // "Sub-streams: main only" moves every panel to the main stream at its next paint.
    SetSubStreamsAutomatic(false);
    const bool mainOnly = RunUntil(15000, [&] {
        return panel.shownStream() == CameraStreamPick::kMain && frameWidth() == 640;
    });
    SetSubStreamsAutomatic(true);
    EXPECT_TRUE(mainOnly);

    panel.Disconnect();
    panel.detach();
    EXPECT_TRUE(WaitForStreamWorkers(std::chrono::seconds(15)));
    EXPECT_EQ(RunningCameraSources(), 0);
}

}  // namespace
}  // namespace halvue
