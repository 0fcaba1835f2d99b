// halvue-camsim from the outside: each path answers as cameras and recorders do, checked
// byte by byte and with ffprobe, plus authentication, faults and the command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "support/camsim_process.h"
#include "test_http.h"

using camsim_test::get;
using camsim_test::RawConnection;
using halvue::test::CamsimProcess;

namespace {

constexpr int64_t kStart = 1451606400;  // 2016-01-01 00:00:00 UTC

// The tests lean on these values: the probes expect 320x240, the frame counts and times assume 10
// frames a second, and camera 3 is refused because there are two.
std::vector<std::string> withDefaults(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--size", "320x240", "--fps", "10", "--cameras", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

struct Sim {
    CamsimProcess process;
    int port = 0;
    // A failed start does not stop the test body, since a constructor cannot use ASSERT. The port
    // is copied only after start, because the process may have been given any free one.
    explicit Sim(std::vector<std::string> extra = {}) {
        if (!process.start(withDefaults(std::move(extra))))
            ADD_FAILURE() << process.error();
        port = process.port();
    }
};

// Each byte passes through uint8_t first: where char is signed, 0xFF would otherwise widen to
// 0xFFFFFFFF and spoil the higher bytes. Bytes 2C 00 00 00 give 44. The caller must make sure that
// at + 3 lies inside the string.
uint32_t le32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// Looks at the start and end markers only, not at what lies between. The size test keeps the two
// markers from overlapping in a very short string.
bool isJpeg(const std::string& s) {
    return s.size() > 4 && s.compare(0, 2, "\xFF\xD8") == 0 &&
           s.compare(s.size() - 2, 2, "\xFF\xD9") == 0;
}

// Runs ffprobe on a file or URL and returns "codec,width,height".
std::string probe(const std::string& format, const std::string& input) {
    // The input is in single quotes because the URLs contain ? and &, which the shell would
    // interpret. head keeps one line if ffprobe prints several, and its line end stays in the
    // result, so expected values end in \n.
    return camsim_test::run("ffprobe -v error -f " + format +
                            " -show_entries stream=codec_name,width,height -of csv=p=0 '" + input +
                            "' | head -1");
}

std::string writeTemp(const std::string& data) {
    // mkstemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The file outlives the function; the caller unlinks it.
    char path[] = "/tmp/camsim-test-XXXXXX";
    const int fd = mkstemp(path);
    [[maybe_unused]] ssize_t n = write(fd, data.data(), data.size());
    close(fd);
    return path;
}

}  // namespace

// ---- Motion-JPEG ---------------------------------------------------------------------------

TEST(CamsimMjpeg, EveryMjpegPathIsReadableByFfprobe) {
    Sim sim;
    for (const std::string path :
         {"/nph-c.cgi", "/cgi-bin/cmd/encoder?CHANNEL=2&GET_STREAM=VIDEO", "/video1.mjpg"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(probe("mpjpeg", "http://127.0.0.1:" + std::to_string(sim.port) + path),
                  "mjpeg,320,240\n");
        // The log is written by another process, so the line is waited for instead of being looked
        // up once.
        EXPECT_TRUE(sim.process.waitForLog("\"GET " + path + "\" 200"));
    }
}

TEST(CamsimMjpeg, MultipartPartsCarryContentLengthAndWholeJpegs) {
    Sim sim;
    // This stream has no end of its own, so the byte and time limits end the read. The cut may
    // fall inside a picture; the checks below need at least two parts from what came before it.
    const auto r = get(sim.port, "/nph-c.cgi", "", 150000, 5);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("multipart/x-mixed-replace;boundary=camsimframe"), std::string::npos);
    const auto parts = camsim_test::parseParts(r.body, "camsimframe");
    ASSERT_GE(parts.size(), 2u);
    for (const auto& p : parts) EXPECT_TRUE(isJpeg(p));
}

TEST(CamsimMjpeg, FramingOptions) {
    {
        Sim sim({"--mjpeg-framing", "bare"});
        const auto r = get(sim.port, "/nph-c.cgi", "", 100000, 5);
        EXPECT_EQ(r.body.compare(0, 2, "\xFF\xD8"), 0) << "bare images start at once";
        const std::string file = writeTemp(r.body);
        EXPECT_EQ(probe("mjpeg", file), "mjpeg,320,240\n");
        unlink(file.c_str());
    }
    {
        Sim sim({"--mjpeg-framing", "no-length"});
        const auto r = get(sim.port, "/nph-c.cgi", "", 100000, 5);
        // The blank line directly after Content-Type proves that no other header follows it, and
        // the image must begin right behind.
        EXPECT_NE(r.body.find("--camsimframe\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD8"),
                  std::string::npos);
        EXPECT_EQ(r.body.find("Content-Length"), std::string::npos);
    }
    {
        Sim sim({"--close-each"});
        // The limit of 4 MiB is far above one small picture, so closed can be put down to the
        // server ending the body and not to the reader stopping.
        const auto r = get(sim.port, "/nph-c.cgi", "", 1 << 22, 5);
        EXPECT_TRUE(r.closed);
        const auto parts = camsim_test::parseParts(r.body, "camsimframe");
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(isJpeg(parts[0]));
    }
}

// ---- configuration probes ------------------------------------------------------------------

TEST(CamsimProbes, AnswersAreQuotedAsConfigured) {
    // Two settings are visible in the answers: an empty RTSP access name turns its query into a
    // 404, and {s} is replaced by the stream number, so stream 4 answers stream4/video.mjpg.
    Sim sim(
        {"--encoder-codec", "H264", "--rtsp-access", "", "--http-access", "stream{s}/video.mjpg"});
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/cgi-bin/cmd/encoder?CHANNEL=2&VIDEO_ENCODER", 200, "VIDEO_ENCODER='H264'\r\n"},
        {"/cgi-bin/cmd/encoder?CHANNEL=3&VIDEO_ENCODER", 404, ""},  // only two cameras
        {"/cgi-bin/admin/getparam.cgi?videoin_c0_s4_codectype", 200,
         "videoin_c0_s4_codectype='mjpeg'\r\n"},
        {"/cgi-bin/admin/getparam.cgi?network_http_s4_accessname", 200,
         "network_http_s4_accessname='stream4/video.mjpg'\r\n"},
        {"/cgi-bin/admin/getparam.cgi?network_rtsp_s0_accessname", 404, ""},
        {"/cgi-bin/admin/getparam.cgi?network_http_s10_accessname", 404, ""},
        {"/no/such/path", 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto r = get(sim.port, c.target);
        EXPECT_EQ(r.status, c.status);
        // An empty body in the table means "not checked", not "must be empty".
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body);
        }
    }
    // The HTTP access name is a working Motion-JPEG path.
    EXPECT_EQ(
        probe("mpjpeg", "http://127.0.0.1:" + std::to_string(sim.port) + "/stream4/video.mjpg"),
        "mjpeg,320,240\n");
}

