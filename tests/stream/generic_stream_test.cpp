// Cameras of any make by a stream address of their own, against real peers: GStreamer's RTSP
// server behind a Digest login whose user and password need percent-encoding, and lighttpd's
// Digest-protected Motion-JPEG CGI.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "halvue/net.h"
#include "panel_probe.h"
#include "support/lighttpd_peer.h"
#include "support/rtsp_server.h"

namespace halvue::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Characters that end or split the user and password parts of an address when left as they
// are.
constexpr const char* kUser = "a@d/m";
// The closing percent sign covers the escape character itself: with no two hex digits after it, it
// is not a valid escape and has to travel as %25.
constexpr const char* kPassword = "p@ss:w/rd%";

// Builds an enabled camera on the loopback address. The callers differ in model name, port and
// login, and a path or transport goes into CameraExtra instead.
Camera Entry(const char* model, int port, const char* user, const char* password) {
    Camera e{};
    e.name = "generic";
    e.address = "127.0.0.1";
    e.userId = user;
    e.password = password;
    e.type = kCameraTypeIp;
    e.cameraNumber = 2;
    // The same port goes into both fields, so one helper serves the RTSP tests and the HTTP tests
    // whichever of the two the model reads.
    e.streamPort = port;
    e.httpPort = port;
    e.defined = e.enabled = 1;
    ApplyModelName(e, model);
    return e;
}

// Connects as the Live button does and reports whether frames of the expected size arrive.
class Connected {
public:
    // The probe is registered in the body, not the initializer list, because it is declared after
    // the panel and is constructed by the time the body runs.
    explicit Connected(int index) : panel(std::make_shared<PanelCore>(index)) {
        panel->setEvents(&probe);
    }
    // The order matters: members are destroyed in reverse, so the probe goes before the panel's
    // reference is dropped. Disconnecting and clearing the events pointer first keeps the panel
    // from holding the address of a dead probe. The wait then makes a session that outlives its
    // test show up as a failure of that test, not of a later one.
    ~Connected() {
        Disconnect(panel);
        panel->setEvents(nullptr);
        EXPECT_TRUE(WaitForStreamWorkers(15s)) << "a session did not end";
    }
    // The camera has to be set first, since ToggleLive receives just the panel and the timings. A
    // failed ASSERT here returns from live() but not from the test, which then goes on to its own
    // waits and fails there as well.
    void live(const Camera& entry, const CameraExtra& extra) {
        panel->setCamera(entry, extra);
        SessionTimings timings;
        timings.libraryLimit = 10s;
        ASSERT_EQ(ToggleLive(panel, timings), PanelToggle::kStarted);
    }
    // Waits up to 20 seconds for five converted frames, then checks the size of the current one. A
    // timeout, a missing frame and a wrong size all give false, and no failure is recorded here,
    // so callers wrap the call in EXPECT_TRUE.
    bool frames(int width, int height) {
        if (!Eventually(20s, [&] { return panel->framesConverted() >= 5; }))
            return false;
        const auto frame = panel->frames().currentFrame();
        return frame && frame->width == width && frame->height == height;
    }

    std::shared_ptr<PanelCore> panel;
    PanelProbe probe;
};

// One server process is shared by the tests of this suite. A null server_ is the signal that there
// is none to test against, either because GStreamer is missing or because the start failed.
class GenericRtspTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitStreamLibrary();
        if (!RtspServerAvailable())
            return;
        server_ = new RtspServerProcess;
        server_->requireLogin(kUser, kPassword, true);
        const std::string picture = RtspServerProcess::h264Launch(320, 240, 15);
        // The same picture is served on two paths. The listed-model test passes no address, so its
        // path has to come from the model and must be one of those served here.
        if (!server_->start({{"live/main", picture}, {"stream2", picture}})) {
            // ADD_FAILURE records the error and carries on. An ASSERT would return before the
            // cleanup below and leave server_ pointing at a server that did not start, so SetUp
            // would let the tests run against it.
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
        // Skipping here, before each test, keeps the bodies from dereferencing a null server_.
        if (server_ == nullptr)
            GTEST_SKIP() << "GStreamer RTSP server not available";
    }
    static RtspServerProcess* server_;
};
RtspServerProcess* GenericRtspTest::server_ = nullptr;

