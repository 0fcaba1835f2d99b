// The playback control dialog against a simulated recorder: PLAY at a chosen date and time
// starts a playback there whose frame time reaches the overlay; PAUSE, ">>", "<<", PLAY and
// STOP change the overlay and what the recorder streams.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QElapsedTimer>
#include <QTest>
#include <QTimeEdit>

#include <unistd.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "halvue/stream/sessions.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/ui/time_line.h"
#include "halvue/view/static_ex.h"
#include "support/camsim_process.h"
#include "ui/dialog_test_app.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds or `limitMs` passed.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 15000) {
    // `done` is tested before the clock, so a condition that already holds returns true without
    // handling an event, even with a limit of 0.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Delivers what was posted while the events above were handled, so it need not wait for
        // the next round.
        QCoreApplication::sendPostedEvents();
        usleep(10000);
    }
    return true;
}

class PlayerDialogCamsimTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(test::camsimBinary().c_str(), X_OK) != 0)
            GTEST_SKIP() << "halvue-camsim not built";
        InitStreamLibrary();
        ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "15", "--cameras", "2"}))
            << camsim.error();
        panel.resize(320, 240);
        panel.setOwner(&mainWindow);
        ASSERT_TRUE(panel.createRenderer());
        useRecorder(kCameraTypeNvrE);
        panel.show();
        dialog.SetTarget(&panel);
    }
    void useRecorder(int type) {
        Camera entry{};
        entry.name = "camsim";
        entry.address = "127.0.0.1";
        entry.type = type;
        entry.modelCode = 99;
        entry.cameraNumber = 2;
        entry.streamPort = camsim.port();
        entry.httpPort = camsim.port();
        entry.enabled = 1;
        entry.defined = 1;
        panel.SetCamera(entry);
    }
    void TearDown() override {
        panel.Disconnect();
        panel.detach();
        EXPECT_TRUE(WaitForStreamWorkers(15s));
    }
    OverlayText overlay() {
        const PanelCore& c = *panel.core();
        return MakeOverlayText(c.session().playbackRunning(), QStringLiteral("camsim"),
                               c.playbackSpeed().forward, c.playbackSpeed().backward,
                               c.frameTime());
    }

    // The order matters both ways: the application is there before the widgets, and the simulator
    // and the panel's owner outlive the panel, because members are destroyed in reverse order.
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
    EXPECT_TRUE(panel.core()->session().connectPending());

    PanelCore& core = *panel.core();
    ASSERT_TRUE(PumpUntil([&] {
        return core.session().playbackRunning() && core.framesConverted() >= 3;
    })) << camsim.log();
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
    ASSERT_TRUE(PumpUntil([&] { return core.playbackSpeed().forward == 0; }));
    EXPECT_EQ(overlay().status, "camsim:Playback  Pause");

    dialog.onStop();
    ASSERT_TRUE(PumpUntil([&] { return !core.session().playbackRunning(); })) << camsim.log();
}

// The requests each recorder type gets for the commands, as they appear in the request log.
struct RecorderCase {
    const char* name;
    int type;
    // Each list holds pieces of request lines, all of which must be logged anew for one button
    // press. forward2 and forward4 belong to two presses of ">>" in a row.
    std::vector<std::string> pause, forward2, forward4, backward2, play;
};

// Adds counting on top of the base fixture: requests are counted in the simulator's log and frames
// in the core, so that a test can tell the effect of this command from what earlier ones left
// behind.
class PlaybackCommandsCamsimTest : public PlayerDialogCamsimTest,
                                   public ::testing::WithParamInterface<RecorderCase> {
protected:
    int64_t shownSeconds() { return platform::localToSeconds(panel.core()->frameTime()); }
    // Waits for `more` frames beyond those shown so far.
    bool waitFrames(uint64_t more) {
        // The target is fixed before the loop runs. Computed inside the condition it would move
        // along with the count and never be reached.
        const uint64_t target = panel.core()->framesConverted() + more;
        return PumpUntil([&] { return panel.core()->framesConverted() >= target; });
    }
    size_t logged(const std::string& request) const {
        // One copy of the log is searched throughout, because the simulator may go on writing and
        // positions from different copies would not belong together.
        const std::string log = camsim.log();
        size_t n = 0;
        for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1))
            ++n;
        return n;
    }
    // Presses a button and waits until the recorder logged each of `requests` once more.
    bool press(void (CPlayerDlg::*button)(), const std::vector<std::string>& requests) {
        // Counts are taken before the press, since the same text can be in the log already. The
        // NVR-A play request, for one, follows each speed change, so its mere presence would prove
        // nothing.
        std::vector<size_t> before;
        for (const auto& r : requests) before.push_back(logged(r));
        (dialog.*button)();
        const bool arrived = PumpUntil([&] {
            for (size_t i = 0; i < requests.size(); ++i)
                if (logged(requests[i]) <= before[i])
                    return false;
            return true;
        });
        // One frame more, so that the next frame shown was sent after the command.
        return arrived && waitFrames(1);
    }
};

