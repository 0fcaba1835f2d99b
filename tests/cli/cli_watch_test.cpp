// halvue-cli watch against halvue-camsim: it keeps watching through a camera restart, prints
// the state changes, counts the reconnects and exits non-zero when it ends without pictures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "halvue/config.h"
#include "halvue/platform.h"
#include "support/camsim_process.h"
#include "support/rtsp_server.h"
#include "support/shell_command.h"

namespace halvue::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives a test its own directory and a config that points at a simulated camera. The usual order
// is to start the camera first, since its port is known only then, pass that port to writeConfig,
// and hand the returned path to halvue-cli watch.
class CliWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli_ = std::string(HALVUE_BINARY_DIR) + "/tools/cli/halvue-cli";
        // Both programs must exist and be executable. A skip here leaves the test body out, but
        // TearDown still runs, with dir_ empty and nothing to remove.
        if (access(cli_.c_str(), X_OK) != 0 || access(camsimBinary().c_str(), X_OK) != 0)
            GTEST_SKIP() << "halvue-cli or halvue-camsim not built";
        // The process id keeps test processes running side by side apart. Tests within one process
        // share the name, which works because TearDown removes the directory after each.
        dir_ = fs::temp_directory_path() / ("halvue-watch-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code form keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Writes a config with one enabled camera in slot 1, the number later given as --camera 1, and
    // returns its path. Stream and HTTP requests go to the same port.
    std::string writeConfig(int port) {
        Configuration config;
        Camera& e = config.cameras[1];
        e.name = "Lobby";
        e.address = "127.0.0.1";
        e.type = kCameraTypeIp;
        e.cameraNumber = 1;
        e.streamPort = port;
        e.httpPort = port;
        e.defined = 1;
        e.enabled = 1;
        ApplyModelName(e, "RK5-M");
        const fs::path file = dir_ / "MarloCam.dat";
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return a string.
        EXPECT_EQ(config.writeFresh(file), 0);
        return file.string();
    }

    std::string cli_;
    fs::path dir_;
};

TEST_F(CliWatchTest, KeepsWatchingThroughACameraRestart) {
    CamsimProcess camsim;
    ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "10"})) << camsim.error();
    const std::string config = writeConfig(camsim.port());
    // RunCommand blocks until watch ends, so it runs on its own thread while the test stops the
    // camera. If a later ASSERT returns early, the future's destructor still waits for the
    // command, so the captured config outlives its use.
    auto watch = std::async(std::launch::async, [&] {
        return RunCommand(cli_ + " watch --config " + config + " --camera 1 --seconds 12");
    });
    // Of the 12 seconds, about 3 pass before the stop and 0.3 while the camera is down, which
    // leaves roughly 8.7 for the reconnect and new pictures.
    std::this_thread::sleep_for(3s);
    camsim.stop();
    std::this_thread::sleep_for(300ms);
    // The config is not rewritten, so watch finds the camera again only if it returns on its first
    // port.
    ASSERT_TRUE(camsim.restart()) << camsim.error();
    const CommandRun run = watch.get();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // The reason depends on where the restart caught the panel (refused, no reply).
    EXPECT_NE(run.out.find("backing-off("), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"reconnects\":"), std::string::npos) << run.out;
    // The check above proves that the count is printed; without it, a missing key would pass here
    // as a count other than zero.
    EXPECT_EQ(run.out.find("\"reconnects\":0"), std::string::npos) << run.out;
    // Streaming again at the end: no session result left over from the restart.
    EXPECT_NE(run.out.find("\"result\":null"), std::string::npos) << run.out;
    // The last per-second lines show frames again.
    const size_t last = run.out.rfind("12s frames ");
    // Has to stop the test: a search starting at npos finds nothing, so the next check would pass
    // without looking at any line.
    ASSERT_NE(last, std::string::npos) << run.out;
    // Searching from the 12-second line onwards leaves seconds without new frames during the
    // outage allowed.
    EXPECT_EQ(run.out.find("(+0)", last), std::string::npos) << run.out;
}

// A hardware device that cannot be opened, or hardware decoding turned off, leaves software
// decoding the stream from the first picture on, and the summary says so.
TEST_F(CliWatchTest, SummarySaysWhichDecoderRuns) {
    CamsimProcess camsim;
    ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "10"})) << camsim.error();
    const std::string config = writeConfig(camsim.port());
    for (const char* env : {"vaapi:/dev/dri/renderD199", "cuda", "off"}) {
        // The assignment in front of the command holds for that run alone, so one setting does not
        // carry over into the next. The same simulator serves all three runs.
        const CommandRun run = RunCommand(std::string("HALVUE_HWDEC='") + env + "' " + cli_ +
                                          " watch --config " + config + " --camera 1 --seconds 2");
        EXPECT_EQ(run.exitCode, 0) << env << ": " << run.out;
        EXPECT_NE(run.out.find("\"decoder\":\"software\""), std::string::npos)
            << env << ": " << run.out;
        // Unlike in the restart test, the whole output is searched: no reported second may pass
        // without new frames.
        EXPECT_EQ(run.out.find("(+0)"), std::string::npos) << env << ": " << run.out;
    }
}