TEST(CamsimProbes, FailRulesAndDefaults) {
    // The rule names just the beginning of a target, followed by the status. It catches
    // network_http_s0_accessname, while the network_rtsp query on the same path still gets its
    // normal answer.
    Sim sim({"--fail", "/cgi-bin/admin/getparam.cgi?network_http=503"});
    EXPECT_EQ(get(sim.port, "/cgi-bin/admin/getparam.cgi?network_http_s0_accessname").status, 503);
    const auto rtsp = get(sim.port, "/cgi-bin/admin/getparam.cgi?network_rtsp_s2_accessname");
    EXPECT_EQ(rtsp.body, "network_rtsp_s2_accessname='live2'\r\n");
    EXPECT_EQ(get(sim.port, "/cgi-bin/cmd/encoder?CHANNEL=1&VIDEO_ENCODER").body,
              "VIDEO_ENCODER='MJPEG'\r\n");
}

// ---- authentication ------------------------------------------------------------------------

TEST(CamsimAuth, EveryPathNeedsTheRightCredentials) {
    const std::string target = "/cgi-bin/cmd/encoder?CHANNEL=1&VIDEO_ENCODER";
    {
        Sim sim({"--auth", "basic", "--user", "admin", "--password", "pw-basic-7"});
        const auto none = get(sim.port, target);
        EXPECT_EQ(none.status, 401);
        EXPECT_NE(none.head.find("WWW-Authenticate: Basic realm="), std::string::npos);
        EXPECT_EQ(get(sim.port, target, camsim_test::basicHeader("admin", "wrong")).status, 401);
        // The password is right here and the user name wrong, so the server must compare both.
        EXPECT_EQ(get(sim.port, target, camsim_test::basicHeader("other", "pw-basic-7")).status,
                  401);
        EXPECT_EQ(get(sim.port, target, camsim_test::basicHeader("admin", "pw-basic-7")).status,
                  200);
        EXPECT_EQ(get(sim.port, "/nph-c.cgi", "", 10, 3).status, 401);
        // Taken after all the requests, so the checks cover refused logins as well as the accepted
        // one. The user name may appear in the log, the password may not.
        const std::string log = sim.process.log();
        EXPECT_EQ(log.find("pw-basic-7"), std::string::npos);
        EXPECT_EQ(log.find("YWRtaW46"), std::string::npos) << "no Authorization value in the log";
        EXPECT_NE(log.find("200 user=admin"), std::string::npos);
    }
    {
        Sim sim({"--auth", "digest", "--user", "admin", "--password", "pw-digest-9"});
        const auto challenge = get(sim.port, target);
        EXPECT_EQ(challenge.status, 401);
        // realm, nonce and qop in this order, as clients search for them.
        const size_t realm = challenge.head.find("WWW-Authenticate: Digest realm=\"");
        const size_t nonce = challenge.head.find("nonce=\"");
        const size_t qop = challenge.head.find("qop=\"auth\"");
        ASSERT_NE(realm, std::string::npos);
        EXPECT_LT(realm, nonce);
        // Together with the check on qop below this also proves that nonce was found: a missing
        // nonce would be npos, which is not less than a real position.
        EXPECT_LT(nonce, qop);
        ASSERT_NE(qop, std::string::npos);

        // The last argument is the request count that goes with the nonce. Sending the same header
        // twice repeats count 1 and is refused; count 2 with the same nonce is accepted, so a
        // client need not fetch a new challenge for each request.
        const std::string good =
            camsim_test::digestHeader(challenge.head, "admin", "pw-digest-9", target, 1);
        EXPECT_EQ(get(sim.port, target, good).status, 200);
        EXPECT_EQ(get(sim.port, target, good).status, 401) << "a replayed response is refused";
        EXPECT_EQ(get(sim.port, target,
                      camsim_test::digestHeader(challenge.head, "admin", "pw-digest-9", target, 2))
                      .status,
                  200);
        // A count not used before, so the refusal comes from the wrong password and not from the
        // replay check. The cases below keep raising it for the same reason.
        EXPECT_EQ(get(sim.port, target,
                      camsim_test::digestHeader(challenge.head, "admin", "wrong", target, 3))
                      .status,
                  401);
        // The digest covers its uri: it does not open another path.
        const auto other =
            camsim_test::digestHeader(challenge.head, "admin", "pw-digest-9", target, 4);
        EXPECT_EQ(get(sim.port, "/cgi-bin/cmd/encoder?CHANNEL=2&VIDEO_ENCODER", other).status, 401);
        // A nonce the server never issued.
        const std::string forged =
            "WWW-Authenticate: Digest realm=\"halvue-camsim\", nonce=\"00112233\", qop=\"auth\"";
        // User, password and target are all correct, which leaves the unknown nonce as the reason
        // for the 401.
        EXPECT_EQ(get(sim.port, target,
                      camsim_test::digestHeader(forged, "admin", "pw-digest-9", target, 5))
                      .status,
                  401);
        EXPECT_EQ(sim.process.log().find("pw-digest-9"), std::string::npos);
        EXPECT_EQ(sim.process.log().find("response="), std::string::npos);
    }
}

