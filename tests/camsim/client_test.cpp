// The simulator read through the project's own HTTP client and framing readers, the way the
// stream sessions will read it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "halvue/net/http_client.h"
#include "support/camsim_process.h"

using halvue::HttpClient;
using halvue::test::CamsimProcess;

namespace {

// 4 << 20 is 4,194,304 bytes. The tests use it both as the size of the buffer and as the limit
// handed to the reader, so the two must stay equal.
constexpr int kCapacity = 4 << 20;
constexpr long long kStart = 1451606400;  // 2016-01-01 00:00:00 UTC

struct Sim {
    CamsimProcess process;
    // The extra options go after the fixed ones. A failed start is recorded with ADD_FAILURE
    // because the ASSERT macros return from the function and cannot be used in a constructor; the
    // test body therefore still runs after it.
    explicit Sim(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--size", "320x240", "--fps", "10", "--cameras", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!process.start(args))
            ADD_FAILURE() << process.error();
    }
    int port() const { return process.port(); }
};

// Makes a single Read call, so the result may be shorter than max. Zero and negative results both
// become an empty string, which the callers' own checks then catch.
std::string body(HttpClient& http, int max) {
    std::string out(static_cast<size_t>(max), '\0');
    const int n = http.Read(out.data(), max);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

}  // namespace

// Every authentication mode, with the client answering the challenge itself.
TEST(CamsimWithHttpClient, ProbesUnderEveryAuthMode) {
    // expected is the return value of Request: 0 for success, otherwise the HTTP status that
    // refused it. A null password also means that no user name is sent.
    struct Case {
        const char* mode;
        const char* password;
        int expected;
    };
    for (const Case& c :
         {Case{"none", nullptr, 0}, Case{"basic", "pw1", 0}, Case{"basic", "bad", 401},
          Case{"digest", "pw1", 0}, Case{"digest", "bad", 401}}) {
        SCOPED_TRACE(std::string(c.mode) + " " + (c.password ? c.password : "-"));
        std::vector<std::string> args = {"--auth", c.mode};
        // The server's password is pw1 even in the "bad" cases, so only the client's side of the
        // login differs.
        if (c.password)
            args.insert(args.end(), {"--user", "admin", "--password", "pw1"});
        Sim sim(args);
        auto http = std::make_unique<HttpClient>();
        const int r = http->Request(sim.port(), "127.0.0.1", c.password ? "admin" : nullptr,
                                    c.password, "/cgi-bin/cmd/encoder?CHANNEL=1&VIDEO_ENCODER");
        EXPECT_EQ(r, c.expected);
        if (r == 0) {
            EXPECT_NE(body(*http, 256).find("'MJPEG'"), std::string::npos);
        }
        http->Close();
    }
}

TEST(CamsimWithHttpClient, MotionJpegImagesInEveryFraming) {
    for (const char* framing : {"multipart", "no-length", "bare"}) {
        SCOPED_TRACE(framing);
        Sim sim({"--mjpeg-framing", framing});
        auto http = std::make_unique<HttpClient>();
        ASSERT_EQ(http->Request(sim.port(), "127.0.0.1", nullptr, nullptr, "/nph-c.cgi"), 0);
        std::vector<unsigned char> image(kCapacity);
        for (int i = 0; i < 3; ++i) {
            // The same call has to cope with all three framings and hand back the bare image. The
            // ASSERT on the length also protects the n - 2 and n - 1 indexes below.
            const int n = http->ReadJpegImage(image.data(), kCapacity);
            ASSERT_GT(n, 1000);
            EXPECT_EQ(image[0], 0xFF);
            EXPECT_EQ(image[1], 0xD8);
            EXPECT_EQ(image[n - 2], 0xFF);
            EXPECT_EQ(image[n - 1], 0xD9);
        }
        http->Close();
    }
}

TEST(CamsimWithHttpClient, CloseEachEndsTheBodyAfterOneImage) {
    Sim sim({"--close-each"});
    auto http = std::make_unique<HttpClient>();
    std::vector<unsigned char> image(kCapacity);
    ASSERT_EQ(http->Request(sim.port(), "127.0.0.1", nullptr, nullptr, "/nph-c.cgi"), 0);
    EXPECT_GT(http->ReadJpegImage(image.data(), kCapacity), 1000);
    // The server has closed the connection by now, so a second read must report -1 rather than
    // wait for another image.
    EXPECT_EQ(http->ReadJpegImage(image.data(), kCapacity), -1);
    http->Close();
}

TEST(CamsimWithHttpClient, NvrEFramesCarryThePlaybackTime) {
    Sim sim({"--auth", "digest", "--user", "admin", "--password", "pw1"});
    auto http = std::make_unique<HttpClient>();
    ASSERT_EQ(http->Request(sim.port(), "127.0.0.1", "admin", "pw1",
                            "/cgi-bin/Playback.cgi?cmd=register_stream"),
              0);
    // The identifier goes into the next URL exactly as received, so the body must hold nothing
    // else. The connection is closed before the same client object makes its second request.
    const std::string id = body(*http, 255);
    http->Close();
    ASSERT_FALSE(id.empty());
    const std::string start =
        "/cgi-bin/Playback.cgi?cmd=stream_ctrl&stream_id=" + id +
        "&camera=2&audio=0&video_type=0&action=start&start_time=" + std::to_string(kStart);
    ASSERT_EQ(http->Request(sim.port(), "127.0.0.1", "admin", "pw1", start.c_str()), 0);
    std::vector<unsigned char> frame(kCapacity);
    for (int i = 0; i < 12; ++i) {
        const int n = http->ReadNvrFrame(frame.data(), kCapacity);
        ASSERT_GT(n, 0) << "frame " << i;
        // Integer division gives the whole second at 10 frames a second: frames 0 to 9 expect
        // kStart, frames 10 and 11 expect kStart + 1. Twelve frames are thus just enough to see
        // the time step once.
        EXPECT_EQ(http->lastFrameTime, kStart + i / 10);
    }
    http->Close();
}

TEST(CamsimWithHttpClient, NvrAPartsSwitchCodec) {
    Sim sim({"--switch-codec-after", "3"});
    auto http = std::make_unique<HttpClient>();
    ASSERT_EQ(
        http->Request(sim.port(), "127.0.0.1", nullptr, nullptr, "/Media/Streaming?deviceid=2"), 0);
    EXPECT_STREQ(http->boundary, "--camsimnvr");
    std::vector<unsigned char> part(kCapacity);
    for (int i = 0; i < 6; ++i) {
        const int n = http->ReadMultipartPart(part.data(), kCapacity);
        // The picture data starts at byte 44, so a longer part has both a header and a payload,
        // and bytes 3 and 4 exist.
        ASSERT_GT(n, 44);
        EXPECT_EQ(part[3], 0xB2);
        // Byte 4 tells the codec: 5 for H.264, 4 for JPEG. With a switch after 3, parts 0 to 2
        // carry 5 and parts 3 to 5 carry 4.
        EXPECT_EQ(part[4], i < 3 ? 5 : 4) << "part " << i;
    }
    http->Close();
}
