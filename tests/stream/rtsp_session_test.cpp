// The RTSP session against GStreamer's RTSP server started by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "panel_probe.h"
#include "support/rtsp_server.h"

namespace halvue::test {
namespace {

using namespace std::chrono_literals;

// A loopback TCP port that accepts connections and never answers (listen only) or that
// refuses them (bound, not listening).
class SilentPort {
public:
    explicit SilentPort(bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (listening)
            listen(fd_, 8);
    }
    ~SilentPort() { close(fd_); }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/none"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

Camera RtspEntry(int type = kCameraTypeIp, int model = 21, int number = 25) {
    Camera entry{};
    entry.name = "rtsp test";
    entry.address = "127.0.0.1";
    entry.type = type;
    entry.modelCode = model;
    entry.cameraNumber = number;
    return entry;
}

SessionTimings FastTimings() {
    SessionTimings t;
    t.libraryLimit = 10s;
    t.failureHold = 30s;
    return t;
}

class RtspSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitStreamLibrary();
        if (!RtspServerAvailable())
            return;
        server_ = new RtspServerProcess;
        const std::string sizeChange =
            "( concat name=c ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 "
            "bframes=0 ! rtph264pay name=pay0 config-interval=-1 "
            "videotestsrc is-live=true num-buffers=20 ! "
            "video/x-raw,width=320,height=240,framerate=15/1 ! c. "
            "videotestsrc is-live=true num-buffers=400 ! "
            "video/x-raw,width=160,height=120,framerate=15/1 ! c. )";
        std::vector<std::pair<std::string, std::string>> mounts =
            RtspServerProcess::cameraMounts("live", 320, 240, 15);
        mounts.insert(mounts.end(), {{"short", RtspServerProcess::h264Launch(160, 120, 15, 15)},
                                     {"resize", sizeChange},
                                     {"wide", RtspServerProcess::h264Launch(8208, 16, 5)}});
        if (!server_->start(mounts)) {
            ADD_FAILURE() << server_->error();
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (server_ == nullptr)
            GTEST_SKIP() << "GStreamer RTSP server not available";
        panel_ = std::make_shared<PanelCore>(3);
        probe_.panel = panel_;
        panel_->setEvents(&probe_);
        panel_->setCamera(RtspEntry());
    }
    void TearDown() override {
        if (panel_) {
            Disconnect(panel_);
            panel_->setEvents(nullptr);
        }
        EXPECT_TRUE(WaitForStreamWorkers(15s)) << "a session did not end";
    }

    // Starts an RTSP session on `address` the way the panel's connect does.
    void start(const std::string& address, const SessionTimings& timings = FastTimings()) {
        panel_->resetHttp();
        panel_->setStreamPath(address);
        StartRtspSession(panel_, panel_->session().beginSession(), timings);
    }

