// The view panel widget: overlay texts, inset rules, pointer and wheel steering against a
// reference renderer, painting (picture, overlay, idle text, frame, no needless re-render)
// and the notifications it posts; playback commands reach the recorder off the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dwrp.hpp"

#include "halvue/view/static_ex.h"
#include "view/fake_stream.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

using test::MessageRecorder;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

// Stores a colourful frame as a session would and marks the panel live.
void FeedFrame(PanelCore& core) {
    std::vector<uint8_t> pixels(static_cast<size_t>(kFrameWidth) * kFrameHeight * 4);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * kFrameWidth + x) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 200;
            p[3] = 255;
        }
    }
    test::StartFakeStream(core);
    core.frames().storeFrame(MakeBgrxFrame(std::move(pixels), kFrameWidth, kFrameHeight));
    core.frameStored(false);
}

dwrpViewRecord ViewOf(CStaticEx& panel) {
    dwrpViewRecord record{};
    panel.withRenderer([&](dwrpContext* context) { dwrpGetViewRecord(context, &record); });
    return record;
}

// A context set up as a panel of kWidth x kHeight in `mode` with one frame.
struct ReferenceContext {
    dwrp::Context context;
    explicit ReferenceContext(int mode) : context(dwrp::Context::create(nullptr, 1, 2)) {
        dwrpSetPanoramaAspect(context, 0.3f);
        dwrpSetImageFormat(context, 2, kFrameWidth, kFrameHeight);
        dwrpSetMode(context, mode);
        dwrpSetRenderSize(context, 1, kWidth, kHeight);
        dwrpResizeOutput(context, kWidth, kHeight, 0);
    }
    dwrpViewRecord view() const {
        dwrpViewRecord record{};
        dwrpGetViewRecord(context, &record);
        return record;
    }
    void drag(int dx, int dy) {
        const dwrp::SavedView saved(context);
        dwrpDrag(context, saved.get(), dx, dy, 0);
    }
};

void ExpectSameView(const dwrpViewRecord& a, const dwrpViewRecord& b) {
    EXPECT_NEAR(a.pan, b.pan, 1e-4);
    EXPECT_NEAR(a.tilt, b.tilt, 1e-4);
    EXPECT_NEAR(a.zoom, b.zoom, 1e-5);
    EXPECT_NEAR(a.posX, b.posX, 1e-4);
    EXPECT_NEAR(a.posY, b.posY, 1e-4);
}

class StaticExTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::TestApp();
        panel = new CStaticEx(2, &window);
        panel->setOwner(&owner);
        panel->setGeometry(0, 0, kWidth, kHeight);
        window.resize(kWidth, kHeight);
        window.show();
        ASSERT_TRUE(panel->createRenderer());
    }
    void TearDown() override {
        if (panel == nullptr)
            return;
        panel->core()->session().giveUpSession();
        delete panel;
    }
    void sendMouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, panel->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &event);
    }
    void sendWheel(int delta) {
        const QPointF at(kWidth / 2, kHeight / 2);
        QWheelEvent event(at, panel->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(panel, &event);
    }

    bool appReady = (test::TestApp(), true);
    QWidget window;
    MessageRecorder owner;
    CStaticEx* panel = nullptr;
};

TEST(OverlayTextTest, LiveAndThePlaybackForms) {
    platform::SystemTime t{};
    t.year = 2024;
    t.month = 3;
    t.day = 9;
    t.hour = 7;
    t.minute = 5;
    t.second = 1;
    const struct {
        bool playback;
        int forward, backward;
        const char* status;
    } cases[] = {
        {false, 1, 1, "Cam:Live"},           {true, 4, 1, "Cam:Playback  4x"},
        {true, 1, 8, "Cam:Playback -8x"},    {true, 0, 0, "Cam:Playback  Pause"},
        {true, 0, 8, "Cam:Playback  Pause"},
    };
    for (const auto& c : cases) {
        const OverlayText text =
            MakeOverlayText(c.playback, QStringLiteral("Cam"), c.forward, c.backward, t);
        EXPECT_EQ(text.status.toStdString(), c.status);
        EXPECT_EQ(text.frameTime.toStdString(), c.playback ? "2024/03/09 07:05:01" : "");
    }
}