TEST_F(GenericRtspTest, PathOrFullAddressWithAnEncodedLogin) {
    const std::string full = "rtsp://127.0.0.1:" + std::to_string(server_->port()) + "/live/main";
    // Covers a bare path without a leading slash and a complete address. Neither contains the
    // login, so in both cases it has to be taken from the camera entry and encoded.
    for (const std::string& address : {std::string("live/main"), full}) {
        SCOPED_TRACE(address);
        Connected c(1);
        CameraExtra extra;
        extra.streamAddress = address;
        c.live(Entry("Generic RTSP", server_->port(), kUser, kPassword), extra);
        EXPECT_TRUE(c.frames(320, 240));
        // Checked while the session is still open, before the destructor disconnects: the pictures
        // must have come from a session that did not end in between.
        EXPECT_EQ(PanelProbe::countOf(c.probe.log(), Notification::kEnded), 0);
    }
}

TEST_F(GenericRtspTest, ListedModelWithSuchAPasswordConnectsToo) {
    Connected c(2);
    c.live(Entry("GEN-A", server_->port(), kUser, kPassword), {});
    EXPECT_TRUE(c.frames(320, 240));
}

// A port nothing listens on: bound, then closed.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The zeroed structure asks for port 0, which makes the kernel pick a free port; getsockname
    // then reads back which one it was. Without a listen() call, a connection to it is refused.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// Each failed open says why on the panel, in words short enough for a small panel.