    static RtspServerProcess* server_;
    std::shared_ptr<PanelCore> panel_;
    PanelProbe probe_;
};

RtspServerProcess* RtspSessionTest::server_ = nullptr;

TEST_F(RtspSessionTest, ShowsFramesUntilStopped) {
    start(server_->url("live"));
    ASSERT_TRUE(probe_.waitForStarts(1, 15s));
    EXPECT_TRUE(panel_->session().liveRunning());
    ASSERT_TRUE(Eventually(10s, [&] { return panel_->framesConverted() >= 10; }));
    EXPECT_TRUE(panel_->session().hasPicture());

    const auto frame = panel_->frames().currentFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    // H.264 4:2:0 reaches the renderer as the decoder's planes.
    EXPECT_EQ(frame->layout, DWRP_LAYOUT_YUV420);
    // The test picture is not black: the frame really holds the decoded picture.
    size_t lit = 0;
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            lit += frame->planes[0][static_cast<size_t>(y) * frame->pitches[0] + x] > 32 ? 1 : 0;
    EXPECT_GT(lit, static_cast<size_t>(frame->width * frame->height) / 40);

    EXPECT_EQ(ToggleLive(panel_), PanelToggle::kStopped);
    EXPECT_EQ(probe_.waitForEnd(5s), 0);
    EXPECT_FALSE(panel_->session().liveRunning());
    EXPECT_FALSE(panel_->session().hasPicture());
}

// The camera's second mount carries the smaller picture, decoded like the main one; each frame
// names the decoder that made it (software here unless the machine has a device).
TEST_F(RtspSessionTest, TheSubStreamMountIsTheSmallerPicture) {
    start(server_->url("live_sub"));
    ASSERT_TRUE(probe_.waitForStarts(1, 15s));
    ASSERT_TRUE(Eventually(10s, [&] { return panel_->framesConverted() >= 3; }));
    const auto frame = panel_->frames().currentFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 80);
    EXPECT_EQ(frame->height, 60);
    ASSERT_NE(frame->decoder, nullptr);
    if (std::getenv("HALVUE_HWDEC") == nullptr && !std::filesystem::exists("/dev/dri")) {
        EXPECT_STREQ(frame->decoder, "software");
    }
}

// The stream description printed on open names the address without its password.
TEST_F(RtspSessionTest, PrintedAddressHidesThePassword) {
    const std::string address = server_->url("live");
    Camera entry = RtspEntry();
    entry.userId = "viewer";
    entry.password = "Secr3tPass";
    panel_->setCamera(entry);
    testing::internal::CaptureStderr();
    start("rtsp://viewer:Secr3tPass@" + address.substr(std::string("rtsp://").size()));
    const bool started = probe_.waitForStarts(1, 15s);
    Disconnect(panel_);
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started);
    EXPECT_NE(printed.find("viewer:"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Secr3tPass"), std::string::npos) << printed;
}

TEST_F(RtspSessionTest, EndOfStreamReopensWithoutGoingIdle) {
    start(server_->url("short"));
    ASSERT_TRUE(probe_.waitForStarts(2, 30s)) << "no second start after the stream ended";
    for (const auto& n : probe_.log())
        EXPECT_EQ(n.kind, Notification::kStarted) << "the panel went idle";
    EXPECT_TRUE(panel_->session().liveRunning());
}

TEST_F(RtspSessionTest, PictureSizeChangeResetsTheSourceFormatFirst) {
    probe_.checkFormatOnInvalidate = true;
    start(server_->url("resize"));
    ASSERT_TRUE(Eventually(20s, [&] {
        const auto sizes = probe_.sizes();
        return !sizes.empty() && sizes.back() == std::pair(160, 120);
    }));
    const auto sizes = probe_.sizes();
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[sizes.size() - 2], std::pair(320, 240));
    EXPECT_EQ(probe_.formatMismatches(), 0);
    const auto frame = panel_->frames().currentFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 160);
    EXPECT_EQ(frame->height, 120);
}

// Wider than the decoding limit: refused at the open with the reason, not left connected and
// dark.
TEST_F(RtspSessionTest, PicturesTooLargeEndTheSessionWithTheReason) {
    start(server_->url("wide"));
    EXPECT_EQ(probe_.waitForEnd(20s), kSessionFailed);
    EXPECT_EQ(panel_->session().lastFailure(), PanelFailure::kPictureTooLarge);
    EXPECT_EQ(panel_->session().failureText(), "picture too large");
    EXPECT_FALSE(panel_->session().hasPicture());
}

TEST_F(RtspSessionTest, StreamThatGoesSilentEndsWithResult2) {
    RtspServerProcess frozen;
    ASSERT_TRUE(frozen.start({{"live", RtspServerProcess::h264Launch(160, 120, 15)}}))
        << frozen.error();
    SessionTimings timings = FastTimings();
    timings.libraryLimit = 4s;  // opening with stream information takes about 2 s
    start(frozen.url("live"), timings);
    ASSERT_TRUE(probe_.waitForStarts(1, 15s));
    ASSERT_TRUE(Eventually(10s, [&] { return panel_->session().hasPicture(); }));
    frozen.freeze();
    EXPECT_EQ(probe_.waitForEnd(15s), kSessionFailed);
    EXPECT_FALSE(panel_->session().liveRunning());
    frozen.thaw();
}

TEST_F(RtspSessionTest, AddressesThatCannotBeOpenedEndWithResult1) {
    SilentPort silent(true);
    SilentPort refused(false);
    const struct {
        const char* what;
        std::string address;
    } cases[] = {
        {"no address", ""},
        {"connection refused", refused.url()},
        {"peer never answers", silent.url()},
        {"no such path", server_->url("nothing-here")},
    };
    SessionTimings timings = FastTimings();
    timings.libraryLimit = 1500ms;
    for (const auto& c : cases) {
        PanelProbe probe;
        panel_->setEvents(&probe);
        start(c.address, timings);
        EXPECT_EQ(probe.waitForEnd(20s), kSessionOpenFailed) << c.what;
        EXPECT_EQ(PanelProbe::countOf(probe.log(), Notification::kStarted), 0) << c.what;
        panel_->setEvents(nullptr);
    }
    panel_->setEvents(&probe_);
}