TEST_F(StaticExTest, InsetStaysHiddenInModesZeroAndFive) {
    panel->SetMode(1);
    panel->SetInsetVisible(1);
    EXPECT_EQ(panel->insetVisible(), 1);
    panel->SetMode(0);  // hides it
    EXPECT_EQ(panel->insetVisible(), 0);
    for (int mode : {0, 5}) {
        panel->SetMode(mode);
        panel->SetInsetVisible(1);
        EXPECT_EQ(panel->insetVisible(), 0) << mode;
        EXPECT_EQ(panel->viewMode(), mode);
    }
}

TEST_F(StaticExTest, DragRightAndUpFollowTheModeSigns) {
    for (int mode : {0, 1}) {
        panel->SetMode(mode);
        FeedFrame(*panel->core());
        panel->grab();  // sets the render size
        // Start away from the tilt limits, from the same view in all three.
        dwrpViewRecord start = ViewOf(*panel);
        start.tilt = 45;
        panel->SetViewRecord(start);
        start = ViewOf(*panel);
        ReferenceContext expected(mode);
        ReferenceContext opposite(mode);
        dwrpSetViewRecord(expected.context, &start);
        dwrpSetViewRecord(opposite.context, &start);

        sendMouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
        panel->core()->beginDrag();
        sendMouse(QEvent::MouseMove, {107, 95}, Qt::LeftButton);
        sendMouse(QEvent::MouseButtonRelease, {107, 95}, Qt::NoButton);
        EXPECT_FALSE(panel->core()->dragActive());

        // Right 7 and up 5: positive both in mode 0, vertical negated in mode 1.
        expected.drag(7, mode == 0 ? 5 : -5);
        opposite.drag(7, mode == 0 ? -5 : 5);
        const dwrpViewRecord got = ViewOf(*panel);
        ExpectSameView(got, expected.view());
        if (mode == 1) {
            EXPECT_GT(std::fabs(got.tilt - opposite.view().tilt), 1e-3);
        }
    }
}

TEST_F(StaticExTest, ViewGivenBeforeTheFirstFrameSurvivesIt) {
    // A preset applied at start-up reaches the renderer before any stream gave it its picture
    // size; the first frame must not leave the view clamped to the placeholder size.
    panel->SetMode(1);
    ReferenceContext expected(1);
    dwrpViewRecord wanted = expected.view();
    wanted.pan = 90;
    wanted.tilt = 0;  // as low as this frame and view size allow
    dwrpSetViewRecord(expected.context, &wanted);
    panel->SetViewRecord(expected.view());
    FeedFrame(*panel->core());
    panel->grab();
    const dwrpViewRecord got = ViewOf(*panel);
    EXPECT_NEAR(got.pan, expected.view().pan, 1e-4);
    EXPECT_NEAR(got.tilt, expected.view().tilt, 1e-3);
}

// Blue and green of the panel's centre pixel: the frame's x and y there (both below 256).
std::pair<int, int> CentreSource(CStaticEx& panel) {
    const QImage shot = panel.grab().toImage();
    const QRgb p = shot.pixel(shot.width() / 2, shot.height() / 2);
    return {qBlue(p), qGreen(p)};
}

