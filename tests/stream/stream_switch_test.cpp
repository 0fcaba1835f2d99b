// A panel moved between a camera's main stream and its sub-stream: the picture never goes
// away in between, the view and the image circle carry over, a sub-stream that does not open
// leaves the panel on the main stream. Against halvue-camsim, whose /sub/ paths serve the
// same scene at half the size.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "halvue/stream/camera_source.h"
#include "panel_probe.h"
#include "support/camsim_process.h"
#include "support/rtsp_server.h"

namespace halvue::test {
namespace {

using namespace std::chrono_literals;

// What the panel would show at each repaint a session asks for.
class ShownFrames : public PanelEvents {
public:
    struct Shown {
        bool picture;  // hasPicture and a frame to draw
        int width;
        PanelState state;
    };
    std::shared_ptr<PanelCore> panel;

    void sessionStarted(const SessionStarted&) override { starts.fetch_add(1); }
    void sessionEnded(const SessionEnded&) override { ends.fetch_add(1); }
    void snapshotSaved(const SnapshotSaved&) override {}
    void snapshotFailed(const SnapshotFailed&) override {}
    void invalidate() override {
        const auto frame = panel->frames().currentFrame();
        std::lock_guard lock(mutex_);
        shown_.push_back({panel->session().hasPicture() && frame != nullptr,
                          frame ? frame->width : 0, panel->session().state()});
    }
    std::vector<Shown> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        shown_.clear();
    }

    std::atomic<int> starts{0};
    std::atomic<int> ends{0};

private:
    std::mutex mutex_;
    std::vector<Shown> shown_;
};

constexpr int kMainWidth = 640;
constexpr int kSubWidth = 320;

class StreamSwitchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitStreamLibrary(); }

    void SetUp() override {
        if (access(camsimBinary().c_str(), X_OK) != 0)
            GTEST_SKIP() << "halvue-camsim not built";
        ASSERT_TRUE(camsim_.start({"--size", "640x480", "--fps", "15"})) << camsim_.error();
        panel_ = std::make_shared<PanelCore>(0);
        events_.panel = panel_;
        panel_->setEvents(&events_);
        panel_->frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
    }
    void TearDown() override {
        if (!panel_)
            return;
        Disconnect(panel_);
        panel_->setEvents(nullptr);
        EXPECT_TRUE(WaitForStreamWorkers(15s)) << "a session did not end";
        EXPECT_EQ(RunningCameraSources(), 0);
    }

    Camera entry(const std::string& sub) {
        Camera e{};
        e.name = "camsim";
        e.address = "127.0.0.1";
        e.type = kCameraTypeIp;
        ApplyModelName(e, "Generic HTTP");
        e.httpPort = e.streamPort = camsim_.port();
        extra_.streamAddress = "/nph-c.cgi";
        extra_.subStream.address = sub;
        return e;
    }

    bool framesOfWidth(int width, int count) {
        const uint64_t base = panel_->framesConverted();
        return Eventually(15s, [&] {
            const auto frame = panel_->frames().currentFrame();
            return frame && frame->width == width && panel_->framesConverted() >= base + count;
        });
    }

    // Runs the chooser until it shows `pick` (it is called on every paint in the window).
    bool chooseUntil(StreamChooser& chooser, const StreamChoiceInput& wants, double scale,
                     CameraStreamPick pick) {
        return Eventually(15s, [&] {
            const auto frame = panel_->frames().currentFrame();
            chooser.update(panel_, wants, scale, frame ? frame->width : 0);
            return chooser.shown() == pick && !chooser.switching();
        });
    }

    CamsimProcess camsim_;
    std::shared_ptr<PanelCore> panel_;
    ShownFrames events_;
    CameraExtra extra_;
};