TEST_P(PlaybackCommandsCamsimTest, CommandsChangeTheOverlayAndWhatTheRecorderStreams) {
    const RecorderCase& c = GetParam();
    useRecorder(c.type);
    PanelCore& core = *panel.core();
    const platform::SystemTime chosen = platform::localFromSeconds(time(nullptr) - 7200);
    dialog.datePicker()->setDate(QDate(chosen.year, chosen.month, chosen.day));
    dialog.timePicker()->setTime(QTime(chosen.hour, chosen.minute, chosen.second));
    dialog.onPlay();
    ASSERT_TRUE(PumpUntil([&] {
        return core.session().playbackRunning() && core.framesConverted() >= 3;
    })) << camsim.log();
    EXPECT_EQ(overlay().status, "camsim:Playback  1x");
    EXPECT_GE(shownSeconds(), platform::localToSeconds(chosen));
    EXPECT_LT(shownSeconds(), platform::localToSeconds(chosen) + 60);

    // Paused, the recorder repeats the same moment.
    ASSERT_TRUE(press(&CPlayerDlg::onPause, c.pause)) << camsim.log();
    EXPECT_EQ(overlay().status, "camsim:Playback  Pause");
    ASSERT_TRUE(waitFrames(1));  // a frame still under way when the command arrived
    const int64_t pausedAt = shownSeconds();
    ASSERT_TRUE(waitFrames(2));
    EXPECT_EQ(shownSeconds(), pausedAt);

    // ">>" from pause gives 2x, again 4x; 30 frames at 15 per second then span about 8 s of
    // recording where 1x would span 2 s.
    ASSERT_TRUE(press(&CPlayerDlg::onFastForward, c.forward2)) << camsim.log();
    EXPECT_EQ(overlay().status, "camsim:Playback  2x");
    ASSERT_TRUE(press(&CPlayerDlg::onFastForward, c.forward4)) << camsim.log();
    EXPECT_EQ(overlay().status, "camsim:Playback  4x");
    const int64_t fastFrom = shownSeconds();
    ASSERT_TRUE(waitFrames(30));
    EXPECT_GE(shownSeconds() - fastFrom, 5) << "the recorder did not speed up";

    // "<<" shows the backward speed and the recording runs backwards.
    ASSERT_TRUE(press(&CPlayerDlg::onFastBackward, c.backward2)) << camsim.log();
    EXPECT_EQ(overlay().status, "camsim:Playback -2x");
    const int64_t backFrom = shownSeconds();
    EXPECT_TRUE(PumpUntil([&] { return shownSeconds() <= backFrom - 2; }))
        << "the recorder did not go backwards";

    // PLAY while playing returns to normal speed.
    ASSERT_TRUE(press(&CPlayerDlg::onPlay, c.play)) << camsim.log();
    EXPECT_EQ(overlay().status, "camsim:Playback  1x");
    const int64_t playFrom = shownSeconds();
    EXPECT_TRUE(PumpUntil([&] { return shownSeconds() > playFrom; }))
        << "the recorder did not play forwards";

    dialog.onStop();
    ASSERT_TRUE(PumpUntil([&] { return !core.session().playbackRunning(); })) << camsim.log();
}

// On an NVR-A each change of speed is a SetPlayMode request followed by this one, so the cases
// below expect both.
const std::string kNvrAPlay = "/Media/SyncPlayback/play?syncsession=";

// The quote at the end of a piece is the one that closes the request in the log. It pins the
// number, so that "speed=2" could not also match "speed=20".
INSTANTIATE_TEST_SUITE_P(Recorders, PlaybackCommandsCamsimTest,
                         ::testing::Values(RecorderCase{"NvrE",
                                                        kCameraTypeNvrE,
                                                        {"&audio=0&video_type=0&action=pause\""},
                                                        {"&action=fast-forward&speed=2\""},
                                                        {"&action=fast-forward&speed=4\""},
                                                        {"&action=fast-backward&speed=2\""},
                                                        {"&action=fast-forward&speed=1\""}},
                                           RecorderCase{"NvrA",
                                                        kCameraTypeNvrA,
                                                        {"/Media/SyncPlayback/pause?syncsession="},
                                                        {"/SetPlayMode?syncsession=",
                                                         "&action=F&playrate=2\"", kNvrAPlay},
                                                        {"&action=F&playrate=4\"", kNvrAPlay},
                                                        {"&action=B&playrate=2\"", kNvrAPlay},
                                                        {"&action=F&playrate=1\"", kNvrAPlay}}),
                         [](const ::testing::TestParamInfo<RecorderCase>& c) {
                             // Becomes part of the test's name, where GoogleTest accepts only
                             // letters, digits and underscores, each name once.
                             return std::string(c.param.name);
                         });