TEST_F(StaticExTest, AdjustDragsAndHeldButtonsMoveThePictureWithThePointer) {
    // The circle-adjust mode, zoomed so that the frame around the centre shows.
    panel->SetMode(5);
    FeedFrame(*panel->core());
    const auto [x0, y0] = CentreSource(*panel);
    ASSERT_GT(x0, 20);
    ASSERT_GT(y0, 20);

    // Right 7 and down 5: the picture follows, so the centre shows a point left of and above
    // the one before.
    sendMouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
    panel->core()->beginDrag();
    sendMouse(QEvent::MouseMove, {107, 105}, Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, {107, 105}, Qt::NoButton);
    const auto [x1, y1] = CentreSource(*panel);
    EXPECT_LT(x1, x0);
    EXPECT_LT(y1, y0);

    // Held Up moves the picture up, held Down down, as a pointer would.
    const struct {
        int flags;
        int dx, dy;  // signs of the change of the centre's source point
    } held[] = {{0x01, 0, 1}, {0x02, 0, -1}, {0x04, 1, 0}, {0x08, -1, 0}};
    for (const auto& h : held) {
        const auto [bx, by] = CentreSource(*panel);
        for (int i = 0; i < 3; ++i) panel->StepView(h.flags, 2);
        const auto [ax, ay] = CentreSource(*panel);
        EXPECT_EQ((ax > bx) - (ax < bx), h.dx) << "flags " << h.flags << ": " << bx << " -> " << ax;
        EXPECT_EQ((ay > by) - (ay < by), h.dy) << "flags " << h.flags << ": " << by << " -> " << ay;
    }
}

TEST_F(StaticExTest, ViewComesBackUnchangedAfterATemporaryLargerSize) {
    // A view near the limits, as a preset may hold it, then the panel shown bigger for a
    // while (full screen, the large cell of a layout) and back.
    for (int mode : {1, 4, 6}) {
        SCOPED_TRACE(mode);
        panel->SetMode(mode);
        FeedFrame(*panel->core());
        panel->grab();
        dwrpViewRecord wanted = ViewOf(*panel);
        wanted.pan = 123;
        wanted.tilt = 15;
        wanted.zoom *= 2.5f;
        panel->SetViewRecord(wanted);
        const QImage before = panel->grab().toImage();
        const dwrpViewRecord kept = ViewOf(*panel);
        panel->setGeometry(0, 0, kWidth * 3, kHeight * 3);
        panel->grab();
        panel->setGeometry(0, 0, kWidth, kHeight);
        const QImage after = panel->grab().toImage();
        const dwrpViewRecord back = ViewOf(*panel);
        EXPECT_EQ(std::memcmp(&kept, &back, sizeof kept), 0)
            << "tilt " << kept.tilt << " -> " << back.tilt << ", zoom " << kept.zoom << " -> "
            << back.zoom;
        EXPECT_EQ(before, after);
    }
}

TEST_F(StaticExTest, DragWithoutArmingOrSessionDoesNothing) {
    panel->SetMode(1);
    const dwrpViewRecord before = ViewOf(*panel);
    sendMouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
    sendMouse(QEvent::MouseMove, {150, 60}, Qt::LeftButton);  // not armed
    panel->core()->beginDrag();
    sendMouse(QEvent::MouseMove, {170, 40}, Qt::LeftButton);  // armed but no session
    ExpectSameView(ViewOf(*panel), before);
}

TEST_F(StaticExTest, WheelNotchZoomsThreeStepsAndSmallDeltasNot) {
    panel->SetMode(1);
    FeedFrame(*panel->core());
    panel->grab();
    ReferenceContext expected(1);
    sendWheel(30);
    ExpectSameView(ViewOf(*panel), expected.view());
    sendWheel(120);
    dwrpZoom(expected.context, 3);
    ExpectSameView(ViewOf(*panel), expected.view());
    sendWheel(-120);
    dwrpZoom(expected.context, -3);
    ExpectSameView(ViewOf(*panel), expected.view());
}