TEST_F(GenericRtspTest, FailedOpensSayWhy) {
    struct Case {
        const char* what;
        const char* password;
        const char* address;
        int port;  // 0: the server's
        PanelFailure failure;
        const char* text;
    };
    // The wrong password lacks just the last character of the right one. ClosedPort() runs while
    // the server already holds its own port, so the kernel will not hand out that one.
    const Case cases[] = {
        {"wrong password", "p@ss:w/rd", "/live/main", 0, PanelFailure::kLoginRefused,
         "login refused"},
        {"unknown path", kPassword, "/nothing", 0, PanelFailure::kNoSuchStream, "no such stream"},
        {"closed port", kPassword, "/live/main", ClosedPort(), PanelFailure::kConnectionRefused,
         "connection refused"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Connected c(3);
        CameraExtra extra;
        extra.streamAddress = k.address;
        c.live(Entry("Generic RTSP", k.port > 0 ? k.port : server_->port(), kUser, k.password),
               extra);
        EXPECT_EQ(c.probe.waitForEnd(30s), kSessionOpenFailed);
        EXPECT_EQ(c.panel->framesConverted(), 0u);
        // The end notification and the recorded failure are not assumed to appear at the same
        // moment, so the failure and the status text each get up to five seconds.
        EXPECT_TRUE(Eventually(5s, [&] { return c.panel->session().lastFailure() == k.failure; }))
            << PanelFailureText(c.panel->session().lastFailure());
        // The leading colon and space require the reason to follow some other text, as in "name:
        // login refused", so a status holding the bare reason would not pass.
        EXPECT_TRUE(Eventually(5s, [&] {
            return c.panel->session().statusText().find(std::string(": ") + k.text) !=
                   std::string::npos;
        })) << c.panel->session().statusText();
    }
}

// A server that sends RTP over UDP only refuses the interleaved setup with 461: automatic
// falls back to UDP and plays, TCP alone says the camera refused it, UDP alone plays.
TEST(GenericRtspTransport, UdpOnlyServerPlaysUnlessTcpIsForced) {
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer RTSP server not available";
    InitStreamLibrary();
    RtspServerProcess server;
    // Set before start(), as requireLogin and useTls are elsewhere, so that the server comes up
    // with the restriction in place.
    server.udpOnly();
    ASSERT_TRUE(server.start({{"live", RtspServerProcess::h264Launch(320, 240, 15)}}))
        << server.error();
    struct Case {
        const char* what;
        int32_t transport;
        bool plays;
    };
    const Case cases[] = {{"automatic", kRtspTransportAuto, true},
                          {"tcp", kRtspTransportTcp, false},
                          {"udp", kRtspTransportUdp, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Connected c(4);
        CameraExtra extra;
        extra.streamAddress = "/live";
        extra.rtspTransport = k.transport;
        // The clock starts before the camera is set and Live is pressed, so for "automatic" the
        // printed time includes the refused TCP attempt and the fallback.
        const auto began = std::chrono::steady_clock::now();
        c.live(Entry("Generic RTSP", server.port(), "", ""), extra);
        if (k.plays) {
            // Waits for one frame instead of calling frames() at once, which would measure the
            // time to the fifth picture.
            EXPECT_TRUE(Eventually(20s, [&] { return c.panel->framesConverted() >= 1; }));
            // Reported, not asserted: the time from Live to the first picture.
            std::printf(
                "first picture over UDP (%s) after %lld ms\n", k.what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()));
            EXPECT_TRUE(c.frames(320, 240));
        } else {
            EXPECT_EQ(c.probe.waitForEnd(30s), kSessionOpenFailed);
            EXPECT_TRUE(Eventually(5s, [&] {
                return c.panel->session().statusText().find("camera refused TCP") !=
                       std::string::npos;
            })) << c.panel->session().statusText();
        }
    }
}

// A self-signed certificate for 127.0.0.1 in `folder`; its SHA-256 fingerprint as openssl
// prints it, empty when openssl failed.
std::string MakeCertificate(const fs::path& folder) {
    // The subject alternative name carries the IP address, which is what a client checks when it
    // connects by address. The second openssl command runs only if the first succeeds, so the exit
    // status covers both. The single quotes keep the shell from splitting the paths.
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() +
        "' 2>/dev/null && openssl x509 "
        "-noout -fingerprint -sha256 -in '" +
        (folder / "cert.pem").string() + "' > '" + (folder / "fp.txt").string() + "'";
    if (std::system(make.c_str()) != 0)
        return {};
    std::string line;
    std::getline(std::ifstream(folder / "fp.txt"), line);
    // The line has the form "sha256 Fingerprint=AB:CD:...", and the part after the equals sign is
    // 32 hex pairs joined by colons, 95 characters. An unreadable or empty file leaves no equals
    // sign and gives an empty string.
    const size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

// rtsps:// with a certificate no authority vouches for is refused, with the certificate's
// fingerprint kept for the question; once that fingerprint is accepted the camera plays, and
// another accepted one is refused as changed.
TEST(GenericRtspTls, SelfSignedCertificateIsRefusedUntilAccepted) {
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer RTSP server not available";
    InitStreamLibrary();
    // mkdtemp writes the generated name over the six X characters, so this must be a writable
    // array and not a pointer to a literal.
    char folder[] = "/tmp/halvue-tls-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path dir = folder;
    const std::string fingerprint = MakeCertificate(dir);
    ASSERT_FALSE(fingerprint.empty()) << "openssl could not make a certificate";
    RtspServerProcess server;
    server.useTls((dir / "cert.pem").string(), (dir / "key.pem").string());
    ASSERT_TRUE(server.start({{"live", RtspServerProcess::h264Launch(320, 240, 15)}}))
        << server.error();

    CameraExtra extra;
    extra.streamAddress = server.url("live");
    // rfind with position 0 can match only at the start, so this tests for the prefix: the server
    // must really hand out a TLS address.
    ASSERT_EQ(extra.streamAddress.rfind("rtsps://", 0), 0u);
    const Camera entry = Entry("Generic RTSP", server.port(), "", "");
    CertificatePin other;
    // 64 hex digits are 32 bytes, the length of a SHA-256: a well-formed pin that is not this
    // server's, parsed without the colons that openssl prints.
    ASSERT_TRUE(ParseCertificatePin(std::string(64, '7'), other));
    struct Case {
        const char* what;
        CertificatePin pin;
        PanelFailure failure;  // kNone: plays
        const char* text;
    };
    CertificatePin accepted;
    ASSERT_TRUE(ParseCertificatePin(fingerprint, accepted));
    // The accepted pin comes last on purpose: the two refusals before it concern the same address,
    // so the check after playing also shows that no refused certificate is still on offer.
    const Case cases[] = {
        {"nothing accepted", {}, PanelFailure::kCertificateUnknown, "certificate not trusted"},
        {"another accepted", other, PanelFailure::kCertificateChanged, "certificate changed"},
        {"this one accepted", accepted, PanelFailure::kNone, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        extra.trustedCertificate = k.pin;
        Connected c(9);
        c.live(entry, extra);
        if (k.failure == PanelFailure::kNone) {
            EXPECT_TRUE(c.frames(320, 240)) << c.panel->session().statusText();
            EXPECT_FALSE(RefusedCertificateFor(entry, extra).set);
            continue;
        }
        EXPECT_EQ(c.probe.waitForEnd(30s), kSessionOpenFailed);
        EXPECT_EQ(c.panel->framesConverted(), 0u);
        EXPECT_TRUE(Eventually(5s, [&] {
            return c.panel->session().statusText().find(k.text) != std::string::npos;
        })) << c.panel->session().statusText();
        // Compared as text, so CertificatePinText has to write the pin exactly as openssl does,
        // colons and letter case included.
        EXPECT_EQ(CertificatePinText(RefusedCertificateFor(entry, extra)), fingerprint);
    }

    // The same certificate, vouched for by an authority store that holds it: trusted for the
    // address it names, not for another name.
    struct Vouch {
        const char* host;
        const char* store;
        CertificateVerdict verdict;
    };
    // Kept in a named string because the table below stores the raw pointer from c_str(), which
    // must stay valid through the loop.
    const std::string own = (dir / "cert.pem").string();
    // Each of the last two rows breaks one condition of the first. "localhost" reaches the same
    // server, but the certificate names only the IP address; the system store has the right host
    // but does not hold this certificate.
    const Vouch vouches[] = {{"127.0.0.1", own.c_str(), CertificateVerdict::kTrusted},
                             {"localhost", own.c_str(), CertificateVerdict::kUnknown},
                             {"127.0.0.1", kSystemCaFile, CertificateVerdict::kUnknown}};
    for (const Vouch& v : vouches) {
        SCOPED_TRACE(std::string(v.host) + " " + v.store);
        const CertificateCheck check =
            CheckServerCertificate(v.host, server.port(), {}, 5s, {}, v.store);
        EXPECT_EQ(check.verdict, v.verdict);
        // The fingerprint must be reported for a trusted certificate as well as for an unknown
        // one.
        EXPECT_EQ(CertificatePinText(check.seen), fingerprint);
    }
    fs::remove_all(dir);
}

// A password of 49 two-byte characters reaches the camera whole; one that FFmpeg would cut
// (49 three-byte characters) is refused with the reason on the panel instead of being sent cut.
TEST(GenericRtspLogin, LongLoginsConnectOrSayWhyNot) {
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer RTSP server not available";
    InitStreamLibrary();
    std::string accents, euros;
    // Both passwords have 49 characters but differ in bytes: 49 x 2 = 98 against 49 x 3 = 147.
    // Percent-encoded at three characters a byte, that is 294 against 441, so a limit counted in
    // characters could not tell them apart.
    for (int i = 0; i < 49; ++i) {
        accents += "\xC3\xA9";
        euros += "\xE2\x82\xAC";
    }
    RtspServerProcess server;
    server.requireLogin("viewer", accents, true);
    ASSERT_TRUE(server.start({{"live", RtspServerProcess::h264Launch(320, 240, 15)}}))
        << server.error();
    CameraExtra extra;
    extra.streamAddress = "/live";
    {
        // The inner block ends this session, and waits for its workers, before the second panel
        // connects.
        Connected c(7);
        c.live(Entry("Generic RTSP", server.port(), "viewer", accents.c_str()), extra);
        EXPECT_TRUE(c.frames(320, 240)) << c.panel->session().statusText();
    }
    Connected c(8);
    c.live(Entry("Generic RTSP", server.port(), "viewer", euros.c_str()), extra);
    EXPECT_EQ(c.probe.waitForEnd(10s), kSessionOpenFailed);
    // The server would refuse this password anyway, as it expects the other one. Asking for
    // kLoginTooLong and not kLoginRefused is what shows that the length was the reason.
    EXPECT_TRUE(Eventually(
        5s, [&] { return c.panel->session().lastFailure() == PanelFailure::kLoginTooLong; }));
    EXPECT_TRUE(Eventually(5s, [&] {
        return c.panel->session().statusText().find("user ID and password too long for RTSP") !=
               std::string::npos;
    })) << c.panel->session().statusText();
}

// Sends images as multipart/x-mixed-replace until the client goes.
constexpr const char* kCgi = R"(import os, sys, time
images = [open(os.path.join(os.path.dirname(__file__), "f%d.jpg" % i), "rb").read() for i in (1, 2, 3)]
out = sys.stdout.buffer
out.write(b"Content-Type: multipart/x-mixed-replace;boundary=halvueframe\r\n\r\n")
for n in range(200):
    jpeg = images[n % 3]
    out.write(b"--halvueframe\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(jpeg))
    out.write(jpeg + b"\r\n")
    out.flush()
    time.sleep(0.05)
)";

class GenericHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!LighttpdPeer::Available())
            GTEST_SKIP() << "lighttpd not installed";
        InitStreamLibrary();
        char folder[] = "/tmp/halvue-generic-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        // Stored only once the folder exists, so an empty root_ tells TearDown that there is
        // nothing to delete.
        root_ = folder;
        const fs::path digest = root_ / "www" / "digest" / "cam";
        fs::create_directories(digest);
        std::ofstream(digest / "video.py") << kCgi;
        // The %d in the output name counts from 1, giving f1.jpg to f3.jpg, the names the script
        // opens from its own folder. The 352x288 size is the one the tests expect to see.
        const std::string make =
            "ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=1 -frames:v 3 -q:v 5 '" +
            (digest / "f%d.jpg").string() + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
        peer_ = std::make_unique<LighttpdPeer>(root_, "viewer", "pa55:w@rd");
        ASSERT_TRUE(peer_->Start()) << peer_->error();
    }
    // Runs even when SetUp skipped or failed part way, so both members may still be empty. The
    // peer is destroyed before the folder it serves from, and the error_code overload keeps a
    // failed removal from throwing.
    void TearDown() override {
        peer_.reset();
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }
    fs::path root_;
    std::unique_ptr<LighttpdPeer> peer_;
};

