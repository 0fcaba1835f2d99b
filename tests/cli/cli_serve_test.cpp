// halvue-cli serve with GStreamer's RTSP server as the camera and ffmpeg / ffprobe as clients:
// every address form plays at its size with the picture dewarp makes of the same frame, views
// of one camera share one camera session, a login guards other addresses, and a client keeps
// playing through a camera outage.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halvue/app/view_mode.h"
#include "halvue/config.h"
#include "halvue/platform.h"
#include "support/rtsp_server.h"
#include "support/shell_command.h"

extern char** environ;

namespace halvue::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A still picture (so any frame of it is every frame), one slice per picture.
std::string StillCamera() {
    return "( videotestsrc is-live=true pattern=pinwheel ! "
           "video/x-raw,width=640,height=480,framerate=10/1 ! x264enc tune=zerolatency "
           "speed-preset=ultrafast key-int-max=10 bframes=0 sliced-threads=false ! "
           "rtph264pay name=pay0 config-interval=-1 )";
}

// The still picture in H.265, as cameras that send it do.
std::string StillHevcCamera() {
    return "( videotestsrc is-live=true pattern=pinwheel ! "
           "video/x-raw,format=I420,width=640,height=480,framerate=10/1 ! x265enc "
           "tune=zerolatency speed-preset=ultrafast key-int-max=10 ! "
           "rtph265pay name=pay0 config-interval=-1 )";
}

// A picture of noise: every frame is new and large, so a client that stops reading falls
// behind at once.
std::string NoiseCamera() {
    return "( videotestsrc is-live=true pattern=snow ! "
           "video/x-raw,width=640,height=480,framerate=10/1 ! x264enc tune=zerolatency "
           "speed-preset=ultrafast bitrate=8000 key-int-max=10 bframes=0 sliced-threads=false ! "
           "rtph264pay name=pay0 config-interval=-1 )";
}

// What the test camera serves; only what a client asks for runs.
std::vector<std::pair<std::string, std::string>> CameraMounts() {
    return {{"live", StillCamera()}, {"hevc", StillHevcCamera()}, {"noise", NoiseCamera()}};
}

// An RTSP client that asks for `url` over TCP, plays it and then never reads again.
class StalledClient {
public:
    ~StalledClient() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool play(int port, const std::string& url) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        std::string& reply = lastReply;
        if (!request("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n",
                     reply))
            return false;
        // The stream's address is relative to the base the server names.
        const size_t baseAt = reply.find("Content-Base: ");
        if (baseAt == std::string::npos)
            return false;
        const std::string base = reply.substr(baseAt + 14, reply.find('\r', baseAt) - baseAt - 14);
        if (!request("SETUP " + base +
                         "stream=0 RTSP/1.0\r\nCSeq: 2\r\n"
                         "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n",
                     reply))
            return false;
        const size_t at = reply.find("Session: ");
        if (at == std::string::npos)
            return false;
        const std::string session = reply.substr(at + 9, reply.find_first_of(";\r", at) - at - 9);
        return request("PLAY " + base + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\n",
                       reply);
    }

private:
    // Sends one request and reads its reply head (and body); false unless "200 OK".
    bool request(const std::string& head, std::string& reply) {
        const std::string text = head + "\r\n";
        if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return false;
        reply.clear();
        char c = 0;
        while (reply.find("\r\n\r\n") == std::string::npos) {
            if (recv(fd_, &c, 1, 0) != 1)
                return false;
            reply += c;
        }
        const size_t length = reply.find("Content-Length: ");
        for (int n = length == std::string::npos ? 0 : std::atoi(reply.c_str() + length + 16);
             n > 0; --n)
            if (recv(fd_, &c, 1, 0) != 1)
                return false;
        return reply.rfind("RTSP/1.0 200", 0) == 0;
    }

    int fd_ = -1;

public:
    // The last reply read, for a failure's message.
    std::string lastReply;
};

constexpr float kPresetView[10] = {30, 60, 1.2f, 0, 0, 0, 0, 0, 0, 0};
constexpr int kPresetCode = kMountCeil | kProjAround;

