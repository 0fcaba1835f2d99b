/*
 * Tests the HTTP client against scripted peers. The request tests start a fake server that answers
 * each connection with the next queued script, then compare the result code, the client's stored
 * state and the exact request text the server recorded. The reader tests skip the request: they
 * hand the client some bytes as if they had come with the head, feed the rest through a socket,
 * and call one framing reader until it yields a payload or a negative code. The last groups check
 * that a cancel flag, an abort, a time limit or a limit on skipped bytes ends a call whose peer
 * would otherwise keep it busy.
 */
#include "halvue/net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "support/http_fake_server.h"

namespace halvue {
namespace {

using test::FakeHttpServer;
using test::Script;
using test::SocketFeed;

// Lower-case hex digest, the form in which Digest authentication nests one hash inside the text of
// the next. It is computed with libavutil so that the expected values do not come from the
// client's own code.
std::string Md5(const std::string& text) {
    uint8_t d[16];
    av_md5_sum(d, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Two digits for 16 bytes plus the terminator make 33. Each snprintf also writes a NUL, which
    // the next one overwrites; the last lands on hex[32].
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// Value of a name=value or name="value" parameter in an Authorization header.
std::string Param(const std::string& request, const std::string& name) {
    // The separator in front of the name matters: a bare search for "nonce=" would also hit the
    // tail of "cnonce=". A parameter may follow a space or directly a comma, so both are tried.
    auto p = request.find(" " + name + "=");
    if (p == std::string::npos)
        p = request.find("," + name + "=");
    // A marker rather than an empty string, so that a test can tell a missing parameter from one
    // sent with an empty value.
    if (p == std::string::npos)
        return "<none>";
    // Skips the separator, the name and the equals sign: for " nc=" that is 2 + 2 = 4 characters,
    // leaving p on the first character of the value.
    p += name.size() + 2;
    if (request[p] == '"') {
        const auto e = request.find('"', p + 1);
        return request.substr(p + 1, e - p - 1);
    }
    // An unquoted value, such as nc or qop may be, runs to the next comma or to the CR that ends
    // the header line.
    const auto e = request.find_first_of(",\r", p);
    return request.substr(p, e - p);
}

// Makes one Read of up to n bytes and returns what arrived. A short read shortens the string, and
// a negative code becomes an empty string, so callers that care about the code must call Read
// themselves.
std::string ReadAll(HttpClient& c, int n) {
    std::string out(static_cast<size_t>(n), '\0');
    const int got = c.Read(out.data(), n);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

// One row of the result table. Replies are served in order, one per connection, and
// expectedRequests shows whether the client came back for a second try.
struct ResultCase {
    const char* name;
    std::vector<std::string> replies;  // one per connection
    bool credentials;
    // Zero for success, otherwise either the client's own small code or the HTTP status passed
    // through: 404 stays 404, while a status of 5 is reported as 20 and an unreadable one as 21.
    int expected;
    size_t expectedRequests;
};

TEST(HttpClientRequest, ResultCodes) {
    // Longer on its own than the 4096 bytes allowed for a head, so that row fails with 7 although
    // its blank line does get sent.
    const std::string big(5000, 'x');
    // A 401 leads to a second connection only if credentials were given and the challenge is a
    // known scheme. With credentials but a Bearer challenge the result is 10 after one request;
    // with a Basic challenge refused twice it is 401 after two.
    const ResultCase cases[] = {
        {"ok", {"HTTP/1.0 200 OK\r\n\r\nbody"}, false, 0, 1},
        {"ok lower case, HTTP/1.1", {"http/1.1 200 ok\r\n\r\n"}, false, 0, 1},
        {"ok without reason phrase", {"HTTP/1.0 200\r\n\r\n"}, false, 0, 1},
        {"not found", {"HTTP/1.0 404 Not Found\r\n\r\n"}, false, 404, 1},
        {"status below 20", {"HTTP/1.0 5 Odd\r\n\r\n"}, false, 20, 1},
        {"unreadable status", {"HTTP/1.0 abc Odd\r\n\r\n"}, false, 21, 1},
        {"head too short", {"HTTP/1.0\r\n\r\n"}, false, 8, 1},
        {"not HTTP", {"ICY 200 OK HTTP\r\n\r\n"}, false, 9, 1},
        {"HTTP/2 status line", {"HTTP/2.0 200 OK\r\n\r\n"}, false, 9, 1},
        {"closed before the blank line", {"HTTP/1.0 200 OK\r\nServer: x\r\n"}, false, 7, 1},
        {"closed without a byte", {""}, false, 7, 1},
        {"head over 4096 bytes", {"HTTP/1.0 200 OK\r\nX-Pad: " + big + "\r\n\r\n"}, false, 7, 1},
        {"bare LF terminator", {"HTTP/1.0 200 OK\n\nbody"}, false, 0, 1},
        {"401 without credentials",
         {"HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n"},
         false,
         401,
         1},
        {"401 without a known challenge",
         {"HTTP/1.0 401 No\r\nWWW-Authenticate: Bearer x\r\n\r\n"},
         true,
         10,
         1},
        {"401 after the Basic retry",
         {"HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n",
          "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n"},
         true,
         401,
         2},
        {"Basic retry accepted",
         {"HTTP/1.0 401 No\r\nwww-authenticate: basic realm=\"r\"\r\n\r\n",
          "HTTP/1.0 200 OK\r\n\r\n"},
         true,
         0,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        for (const auto& r : c.replies) server.add(Script().send(r));
        HttpClient client;
        const int result = client.Request(server.port(), "127.0.0.1", c.credentials ? "u" : nullptr,
                                          c.credentials ? "p" : nullptr, "/x");
        // Checked with EXPECT, so a failing row still lets the remaining rows run; the trace names
        // the row.
        EXPECT_EQ(result, c.expected);
        // Success leaves the client connected even where the server has already sent everything
        // and closed, because the close is noticed by a later read, not by Request.
        EXPECT_EQ(client.connected.load(), result == 0 ? 1 : 0);
        client.Close();
        // The server may still be finishing the last accept; the count must settle, not grow.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(server.requests().size(), c.expectedRequests);
    }
}

TEST(HttpClientRequest, ConnectFailures) {
    // A port that was just in use and has been given up again: the inner scope destroys the
    // server, so nothing should listen there when the client connects.
    int closedPort = 0;
    {
        FakeHttpServer gone;
        closedPort = gone.port();
    }
    HttpClient client;
    // The same closed port gives different codes by the form of the host: a numeric address
    // reports the refusal itself, a name reports that none of its addresses accepted, and an empty
    // host fails before any connection.
    EXPECT_EQ(client.Request(closedPort, "127.0.0.1", nullptr, nullptr, "/"),
              HttpClient::kAddressRefused);
    EXPECT_EQ(client.Request(closedPort, "localhost", nullptr, nullptr, "/"),
              HttpClient::kNoAddressAccepted);
    EXPECT_EQ(client.Request(closedPort, "", nullptr, nullptr, "/"), HttpClient::kResolveFailed);
    EXPECT_EQ(client.connected.load(), 0);
}

TEST(HttpClientRequest, RequestTextCarriesHostWithoutPort) {
    FakeHttpServer server;
    server.add(Script().send(FakeHttpServer::ok("hello")));
    HttpClient client;
    ASSERT_EQ(client.Request(server.port(), "127.0.0.1", nullptr, nullptr, "/cgi-bin/a?b=1&c"), 0);
    // Asking for 100 bytes when 5 are coming makes the read run on into the peer's close, and that
    // is what clears the connected flag checked next.
    EXPECT_EQ(ReadAll(client, 100), "hello");
    EXPECT_EQ(client.connected.load(), 0);  // the peer closed after the body
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /cgi-bin/a?b=1&c HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST(HttpClientRequest, LineBreakInUriIsNotSent) {
    FakeHttpServer server;
    // The URI goes into the request line as it stands, so a line break in it would start a header
    // of its own. The client must refuse it as a send failure.
    HttpClient client;
    EXPECT_EQ(client.Request(server.port(), "127.0.0.1", nullptr, nullptr, "/a\r\nX-Evil: 1"),
              HttpClient::kSendFailed);
}

TEST(HttpClientRequest, BasicHeaderIsBase64OfUserColonPassword) {
    FakeHttpServer server;
    server.add(Script().send(
        "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"));
    server.add(Script().send(FakeHttpServer::ok("")));
    HttpClient client;
    // The password holds a colon on purpose: the pair is joined as admin:pa:ss and encoded whole,
    // without escaping. The first request must go out bare, since credentials are sent in answer
    // to the challenge.
    ASSERT_EQ(client.Request(server.port(), "127.0.0.1", "admin", "pa:ss", "/img"), 0);
    const auto req = server.requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0].find("Authorization"), std::string::npos);
    // base64("admin:pa:ss")
    EXPECT_EQ(
        req[1],
        "GET /img HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWRtaW46cGE6c3M=\r\n\r\n");
}

TEST(HttpClientRequest, DigestWithQopCountsNoncesAcrossRequests) {
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"Cam Realm\", "
        "nonce=\"abc123\", qop=\"auth\", algorithm=MD5\r\n\r\n";
    FakeHttpServer server;
    // Two rounds of challenge and acceptance give four connections. Requests 0 and 2 are the bare
    // ones, 1 and 3 carry the Digest header.
    for (int i = 0; i < 2; ++i) {
        server.add(Script().send(challenge));
        server.add(Script().send(FakeHttpServer::ok("")));
    }
    // Two separate clients, because the nonce count and the client nonce are shared between
    // clients and not restarted for each one.
    HttpClient first, second;
    // Read before the first request and compared relatively, since other tests in the same process
    // may already have raised the count.
    const uint32_t before = HttpNonceCount();
    ASSERT_EQ(first.Request(server.port(), "127.0.0.1", "user", "secret", "/a"), 0);
    ASSERT_EQ(second.Request(server.port(), "127.0.0.1", "user", "secret", "/b"), 0);
    const auto req = server.requests();
    ASSERT_EQ(req.size(), 4u);
    const std::string cnonce = HttpClientNonce();
    ASSERT_EQ(cnonce.size(), 16u);
    EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The first hash covers user, realm and password. The realm contains a space, so it also shows
    // that the quoted value is taken whole from the challenge.
    const std::string ha1 = Md5("user:Cam Realm:secret");
    for (int i = 0; i < 2; ++i) {
        // Picks the authenticated request of each round: index 1 for i = 0 and index 3 for i = 1.
        const std::string& r = req[1 + 2 * i];
        const std::string uri = i == 0 ? "/a" : "/b";
        char nc[9];
        // The count is sent as eight hex digits, zero padded. The first authenticated request uses
        // before + 1 and the second before + 2; nc[9] holds the digits and the terminator.
        std::snprintf(nc, sizeof nc, "%08x", before + 1 + i);
        SCOPED_TRACE(r);
        EXPECT_EQ(Param(r, "username"), "user");
        EXPECT_EQ(Param(r, "realm"), "Cam Realm");
        EXPECT_EQ(Param(r, "nonce"), "abc123");
        EXPECT_EQ(Param(r, "uri"), uri);
        EXPECT_EQ(Param(r, "qop"), "auth");
        EXPECT_EQ(Param(r, "nc"), nc);
        EXPECT_EQ(Param(r, "cnonce"), cnonce);
        // With qop the response hashes the first hash, nonce, count, client nonce, qop and the
        // hash of method and URI, joined by colons. The values must match those sent in the
        // header, or a server computing the same hash would refuse the request.
        EXPECT_EQ(Param(r, "response"),
                  Md5(ha1 + ":abc123:" + nc + ":" + cnonce + ":auth:" + Md5("GET:" + uri)));
        EXPECT_TRUE(r.ends_with("\r\n\r\n"));
    }
}

TEST(HttpClientRequest, DigestWithoutQopUsesTheOlderResponse) {
    FakeHttpServer server;
    server.add(Script().send(
        "HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n0\"\r\n\r\n"));
    server.add(Script().send(
        "HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n1\"\r\n\r\n"));
    HttpClient client;
    // Without qop no count is sent, so the shared counter must come out of this test unchanged.
    const uint32_t before = HttpNonceCount();
    // A second 401 ends the request: no third attempt.
    EXPECT_EQ(client.Request(server.port(), "127.0.0.1", "u", "p", "/z"), 401);
    // Gives an unwanted third connection time to show up in the recorded requests before they are
    // counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto req = server.requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(HttpNonceCount(), before);
    // The short form joins just the first hash, the nonce and the hash of method and URI. The
    // nonce is n0, from the challenge being answered; n1 came with the second refusal and is not
    // used.
    EXPECT_EQ(Param(req[1], "response"), Md5(Md5("u:r:p") + ":n0:" + Md5("GET:/z")));
    EXPECT_EQ(Param(req[1], "nc"), "<none>");
    EXPECT_EQ(Param(req[1], "qop"), "<none>");
}

TEST(HttpClientRequest, GetReusesStoredTargetAndCredentials) {
    FakeHttpServer server;
    server.add(Script().send("HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n"));
    server.add(Script().send(FakeHttpServer::ok("")));
    server.add(Script().send("HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n"));
    HttpClient client;
    // This first request takes two of the three scripts: the challenge and the acceptance. The
    // third is left for Get.
    ASSERT_EQ(client.Request(server.port(), "127.0.0.1", "u", "p", "/one"), 0);
    client.Close();
    // The scheme stays chosen, so the second request is authenticated at once.
    EXPECT_EQ(client.Get("/two"), 401);
    const auto req = server.requests();
    ASSERT_EQ(req.size(), 3u);
    EXPECT_EQ(req[2], "GET /two HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic dTpw\r\n\r\n");
}

// The user and password of a camera entry (49 UTF-16 units, here of three UTF-8 bytes each)
// are kept whole; only longer text is cut, on a character boundary.
TEST(HttpClientRequest, CredentialsOfAnEntryAreKeptWhole) {
    HttpClient client;
    const std::string longText(100, 'a');
    std::string euros;
    // 49 euro signs of three bytes each make 147 bytes.
    for (int i = 0; i < 49; ++i) euros += "\xe2\x82\xac";
    FakeHttpServer server;
    // The result is ignored, as the host is just a long run of letters; the test looks at what was
    // stored. The 100-character host is cut to 63, and the password of 148 bytes loses its
    // trailing x.
    client.Request(server.port(), longText.c_str(), euros.c_str(), (euros + "x").c_str(), "/");
    EXPECT_EQ(std::strlen(client.host), 63u);
    EXPECT_EQ(client.user, euros);
    EXPECT_EQ(client.password, euros);
    // Fifty euro signs are 150 bytes. The cut must drop the whole last character and leave 147
    // bytes, not a broken sequence at the end.
    client.Request(server.port(), "h", (euros + "\xe2\x82\xac").c_str(), "p", "/");
    EXPECT_EQ(client.user, euros);
}

// The whole reply arrives in two pieces split at every position: the head parser and the body
// must not depend on where reads end.
TEST(HttpClientRequest, HeadSplitAtEveryPosition) {
    const std::string reply =
        "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\nBODY";
    // Starts at 1 and stops before the full length, so both pieces hold at least one byte. The
    // splits fall inside the status line, the boundary value, the blank line and the body.
    for (size_t k = 1; k < reply.size(); ++k) {
        SCOPED_TRACE(k);
        FakeHttpServer server;
        server.add(Script().send(reply.substr(0, k)).pause(5).send(reply.substr(k)));
        HttpClient client;
        ASSERT_EQ(client.Request(server.port(), "127.0.0.1", nullptr, nullptr, "/"), 0);
        EXPECT_STREQ(client.boundary, "--frame");
        // Body bytes that arrived in the same read as the end of the head must be handed out
        // first, and must be neither lost nor repeated.
        EXPECT_EQ(ReadAll(client, 4), "BODY");
    }
}

TEST(HttpClientRequest, BoundaryParameter) {
    // The stored boundary has the two leading dashes already added and keeps quotes as part of the
    // text. A long one is cut to 31 characters with the dashes: the 36-character value keeps its
    // first 29. Without the parameter it is empty.
    const struct {
        const char* header;
        const char* boundary;
    } cases[] = {
        {"Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n", "--myboundary"},
        {"Content-Type: multipart/x-mixed-replace; BOUNDARY=\"q\"; charset=x\r\n", "--\"q\""},
        {"Content-Type: multipart/x-mixed-replace; "
         "boundary=abcdefghijklmnopqrstuvwxyz0123456789\r\n",
         "--abcdefghijklmnopqrstuvwxyz012"},
        {"Content-Type: image/jpeg\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        FakeHttpServer server;
        server.add(Script().send(FakeHttpServer::ok("", c.header)));
        HttpClient client;
        ASSERT_EQ(client.Request(server.port(), "127.0.0.1", nullptr, nullptr, "/"), 0);
        EXPECT_STREQ(client.boundary, c.boundary);
    }
}

// ---- Framing readers over a socket pair -------------------------------------------------------

std::string Jpeg(const std::string& scan) {
    // SOI, an APP0 segment whose data holds FF D9 (skipped by length), SOS, scan data, EOI.
    std::string j = "\xFF\xD8";
    // The length 00 06 counts its own two bytes, so four data bytes follow. The explicit string
    // lengths are needed because the literals contain zero bytes, where a plain conversion would
    // stop.
    j += std::string("\xFF\xE0\x00\x06", 4) + std::string("\xFF\xD9\x00\x01", 4);
    // The segment length 4 covers itself and the two bytes 01 02, so the scan starts right after
    // them. Everything around the scan adds up to 19 bytes.
    j += std::string("\xFF\xFF\xDA\x00\x04\x01\x02", 7);  // a fill byte before the marker
    j += scan;
    j += "\xFF\xD9";
    return j;
}

TEST(HttpClientReaders, ReadAndReadByteCodes) {
    {
        HttpClient c;
        // The second argument stands for bytes that came along with the head, the script for what
        // the socket delivers later. The first Read of 3 must take a and b from the one and c from
        // the other.
        SocketFeed feed(c, "ab", Script().send("cdef"));
        char out[10];
        EXPECT_EQ(c.Read(out, 3), 3);
        EXPECT_EQ(std::string(out, 3), "abc");
        EXPECT_EQ(c.ReadByte(), 'd');
        EXPECT_EQ(c.Read(out, 10), 2);  // short: the peer closed
        EXPECT_EQ(c.connected.load(), 0);
        // Once the close is known the codes change: Read gives -1 and ReadByte -2, while a Read of
        // zero bytes still succeeds with 0.
        EXPECT_EQ(c.Read(out, 1), -1);
        EXPECT_EQ(c.ReadByte(), -2);
        EXPECT_EQ(c.Read(out, 0), 0);
    }
    {
        HttpClient c;
        SocketFeed feed(c, "", Script());
        // The close is met while waiting for this byte, hence -1; the -2 above is for a client
        // already marked as disconnected.
        EXPECT_EQ(c.ReadByte(), -1);  // peer closed
    }
}

TEST(HttpClientReaders, JpegImages) {
    // Holds what must not be taken for the end of the image: a stuffed FF 00, the restart marker
    // FF D0, and FF D7 behind a fill byte. With 11 scan bytes the image is 30 bytes long.
    const std::string scan = std::string("\x11\xFF\x00\x22\xFF\xD0\x33\xFF\xFF\xD7\x44", 11);
    const std::string image = Jpeg(scan);
    // The value 1 in expected just means success. A full buffer in the scan gives -3, a segment
    // that cannot fit gives -5 (two bytes of start marker and eight of APP0 exceed a capacity of
    // 8), and a close gives -1.
    const struct {
        const char* name;
        std::string stream;
        int capacity;
        int expected;  // length of `image` when 0 < expected
    } cases[] = {
        {"bare image", image, 4096, 1},
        {"multipart headers and garbage before",
         "--b\r\nContent-Type: image/jpeg\r\n\r\n" + std::string("\xFF\x00\xFF\x01", 4) + image,
         4096, 1},
        {"two images: stops at the first end", image + Jpeg("zz"), 4096, 1},
        {"SOI without a segment restarts", std::string("\xFF\xD8\x00", 3) + image, 4096, 1},
        {"capacity exactly the image", image, static_cast<int>(image.size()), 1},
        {"capacity one short in the scan", image, static_cast<int>(image.size()) - 1, -3},
        {"segment larger than capacity", image, 8, -5},
        {"peer closes inside the scan", image.substr(0, image.size() - 4), 4096, -1},
        {"peer closes inside a segment", image.substr(0, 7), 4096, -1},
        {"no image at all", "garbage only", 4096, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        SocketFeed feed(client, "", Script().send(c.stream));
        // Sixteen guard bytes follow the capacity passed to the reader; the loop below checks that
        // they keep their fill value in the failing cases too.
        std::vector<char> out(static_cast<size_t>(c.capacity) + 16, '\x5A');
        const int n = client.ReadJpegImage(out.data(), c.capacity);
        if (c.expected > 0) {
            ASSERT_EQ(n, static_cast<int>(image.size()));
            EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), image);
        } else {
            EXPECT_EQ(n, c.expected);
            // A failed read drops the connection, since the position in the stream is no longer
            // known.
            EXPECT_EQ(client.connected.load(), 0);
        }
        for (size_t i = static_cast<size_t>(c.capacity); i < out.size(); ++i)
            ASSERT_EQ(out[i], '\x5A') << i;
    }
}

// Scan data spanning several socket reads, with stuffed, restart and fill bytes at and around
// the ends of the read buffer, comes out whole; one byte less room fails without overrunning.
TEST(HttpClientReaders, JpegScanLongerThanTheReadBuffer) {
    std::string scan;
    // The run lengths go from 1 to 97, so the markers drift against the read buffer and meet its
    // end at differing offsets over three buffer lengths.
    for (int i = 0; scan.size() < 3 * HttpClient::kBufferSize; ++i) {
        scan += std::string(static_cast<size_t>(i % 97) + 1, static_cast<char>('a' + i % 26));
        // Cycles through a stuffed byte, a restart marker and a restart marker with a fill byte in
        // front, none of which ends the scan.
        scan += i % 3 == 0   ? std::string("\xFF\x00", 2)
                : i % 3 == 1 ? std::string("\xFF\xD3", 2)
                             : std::string("\xFF\xFF\xD5", 3);
    }
    const std::string image = Jpeg(scan);
    for (const int capacity :
         {static_cast<int>(image.size()), static_cast<int>(image.size()) - 1}) {
        SCOPED_TRACE(capacity);
        HttpClient client;
        // A second image follows directly, so the next read shows that the first one consumed
        // nothing beyond its own end marker.
        SocketFeed feed(client, "", Script().send(image + Jpeg("next")));
        std::vector<char> out(image.size() + 16, '\x5A');
        const int n = client.ReadJpegImage(out.data(), capacity);
        if (capacity == static_cast<int>(image.size())) {
            ASSERT_EQ(n, static_cast<int>(image.size()));
            EXPECT_EQ(std::string(out.data(), image.size()), image);
            EXPECT_EQ(client.ReadJpegImage(out.data(), capacity),
                      static_cast<int>(Jpeg("next").size()));
        } else {
            EXPECT_EQ(n, -3);
        }
        for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i)
            ASSERT_EQ(out[i], '\x5A') << i;
    }
}

// Builds one multipart part with the boundary --bnd. The length header is written in lower case,
// so the reader has to match header names without regard to case; leaving it out makes the part
// unreadable (-8).
std::string Part(const std::string& body, bool withLength = true) {
    std::string p = "--bnd\r\nContent-Type: image/jpeg\r\n";
    if (withLength)
        p += "content-length: " + std::to_string(body.size()) + "\r\n";
    return p + "\r\n" + body + "\r\n";
}

TEST(HttpClientReaders, MultipartParts) {
    const struct {
        const char* name;
        std::string stream;
        int capacity;
        // Expected results of consecutive calls on one stream: the closing boundary row first
        // yields a part of 1 byte and then -5.
        std::vector<int> results;
        // A part of length 0 also returns 0, so this flag, not the result, tells an empty part
        // from the end of the stream.
        int connectedAfter;
    } cases[] = {
        {"two parts", "preamble\r\n" + Part("hello") + Part("world!"), 100, {5, 6}, 1},
        {"empty part", Part(""), 100, {0}, 1},
        {"closing boundary", Part("x") + "--bnd--\r\n", 100, {1, -5}, 0},
        {"part without length", Part("abc", false), 100, {-8}, 0},
        {"part larger than capacity", Part("0123456789"), 9, {-7}, 0},
        {"peer closes inside the body", Part("0123456789").substr(0, 50), 100, {-1}, 0},
        {"peer closes after the boundary", "--bnd", 100, {-1}, 0},
        {"false starts before the boundary",
         "--bnx--bnd\r\nContent-Length: 2\r\n\r\nok",
         100,
         {2},
         1},
        {"huge length", "--bnd\r\nContent-Length: 99999999999999999999999\r\n\r\n", 100, {-7}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        std::strcpy(client.boundary, "--bnd");
        Script script = Script().send(c.stream);
        // Rows that end connected need a peer that stays; otherwise its close could clear the flag
        // under test.
        if (c.connectedAfter)
            script.keepOpen();  // else the peer closes after the bytes
        SocketFeed feed(client, "", script);
        std::vector<char> out(static_cast<size_t>(c.capacity));
        for (const int expected : c.results)
            EXPECT_EQ(client.ReadMultipartPart(out.data(), c.capacity), expected);
        EXPECT_EQ(client.connected.load(), c.connectedAfter);
        client.Close();
    }
}

TEST(HttpClientReaders, MultipartWithoutBoundaryReadsTheBody) {
    HttpClient client;
    SocketFeed feed(client, "abc", Script().send("def"));
    char out[16];
    // With no boundary set the call acts as a plain read: it asks for 16 bytes and returns the 6
    // that came before the close.
    EXPECT_EQ(client.ReadMultipartPart(out, sizeof out), 6);
    EXPECT_EQ(std::string(out, 6), "abcdef");
}

// Every position at which the body can be cut between the bytes that came with the head and
// later reads gives the same images, through both readers.
TEST(HttpClientReaders, StreamSplitAtEveryPosition) {
    // The scan of the second image ends with a restart marker, so the real end marker follows it
    // directly.
    const std::string a = Jpeg("scan-a"), b = Jpeg(std::string("\xFF\x00\xFF\xD1", 4));
    const std::string stream = Part(a) + Part(b);
    // Both ends are included: at k = 0 everything comes from the socket, at the full length
    // everything came with the head.
    for (size_t k = 0; k <= stream.size(); ++k) {
        SCOPED_TRACE(k);
        std::vector<char> out(256);
        {
            HttpClient client;
            std::strcpy(client.boundary, "--bnd");
            SocketFeed feed(client, stream.substr(0, k),
                            Script().send(stream.substr(k)).keepOpen());
            ASSERT_EQ(client.ReadMultipartPart(out.data(), 256), static_cast<int>(a.size()));
            EXPECT_EQ(std::string(out.data(), a.size()), a);
            ASSERT_EQ(client.ReadMultipartPart(out.data(), 256), static_cast<int>(b.size()));
            EXPECT_EQ(std::string(out.data(), b.size()), b);
            client.Close();
        }
        {
            HttpClient client;
            SocketFeed feed(client, stream.substr(0, k),
                            Script().send(stream.substr(k)).keepOpen());
            // No boundary is set here; the image reader has to skip the part headers between the
            // images by itself.
            ASSERT_EQ(client.ReadJpegImage(out.data(), 256), static_cast<int>(a.size()));
            ASSERT_EQ(client.ReadJpegImage(out.data(), 256), static_cast<int>(b.size()));
            EXPECT_EQ(std::string(out.data(), b.size()), b);
            client.Close();
        }
    }
}

// `body` as an HTTP/1.1 chunked body of `size`-byte chunks, some with extensions, in upper and
// lower case hex.
std::string Chunked(const std::string& body, size_t size) {
    std::string out;
    // A 14-byte body in chunks of 13 becomes a chunk headed d, then one headed 1;name=value with
    // the last byte, then the closing 0 chunk. Odd chunks use upper case, and every third one,
    // from the second on, has an extension.
    for (size_t at = 0, i = 0; at < body.size(); at += size, ++i) {
        const std::string piece = body.substr(at, size);
        char head[32];
        std::snprintf(head, sizeof head, i % 2 ? "%zX" : "%zx", piece.size());
        out += head;
        if (i % 3 == 1)
            out += ";name=value";
        out += "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Chunk boundaries anywhere (inside boundaries, part heads, JPEG markers and stuffed bytes),
// landing anywhere in the socket reads, give the same parts and images through both readers;
// the last chunk ends the body like a close.
TEST(HttpClientReaders, ChunkedBodies) {
    // The second scan also has an FF followed by an ordinary letter, which the reader must keep as
    // data rather than drop or take for the end.
    const std::string a = Jpeg("scan-a"), b = Jpeg(std::string("\xFF\x00\xFF\xD1\xFF", 5) + "x");
    const std::string body = "preamble\r\n" + Part(a) + Part(b);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=bnd\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    for (const size_t chunk : {1, 2, 3, 5, 13, 64, 4000}) {
        for (const size_t piece : {7, 4096}) {
            SCOPED_TRACE(testing::Message() << "chunk " << chunk << " piece " << piece);
            for (const bool multipart : {true, false}) {
                FakeHttpServer server;
                // The server keeps the connection open, so the -1 expected after the second image
                // must come from the zero chunk and not from a closed socket.
                server.add(Script().sendSplit(head + Chunked(body, chunk), piece, 0).keepOpen());
                HttpClient client;
                ASSERT_EQ(client.Request(server.port(), "127.0.0.1", nullptr, nullptr, "/"), 0);
                std::vector<char> out(256);
                // Turns a payload into its bytes and any other result into its number as text, so
                // images and the final code can be compared in the same way.
                const auto next = [&] {
                    const int n = multipart ? client.ReadMultipartPart(out.data(), 256)
                                            : client.ReadJpegImage(out.data(), 256);
                    return n > 0 ? std::string(out.data(), static_cast<size_t>(n))
                                 : std::to_string(n);
                };
                EXPECT_EQ(next(), a);
                EXPECT_EQ(next(), b);
                EXPECT_EQ(next(), "-1");
                EXPECT_EQ(client.connected.load(), 0);
            }
        }
    }
}

TEST(HttpClientReaders, BrokenChunkFramingEndsTheBody) {
    const std::string image = Jpeg("scan");
    // Each body breaks the framing at another point: a size that is not hex, a digit where the
    // line break after four data bytes belongs, a size of sixteen hex digits, and an extension of
    // 300 characters.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"not a size", "zz\r\n" + image},
        {"no line break after the data", "4\r\n" + image.substr(0, 4) + "5\r\n"},
        {"size too long", std::string(16, 'f') + "\r\n" + image},
        {"endless extension", "4;" + std::string(300, 'x') + "\r\n" + image},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        // Kept open, so the error has to come from the framing check; a reader waiting for more
        // bytes would not be helped by a close.
        server.add(Script()
                       .send(FakeHttpServer::ok("", "Transfer-Encoding: chunked\r\n") + c.body)
                       .keepOpen());
        HttpClient client;
        ASSERT_EQ(client.Request(server.port(), "127.0.0.1", nullptr, nullptr, "/"), 0);
        std::vector<char> out(256);
        EXPECT_EQ(client.ReadJpegImage(out.data(), 256), HttpClient::kJpegReceiveError);
        EXPECT_EQ(client.connected.load(), 0);
    }
}

// Builds a frame: a 10-byte start whose first byte is 80 hex, 32 bytes of information, then the
// chunks. The time is stored most significant byte first at offset 4 of the information:
// 1451606400 is 5685C180 hex, so the bytes are 56 85 C1 80.
std::string NvrFrame(int32_t seconds, const std::vector<std::string>& chunks) {
    std::string f(10, '\0');
    f[0] = '\x80';
    std::string info(32, '\x07');
    for (int i = 0; i < 4; ++i)
        info[4 + i] = static_cast<char>(static_cast<uint32_t>(seconds) >> (24 - 8 * i));
    f += info;
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::string h(10, '\0');
        // The bit 40 hex marks the last chunk. It has to be on the final header even if earlier
        // chunks are empty, as an empty chunk does not end the frame.
        h[0] = i + 1 == chunks.size() ? '\x40' : '\x00';
        const uint32_t n = static_cast<uint32_t>(chunks[i].size());
        // The payload length sits in the last four of the ten header bytes, most significant
        // first.
        for (int j = 0; j < 4; ++j) h[6 + j] = static_cast<char>(n >> (24 - 8 * j));
        f += h + chunks[i];
    }
    return f;
}

TEST(HttpClientReaders, NvrFrames) {
    const std::string frame = NvrFrame(1451606400, {"abc", "", "defg"});
    std::string oversize = NvrFrame(1, {"x"});
    // Byte 42 is where the first chunk header begins (10 + 32) and its length starts 6 further on.
    // The length becomes 7F000001 hex, which must be refused against the capacity without
    // overflowing a sum.
    oversize[42 + 6] = '\x7F';  // payload length near 2^31
    // The payloads total 3 + 0 + 4 = 7 bytes, so a capacity of 6 fails at the third chunk. The
    // cuts at 5, 20, 45 and 53 bytes fall in the start, the information, the first chunk header
    // and one byte into its payload.
    const struct {
        const char* name;
        std::string stream;
        int capacity;
        int expected;
    } cases[] = {
        {"frame of three chunks", frame, 64, 7},
        {"no frame start", std::string(10, '\x81') + frame, 64, 0},
        {"payload beyond capacity", frame, 6, -6},
        {"lying chunk length", oversize, 1 << 20, -6},
        {"closed in the frame start", frame.substr(0, 5), 64, -1},
        {"closed in the information", frame.substr(0, 20), 64, -1},
        {"closed in a chunk header", frame.substr(0, 45), 64, -1},
        {"closed in a payload", frame.substr(0, 53), 64, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        Script script = Script().send(c.stream);
        // A wrong start byte yields 0, not an error: the client may call again, so the peer has to
        // stay for rows expecting 0 or more.
        if (c.expected >= 0)
            script.keepOpen();
        SocketFeed feed(client, "", script);
        std::vector<char> out(static_cast<size_t>(c.capacity));
        EXPECT_EQ(client.ReadNvrFrame(out.data(), c.capacity), c.expected);
        if (c.expected > 0) {
            EXPECT_EQ(std::string(out.data(), 7), "abcdefg");
            EXPECT_EQ(client.lastFrameTime, 1451606400);
        }
        client.Close();
    }
    HttpClient client;
    SocketFeed feed(client, "", Script().send(NvrFrame(-5, {"z"})));
    char out[4];
    EXPECT_EQ(client.ReadNvrFrame(out, 4), 1);
    // The bytes FF FF FF FB must read as -5, not as 4294967291, although the field may be wider
    // than 32 bits.
    EXPECT_EQ(client.lastFrameTime, -5);  // sign-extended
}

// ---- Cancellation --------------------------------------------------------------------------

double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Runs `op` on this thread while another thread sets the cancel flag after 300 ms.
template <typename Op>
double TimeCancelled(HttpClient& client, Op op) {
    std::thread canceller([&] {
        // The delay also matters for order: Request resets the flag when it starts, so a cancel
        // set too early would be wiped out and the call would go on.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client.cancelStorage = 1;
    });
    const auto start = std::chrono::steady_clock::now();
    op();
    // Taken before the join, so the time is that of the operation itself even if it ended before
    // the cancel was sent.
    const double s = SecondsSince(start);
    // The thread refers to the client and must be joined before returning: destroying a joinable
    // std::thread terminates the program.
    canceller.join();
    return s;
}

TEST(HttpClientCancel, RequestSetsTheGoOnValue) {
    FakeHttpServer server;
    server.add(Script().send(FakeHttpServer::ok("")));
    HttpClient client;
    client.UseOwnCancelFlag();
    // A leftover cancel from an earlier use must not stop a new request; Request puts the flag
    // back to 0. Abort, tested further down, is the call that survives this.
    client.cancelStorage = 1;
    EXPECT_EQ(client.Request(server.port(), "127.0.0.1", nullptr, nullptr, "/"), 0);
    EXPECT_EQ(client.cancelStorage.load(), 0);
}

TEST(HttpClientCancel, EndsStalledHeadReceive) {
    FakeHttpServer server;
    server.add(Script().hold());
    HttpClient client;
    client.UseOwnCancelFlag();
    // A value that no expectation here uses, so a result that was not assigned is noticed.
    int result = -100;
    const double s = TimeCancelled(client, [&] {
        result = client.Request(server.port(), "127.0.0.1", nullptr, nullptr, "/");
    });
    EXPECT_EQ(result, HttpClient::kReceiveFailed);
    EXPECT_LT(s, 3.0);
}

TEST(HttpClientCancel, EndsStalledConnect) {
    test::StalledListener stalled;
    if (!stalled.ready())
        GTEST_SKIP() << "could not fill the listen backlog";
    HttpClient client;
    client.UseOwnCancelFlag();
    int result = -100;
    const double s = TimeCancelled(client, [&] {
        result = client.Request(stalled.port(), "127.0.0.1", nullptr, nullptr, "/");
    });
    // A cancelled connect is reported like a refused address, so the code alone does not tell the
    // two apart.
    EXPECT_EQ(result, HttpClient::kAddressRefused);
    EXPECT_LT(s, 3.0);
    EXPECT_GT(s, 0.2);  // it really waited for the cancel
}

TEST(HttpClientCancel, EndsStalledBodyReaders) {
    // The cancel code differs between the readers, so a caller must compare it with the codes of
    // the reader it called.
    const struct {
        const char* name;
        int (*read)(HttpClient&, char*);
        int expected;
    } cases[] = {
        {"ReadByte",
         [](HttpClient& c, char*) {
             int b = 0;
             while ((b = c.ReadByte()) >= 0) {
             }
             return b;
         },
         -3},
        {"Read", [](HttpClient& c, char* o) { return c.Read(o, 10); }, -2},
        {"ReadJpegImage", [](HttpClient& c, char* o) { return c.ReadJpegImage(o, 64); }, -4},
        {"ReadMultipartPart", [](HttpClient& c, char* o) { return c.ReadMultipartPart(o, 64); },
         -3},
        {"ReadNvrFrame", [](HttpClient& c, char* o) { return c.ReadNvrFrame(o, 64); }, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        std::strcpy(client.boundary, "--b");
        client.UseOwnCancelFlag();
        // Three bytes put each reader in the middle of its work before the peer goes quiet. Read
        // has 3 of its 10 bytes by then, yet must return -2 and not the short count.
        SocketFeed feed(client, "", Script().send("\xFF\xD8\xFF").hold());
        char out[64];
        int result = 0;
        const double s = TimeCancelled(client, [&] { result = c.read(client, out); });
        EXPECT_EQ(result, c.expected);
        EXPECT_LT(s, 3.0);
        EXPECT_EQ(client.connected.load(), 0);
    }
}

// ---- Hostile peers: every read ends, whatever the peer sends --------------------------------

TEST(HttpClientBounds, HeadDrippedAByteAtATimeEndsAtTheReceiveLimit) {
    // The script sends 65 bytes, about 16 seconds in all, and no blank line.
    FakeHttpServer server;
    // A head that never ends, one byte every 250 ms: each receive succeeds, so only a limit on
    // the whole head ends it.
    server.add(Script().sendSplit("HTTP/1.0 200 OK\r\nX-Drip: " + std::string(40, 'x'), 1, 250));
    HttpClient client;
    client.UseOwnCancelFlag();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Request(server.port(), "127.0.0.1", nullptr, nullptr, "/"),
              HttpClient::kReceiveFailed);
    const auto took = std::chrono::steady_clock::now() - began;
    // Bounded from below as well, so that a head given up for some other reason much earlier does
    // not pass as the time limit.
    EXPECT_GE(took, std::chrono::seconds(HttpClient::kTimeLimitSeconds - 1));
    EXPECT_LT(took, std::chrono::seconds(HttpClient::kTimeLimitSeconds + 8))
        << "the head had no overall limit";
}

TEST(HttpClientBounds, AbortOutlivesTheNextRequest) {
    FakeHttpServer server;
    server.add(Script().hold());
    HttpClient client;
    client.UseOwnCancelFlag();
    client.Abort();
    // Request clears the cancel flag; an abort must still end it at once.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_NE(client.Request(server.port(), "127.0.0.1", nullptr, nullptr, "/"), HttpClient::kOk);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

TEST(HttpClientBounds, GarbageEndsEveryFramingReader) {
    // Longer than the skip limit by 64 KiB, so the limit is reached before the bytes run out.
    const std::string garbage(HttpClient::kSkipLimit + 64 * 1024, 'G');
    std::string emptyChunks;
    // Ten zero bytes are a chunk header with length 0 and without the last-chunk bit, so a frame
    // made of them grows no payload and does not end.
    for (int i = 0; i < 1000; ++i) emptyChunks += std::string(10, '\0');
    // One start byte and 41 filler bytes make up the 42 bytes of start and information that come
    // before the first chunk.
    const std::string endlessChunks = std::string(1, '\x80') + std::string(41, '\x07') + [&] {
        std::string chunks;
        while (chunks.size() < garbage.size()) chunks += emptyChunks;
        return chunks;
    }();
    const struct {
        const char* name;
        std::string stream;
        const char* boundary;
        std::function<int(HttpClient&, char*, int)> read;
    } cases[] = {
        {"Motion-JPEG body without FF D8", garbage, "",
         [](HttpClient& c, char* o, int n) { return c.ReadJpegImage(o, n); }},
        {"Motion-JPEG body of fake segments, with room for the largest image",
         [&] {
             // A start marker and a segment of length 65535: two length bytes and 65533 of data.
             // The zero byte after it is no marker, so the reader starts over, and each round of
             // 65540 bytes must count as skipped although it was first stored as part of an image.
             std::string cycle("\xFF\xD8\xFF\xE1\xFF\xFF", 6);
             cycle += std::string(65533, 'S') + std::string(1, '\0');
             std::string body;
             while (body.size() < garbage.size()) body += cycle;
             return body;
         }(),
         "",
         [](HttpClient& c, char*, int) {
             // Room for the largest image, so that the attempt does not end early because a
             // segment exceeds the capacity.
             std::vector<char> room(HttpClient::kMaxJpegImageBytes);
             return c.ReadJpegImage(room.data(), static_cast<int>(room.size()));
         }},
        {"multipart body without its boundary", garbage, "--bnd",
         [](HttpClient& c, char* o, int n) { return c.ReadMultipartPart(o, n); }},
        {"multipart part with endless headers", "--bnd\r\n" + garbage, "--bnd",
         [](HttpClient& c, char* o, int n) { return c.ReadMultipartPart(o, n); }},
        {"endless empty parts",
         [&] {
             std::string parts;
             while (parts.size() < garbage.size() * 3 / 2)
                 parts += "--bnd\r\nContent-Length: 0\r\n\r\n";
             return parts;
         }(),
         "--bnd",
         [](HttpClient& c, char* o, int n) {
             int r = 0;
             // Empty parts are valid results, so the loop goes on while it gets 0. It ends because
             // the skip count carries over from call to call.
             while ((r = c.ReadMultipartPart(o, n)) == 0) {
             }
             return r;
         }},
        {"NVR frame of endless empty chunks", endlessChunks, "",
         [](HttpClient& c, char* o, int n) { return c.ReadNvrFrame(o, n); }},
        {"NVR body without frame starts", garbage, "",
         [](HttpClient& c, char* o, int n) {
             int r = 0;
             // Each call gives up on a wrong start with 0, so here too the count has to add up
             // across calls.
             while ((r = c.ReadNvrFrame(o, n)) == 0) {
             }
             return r;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        std::strcpy(client.boundary, c.boundary);
        // The peer does not close, so an unlimited reader would hang here instead of returning an
        // error.
        SocketFeed feed(client, "", Script().send(c.stream).keepOpen());
        std::vector<char> out(4096);
        EXPECT_EQ(c.read(client, out.data(), static_cast<int>(out.size())),
                  HttpClient::kSkippedTooMuch);
        EXPECT_EQ(client.connected.load(), 0);
        client.Close();
    }
}

TEST(HttpClientBounds, FramesBetweenGarbageResetTheCount) {
    // Less garbage than the limit before each image: a stream with some noise plays on.
    const std::string noise(HttpClient::kSkipLimit / 2, 'n');
    // The smallest useful image: start marker, a scan header whose length 2 covers just itself,
    // two scan bytes and the end marker.
    const std::string image("\xFF\xD8\xFF\xDA\x00\x02\x01\x02\xFF\xD9", 10);
    HttpClient client;
    SocketFeed feed(client, "",
                    Script().send(noise + image + noise + image + noise + image).keepOpen());
    std::vector<char> out(64);
    // The noise adds up to one and a half times the limit by the third image, so that read
    // succeeds just because every finished image sets the count back.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.ReadJpegImage(out.data(), 64), static_cast<int>(image.size()));
    client.Close();
}

}  // namespace
}  // namespace halvue