TEST_F(GenericHttpTest, MotionJpegFromItsOwnPathBehindDigest) {
    const std::string full =
        "http://127.0.0.1:" + std::to_string(peer_->port()) + "/digest/cam/video.py";
    // As with RTSP, the path alone and the full address must lead to the same stream, with the
    // login coming from the entry.
    for (const std::string& address : {std::string("/digest/cam/video.py"), full}) {
        SCOPED_TRACE(address);
        Connected c(4);
        CameraExtra extra;
        extra.streamAddress = address;
        c.live(Entry("Generic HTTP", peer_->port(), "viewer", "pa55:w@rd"), extra);
        EXPECT_TRUE(c.frames(352, 288));
        // The script stops by itself after 200 images at 50 ms, about ten seconds. Five frames
        // take roughly a quarter of a second of that, so an end seen here is not the script
        // running out.
        EXPECT_EQ(PanelProbe::countOf(c.probe.log(), Notification::kEnded), 0);
    }
}

TEST_F(GenericHttpTest, RefusedLoginIsReportedAsSuch) {
    Connected c(5);
    CameraExtra extra;
    extra.streamAddress = "/digest/cam/video.py";
    // The user exists and the path is right, so the password is the one thing the server can
    // object to.
    c.live(Entry("Generic HTTP", peer_->port(), "viewer", "wrong"), extra);
    EXPECT_EQ(c.probe.waitForEnd(15s), kSessionOpenFailed);
    EXPECT_EQ(c.panel->framesConverted(), 0u);
    EXPECT_TRUE(Eventually(
        5s, [&] { return c.panel->session().lastFailure() == PanelFailure::kLoginRefused; }));
}

