// Motion-JPEG and NVR media sessions against halvue-camsim.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "panel_probe.h"
#include "support/camsim_process.h"
#include "support/rtsp_server.h"

namespace halvue::test {
namespace {

using namespace std::chrono_literals;

// Counts overlapping matches, because the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". The tests use it on camsim's log to learn how many requests were made. An
// empty `what` would match at every position, so pass a real string.
int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every start_time=N of the NVR-E stream requests in a camsim log.
std::vector<long long> StartTimes(const std::string& log) {
    // Only digits that directly follow "action=start&start_time=" are taken, in the order of the
    // log, so front() is the earliest request. A log without such a request gives an empty vector;
    // callers check for that before they read an element.
    std::vector<long long> times;
    // Needs a name of its own: std::sregex_iterator keeps a pointer to the regex, so a temporary
    // would be gone while the loop still uses it.
    const std::regex pattern("action=start&start_time=([0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        times.push_back(std::stoll((*it)[1]));
    }
    return times;
}

// Gets a loopback port that refuses connections. The address is bound with port 0, so the kernel
// picks a free one, getsockname reads back which, and the socket is closed without ever having
// listened.
int RefusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A pair can be compared and printed by EXPECT_EQ directly, where PixelSize would need operators
// for both. The oversized-picture test expects (0, 0) here, meaning no frame buffer was set up.
std::pair<int, int> FrameSizeOf(const PanelCore& panel) {
    const PixelSize size = panel.frames().frameSize();
    return {size.width, size.height};
}

// The peak of the whole process, not the present use: it does not fall when memory is freed, and
// tests that ran earlier in the same process count towards it. Linux reports ru_maxrss in
// kilobytes, hence the division.
long MaxResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Gives each test one panel whose notifications go to a probe, and one camsim process on loopback.
// A test starts camsim with its options, points the panel's camera entry at camsim's port, toggles
// Live or Playback, then judges the outcome by converted frames, session state, the probe's
// notifications and camsim's request log. The entry has to be set after camsim has started, since
// the port is known only then. TearDown disconnects and waits for the stream workers, so no
// session runs on into the next test.
class CamsimSessionTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, not for each test.
    static void SetUpTestSuite() { InitStreamLibrary(); }

    // Without the camsim binary the test is skipped before the panel is made. TearDown still runs
    // after such a skip, which is why it has to cope with a null panel_.
    void SetUp() override {
        if (access(camsimBinary().c_str(), X_OK) != 0)
            GTEST_SKIP() << "halvue-camsim not built";
        panel_ = std::make_shared<PanelCore>(1);
        probe_.panel = panel_;
        panel_->setEvents(&probe_);
    }
    // Disconnect comes first so that the end of a running session still has a receiver; only then
    // is the probe taken off the panel. The wait for the workers stands outside the condition and
    // so covers every test.
    void TearDown() override {
        if (panel_) {
            Disconnect(panel_);
            panel_->setEvents(nullptr);
        }
        EXPECT_TRUE(WaitForStreamWorkers(15s)) << "a session did not end";
    }

