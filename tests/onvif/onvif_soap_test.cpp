// The ONVIF client against scripted peers: good, broken and hostile SOAP replies, and
// WS-Discovery answers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "halvue/onvif.h"
#include "support/http_fake_server.h"

namespace halvue::onvif {
namespace {

using test::FakeHttpServer;
using test::Script;

// Binds the prefixes used by the scripted replies: s for the envelope, tds for the device service,
// trt for media and tt for shared types. A reply that uses one of them needs these declarations on
// its root element to be well-formed with namespaces.
const std::string kNs =
    "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\"";

// Wraps a body in a complete SOAP 1.2 envelope. The hostile cases call it directly when they need
// their own HTTP status line around a valid envelope.
std::string Envelope(const std::string& body) {
    return "<?xml version=\"1.0\"?><s:Envelope " + kNs + "><s:Body>" + body +
           "</s:Body></s:Envelope>";
}

// Makes a full, successful HTTP answer with the SOAP content type. Cases about broken envelopes go
// to FakeHttpServer::ok themselves, since this would wrap their text in a correct one.
std::string Reply(const std::string& body) {
    return FakeHttpServer::ok(Envelope(body), "Content-Type: application/soap+xml\r\n");
}

// Plays the device service part of a good camera whose media service is on the same server.
void AddGoodConnect(FakeHttpServer& server) {
    // The three scripts stand in the order in which Connect asks: clock, capabilities, device
    // information. The server plays its scripts in turn, so replies for profiles and stream
    // addresses must be added after this call. The clock reply holds no time, and Connect must
    // carry on without one.
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    server.add(Script().send(Reply("<tds:GetSystemDateAndTimeResponse/>")));
    server.add(Script().send(
        Reply("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>" + base +
              "/media</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>")));
    server.add(Script().send(
        Reply("<tds:GetDeviceInformationResponse><tds:Manufacturer>Acme</tds:Manufacturer>"
              "<tds:Model>Fish 1</tds:Model></tds:GetDeviceInformationResponse>")));
}

// A single profile of 2048x1536. With no smaller one beside it, the client has no reason to ask
// for a second stream address, so tests need just one GetStreamUri reply after it.
const std::string kGoodProfiles =
    "<trt:GetProfilesResponse><trt:Profiles "
    "token=\"p1\"><tt:Name>Main</tt:Name><tt:VideoEncoderConfiguration>"
    "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>2048</tt:Width><tt:Height>1536</"
    "tt:Height>"
    "</tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles></trt:GetProfilesResponse>";

// Follows a good camera from connecting to its stream address: three replies for Connect, one for
// the profiles and one for the address, which makes the five requests counted at the end. The
// empty profile token lets the client choose the profile itself.
TEST(OnvifClient, ReadsNameProfilesAndStreamAddress) {
    FakeHttpServer server;
    AddGoodConnect(server);
    server.add(Script().send(Reply(kGoodProfiles)));
    server.add(Script().send(
        Reply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://10.0.0.5/live/main</tt:Uri>"
              "</trt:MediaUri></trt:GetStreamUriResponse>")));
    Client client("http://127.0.0.1:" + std::to_string(server.port()) + "/onvif/device_service",
                  "admin", "pw");
    CameraStream stream;
    std::string error;
    ASSERT_TRUE(ReadCameraStream(client, "", stream, error)) << error;
    // Manufacturer and model joined by one space. When a device gives just its model, the name is
    // that alone, as the GetServices test below shows.
    EXPECT_EQ(stream.name, "Acme Fish 1");
    ASSERT_EQ(stream.profiles.size(), 1u);
    EXPECT_EQ(stream.profiles[0].encoding, "H264");
    EXPECT_EQ(stream.profiles[0].width, 2048);
    EXPECT_EQ(stream.uri, "rtsp://10.0.0.5/live/main");