// Main -> sub -> main, driven by the view's scale as the window drives it: every repaint in
// between shows a picture of one stream or the other, never none; the old stream's connection
// ends once the new one shows; the view looks at the same place of the picture.
TEST_F(StreamSwitchTest, SwitchesWithoutAFrameWithoutPicture) {
    panel_->setCamera(entry("/sub/nph-c.cgi"), extra_);
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    ASSERT_TRUE(framesOfWidth(kMainWidth, 3));
    float pointX = 0, pointY = 0, circleX = 0, circleR = 0, zoomMain = 0;
    {
        auto locked = panel_->frames().lockRenderer();
        dwrpSetMode(locked.context(), 1);
        dwrpSetRenderSize(locked.context(), 1, 160, 120);
        dwrpResizeOutput(locked.context(), 160, 120, 0);
        ASSERT_EQ(dwrpPointAt(locked.context(), 60.0f, -40.0f), 0);
        dwrpGetPointing(locked.context(), &pointX, &pointY);
        dwrpGetImageCircle(locked.context(), &circleX, nullptr, &circleR);
        dwrpGetAngles(locked.context(), nullptr, nullptr, &zoomMain, nullptr);
    }
    events_.clear();

    StreamChooser chooser;
    // A small view: the sub-stream has all the detail it shows.
    ASSERT_TRUE(chooseUntil(chooser, {}, 0.1, CameraStreamPick::kSub));
    ASSERT_TRUE(framesOfWidth(kSubWidth, 3));
    EXPECT_EQ(RunningCameraSources(), 1) << "the main stream's source did not end";
    {
        auto locked = panel_->frames().lockRenderer();
        float x = 0, y = 0, cx = 0, r = 0, zoom = 0;
        dwrpGetPointing(locked.context(), &x, &y);
        dwrpGetImageCircle(locked.context(), &cx, nullptr, &r);
        dwrpGetAngles(locked.context(), nullptr, nullptr, &zoom, nullptr);
        const float k = static_cast<float>(kSubWidth) / kMainWidth;
        EXPECT_NEAR(x, pointX * k, 1.0f);
        EXPECT_NEAR(y, pointY * k, 1.0f);
        EXPECT_NEAR(cx, circleX * k, 0.5f);
        EXPECT_NEAR(r, circleR * k, 0.5f);
        EXPECT_NEAR(zoom, zoomMain * k, zoomMain * 0.01f) << "the field of view changed";
    }

    // Enlarged: the scale passes 1.0 and the main stream takes over again.
    ASSERT_TRUE(chooseUntil(chooser, {}, 1.5, CameraStreamPick::kMain));
    ASSERT_TRUE(framesOfWidth(kMainWidth, 3));
    EXPECT_EQ(RunningCameraSources(), 1);

    const auto shown = events_.shown();
    ASSERT_FALSE(shown.empty());
    int lastSub = -1, firstMainAfter = -1, firstSub = -1;
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(shown[i].picture) << "repaint " << i << " had no picture";
        EXPECT_EQ(shown[i].state, PanelState::kStreaming) << "repaint " << i;
        if (shown[i].width == kSubWidth) {
            if (firstSub < 0)
                firstSub = static_cast<int>(i);
            lastSub = static_cast<int>(i);
        }
    }
    for (size_t i = lastSub + 1; i < shown.size(); ++i)
        if (shown[i].width == kMainWidth && firstMainAfter < 0)
            firstMainAfter = static_cast<int>(i);
    EXPECT_GE(firstSub, 0);
    EXPECT_GT(firstMainAfter, lastSub);
    EXPECT_EQ(events_.ends.load(), 0) << "the switch ended the panel's session";
    EXPECT_EQ(events_.starts.load(), 1);
}

// The view's scale moving back and forth across the boundary by one wheel notch does not
// switch each time: once on the main stream the panel returns only well below it.
TEST_F(StreamSwitchTest, AWheelNotchAtTheBoundaryDoesNotFlap) {
    panel_->setCamera(entry("/sub/nph-c.cgi"), extra_);
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    ASSERT_TRUE(framesOfWidth(kMainWidth, 2));
    StreamChooser chooser;
    ASSERT_TRUE(chooseUntil(chooser, {}, 0.1, CameraStreamPick::kSub));
    // On the sub-stream (its own pixels now): just above 1.0 goes to the main stream.
    ASSERT_TRUE(chooseUntil(chooser, {}, 1.05, CameraStreamPick::kMain));
    // One notch back (x 1/1.13, still above the return limit in sub pixels): stays.
    const double notch = std::pow(1.5, 0.3);
    const double mainScale = 1.05 / notch * kSubWidth / kMainWidth;
    for (int i = 0; i < 20; ++i) {
        const auto frame = panel_->frames().currentFrame();
        chooser.update(panel_, {}, mainScale, frame ? frame->width : 0);
        EXPECT_EQ(chooser.shown(), CameraStreamPick::kMain);
        EXPECT_FALSE(chooser.switching());
        std::this_thread::sleep_for(20ms);
    }
}

// A sub-stream that cannot be opened leaves the panel on the main stream, still streaming,
// with no end reported; the chooser does not try it again for this session.
TEST_F(StreamSwitchTest, ASubStreamThatFailsToOpenLeavesTheMainStream) {
    panel_->setCamera(entry("/sub/missing"), extra_);
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    ASSERT_TRUE(framesOfWidth(kMainWidth, 2));
    StreamChooser chooser;
    ASSERT_TRUE(Eventually(20s, [&] {
        chooser.update(panel_, {}, 0.1, kMainWidth);
        return chooser.subFailed();
    }));
    chooser.update(panel_, {}, 0.1, kMainWidth);
    EXPECT_FALSE(chooser.switching());
    EXPECT_EQ(chooser.shown(), CameraStreamPick::kMain);
    EXPECT_TRUE(framesOfWidth(kMainWidth, 3));
    EXPECT_EQ(panel_->session().state(), PanelState::kStreaming);
    EXPECT_EQ(events_.ends.load(), 0);
    EXPECT_TRUE(Eventually(15s, [] { return RunningCameraSources() == 1; }));
}

