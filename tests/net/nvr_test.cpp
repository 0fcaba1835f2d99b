/*
 * Checks how playback commands, times and camera numbers become HTTP requests for two recorder
 * types, and when those requests are sent. The early tests call the pure helpers directly: mask
 * and type, start time, session identifier, speed rules and action paths. The later ones run
 * against a scripted local server and compare the paths it received, in order. Replies are queued
 * before the client calls, so each script has to match the number and order of requests. Tests
 * that depend on local time switch the process time zone through a fixture.
 */
#include "halvue/net/nvr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "support/http_fake_server.h"

namespace halvue {
namespace {

using test::FakeHttpServer;
using test::Script;
using test::SocketFeed;

// Takes the text between the first two spaces of the request line: for "GET /x HTTP/1.1" start is
// 4, the next space is at 6, and the result is "/x".
std::string PathOf(const std::string& request) {
    const auto start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

std::vector<std::string> Paths(const FakeHttpServer& server) {
    // Gives the server time to record the latest request before the list is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(PathOf(r));
    return out;
}

CameraTarget Target(int type, int number, int port) {
    CameraTarget t;
    t.type = type;
    t.number = number;
    t.httpPort = port;
    t.host = "127.0.0.1";
    t.user = "u";
    t.password = "p";
    return t;
}

TEST(NvrRequests, CameraMaskAndVideoType) {
    const struct {
        int number;
        uint32_t mask;
        // Cameras come in groups of 16. The mask is the bit for the place within the group and the
        // type is the group index: 17 gives bit 0 and type 1, 32 gives bit 15 (32768) and type 1,
        // 33 starts type 2.
        int type;
    } cases[] = {{1, 1, 0}, {2, 2, 0}, {16, 32768, 0}, {17, 1, 1}, {32, 32768, 1}, {33, 1, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(NvrCameraMask(c.number), c.mask) << c.number;
        EXPECT_EQ(NvrVideoType(c.number), c.type) << c.number;
    }
}

// TZ belongs to the whole process, so it is saved before each test and put back afterwards;
// otherwise later tests would run in the last zone chosen.
class NvrTimes : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied into a string because a later setenv may invalidate the pointer. hadTz_ keeps an
        // unset variable distinct from an empty one.
        saved_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
    }
    void TearDown() override {
        if (hadTz_) {
            ::setenv("TZ", saved_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // Changing the variable alone is not enough: tzset makes the C library read it again.
    static void Zone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    std::string saved_;
    bool hadTz_ = false;
};

TEST_F(NvrTimes, StartTimeIsLocalStandardTime) {
    platform::SystemTime newYear{2016, 1, 5, 1, 0, 0, 0, 0};
    Zone("UTC0");
    EXPECT_EQ(NvrStartTime(newYear), 1451606400u);
    // The path takes milliseconds, so the seconds value gains three zeros and no longer fits in 32
    // bits.
    EXPECT_EQ(NvrASetCurrentTimePath("123456", NvrStartTime(newYear)),
              "/Media/SyncPlayback/SetCurrentTime?syncsession=123456&currenttime=1451606400000");
    // Nine hours east of UTC, no daylight saving.
    Zone("JST-9");
    // POSIX zone strings count westward, so "JST-9" is east of UTC and local midnight falls nine
    // hours earlier in UTC.
    EXPECT_EQ(NvrStartTime(newYear), 1451606400u - 9 * 3600);
    // In summer the daylight-saving hour is not applied.
    Zone("CET-1CEST,M3.5.0,M10.5.0/3");
    platform::SystemTime summer{2016, 7, 5, 1, 12, 0, 0, 0};
    // 1467374400 is noon UTC on 1 July 2016. Standard time is one hour ahead, so 3600 is
    // subtracted; applying summer time would subtract 7200.
    EXPECT_EQ(NvrStartTime(summer), 1467374400u - 3600);
}

TEST_F(NvrTimes, SessionIdentifierFromTheClock) {
    Zone("UTC0");
    // 1451606400 + 123 s, 45 ms: (s mod 1000) * 1000 + ms.
    platform::SystemTime t{2016, 1, 5, 1, 0, 2, 3, 45};
    // 1451606523 mod 1000 is 523, and 523 * 1000 + 45 gives 523045.
    EXPECT_EQ(NvrASessionId(t), "523045");
    platform::SystemTime z{2016, 1, 5, 1, 0, 0, 0, 7};
    EXPECT_EQ(NvrASessionId(z), "400007");
    // This one reads the real clock, so only the length can be checked. When the seconds remainder
    // is below 100, six characters need leading zeros.
    EXPECT_EQ(NewNvrASessionId().size(), 6u);
}

TEST(NvrRequests, SpeedRules) {
    using C = PlaybackCommand;
    int f = 1, b = 1;
    std::vector<int> forwards;
    for (int i = 0; i < 6; ++i) {
        ApplySpeedRule(C::kFastForward, f, b);
        forwards.push_back(f);
        EXPECT_EQ(b, 1);
    }
    // The speed doubles up to 16 and then wraps to 2, not to 1, while backward stays at 1.
    EXPECT_EQ(forwards, (std::vector<int>{2, 4, 8, 16, 2, 4}));
    ApplySpeedRule(C::kPause, f, b);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(b, 0);
    // Doubling the paused value 0 would stay at 0, so leaving pause has to start from 2.
    ApplySpeedRule(C::kFastForward, f, b);  // from pause
    EXPECT_EQ(f, 2);
    // Changing direction puts forward back to 1 and starts backward at 2, so the old speed is not
    // carried over.
    ApplySpeedRule(C::kFastBackward, f, b);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(b, 2);
    ApplySpeedRule(C::kPause, f, b);
    ApplySpeedRule(C::kFastBackward, f, b);
    EXPECT_EQ(b, 2);
    ApplySpeedRule(C::kPlay, f, b);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(b, 1);
}

TEST(NvrRequests, ActionPaths) {
    using C = PlaybackCommand;
    // One command may need several requests, and their order matters: the A type sets the play
    // mode before it plays, while the E type puts direction and speed in one request. Pause
    // carries no speed for either.
    const struct {
        C command;
        int type, forward, backward;
        std::vector<std::string> paths;
    } cases[] = {
        {C::kPause,
         kCameraTypeNvrE,
         0,
         0,
         {"/cgi-bin/"
          "Playback.cgi?cmd=stream_ctrl&stream_id=ID&camera=2&audio=0&video_type=1&action=pause"}},
        {C::kPlay,
         kCameraTypeNvrE,
         1,
         1,
         {"/cgi-bin/"
          "Playback.cgi?cmd=stream_ctrl&stream_id=ID&camera=2&audio=0&video_type=1&action=fast-"
          "forward&speed=1"}},
        {C::kFastBackward,
         kCameraTypeNvrE,
         1,
         8,
         {"/cgi-bin/"
          "Playback.cgi?cmd=stream_ctrl&stream_id=ID&camera=2&audio=0&video_type=1&action=fast-"
          "backward&speed=8"}},
        {C::kPause, kCameraTypeNvrA, 0, 0, {"/Media/SyncPlayback/pause?syncsession=ID"}},
        {C::kPlay,
         kCameraTypeNvrA,
         1,
         1,
         {"/Media/SyncPlayback/SetPlayMode?syncsession=ID&action=F&playrate=1",
          "/Media/SyncPlayback/play?syncsession=ID"}},
        {C::kFastForward,
         kCameraTypeNvrA,
         4,
         1,
         {"/Media/SyncPlayback/SetPlayMode?syncsession=ID&action=F&playrate=4",
          "/Media/SyncPlayback/play?syncsession=ID"}},
        {C::kFastBackward,
         kCameraTypeNvrA,
         1,
         16,
         {"/Media/SyncPlayback/SetPlayMode?syncsession=ID&action=B&playrate=16",
          "/Media/SyncPlayback/play?syncsession=ID"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        // Camera 18 is second in the second group, hence camera=2 and video_type=1 in the E paths.
        // The A action paths name only the session.
        for (const auto& a : PlaybackActions(c.command, c.type, c.forward, c.backward))
            paths.push_back(NvrActionPath(c.type, 18, "ID", a));
        EXPECT_EQ(paths, c.paths);
    }
}

TEST(NvrRequests, ActionsAreSentOnlyWhileTheMediaStreamIsOpen) {
    FakeHttpServer server;
    // Two replies cover exactly the mode and play requests of the one command that gets through.
    for (int i = 0; i < 2; ++i) server.add(Script().send(FakeHttpServer::ok("")));
    const CameraTarget t = Target(kCameraTypeNvrA, 3, server.port());
    HttpClient media;
    PlaybackSpeeds speeds;
    speeds.forward = 1;
    speeds.backward = 1;
    RunPlaybackCommand(PlaybackCommand::kFastForward, t, media, "777", speeds);
    EXPECT_TRUE(Paths(server).empty());
    EXPECT_EQ(speeds.forward.load(), 2);  // the speeds change all the same
    // With the stream closed, the action reports 1 without contacting the server.
    EXPECT_EQ(SendAction(t, media, "777", "pause"), 1);

    // From here media counts as open, and the held script keeps it that way while actions go to
    // the fake server.
    SocketFeed feed(media, "", Script().hold());
    RunPlaybackCommand(PlaybackCommand::kFastForward, t, media, "777", speeds);
    EXPECT_EQ(speeds.forward.load(), 4);
    // The speed is updated before the paths are built, so playrate is 4. The command issued while
    // closed is not sent later.
    EXPECT_EQ(Paths(server),
              (std::vector<std::string>{
                  "/Media/SyncPlayback/SetPlayMode?syncsession=777&action=F&playrate=4",
                  "/Media/SyncPlayback/play?syncsession=777"}));
    EXPECT_EQ(SendAction(t, media, "777", "pause"), 1);  // no reply scripted: the request fails
    media.Close();
}

TEST(NvrRequests, RegisterAndStreamRequests) {
    // Seven replies are used in order: register, start, an empty register, three for the A
    // playback start and one for the plain stream.
    FakeHttpServer server;
    server.add(Script().send(FakeHttpServer::ok("A1B2")));
    server.add(Script().send(FakeHttpServer::ok("")));
    server.add(Script().send(FakeHttpServer::ok("")));
    server.add(Script().send(FakeHttpServer::ok("")));
    server.add(Script().send(FakeHttpServer::ok("")));
    server.add(Script().send(FakeHttpServer::ok("")));
    server.add(Script().send(FakeHttpServer::ok("")));

    CameraTarget nvrE = Target(kCameraTypeNvrE, 17, server.port());
    std::string id;
    HttpClient client;
    ASSERT_EQ(RegisterNvrEStream(client, nvrE, id), 0);
    EXPECT_EQ(id, "A1B2");
    // Registering closes its connection, which frees the same client for the stream request that
    // follows.
    EXPECT_EQ(client.connected.load(), 0);
    ASSERT_EQ(RequestNvrStream(client, nvrE, id, 1451606400u), 0);
    EXPECT_EQ(client.connected.load(), 1);  // the connection now carries the media
    client.Close();
    // An empty register reply ends the start.
    EXPECT_EQ(RegisterNvrEStream(client, nvrE, id), -1);
    // The earlier "A1B2" must be cleared on failure, so a caller cannot go on with an old
    // identifier.
    EXPECT_TRUE(id.empty());

    CameraTarget nvrA = Target(kCameraTypeNvrA, 5, server.port());
    // With a session, the A type opens the stream, sets the time and then plays: three requests.
    // The camera number goes out as it is, without mask or group.
    ASSERT_EQ(RequestNvrStream(client, nvrA, "042007", 1451606400u), 0);
    client.Close();
    // Lets the requests of this start arrive before the next one, because the final comparison
    // depends on their order.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An empty session selects the single streaming request, which has no session or time in it.
    ASSERT_EQ(RequestNvrStream(client, nvrA, "", 0), 0);
    client.Close();
    EXPECT_EQ(
        Paths(server),
        (std::vector<std::string>{
            "/cgi-bin/Playback.cgi?cmd=register_stream",
            "/cgi-bin/Playback.cgi?cmd=stream_ctrl&stream_id=A1B2&camera=1&audio=0&video_type=1"
            "&action=start&start_time=1451606400",
            "/cgi-bin/Playback.cgi?cmd=register_stream",
            "/Media/SyncPlayback?deviceid=5&syncsession=042007",
            "/Media/SyncPlayback/SetCurrentTime?syncsession=042007&currenttime=1451606400000",
            "/Media/SyncPlayback/Play?syncsession=042007",
            "/Media/Streaming?deviceid=5",
        }));
}

TEST(NvrRequests, RegisterReplyLosesTrailingLineBreaksAndSpace) {
    struct Case {
        const char* body;
        int result;
        const char* id;
    };
    const Case cases[] = {
        {"A1B2\r\n", 0, "A1B2"},   {"A1B2\n", 0, "A1B2"}, {"A1B2 \t\r\n\r\n", 0, "A1B2"},
        {"A1 B2\r\n", 0, "A1 B2"},  // only the end is trimmed
        {"\r\n", -1, ""},           // nothing left: no identifier
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // A new server for each case ties the one scripted reply to the one registration.
        FakeHttpServer server;
        server.add(Script().send(FakeHttpServer::ok(c.body)));
        // Starting from a non-empty value shows that the identifier is overwritten on success and
        // emptied on failure.
        std::string id = "stale";
        HttpClient client;
        EXPECT_EQ(RegisterNvrEStream(client, Target(kCameraTypeNvrE, 1, server.port()), id),
                  c.result);
        EXPECT_EQ(id, c.id);
    }
}

}  // namespace
}  // namespace halvue
