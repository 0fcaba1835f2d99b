// Peers that send what only looks like a stream: the sessions end or skip what they cannot
// take, and the recovery policy takes over, instead of reading or holding memory for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "halvue/config.h"
#include "panel_probe.h"
#include "support/http_fake_server.h"
#include "support/rtsp_fake.h"

namespace halvue::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One run of halvue-cli with its peak memory, which only the finished child process can tell.
struct CliRun {
    int exitCode = -1;
    long peakKilobytes = 0;
    std::string out;
};

CliRun RunCli(const std::vector<std::string>& args, const fs::path& output, int limitSeconds) {
    CliRun run;
    const std::string cli = std::string(HALVUE_BINARY_DIR) + "/tools/cli/halvue-cli";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cli.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execv(cli.c_str(), argv.data());
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > end)
            ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(20ms);
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKilobytes = usage.ru_maxrss;
    std::ifstream in(output);
    run.out.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

// What a user's machine can spare for one camera that misbehaves.
constexpr long kMemoryBudgetKilobytes = 400 * 1024;

Camera GenericHttpEntry(int port) {
    Camera e{};
    e.name = "hostile";
    e.address = "127.0.0.1";
    e.type = kCameraTypeIp;
    e.cameraNumber = 1;
    e.streamPort = port;
    e.httpPort = port;
    e.defined = e.enabled = 1;
    ApplyModelName(e, "Generic HTTP");
    return e;
}

// A body of fake JPEG starts, each followed by one segment of the largest length and then a
// byte that is no marker: every attempt reads 64 KiB and is given up.
TEST(HostileMjpegPeer, EndlessFakeSegmentsEndTheSessionAsFailedAndItReconnects) {
    std::string cycle("\xFF\xD8\xFF\xE1\xFF\xFF", 6);
    cycle += std::string(65533, '\x11');
    cycle += std::string(1, '\0');
    std::string body;
    // Well past the skip limit; more than a session may read without a picture.
    while (body.size() < 3 * static_cast<size_t>(HttpClient::kSkipLimit)) body += cycle;

    FakeHttpServer server;
    server.add(
        Script().send(FakeHttpServer::ok("", "Content-Type: image/jpeg\r\n")).send(body).hold());
    auto panel = std::make_shared<PanelCore>(3);
    PanelProbe probe;
    panel->setEvents(&probe);
    CameraExtra extra;
    extra.streamAddress = "/video.mjpg";
    panel->setCamera(GenericHttpEntry(server.port()), extra);
    ASSERT_EQ(ToggleLive(panel), PanelToggle::kStarted);

    EXPECT_EQ(probe.waitForEnd(30s), kSessionFailed);
    EXPECT_EQ(panel->session().lastFailure(), PanelFailure::kGarbage);
    EXPECT_TRUE(Eventually(5s, [&] { return panel->session().state() == PanelState::kBackingOff; }))
        << PanelStateName(panel->session().state());
    EXPECT_EQ(panel->framesConverted(), 0u);
    Disconnect(panel);
    panel->setEvents(nullptr);
    EXPECT_TRUE(WaitForStreamWorkers(15s));
}

class HostilePeerCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("halvue-hostile-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A configuration with camera 1 of `model` at the address.
    std::string config(const char* model, int port, const std::string& address) {
        Configuration c;
        Camera& e = c.cameras[1];
        e = GenericHttpEntry(port);
        ApplyModelName(e, model);
        c.extras[1].streamAddress = address;
        c.path.movieDirectory = (dir_ / "movies").string();
        const fs::path file = dir_ / "MarloCam.dat";
        EXPECT_EQ(c.writeFresh(file), 0);
        return file.string();
    }
    fs::path dir_;
};

// A description of 2,000 streams: the session takes a bounded few and stays within memory.
TEST_F(HostilePeerCli, RtspDescriptionOfTwoThousandStreamsStaysWithinMemory) {
    FakeRtspServer server(FakeRtspServer::ManyStreams(2000));
    const std::string file = config("Generic RTSP", server.port(),
                                    "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/many");
    const CliRun run = RunCli({"watch", "--camera", "1", "--seconds", "8", "--config", file},
                              dir_ / "watch.txt", 60);
    EXPECT_GE(server.describes(), 1) << run.out;
    EXPECT_LT(run.peakKilobytes, kMemoryBudgetKilobytes) << run.out.substr(0, 2000);
    EXPECT_LE(server.setups(), 64) << "streams set up";
}

// A Motion-JPEG camera that changes its picture size every 2 s, up to the largest picture a
// panel takes: pictures too large to record are counted as dropped, and memory stays bounded.
TEST_F(HostilePeerCli, MjpegCameraCyclingPictureSizesIsRecordedWithinMemory) {
    struct Size {
        int width, height;
    };
    // The largest ones are beyond what the encoder takes; the others are recorded.
    const Size sizes[] = {{640, 480}, {8192, 8192}, {2048, 1536}, {8192, 4096}, {1280, 960}};
    std::string body;
    Script script;
    script.send(FakeHttpServer::ok("", "Content-Type: image/jpeg\r\n"));
    for (const Size& size : sizes) {
        const fs::path jpeg =
            dir_ / ("p" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".jpg");
        const std::string make =
            "ffmpeg -loglevel error -y -f lavfi -i color=c=gray:s=" + std::to_string(size.width) +
            "x" + std::to_string(size.height) + " -frames:v 1 -pix_fmt yuvj420p -q:v 5 '" +
            jpeg.string() + "'";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        std::ifstream in(jpeg, std::ios::binary);
        const std::string picture((std::istreambuf_iterator<char>(in)), {});
        for (int i = 0; i < 10; ++i) script.send(picture).pause(200);
    }
    script.hold();
    FakeHttpServer server;
    server.add(script);
    const std::string file = config("Generic HTTP", server.port(), "/video.mjpg");
    const CliRun run = RunCli({"record", "--camera", "1", "--seconds", "12", "--config", file},
                              dir_ / "record.txt", 90);
    EXPECT_LT(run.peakKilobytes, kMemoryBudgetKilobytes) << run.out.substr(0, 2000);
    const auto number = [&](const std::string& key) {
        const size_t at = run.out.find("\"" + key + "\":");
        return at == std::string::npos ? -1L : std::stol(run.out.substr(at + key.size() + 3));
    };
    EXPECT_GT(number("framesWritten"), 0) << run.out;
    EXPECT_GT(number("framesDropped"), 0) << run.out;
}

}  // namespace
}  // namespace halvue::test
