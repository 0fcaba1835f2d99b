// The ONVIF client, halvue-cli discover and config add-onvif against halvue-camsim.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>

#include "halvue/config.h"
#include "halvue/net/http_client.h"
#include "halvue/onvif.h"
#include "support/camsim_process.h"
#include "support/discovery_flood.h"

namespace halvue::onvif {
namespace {

// Runs the command through the shell and returns what it writes to standard output; standard error
// is returned only if the command itself adds 2>&1. The status is the raw wait status from pclose,
// so 0 means a clean exit and other values need WIFEXITED and WEXITSTATUS. If popen fails, status
// keeps the caller's value, which is why callers start it at -1.
std::string Shell(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    // Appends by byte count, so output holding NUL bytes, such as a config file printed with cat,
    // comes back whole. Reading to the end before pclose matters: closing the pipe early would cut
    // the output and could end the command by SIGPIPE.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    status = ::pclose(pipe);
    return out;
}

const std::string kCli = HALVUE_BINARY_DIR "/tools/cli/halvue-cli";

// The picture size in a baseline or progressive JPEG's frame header.
bool JpegSize(const char* data, int length, int& width, int& height) {
    // Read as unsigned bytes, since a plain char may be signed and would then never equal 0xFF.
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    // Starts behind the two-byte start-of-image marker and tries each offset instead of hopping
    // from segment to segment; the first match wins. The bound keeps b[i + 8], the last byte read
    // below, inside the buffer.
    for (int i = 2; i + 8 < length; ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2)) {
            // After the two marker bytes come two of segment length and one of sample precision,
            // then height before width, both high byte first. Bytes 01 E0 give 1 << 8 | 224 = 480.
            height = b[i + 5] << 8 | b[i + 6];
            width = b[i + 7] << 8 | b[i + 8];
            return true;
        }
    }
    // Without a frame header the caller's width and height stay untouched.
    return false;
}

// Starts a simulator of its own for each test, because googletest builds a new fixture every time.
// Nonces used up in one test therefore can't disturb another.
class OnvifCamsim : public ::testing::Test {
protected:
    void SetUp() override {
        // Discovery port 0 leaves the choice of port to the simulator, so the real one is read
        // back below. The ampersand in the password is deliberate ballast for quoting: the shell
        // commands in these tests must put it in single quotes. A failed ASSERT here keeps the
        // test body from running.
        ASSERT_TRUE(camsim.start(
            {"--wsd-port", "0", "--auth", "none", "--user", "admin", "--password", "fish&chips"}))
            << camsim.error();
        ASSERT_GT(camsim.discoveryPort(), 0);
        base = "http://127.0.0.1:" + std::to_string(camsim.port());
        xaddr = base + "/onvif/device_service";
    }
    test::CamsimProcess camsim;
    std::string base, xaddr;
};

TEST_F(OnvifCamsim, DiscoverFindsItByUnicast) {
    DiscoveryOptions options;
    // Probes one address and port directly, so the result does not depend on multicast or on other
    // devices in the network.
    options.unicastTo = "127.0.0.1:" + std::to_string(camsim.discoveryPort());
    options.timeoutMs = 1500;
    const DiscoveryResult result = Discover(options);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.devices.size(), 1u);
    EXPECT_EQ(result.devices[0].name, "halvue-camsim");
    EXPECT_EQ(result.devices[0].address, "127.0.0.1");
    EXPECT_EQ(result.devices[0].xaddrs, std::vector<std::string>{xaddr});

    int status = -1;
    // The command-line timeout is in seconds, unlike timeoutMs above. The whole output is
    // compared, including key order and the final line break, so a change of format shows up here.
    const std::string json =
        Shell(kCli + " discover --timeout 1 --to " + options.unicastTo, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(json, "[{\"name\":\"halvue-camsim\",\"address\":\"127.0.0.1\",\"xaddrs\":[\"" +
                        xaddr + "\"]}]\n");
}