// A snapshot asked for on the sub-stream is taken once the main stream shows.
TEST_F(StreamSwitchTest, ASnapshotIsTakenFromTheMainStream) {
    panel_->setCamera(entry("/sub/nph-c.cgi"), extra_);
    std::atomic<int> snapshotWidth{0};
    panel_->setSnapshotHandler([&](PanelCore& p) {
        const auto frame = p.frames().currentFrame();
        snapshotWidth.store(frame ? frame->width : -1);
        p.clearSnapshotRequest();
    });
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    ASSERT_TRUE(framesOfWidth(kMainWidth, 2));
    StreamChooser chooser;
    ASSERT_TRUE(chooseUntil(chooser, {}, 0.1, CameraStreamPick::kSub));
    ASSERT_TRUE(framesOfWidth(kSubWidth, 2));
    panel_->requestSnapshot();
    ASSERT_TRUE(Eventually(15s, [&] {
        StreamChoiceInput wants;
        wants.snapshotPending = panel_->snapshotRequested();
        const auto frame = panel_->frames().currentFrame();
        chooser.update(panel_, wants, 0.1, frame ? frame->width : 0);
        return snapshotWidth.load() != 0;
    }));
    EXPECT_EQ(snapshotWidth.load(), kMainWidth);
}

// Stop while a switch waits: both sources end, the panel reports one stop.
TEST_F(StreamSwitchTest, StopDuringASwitchEndsBothSources) {
    panel_->setCamera(entry("/sub/nph-c.cgi"), extra_);
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    ASSERT_TRUE(framesOfWidth(kMainWidth, 1));
    StreamChooser chooser;
    chooser.update(panel_, {}, 0.1, kMainWidth);
    EXPECT_EQ(ToggleLive(panel_), PanelToggle::kStopped);
    EXPECT_EQ(events_.ends.load(), 1);
    EXPECT_TRUE(Eventually(15s, [] { return RunningCameraSources() == 0; }));
}

// A sub-stream that fails while it is shown gives the panel back to the main stream, which
// opens in the background and shows without the panel being stopped. Two RTSP servers: the
// one with the sub-stream goes away.
TEST(StreamSwitchRtsp, ASubStreamLostWhileShownGivesTheMainStreamBack) {
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer RTSP server not available";
    InitStreamLibrary();
    RtspServerProcess mainServer, subServer;
    const auto mounts = RtspServerProcess::cameraMounts("live", 320, 240, 15);
    ASSERT_TRUE(mainServer.start(mounts)) << mainServer.error();
    ASSERT_TRUE(subServer.start(mounts)) << subServer.error();
    Camera e{};
    e.name = "rtsp";
    e.address = "127.0.0.1";
    e.type = kCameraTypeIp;
    ApplyModelName(e, "Generic RTSP");
    e.streamPort = e.httpPort = mainServer.port();
    CameraExtra extra;
    extra.streamAddress = "live";
    extra.subStream.address = subServer.url("live_sub");

    auto panel = std::make_shared<PanelCore>(0);
    ShownFrames events;
    events.panel = panel;
    panel->setEvents(&events);
    panel->frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
    panel->setCamera(e, extra);
    ASSERT_EQ(ToggleLive(panel), PanelToggle::kStarted);
    const auto width = [&] {
        const auto frame = panel->frames().currentFrame();
        return frame ? frame->width : 0;
    };
    StreamChooser chooser;
    const auto until = [&](CameraStreamPick pick, int frameWidth) {
        return Eventually(20s, [&] {
            chooser.update(panel, {}, 0.1, width());
            return chooser.shown() == pick && width() == frameWidth &&
                   panel->session().state() == PanelState::kStreaming;
        });
    };
    ASSERT_TRUE(until(CameraStreamPick::kSub, 80));
    subServer.stop();
    EXPECT_TRUE(until(CameraStreamPick::kMain, 320));
    EXPECT_TRUE(chooser.subFailed());
    EXPECT_TRUE(panel->session().liveRunning());

    Disconnect(panel);
    panel->setEvents(nullptr);
    EXPECT_TRUE(WaitForStreamWorkers(15s));
    EXPECT_EQ(RunningCameraSources(), 0);
}

}  // namespace
}  // namespace halvue::test
