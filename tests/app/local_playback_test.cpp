// The window playing recordings made on this computer and video files: PLAY in Playback
// Control for a recorded camera and for one without recordings, speed and steps, two panels
// in step on "All VIEW", a file dropped on a panel, Open Video File, and the command line.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QUrl>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/test_camera.h"
#include "halvue/app.h"
#include "halvue/playback.h"
#include "halvue/ui.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/view/static_ex.h"
#include "recording/segment_fixture.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

constexpr int64_t kFrameMs = 40;

using test::NamedCamera;

test::SegmentPlan H264(int64_t startMs, int camera, int frames) {
    test::SegmentPlan plan = test::Segment(startMs, camera, frames, kFrameMs);
    plan.codec = test::SegmentCodec::kH264;
    plan.gopMs = 2000;
    plan.width = 160;
    plan.height = 120;
    return plan;
}

template <class Done>
bool WaitFor(Done done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        QTest::qWait(5);
    }
    return done();
}

class LocalPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_QUIET);
        test::TestApp();
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        // A round local time, so that the pickers can name it.
        startMs = platform::localToSeconds(platform::SystemTime{2026, 3, 0, 14, 10, 0, 0, 0}) *
                  int64_t{1000};
        std::filesystem::create_directories(root / "movies/cam01");
        std::filesystem::create_directories(root / "movies/cam03");
        test::WriteSegment(root / "movies/cam01/a.mkv", H264(startMs, 1, 150));
        test::WriteSegment(root / "movies/cam01/b.mkv", H264(startMs + 150 * kFrameMs, 1, 150));
        test::WriteSegment(root / "movies/cam03/a.mkv", H264(startMs + 13, 3, 300));

        Configuration config;
        config.cameras[1] = NamedCamera("Alpha");
        config.cameras[2] = NamedCamera("Bravo");
        config.cameras[3] = NamedCamera("Charlie");
        config.app.layout = kLayout4View;
        config.app.target = 1;
        config.path.movieDirectory = (root / "movies/").string();
        ASSERT_EQ(config.writeFresh(root / "MarloCam.dat"), 0);
        window = std::make_unique<CMarloCamDlg>(root / "MarloCam.dat");
        window->resize(1000, 700);
        window->show();
        QCoreApplication::processEvents();
        dialog = window->findChild<CPlayerDlg*>();
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override {
        if (window)
            window->shutdown();
        window.reset();
    }

    template <class T>
    T* child(int id) {
        return window->findChild<T*>(QString::number(id));
    }
    // PLAY in Playback Control for panel `index` with the camera of rank `rank` at `ms`.
    void play(int index, int rank, int64_t ms) {
        window->activatePanel(index, CMarloCamDlg::ActivateForm::kClick);
        auto* combo = child<QComboBox>(ctl::kCameraCombo);
        combo->setCurrentIndex(rank);
        combo->activated(rank);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
        dialog->datePicker()->setDate(at.date());
        dialog->timePicker()->setTime(at.time());
        dialog->onPlay();
    }
    int64_t shownMs(int index) { return window->panel(index)->archive().position() / 1000; }

    QTemporaryDir dir;
    std::filesystem::path root;
    int64_t startMs = 0;
    std::unique_ptr<CMarloCamDlg> window;
    CPlayerDlg* dialog = nullptr;
};