TEST_F(StaticExTest, IdlePanelShowsItsTextOnBlackWithItsFrame) {
    panel->setHighlight(true, 2, QColor(200, 0, 0));
    const QImage image = panel->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 100), QColor(200, 0, 0));
    EXPECT_EQ(image.pixelColor(1, 100), QColor(200, 0, 0));
    EXPECT_EQ(image.pixelColor(2, 100), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(kWidth - 1, 5), QColor(200, 0, 0));
    // "VIEW3" in white around the centre.
    int white = 0;
    for (int y = kHeight / 2 - 10; y < kHeight / 2 + 10; ++y) {
        for (int x = kWidth / 2 - 40; x < kWidth / 2 + 40; ++x)
            white += image.pixelColor(x, y).lightness() > 200;
    }
    EXPECT_GT(white, 10);
    EXPECT_EQ(panel->text(), QStringLiteral("VIEW3"));
}

TEST_F(StaticExTest, RunningPanelShowsThePictureWithOverlayAndRendersOnlyOnChange) {
    Camera entry{};
    entry.name = "Lobby";
    panel->SetCamera(entry);
    panel->SetMode(11);  // the raw frame fills the panel
    FeedFrame(*panel->core());
    panel->core()->recordingStarted();
    const QImage image = panel->grab().toImage();
    EXPECT_EQ(panel->recordingBadge(), QStringLiteral("REC 00:00"));
    panel->core()->recordingStopped();
    panel->core()->disarmRecordingTimer();

    // Picture: the frame's red channel (200) is visible in the middle.
    EXPECT_GT(image.pixelColor(kWidth / 2, kHeight / 2).red(), 120);
    // Overlay: white text pixels at the bottom left, the badge's red dot at the top right.
    int white = 0;
    for (int y = kHeight - 30; y < kHeight - 10; ++y) {
        for (int x = 10; x < 60; ++x) {
            const QColor c = image.pixelColor(x, y);
            white += c.red() > 240 && c.green() > 240 && c.blue() > 240;
        }
    }
    EXPECT_GT(white, 5);
    int red = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = kWidth / 2; x < kWidth; ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 230 && c.green() < 60 && c.blue() < 60;
        }
    }
    EXPECT_GT(red, 20);

    const uint64_t renders = panel->paintStats().renders;
    panel->grab();
    panel->grab();
    EXPECT_EQ(panel->paintStats().renders, renders);
    panel->invalidateView();
    panel->grab();
    EXPECT_EQ(panel->paintStats().renders, renders + 1);
    panel->core()->frameStored(false);
    panel->grab();
    EXPECT_EQ(panel->paintStats().renders, renders + 2);
    EXPECT_EQ(panel->picture().size(), QSize(kWidth, kHeight));
}

TEST_F(StaticExTest, RunningPanelWithoutPictureKeepsItsText) {
    panel->setText(QStringLiteral("Now Connecting..."));
    test::StartFakeStream(*panel->core());
    const QImage image = panel->grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::black));
    EXPECT_EQ(panel->paintStats().renders, 0u);
}

