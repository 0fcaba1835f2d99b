// The whole program on a real X server: simulated cameras, the main window on Xvfb, Live on a
// panel, dewarped frames on screen with their overlay, and the values written when the
// window closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/fake_window_services.h"
#include "halvue/app.h"
#include "halvue/app/window_archive.h"
#include "halvue/archive.h"
#include "halvue/platform/post_message.h"
#include "halvue/view/static_ex.h"
#include "support/camsim_process.h"
#include "support/rtsp_server.h"
#include "support/xvfb_server.h"

namespace halvue {
namespace {

using test::XvfbServer;

Camera MjpegCamera(int port) {
    Camera e{};
    e.name = "Lobby";
    e.address = "127.0.0.1";
    e.type = kCameraTypeIp;
    e.cameraNumber = 1;
    e.streamPort = port;
    e.httpPort = port;
    e.defined = 1;
    e.enabled = 1;
    ApplyModelName(e, "RK5-F");
    return e;
}

// Files in `directory` (not below) whose name ends in `extension`.
std::vector<std::filesystem::path> FilesEndingIn(const std::filesystem::path& directory,
                                                 const std::string& extension) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // With the error code overload a missing directory gives an empty range instead of throwing,
    // so callers can poll before the program has created it.
    for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
        // extension() includes the dot, so callers pass ".jpg", not "jpg". The size test passes
        // over a file that has been created but holds nothing yet.
        if (item.path().extension() == extension && item.file_size(error) > 0)
            found.push_back(item.path());
    }
    return found;
}

// Video frames ffprobe counts in `file`; -1 when it cannot read it.
long ProbedFrames(const std::filesystem::path& file) {
    // With -count_frames ffprobe reads the stream through and counts, rather than trusting a
    // number in the header. The single quotes keep a path with spaces as one shell argument.
    const std::string command =
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 '" +
        file.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // pclose comes before the checks so that the pipe is closed and the child reaped on the
    // failure path too.
    const int status = pclose(pipe);
    if (!read || status != 0)
        return -1;
    // Text without a leading number gives 0, which still fails a caller that expects more than 0
    // frames.
    return std::strtol(line, nullptr, 10);
}

// Share of the pixels in `area` that are not black.
double LitShare(const QImage& image, const QRect& area) {
    int lit = 0;
    int all = 0;
    // Looks at every second pixel both ways, about a quarter of the area. The bounds use <=
    // because bottom() and right() of a QRect are the last pixels inside it.
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            // The channel sum must exceed 60: (20, 20, 20) still counts as black, (21, 20, 20) as
            // lit.
            lit += c.red() + c.green() + c.blue() > 60;
            ++all;
        }
    }
    return all == 0 ? 0 : static_cast<double>(lit) / all;
}

// Checks the condition first, so one that already holds returns without waiting. The time limit is
// looked at only between polls and can be overrun by one.
bool WaitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        // qWait runs the event loop. With a plain sleep the window would handle no posted messages
        // and repaint nothing, and conditions that depend on that would never come true.
        QTest::qWait(50);
    }
    return true;
}

// One Xvfb and one QApplication on it for every test here.
class EndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new XvfbServer;
        if (!xvfb_->start())
            return;
        // Both variables must be set before the QApplication exists, since its constructor picks
        // the platform plugin and connects to the display.
        setenv("DISPLAY", xvfb_->name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps a reference to argc and uses argv for its whole life, so both are
        // static rather than locals of this function.
        static int argc = 1;
        static char name[] = "halvue-e2e";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // The application goes first because it holds a connection to the server; an X client
        // whose server vanishes is normally ended with an error.
        delete app_;
        app_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        // A null app_ is how a failed server start reaches the tests. Skipping here also keeps the
        // test body from running.
        if (app_ == nullptr)
            GTEST_SKIP() << "Xvfb could not be started";
    }
    static XvfbServer* xvfb_;
    static QApplication* app_;
};

XvfbServer* EndToEndTest::xvfb_ = nullptr;
QApplication* EndToEndTest::app_ = nullptr;