// ---- NVR-E ---------------------------------------------------------------------------------

namespace {

// Uses EXPECT because ASSERT needs a function returning void. After a failure the body is still
// returned, whatever it holds.
std::string registerStream(int port) {
    const auto r = get(port, "/cgi-bin/Playback.cgi?cmd=register_stream");
    EXPECT_EQ(r.status, 200);
    return r.body;
}

// The camera is given as one bit in mask, and type picks the group of sixteen. Mask 2 with type 0
// is camera 2, mask 4 with type 0 is camera 3, and mask 1 with type 1 is camera 17.
std::string nvrEStart(const std::string& id, int mask, int type, int64_t start) {
    return "/cgi-bin/Playback.cgi?cmd=stream_ctrl&stream_id=" + id +
           "&camera=" + std::to_string(mask) + "&audio=0&video_type=" + std::to_string(type) +
           "&action=start&start_time=" + std::to_string(start);
}

// The action is appended unescaped at the end of the URL, so callers can add parameters to it, as
// in "fast-forward&speed=8". The camera bit is fixed at 2 and matches the stream started in the
// test that steers it.
std::string nvrEAction(const std::string& id, const std::string& action) {
    return "/cgi-bin/Playback.cgi?cmd=stream_ctrl&stream_id=" + id +
           "&camera=2&audio=0&video_type=0&action=" + action;
}

}  // namespace

