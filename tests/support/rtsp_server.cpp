/*
 * Runs rtsp_server.py as a child process and deals with it through its arguments, two pipes,
 * signals and a log file. start() turns the stored settings into arguments, spawns the child and
 * waits for its "READY <port>" line. stop() ends and reaps the child and resets the process state;
 * start() and the destructor call it too. The settings themselves stay, so a later start() uses
 * them again.
 */
#include "support/rtsp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace halvue::test {

namespace {
const char* kPython = "/usr/bin/python3";

std::string scriptPath() {
    return std::string(HALVUE_SOURCE_DIR) + "/tests/support/rtsp_server.py";
}

// Reads one line from `fd` within `timeoutMs`; empty on time-out or end of file.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    // The deadline is fixed once, so a child that writes slowly cannot stretch the wait. A poll()
    // that times out or is interrupted goes back to the check of the time left.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char c;
        const ssize_t n = read(fd, &c, 1);
        // End of file drops a line that has no line break yet, so the caller sees a whole line or
        // nothing.
        if (n <= 0)
            return {};
        if (c == '\n')
            return line;
        line += c;
    }
}
}  // namespace

bool RtspServerAvailable() {
    if (access(kPython, X_OK) != 0)
        return false;
    // Python exits with an error when the module or its typelib is missing, so importing them is
    // the test; the output is thrown away.
    const std::string probe = std::string(kPython) +
                              " -c \"import gi; gi.require_version('GstRtspServer', '1.0'); "
                              "from gi.repository import GstRtspServer\" >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

RtspServerProcess::~RtspServerProcess() {
    stop();
    // The log is removed here and not in stop(), so the counts last over restarts and can be read
    // after a stop.
    if (!logPath_.empty())
        unlink(logPath_.c_str());
}

void RtspServerProcess::countClients() {
    // A second call keeps the file and so the counts made so far.
    if (!logPath_.empty())
        return;
    char path[] = "/tmp/halvue-rtsp-log-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return;
    // Only the unique name is needed; it is handed to the child with --log. If mkstemp() fails,
    // logPath_ stays empty and the counts read 0.
    close(fd);
    logPath_ = path;
}

int RtspServerProcess::countLines(const std::string& word) const {
    std::ifstream in(logPath_);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == word ? 1 : 0;
    return n;
}

std::string RtspServerProcess::h264Launch(int width, int height, int fps, int frames) {
    std::string launch = "( videotestsrc is-live=true";
    if (frames > 0)
        launch += " num-buffers=" + std::to_string(frames);
    // A key frame comes at least every `fps` frames, about once a second, and config-interval=-1
    // sends the parameter sets with each IDR frame, so a client that joins late can soon decode.
    // GStreamer's RTSP server finds the payloader by the name pay0.
    launch +=
        " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
        ",framerate=" + std::to_string(fps) + "/1" +
        " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=" + std::to_string(fps) +
        " bframes=0 ! rtph264pay name=pay0 config-interval=-1 )";
    return launch;
}

std::vector<std::pair<std::string, std::string>> RtspServerProcess::cameraMounts(
    const std::string& name, int width, int height, int fps) {
    // Integer division rounds down to an even number: 540 / 4 is 135, which becomes 134. A side of
    // 60 gives 14 and is raised to 16.
    auto quarter = [](int side) { return std::max(16, side / 4 / 2 * 2); };
    return {{name, h264Launch(width, height, fps)},
            {name + "_sub", h264Launch(quarter(width), quarter(height), fps)}};
}

bool RtspServerProcess::start(const std::vector<std::pair<std::string, std::string>>& mounts,
                              int port) {
    stop();
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the copies made by adddup2 on 0
    // and 1 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    std::vector<std::string> args = {kPython, scriptPath()};
    if (port > 0) {
        args.push_back("--port");
        args.push_back(std::to_string(port));
    }
    for (const auto& [name, launch] : mounts) {
        args.push_back("--mount");
        args.push_back(name + "=" + launch);
    }
    if (!logPath_.empty())
        args.insert(args.end(), {"--log", logPath_});
    if (!user_.empty()) {
        args.insert(args.end(), {"--user", user_, "--password", password_});
        if (digest_)
            args.push_back("--digest");
    }
    if (udpOnly_)
        args.push_back("--udp-only");
    if (!tlsCertificate_.empty()) {
        args.insert(args.end(), {"--tls-cert", tlsCertificate_, "--tls-key", tlsKey_});
    }
    // These pointers lead into the strings of `args`, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // posix_spawn() returns the error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or readLine() would see no end of file when
    // the child dies early and would wait the full 20 s.
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(in[1]);
        close(out[0]);
        error_ = "cannot run " + std::string(kPython) + ": " + std::strerror(spawned);
        return false;
    }
    // Held open while the child runs. If the test program dies, the kernel closes it and the child
    // gets end of file on its standard input.
    stdinFd_ = in[1];
    const std::string line = readLine(out[0], 20000);
    close(out[0]);
    if (line.rfind("READY ", 0) != 0) {
        error_ = "RTSP server did not start: '" + line + "'";
        stop();
        return false;
    }
    // Skips the six characters of "READY ", so "READY 8554" gives 8554.
    port_ = std::atoi(line.c_str() + 6);
    return port_ > 0;
}

void RtspServerProcess::stop() {
    if (pid_ > 0) {
        // A process stopped by freeze() does not act on SIGTERM until it is continued, and
        // waitpid() would then block.
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (stdinFd_ >= 0) {
        close(stdinFd_);
        stdinFd_ = -1;
    }
    port_ = 0;
}

void RtspServerProcess::freeze() {
    if (pid_ > 0)
        kill(pid_, SIGSTOP);
}

void RtspServerProcess::thaw() {
    if (pid_ > 0)
        kill(pid_, SIGCONT);
}

std::string RtspServerProcess::url(const std::string& name) const {
    return std::string(tlsCertificate_.empty() ? "rtsp" : "rtsps") +
           "://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace halvue::test