TEST_F(EndToEndTest, LiveOnAPanelShowsDewarpedFramesRecordsAndClosingSavesTheValues) {
    test::CamsimProcess camsim;
    ASSERT_TRUE(camsim.start({"--size", "640x480", "--fps", "10"})) << camsim.error();

    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "MarloCam.dat";
    Configuration config;
    config.cameras[1] = MjpegCamera(camsim.port());
    config.app.layout = kLayout4View;
    // Neither directory exists yet: recording and snapshots create them.
    const auto movies = std::filesystem::path(dir.path().toStdString()) / "movies";
    const auto jpegs = std::filesystem::path(dir.path().toStdString()) / "jpegs";
    config.path.movieDirectory = movies.string();
    config.path.jpegDirectory = jpegs.string();
    ASSERT_EQ(config.writeFresh(file), 0);

    auto window = std::make_unique<CMarloCamDlg>(file);
    window->resize(1100, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    auto* combo = window->findChild<QComboBox*>(QString::number(ctl::kCameraCombo));
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    auto* live = window->findChild<QPushButton*>(QString::number(ctl::kLive));
    ASSERT_TRUE(live->isEnabled());
    QTest::mouseClick(live, Qt::LeftButton);

    CStaticEx* panel = window->panel(0);
    ASSERT_TRUE(WaitFor([&] { return panel->core()->framesConverted() >= 5; }, 20000))
        << "no frames; camsim log:\n"
        << camsim.log();
    EXPECT_EQ(live->text(), QStringLiteral("Stop"));

    // Desk mount, one perspective view: the dewarped picture fills the panel to its corners.
    QTest::mouseClick(window->findChild<QAbstractButton*>(QString::number(ctl::kAround)),
                      Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window->modeCode(0) == 0x22; }, 2000));
    const uint64_t seen = panel->core()->framesConverted();
    ASSERT_TRUE(WaitFor([&] { return panel->core()->framesConverted() >= seen + 3; }, 10000));
    QTest::qWait(200);

    const QImage shot = window->grab().toImage();
    const QRect area = panel->geometry();
    EXPECT_GT(LitShare(shot, area.adjusted(4, 4, -4, -44)), 0.9);
    const QRect corner(area.topLeft() + QPoint(4, 4), QSize(30, 30));
    EXPECT_GT(LitShare(shot, corner), 0.9) << "corners stay black: not dewarped";
    // The overlay "Lobby:Live" in white at the bottom left.
    int white = 0;
    for (int y = area.bottom() - 30; y < area.bottom() - 8; ++y) {
        for (int x = area.left() + 10; x < area.left() + 80; ++x) {
            const QColor c = shot.pixelColor(x, y);
            white += c.red() > 235 && c.green() > 235 && c.blue() > 235;
        }
    }
    EXPECT_GT(white, 10);
    shot.save(
        QString::fromStdString(std::string(HALVUE_BINARY_DIR) + "/tests/app/end_to_end_shot.png"));

    // JPEG writes the panel's view into the snapshot directory.
    QTest::mouseClick(window->findChild<QPushButton*>(QString::number(ctl::kJpeg)), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !FilesEndingIn(jpegs, ".jpg").empty(); }, 10000))
        << "no snapshot in " << jpegs;

    // Rec Start ... Rec Stop leaves a finished recording that ffprobe reads.
    QTest::mouseClick(window->findChild<QPushButton*>(QString::number(ctl::kRecStart)),
                      Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return panel->core()->recordingOn(); }, 2000));
    const uint64_t atStart = panel->core()->framesConverted();
    ASSERT_TRUE(WaitFor([&] { return panel->core()->framesConverted() >= atStart + 10; }, 10000));
    QTest::mouseClick(window->findChild<QPushButton*>(QString::number(ctl::kRecStop)),
                      Qt::LeftButton);
    EXPECT_FALSE(panel->recordingTimerRunning());
    // The writer finishes the file by itself; the window never waits for it.
    ASSERT_TRUE(WaitFor([&] { return !panel->core()->recordingOn(); }, 5000));
    const auto recordings = FilesEndingIn(movies, ".avi");
    ASSERT_EQ(recordings.size(), 1u) << "recordings in " << movies;
    EXPECT_GT(ProbedFrames(recordings[0]), 0) << recordings[0];
    ASSERT_FALSE(window->recordedFiles().Files().empty());
    EXPECT_EQ(window->recordedFiles().Files()[0].path, recordings[0]);

    // Closing stops the panel and writes the application values.
    window->close();
    EXPECT_FALSE(panel->core()->session().liveRunning());
    window.reset();
    Configuration saved;
    saved.load(file);
    EXPECT_EQ(saved.app.layout, kLayout4View);
    EXPECT_EQ(saved.app.cameraSelection[0], 1);
    EXPECT_EQ(saved.app.target, 1);
    camsim.stop();
}