TEST_F(StaticExTest, EventsReachTheWindowInOrderOnTheGuiThread) {
    std::vector<std::string> seen;
    const auto onGui = [&] { EXPECT_EQ(QThread::currentThread(), panel->thread()); };
    QObject::connect(panel, &CStaticEx::panelSessionStarted, [&](const SessionStarted& e) {
        onGui();
        seen.push_back("started " + std::to_string(e.panel));
    });
    QObject::connect(panel, &CStaticEx::panelSessionEnded, [&](const SessionEnded& e) {
        onGui();
        seen.push_back("ended " + std::to_string(e.panel) + " " + std::to_string(e.result) + " " +
                       PanelFailureText(e.reason));
    });
    QObject::connect(panel, &CStaticEx::panelSnapshotSaved, [&](const SnapshotSaved& e) {
        onGui();
        seen.push_back("saved " + std::to_string(e.panel) + " " + e.path);
    });
    QObject::connect(panel, &CStaticEx::panelSnapshotFailed, [&](const SnapshotFailed& e) {
        onGui();
        seen.push_back("failed " + std::to_string(e.panel) + " " + e.reason);
    });
    // Raised on a worker, as the sessions and the snapshot hook do; nothing arrives before the
    // GUI thread runs its queue.
    std::thread worker([&] {
        PanelNotifier& notify = panel->core()->notifier();
        notify.sessionStarted();
        notify.snapshotSaved("/shots/a.jpg");
        notify.snapshotFailed("cannot create /shots/b.jpg");
        notify.sessionEnded(kSessionFailed, PanelFailure::kLost);
    });
    worker.join();
    EXPECT_TRUE(seen.empty());
    QCoreApplication::sendPostedEvents(panel);
    EXPECT_EQ(seen, (std::vector<std::string>{"started 2", "saved 2 /shots/a.jpg",
                                              "failed 2 cannot create /shots/b.jpg",
                                              "ended 2 2 stream lost"}));

    // Activation still goes to the owner as a message.
    platform::PostMessage(panel, platform::WM_VIEW_ACTIVATE, 0, 0);
    QCoreApplication::sendPostedEvents(panel);
    QCoreApplication::sendPostedEvents(&owner);
    ASSERT_EQ(owner.messages.size(), 1u);
    EXPECT_EQ(owner.messages[0].msg, platform::WM_VIEW_ACTIVATE);
    EXPECT_EQ(owner.messages[0].wParam, 2);

    // After detach nothing more arrives.
    panel->detach();
    panel->core()->notifier().sessionEnded(kSessionOpenFailed);
    QCoreApplication::sendPostedEvents(panel);
    EXPECT_EQ(seen.size(), 4u);
}

// A recording whose file cannot be created ends, tells the user once in a box shown on the
// GUI thread, and the panel neither records nor wants to any more.
TEST_F(StaticExTest, RecordingThatCannotCreateItsFileIsToldOnce) {
    std::string dirTemplate = (std::filesystem::temp_directory_path() / "halvue-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dirTemplate.data()), nullptr);
    const std::filesystem::path dir = dirTemplate;
    // A file where the name asks for a subdirectory: creating the recording fails, also as root.
    std::ofstream(dir / "blocker") << "x";
    RecordingEnvironment environment;
    environment.failureGrace = std::chrono::milliseconds(100);
    environment.idlePoll = std::chrono::milliseconds(5);
    panel->attachRecorder(std::make_shared<RecordedFileList>(), environment);
    PathSettings settings{};
    settings.movieDirectory = dir.string();
    settings.movieNameFormat = "blocker\\rec";
    panel->core()->setSettings(settings);
    FeedFrame(*panel->core());

    std::vector<QString> boxes;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes.push_back(box->text());
            box->done(0);
        }
    });
    closer.start(10);
    panel->RecStart();
    EXPECT_TRUE(panel->core()->recordingOn());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (boxes.empty() && std::chrono::steady_clock::now() < end) QTest::qWait(20);
    QTest::qWait(300);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(
        boxes[0].startsWith(QStringLiteral("VIEW%1 Recording Failed").arg(panel->index() + 1)))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("Not a directory"))) << boxes[0].toStdString();
    EXPECT_FALSE(panel->core()->recordingOn());
    EXPECT_FALSE(panel->core()->recordingTimerArmed());
    std::filesystem::remove_all(dir);
}

// A movie folder written on Windows names nothing here: the recording goes to the default
// folder and the panel says so once, instead of a folder named "D:\Rec\" appearing.
TEST_F(StaticExTest, AWindowsFolderIsReplacedByTheDefaultOneWithANotice) {
    std::string dirTemplate = (std::filesystem::temp_directory_path() / "halvue-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dirTemplate.data()), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::string oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string oldConfigText = oldConfig != nullptr ? oldConfig : "";
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    const std::filesystem::path oldWorking = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    panel->attachRecorder(std::make_shared<RecordedFileList>(), RecordingEnvironment{});
    PathSettings settings{};
    settings.movieDirectory = "D:\\Rec\\Halvue\\";
    settings.movieNameFormat = "rec";
    panel->core()->setSettings(settings);
    FeedFrame(*panel->core());
    panel->RecStart();
    EXPECT_TRUE(panel->core()->recordingOn());
    QTest::qWait(50);
    const QString notice = panel->folderNotice();
    EXPECT_TRUE(notice.contains(QStringLiteral("D:\\Rec\\Halvue\\ is a Windows folder")))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains(QString::fromStdString((dir / "Videos/Halvue/").string())))
        << notice.toStdString();
    panel->RecStop();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Videos/Halvue"));
    std::vector<std::string> made;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        made.push_back(e.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"Videos"}));

    std::filesystem::current_path(oldWorking);
    ::setenv("HOME", oldHome.c_str(), 1);
    if (oldConfig != nullptr)
        ::setenv("XDG_CONFIG_HOME", oldConfigText.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
}

