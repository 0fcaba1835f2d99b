// The Motion-JPEG session against lighttpd streaming a multipart CGI behind Digest login.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "panel_probe.h"
#include "support/lighttpd_peer.h"

namespace halvue::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends a few images as multipart/x-mixed-replace, then ends the body: a camera that closes
// the connection now and then.
constexpr const char* kCgi = R"(import os, sys, time
images = [open(os.path.join(os.path.dirname(__file__), "f%d.jpg" % i), "rb").read() for i in (1, 2, 3)]
out = sys.stdout.buffer
out.write(b"Content-Type: multipart/x-mixed-replace;boundary=halvueframe\r\n\r\n")
for n in range(int(os.environ.get("QUERY_STRING") or "4")):
    jpeg = images[n % 3]
    out.write(b"--halvueframe\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(jpeg))
    out.write(jpeg + b"\r\n")
    out.flush()
    time.sleep(0.05)
)";

// Runs a real server and a panel for each test. SetUp fills a web folder, starts the server with
// one known login and attaches the probe; a test then calls start() and watches the panel and the
// probe. GoogleTest runs TearDown even after a skip or a failed SetUp, so it must cope with
// members that were never set.
class LighttpdMjpegTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!LighttpdPeer::Available())
            GTEST_SKIP() << "lighttpd not installed";
        InitStreamLibrary();
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char folder[] = "/tmp/halvue-mjpeg-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        const fs::path digest = root_ / "www" / "digest";
        fs::create_directories(digest);
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before the server starts.
        std::ofstream(digest / "stream.py") << kCgi;
        // ffmpeg fills in %d counting from 1, giving the f1.jpg to f3.jpg that the script opens.
        const std::string make =
            "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 3 -q:v 5 '" +
            (digest / "f%d.jpg").string() + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
        peer_ = std::make_unique<LighttpdPeer>(root_, "viewer", "pa55word");
        ASSERT_TRUE(peer_->Start()) << peer_->error();

        panel_ = std::make_shared<PanelCore>(2);
        panel_->setEvents(&probe_);
    }
    // The order matters: the session is stopped and its workers have ended before the server and
    // its folder go away.
    void TearDown() override {
        if (panel_) {
            Disconnect(panel_);
            // probe_ is declared after panel_ and so is destroyed first; the panel must not keep a
            // pointer to it.
            panel_->setEvents(nullptr);
        }
        EXPECT_TRUE(WaitForStreamWorkers(15s));
        peer_.reset();
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }

    // Starts the session directly, without the panel's connect loop, once camera, login and path
    // are set. The server knows one password, so any other value here leads to a refused login.
    void start(const char* password, const std::string& path) {
        Camera entry{};
        entry.address = "127.0.0.1";
        entry.userId = "viewer";
        entry.password = password;
        entry.type = kCameraTypeIp;
        entry.modelCode = 3;
        entry.httpPort = peer_->port();
        panel_->setCamera(entry);
        panel_->resetHttp();
        panel_->setStreamPath(path);
        StartMjpegSession(panel_, panel_->session().beginSession(), SessionTimings{});
    }

    fs::path root_;
    std::unique_ptr<LighttpdPeer> peer_;
    std::shared_ptr<PanelCore> panel_;
    PanelProbe probe_;
};

TEST_F(LighttpdMjpegTest, ClosedBodyIsRequestedAgain) {
    start("pa55word", "/digest/stream.py?4");
    ASSERT_TRUE(probe_.waitForStarts(1, 5s));
    // Three bodies of four images each: the session asked again twice.
    ASSERT_TRUE(Eventually(20s, [&] { return panel_->framesConverted() >= 12; }));
    // A body that ends is part of normal running: the probe must have seen no end of the session.
    EXPECT_EQ(PanelProbe::countOf(probe_.log(), Notification::kEnded), 0);
    EXPECT_TRUE(panel_->session().liveRunning());
    const auto frame = panel_->frames().currentFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
}

TEST_F(LighttpdMjpegTest, RefusedLoginIsReportedAsSuch) {
    // Without a query the script would send four images, so a count of zero shows that the login
    // stopped the request before any picture.
    start("wrong", "/digest/stream.py");
    // The end code must say that the session never opened, not that it failed while running.
    EXPECT_EQ(probe_.waitForEnd(15s), kSessionOpenFailed);
    EXPECT_EQ(panel_->framesConverted(), 0u);
    EXPECT_FALSE(panel_->session().liveRunning());
    // The session alone runs here; the panel's connect loop waits 30 s on this failure.
    EXPECT_EQ(panel_->session().lastFailure(), PanelFailure::kLoginRefused);
    EXPECT_EQ(panel_->session().failureText(), "login refused");
}

}  // namespace
}  // namespace halvue::test