// An rtsps:// camera whose certificate no authority vouches for: the window asks once, on its
// own thread, with the certificate's fingerprint; accepted, it is kept with the camera and the
// panel plays.
TEST_F(EndToEndTest, UntrustedCertificateIsAskedAboutOnceAndKeptWhenAccepted) {
    if (!test::RtspServerAvailable())
        GTEST_SKIP() << "GStreamer RTSP server not available";
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    const std::string key = (folder / "key.pem").string();
    const std::string cert = (folder / "cert.pem").string();
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
        "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    test::RtspServerProcess server;
    server.useTls(cert, key);
    ASSERT_TRUE(server.start({{"live", test::RtspServerProcess::h264Launch(320, 240, 15)}}))
        << server.error();

    const auto file = folder / "MarloCam.dat";
    Configuration config;
    config.cameras[1] = MjpegCamera(server.port());
    ApplyModelName(config.cameras[1], "Generic RTSP");
    config.extras[1].streamAddress = server.url("live");
    config.app.layout = kLayout4View;
    config.app.cameraSelection[0] = 1;
    ASSERT_EQ(config.writeFresh(file), 0);

    auto fake = std::make_unique<test::FakeWindowServices>();
    fake->acceptCertificates = true;
    const auto& asked = fake->certificateQuestions;
    auto window = std::make_unique<CMarloCamDlg>(file, std::move(fake));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->onLive(true);
    CStaticEx* panel = window->panel(0);
    ASSERT_TRUE(WaitFor([&] { return panel->core()->framesConverted() >= 3; }, 20000))
        << panel->core()->session().statusText();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].slot, 1);
    EXPECT_EQ(asked[0].thread, app_->thread());
    EXPECT_TRUE(asked[0].text.contains(asked[0].fingerprint));
    CertificatePin pin;
    ASSERT_TRUE(ParseCertificatePin(asked[0].fingerprint.toStdString(), pin));
    EXPECT_EQ(LoadCameraExtra(file, 1).trustedCertificate, pin);
    window->close();
}

TEST_F(EndToEndTest, ShiftLiveStartsEveryAssignedPanelAndLostStreamsReconnect) {
    test::CamsimProcess camsim;
    // Every stream ends after two seconds: the panels must come back by themselves.
    ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "10", "--end-after", "2"}))
        << camsim.error();

    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "MarloCam.dat";
    Configuration config;
    config.cameras[1] = MjpegCamera(camsim.port());
    config.app.layout = kLayout4View;
    config.app.cameraSelection[0] = 1;
    config.app.cameraSelection[2] = 1;
    ASSERT_EQ(config.writeFresh(file), 0);

    auto window = std::make_unique<CMarloCamDlg>(file);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->onLive(true);
    auto frames = [&](int i) { return window->panel(i)->core()->framesConverted(); };
    ASSERT_TRUE(WaitFor([&] { return frames(0) >= 3 && frames(2) >= 3; }, 20000)) << camsim.log();
    EXPECT_EQ(frames(1), 0u);  // no camera assigned
    EXPECT_FALSE(window->panel(1)->core()->session().connectPending());

    // Well past the end of the first streams, frames still arrive on both panels.
    QTest::qWait(3000);
    const uint64_t before0 = frames(0);
    const uint64_t before2 = frames(2);
    EXPECT_TRUE(
        WaitFor([&] { return frames(0) >= before0 + 5 && frames(2) >= before2 + 5; }, 15000))
        << camsim.log();

    // Shift+Live again stops both.
    window->onLive(true);
    EXPECT_TRUE(WaitFor(
        [&] { return !window->panel(0)->running() && !window->panel(2)->running(); }, 8000));
    QTest::qWait(300);
    EXPECT_EQ(window->panel(0)->text(), QStringLiteral("VIEW1"));
    window->close();
    camsim.stop();
}