TEST(CamsimNvrE, PlaybackStreamsH264FramesFromTheStartTime) {
    Sim sim;
    const std::string id = registerStream(sim.port);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos)
        << "no line end in the identifier";

    // About 25 frames are due in 2.5 seconds at 10 a second. The bounds below are looser, at least
    // 10 frames and at most 3 seconds of stream time, to allow for a slow machine.
    const auto r = get(sim.port, nvrEStart(id, 2, 0, kStart), "", 1 << 20, 2.5);
    EXPECT_EQ(r.status, 200);
    const auto frames = camsim_test::parseNvrFrames(r.body);
    ASSERT_GE(frames.size(), 10u);
    EXPECT_EQ(frames.front().time, kStart);
    EXPECT_LE(frames.back().time, kStart + 3);
    std::string video;
    // Joined without their headers, the payloads form a plain H.264 stream that ffprobe can read
    // as a file.
    for (const auto& f : frames) video += f.payload;
    const std::string file = writeTemp(video);
    EXPECT_EQ(probe("h264", file), "h264,320,240\n");
    const std::string frameCount = camsim_test::run(
        "ffprobe -v error -f h264 -count_frames -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        file);
    // ffprobe counts the frames it could decode. Equality with the parsed count shows that the
    // stream begins at a decodable frame and that no payload was cut or lost.
    EXPECT_EQ(std::stoul(frameCount), frames.size()) << "every frame decodes";
    unlink(file.c_str());
}

TEST(CamsimNvrE, RequestsThatDoNotNameAStreamOrCameraAreRefused) {
    Sim sim;
    const std::string id = registerStream(sim.port);
    // Mask and type are valid here, so the 404 is due to the identifier alone; the lines below use
    // a registered one. Naming something that does not exist gives 404, while a request that makes
    // no sense, such as two camera bits or an unknown action, gives 400.
    EXPECT_EQ(get(sim.port, nvrEStart("999999", 1, 0, kStart)).status, 404);
    EXPECT_EQ(get(sim.port, nvrEStart(id, 4, 0, kStart)).status, 404);  // camera 3 of 2
    EXPECT_EQ(get(sim.port, nvrEStart(id, 1, 1, kStart)).status, 404);  // camera 17
    EXPECT_EQ(get(sim.port, nvrEStart(id, 3, 0, kStart)).status, 400);  // two bits
    EXPECT_EQ(get(sim.port, nvrEAction(id, "rewind")).status, 400);
}

TEST(CamsimNvrE, ActionsChangeWhatIsStreamed) {
    Sim sim;
    const std::string id = registerStream(sim.port);
    RawConnection stream(sim.port, nvrEStart(id, 2, 0, kStart));
    ASSERT_EQ(stream.readHead(), 200);
    // Returns the frames that arrive during the given seconds, not a time. The byte limit is
    // SIZE_MAX, so the clock alone ends the read while the connection stays open.
    auto lastTime = [&](double seconds) {
        stream.body().clear();
        stream.readBody(SIZE_MAX, seconds);
        std::string rest;
        const auto frames = camsim_test::parseNvrFrames(stream.body(), &rest);
        stream.body() = rest;
        return frames;
    };
    // The result is dropped on purpose: this lets the stream run at normal speed before the speed
    // is changed.
    lastTime(1.0);
    // Control requests travel on connections of their own while the stream stays open; the
    // identifier links the two.
    ASSERT_EQ(get(sim.port, nvrEAction(id, "fast-forward&speed=8")).status, 200);
    auto frames = lastTime(1.5);
    ASSERT_GE(frames.size(), 5u);
    const int64_t fastEnd = frames.back().time;
    // At speed 8, 1.5 seconds of reading cover about 12 seconds of stream time. Half of that is
    // enough to pass.
    EXPECT_GE(fastEnd - frames.front().time, 6) << "speed 8 moves eight seconds a second";

    ASSERT_EQ(get(sim.port, nvrEAction(id, "fast-backward&speed=4")).status, 200);
    frames = lastTime(1.5);
    ASSERT_GE(frames.size(), 5u);
    // Playback turns round from where fast-forward had got to. At speed 4 it goes back about 6
    // seconds in this span, which must bring it below the last forward time.
    EXPECT_LT(frames.back().time, fastEnd);

    ASSERT_EQ(get(sim.port, nvrEAction(id, "pause")).status, 200);
    // Swallows frames that were already on their way when the pause was accepted, so they do not
    // count as paused ones.
    lastTime(0.3);
    frames = lastTime(2.5);
    ASSERT_GE(frames.size(), 1u) << "a paused stream keeps the connection alive";
    // A running stream would bring about 25 frames in 2.5 seconds, so at most 4 shows that it
    // really paused. The loop below adds that the time stands still.
    EXPECT_LE(frames.size(), 4u);
    for (const auto& f : frames) EXPECT_EQ(f.time, frames.front().time);

    // Going forward at speed 1 serves as the way to resume after a pause.
    ASSERT_EQ(get(sim.port, nvrEAction(id, "fast-forward&speed=1")).status, 200);
    frames = lastTime(1.0);
    EXPECT_GE(frames.size(), 5u);
}

