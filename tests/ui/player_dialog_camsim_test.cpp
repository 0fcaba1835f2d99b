// The playback control dialog against a simulated recorder: PLAY at a chosen date and time
// starts a playback there whose frame time reaches the overlay; PAUSE and STOP follow.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QElapsedTimer>
#include <QTimeEdit>

#include <unistd.h>

#include <ctime>
#include <functional>
#include <regex>

#include "halvue/platform/text.h"
#include "halvue/stream/sessions.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/view/static_ex.h"
#include "support/camsim_process.h"
#include "ui/dialog_test_app.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds or `limitMs` passed.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        usleep(10000);
    }
    return true;
}

class PlayerDialogCamsimTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(test::camsimBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "halvue-camsim not built";
        InitStreamLibrary();
        ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "15", "--cameras", "2"})) << camsim.error();
        panel.resize(320, 240);
        panel.setOwner(&mainWindow);
        ASSERT_TRUE(panel.AttachRenderer());
        CameraEntry entry{};
        platform::CopyToField(entry.name, std::string_view("camsim"));
        platform::CopyToField(entry.address, std::string_view("127.0.0.1"));
        entry.type = kCameraTypeNvrE;
        entry.modelCode = 99;
        entry.cameraNumber = 2;
        entry.streamPort = camsim.port();
        entry.httpPort = camsim.port();
        entry.enabled = 1;
        entry.defined = 1;
        panel.SetCamera(entry);
        panel.show();
        dialog.SetTarget(&panel);
    }
    void TearDown() override {
        panel.Disconnect();
        panel.detach();
        EXPECT_TRUE(WaitForStreamWorkers(15s));
    }
    OverlayText overlay() {
        const PanelCore& c = *panel.core();
        return MakeOverlayText(c.playbackRunning.load() != 0, QStringLiteral("camsim"), c.forwardSpeed.load(),
                               c.backwardSpeed.load(), c.frameTime());
    }

    DialogTestAppFirst app;
    test::CamsimProcess camsim;
    test::MessageRecorder mainWindow;
    CStaticEx panel{0};
    CPlayerDlg dialog;
};

TEST_F(PlayerDialogCamsimTest, PlayStartsAtThePickedTimeAndTheOverlayFollows) {
    // Two hours back, on whole seconds, as a user picks it.
    const platform::SystemTime chosen = platform::localFromSeconds(time(nullptr) - 7200);
    dialog.datePicker()->setDate(QDate(chosen.year, chosen.month, chosen.day));
    dialog.timePicker()->setTime(QTime(chosen.hour, chosen.minute, chosen.second));
    dialog.onPlay();
    EXPECT_EQ(panel.core()->connectPending.load(), 1);

    PanelCore& core = *panel.core();
    ASSERT_TRUE(PumpUntil([&] { return core.playbackRunning.load() != 0 && core.framesConverted.load() >= 3; }))
        << camsim.log();
    const std::regex start("action=start&start_time=([0-9]+)");
    std::smatch match;
    const std::string log = camsim.log();
    ASSERT_TRUE(std::regex_search(log, match, start)) << log;
    EXPECT_EQ(std::stoll(match[1]), platform::localToSecondsNoDst(chosen));

    const OverlayText playing = overlay();
    EXPECT_EQ(playing.status, "camsim:Playback  1x");
    ASSERT_FALSE(playing.frameTime.isEmpty());
    const int64_t shown = platform::localToSeconds(core.frameTime());
    EXPECT_GE(shown, platform::localToSeconds(chosen));
    EXPECT_LT(shown, platform::localToSeconds(chosen) + 60);
    // The panel paints the picture, not its text on black.
    const QImage painted = panel.grab().toImage();
    EXPECT_NE(painted.pixel(160, 100), QColor(Qt::black).rgb());

    dialog.onPause();
    ASSERT_TRUE(PumpUntil([&] { return core.forwardSpeed.load() == 0; }));
    EXPECT_EQ(overlay().status, "camsim:Playback  Pause");

    dialog.onStop();
    ASSERT_TRUE(PumpUntil([&] { return core.playbackRunning.load() == 0; })) << camsim.log();
}

}  // namespace
}  // namespace halvue