TEST_F(OnvifCamsim, ReadsBothProfilesAndTheirStreamAddresses) {
    Client client(xaddr, "admin", "fish&chips");
    std::string error;
    // Connect has to come first: it learns the media service address and the device name that are
    // checked next, and GetProfiles is sent to that media service.
    ASSERT_TRUE(client.Connect(error)) << error;
    EXPECT_EQ(client.name(), "Halvue camsim");
    EXPECT_EQ(client.mediaXaddr(), base + "/onvif/media_service");
    std::vector<Profile> profiles;
    ASSERT_TRUE(client.GetProfiles(profiles, error)) << error;
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].token, "profile1");
    EXPECT_EQ(profiles[0].encoding, "JPEG");
    // The second profile is half as wide as the first. The tests that look for a smaller
    // sub-stream depend on this relation.
    EXPECT_EQ(profiles[1].width * 2, profiles[0].width);
    std::string uri;
    ASSERT_TRUE(client.GetStreamUri("profile1", uri, error)) << error;
    EXPECT_EQ(uri, base + "/video0.mjpg");
    ASSERT_TRUE(client.GetStreamUri("profile2", uri, error)) << error;
    EXPECT_EQ(uri, base + "/sub/video0.mjpg");
    // An unknown profile token is answered with a SOAP fault, which has to reach the caller as a
    // failed call with the word in its message.
    EXPECT_FALSE(client.GetStreamUri("nope", uri, error));
    EXPECT_NE(error.find("fault"), std::string::npos) << error;

    // Both addresses lead to live Motion-JPEG streams of the sizes the profiles list.
    for (const auto& [path, profile] :
         {std::pair{"/video0.mjpg", 0}, std::pair{"/sub/video0.mjpg", 1}}) {
        // A new client for each path, so the second stream starts on its own connection. No login
        // is passed because the simulator runs with --auth none; the ONVIF token check is separate
        // from that.
        HttpClient http;
        ASSERT_EQ(http.Request(camsim.port(), "127.0.0.1", nullptr, nullptr, path), 0) << path;
        // Room for 2 MiB, 1 << 21 = 2097152 bytes, for one picture. The lower limit of 1000 bytes
        // below keeps an empty or stub answer from passing as a picture.
        std::vector<char> picture(1 << 21);
        const int bytes = http.ReadJpegImage(picture.data(), static_cast<int>(picture.size()));
        ASSERT_GT(bytes, 1000) << path;
        int w = 0, h = 0;
        ASSERT_TRUE(JpegSize(picture.data(), bytes, w, h)) << path;
        EXPECT_EQ(w, profiles[profile].width) << path;
        EXPECT_EQ(h, profiles[profile].height) << path;
    }
}

TEST_F(OnvifCamsim, RefusesWrongCredentials) {
    struct Row {
        const char* user;
        const char* password;
    };
    // A wrong password, an unknown user and no login at all must end alike. HTTP authentication is
    // off in this fixture, so the refusal comes from the check of the SOAP token.
    for (const Row& r : {Row{"admin", "wrong"}, Row{"root", "fish&chips"}, Row{"", ""}}) {
        Client client(xaddr, r.user, r.password);
        CameraStream stream;
        std::string error;
        EXPECT_FALSE(ReadCameraStream(client, "", stream, error)) << r.user;
        EXPECT_NE(error.find("not authorized"), std::string::npos) << r.user << ": " << error;
        // A refused login must not leave a half-filled result that a caller could take for a
        // usable address.
        EXPECT_TRUE(stream.uri.empty());
    }
}