// ---- NVR-A ---------------------------------------------------------------------------------

TEST(CamsimNvrA, SyncPlaybackStartsAtTheTimeSetAndSwitchesCodec) {
    Sim sim({"--switch-codec-after", "5"});
    // The client picks the syncsession number, and the control requests use it to find this
    // stream. The stream is opened first, then the time is set, then Play is sent; the first part
    // must already carry the time that was set.
    RawConnection stream(sim.port, "/Media/SyncPlayback?deviceid=2&syncsession=123456");
    ASSERT_EQ(stream.readHead(), 200);
    EXPECT_NE(stream.head().find("boundary=camsimnvr"), std::string::npos);
    // currenttime is in milliseconds, hence the three zeros added to the seconds: 1451606400
    // becomes 1451606400000.
    EXPECT_EQ(get(sim.port, "/Media/SyncPlayback/SetCurrentTime?syncsession=123456&currenttime=" +
                                std::to_string(kStart) + "000")
                  .status,
              200);
    EXPECT_EQ(get(sim.port, "/Media/SyncPlayback/Play?syncsession=123456").status, 200);
    stream.readBody(SIZE_MAX, 1.5);
    const auto parts = camsim_test::parseParts(stream.body(), "camsimnvr");
    ASSERT_GE(parts.size(), 8u);
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto& p = parts[i];
        ASSERT_GT(p.size(), 44u);
        // The length 4 is given explicitly because the text starts with zero bytes; without it the
        // string would end up empty.
        EXPECT_EQ(p.compare(0, 4, std::string("\0\0\x01\xB2", 4)), 0);
        EXPECT_GT(le32(p, 8), 32u);
        // Bytes 12 to 15 hold the time in whole seconds, lowest byte first. At 10 parts a second,
        // parts 0 to 9 must show kStart and part 10 kStart + 1.
        EXPECT_EQ(static_cast<int32_t>(le32(p, 12)), kStart + static_cast<int64_t>(i) / 10);
        EXPECT_EQ(p[4], i < 5 ? 5 : 4) << "part " << i;
        if (i >= 5) {
            // Past the 44-byte header the rest of the part must be one whole JPEG, with nothing
            // after its end marker.
            EXPECT_TRUE(isJpeg(p.substr(44)));
        }
    }
}