// A click on the time line while a recorder plays asks it to play from the clicked moment (a
// new start, as PLAY makes one), and the strip shows what was asked and played; a drag asks
// nothing of the recorder until it ends.
struct SeekCase {
    const char* name;
    int type;
    const char* startPattern;  // the start time in seconds, as the recorder is asked
};

class TimeLineSeekCamsimTest : public PlayerDialogCamsimTest,
                               public ::testing::WithParamInterface<SeekCase> {
protected:
    std::vector<int64_t> starts() const {
        const std::string log = camsim.log();
        const std::regex pattern(GetParam().startPattern);
        std::vector<int64_t> found;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern);
             it != std::sregex_iterator(); ++it)
            found.push_back(std::stoll((*it)[1]));
        return found;
    }
};

TEST_P(TimeLineSeekCamsimTest, AClickOnTheTimeLinePlaysTheRecorderFromThere) {
    useRecorder(GetParam().type);
    PanelCore& core = *panel.core();
    const platform::SystemTime chosen = platform::localFromSeconds(time(nullptr) - 7200);
    dialog.datePicker()->setDate(QDate(chosen.year, chosen.month, chosen.day));
    dialog.timePicker()->setTime(QTime(chosen.hour, chosen.minute, chosen.second));
    dialog.resize(800, 260);
    dialog.show();
    dialog.onPlay();
    ASSERT_TRUE(PumpUntil([&] {
        return core.session().playbackRunning() && core.framesConverted() >= 3;
    })) << camsim.log();
    ASSERT_EQ(starts().size(), 1u) << camsim.log();

    // An hour earlier, on the strip.
    CTimeLine* strip = dialog.timeLine();
    const int64_t targetUs = (platform::localToSeconds(chosen) - 3600) * 1'000'000;
    strip->setView(targetUs - 5 * 60'000'000LL, 10 * 60'000'000LL);
    const int x = strip->width() / 2;
    const int y = strip->bar().center().y();
    // A drag moves the head only; the recorder hears of it at the release.
    QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(x - 60, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(x - 20, y), strip->mapToGlobal(QPointF(x - 20, y)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(strip, &move);
    QCoreApplication::processEvents();
    EXPECT_TRUE(core.session().playbackRunning());
    QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    const int64_t clickedUs = strip->timeAt(x);
    const int64_t clickedSeconds = clickedUs / 1'000'000;

    ASSERT_TRUE(PumpUntil([&] { return starts().size() == 2; })) << camsim.log();
    EXPECT_EQ(starts()[1],
              platform::localToSecondsNoDst(platform::localFromSeconds(clickedSeconds)));
    ASSERT_TRUE(PumpUntil([&] {
        const int64_t shown = platform::localToSeconds(core.frameTime());
        return core.session().playbackRunning() && shown >= clickedSeconds &&
               shown < clickedSeconds + 60;
    })) << camsim.log();
    ASSERT_TRUE(PumpUntil(
        [&] { return strip->playHead() && *strip->playHead() / 1'000'000 >= clickedSeconds; }));
    EXPECT_LT(*strip->playHead() / 1'000'000, clickedSeconds + 60);
    EXPECT_EQ(dialog.timePicker()->time().minute(),
              QDateTime::fromMSecsSinceEpoch(clickedUs / 1000).time().minute());
    // What was asked and what has played: the first start, then the clicked moment onwards.
    EXPECT_EQ(strip->requested(), clickedUs);
    ASSERT_TRUE(PumpUntil([&] {
        return strip->played().size() == 2 && strip->played()[1].toUs >= clickedSeconds * 1'000'000;
    }));
    EXPECT_GE(strip->played()[0].toUs, platform::localToSeconds(chosen) * 1'000'000);
    EXPECT_LT(strip->played()[0].toUs, (platform::localToSeconds(chosen) + 60) * 1'000'000);
    EXPECT_EQ(strip->played()[1].fromUs, clickedUs);
    EXPECT_LT(strip->played()[1].toUs, (clickedSeconds + 60) * 1'000'000);

    dialog.onStop();
    ASSERT_TRUE(PumpUntil([&] { return !core.session().playbackRunning(); })) << camsim.log();
    // Stopped, a click only sets the time PLAY starts from.
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(x + 40, y));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(10000);
    }
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_FALSE(core.session().connectPending());
}

INSTANTIATE_TEST_SUITE_P(
    Recorders, TimeLineSeekCamsimTest,
    ::testing::Values(SeekCase{"NvrE", kCameraTypeNvrE, "action=start&start_time=([0-9]+)"},
                      SeekCase{"NvrA", kCameraTypeNvrA, "currenttime=([0-9]+)000"}),
    [](const ::testing::TestParamInfo<SeekCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace halvue