// No session is started, so port 1 is never contacted; the renderer and the frame size are
// supplied by hand.
TEST(GenericLens, PanelUsesTheEntrysLensAndFittedCircle) {
    auto panel = std::make_shared<PanelCore>(6);
    dwrpContext* ctx = dwrpCreate(nullptr, 1, 2);
    ASSERT_NE(ctx, nullptr);
    panel->frames().attachRenderer(ctx);
    Camera entry = Entry("Generic RTSP", 1, "", "");
    CameraExtra extra;
    extra.lens = 4;
    extra.circle = {400, 300, 250, 800, 600};  // fitted on a frame twice the size
    panel->setCamera(entry, extra);
    EXPECT_EQ(LensNumberForCamera(entry, extra), 4);
    // The circle was stored for an 800x600 frame, and this sets the real size to 400x300. The
    // scale is 400/800 = 0.5, which turns centre 400,300 and radius 250 into 200,150 and 125.
    panel->frames().ensureFrameBuffer(400, 300);
    float cx = 0, cy = 0, r = 0;
    {
        // Holds the renderer for the length of the block, so the circle is read under the lock.
        auto locked = panel->frames().lockRenderer();
        dwrpGetImageCircle(ctx, &cx, &cy, &r);
    }
    EXPECT_FLOAT_EQ(cx, 200);
    EXPECT_FLOAT_EQ(cy, 150);
    EXPECT_FLOAT_EQ(r, 125);
    // A listed model keeps its own lens whatever is stored beside it.
    EXPECT_EQ(LensNumberForCamera(Entry("UV-9F", 1, "", ""), extra), 14);
}

}  // namespace
}  // namespace halvue::test