TEST(CamsimNvrA, PlayModeAndPause) {
    Sim sim;
    RawConnection stream(sim.port, "/Media/SyncPlayback?deviceid=1&syncsession=654321");
    ASSERT_EQ(stream.readHead(), 200);
    get(sim.port, "/Media/SyncPlayback/SetCurrentTime?syncsession=654321&currenttime=" +
                      std::to_string(kStart) + "000");
    // The mode is set before playing starts, so the first pictures already run backward.
    EXPECT_EQ(
        get(sim.port, "/Media/SyncPlayback/SetPlayMode?syncsession=654321&action=B&playrate=16")
            .status,
        200);
    // Written in lower case here and as Play in the test above; the server has to accept both.
    EXPECT_EQ(get(sim.port, "/Media/SyncPlayback/play?syncsession=654321").status, 200);
    stream.readBody(SIZE_MAX, 1.2);
    auto parts = camsim_test::parseParts(stream.body(), "camsimnvr");
    ASSERT_GE(parts.size(), 5u);
    // At 16x, 1.2 seconds of reading go back about 19 seconds, so a limit of 10 leaves room for a
    // slow start.
    EXPECT_LE(static_cast<int32_t>(le32(parts.back(), 12)), kStart - 10) << "backward at 16x";

    EXPECT_EQ(get(sim.port, "/Media/SyncPlayback/pause?syncsession=654321").status, 200);
    // X is not a known action. It must be refused with 400 even though the session exists and
    // playrate is valid.
    EXPECT_EQ(
        get(sim.port, "/Media/SyncPlayback/SetPlayMode?syncsession=654321&action=X&playrate=2")
            .status,
        400);
    // Takes in what was sent before the pause, and the clear below throws it away, so that the
    // next 2.2 seconds are counted on their own.
    stream.readBody(SIZE_MAX, 0.3);
    stream.body().clear();
    stream.readBody(SIZE_MAX, 2.2);
    parts = camsim_test::parseParts(stream.body(), "camsimnvr");
    EXPECT_LE(parts.size(), 4u) << "paused: one picture a second";
}

TEST(CamsimNvrA, LiveStreamCarriesCurrentTimesAndStartsWithAKeyFrame) {
    Sim sim;
    const auto r = get(sim.port, "/Media/Streaming?deviceid=1", "", 1 << 20, 1.5);
    EXPECT_EQ(r.status, 200);
    const auto parts = camsim_test::parseParts(r.body, "camsimnvr");
    ASSERT_GE(parts.size(), 5u);
    // Taken after reading for 1.5 seconds, so the first parts are already that old. The tolerance
    // of 3 seconds covers this as well as the rounding to whole seconds.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::string video;
    for (const auto& p : parts) {
        EXPECT_EQ(p[4], 5);
        EXPECT_NEAR(static_cast<int32_t>(le32(p, 12)), now, 3);
        video += p.substr(44);
    }
    // An H.264 start code must come first. ffprobe then has to find the picture size in the joined
    // payloads, which it can do only if the stream carries its parameter sets.
    EXPECT_EQ(video.compare(0, 4, std::string("\0\0\0\x01", 4)), 0);
    const std::string file = writeTemp(video);
    EXPECT_EQ(probe("h264", file), "h264,320,240\n");
    unlink(file.c_str());
    EXPECT_EQ(get(sim.port, "/Media/Streaming?deviceid=3").status, 404);
}

// ---- faults --------------------------------------------------------------------------------

TEST(CamsimFaults, EndAfterClosesTheStream) {
    Sim sim({"--end-after", "1"});
    const std::string id = registerStream(sim.port);
    const auto start = std::chrono::steady_clock::now();
    // The limits of 16 MiB and 8 seconds lie well beyond what one second of video needs. An end
    // within 4 seconds is therefore the server's doing.
    const auto r = get(sim.port, nvrEStart(id, 1, 0, kStart), "", 1 << 24, 8);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(r.closed);
    EXPECT_LT(took, 4.0);
    EXPECT_GE(camsim_test::parseNvrFrames(r.body).size(), 5u);
    EXPECT_TRUE(get(sim.port, "/Media/Streaming?deviceid=1", "", 1 << 24, 8).closed);
}

TEST(CamsimFaults, StallKeepsTheConnectionOpenButSilent) {
    Sim sim({"--stall-after", "0.5"});
    RawConnection stream(sim.port, "/nph-c.cgi");
    ASSERT_EQ(stream.readHead(), 200);
    // Reads past the stall at 0.5 seconds, so the data still under way has arrived before the size
    // is noted.
    stream.readBody(SIZE_MAX, 1.0);
    const size_t before = stream.body().size();
    EXPECT_GT(before, 0u);
    stream.readBody(SIZE_MAX, 1.5);
    EXPECT_EQ(stream.body().size(), before);
    // This is what tells a stall from an ended stream: no more bytes, yet the connection is still
    // up.
    EXPECT_FALSE(stream.closed());
}