// PLAY on a recorded camera plays its segments in the panel from the pickers' time, with the
// recorder's overlay; PAUSE, the steps, the speed picker, >> and STOP act on it.
TEST_F(LocalPlaybackTest, PlayShowsTheCamerasRecordingsInThePanel) {
    play(0, 1, startMs + 3000);
    CStaticEx* panel = window->panel(0);
    ASSERT_TRUE(WaitFor(
        [&] { return panel->core()->session().hasPicture() && shownMs(0) >= startMs + 3000; }));
    EXPECT_TRUE(panel->archiveActive());
    EXPECT_TRUE(panel->core()->session().playbackRunning());
    ASSERT_TRUE(WaitFor([&] { return !panel->picture().isNull(); }));
    const OverlayText text =
        MakeOverlayText(true, QStringLiteral("Alpha"), 1, 1, panel->core()->frameTime());
    EXPECT_EQ(text.status, QStringLiteral("Alpha:Playback  1x"));
    EXPECT_TRUE(text.frameTime.startsWith(QStringLiteral("2026/03/14 10:00:0")))
        << text.frameTime.toStdString();

    dialog->onPause();
    ASSERT_TRUE(WaitFor([&] { return panel->archive().status().paused; }));
    QTest::qWait(60);
    const int64_t paused = shownMs(0);
    window->findChild<QPushButton*>(QString::number(CPlayerDlg::kStepForward))->click();
    ASSERT_TRUE(WaitFor([&] { return shownMs(0) == paused + kFrameMs; }));
    window->findChild<QPushButton*>(QString::number(CPlayerDlg::kStepBackward))->click();
    window->findChild<QPushButton*>(QString::number(CPlayerDlg::kStepBackward))->click();
    ASSERT_TRUE(WaitFor([&] { return shownMs(0) == paused - kFrameMs; }));

    QComboBox* speed = dialog->speedPicker();
    const int minus2 = speed->findData(-2.0);
    ASSERT_GE(minus2, 0);
    speed->setCurrentIndex(minus2);
    speed->activated(minus2);
    ASSERT_TRUE(WaitFor([&] { return shownMs(0) < paused - 200; }));
    EXPECT_TRUE(panel->core()->playbackSpeed().reverse);
    // << and >> double the speed in their direction and come round again, as for a recorder.
    const double backward[] = {-4, -8, -2};
    for (const double expected : backward) {
        dialog->onFastBackward();
        EXPECT_EQ(panel->archive().status().speed, expected);
    }
    const double forward[] = {2, 4, 8, 16, 2};
    for (const double expected : forward) {
        dialog->onFastForward();
        EXPECT_EQ(panel->archive().status().speed, expected);
    }
    dialog->onPlay();  // back to 1x forward
    EXPECT_EQ(panel->archive().status().speed, 1);

    dialog->onStop();
    EXPECT_FALSE(panel->archiveActive());
    EXPECT_FALSE(panel->core()->session().playbackRunning());
}

// A camera without recordings or recorder says so on the panel instead of doing nothing; a
// time without a recording goes on to the next one and says so too.
TEST_F(LocalPlaybackTest, PlayWithNothingToPlaySaysSo) {
    play(1, 2, startMs);
    CStaticEx* panel = window->panel(1);
    EXPECT_FALSE(panel->archiveActive());
    EXPECT_FALSE(panel->core()->session().connectPending());
    EXPECT_TRUE(panel->playbackNotice().contains(QStringLiteral("No recordings")))
        << panel->playbackNotice().toStdString();

    play(2, 1, startMs - 3600 * 1000);
    CStaticEx* other = window->panel(2);
    ASSERT_TRUE(WaitFor([&] { return shownMs(2) == startMs; }));
    ASSERT_TRUE(WaitFor([&] {
        return other->playbackNotice().startsWith(QStringLiteral("No recording at"));
    })) << other->playbackNotice().toStdString();
}

// On "All VIEW" the panels playing recordings share one clock: a seek from either reaches
// both, and they stay within 100 ms of one another while playing.
TEST_F(LocalPlaybackTest, AllViewPlaysThePanelsInStep) {
    window->findChild<QRadioButton*>(QString::number(ctl::kAllView))->click();
    play(0, 1, startMs + 1000);
    play(1, 3, startMs + 2000);
    ASSERT_TRUE(WaitFor([&] {
        return std::llabs(shownMs(0) - shownMs(1)) < kFrameMs && shownMs(0) >= startMs + 2000;
    }));
    window->panel(0)->archive().seek((startMs + 8000) * 1000);
    ASSERT_TRUE(
        WaitFor([&] { return shownMs(0) >= startMs + 7960 && shownMs(1) >= startMs + 7960; }));
    int64_t worst = 0;
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(20);
        worst = std::max<int64_t>(worst, std::llabs(shownMs(0) - shownMs(1)));
    }
    EXPECT_LE(worst, 100);
    // PAUSE on the target pauses both.
    dialog->onPause();
    EXPECT_TRUE(window->panel(1)->archive().status().paused);
}