// Four panels recording at once under a small quota: the room each one tests counts every
// open recording, so together they pass the quota by at most one frame each, and each panel
// says why its recording stopped.
TEST_F(StaticExTest, FourPanelsRecordingStopTogetherAtTheQuotaAndSaySo) {
    std::string dirTemplate = (std::filesystem::temp_directory_path() / "halvue-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dirTemplate.data()), nullptr);
    const std::filesystem::path dir = dirTemplate;
    auto list = std::make_shared<RecordedFileList>();
    RecordingEnvironment environment;
    environment.idlePoll = std::chrono::milliseconds(2);
    environment.freeMegabytes = [](const std::filesystem::path&) { return std::int64_t{100000}; };

    // Most of the quota already taken by a finished recording.
    panel->attachRecorder(list, environment);
    PathSettings earlier{};
    earlier.movieDirectory = dir.string();
    earlier.movieNameFormat = "earlier_%h%m%s";
    panel->core()->setSettings(earlier);
    FeedFrame(*panel->core());
    panel->RecStart();
    ASSERT_TRUE(panel->core()->recordingOn());
    for (int k = 0; k < 40; ++k) FeedFrame(*panel->core());
    panel->StopRecording();
    // The writer lists the file once it has closed it; Stop does not wait for that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->Files().size() == 1u; }, 10000));
    const std::int64_t used = list->totalBytes();
    const std::int64_t kQuota = used + 1'500'000;
    list->setMaximumBytes(kQuota);

    std::vector<std::unique_ptr<CStaticEx>> panels;
    for (int k = 0; k < 4; ++k) {
        auto p = std::make_unique<CStaticEx>(4 + k, &window);
        p->setGeometry(0, 0, kWidth, kHeight);
        ASSERT_TRUE(p->createRenderer());
        p->attachRecorder(list, environment);
        PathSettings settings{};
        settings.movieDirectory = dir.string();
        settings.movieNameFormat = "panel" + std::to_string(k) + "_%h%m%s";
        p->core()->setSettings(settings);
        FeedFrame(*p->core());
        p->RecStart();
        ASSERT_TRUE(p->core()->recordingOn());
        panels.push_back(std::move(p));
    }
    const auto anyRecording = [&] {
        for (auto& p : panels)
            if (p->core()->recordingOn())
                return true;
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (anyRecording() && std::chrono::steady_clock::now() < end) {
        for (auto& p : panels) FeedFrame(*p->core());
        QTest::qWait(1);
    }
    ASSERT_FALSE(anyRecording());
    // The writers close their files and tell their panels after the red dot goes.
    const auto told = [&] {
        for (auto& p : panels)
            if (p->recordingNotice().isEmpty())
                return false;
        return list->openBytes() == 0;
    };
    const auto closing = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!told() && std::chrono::steady_clock::now() < closing) QTest::qWait(10);

    std::int64_t total = 0;
    std::int64_t largestFrame = 0;
    int files = 0;
    for (const auto& e : list->Files()) {
        ++files;
        total += e.size;
        ASSERT_GT(e.frameCount, 0);
        largestFrame = std::max(largestFrame, e.size / e.frameCount + 2048);
    }
    std::int64_t onDisk = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir)) onDisk += f.file_size();
    EXPECT_EQ(files, 5);
    EXPECT_EQ(onDisk, total);
    EXPECT_EQ(list->openBytes(), 0);
    // Near the quota, but past it by no more than one frame per panel.
    EXPECT_GT(total, kQuota - 4 * largestFrame);
    EXPECT_LE(total, kQuota + 4 * largestFrame) << "frame " << largestFrame;
    for (auto& p : panels) {
        EXPECT_EQ(p->recordingNotice(), QStringLiteral("Rec stopped: quota full"));
        EXPECT_FALSE(p->core()->recordingTimerArmed());
        // Rec Start again while the quota is still full: refused, and it says why.
        p->RecStart();
        EXPECT_FALSE(p->core()->recordingOn());
        EXPECT_EQ(p->recordingNotice(), QStringLiteral("Rec stopped: quota full"))
            << static_cast<int>(p->recorder()->session().lastEnd()) << " running "
            << p->core()->session().liveRunning() << " room " << list->Room();
        p->core()->session().giveUpSession();
    }
    panels.clear();
    std::filesystem::remove_all(dir);
}