// halvue-cli serve as a child process: its standard error in a file, ended by SIGINT.
class ServeProcess {
public:
    ~ServeProcess() { stop(); }

    bool start(const std::vector<std::string>& extra, const fs::path& errFile,
               const fs::path& outFile, const std::string& input = {}) {
        std::vector<std::string> args = {cli(), "serve"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        const bool written = input.empty() || write(in[1], input.data(), input.size()) ==
                                                  static_cast<ssize_t>(input.size());
        close(in[1]);
        err_ = errFile;
        out_ = outFile;
        if (spawned != 0) {
            pid_ = -1;
            return false;
        }
        if (!written)
            return false;
        // The listening line names the port.
        for (int i = 0; i < 200; ++i) {
            const std::string text = ReadFile(errFile);
            const size_t at = text.find("listening on rtsp://");
            if (at != std::string::npos) {
                const size_t colon = text.find(':', at + 20);
                port_ = std::atoi(text.c_str() + colon + 1);
                return port_ > 0;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Ends it as Ctrl-C does; the exit code.
    int stop() {
        if (pid_ <= 0)
            return exitCode_;
        kill(pid_, SIGINT);
        int status = 0;
        for (int i = 0; i < 300; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid_ = -1;
                return exitCode_;
            }
            std::this_thread::sleep_for(50ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return exitCode_ = -1;
    }

    std::string url(const std::string& path, const std::string& login = {}) const {
        return "rtsp://" + login + (login.empty() ? "" : "@") + host_ + ":" +
               std::to_string(port_) + path;
    }
    void setHost(std::string host) { host_ = std::move(host); }
    int port() const { return port_; }
    std::string errors() const { return ReadFile(err_); }
    std::string summary() const { return ReadFile(out_); }
    int exitCode() const { return exitCode_; }

    static std::string cli() { return std::string(HALVUE_BINARY_DIR) + "/tools/cli/halvue-cli"; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int exitCode_ = -1;
    std::string host_ = "127.0.0.1";
    fs::path err_, out_;
};

class CliServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(ServeProcess::cli().c_str(), X_OK) != 0 || !RtspServerAvailable())
            GTEST_SKIP() << "halvue-cli or GStreamer's RTSP server missing";
        dir_ = fs::temp_directory_path() /
               ("halvue-serve-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        camera_.countClients();
        ASSERT_TRUE(camera_.start(CameraMounts())) << camera_.error();
        config_ = writeConfig(camera_.port());
    }
    void TearDown() override {
        serve_.stop();
        camera_.stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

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
        ApplyModelName(e, "Generic RTSP");
        config.extras[1].streamAddress = "/live";
        config.extras[1].lens = 2;
        PresetEntry& preset = config.presets[0][0];
        preset.set = 1;
        preset.modeCode = kPresetCode;
        std::copy(std::begin(kPresetView), std::end(kPresetView), preset.view);
        const fs::path file = dir_ / "MarloCam.dat";
        EXPECT_EQ(config.writeFresh(file), 0);
        return file.string();
    }

    // Panel 3 is saved as showing camera 1, and preset 2 holds a view for it only.
    void showCameraOnPanelThree() {
        Configuration config;
        config.load(config_);
        config.app.cameraSelection[2] = 1;  // the first entry after the placeholder
        PresetEntry& preset = config.presets[1][2];
        config.presets[1][0].set = 1;
        preset.modeCode = kPresetCode;
        std::copy(std::begin(kPresetView), std::end(kPresetView), preset.view);
        ASSERT_EQ(config.writeFresh(config_), 0);
    }

    // Makes entry `slot` another camera of the test camera's server, at `mount`.
    void addCamera(int slot, const std::string& mount) {
        Configuration config;
        config.load(config_);
        config.cameras[static_cast<size_t>(slot)] = config.cameras[1];
        config.cameras[static_cast<size_t>(slot)].cameraNumber = slot;
        config.extras[static_cast<size_t>(slot)] = config.extras[1];
        config.extras[static_cast<size_t>(slot)].streamAddress = "/" + mount;
        ASSERT_EQ(config.writeFresh(config_), 0);
    }

    bool startServe(std::vector<std::string> extra = {}, const std::string& input = {}) {
        std::vector<std::string> args = {"--config", config_,   "--port",           "0",
                                         "--size",   "320x240", "--status-seconds", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        return serve_.start(args, dir_ / "serve.err", dir_ / "serve.out", input);
    }

    // The size ffprobe reports, "WxH", or the error output.
    static std::string ProbeSize(const std::string& url) {
        const CommandRun run = RunCommand(
            "timeout 30 ffprobe -v error -rtsp_transport tcp -select_streams v "
            "-show_entries stream=width,height -of csv=p=0:s=x '" +
            url + "'");
        std::string text = run.out;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return run.exitCode == 0 ? text : "failed: " + run.out;
    }

    // Saves frame `frames` of `url` as a PNG.
    static CommandRun Grab(const std::string& url, const fs::path& png, int frames = 20) {
        return RunCommand("timeout 60 ffmpeg -v error -y -rtsp_transport tcp -i '" + url +
                          "' -frames:v " + std::to_string(frames) + " -update 1 '" + png.string() +
                          "'");
    }

    static double Psnr(const fs::path& a, const fs::path& b) {
        const CommandRun run = RunCommand("ffmpeg -i '" + a.string() + "' -i '" + b.string() +
                                          "' -lavfi psnr -f null -");
        const size_t at = run.out.find("average:");
        if (at == std::string::npos)
            return -1;
        if (run.out.compare(at + 8, 3, "inf") == 0)
            return 100;
        return std::atof(run.out.c_str() + at + 8);
    }

    RtspServerProcess camera_;
    ServeProcess serve_;
    fs::path dir_;
    std::string config_;
};

TEST_F(CliServeTest, EveryAddressFormPlaysTheViewDewarpDraws) {
    ASSERT_TRUE(startServe()) << serve_.errors();
    const fs::path still = dir_ / "camera.png";
    ASSERT_EQ(Grab(camera_.url("live"), still, 5).exitCode, 0);

    const int presetMode = RendererModeForCode(kPresetCode, true).mode;
    struct Case {
        std::string path;
        std::string size;
        std::string dewarp;  // the dewarp options of the same view; empty: the camera's picture
    };
    const std::string record = "30,60,1.2,0,0,0,0,0,0,0";
    const Case cases[] = {
        {"/cam1/preset/1", "320x240",
         "--mode " + std::to_string(presetMode) + " --view " + record + " --size 320x240"},
        {"/cam1/view?mode=1&pan=30&tilt=60&zoom=1.2&size=320x240", "320x240",
         "--mode 1 --view " + record + " --size 320x240"},
        {"/cam1/view?mode=4&pan=120&tilt=45&zoom=1&size=256x192", "256x192",
         "--mode 4 --view 120,45,1,0,0,0,0,0,0,0 --size 256x192"},
        {"/cam1/view?mode=11&size=640x480", "640x480", "--mode 11 --size 640x480"},
        {"/cam1/source", "640x480", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ProbeSize(serve_.url(c.path)), c.size);
        const fs::path served = dir_ / "served.png";
        const CommandRun grab = Grab(serve_.url(c.path), served);
        ASSERT_EQ(grab.exitCode, 0) << grab.out << serve_.errors();
        fs::path reference = still;
        if (!c.dewarp.empty()) {
            reference = dir_ / "reference.png";
            const CommandRun dewarp =
                RunCommand(ServeProcess::cli() + " dewarp '" + still.string() + "' '" +
                           reference.string() + "' --lens 2 " + c.dewarp);
            ASSERT_EQ(dewarp.exitCode, 0) << dewarp.out;
        }
        EXPECT_GT(Psnr(served, reference), 35.0);
    }
    // Addresses that are no view are refused, not served as something else.
    for (const char* bad : {"/cam1/view?mode=12", "/cam1/view?pan=abc", "/cam1/view?size=8x8",
                            "/cam1/view?color=red", "/cam2/preset/1", "/cam1/preset/2"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ProbeSize(serve_.url(bad)).rfind("failed", 0), 0u);
    }
    EXPECT_EQ(serve_.stop(), 0) << serve_.errors();
    EXPECT_NE(serve_.summary().find("\"path\":\"/cam1/preset/1\""), std::string::npos)
        << serve_.summary();
}

TEST_F(CliServeTest, ClientsAndViewsOfOneCameraShareOneCameraSession) {
    ASSERT_TRUE(startServe()) << serve_.errors();
    const std::string view = serve_.url("/cam1/view?mode=1&pan=10&tilt=50&zoom=1&size=160x120");
    const std::string other = serve_.url("/cam1/preset/1");
    auto play = [&](const std::string& url, const std::string& name) {
        return std::async(std::launch::async,
                          [=, this] { return Grab(url, dir_ / (name + ".png"), 60); });
    };
    auto first = play(view, "a");
    std::this_thread::sleep_for(500ms);
    auto second = play(view, "b");
    auto third = play(other, "c");
    for (auto* run : {&first, &second, &third}) {
        const CommandRun done = run->get();
        EXPECT_EQ(done.exitCode, 0) << done.out;
    }
    EXPECT_EQ(camera_.sessionsMade(), 1) << serve_.errors();
    EXPECT_EQ(camera_.clientsConnected(), 1);
    EXPECT_EQ(serve_.stop(), 0);
    // One media for the two clients of the view: one render and one encode.
    const std::string summary = serve_.summary();
    const size_t at = summary.find("/cam1/view/");
    ASSERT_NE(at, std::string::npos) << summary;
    EXPECT_NE(summary.find("\"maxClients\":2,\"activations\":1", at), std::string::npos) << summary;
}

TEST_F(CliServeTest, OtherAddressesNeedALogin) {
    const CommandRun open = RunCommand(ServeProcess::cli() + " serve --config " + config_ +
                                       " --port 0 --bind 127.0.0.2");
    EXPECT_EQ(open.exitCode, 2) << open.out;
    EXPECT_NE(open.out.find("needs --user and --password"), std::string::npos) << open.out;

    serve_.setHost("127.0.0.2");
    ASSERT_TRUE(
        startServe({"--bind", "127.0.0.2", "--user", "viewer", "--password", "-"}, "s3cret:pass\n"))
        << serve_.errors();
    EXPECT_EQ(serve_.errors().find("s3cret"), std::string::npos);
    const std::string path = "/cam1/preset/1";
    EXPECT_EQ(ProbeSize(serve_.url(path)).rfind("failed", 0), 0u);
    EXPECT_EQ(ProbeSize(serve_.url(path, "viewer:wrong")).rfind("failed", 0), 0u);
    EXPECT_EQ(
        ProbeSize(serve_.url("/cam1/view?mode=1&size=320x240", "viewer:wrong")).rfind("failed", 0),
        0u);
    EXPECT_EQ(ProbeSize(serve_.url(path, "viewer:s3cret%3Apass")), "320x240") << serve_.errors();
    EXPECT_EQ(serve_.stop(), 0);
}

TEST_F(CliServeTest, AClientKeepsPlayingThroughACameraOutage) {
    ASSERT_TRUE(startServe()) << serve_.errors();
    const std::string url = serve_.url("/cam1/view?mode=1&size=160x120");
    auto play = std::async(std::launch::async, [&] {
        return RunCommand("timeout 90 ffmpeg -v error -rtsp_transport tcp -i '" + url +
                          "' -frames:v 90 -f null -");
    });
    // The outage comes once the client plays the view and pictures flow (a status line says).
    for (int i = 0; i < 600; ++i) {
        const std::string status = serve_.errors();
        const size_t at = status.rfind(" clients 1 fps in ");
        if (at != std::string::npos && std::atof(status.c_str() + at + 18) > 1)
            break;
        std::this_thread::sleep_for(100ms);
    }
    camera_.freeze();
    std::this_thread::sleep_for(5s);
    camera_.thaw();
    const CommandRun run = play.get();
    EXPECT_EQ(run.exitCode, 0) << run.out << serve_.errors();
    EXPECT_EQ(serve_.stop(), 0) << serve_.errors();
    // While nothing came from the camera, the client still got pictures: the last one again.
    const std::string status = serve_.errors();
    bool repeated = false;
    for (size_t at = status.find("/cam1/view/"); at != std::string::npos && !repeated;
         at = status.find("/cam1/view/", at + 1)) {
        const size_t in = status.find(" fps in 0.0 out ", at);
        const size_t eol = status.find('\n', at);
        repeated = in != std::string::npos && in < eol && std::atof(status.c_str() + in + 16) > 0.5;
    }
    EXPECT_TRUE(repeated) << status;
}

TEST_F(CliServeTest, AClientThatStopsReadingDoesNotHoldUpTheOthers) {
    ASSERT_TRUE(startServe()) << serve_.errors();
    const std::string path = "/cam1/view?mode=1&size=640x480";
    StalledClient stalled;
    ASSERT_TRUE(stalled.play(serve_.port(), serve_.url(path)))
        << stalled.lastReply << serve_.errors();
    // Long enough for the stalled client's buffers to fill many times over.
    const CommandRun run = Grab(serve_.url(path), dir_ / "other.png", 80);
    EXPECT_EQ(run.exitCode, 0) << run.out << serve_.errors();
    EXPECT_EQ(serve_.stop(), 0) << serve_.errors();
    // Both played the one media.
    EXPECT_NE(serve_.summary().find("\"maxClients\":2,\"activations\":1"), std::string::npos)
        << serve_.summary();
}

TEST_F(CliServeTest, PresetsTakeThePanelTheLayoutShowsTheCameraIn) {
    showCameraOnPanelThree();
    ASSERT_TRUE(startServe()) << serve_.errors();
    const fs::path still = dir_ / "camera.png";
    ASSERT_EQ(Grab(camera_.url("live"), still, 5).exitCode, 0);
    // Panel 1's entry of preset 2 holds the default view; panel 3's is the one played.
    const fs::path served = dir_ / "served.png";
    ASSERT_EQ(Grab(serve_.url("/cam1/preset/2"), served).exitCode, 0) << serve_.errors();
    const fs::path reference = dir_ / "reference.png";
    const CommandRun dewarp = RunCommand(
        ServeProcess::cli() + " dewarp '" + still.string() + "' '" + reference.string() +
        "' --lens 2 --mode " + std::to_string(RendererModeForCode(kPresetCode, true).mode) +
        " --view 30,60,1.2,0,0,0,0,0,0,0 --size 320x240");
    ASSERT_EQ(dewarp.exitCode, 0) << dewarp.out;
    EXPECT_GT(Psnr(served, reference), 35.0);
    EXPECT_EQ(serve_.stop(), 0);
}

// What GStreamer's rtspsrc got from an address: the parsed stream's type and size, and the
// arrival time of every frame on the steady clock.
struct RtspsrcRun {
    std::string caps;  // "video/x-h264 320x240"
    std::vector<double> frames;
    bool ended = false;  // played to the end, still connected
    std::string out;

    // Frames that came in [from, to), steady-clock seconds.
    int framesBetween(double from, double to) const {
        return static_cast<int>(std::count_if(frames.begin(), frames.end(),
                                              [&](double t) { return t >= from && t < to; }));
    }
};

RtspsrcRun PlayWithRtspsrc(const std::string& url, double seconds, const std::string& user = {},
                           const std::string& password = {}) {
    std::string command = "timeout " + std::to_string(static_cast<int>(seconds) + 60) +
                          " /usr/bin/python3 " + std::string(HALVUE_SOURCE_DIR) +
                          "/tests/cli/rtspsrc_client.py '" + url + "' --seconds " +
                          std::to_string(seconds);
    if (!user.empty())
        command += " --user '" + user + "' --password '" + password + "'";
    RtspsrcRun run;
    run.out = RunCommand(command).out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("CAPS ", 0) == 0)
            run.caps = line.substr(5);
        else if (line.rfind("FRAME ", 0) == 0)
            run.frames.push_back(std::atof(line.c_str() + 6));
        else if (line.rfind("END ", 0) == 0)
            run.ended = true;
    }
    return run;
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST_F(CliServeTest, RtspsrcPlaysEveryAddressFormAtItsSize) {
    addCamera(2, "hevc");
    ASSERT_TRUE(startServe()) << serve_.errors();
    struct Case {
        std::string path;
        std::string caps;
    };
    const Case cases[] = {
        {"/cam1/preset/1", "video/x-h264 320x240"},
        {"/cam1/view?mode=1&pan=30&tilt=60&zoom=1.2&size=256x192", "video/x-h264 256x192"},
        // No size in the address: the size --size gives.
        {"/cam1/view?mode=4&pan=120", "video/x-h264 320x240"},
        {"/cam1/view?mode=11&size=640x480", "video/x-h264 640x480"},
        {"/cam1/source", "video/x-h264 640x480"},
        {"/cam2/source", "video/x-h265 640x480"},
        {"/cam2/view?mode=1&size=160x120", "video/x-h264 160x120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const RtspsrcRun run = PlayWithRtspsrc(serve_.url(c.path), 2);
        EXPECT_TRUE(run.ended) << run.out << serve_.errors();
        EXPECT_EQ(run.caps, c.caps) << run.out;
        // A 10 fps camera over two seconds.
        EXPECT_GE(run.frames.size(), 10u) << run.out;
    }
    EXPECT_EQ(serve_.stop(), 0) << serve_.errors();
}

TEST_F(CliServeTest, AnH265CameraStreamPassesThroughUnchanged) {
    addCamera(2, "hevc");
    ASSERT_TRUE(startServe()) << serve_.errors();
    const CommandRun probe = RunCommand(
        "timeout 30 ffprobe -v error -rtsp_transport tcp -select_streams v "
        "-show_entries stream=codec_name,width,height -of csv=p=0 '" +
        serve_.url("/cam2/source") + "'");
    EXPECT_EQ(probe.out, "hevc,640,480\n") << serve_.errors();
    const fs::path still = dir_ / "camera.png";
    const fs::path served = dir_ / "served.png";
    ASSERT_EQ(Grab(camera_.url("hevc"), still, 5).exitCode, 0);
    const CommandRun grab = Grab(serve_.url("/cam2/source"), served);
    ASSERT_EQ(grab.exitCode, 0) << grab.out << serve_.errors();
    EXPECT_GT(Psnr(served, still), 35.0);
    EXPECT_EQ(serve_.stop(), 0) << serve_.errors();
}

TEST_F(CliServeTest, RtspsrcIsRefusedWithoutTheLogin) {
    serve_.setHost("127.0.0.2");
    ASSERT_TRUE(startServe({"--bind", "127.0.0.2", "--user", "viewer", "--password", "s3cret"}))
        << serve_.errors();
    struct Case {
        std::string user, password;
        bool plays;
    };
    const Case cases[] = {{"", "", false},
                          {"viewer", "wrong", false},
                          {"other", "s3cret", false},
                          {"viewer", "s3cret", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + ":" + c.password);
        const RtspsrcRun run = PlayWithRtspsrc(serve_.url("/cam1/preset/1"), 1, c.user, c.password);
        EXPECT_EQ(run.ended, c.plays) << run.out;
        EXPECT_EQ(!run.frames.empty(), c.plays) << run.out;
    }
    EXPECT_EQ(serve_.stop(), 0) << serve_.errors();
}

TEST_F(CliServeTest, AStalledClientLeavesTheOtherItsFrameRate) {
    Configuration config;
    config.load(config_);
    config.extras[1].streamAddress = "/noise";
    ASSERT_EQ(config.writeFresh(config_), 0);
    ASSERT_TRUE(startServe({"--bitrate", "20000"})) << serve_.errors();
    const std::string path = "/cam1/view?mode=1&size=640x480";
    // The frames of the seconds after the first, when the stream has settled.
    auto settled = [](const RtspsrcRun& run) {
        return run.frames.empty() ? 0 : run.framesBetween(run.frames[0] + 1, run.frames[0] + 7);
    };
    const RtspsrcRun alone = PlayWithRtspsrc(serve_.url(path), 7);
    ASSERT_TRUE(alone.ended) << alone.out << serve_.errors();
    ASSERT_GT(settled(alone), 30) << alone.out;

    // Twice under a full parallel suite the first handshake right after the solo client left
    // was refused at once; the check here is the other client's rate, so a refused handshake is
    // tried again on a new connection.
    std::optional<StalledClient> stalled;
    bool playing = false;
    for (int attempt = 0; attempt < 3 && !playing; ++attempt) {
        stalled.emplace();
        playing = stalled->play(serve_.port(), serve_.url(path));
        if (!playing) {
            std::fprintf(stderr, "stalled client refused:\n%s\n", stalled->lastReply.c_str());
            std::this_thread::sleep_for(500ms);
        }
    }
    ASSERT_TRUE(playing) << stalled->lastReply << serve_.errors();
    // Long enough for the stalled client's socket buffers to fill.
    std::this_thread::sleep_for(3s);
    const RtspsrcRun beside = PlayWithRtspsrc(serve_.url(path), 7);
    EXPECT_TRUE(beside.ended) << beside.out << serve_.errors();
    // A server that waited for the stalled client would leave this one next to nothing; the
    // margin is for a machine busy with other work between the two runs.
    EXPECT_GE(settled(beside), settled(alone) / 2) << beside.out << serve_.errors();
    EXPECT_EQ(serve_.stop(), 0) << serve_.errors();
    EXPECT_NE(serve_.summary().find("\"maxClients\":2"), std::string::npos) << serve_.summary();
}

TEST_F(CliServeTest, AClientStaysThroughACameraRestartAndFramesResume) {
    ASSERT_TRUE(startServe()) << serve_.errors();
    const std::string url = serve_.url("/cam1/view?mode=1&size=160x120");
    auto play = std::async(std::launch::async, [&] { return PlayWithRtspsrc(url, 40); });
    // The camera goes away once the client has had pictures for a while.
    for (int i = 0; i < 300 && serve_.errors().find(" clients 1 fps in ") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
    const int port = camera_.port();
    camera_.stop();
    const double gone = SteadySeconds();
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(camera_.start(CameraMounts(), port)) << camera_.error();
    const double back = SteadySeconds();
    const RtspsrcRun run = play.get();
    // One connection from start to end.
    EXPECT_TRUE(run.ended) << run.out << serve_.errors();
    ASSERT_FALSE(run.frames.empty()) << run.out;
    // While the camera was away, the last picture came again.
    EXPECT_GE(run.framesBetween(gone + 1, back), 4) << run.out;
    // And the camera's own rate is back before the end: at least half of 10 fps over the
    // last five seconds.
    const double end = run.frames.back();
    EXPECT_GT(end - back, 10) << run.out;
    EXPECT_GE(run.framesBetween(end - 5, end + 0.001), 25) << run.out << serve_.errors();
    EXPECT_EQ(serve_.stop(), 0) << serve_.errors();
}

// A loopback port nobody listens on.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST_F(CliServeTest, AClientWaitingForAnAbsentCameraHoldsUpNoOther) {
    addCamera(3, "live");
    Configuration config;
    config.load(config_);
    config.cameras[3].streamPort = ClosedPort();
    ASSERT_EQ(config.writeFresh(config_), 0);
    ASSERT_TRUE(startServe()) << serve_.errors();
    for (const char* absent : {"/cam3/view?mode=1", "/cam3/source"}) {
        SCOPED_TRACE(absent);
        auto waiting =
            std::async(std::launch::async, [&] { return ProbeSize(serve_.url(absent)); });
        std::this_thread::sleep_for(1s);
        // Another camera's client is answered while the first still waits for its camera.
        EXPECT_EQ(ProbeSize(serve_.url("/cam1/view?mode=1&size=160x120")), "160x120");
        EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
        EXPECT_EQ(waiting.get().rfind("failed", 0), 0u);
    }
    EXPECT_EQ(serve_.stop(), 0) << serve_.errors();
}

}  // namespace
}  // namespace halvue::test