    // Every request is a SOAP 1.2 POST; all but the clock reading carry a digest token.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].rfind("POST ", 0), 0u) << requests[i];
        EXPECT_NE(requests[i].find("application/soap+xml"), std::string::npos);
        // Compares two truth values, so it checks both sides: request 0 must have no digest token,
        // and requests 1 to 4 must have one. The clock has to be read without a token because the
        // token's creation time depends on it.
        EXPECT_EQ(requests[i].find("#PasswordDigest") != std::string::npos, i > 0) << requests[i];
        // Looks for the password as the whole text of an element, which is how a clear-text token
        // would carry it.
        EXPECT_EQ(requests[i].find(">pw<"), std::string::npos) << "password sent in the clear";
    }
}

// The rule behind the table: a candidate needs a known size and must be smaller than the chosen
// profile, and the smallest of these wins. With 2592x1944 or 1280x960 chosen, 640x480 is taken; a
// copy of equal size or one of 0x0 is not. If the chosen profile's own size is unknown, any
// profile with a size may serve. An empty token means that there is none.
TEST(OnvifProfiles, TheSubStreamIsTheSmallestProfileBelowTheMain) {
    const std::vector<Profile> three = {
        {"main", "Main", "H264", 2592, 1944},
        {"mid", "Mid", "H264", 1280, 960},
        {"small", "Small", "H264", 640, 480},
    };
    const struct {
        const char* what;
        std::vector<Profile> profiles;
        const char* main;
        const char* expected;
    } cases[] = {
        {"three profiles", three, "main", "small"},
        {"the middle one chosen", three, "mid", "small"},
        {"the smallest chosen: nothing smaller", three, "small", ""},
        {"one profile", {three[0]}, "main", ""},
        {"the other of the same size", {three[0], {"copy", "", "H264", 2592, 1944}}, "main", ""},
        {"the other without a size", {three[0], {"nosize", "", "", 0, 0}}, "main", ""},
        {"main size unknown", {{"main", "", "", 0, 0}, three[2]}, "main", "small"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SmallestOtherProfile(c.profiles, c.main), c.expected) << c.what;
}

// Both profiles' addresses are asked for and stored with their sizes; a camera that gives no
// address for the smaller one is added with the main stream alone.
TEST(OnvifClient, ReadsTheSmallestOtherProfileAsTheSubStream) {
    const std::string profiles =
        "<trt:GetProfilesResponse>"
        "<trt:Profiles token=\"p1\"><tt:Name>Main</tt:Name><tt:VideoEncoderConfiguration>"
        "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>2592</tt:Width><tt:Height>1944"
        "</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles>"
        "<trt:Profiles token=\"p2\"><tt:Name>Sub</tt:Name><tt:VideoEncoderConfiguration>"
        "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>640</tt:Width><tt:Height>480"
        "</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles>"
        "</trt:GetProfilesResponse>";
    auto uri = [](const char* address) {
        return Reply(std::string("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>") + address +
                     "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>");
    };
    // The script is the same in both rounds except for the last reply. An error there may cost the
    // sub-stream but not the camera, so ReadCameraStream must succeed both times.
    for (const bool subAnswered : {true, false}) {
        FakeHttpServer server;
        AddGoodConnect(server);
        server.add(Script().send(Reply(profiles)));
        // The main address is asked for first and the smaller profile's second; swapping these two
        // scripts would swap the streams.
        server.add(Script().send(uri("rtsp://10.0.0.5/live/main")));
        server.add(Script().send(subAnswered ? uri("rtsp://10.0.0.5/live/sub")
                                             : FakeHttpServer::status(500)));
        Client client("http://127.0.0.1:" + std::to_string(server.port()) + "/onvif/device_service",
                      "admin", "pw");
        CameraStream stream;
        std::string error;
        ASSERT_TRUE(ReadCameraStream(client, "", stream, error)) << error;
        EXPECT_EQ(stream.uri, "rtsp://10.0.0.5/live/main");
        Camera entry{};
        CameraExtra extra;
        // Builds the entry from the main address first; ApplySubStream then adds what was read
        // about the smaller profile, or leaves the sub-stream empty when no address came.
        ASSERT_TRUE(MakeGenericEntry("Cam", stream.uri, "u", "p", entry, extra, error)) << error;
        ApplySubStream(stream, extra);
        if (subAnswered) {
            EXPECT_EQ(stream.subProfileToken, "p2");
            // The sizes follow the address as sub width and height, then main width and height:
            // 640x480 beside 2592x1944.
            EXPECT_EQ(extra.subStream,
                      (SubStream{"rtsp://10.0.0.5/live/sub", 640, 480, 2592, 1944}));
        } else {
            EXPECT_TRUE(stream.subUri.empty());
            EXPECT_TRUE(extra.subStream.empty());
        }
        // The main address stays the same whether or not a sub-stream was found.
        EXPECT_EQ(extra.streamAddress, "rtsp://10.0.0.5/live/main");
    }
}

// A device may refuse the capabilities call and still name its services in another way. The second
// reply fails with 500, so Connect asks GetServices and takes the address of the service whose
// namespace is that of media. Device information is asked for last, which fixes the order of the
// four scripts.
TEST(OnvifClient, FindsTheMediaServiceThroughGetServicesWhenCapabilitiesFail) {
    FakeHttpServer server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    server.add(Script().send(Reply("<tds:GetSystemDateAndTimeResponse/>")));
    server.add(Script().send(FakeHttpServer::status(500)));
    server.add(
        Script().send(Reply("<tds:GetServicesResponse><tds:Service><tds:Namespace>"
                            "http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>" +
                            base + "/m</tds:XAddr></tds:Service></tds:GetServicesResponse>")));
    server.add(
        Script().send(Reply("<tds:GetDeviceInformationResponse><tds:Model>X</tds:Model></"
                            "tds:GetDeviceInformationResponse>")));
    Client client(base + "/onvif/device_service", "", "");
    std::string error;
    ASSERT_TRUE(client.Connect(error)) << error;
    EXPECT_EQ(client.mediaXaddr(), base + "/m");
    EXPECT_EQ(client.name(), "X");
}

// One bad reply and the message it must lead to. The stage decides which good replies are played
// before it, so that the client gets as far as the call under test. The label also becomes the
// test's name and must stay unique once other characters are turned into underscores.
struct HostileCase {
    const char* label;
    int stage;  // 0 Connect (capabilities reply), 1 GetProfiles, 2 GetStreamUri
    // The raw bytes sent as the whole HTTP answer, status line included. An empty string closes
    // the connection without a reply.
    std::string reply;
    const char* expected;  // part of the error message
};

// Builds a reply that is well-formed and holds valid profiles, so nothing but its size can be the
// cause of the refusal. The loop runs until the body passes the limit by 1000 bytes; with the
// limit of 1024 KiB named in the message, that is beyond 1048576 + 1000 bytes.
std::string Huge() {
    std::string body = "<trt:GetProfilesResponse>";
    while (body.size() < kMaxReplyBytes + 1000)
        body += "<trt:Profiles token=\"x\"><tt:Name>padding</tt:Name></trt:Profiles>";
    return Reply(body + "</trt:GetProfilesResponse>");
}

class OnvifHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(OnvifHostile, EndsWithAClearMessage) {
    const HostileCase& c = GetParam();
    FakeHttpServer server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    // At stage 0 the clock is still read normally, then the bad reply is served for the
    // capabilities. Connect falls back to GetServices after that, so the same reply is needed a
    // second time.
    if (c.stage == 0) {
        server.add(Script().send(Reply("<tds:GetSystemDateAndTimeResponse/>")));
        server.add(Script().send(c.reply));
        server.add(Script().send(c.reply));  // GetServices gets the same treatment
    } else {
        // Later stages need a complete Connect; stage 2 needs a profile list as well, because a
        // stream address is asked for by profile token.
        AddGoodConnect(server);
        if (c.stage == 2)
            server.add(Script().send(Reply(kGoodProfiles)));
        server.add(Script().send(c.reply));
    }
    Client client(base + "/onvif/device_service", "u", "p");
    CameraStream stream;
    std::string error;
    EXPECT_FALSE(ReadCameraStream(client, "", stream, error));
    // Compares just a part of the message, so the wording around it may change. The empty address
    // below makes sure that no failed stage hands out a stream.
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.label << ": " << error;
    EXPECT_TRUE(stream.uri.empty());
}

// Uses the familiar prefix trt but binds it to a different namespace. The element names look right
// as text, so a client that compared prefixes rather than namespaces would accept this reply.
const std::string kWrongNs =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:trt=\"urn:not-media\"><s:Body><trt:GetProfilesResponse><trt:Profiles token=\"a\"/>"
    "</trt:GetProfilesResponse></s:Body></s:Envelope>";

// The cases run from transport to content. A fault in a 400 reply must be reported by its reason
// text, while a 500 with HTML is reported by its status. The entity case declares a profile
// without a token, so it ends like any list without usable profiles. In the line-break case &#10;
// turns into a real line break only when the XML is parsed, so the address has to be checked after
// decoding.
INSTANTIATE_TEST_SUITE_P(
    Replies, OnvifHostile,
    ::testing::Values(
        HostileCase{"huge", 1, Huge(), "larger than 1024 KiB"},
        HostileCase{"malformed", 1,
                    FakeHttpServer::ok("<s:Envelope " + kNs + "><s:Body><trt:GetProf"),
                    "not well-formed XML"},
        HostileCase{"empty", 1, FakeHttpServer::ok(""), "not well-formed XML"},
        HostileCase{"not soap", 1, FakeHttpServer::ok("<html><body>hello</body></html>"),
                    "not a SOAP envelope"},
        HostileCase{"envelope in another namespace", 1,
                    FakeHttpServer::ok("<s:Envelope xmlns:s=\"urn:x\"><s:Body/></s:Envelope>"),
                    "not a SOAP envelope"},
        HostileCase{"response in another namespace", 1, FakeHttpServer::ok(kWrongNs),
                    "holds no GetProfilesResponse"},
        HostileCase{"no body", 1, FakeHttpServer::ok("<s:Envelope " + kNs + "/>"), "no SOAP body"},
        HostileCase{"no profiles", 1, Reply("<trt:GetProfilesResponse/>"),
                    "lists no media profile"},
        HostileCase{"profiles without token", 1,
                    Reply("<trt:GetProfilesResponse><trt:Profiles/></trt:GetProfilesResponse>"),
                    "lists no media profile"},
        HostileCase{"entity bomb", 1,
                    FakeHttpServer::ok(
                        "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                        "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><s:Envelope " +
                        kNs +
                        "><s:Body><trt:GetProfilesResponse><trt:Profiles>&b;</trt:Profiles>"
                        "</trt:GetProfilesResponse></s:Body></s:Envelope>"),
                    "lists no media profile"},
        HostileCase{"fault", 1,
                    "HTTP/1.0 400 Bad Request\r\n\r\n" +
                        Envelope("<s:Fault><s:Code><s:Value>s:Sender</s:Value></"
                                 "s:Code><s:Reason><s:Text>Sender not "
                                 "authorized</s:Text></s:Reason></s:Fault>"),
                    "fault: Sender not authorized"},
        HostileCase{"error status with html", 1, "HTTP/1.0 500 Oops\r\n\r\n<html>oops</html>",
                    "HTTP 500"},
        HostileCase{"refused login", 1, FakeHttpServer::status(403), "HTTP 403"},
        HostileCase{"closed at once", 1, "", "no reply"},
        HostileCase{"not http", 1, "SSH-2.0-OpenSSH\r\n\r\n", "not HTTP"},
        HostileCase{"no media service", 0, Reply("<tds:GetCapabilitiesResponse/>"),
                    "names no media service"},
        HostileCase{"no media uri", 2, Reply("<trt:GetStreamUriResponse/>"), "holds no MediaUri"},
        HostileCase{"empty uri", 2,
                    Reply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri/></trt:MediaUri></"
                          "trt:GetStreamUriResponse>"),
                    "holds no stream address"},
        HostileCase{"uri of another scheme", 2,
                    Reply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>file:///etc/passwd</"
                          "tt:Uri></trt:MediaUri>"
                          "</trt:GetStreamUriResponse>"),
                    "unusable stream address"},
        HostileCase{"uri with a line break", 2,
                    Reply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://a/b&#10;X: "
                          "y</tt:Uri></trt:MediaUri>"
                          "</trt:GetStreamUriResponse>"),
                    "unusable stream address"}),
    [](const auto& param) {
        // Test names in googletest may hold letters, digits and underscores only, so "no media
        // uri" becomes no_media_uri. The cast is needed because isalnum is undefined for negative
        // char values.
        std::string name = param.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// No server is started: each address must be refused while it is being parsed. The list covers
// other schemes, a missing host, port 99999 above the limit of 65535, a login inside the address,
// a colon without a port and a space in the host.
TEST(OnvifClient, RefusesServiceAddressesItCannotUse) {
    for (const char* xaddr :
         {"https://127.0.0.1/onvif", "ftp://x/y", "http://", "http://host:99999/",
          "http://u:p@host/", "http://host:/x", "http://a b/"}) {
        Client client(xaddr, "", "");
        std::string error;
        EXPECT_FALSE(client.Connect(error)) << xaddr;
        EXPECT_NE(error.find("not a usable http:// address"), std::string::npos)
            << xaddr << ": " << error;
    }
}

TEST(OnvifUtil, PasswordDigestMatchesAKnownValue) {
    // SHA-1 over "abc" (nonce "a", created "b", password "c"), in Base64.
    EXPECT_EQ(PasswordDigest("a", "b", "c"), "qZs+LnfWnPs2YfGwvWKTgQeC5O4=");
    std::string decoded;
    // The explicit length of 3 is needed because the first byte is NUL and would end a plain C
    // string at once. The bytes 00 FF 10 encode to AP8Q, so the round trip also covers values that
    // are not text.
    ASSERT_TRUE(Base64Decode(Base64Encode(std::string("\x00\xff\x10", 3)), decoded));
    EXPECT_EQ(decoded, std::string("\x00\xff\x10", 3));
}

// The scheme chooses the generic model and also which port field takes a port from the address.
// For rtsp with 8554 the stream port changes and the HTTP port stays 80; for http with 8080 it is
// the other way round. The host loses the brackets of an IPv6 address and a login in front of it,
// while streamAddress keeps the text exactly as given.
TEST(OnvifEntry, StreamAddressBecomesAGenericEntry) {
    struct Row {
        const char* uri;
        bool ok;
        int model;
        const char* host;
        int streamPort, httpPort;
    };
    for (const Row& r :
         {Row{"rtsp://10.1.2.3:8554/main", true, kModelGenericRtsp, "10.1.2.3", 8554, 80},
          Row{"rtsp://cam.local/main", true, kModelGenericRtsp, "cam.local", 554, 80},
          Row{"http://[fe80::1]:8080/v.mjpg", true, kModelGenericHttp, "fe80::1", 554, 8080},
          Row{"rtsp://user:pw@10.0.0.1/x", true, kModelGenericRtsp, "10.0.0.1", 554, 80},
          Row{"file:///x", false, 0, "", 0, 0}, Row{"rtsp:///x", false, 0, "", 0, 0}}) {
        // The ports are set before the call, as in an entry with defaults, so the rows can show
        // which of them is replaced.
        Camera entry{};
        entry.streamPort = 554;
        entry.httpPort = 80;
        CameraExtra extra;
        // Left over from a camera that used the slot before. Both values must be cleared, as they
        // describe the old camera's picture.
        extra.lens = 3;
        extra.circle = FittedCircle{1, 2, 3, 4, 5};
        std::string error;
        ASSERT_EQ(MakeGenericEntry("Cam", r.uri, "u", "p", entry, extra, error), r.ok)
            << r.uri << error;
        // A refused address leaves nothing further to compare; such rows hold only placeholders
        // after the flag.
        if (!r.ok)
            continue;
        EXPECT_EQ(entry.modelCode, r.model) << r.uri;
        EXPECT_EQ(entry.address, r.host) << r.uri;
        EXPECT_EQ(entry.streamPort, r.streamPort) << r.uri;
        EXPECT_EQ(entry.httpPort, r.httpPort) << r.uri;
        EXPECT_EQ(extra.streamAddress, r.uri);
        EXPECT_EQ(extra.lens, -1) << "a new camera keeps no old lens";
        EXPECT_FALSE(extra.circle.valid()) << "a new camera keeps no old circle";
    }
}

// Tries both sides of the limit, 49 and 50 characters, for user and password separately.
// MakeGenericEntry and LoginRefusal must agree on the text, so that a caller can check a login
// early and get the same message as when storing it.
TEST(OnvifEntry, ALoginLongerThanTheEntryHoldsIsRefused) {
    const std::string fits(49, 'x');
    const std::string tooLong(50, 'x');
    const struct {
        // The references bind to the two strings above or to temporaries made from "p" and "u".
        // Initialising the array with braces extends the life of those temporaries to that of the
        // array.
        const std::string& user;
        const std::string& password;
        const char* error;  // empty: stored
    } cases[] = {{fits, fits, ""},
                 {tooLong, "p", "the user ID is longer than 49 characters"},
                 {"u", tooLong, "the password is longer than 49 characters"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Camera entry{};
        CameraExtra extra;
        std::string error;
        // An empty expected message stands for success, so the first character decides which
        // result the call must give.
        EXPECT_EQ(
            MakeGenericEntry("Cam", "rtsp://10.0.0.1/x", c.user, c.password, entry, extra, error),
            c.error[0] == 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(LoginRefusal(c.user, c.password), c.error);
        if (c.error[0] == 0) {
            EXPECT_EQ(entry.password, c.password);
        }
    }
}

// ---- Discovery answers ----------------------------------------------------------------------

std::string Matches(const std::string& relatesTo, const std::string& match) {
    // Builds one discovery answer. RelatesTo repeats the id of the probe being answered, which is
    // how a client tells its own answers from those meant for others. The prefixes e, w and x are
    // arbitrary and differ from those used above, so parsing has to go by namespace.
    return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:x=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Header><w:RelatesTo>" +
           relatesTo + "</w:RelatesTo></e:Header><e:Body><x:ProbeMatches>" + match +
           "</x:ProbeMatches></e:Body></e:Envelope>";
}

// The good answer is used twice and differs only in the probe id, which shows that the id alone
// decides. An answer must also offer at least one http address; one with https addresses only
// counts as unusable.
TEST(OnvifDiscovery, ParsesAnswersToOurProbeOnly) {
    const std::string good =
        "<x:ProbeMatch><w:EndpointReference><w:Address>urn:uuid:1</w:Address></w:EndpointReference>"
        "<x:Scopes>onvif://www.onvif.org/name/Front%20Door "
        "onvif://www.onvif.org/type/video_encoder</x:Scopes>"
        "<x:XAddrs>http://10.0.0.7/onvif/device_service "
        "https://10.0.0.7/onvif/device_service</x:XAddrs></x:ProbeMatch>";
    struct Row {
        const char* label;
        std::string datagram;
        bool ok;
    };
    for (const Row& r :
         {Row{"good", Matches("uuid:me", good), true},
          Row{"other probe", Matches("uuid:other", good), false},
          Row{"no xaddrs", Matches("uuid:me", "<x:ProbeMatch><x:XAddrs/></x:ProbeMatch>"), false},
          Row{"only https",
              Matches("uuid:me", "<x:ProbeMatch><x:XAddrs>https://a/</x:XAddrs></x:ProbeMatch>"),
              false},
          Row{"garbage", std::string("\x01\x02garbage"), false},
          Row{"wrong namespace",
              Matches(
                  "uuid:me",
                  "<y:ProbeMatch xmlns:y=\"urn:z\"><y:XAddrs>http://a/</y:XAddrs></y:ProbeMatch>"),
              false}}) {
        // Called with the length beside the data, as for a received datagram, so the bytes need
        // not be text or end in NUL. Each row gets a new list, which keeps devices from an earlier
        // row out of the counts.
        std::vector<DiscoveredDevice> out;
        std::string error;
        EXPECT_EQ(ParseProbeMatches(r.datagram.data(), r.datagram.size(), "uuid:me", out, error),
                  r.ok)
            << r.label;
        if (!r.ok) {
            // A dropped answer must come with a reason.
            EXPECT_FALSE(error.empty()) << r.label;
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        // The name is taken from the scope that contains /name/ and its percent codes are decoded,
        // so Front%20Door becomes Front Door. Of the two addresses offered, the http one is kept
        // and the https one left out.
        EXPECT_EQ(out[0].name, "Front Door");
        EXPECT_EQ(out[0].endpoint, "urn:uuid:1");
        EXPECT_EQ(out[0].xaddrs, std::vector<std::string>{"http://10.0.0.7/onvif/device_service"});
    }
}

// A device's Manufacturer and Model, or its discovery name, may carry line breaks; the entry
// and the list show them as spaces.
TEST(OnvifEntry, DeviceNamesLoseTheirControlCharacters) {
    // The name holds line feeds, a tab and U+0085, a control character that takes two bytes in
    // UTF-8, C2 85. Each character becomes one space, so the tab and U+0085 leave two spaces
    // before x/y. Replacing byte by byte would leave three, and looking at ASCII alone would miss
    // U+0085.
    Camera entry{};
    CameraExtra extra;
    std::string error;
    ASSERT_TRUE(MakeGenericEntry("Acme\n[Connect]\nCList_1=00\t\xc2\x85x/y", "rtsp://10.0.0.1/m",
                                 "u", "p", entry, extra, error))
        << error;
    EXPECT_EQ(entry.name, "Acme [Connect] CList_1=00  x/y");

    // Here the control characters arrive as percent codes. They exist only after decoding, so the
    // replacement has to follow it; %0A and %C2%85 then give one space each.
    const std::string datagram =
        Matches("uuid:me",
                "<x:ProbeMatch><x:Scopes>onvif://www.onvif.org/name/Front%0ADoor%C2%85x</x:Scopes>"
                "<x:XAddrs>http://10.0.0.7/onvif/device_service</x:XAddrs></x:ProbeMatch>");
    std::vector<DiscoveredDevice> out;
    ASSERT_TRUE(ParseProbeMatches(datagram.data(), datagram.size(), "uuid:me", out, error))
        << error;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "Front Door x");
}

// Covers a port of 0, a port that is no number and a host name that can't be resolved, since
// .invalid is reserved for that purpose. Each must give a failed result with a message, not an
// empty list that looks like a search without answers.
TEST(OnvifDiscovery, ReportsAnUnusableTarget) {
    DiscoveryOptions options;
    // Keeps the test short should a target get as far as being searched.
    options.timeoutMs = 100;
    for (const char* target : {"127.0.0.1:0", "127.0.0.1:x", "no-such-host.invalid"}) {
        options.unicastTo = target;
        const DiscoveryResult result = Discover(options);
        EXPECT_FALSE(result.ok) << target;
        EXPECT_FALSE(result.error.empty()) << target;
    }
}

}  // namespace
}  // namespace halvue::onvif