// A recorder that takes one request and answers it only when the test releases it, so the
// test sees whether the client was still waiting by then.
class HeldRecorder {
public:
    HeldRecorder() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HeldRecorder() {
        release();
        close(listener_);
    }
    int port() const { return port_; }

    // The request head, once one arrived (empty after 15 s without one).
    std::string waitForRequest() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(15), [&] { return !request_.empty(); });
        return request_;
    }
    // Answers 200 and returns whether the client was still waiting for the answer.
    bool release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return stillWaiting_;
    }

private:
    void serve() {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 15000) != 1)
            return;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string head;
        char chunk[512];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            head.append(chunk, static_cast<size_t>(n));
        }
        {
            std::unique_lock lock(mutex_);
            request_ = head.empty() ? std::string("-") : head;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        // A client that gave up has closed its end: a peek then reads end of stream.
        pollfd peer{fd, POLLIN, 0};
        const bool closed = poll(&peer, 1, 0) == 1 && recv(fd, chunk, 1, MSG_PEEK) == 0;
        stillWaiting_ = !closed;
        const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nOK\r\n";
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string request_;
    bool released_ = false;
    bool stillWaiting_ = false;
    std::thread thread_;
};

TEST_F(StaticExTest, PlaybackCommandReachesTheRecorderWithoutHoldingUpThePanel) {
    HeldRecorder recorder;
    ASSERT_NE(recorder.port(), 0);
    Camera entry{};
    entry.address = "127.0.0.1";
    entry.type = kCameraTypeNvrE;
    entry.cameraNumber = 17;
    entry.httpPort = recorder.port();
    panel->SetCamera(entry);
    PanelCore& core = *panel->core();
    core.setStreamPath("77");
    const uint64_t session = test::StartFakeStream(core, SessionKind::kPlayback);
    core.httpClient()->connected.store(1);  // as while the media stream is open

    platform::PostMessage(panel, platform::WM_PLAYBACK_FAST_FORWARD, 0, 0);
    QCoreApplication::sendPostedEvents(panel);
    EXPECT_EQ(core.playbackSpeed().forward, 2);
    EXPECT_EQ(core.playbackSpeed().backward, 1);

    const std::string request = recorder.waitForRequest();
    EXPECT_EQ(
        request.rfind("GET /cgi-bin/Playback.cgi?cmd=stream_ctrl&stream_id=77&camera=1&audio=0"
                      "&video_type=1&action=fast-forward&speed=2 HTTP/1.0\r\n",
                      0),
        0u)
        << request;
    // The panel may go while the recorder has not answered yet.
    core.session().streamEnded(session, SessionKind::kPlayback);
    delete panel;
    panel = nullptr;
    EXPECT_TRUE(recorder.release()) << "the command was sent on the GUI thread";
}

}  // namespace
}  // namespace halvue