TEST(CamsimFaults, GarbageBeforeAndBetweenFrames) {
    Sim sim({"--garbage-lead", "2", "--garbage-every", "3"});
    const std::string id = registerStream(sim.port);
    const auto r = get(sim.port, nvrEStart(id, 1, 0, kStart), "", 1 << 20, 1.5);
    // Two leading units of ten bytes make 20, so the first real frame starts at index 20 and at
    // least 21 bytes are needed to look at it.
    ASSERT_GE(r.body.size(), 21u);
    // Ten bytes per unit: a reader that skips a non-frame stays aligned.
    EXPECT_EQ(r.body.substr(0, 20), "GARBAGE!GAGARBAGE!GA");
    EXPECT_EQ(static_cast<uint8_t>(r.body[20]), 0x80);
    EXPECT_GE(camsim_test::parseNvrFrames(r.body).size(), 6u) << "frames follow, aligned";

    const auto a = get(sim.port, "/Media/Streaming?deviceid=1", "", 1 << 20, 1.5);
    const auto parts = camsim_test::parseParts(a.body, "camsimnvr");
    // Parts 0 and 1 are the leading garbage, 2 to 4 are three frames, and part 5 is the garbage
    // due after every third frame. Six parts are the least that show both options.
    ASSERT_GE(parts.size(), 6u);
    EXPECT_EQ(parts[0].substr(0, 8), "GARBAGE!");
    EXPECT_EQ(parts[1].substr(0, 8), "GARBAGE!");
    EXPECT_EQ(parts[5].substr(0, 8), "GARBAGE!");
}

// ---- process -------------------------------------------------------------------------------

TEST(CamsimProcess, BadOptionsGiveOneErrorLineAndFail) {
    const std::string bin = halvue::test::camsimBinary();
    // From the third entry on, a usable port is given, so the port cannot be what is refused. The
    // strings pass through a shell, which is why the codec with an apostrophe stands in double
    // quotes.
    for (const std::string args :
         {"", "--port 99999", "--port 0 --size 640", "--port 0 --auth digest",
          "--port 0 --auth basic --user a", "--port 0 --user a --password b", "--port 0 --bogus 1",
          "--port 0 --fps 0", "--port 0 --http-access ../x", "--port 0 --encoder-codec \"a'b\"",
          "--port 0 --mjpeg-framing odd", "--port 0 --log /nonexistent/dir/log"}) {
        SCOPED_TRACE(args);
        int status = 0;
        // timeout stops a server that wrongly accepts its options and keeps running. Such a run
        // also ends with a non-zero status, so the checks on the output are needed to tell it from
        // a proper refusal.
        const std::string out = camsim_test::run("timeout 10 " + bin + " " + args, &status);
        EXPECT_NE(status, 0);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(out.rfind("halvue-camsim: ", 0), 0u) << out;
    }
}

TEST(CamsimProcess, EndsCleanlyOnSigtermWhileServing) {
    Sim sim;
    RawConnection stream(sim.port, "/nph-c.cgi");
    ASSERT_EQ(stream.readHead(), 200);
    // A second kind of client: its session has been opened but not played, so the server must also
    // be able to end while a connection is just waiting.
    RawConnection idle(sim.port, "/Media/SyncPlayback?deviceid=1&syncsession=111111");
    ASSERT_EQ(idle.readHead(), 200);
    EXPECT_EQ(sim.process.stop(5), 0);
    // Pictures sent before the end may still be buffered, so they are read first; the close shows
    // up only after them.
    stream.readBody(SIZE_MAX, 2);
    EXPECT_TRUE(stream.closed());
}

TEST(CamsimProcess, ManyClientsShareOneFeed) {
    Sim sim;
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 12; ++i)
        clients.push_back(std::make_unique<RawConnection>(sim.port, "/nph-c.cgi"));
    for (auto& c : clients) ASSERT_EQ(c->readHead(), 200);
    // The short read and the clear drop the pictures from the start-up phase, when the clients had
    // not all joined yet.
    for (auto& c : clients) c->readBody(SIZE_MAX, 0.1);
    for (auto& c : clients) c->body().clear();
    // Nobody reads during this second, so the pictures for all twelve clients pile up in their
    // connections. Each client must then hold at least 5 of the roughly 10 due, which fails if one
    // client's feed holds up or starves the others.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (auto& c : clients) {
        c->readBody(SIZE_MAX, 0.2);
        EXPECT_GE(camsim_test::parseParts(c->body(), "camsimframe").size(), 5u);
    }
}