// Tokens made by hand: a fresh one passes once; a replayed nonce, a stale or future creation
// time and a clear-text password are refused.
TEST_F(OnvifCamsim, ChecksTheTokenForReal) {
    // Posts a GetProfiles request with a hand-built security header and returns the result of the
    // post: 0 when accepted, 400 when refused. It bypasses Client, which makes its own nonce and
    // time and so could not replay or misdate a token.
    auto call = [&](const std::string& nonce, std::time_t created, const char* type,
                    const std::string& password) {
        char when[32];
        std::tm tm{};
        gmtime_r(&created, &tm);
        // Written in UTC with a trailing Z. The same text goes into the digest and the Created
        // element; if the two differed by one character the digest would not match.
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        // The digest is taken over the raw nonce, while the header carries that nonce in Base64.
        const std::string pw = std::string(type) == "PasswordDigest"
                                   ? PasswordDigest(nonce, when, password)
                                   : password;
        const std::string body =
            "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header><Security "
            "xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
            "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken>"
            "<Username>admin</Username><Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
            "oasis-200401-wss-username-token-profile-1.0#" +
            std::string(type) + "\">" + pw + "</Password><Nonce>" + Base64Encode(nonce) +
            "</Nonce><Created xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
            "oasis-200401-wss-wssecurity-utility-1.0.xsd\">" +
            when +
            "</Created></UsernameToken></Security>"
            "</s:Header><s:Body><GetProfiles "
            "xmlns=\"http://www.onvif.org/ver10/media/wsdl\"/></s:Body></s:Envelope>";
        HttpClient http;
        const int r =
            http.Post(camsim.port(), "127.0.0.1", nullptr, nullptr, "/onvif/media_service",
                      "application/soap+xml", body.data(), static_cast<int>(body.size()));
        http.Close();
        return r;
    };
    // Read once, so the first two calls send the very same token. The first must be accepted for
    // the second to count as a replay; the later calls bring new nonces, so a repeat can't be what
    // refuses them.
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(call("nonce-1", now, "PasswordDigest", "fish&chips"), 0);
    EXPECT_EQ(call("nonce-1", now, "PasswordDigest", "fish&chips"), 400) << "replayed nonce";
    // One hour off in either direction is refused. The clock-offset test further down relies on
    // this to show that the client corrects its time.
    EXPECT_EQ(call("nonce-2", now - 3600, "PasswordDigest", "fish&chips"), 400) << "stale";
    EXPECT_EQ(call("nonce-3", now + 3600, "PasswordDigest", "fish&chips"), 400)
        << "from the future";
    EXPECT_EQ(call("nonce-4", now, "PasswordText", "fish&chips"), 400) << "clear text";
    EXPECT_EQ(call("nonce-5", now, "PasswordDigest", "fish&chipz"), 400) << "wrong password";
}

TEST_F(OnvifCamsim, AddOnvifStoresAGenericEntry) {
    // The process id keeps test runs in parallel from sharing a file, and the removal clears one
    // left over from an earlier process with the same id.
    const auto file = std::filesystem::temp_directory_path() /
                      ("halvue-onvif-" + std::to_string(::getpid()) + ".dat");
    std::filesystem::remove(file);
    int status = -1;
    Shell(kCli + " config init --config " + file.string(), status);
    ASSERT_EQ(status, 0);
    // The single quotes keep the shell from reading & as its background operator, and --password -
    // takes the password from standard input.
    const std::string out =
        Shell("echo 'fish&chips' | " + kCli + " config add-onvif --config " + file.string() +
                  " --slot 5 --xaddr " + xaddr + " --user admin --password - --profile profile2",
              status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"streamAddress\":\"" + base + "/sub/video0.mjpg\""), std::string::npos)
        << out;
    const std::string shown = Shell(kCli + " config show --config " + file.string(), status);
    EXPECT_NE(shown.find("\"name\":\"Halvue camsim\",\"address\":\"127.0.0.1\",\"user\":\"admin\""),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\"model\":201"), std::string::npos) << shown;
    // The smaller profile chosen: there is no smaller one to keep beside it.
    Configuration c;
    // Slot numbers on the command line index extras directly: --slot 5 fills extras[5].
    c.load(file);
    EXPECT_TRUE(c.extras[5].subStream.empty());

    // The main profile: the other, smaller one is kept as the sub-stream, with both sizes.
    const std::string both =
        Shell("echo 'fish&chips' | " + kCli + " config add-onvif --config " + file.string() +
                  " --slot 7 --xaddr " + xaddr + " --user admin --password -",
              status);
    EXPECT_EQ(status, 0) << both;
    EXPECT_NE(both.find("\"subProfile\":\"profile2\""), std::string::npos) << both;
    c.load(file);
    const SubStream& sub = c.extras[7].subStream;
    EXPECT_EQ(sub.address, base + "/sub/video0.mjpg");
    // Needed ahead of the two ratios below: with all sizes at 0 they would hold as well, since 0 *
    // 2 == 0.
    EXPECT_GT(sub.mainWidth, 0);
    EXPECT_EQ(sub.width * 2, sub.mainWidth);
    EXPECT_EQ(sub.height * 2, sub.mainHeight);

    // A refused login leaves the file as it was.
    const std::string before = Shell("cat " + file.string(), status);
    Shell(kCli + " config add-onvif --config " + file.string() + " --slot 6 --xaddr " + xaddr +
              " --user admin --password bad 2>&1",
          status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(Shell("cat " + file.string(), status), before);
    std::filesystem::remove(file);
}