// A camera set to record always is recorded from the start without a panel; one that another
// process records says so on its panel and is taken over once that process lets go; Rec Start
// also records the stream of a panel's camera of that kind, and Rec Stop ends it; a camera set
// to record its dewarped view always is recorded by the panel that shows it. Closing the window
// finishes every segment.
TEST_F(EndToEndTest, CamerasSetToAlwaysAreRecordedAndALockedCameraSaysWhy) {
    test::CamsimProcess camsim;
    ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "10"})) << camsim.error();

    QTemporaryDir dir;
    const auto root = std::filesystem::path(dir.path().toStdString());
    const auto file = root / "MarloCam.dat";
    const auto movies = root / "movies";
    Configuration config;
    const char* names[] = {"", "Lobby", "Gate", "Hall", "Yard"};
    for (int n = 1; n <= 4; ++n) {
        config.cameras[n] = MjpegCamera(camsim.port());
        config.cameras[n].name = names[n];
    }
    config.extras[1].recording = {kRecordAlways, kRecordKindStream, 1, 0};
    config.extras[2].recording = {kRecordAlways, kRecordKindStream, 1, 0};
    config.extras[4].recording = {kRecordAlways, kRecordKindDewarped, 10, 0};
    config.app.layout = kLayout4View;
    config.app.cameraSelection[0] = 2;  // Gate
    config.app.cameraSelection[1] = 3;  // Hall
    config.app.cameraSelection[2] = 4;  // Yard
    config.path.movieDirectory = movies.string();
    ASSERT_EQ(config.writeFresh(file), 0);

    // The headless recorder has camera 2.
    std::string error;
    auto held =
        FolderLock::Acquire(CameraFolder(movies, 2), 2, "Gate", "halvue-cli archive", error);
    ASSERT_TRUE(held) << error;

    auto window = std::make_unique<CMarloCamDlg>(file);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    WindowArchive& archive = window->archive();
    const auto growing = [&](const std::filesystem::path& folder) {
        const auto files = FilesEndingIn(folder, ".mkv");
        return files.size() == 1 && std::filesystem::file_size(files[0]) > 20000;
    };
    ASSERT_TRUE(WaitFor([&] { return archive.recording(1) && growing(movies / "cam01"); }, 20000))
        << "camera 1 unrecorded: " << archive.note(1) << "\n"
        << camsim.log();
    // The open segment counts in the window's recorded-file list.
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto open = window->recordedFiles().OpenFiles();
            return open.size() == 1 && open[0].first.parent_path() == movies / "cam01";
        },
        5000));
    EXPECT_FALSE(archive.recording(2));
    const std::string refusal =
        "camera 02 (Gate) is already being recorded by another Halvue process (pid " +
        std::to_string(getpid()) + ")";
    EXPECT_EQ(archive.note(2), refusal);

    window->onLive(true);
    CStaticEx* gate = window->panel(0);
    ASSERT_TRUE(WaitFor([&] { return gate->sourceRecordingNote().toStdString() == refusal; }, 8000))
        << gate->sourceRecordingNote().toStdString();
    EXPECT_FALSE(gate->sourceRecording());

    held.reset();
    ASSERT_TRUE(WaitFor([&] { return archive.recording(2) && gate->sourceRecording(); }, 10000))
        << archive.note(2);
    EXPECT_TRUE(gate->sourceRecordingNote().isEmpty());

    // Hall records nothing until Rec Start on its panel.
    CStaticEx* hall = window->panel(1);
    ASSERT_TRUE(WaitFor([&] { return hall->core()->framesConverted() >= 3; }, 20000));
    EXPECT_FALSE(archive.recording(3));
    window->activatePanel(1, CMarloCamDlg::ActivateForm::kClick);
    window->onRecStart();
    EXPECT_TRUE(archive.manual(3));
    EXPECT_TRUE(hall->sourceRecording());
    ASSERT_TRUE(WaitFor([&] { return growing(movies / "cam03"); }, 20000)) << archive.note(3);
    window->onRecStop();
    EXPECT_FALSE(archive.recording(3));
    EXPECT_FALSE(hall->sourceRecording());
    // Once finished, Hall's segment is listed as a closed recording of camera 3.
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& e : window->recordedFiles().Files())
                if (e.camera == 3 && e.kind == RecordingKind::kStream && !e.inProgress)
                    return true;
            return false;
        },
        10000));
    // Rec Stop leaves the continuous recordings alone.
    EXPECT_TRUE(archive.recording(1));
    EXPECT_TRUE(archive.recording(2));
    CStaticEx* yard = window->panel(2);
    EXPECT_TRUE(WaitFor([&] { return yard->core()->recordingOn(); }, 10000));
    EXPECT_FALSE(archive.recording(4)) << "the dewarped kind records no stream";
    EXPECT_TRUE(FilesEndingIn(movies / "cam04", ".mkv").empty());

    window->close();
    window.reset();
    for (const char* folder : {"cam01", "cam02", "cam03"}) {
        const auto files = FilesEndingIn(movies / folder, ".mkv");
        ASSERT_EQ(files.size(), 1u) << folder;
        SegmentInfo info;
        ASSERT_EQ(ReadSegmentInfo(files[0], info), 0) << files[0];
        EXPECT_TRUE(info.finished) << files[0] << ": no trailer";
        EXPECT_GE(ProbedFrames(files[0]), 2) << files[0];
    }
    camsim.stop();
}

