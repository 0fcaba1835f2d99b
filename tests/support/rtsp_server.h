// Starts GStreamer's RTSP server (rtsp_server.py under /usr/bin/python3) on a free loopback
// port for a test, and stops it. Owned by the test; not thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace halvue::test {

class RtspServerProcess {
public:
    RtspServerProcess() = default;
    ~RtspServerProcess();
    RtspServerProcess(const RtspServerProcess&) = delete;
    RtspServerProcess& operator=(const RtspServerProcess&) = delete;

    // Serves each (name, launch line) at rtsp://127.0.0.1:<port>/<name>. Waits until the
    // server listens; false (with error() set) when it does not start within 20 s. `port` 0
    // takes a free one; another is for a server that comes back where it was.
    bool start(const std::vector<std::pair<std::string, std::string>>& mounts, int port = 0);
    // Makes the next start() ask every client for this login, by Digest or Basic.
    void requireLogin(std::string user, std::string password, bool digest) {
        user_ = std::move(user);
        password_ = std::move(password);
        digest_ = digest;
    }
    // Makes the next start() refuse RTP over the RTSP connection: UDP only.
    void udpOnly() { udpOnly_ = true; }
    // Makes the next start() serve rtsps:// with this certificate and key (PEM files).
    void useTls(std::string certificate, std::string key) {
        tlsCertificate_ = std::move(certificate);
        tlsKey_ = std::move(key);
    }
    void stop();
    // Counts, from the next start() on (over restarts), the client connections and the RTSP
    // sessions the server made.
    void countClients();
    int clientsConnected() const { return countLines("client"); }
    int sessionsMade() const { return countLines("session"); }
    // Freezes or thaws the server process (SIGSTOP / SIGCONT): connections stay open but
    // nothing more is sent.
    void freeze();
    void thaw();

    int port() const { return port_; }
    // rtsp://127.0.0.1:<port>/<name>, or rtsps:// after useTls.
    std::string url(const std::string& name) const;
    const std::string& error() const { return error_; }

    // A launch line of a live H.264 test picture of the given size and rate; `frames` > 0
    // makes it end after that many frames.
    static std::string h264Launch(int width, int height, int fps, int frames = 0);
    // A camera with two streams: `name` of width x height, and `name`_sub, a quarter of each
    // side (even, at least 16), as cameras offer a second stream for small views.
    static std::vector<std::pair<std::string, std::string>> cameraMounts(const std::string& name,
                                                                         int width, int height,
                                                                         int fps);

private:
    int countLines(const std::string& word) const;

    pid_t pid_ = -1;
    std::string logPath_;
    int stdinFd_ = -1;
    int port_ = 0;
    std::string error_;
    std::string user_, password_;
    bool digest_ = false;
    bool udpOnly_ = false;
    std::string tlsCertificate_, tlsKey_;
};

// True when GStreamer's RTSP server can be run here (python3-gi and its typelibs).
bool RtspServerAvailable();

}  // namespace halvue::test
