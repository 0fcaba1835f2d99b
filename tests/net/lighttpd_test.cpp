// Our client against a real web server: Basic and Digest as lighttpd checks them, and a
// Motion-JPEG stream written by a CGI script read image by image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "halvue/net/http_client.h"
#include "support/lighttpd_peer.h"

namespace halvue {
namespace {

namespace fs = std::filesystem;

// Has to agree with two literals elsewhere: the 3 frames asked of ffmpeg and the script's range(1,
// 4), which loads f1.jpg to f3.jpg.
constexpr int kImages = 3;

// The raw string leaves each \r\n for Python to interpret. All images are loaded before the loop,
// which never ends, so a stream stops only when the client closes. Flushing after each part sends
// it at once instead of letting it sit in Python's buffer.
const char* kStreamScript = R"(import os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
images = [open(os.path.join(here, 'f%d.jpg' % i), 'rb').read() for i in range(1, 4)]
out = sys.stdout.buffer
out.write(b'Content-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n')
while True:
    for image in images:
        out.write(b'--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n' % len(image))
        out.write(image + b'\r\n')
        out.flush()
        time.sleep(0.02)
)";

// The server and images are built once for the suite and shared through statics. Suite setup only
// records what went wrong; SetUp turns that into a skip or a failure for each test.
class LighttpdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::LighttpdPeer::Available())
            return;
        // The process id keeps parallel runs apart, and clearing the directory first removes
        // leftovers from an earlier run with the same id.
        root_ = new fs::path(fs::temp_directory_path() /
                             ("halvue-lighttpd-" + std::to_string(::getpid())));
        fs::remove_all(*root_);
        for (const char* area : {"basic", "digest"}) fs::create_directories(*root_ / "www" / area);
        const fs::path media = *root_ / "www" / "digest";
        const std::string make =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=5 -frames:v 3 '" +
            (media / "f%d.jpg").string() + "'";
        // Returning here leaves images_ empty and peer_ null; the size check in SetUp then fails
        // before a test can use the peer.
        if (std::system(make.c_str()) != 0)
            return;
        for (int i = 1; i <= kImages; ++i) {
            std::ifstream in(media / ("f" + std::to_string(i) + ".jpg"), std::ios::binary);
            images_.emplace_back(std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>());
        }
        // The unnamed stream is destroyed at the end of the statement, so the script is flushed
        // and closed before the server starts.
        std::ofstream(media / "stream.py") << kStreamScript;
        for (const char* area : {"basic", "digest"})
            std::ofstream(*root_ / "www" / area / "hello.txt") << "hello";
        // The password holds a colon, a space and a two-byte UTF-8 letter. Basic joins user and
        // password with a colon, so only the first colon may count as the separator.
        peer_ = new test::LighttpdPeer(*root_, "viewer", "pa:ss w\xc3\xb6rd");
        if (!peer_->Start())
            startError_ = peer_->error();
    }
    static void TearDownTestSuite() {
        // The peer is deleted before the directory it was given is removed. If it was never
        // created, deleting null does nothing.
        delete peer_;
        peer_ = nullptr;
        if (root_)
            fs::remove_all(*root_);
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override {
        if (!test::LighttpdPeer::Available())
            GTEST_SKIP() << "lighttpd is not installed";
        // Passing this check also proves that suite setup got as far as creating peer_, which
        // Fetch dereferences without a test.
        ASSERT_EQ(images_.size(), static_cast<size_t>(kImages))
            << "ffmpeg could not make the test images";
        ASSERT_TRUE(startError_.empty()) << startError_;
    }

    int Fetch(HttpClient& c, const char* uri, const char* password = "pa:ss w\xc3\xb6rd") {
        return c.Request(peer_->port(), "127.0.0.1", "viewer", password, uri);
    }

    static inline fs::path* root_ = nullptr;
    static inline test::LighttpdPeer* peer_ = nullptr;
    static inline std::string startError_;
    static inline std::vector<std::string> images_;
};

TEST_F(LighttpdTest, BasicAndDigestAreAcceptedFirstAndRepeated) {
    for (const char* uri : {"/basic/hello.txt", "/digest/hello.txt"}) {
        SCOPED_TRACE(uri);
        for (int round = 0; round < 2; ++round) {
            HttpClient c;
            // The nonce count lives outside the client and carries over between rounds, so the
            // checks compare against a starting value, not a fixed number.
            const uint32_t before = HttpNonceCount();
            ASSERT_EQ(Fetch(c, uri), 0);
            char body[16];
            EXPECT_EQ(c.Read(body, sizeof body), 5);
            // Read adds no terminator that the test relies on, so the string is built from exactly
            // five bytes.
            EXPECT_EQ(std::string(body, 5), "hello");
            if (std::string(uri).starts_with("/digest")) {
                EXPECT_EQ(c.authMode, 2);
                EXPECT_STREQ(c.realm, test::LighttpdPeer::kRealm);
                EXPECT_EQ(HttpNonceCount(), before + 1);
                // The stored challenge is reused: a second request on the record counts on.
                c.Close();
                ASSERT_EQ(c.Get(uri), 0);
                EXPECT_EQ(HttpNonceCount(), before + 2);
            } else {
                EXPECT_EQ(c.authMode, 1);
            }
            c.Close();
        }
    }
}

TEST_F(LighttpdTest, WrongPasswordEndsWith401) {
    for (const char* uri : {"/basic/hello.txt", "/digest/hello.txt"}) {
        HttpClient c;
        EXPECT_EQ(Fetch(c, uri, "wrong"), 401) << uri;
        // A second client carries nothing over from the rejected login. Null credentials must also
        // end in 401.
        HttpClient anonymous;
        EXPECT_EQ(anonymous.Request(peer_->port(), "127.0.0.1", nullptr, nullptr, uri), 401) << uri;
    }
}

TEST_F(LighttpdTest, MotionJpegStreamImageByImage) {
    std::vector<char> buffer(1 << 20);
    {
        HttpClient c;
        ASSERT_EQ(Fetch(c, "/digest/stream.py"), 0);
        // The stored boundary includes the two leading dashes, although the header announces plain
        // myboundary.
        EXPECT_STREQ(c.boundary, "--myboundary");
        // Six reads cover two passes, with i % 3 giving 0, 1, 2, 0, 1, 2, so the step from the
        // last image back to the first is tested too.
        for (int i = 0; i < 2 * kImages; ++i) {
            const int n = c.ReadJpegImage(buffer.data(), static_cast<int>(buffer.size()));
            // Must stop the test here, because n is converted to an unsigned length below.
            ASSERT_GT(n, 0) << i;
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)),
                      images_[static_cast<size_t>(i % kImages)])
                << i;
        }
        c.Close();
    }
    {
        // The same stream is read through the other call on a new connection, and must yield the
        // same bytes without part headers or line breaks.
        HttpClient c;
        ASSERT_EQ(Fetch(c, "/digest/stream.py"), 0);
        for (int i = 0; i < 2 * kImages; ++i) {
            const int n = c.ReadMultipartPart(buffer.data(), static_cast<int>(buffer.size()));
            ASSERT_GT(n, 0) << i;
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)),
                      images_[static_cast<size_t>(i % kImages)])
                << i;
        }
        c.Close();
    }
}

}  // namespace
}  // namespace halvue