// A camera whose clock is off still admits the login: the token's creation time is taken
// on the camera's clock, read before the first call that needs the token.
TEST(OnvifCamsimClock, AddsACameraWhoseClockIsOff) {
    // Offsets in seconds: an hour ahead, an hour behind and a day ahead. An hour is enough to get
    // a token refused, so success means the client shifted the creation time, for example to its
    // own time plus 86400 in the last case.
    for (const char* offset : {"3600", "-3600", "86400"}) {
        test::CamsimProcess camsim;
        ASSERT_TRUE(camsim.start(
            {"--auth", "none", "--user", "admin", "--password", "pw", "--clock-offset", offset}))
            << camsim.error();
        Client client("http://127.0.0.1:" + std::to_string(camsim.port()) + "/onvif/device_service",
                      "admin", "pw");
        CameraStream stream;
        std::string error;
        EXPECT_TRUE(ReadCameraStream(client, "", stream, error)) << offset << ": " << error;
        EXPECT_EQ(stream.profiles.size(), 2u) << offset;
    }
}

// A login as long as an entry holds is stored whole; one longer is refused before the camera
// is asked, instead of being cut to fit and failing later.
TEST(OnvifAddLogin, AddOnvifStoresALoginWholeOrRefusesIt) {
    // The limit counts characters, not bytes: 45 + 2 + 2 = 49 characters, but 45 + 2*2 + 2*3 = 55
    // bytes in UTF-8. Counting bytes would refuse this password, and cutting at 49 bytes would
    // spoil it.
    const std::string longest = std::string(45, 'p') + "\u00E9\u00E9\u20AC\u20AC";  // 49 characters
    const struct {
        const char* what;
        std::string password;
        bool stored;
    } cases[] = {{"49 characters", longest, true}, {"50 characters", longest + "x", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::CamsimProcess camsim;
        // The simulator takes the same password as the command, so the 49-character case can log
        // in, and the 50-character one would be right too if it were ever sent.
        ASSERT_TRUE(camsim.start({"--auth", "none", "--user", "admin", "--password", c.password}))
            << camsim.error();
        const auto file = std::filesystem::temp_directory_path() /
                          ("halvue-onvif-login-" + std::to_string(::getpid()) + ".dat");
        std::filesystem::remove(file);
        int status = -1;
        Shell(kCli + " config init --config " + file.string(), status);
        ASSERT_EQ(status, 0);
        const std::string before = Shell("cat " + file.string(), status);
        // printf with %s passes the password on as plain data and adds the line end. The error
        // text is searched for in the output, hence 2>&1.
        const std::string out =
            Shell("printf '%s\\n' '" + c.password + "' | " + kCli + " config add-onvif --config " +
                      file.string() +
                      " --slot 3 --xaddr http://127.0.0.1:" + std::to_string(camsim.port()) +
                      "/onvif/device_service --user admin --password - 2>&1",
                  status);
        if (c.stored) {
            EXPECT_EQ(status, 0) << out;
            const std::string shown =
                Shell(kCli + " config show --show-passwords --config " + file.string(), status);
            EXPECT_NE(shown.find("\"password\":\"" + longest + "\""), std::string::npos) << shown;
        } else {
            EXPECT_NE(status, 0);
            EXPECT_NE(out.find("the password is longer than 49 characters"), std::string::npos)
                << out;
            EXPECT_EQ(Shell("cat " + file.string(), status), before);
            // No request path with onvif in the log: the length is checked before any contact with
            // the camera.
            EXPECT_EQ(camsim.log().find("onvif"), std::string::npos) << camsim.log();
        }
        std::filesystem::remove(file);
    }
}

// With HTTP Digest demanded on top, the client answers the challenge as well.
TEST(OnvifCamsimDigest, AnswersAnHttpDigestChallenge) {
    test::CamsimProcess camsim;
    ASSERT_TRUE(camsim.start({"--auth", "digest", "--user", "admin", "--password", "pw"}))
        << camsim.error();
    Client client("http://127.0.0.1:" + std::to_string(camsim.port()) + "/onvif/device_service",
                  "admin", "pw");
    CameraStream stream;
    std::string error;
    ASSERT_TRUE(ReadCameraStream(client, "", stream, error)) << error;
    EXPECT_EQ(stream.profiles.size(), 2u);
    // The media service call ends in 200 although the server demands HTTP Digest, so the answer to
    // the challenge and the SOAP token were both accepted on one request.
    EXPECT_NE(camsim.log().find("POST /onvif/media_service\" 200"), std::string::npos)
        << camsim.log();
}

// The first writer of a folder, named relative to the working folder, finds no lock file yet.
TEST_F(OnvifCamsim, AddOnvifOnABareRelativeNameWithoutALockFileReturns) {
    // An empty folder of its own, with no config init before the call, so add-onvif has to create
    // the file itself.
    const auto dir =
        std::filesystem::temp_directory_path() / ("halvue-onvif-rel-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    int status = -1;
    // The cd affects only the child shell, not the test process. A bare cams.dat has an empty
    // parent path, which is the case under test, and timeout 20 turns a hang into a failure.
    const std::string out = Shell("cd '" + dir.string() + "' && timeout 20 " + kCli +
                                      " config add-onvif --config cams.dat --slot 3 --xaddr " +
                                      xaddr + " --user admin --password 'fish&chips' 2>&1",
                                  status);
    // WEXITSTATUS has a meaning only after WIFEXITED holds; a run stopped by timeout exits with
    // 124 and fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "cams.dat"));
    std::filesystem::remove_all(dir);
}

// A peer that answers the probe without end, with new devices or with new addresses for one
// device: the search ends at its time-out or when cancelled, and keeps a bounded list.
TEST(DiscoveryFlood, EndsOnTimeAndKeepsABoundedList) {
    using namespace std::chrono;
    struct Case {
        const char* name;
        bool oneDevice;
        bool cancelled;
    };
    for (const Case c : {Case{"new devices", false, false}, Case{"one device", true, false},
                         Case{"cancelled", false, true}}) {
        test::DiscoveryFlood flood(8, 4, c.oneDevice);
        std::atomic<bool> cancel{false};
        DiscoveryOptions options;
        options.unicastTo = "127.0.0.1:" + std::to_string(flood.port());
        // With 20 s on the clock, a cancelled search that ends within a second can only have ended
        // because of the flag.
        options.timeoutMs = c.cancelled ? 20000 : 1000;
        options.cancel = &cancel;
        const auto begin = steady_clock::now();
        // Runs beside the test so that it can be cancelled and timed. The options and the flag are
        // used by reference and must outlive the search; they are declared before it and so
        // destroyed after it.
        auto search = std::async(std::launch::async, [&] { return Discover(options); });
        if (c.cancelled) {
            // Cancels only once the flood is well under way, and gives up waiting after 10 s if
            // the peer sends too little.
            while (flood.answersSent() < 1000 && steady_clock::now() - begin < 10s)
                std::this_thread::sleep_for(5ms);
            cancel = true;
        }
        // Counted from the wait below: one second after cancelling, or time-out plus one second
        // otherwise, here 1000 + 1000 = 2000 ms.
        const milliseconds limit(c.cancelled ? 1000 : options.timeoutMs + 1000);
        const bool ended = search.wait_for(limit) == std::future_status::ready;
        EXPECT_TRUE(ended) << c.name << ": still searching after " << limit.count() << " ms";
        // Without an end of its own the search ends once the peer falls silent.
        flood.stop();
        const DiscoveryResult result = search.get();
        ASSERT_TRUE(result.ok) << c.name << ": " << result.error;
        EXPECT_GT(flood.answersSent(), 1000u) << c.name << ": the peer did not flood";
        ASSERT_FALSE(result.devices.empty()) << c.name;
        // Many answers from one device merge into a single entry; different devices fill the list
        // exactly to its cap, also in the cancelled case.
        EXPECT_EQ(result.devices.size(), c.oneDevice ? 1u : kMaxDiscoveredDevices) << c.name;
        for (const DiscoveredDevice& d : result.devices)
            EXPECT_LE(d.xaddrs.size(), kMaxDeviceAddresses) << c.name;
    }

    // The command line the same: it prints at most the cap and ends by the time-out + 1 s.
    test::DiscoveryFlood flood;
    const auto begin = steady_clock::now();
    int status = -1;
    const std::string json = Shell("timeout 20 " + kCli + " discover --timeout 1 --to 127.0.0.1:" +
                                       std::to_string(flood.port()),
                                   status);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - begin);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LE(took.count(), 2000);
    size_t devices = 0;
    // Counts the devices by their "name" keys, one in each object; stepping on by one character
    // finds the next.
    for (size_t at = json.find("\"name\""); at != std::string::npos;
         at = json.find("\"name\"", at + 1))
        ++devices;
    EXPECT_EQ(devices, kMaxDiscoveredDevices);
}

}  // namespace
}  // namespace halvue::onvif
