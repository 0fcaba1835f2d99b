/*
 * Serves a JPEG file as an MJPEG stream over HTTP by running ffmpeg as a child process. Start()
 * picks a port, forks ffmpeg with it, then polls until the port listens, the child ends or 10
 * seconds pass. pid_ stays above zero while there is a child left to reap, which the destructor
 * terminates and waits for.
 */
#include "support/ffmpeg_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace halvue::test {
namespace {

// Binds to port 0 so the kernel chooses, reads the number back and closes the socket so that
// ffmpeg can bind the port itself. Returns 0 on failure.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// ffmpeg serves one client only, so its port is looked up with ss rather than probed by a
// connection.
bool Listening(int port) {
    const std::string command =
        "ss -Htln 'sport = :" + std::to_string(port) + "' 2>/dev/null | grep -q LISTEN";
    // The shell returns the status of grep, the last command in the pipe, so a missing ss also
    // reads as not listening.
    return std::system(command.c_str()) == 0;
}

}  // namespace

FfmpegMjpegListener::FfmpegMjpegListener(std::string jpegFile, int fps, bool loop)
    : file_(std::move(jpegFile)), fps_(fps), loop_(loop) {}

FfmpegMjpegListener::~FfmpegMjpegListener() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool FfmpegMjpegListener::Start() {
    port_ = FreePort();
    if (port_ == 0) {
        error_ = "no free port";
        return false;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/cam.mjpg";
    const std::string rate = std::to_string(fps_);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only stdin and stdout are redirected; stderr stays shared with the test, so ffmpeg's
        // errors appear in its output.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
                 "-loop", loop_ ? "1" : "0", "-framerate", rate.c_str(), "-i", file_.c_str(),
                 "-c:v", "copy", "-f", "mpjpeg", "-listen", "1", url.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        // Also catches a failed exec, which ends the child with 127. The child is reaped here, so
        // pid_ is cleared to keep the destructor from signalling a process id that may have been
        // reused.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "ffmpeg ended before listening";
            return false;
        }
        if (Listening(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child may still be running at this point; pid_ is kept so that the destructor ends it.
    error_ = "ffmpeg did not listen within 10 s";
    return false;
}

}  // namespace halvue::test