    // Starts camsim with small pictures and `extra` options.
    void startCamsim(std::vector<std::string> extra) {
        // `extra` goes behind the defaults. A test that passes its own --fps therefore hands
        // camsim both values, with its own last.
        std::vector<std::string> args = {"--size", "320x240", "--fps", "15", "--cameras", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        // On failure this returns from the helper only; the calling test goes on to its next line
        // with the failure recorded.
        ASSERT_TRUE(camsim_.start(args)) << camsim_.error();
    }

    // Puts a whole new entry into the panel, so nothing of an earlier case's login or port is left
    // over. Both ports get the same number because camsim serves everything on one; a test with a
    // separate stream server changes streamPort afterwards.
    void setEntry(int type, int model, int number, int port, const char* user = "",
                  const char* password = "") {
        Camera entry{};
        entry.name = "camsim";
        entry.address = "127.0.0.1";
        entry.userId = user;
        entry.password = password;
        entry.type = type;
        entry.modelCode = model;
        entry.cameraNumber = number;
        entry.httpPort = port;
        entry.streamPort = port;
        panel_->setCamera(entry);
    }

    // Waits for `count` further frames, measured from the moment of the call: with 12 converted so
    // far and a count of 3 it returns true once the panel reports 15. Frames shown earlier, such
    // as those before an outage, thus prove nothing here. Returns false when the limit runs out.
    bool framesArrive(uint64_t count, std::chrono::milliseconds limit = 15s) {
        const uint64_t base = panel_->framesConverted();
        return Eventually(limit, [&] { return panel_->framesConverted() >= base + count; });
    }

    // Members are destroyed in reverse order: the probe, then this reference to the panel, then
    // camsim. The probe goes before the panel, so TearDown must have taken it off the panel by
    // then.
    CamsimProcess camsim_;
    std::shared_ptr<PanelCore> panel_;
    PanelProbe probe_;
};

// ---- Motion-JPEG ----------------------------------------------------------------------------

TEST_F(CamsimSessionTest, MotionJpegCameraIsShownUntilStopped) {
    // Each case is one way of delivering the same 320x240 pictures. The user and password are what
    // the panel logs in with and have to agree with the ones in the camsim options.
    const struct {
        const char* what;
        std::vector<std::string> options;
        const char* user;
        const char* password;
    } cases[] = {
        {"multipart", {}, "", ""},
        {"digest login",
         {"--auth", "digest", "--user", "viewer", "--password", "s3cret"},
         "viewer",
         "s3cret"},
        {"images back to back", {"--mjpeg-framing", "bare"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh probe for each case, so that its count of starts and its first end belong to
        // this session and not to the one before.
        PanelProbe probe;
        panel_->setEvents(&probe);
        startCamsim(c.options);
        setEntry(kCameraTypeIp, 3, 7, camsim_.port(), c.user, c.password);
        ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
        ASSERT_TRUE(probe.waitForStarts(1, 5s));
        ASSERT_TRUE(framesArrive(5));
        const auto frame = panel_->frames().currentFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 320);
        EXPECT_EQ(frame->height, 240);
        EXPECT_EQ(ToggleLive(panel_), PanelToggle::kStopped);
        EXPECT_EQ(probe.waitForEnd(3s), 0);
        // Digest login takes two requests: the first is answered with a challenge, and the second
        // carries the response computed from it. Without a login a single request must do, so any
        // reconnect in between would show up as a higher count.
        EXPECT_EQ(CountOf(camsim_.log(), "/nph-c.cgi"), c.user[0] ? 2 : 1) << camsim_.log();
        camsim_.stop();
    }
    // The probes of the loop are out of scope by now, so the panel has to point at the fixture's
    // probe again before TearDown disconnects.
    panel_->setEvents(&probe_);
}

TEST_F(CamsimSessionTest, MotionJpegCameraThatClosesAfterEveryImageIsAskedAgain) {
    startCamsim({"--close-each"});
    setEntry(kCameraTypeIp, 1, 1, camsim_.port());
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    ASSERT_TRUE(framesArrive(6));
    // With one image per connection, six frames need at least six requests. No end may be notified
    // meanwhile: a close after a picture counts as part of the stream, not as a failure.
    EXPECT_GE(CountOf(camsim_.log(), "/nph-c.cgi"), 6);
    EXPECT_EQ(PanelProbe::countOf(probe_.log(), Notification::kEnded), 0);
    EXPECT_TRUE(panel_->session().liveRunning());
}

TEST_F(CamsimSessionTest, UnreachableCameraIsRetriedWithBackOffUntilStopped) {
    setEntry(kCameraTypeIp, 3, 1, RefusedPort());
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    // The failure is reported (the owner keeps Live/Stop as while streaming) and retried.
    EXPECT_EQ(probe_.waitForEnd(15s), kSessionOpenFailed);
    ASSERT_TRUE(
        Eventually(5s, [&] { return panel_->session().state() == PanelState::kBackingOff; }));
    EXPECT_TRUE(panel_->session().connectPending());
    // Only the reason is matched, as the text in front of it names the seconds of the wait, which
    // depend on the attempt.
    EXPECT_NE(panel_->session().statusText().find(": connection refused"), std::string::npos)
        << panel_->session().statusText();
    // One reconnect shows that the first wait ran out and led to a new attempt. The state is then
    // awaited a second time so that the Stop below falls into a wait and not into that attempt.
    ASSERT_TRUE(Eventually(5s, [&] { return panel_->session().reconnects() >= 1; }));
    EXPECT_TRUE(panel_->session().liveActive());

    // Stop during the wait ends at once, with the end the owner expects.
    ASSERT_TRUE(
        Eventually(5s, [&] { return panel_->session().state() == PanelState::kBackingOff; }));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(ToggleLive(panel_), PanelToggle::kStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);
    // Looks at the last notification instead of calling waitForEnd, because the log already holds
    // the end of the failed attempt. The end caused by Stop is the one that carries 0.
    EXPECT_TRUE(Eventually(2s, [&] {
        const auto log = probe_.log();
        return !log.empty() && log.back().kind == Notification::kEnded && log.back().lParam == 0;
    }));
    EXPECT_EQ(panel_->session().state(), PanelState::kStopped);
    EXPECT_FALSE(panel_->session().connectPending());
    EXPECT_FALSE(panel_->session().liveActive());
}

// A camera that restarts: the panel comes back by itself, for every stream kind.
TEST_F(CamsimSessionTest, PanelsComeBackAfterTheCameraRestarts) {
    const struct {
        const char* what;
        int type;
        bool playback;
    } kinds[] = {
        {"Motion-JPEG", kCameraTypeIp, false},
        {"NVR-A live", kCameraTypeNvrA, false},
        {"NVR-E playback", kCameraTypeNvrE, true},
    };
    for (const auto& k : kinds) {
        // Both values are written in milliseconds because a braced list in a range-for needs a
        // single type; 5s beside 300ms would not compile. The short outage is over before the
        // first retry, while the long one outlasts several.
        for (const auto outage : {300ms, 5000ms}) {
            SCOPED_TRACE(std::string(k.what) + ", outage " + std::to_string(outage.count()) +
                         " ms");
            startCamsim({});
            setEntry(k.type, k.type == kCameraTypeIp ? 3 : 99, 1, camsim_.port());
            if (k.playback) {
                panel_->setPlaybackTime(platform::localFromSeconds(time(nullptr) - 3600));
                ASSERT_EQ(TogglePlayback(panel_), PanelToggle::kStarted);
            } else {
                ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
            }
            ASSERT_TRUE(framesArrive(3));
            // Taken before the outage, so that the check afterwards asks for a reconnect caused by
            // this outage alone.
            const int reconnects = panel_->session().reconnects();
            camsim_.stop();
            std::this_thread::sleep_for(outage);
            // The panel's entry is not set again, so it can find the camera only if the restarted
            // camsim answers on the port it had before.
            ASSERT_TRUE(camsim_.restart()) << camsim_.error();
            // Retries at 1, 3 and 7 s cover a 5 s outage.
            EXPECT_TRUE(framesArrive(3, 20s)) << PanelStateName(panel_->session().state()) << " "
                                              << panel_->session().statusText();
            EXPECT_GE(panel_->session().reconnects(), reconnects + 1);
            EXPECT_EQ(panel_->session().state(), PanelState::kStreaming);
            if (k.playback) {
                // The playback goes on from the last frame shown, not from its start.
                const auto times = StartTimes(camsim_.log());
                ASSERT_FALSE(times.empty());
                EXPECT_GT(times.front(), time(nullptr) - 3600 - 60 + 1);
            }
            Disconnect(panel_);
            EXPECT_EQ(panel_->session().state(), PanelState::kStopped);
            camsim_.stop();
        }
    }
}

TEST_F(CamsimSessionTest, HostilePeersEndAndAreRetried) {
    // The expected end tells how far the session got. A request answered with 503 fails as an
    // open, whereas a body that was accepted but holds no picture fails as a running session.
    const struct {
        const char* what;
        std::vector<std::string> options;
        int expectedEnd;
        const char* status;
    } cases[] = {
        {"Motion-JPEG body that never holds FF D8",
         {"--garbage-lead", "200000"},
         kSessionFailed,
         "no pictures in the stream"},
        {"request refused with 503", {"--fail", "/nph-c.cgi=503"}, kSessionOpenFailed, "HTTP 503"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelProbe probe;
        panel_->setEvents(&probe);
        startCamsim(c.options);
        setEntry(kCameraTypeIp, 3, 1, camsim_.port());
        ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
        EXPECT_EQ(probe.waitForEnd(20s), c.expectedEnd);
        // The end is notified separately from the change of state, so the status text is read only
        // once the panel is seen waiting for its next attempt.
        ASSERT_TRUE(
            Eventually(5s, [&] { return panel_->session().state() == PanelState::kBackingOff; }));
        EXPECT_NE(panel_->session().statusText().find(c.status), std::string::npos)
            << panel_->session().statusText();
        EXPECT_TRUE(Eventually(10s, [&] { return panel_->session().reconnects() >= 1; }));
        Disconnect(panel_);
        camsim_.stop();
    }
    panel_->setEvents(&probe_);
}

// Pictures as a 12 MP camera at high quality sends them (4.25 MB) are shown; one past the
// largest a reader takes ends the session with its own reason, retried at the longest interval.
TEST_F(CamsimSessionTest, LargeMotionJpegPicturesAreShownAndTooLargeOnesSaySo) {
    // 4456448 bytes are 4.25 x 1024 x 1024. The second value has to stay above the largest picture
    // the reader takes, so it must grow if that limit is raised.
    const struct {
        const char* padding;
        bool shown;
    } cases[] = {
        {"4456448", true},
        {"17000000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.padding);
        PanelProbe probe;
        panel_->setEvents(&probe);
        // Fewer pictures a second keep the load bearable: at 4.25 MB each, 5 a second are about 21
        // MB/s, where the default 15 would be about 64 MB/s.
        startCamsim({"--fps", "5", "--jpeg-padding", c.padding});
        setEntry(kCameraTypeIp, 3, 1, camsim_.port());
        // The panel and its counter live through both cases, so the second one already starts with
        // the frames of the first. Comparing with this value, not with 0, shows that no oversized
        // picture was converted.
        const uint64_t before = panel_->framesConverted();
        ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
        if (c.shown) {
            ASSERT_TRUE(framesArrive(3));
            EXPECT_TRUE(panel_->session().liveRunning());
        } else {
            EXPECT_EQ(probe.waitForEnd(15s), kSessionFailed);
            ASSERT_TRUE(Eventually(
                5s, [&] { return panel_->session().state() == PanelState::kBackingOff; }));
            EXPECT_EQ(panel_->session().lastFailure(), PanelFailure::kPictureTooLarge);
            // The whole text is compared, seconds included: the very first wait is already the
            // long one, unlike the short first waits after a lost connection.
            EXPECT_EQ(panel_->session().statusText(), "Reconnecting in 30 s: picture too large");
            EXPECT_EQ(panel_->framesConverted(), before);
        }
        Disconnect(panel_);
        camsim_.stop();
    }
    panel_->setEvents(&probe_);
}

TEST_F(CamsimSessionTest, RefusedLoginIsShownAndRetriedAtTheLongestInterval) {
    startCamsim({"--auth", "digest", "--user", "viewer", "--password", "s3cret"});
    setEntry(kCameraTypeIp, 3, 1, camsim_.port(), "viewer", "wrong");
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    EXPECT_EQ(probe_.waitForEnd(10s), kSessionOpenFailed);
    ASSERT_TRUE(
        Eventually(5s, [&] { return panel_->session().state() == PanelState::kBackingOff; }));
    // Checked after the first refusal, so the 30 s are not the result of waits growing step by
    // step. A wrong password would be refused again at once, and quick retries would only repeat
    // it.
    EXPECT_EQ(panel_->session().statusText(), "Reconnecting in 30 s: login refused");
    EXPECT_EQ(panel_->framesConverted(), 0u);
}

// A password as long as the camera list holds, with characters of two UTF-8 bytes and ones
// that need escaping in an address: the login must reach the camera whole over both protocols.
TEST_F(CamsimSessionTest, LongestPasswordLogsInOverHttpAndRtsp) {
    const std::string password = "Ünïcødé-p@ss:w/rd-0123456789abcdefghijklmnopqrstu";
    // Guards the premise of the test. The list counts UTF-16 units, and these 49 take 53 bytes in
    // UTF-8 because four of the characters need two bytes; a buffer or limit counted in bytes
    // would cut the end off.
    ASSERT_EQ(platform::Utf8ToUtf16(password).size(), 49u);
    const std::vector<std::string> login = {"--auth", "digest",     "--user",
                                            "viewer", "--password", password};

    {
        SCOPED_TRACE("Motion-JPEG over HTTP");
        startCamsim(login);
        setEntry(kCameraTypeIp, 3, 1, camsim_.port(), "viewer", password.c_str());
        ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
        EXPECT_TRUE(framesArrive(3)) << panel_->session().statusText();
        // The 200 with the user's name shows that camsim accepted the login itself, which arriving
        // frames alone would not say.
        EXPECT_NE(camsim_.log().find("\"GET /nph-c.cgi\" 200 user=viewer"), std::string::npos)
            << camsim_.log();
        Disconnect(panel_);
        camsim_.stop();
    }

    // Skips only the RTSP half. The HTTP half above has run by now, and a failure recorded there
    // still makes the test fail.
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer RTSP server not available";
    SCOPED_TRACE("camera probed over HTTP, then H.264 over RTSP");
    RtspServerProcess rtsp;
    rtsp.requireLogin("viewer", password, true);
    ASSERT_TRUE(rtsp.start({{"stream2", RtspServerProcess::h264Launch(320, 240, 15)}}))
        << rtsp.error();
    std::vector<std::string> options = login;
    // The camera's answer to the probe names H264, which leads the panel to fetch the stream over
    // RTSP rather than as Motion-JPEG.
    options.insert(options.end(), {"--encoder-codec", "H264"});
    startCamsim(options);
    setEntry(kCameraTypeIp, 22, 2, camsim_.port(), "viewer", password.c_str());
    // setEntry gave both ports camsim's number. The entry is read back and only its stream port
    // changed, so the probes go to camsim and the stream comes from the RTSP server. This has to
    // happen before Live is started.
    Camera entry = panel_->camera();
    entry.streamPort = rtsp.port();
    panel_->setCamera(entry);
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    EXPECT_TRUE(framesArrive(3, 20s)) << panel_->session().statusText();
    EXPECT_NE(camsim_.log().find("VIDEO_ENCODER\" 200 user=viewer"), std::string::npos)
        << camsim_.log();
    const auto frame = panel_->frames().currentFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320);
    Disconnect(panel_);
}

TEST_F(CamsimSessionTest, RequestRatesStayBounded) {
    // An empty 200 is asked again a few times a second at most.
    {
        startCamsim({"--empty-200", "/nph-c.cgi"});
        setEntry(kCameraTypeIp, 3, 1, camsim_.port());
        ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
        std::this_thread::sleep_for(3s);
        const int requests = CountOf(camsim_.log(), "/nph-c.cgi");
        // The lower bound shows that the panel keeps asking, the upper one that it pauses in
        // between: 3 to 16 requests in 3 s are about one to five a second.
        EXPECT_GE(requests, 3);
        EXPECT_LE(requests, 16) << "an empty answer was asked again at full speed";
        Disconnect(panel_);
        camsim_.stop();
    }
    // One image per connection still runs at the camera's frame rate, never beyond 25 a second.
    {
        startCamsim({"--close-each", "--fps", "15"});
        setEntry(kCameraTypeIp, 3, 1, camsim_.port());
        ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
        // Waits for the first frame so that the time to connect stays out of the three seconds
        // measured below.
        ASSERT_TRUE(framesArrive(1));
        const uint64_t frames = panel_->framesConverted();
        const int requests = CountOf(camsim_.log(), "/nph-c.cgi");
        std::this_thread::sleep_for(3s);
        // 15 frames in 3 s are a third of the 45 the camera offers, which leaves room for a slow
        // machine. The limit on requests is 3 x 25 = 75 plus 2 for those at the edges of the
        // interval.
        EXPECT_GE(panel_->framesConverted() - frames, 15u);
        EXPECT_LE(CountOf(camsim_.log(), "/nph-c.cgi") - requests, 3 * 25 + 2);
        Disconnect(panel_);
        camsim_.stop();
    }
}

TEST_F(CamsimSessionTest, OversizedPictureIsRefusedBeforeDecoding) {
    startCamsim({"--declare-size", "16000x16000"});
    setEntry(kCameraTypeIp, 3, 1, camsim_.port());
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    ASSERT_TRUE(Eventually(10s, [&] { return !panel_->session().statusText().empty(); }));
    EXPECT_EQ(panel_->session().statusText(), "Picture too large: 16000x16000");
    // Gives a late conversion the time to show itself before the counter, the buffer size and the
    // memory are checked.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(panel_->framesConverted(), 0u);
    EXPECT_EQ(FrameSizeOf(*panel_), std::make_pair(0, 0)) << "a buffer was made for the picture";
    // 16000 x 16000 are 256 million pixels, close to 1000 MB at four bytes each, so one full
    // buffer for the declared size would go well past this bound.
    EXPECT_LT(MaxResidentMegabytes(), 400) << "memory grew with the declared size";
    EXPECT_TRUE(panel_->session().liveActive());
}

// A model 22 camera whose web server takes the connection and then says nothing (or a byte a
// second): the probes run on the session thread, Live returns at once and Stop ends them.
TEST_F(CamsimSessionTest, StopEndsTheProbesOfASilentOrDrippingCamera) {
    // The path "/" makes the fault apply to every request, so whichever address is probed first
    // already hangs.
    for (const char* fault : {"--silent", "--drip"}) {
        SCOPED_TRACE(fault);
        PanelProbe probe;
        panel_->setEvents(&probe);
        startCamsim({fault, "/"});
        setEntry(kCameraTypeIp, 22, 1, camsim_.port());
        auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms) << "Live waited on the camera";
        ASSERT_TRUE(
            Eventually(5s, [&] { return panel_->session().state() == PanelState::kProbing; }));
        // The state alone could be set before anything is sent. The log line proves that a request
        // has reached the camera, so Stop has to break off a real exchange.
        ASSERT_TRUE(camsim_.waitForLog("/cgi-bin/", 5));
        // Long enough for the dripping camera to send at least one byte. The panel must still be
        // probing then, neither taking the byte for an answer nor giving up.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(panel_->session().state(), PanelState::kProbing);
        began = std::chrono::steady_clock::now();
        EXPECT_EQ(ToggleLive(panel_), PanelToggle::kStopped);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms)
            << "the probe was not cancelled";
        EXPECT_EQ(probe.waitForEnd(2s), 0);
        EXPECT_EQ(panel_->session().state(), PanelState::kStopped);
        camsim_.stop();
    }
    panel_->setEvents(&probe_);
}

// ---- NVR-A live -----------------------------------------------------------------------------

TEST_F(CamsimSessionTest, NvrALiveShowsFramesAndReportsItsEnd) {
    startCamsim({"--end-after", "2"});
    setEntry(kCameraTypeNvrA, 99, 2, camsim_.port());
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    ASSERT_TRUE(probe_.waitForStarts(1, 5s));
    // Five frames at 15 a second take about a third of a second, so the checks of the running
    // stream fall well before camsim ends it after two.
    ASSERT_TRUE(framesArrive(5));
    EXPECT_TRUE(panel_->session().liveRunning());
    EXPECT_TRUE(panel_->session().nvrStreamOpen());
    // The recorder ends the live stream: the main window may reconnect.
    EXPECT_EQ(probe_.waitForEnd(10s), kSessionOpenFailed);
    EXPECT_FALSE(panel_->session().liveRunning());
    EXPECT_FALSE(panel_->session().nvrStreamOpen());
    // The picture is dropped right after the notification.
    EXPECT_TRUE(Eventually(2s, [&] { return !panel_->session().hasPicture(); }));
    EXPECT_NE(camsim_.log().find("/Media/Streaming?deviceid=2"), std::string::npos);
}

TEST_F(CamsimSessionTest, NvrAInvalidPartsBeforeTheFirstFrame) {
    // A lead of 50 invalid parts must be ridden out and one of 150 must end the session, so the
    // number tolerated may be anywhere between the two without breaking this test.
    const struct {
        int garbage;
        int expectedEnd;  // -1: still running
    } cases[] = {{50, -1}, {150, kSessionFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.garbage);
        PanelProbe probe;
        panel_->setEvents(&probe);
        startCamsim({"--garbage-lead", std::to_string(c.garbage)});
        setEntry(kCameraTypeNvrA, 99, 1, camsim_.port());
        ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
        if (c.expectedEnd < 0) {
            EXPECT_TRUE(framesArrive(3));
            Disconnect(panel_);
        } else {
            EXPECT_EQ(probe.waitForEnd(10s), c.expectedEnd);
            // The panel tries again later; the test stops it.
            EXPECT_TRUE(Eventually(
                5s, [&] { return panel_->session().state() == PanelState::kBackingOff; }));
            Disconnect(panel_);
        }
        // The worker of this round has to be gone before camsim is stopped and the next round
        // starts its own session.
        EXPECT_TRUE(WaitForStreamWorkers(5s));
        camsim_.stop();
    }
    panel_->setEvents(&probe_);
}

TEST_F(CamsimSessionTest, NvrACodecSwitchReopensTheDecoder) {
    startCamsim({"--switch-codec-after", "10"});
    setEntry(kCameraTypeNvrA, 99, 1, camsim_.port());
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    // The second start notification marks the reopened decoder; the first came when the stream
    // opened.
    ASSERT_TRUE(probe_.waitForStarts(2, 10s)) << "no decoder reopen";
    const uint64_t atSwitch = panel_->framesConverted();
    // Ten pictures precede the switch; the bound of nine allows for one that is not converted at
    // this moment.
    EXPECT_GE(atSwitch, 9u);
    ASSERT_TRUE(framesArrive(5)) << "Motion-JPEG parts after the switch are not shown";
    // The decoder is exchanged within the running session, so the owner must not be told of an
    // end.
    EXPECT_EQ(PanelProbe::countOf(probe_.log(), Notification::kEnded), 0);
}

// Recorder pictures over the size limit are said so on the panel, not dropped without a word.
TEST_F(CamsimSessionTest, NvrAOversizedPictureIsRefusedWithANotice) {
    startCamsim({"--switch-codec-after", "3", "--declare-size", "16000x16000"});
    setEntry(kCameraTypeNvrA, 99, 1, camsim_.port());
    ASSERT_EQ(ToggleLive(panel_), PanelToggle::kStarted);
    EXPECT_TRUE(Eventually(15s, [&] {
        return panel_->session().statusText() == "Picture too large: 16000x16000";
    })) << panel_->session().statusText();
    EXPECT_LE(panel_->framesConverted(), 3u) << "only the H.264 pictures before the switch";
    EXPECT_TRUE(panel_->session().liveActive());
}

// ---- Playback ------------------------------------------------------------------------------

platform::SystemTime AnHourAgo() {
    // The panel takes its playback time as local time, so the seconds are converted first. An hour
    // back leaves recorded time ahead of the start position.
    return platform::localFromSeconds(time(nullptr) - 3600);
}

TEST_F(CamsimSessionTest, PlaybackResumesFromTheLastFrameAfterTheRecorderCloses) {
    for (const int type : {kCameraTypeNvrE, kCameraTypeNvrA}) {
        SCOPED_TRACE(type);
        PanelProbe probe;
        panel_->setEvents(&probe);
        startCamsim({"--end-after", "2"});
        setEntry(type, 99, 2, camsim_.port());
        const platform::SystemTime start = AnHourAgo();
        panel_->setPlaybackTime(start);
        ASSERT_EQ(TogglePlayback(panel_), PanelToggle::kStarted);
        // The first start is the one asked for, the second the resumption after camsim closed the
        // stream. Unlike with live streams, no end is notified in between, and playback still
        // counts as running.
        ASSERT_TRUE(probe.waitForStarts(2, 15s)) << camsim_.log();
        EXPECT_TRUE(panel_->session().playbackRunning());
        EXPECT_EQ(PanelProbe::countOf(probe.log(), Notification::kEnded), 0);
        EXPECT_EQ(panel_->playbackSpeed().forward, 1);
        ASSERT_TRUE(framesArrive(3));
        // Frame times move the playback position on, shown in local time.
        const int64_t shown = platform::localToSeconds(panel_->frameTime());
        EXPECT_GE(shown, platform::localToSeconds(start));
        EXPECT_EQ(panel_->frameTime(), panel_->playbackTime());

        // One copy serves all the checks, so they see the same moment. It also has to outlive the
        // regex iterators, which point into the string.
        const std::string log = camsim_.log();
        if (type == kCameraTypeNvrE) {
            EXPECT_EQ(CountOf(log, "register_stream"), 2);
            const auto times = StartTimes(log);
            ASSERT_EQ(times.size(), 2u);
            // The request carries the start without the daylight saving shift, hence another
            // conversion than the one used for the frame times above.
            EXPECT_EQ(times[0], platform::localToSecondsNoDst(start));
            // Asking for the original start again would repeat what was shown; at least one second
            // of progress proves that the position was carried over.
            EXPECT_GE(times[1], times[0] + 1) << "did not resume from the last frame";
        } else {
            const std::regex session("SyncPlayback\\?deviceid=2&syncsession=([0-9]{6})");
            std::vector<std::string> ids;
            for (auto it = std::sregex_iterator(log.begin(), log.end(), session);
                 it != std::sregex_iterator(); ++it)
                ids.push_back((*it)[1]);
            // Each opening makes its own six-digit session number, so two openings give two
            // numbers, and they must differ.
            ASSERT_EQ(ids.size(), 2u) << log;
            EXPECT_NE(ids[0], ids[1]);
            EXPECT_EQ(CountOf(log, "currenttime="), 2);
        }
        EXPECT_EQ(TogglePlayback(panel_), PanelToggle::kStopped);
        EXPECT_EQ(probe.waitForEnd(3s), 0);
        EXPECT_FALSE(panel_->session().playbackRunning());
        camsim_.stop();
    }
    panel_->setEvents(&probe_);
}

TEST_F(CamsimSessionTest, PausedPlaybackWaitsForPlayAfterTheRecorderCloses) {
    startCamsim({"--end-after", "1.5"});
    setEntry(kCameraTypeNvrE, 99, 1, camsim_.port());
    panel_->setPlaybackTime(AnHourAgo());
    ASSERT_EQ(TogglePlayback(panel_), PanelToggle::kStarted);
    ASSERT_TRUE(probe_.waitForStarts(1, 10s));
    panel_->setPlaybackSpeed({0, 0});
    ASSERT_TRUE(camsim_.waitForLog("stream_ctrl", 5));
    std::this_thread::sleep_for(3s);  // the recorder has closed meanwhile
    // The single registration is the one from the start: while paused, the closed stream is left
    // alone, yet the playback still counts as running so that Play can take it up again.
    EXPECT_EQ(CountOf(camsim_.log(), "register_stream"), 1) << "resumed while paused";
    EXPECT_TRUE(panel_->session().playbackRunning());

    panel_->setPlaybackSpeed({1, 1});  // play
    ASSERT_TRUE(probe_.waitForStarts(2, 10s));
    EXPECT_EQ(CountOf(camsim_.log(), "register_stream"), 2);
}

TEST_F(CamsimSessionTest, PlaybackPlaysWhenTheIdentifierEndsWithALineBreak) {
    startCamsim({"--register-crlf"});
    setEntry(kCameraTypeNvrE, 99, 1, camsim_.port());
    panel_->setPlaybackTime(AnHourAgo());
    ASSERT_EQ(TogglePlayback(panel_), PanelToggle::kStarted);
    ASSERT_TRUE(probe_.waitForStarts(1, 10s)) << camsim_.log();
    ASSERT_TRUE(framesArrive(3));
    // The identifier becomes part of the path, and a line break or space left in it would break
    // the request line.
    EXPECT_EQ(panel_->streamPath().find_first_of("\r\n "), std::string::npos);
    EXPECT_EQ(TogglePlayback(panel_), PanelToggle::kStopped);
    EXPECT_EQ(probe_.waitForEnd(3s), 0);
}

TEST_F(CamsimSessionTest, PlaybackStartThatGetsNoIdentifierIsRetried) {
    startCamsim({"--register-empty"});
    setEntry(kCameraTypeNvrE, 99, 1, camsim_.port());
    // Marks the connection as pending before the start. The mark has to survive the failed
    // attempt, because the panel is still trying, and is cleared only by Stop.
    panel_->session().markConnectPending();
    ASSERT_EQ(TogglePlayback(panel_), PanelToggle::kStarted);
    EXPECT_EQ(probe_.waitForEnd(10s), kSessionOpenFailed);
    ASSERT_TRUE(
        Eventually(5s, [&] { return panel_->session().state() == PanelState::kBackingOff; }));
    EXPECT_TRUE(panel_->session().connectPending());
    EXPECT_EQ(PanelProbe::countOf(probe_.log(), Notification::kStarted), 0);
    // Without an identifier there is no stream to control, so the attempt must end before a
    // stream_ctrl request is sent.
    EXPECT_EQ(CountOf(camsim_.log(), "stream_ctrl"), 0);
    EXPECT_EQ(TogglePlayback(panel_), PanelToggle::kStopped);
    EXPECT_FALSE(panel_->session().connectPending());
}

}  // namespace
}  // namespace halvue::test