TEST_F(RtspSessionTest, StopWhileOpeningEndsWithinTheWait) {
    SilentPort silent(true);
    start(silent.url());  // the default 10-second limit
    std::this_thread::sleep_for(300ms);
    Disconnect(panel_);
    // The session saw the stop itself: its own end notification, not a given-up one.
    EXPECT_EQ(probe_.waitForEnd(3100ms), 0);
    EXPECT_TRUE(WaitForStreamWorkers(3100ms));
}

TEST_F(RtspSessionTest, NvrEFailureIsHeldBackUnlessStopped) {
    SilentPort refused(false);
    panel_->setCamera(RtspEntry(kCameraTypeNvrE, 11, 1));
    SessionTimings timings = FastTimings();
    timings.failureHold = 1500ms;
    start(refused.url(), timings);
    // The failure is held back: nothing is reported for a while although the session is over.
    EXPECT_EQ(probe_.waitForEnd(700ms), -1);
    EXPECT_EQ(probe_.waitForEnd(10s), kSessionOpenFailed);

    // A stop during the hold ends it at once with lParam 0.
    PanelProbe second;
    panel_->setEvents(&second);
    timings.failureHold = 60s;
    start(refused.url(), timings);
    std::this_thread::sleep_for(500ms);
    Disconnect(panel_);
    EXPECT_EQ(second.waitForEnd(3s), 0);
    panel_->setEvents(&probe_);
}

// A session that does not end within the panel's wait is given up: the panel is told at once,
// and the late session neither reports nor disturbs the next one, nor outlives its panel.
TEST_F(RtspSessionTest, GivenUpSessionLeavesThePanelAlone) {
    SessionTimings impatient = FastTimings();
    impatient.stopPolls = 0;  // give up without waiting
    start(server_->url("live"));
    ASSERT_TRUE(probe_.waitForStarts(1, 15s));
    EXPECT_EQ(ToggleLive(panel_, impatient), PanelToggle::kGivenUp);
    EXPECT_EQ(probe_.waitForEnd(1s), 0);
    EXPECT_FALSE(panel_->session().liveRunning());
    EXPECT_FALSE(panel_->session().hasPicture());

    // The next session starts while the given-up one may still be winding down.
    start(server_->url("live"));
    ASSERT_TRUE(probe_.waitForStarts(2, 15s));
    ASSERT_TRUE(Eventually(10s, [] { return RunningStreamWorkers() == 1; }));
    EXPECT_TRUE(panel_->session().liveRunning());
    const auto log = probe_.log();
    EXPECT_EQ(PanelProbe::countOf(log, Notification::kEnded), 1) << "the given-up session reported";
    EXPECT_EQ(PanelProbe::countOf(log, Notification::kStarted), 2);

    // The owner lets go of the panel while its session runs; the session ends on its own.
    std::weak_ptr<PanelCore> weak = panel_;
    panel_->requestStop();
    panel_->setEvents(nullptr);
    probe_.panel.reset();
    panel_.reset();
    EXPECT_TRUE(WaitForStreamWorkers(5s));
    EXPECT_TRUE(weak.expired());
}

// A camera that restarts: the panel's connect loop reopens the stream on its own, after a
// short and a longer outage.
TEST_F(RtspSessionTest, PanelComesBackAfterTheServerRestarts) {
    for (const auto outage : {300ms, 5000ms}) {
        SCOPED_TRACE(outage.count());
        const std::vector<std::pair<std::string, std::string>> mounts = {
            {"streaming/channels/0", RtspServerProcess::h264Launch(320, 240, 15)}};
        RtspServerProcess server;
        ASSERT_TRUE(server.start(mounts)) << server.error();
        const int port = server.port();
        // Model 11 needs no probe: its address is rtsp://host:port/streaming/channels/N-1.
        Camera entry = RtspEntry(kCameraTypeIp, 11, 1);
        entry.streamPort = port;
        entry.httpPort = port;
        panel_->setCamera(entry);
        ASSERT_EQ(ToggleLive(panel_, FastTimings()), PanelToggle::kStarted);
        ASSERT_TRUE(Eventually(20s, [&] { return panel_->framesConverted() >= 5; }));

        server.stop();
        std::this_thread::sleep_for(outage);
        ASSERT_TRUE(server.start(mounts, port)) << server.error();
        const uint64_t before = panel_->framesConverted();
        EXPECT_TRUE(Eventually(40s, [&] { return panel_->framesConverted() >= before + 5; }))
            << PanelStateName(panel_->session().state()) << " " << panel_->session().statusText();
        EXPECT_GE(panel_->session().reconnects(), 1);
        Disconnect(panel_);
        server.stop();
    }
}

}  // namespace
}  // namespace halvue::test