// A video file dropped on a panel plays there, named in the overlay; the window's Open Video
// File path (which --open takes) sets the view mode too.
TEST_F(LocalPlaybackTest, ADroppedFilePlaysInThePanel) {
    test::SegmentPlan plan = H264(startMs, 5, 50);
    plan.tags = {{"HALVUE_CIRCLE", "80,60,55"}, {"HALVUE_CIRCLE_SIZE", "160x120"}};
    const auto file = root / "clip.mkv";
    test::WriteSegment(file, plan);

    CStaticEx* panel = window->panel(3);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    const QPoint at = panel->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &drop);
    ASSERT_TRUE(WaitFor([&] { return panel->core()->session().hasPicture(); }));
    EXPECT_TRUE(panel->archiveActive());
    EXPECT_FLOAT_EQ(panel->core()->cameraExtra().circle.radius, 55.0f);

    // Not a file: refused, and the panel says why.
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("http://127.0.0.1/x.mkv"))});
    QDragEnterEvent refused(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    refused.setAccepted(false);
    QCoreApplication::sendEvent(window->panel(2), &refused);
    EXPECT_FALSE(refused.isAccepted());

    EXPECT_TRUE(window->openVideoFile(0, QString::fromStdString(file.string()), 2));
    ASSERT_TRUE(WaitFor([&] { return window->panel(0)->core()->session().hasPicture(); }));
    EXPECT_EQ(window->panel(0)->viewMode(), 2);
    EXPECT_FALSE(window->openVideoFile(1, QString::fromStdString((root / "none.mkv").string())));
    EXPECT_TRUE(
        window->panel(1)->playbackNotice().startsWith(QStringLiteral("No such video file")));
}

// The command line: --open takes a file, --mode a view mode with it; mistakes end the start
// with a line saying what is wrong.
TEST_F(LocalPlaybackTest, TheCommandLineChecksOpenAndMode) {
    const QString program = QStringLiteral(HALVUE_BINARY_DIR "/app/halvue");
    struct Case {
        QStringList args;
        QString says;
    };
    const Case cases[] = {
        {{QStringLiteral("--open")}, QStringLiteral("--open needs a video file")},
        {{QStringLiteral("--open"), QString::fromStdString((root / "none.mkv").string())},
         QStringLiteral("no such file")},
        {{QStringLiteral("--mode"), QStringLiteral("2")},
         QStringLiteral("--mode goes with --open")},
        {{QStringLiteral("--open"), QString::fromStdString((root / "movies/cam01/a.mkv").string()),
          QStringLiteral("--mode"), QStringLiteral("12")},
         QStringLiteral("--mode needs a view mode 0..11")},
    };
    for (const Case& c : cases) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"),
                   QString::fromStdString((root / "cfg").string()));
        process.setProcessEnvironment(env);
        process.start(program, c.args);
        ASSERT_TRUE(process.waitForFinished(20000)) << c.args.join(u' ').toStdString();
        EXPECT_EQ(process.exitCode(), 2) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains(c.says))
            << c.args.join(u' ').toStdString();
    }
    // A file to open: the window comes up and plays it (the process keeps running).
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"),
                   QString::fromStdString((root / "cfg").string()));
        process.setProcessEnvironment(env);
        process.start(program, {QStringLiteral("--open"),
                                QString::fromStdString((root / "movies/cam01/a.mkv").string()),
                                QStringLiteral("--mode"), QStringLiteral("3")});
        ASSERT_TRUE(process.waitForStarted(20000));
        EXPECT_FALSE(process.waitForFinished(1500)) << process.readAllStandardError().toStdString();
        process.kill();
        process.waitForFinished(5000);
    }
    QProcess help;
    help.start(program, {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(20000));
    EXPECT_TRUE(
        QString::fromUtf8(help.readAllStandardOutput()).contains(QStringLiteral("--open FILE")));
}

}  // namespace
}  // namespace halvue