// The simulator itself starts normally and answers with an HTTP error, so this covers a camera
// that is reachable but sends no pictures.
TEST_F(CliWatchTest, EndingWithoutPicturesIsAFailure) {
    CamsimProcess camsim;
    ASSERT_TRUE(camsim.start({"--fail", "/nph-c.cgi=503"})) << camsim.error();
    const std::string config = writeConfig(camsim.port());
    const CommandRun run =
        RunCommand(cli_ + " watch --config " + config + " --camera 1 --seconds 2");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    // After 2 seconds watch is still between attempts, so its last message gives the wait and the
    // reason together.
    EXPECT_NE(run.out.find("watch: camera 1: Reconnecting in"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("HTTP 503"), std::string::npos) << run.out;
}

// A picture past the largest the reader takes is named as the reason, not read as an unopened
// stream.
TEST_F(CliWatchTest, PictureTooLargeIsTheReason) {
    CamsimProcess camsim;
    // The picture stays at 320x240 and is padded by 17,000,000 bytes, so it is the byte size that
    // is too large, not the dimensions.
    ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "5", "--jpeg-padding", "17000000"}))
        << camsim.error();
    const std::string config = writeConfig(camsim.port());
    const CommandRun run =
        RunCommand(cli_ + " watch --config " + config + " --camera 1 --seconds 4");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("backing-off(picture too large)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("watch: camera 1: Reconnecting in"), std::string::npos) << run.out;
    // The reason is expected twice: in the state change above and again after the waiting time in
    // the closing message.
    EXPECT_NE(run.out.find("s: picture too large"), std::string::npos) << run.out;
}

// An rtsps:// camera with a self-signed certificate: watch refuses it with the fingerprint and
// the command that accepts it; once accepted (and the transport set), it plays.
TEST_F(CliWatchTest, UntrustedCertificateIsRefusedWithItsFingerprintUntilAccepted) {
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer RTSP server not available";
    const std::string key = (dir_ / "key.pem").string();
    const std::string cert = (dir_ / "cert.pem").string();
    const CommandRun made = RunCommand(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null && openssl x509 -noout -fingerprint -sha256 -in '" +
        cert + "'");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const size_t equals = made.out.find('=');
    ASSERT_NE(equals, std::string::npos) << made.out;
    // A SHA-256 fingerprint is 32 bytes printed as hex pairs with colons between them: 64 digits
    // plus 31 colons make 95 characters. Taking exactly that many leaves off the line end.
    const std::string fingerprint = made.out.substr(equals + 1, 95);
    RtspServerProcess server;
    server.useTls(cert, key);
    ASSERT_TRUE(server.start({{"live", RtspServerProcess::h264Launch(320, 240, 15)}}))
        << server.error();
    const std::string config = (dir_ / "MarloCam.dat").string();
    // A command prefix ending in a space; the calls below append just the options they change.
    const std::string set = cli_ + " config set-camera --config " + config + " --slot 1 ";
    ASSERT_EQ(RunCommand(cli_ + " config init --config " + config).exitCode, 0);
    CommandRun run = RunCommand(set + "--name Roof --address 127.0.0.1 --stream-port " +
                                std::to_string(server.port()) +
                                " --model 'Generic RTSP' --stream-address " + server.url("live"));
    ASSERT_EQ(run.exitCode, 0) << run.out;

    run = RunCommand(cli_ + " watch --config " + config + " --camera 1 --seconds 2");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("certificate not trusted: SHA-256 " + fingerprint), std::string::npos)
        << run.out;
    // The refusal has to contain the accepting command with the fingerprint filled in, and the
    // next step stores that same value.
    const std::string accept = "config set-camera --slot 1 --trust-certificate " + fingerprint;
    EXPECT_NE(run.out.find(accept), std::string::npos) << run.out;

    run = RunCommand(set + "--trust-certificate " + fingerprint + " --transport tcp");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    run = RunCommand(cli_ + " config show --config " + config);
    EXPECT_NE(run.out.find("\"trustedCertificate\":\"" + fingerprint + "\""), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"transport\":\"tcp\""), std::string::npos) << run.out;
    // A refused value comes between the stored tcp setting and the last watch, so playback is also
    // checked after a rejected change.
    run = RunCommand(set + "--transport sideways");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.out.find("--transport must be auto, tcp or udp"), std::string::npos) << run.out;

    run = RunCommand(cli_ + " watch --config " + config + " --camera 1 --seconds 2");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("size 320x240"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace halvue::test