// A segment of camera `slot` recorded long ago, as the recorder tags one.
void MakeOldSegment(const std::filesystem::path& file, int slot) {
    std::filesystem::create_directories(file.parent_path());
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=10 -frames:v 20 "
        "-c:v mjpeg -metadata HALVUE_KIND=stream -metadata HALVUE_CAMERA=" +
        std::to_string(slot) + " -metadata HALVUE_START=2020-01-01T00:00:00.000Z '" +
        file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// While cameras are recorded continuously, a camera's recordings past its retention age go,
// and at the quota the oldest closed recordings make room.
TEST_F(EndToEndTest, ContinuousRecordingKeepsToTheRetentionAgeAndTheQuota) {
    test::CamsimProcess camsim;
    ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "10"})) << camsim.error();
    QTemporaryDir dir;
    const auto root = std::filesystem::path(dir.path().toStdString());
    const auto file = root / "MarloCam.dat";
    const auto movies = root / "movies";
    Configuration config;
    config.cameras[1] = MjpegCamera(camsim.port());
    config.cameras[2] = MjpegCamera(camsim.port());
    config.extras[1].recording = {kRecordAlways, kRecordKindStream, 10, 1};
    config.path.movieDirectory = movies.string();
    ASSERT_EQ(config.writeFresh(file), 0);
    const auto oldOne = movies / "cam01" / "old.mkv";
    const auto oldTwo = movies / "cam02" / "old.mkv";
    MakeOldSegment(oldOne, 1);
    MakeOldSegment(oldTwo, 2);

    auto window = std::make_unique<CMarloCamDlg>(file);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(oldOne); }, 5000))
        << "camera 1 keeps a day; its recording of 2020 must go";
    EXPECT_TRUE(std::filesystem::exists(oldTwo)) << "camera 2 keeps everything";

    ASSERT_TRUE(WaitFor([&] { return !window->recordedFiles().OpenFiles().empty(); }, 20000));
    window->recordedFiles().setMaximumBytes(window->recordedFiles().totalBytes());
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(oldTwo); }, 5000))
        << "the oldest closed recording makes room";
    EXPECT_TRUE(window->archive().recording(1));
    EXPECT_FALSE(FilesEndingIn(movies / "cam01", ".mkv").empty());
    window->close();
    camsim.stop();
}

