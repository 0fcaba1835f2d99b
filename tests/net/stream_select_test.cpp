#include "halvue/net/stream_select.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/http_fake_server.h"

namespace halvue {
namespace {

using test::FakeHttpServer;
using test::Script;

std::string PathOf(const std::string& request) {
    const auto start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

struct SelectCase {
    const char* name;
    int type, model, number;
    std::vector<std::string> replies;  // one per probe connection
    StreamKind kind;
    std::string path;  // "{port}" stands for the HTTP port
    std::vector<std::string> probes;
};

TEST(StreamSelect, SelectionTable) {
    const std::string notFound = FakeHttpServer::status(404);
    auto ok = [](const std::string& body) { return FakeHttpServer::ok(body); };
    const SelectCase cases[] = {
        {"NVR-A", kCameraTypeNvrA, 21, 3, {}, StreamKind::kNvr, "", {}},
        {"NVR-E", kCameraTypeNvrE, 21, 3, {}, StreamKind::kRtsp, "", {}},
        {"model 3 ignores its number",
         kCameraTypeIp,
         3,
         25,
         {},
         StreamKind::kMjpeg,
         "/nph-c.cgi",
         {}},
        {"model 5", kCameraTypeIp, 5, 0, {}, StreamKind::kMjpeg, "/nph-c.cgi", {}},
        {"number 0", kCameraTypeIp, 22, 0, {}, StreamKind::kRtsp, "", {}},
        {"model 22 MJPEG",
         kCameraTypeIp,
         22,
         3,
         {ok("VIDEO_ENCODER='MJPEG'\r\n")},
         StreamKind::kMjpeg,
         "/cgi-bin/cmd/encoder?CHANNEL=3&GET_STREAM=VIDEO",
         {"/cgi-bin/cmd/encoder?CHANNEL=3&VIDEO_ENCODER"}},
        {"model 22 lower-case mjpeg",
         kCameraTypeIp,
         22,
         3,
         {ok("VIDEO_ENCODER='mjpeg'")},
         StreamKind::kRtsp,
         "",
         {"/cgi-bin/cmd/encoder?CHANNEL=3&VIDEO_ENCODER"}},
        {"model 21 number 20 probe fails",
         kCameraTypeIp,
         21,
         20,
         {notFound},
         StreamKind::kRtsp,
         "",
         {"/cgi-bin/cmd/encoder?CHANNEL=20&VIDEO_ENCODER"}},
        {"model 21 number 7 MJPEG",
         kCameraTypeIp,
         21,
         7,
         {ok("'MJPEG'")},
         StreamKind::kMjpeg,
         "/cgi-bin/cmd/encoder?CHANNEL=7&GET_STREAM=VIDEO",
         {"/cgi-bin/cmd/encoder?CHANNEL=7&VIDEO_ENCODER"}},
        {"model 21 number 25 RTSP access name",
         kCameraTypeIp,
         21,
         25,
         {ok("videoin_c0_s4_codectype='h264'\r\n"), ok("network_rtsp_s4_accessname='live2'\r\n")},
         StreamKind::kRtsp,
         "rtsp://u:p@127.0.0.1:{port}/live2",
         {"/cgi-bin/admin/getparam.cgi?videoin_c0_s4_codectype",
          "/cgi-bin/admin/getparam.cgi?network_rtsp_s4_accessname"}},
        {"model 21 number 21 HTTP access name",
         kCameraTypeIp,
         21,
         21,
         {ok("videoin_c0_s0_codectype='mjpeg'"), ok("network_http_s0_accessname='video.mjpg'")},
         StreamKind::kMjpeg,
         "/video.mjpg",
         {"/cgi-bin/admin/getparam.cgi?videoin_c0_s0_codectype",
          "/cgi-bin/admin/getparam.cgi?network_http_s0_accessname"}},
        {"model 21 number 21 HTTP access name fails",
         kCameraTypeIp,
         21,
         21,
         {ok("'mjpeg'"), notFound, ok("x='live'")},
         StreamKind::kRtsp,
         "rtsp://u:p@127.0.0.1:{port}/live",
         {"/cgi-bin/admin/getparam.cgi?videoin_c0_s0_codectype",
          "/cgi-bin/admin/getparam.cgi?network_http_s0_accessname",
          "/cgi-bin/admin/getparam.cgi?network_rtsp_s0_accessname"}},
        {"model 21 number 30 HTTP reply without quote",
         kCameraTypeIp,
         21,
         30,
         {ok("'mjpeg'"), ok("no name"), ok("no name either")},
         StreamKind::kRtsp,
         "",
         {"/cgi-bin/admin/getparam.cgi?videoin_c0_s9_codectype",
          "/cgi-bin/admin/getparam.cgi?network_http_s9_accessname",
          "/cgi-bin/admin/getparam.cgi?network_rtsp_s9_accessname"}},
        {"model 21 number 22 nothing answers",
         kCameraTypeIp,
         21,
         22,
         {notFound, notFound},
         StreamKind::kRtsp,
         "",
         {"/cgi-bin/admin/getparam.cgi?videoin_c0_s1_codectype",
          "/cgi-bin/admin/getparam.cgi?network_rtsp_s1_accessname"}},
        {"model 21 number 31", kCameraTypeIp, 21, 31, {}, StreamKind::kRtsp, "", {}},
        {"model 11", kCameraTypeIp, 11, 2, {}, StreamKind::kRtsp, "", {}},
        {"model 99", kCameraTypeIp, 99, 2, {}, StreamKind::kRtsp, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        for (const auto& r : c.replies) server.add(Script().send(r));
        CameraTarget t;
        t.type = c.type;
        t.model = c.model;
        t.number = c.number;
        t.httpPort = server.port();
        t.streamPort = 554;
        t.host = "127.0.0.1";
        t.user = "u";
        t.password = "p";
        HttpClient http;
        const StreamChoice choice = SelectStream(t, http);
        EXPECT_EQ(choice.kind, c.kind);
        std::string path = c.path;
        if (const auto at = path.find("{port}"); at != std::string::npos)
            path.replace(at, 6, std::to_string(server.port()));
        EXPECT_EQ(choice.path, path);
        EXPECT_EQ(http.connected.load(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::vector<std::string> probes;
        for (const auto& r : server.requests()) probes.push_back(PathOf(r));
        EXPECT_EQ(probes, c.probes);
    }
}

TEST(StreamSelect, RtspAddresses) {
    const struct {
        int type, model, number;
        const char* path;
        const char* address;
    } cases[] = {
        {kCameraTypeNvrE, 99, 1, "", "rtsp://u:p@cam:554/3GPP/0"},
        {kCameraTypeIp, 11, 1, "", "rtsp://u:p@cam:554/streaming/channels/0"},
        {kCameraTypeIp, 12, 3, "", "rtsp://u:p@cam:554/streaming/channels/2"},
        {kCameraTypeIp, 21, 20, "", "rtsp://u:p@cam:554/stream20"},
        {kCameraTypeIp, 21, 25, "rtsp://u:p@cam:80/live2", "rtsp://u:p@cam:80/live2"},
        {kCameraTypeIp, 21, 26, "", ""},
        {kCameraTypeIp, 21, 31, "", "rtsp://u:p@cam:554/h264"},
        {kCameraTypeIp, 22, 3, "", "rtsp://u:p@cam:554/stream3"},
        {kCameraTypeIp, 1, 3, "", ""},
        {kCameraTypeIp, 99, 3, "", ""},
        {kCameraTypeNvrA, 21, 3, "", ""},
    };
    for (const auto& c : cases) {
        CameraTarget t;
        t.type = c.type;
        t.model = c.model;
        t.number = c.number;
        t.httpPort = 80;
        t.streamPort = 554;
        t.host = "cam";
        t.user = "u";
        t.password = "p";
        EXPECT_EQ(BuildRtspAddress(t, c.path), c.address)
            << c.type << " " << c.model << " " << c.number;
    }
}

TEST(StreamSelect, MaskedAddressHidesOnlyThePassword) {
    EXPECT_EQ(MaskRtspPassword("rtsp://admin:s3cr@t@cam:554/stream1"),
              "rtsp://admin:****@cam:554/stream1");
    EXPECT_EQ(MaskRtspPassword(""), "");
    // Passwords of addresses typed or found are hidden too, encoded or not.
    EXPECT_EQ(MaskRtspPassword("rtsp://other:x@cam/"), "rtsp://other:****@cam/");
    EXPECT_EQ(MaskRtspPassword("rtsp://a%40b:p%3A%2F@[::1]:554/s?x=@"),
              "rtsp://a%40b:****@[::1]:554/s?x=@");
    EXPECT_EQ(MaskRtspPassword("rtsp://cam:554/s@1"), "rtsp://cam:554/s@1");
    EXPECT_EQ(MaskRtspPassword("rtsp://onlyuser@cam/"), "rtsp://onlyuser@cam/");
}

TEST(StreamSelect, QuotedAccessName) {
    const struct {
        const char* reply;
        bool found;
        const char* name;
    } cases[] = {
        {"network_http_s0_accessname='video.mjpg'\r\n", true, "video.mjpg"},
        {"a='open to the end", true, "open to the end"},
        {"''", true, ""},
        {"a='", false, ""},
        {"no quote", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string name;
        EXPECT_EQ(QuotedAccessName(c.reply, name), c.found) << c.reply;
        EXPECT_EQ(name, c.name) << c.reply;
    }
}

// The host is cut on a character boundary; the login goes whole, however many bytes it takes.
TEST(StreamSelect, TargetFromEntryCutsTheHostButKeepsTheLoginWhole) {
    Camera e{};
    e.type = kCameraTypeIp;
    e.modelCode = 22;
    e.cameraNumber = 2;
    e.streamPort = 554;
    e.httpPort = 8080;
    e.address = std::string(48, 'h') + "\xc3\xa9";  // 50 bytes: the é does not fit
    const std::string user = std::string(48, 'a') + "\xc3\xa9";
    std::string password;
    for (int i = 0; i < 49; ++i) password += "\xe2\x82\xac";  // 49 characters, 147 bytes
    e.userId = user;
    e.password = password;
    const CameraTarget t = CameraTarget::FromCamera(e);
    EXPECT_EQ(t.host, std::string(48, 'h'));
    EXPECT_EQ(t.user, user);
    EXPECT_EQ(t.password, password);
    EXPECT_EQ(t.httpPort, 8080);
    EXPECT_EQ(t.model, 22);
}

}  // namespace
}  // namespace halvue

namespace halvue {
namespace {

TEST(StreamSelect, RtspLoginsLongerThanFfmpegKeepsAreNoticed) {
    const std::string fits(kRtspLoginLimit - 2, 'p');  // "u:" + that = the limit
    const struct {
        std::string address;
        bool fits;
    } cases[] = {
        {"rtsp://u:" + fits + "@cam:554/live", true},
        {"rtsp://u:" + fits + "x@cam:554/live", false},
        {"rtsp://cam:554/live", true},
        {"rtsp://cam:554/path@" + fits + fits, true},  // an '@' after the authority
        {"/relative", true},
    };
    for (const auto& c : cases) EXPECT_EQ(RtspLoginFits(c.address), c.fits) << c.address;
}

TEST(StreamSelect, UserAndPasswordAreEncodedWhereTheAddressNeedsIt) {
    EXPECT_EQ(PercentEncodeUserInfo("plain-User_1.~"), "plain-User_1.~");
    EXPECT_EQ(PercentEncodeUserInfo("p@ss:w/rd%?#"), "p%40ss%3Aw%2Frd%25%3F%23");
    // UTF-8 stays as it is: it cannot split the address, and escaping it would triple the
    // login FFmpeg has to keep.
    EXPECT_EQ(PercentEncodeUserInfo("\xC3\xA9 !$&'()*+,;="), "\xC3\xA9%20!$&'()*+,;=");
    CameraTarget t;
    t.type = kCameraTypeIp;
    t.model = 22;
    t.number = 2;
    t.streamPort = 554;
    t.host = "cam";
    t.user = "ad:min";
    t.password = "s3cr@t/1";
    EXPECT_EQ(BuildRtspAddress(t, ""), "rtsp://ad%3Amin:s3cr%40t%2F1@cam:554/stream2");
}

TEST(StreamSelect, GenericEntriesUseTheirOwnAddress) {
    struct Case {
        const char* what;
        int model;
        const char* address;
        const char* user;
        const char* password;
        const char* host;
        StreamKind kind;
        const char* path;
    };
    const Case cases[] = {
        {"RTSP path", kModelGenericRtsp, "/live/main", "u", "p", "cam", StreamKind::kRtsp,
         "rtsp://u:p@cam:8554/live/main"},
        {"RTSP path without slash", kModelGenericRtsp, "h264?ch=1", "u", "p@:/", "cam",
         StreamKind::kRtsp, "rtsp://u:p%40%3A%2F@cam:8554/h264?ch=1"},
        {"RTSP without login", kModelGenericRtsp, "/s", "", "", "cam", StreamKind::kRtsp,
         "rtsp://cam:8554/s"},
        {"RTSP IPv6 host", kModelGenericRtsp, "/s", "", "", "fe80::1", StreamKind::kRtsp,
         "rtsp://[fe80::1]:8554/s"},
        {"full RTSP address gets the login", kModelGenericRtsp, "RTSP://10.0.0.9:554/Streaming/101",
         "u", "p", "cam", StreamKind::kRtsp, "rtsp://u:p@10.0.0.9:554/Streaming/101"},
        {"full address with its own login", kModelGenericRtsp, "rtsp://me:mine@10.0.0.9/s?a=b@c",
         "u", "p", "cam", StreamKind::kRtsp, "rtsp://me:mine@10.0.0.9/s?a=b@c"},
        {"rtsps", kModelGenericRtsp, "rtsps://h/s", "u", "p", "cam", StreamKind::kRtsp,
         "rtsps://u:p@h/s"},
        {"another scheme stays a path", kModelGenericRtsp, "file:///etc/passwd", "", "", "cam",
         StreamKind::kRtsp, "rtsp://cam:8554/file:///etc/passwd"},
        {"spaces escaped", kModelGenericRtsp, "/my cam", "", "", "cam", StreamKind::kRtsp,
         "rtsp://cam:8554/my%20cam"},
        {"empty RTSP address", kModelGenericRtsp, "", "", "", "cam", StreamKind::kRtsp,
         "rtsp://cam:8554/"},
        {"HTTP path", kModelGenericHttp, "/cgi-bin/mjpeg?res=hi", "u", "p", "cam",
         StreamKind::kMjpeg, "/cgi-bin/mjpeg?res=hi"},
        {"HTTP path without slash", kModelGenericHttp, "video.mjpg", "u", "p", "cam",
         StreamKind::kMjpeg, "/video.mjpg"},
        {"full HTTP address gives its path", kModelGenericHttp, "http://cam:8080/a/b.cgi?x", "u",
         "p", "cam", StreamKind::kMjpeg, "/a/b.cgi?x"},
        {"HTTP host only", kModelGenericHttp, "http://cam:8080", "u", "p", "cam",
         StreamKind::kMjpeg, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Camera e{};
        e.type = kCameraTypeIp;
        e.modelCode = c.model;
        e.streamPort = 8554;
        e.httpPort = 1;  // a probe would fail; none may be made
        e.address = c.host;
        e.userId = c.user;
        e.password = c.password;
        CameraExtra x;
        x.streamAddress = c.address;
        const CameraTarget t = CameraTarget::FromCamera(e, x);
        HttpClient http;
        const StreamChoice choice = SelectStream(t, http);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.path, c.path);
        if (c.kind == StreamKind::kRtsp)
            EXPECT_EQ(BuildRtspAddress(t, choice.path), c.path);
        else
            EXPECT_EQ(BuildRtspAddress(t, choice.path), "");
    }
    // A listed model ignores a stored address.
    Camera listed{};
    listed.type = kCameraTypeIp;
    listed.modelCode = 3;
    CameraExtra x;
    x.streamAddress = "/other";
    EXPECT_EQ(CameraTarget::FromCamera(listed, x).streamAddress, "");
}

}  // namespace
}  // namespace halvue