// Two panels of 4VIEW on one camera with the target "All VIEW": Rec Start makes both record in
// the same second, and Rec Stop returns at once and leaves two whole recordings.
TEST_F(EndToEndTest, TwoPanelsOnOneCameraRecordTwoFilesAndRecStopReturnsAtOnce) {
    test::CamsimProcess camsim;
    ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "10"})) << camsim.error();

    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "MarloCam.dat";
    const auto movies = std::filesystem::path(dir.path().toStdString()) / "movies";
    Configuration config;
    config.cameras[1] = MjpegCamera(camsim.port());
    config.app.layout = kLayout4View;
    config.app.target = 0;
    config.app.cameraSelection[0] = 1;
    config.app.cameraSelection[1] = 1;
    config.path.movieDirectory = movies.string();
    ASSERT_EQ(config.writeFresh(file), 0);

    auto window = std::make_unique<CMarloCamDlg>(file);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_EQ(window->target(), 0);
    window->onLive(true);
    auto core = [&](int i) { return window->panel(i)->core(); };
    ASSERT_TRUE(WaitFor(
        [&] { return core(0)->framesConverted() >= 3 && core(1)->framesConverted() >= 3; }, 20000))
        << camsim.log();

    QTest::mouseClick(window->findChild<QPushButton*>(QString::number(ctl::kRecStart)),
                      Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return core(0)->recordingOn() && core(1)->recordingOn(); }, 2000));
    const uint64_t atStart = core(1)->framesConverted();
    ASSERT_TRUE(WaitFor([&] { return core(1)->framesConverted() >= atStart + 10; }, 10000));

    QElapsedTimer clicked;
    clicked.start();
    QTest::mouseClick(window->findChild<QPushButton*>(QString::number(ctl::kRecStop)),
                      Qt::LeftButton);
    EXPECT_LT(clicked.elapsed(), 1000) << "Rec Stop held the window";
    ASSERT_TRUE(WaitFor([&] { return !core(0)->recordingOn() && !core(1)->recordingOn(); }, 5000));
    const auto recordings = FilesEndingIn(movies, ".avi");
    ASSERT_EQ(recordings.size(), 2u) << "recordings in " << movies;
    for (const auto& recording : recordings) EXPECT_GT(ProbedFrames(recording), 0) << recording;
    // Both dewarped files are listed; the camera's own stream, recorded once beside them, is
    // not this test's business.
    int listed = 0;
    for (const auto& f : window->recordedFiles().Files())
        listed += f.kind == RecordingKind::kDewarped ? 1 : 0;
    EXPECT_EQ(listed, 2);
    window->close();
    camsim.stop();
}

// Four views of one camera, as a fisheye is watched: one connection for the four panels, and
// Stop on one of them leaves the other three streaming.
TEST_F(EndToEndTest, FourPanelsOnOneCameraShareOneConnectionAndStopOneByOne) {
    test::CamsimProcess camsim;
    ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "10"})) << camsim.error();
    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "MarloCam.dat";
    Configuration config;
    config.cameras[1] = MjpegCamera(camsim.port());
    config.app.layout = kLayout4View;
    for (int i = 0; i < 4; ++i) config.app.cameraSelection[i] = 1;
    ASSERT_EQ(config.writeFresh(file), 0);

    auto window = std::make_unique<CMarloCamDlg>(file);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->onLive(true);
    auto frames = [&](int i) { return window->panel(i)->core()->framesConverted(); };
    ASSERT_TRUE(WaitFor(
        [&] { return frames(0) >= 3 && frames(1) >= 3 && frames(2) >= 3 && frames(3) >= 3; },
        20000))
        << camsim.log();
    auto requests = [&] {
        const std::string log = camsim.log();
        int n = 0;
        for (size_t at = log.find("/nph-c.cgi"); at != std::string::npos;
             at = log.find("/nph-c.cgi", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(requests(), 1) << camsim.log();

    window->panel(2)->ToggleLive();
    EXPECT_TRUE(WaitFor([&] { return window->panel(2)->text() == QStringLiteral("VIEW3"); }, 5000));
    EXPECT_FALSE(window->panel(2)->running());
    const uint64_t before[3] = {frames(0), frames(1), frames(3)};
    EXPECT_TRUE(WaitFor(
        [&] {
            return frames(0) >= before[0] + 5 && frames(1) >= before[1] + 5 &&
                   frames(3) >= before[2] + 5;
        },
        10000));
    EXPECT_TRUE(window->panel(0)->running());
    EXPECT_EQ(requests(), 1);
    window->close();
    camsim.stop();
}

}  // namespace
}  // namespace halvue
