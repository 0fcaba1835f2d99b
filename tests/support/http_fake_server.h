// Scriptable in-process HTTP peers for the network tests: a loopback server that records every
// request byte for byte and plays scripted replies, and a socket feed that attaches scripted
// bytes straight to an HttpClient.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvue {
struct HttpClient;
}

namespace halvue::test {

// What the peer does on one connection, step by step.
class Script {
public:
    // Sends the bytes in one write.
    Script& send(std::string bytes);
    // Sends the bytes in pieces of `piece` bytes with a pause between them, so that the
    // receiver sees them split.
    Script& sendSplit(const std::string& bytes, size_t piece, int pauseMs = 2);
    Script& pause(int ms);
    // Keeps the connection open without sending until the peer is stopped.
    Script& hold();
    // By default the connection closes after the last step.
    Script& keepOpen();

    struct Step {
        std::string bytes;
        int pauseMs = 0;
        bool hold = false;
    };
    std::vector<Step> steps;
    bool closeAtEnd = true;
};

// Listens on 127.0.0.1 on a free port. Each accepted connection reads the request head, records
// it and plays the next queued script (connections beyond the scripts are closed at once).
// Methods are safe from any thread; the server stops in its destructor.
class FakeHttpServer {
public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    void add(Script script);
    // Request heads received so far, in order, byte for byte.
    std::vector<std::string> requests() const;

    // Common replies.
    static std::string ok(const std::string& body, const std::string& extraHeaders = "");
    static std::string status(int code, const std::string& extraHeaders = "");

private:
    void run();
    void serve(int fd);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Script> scripts_;
    size_t next_ = 0;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Attaches one end of a socket pair to `client` as if a 200 head had just been read, with
// `buffered` already in the client's buffer, and plays `script` into the other end from a thread.
class SocketFeed {
public:
    SocketFeed(HttpClient& client, const std::string& buffered, Script script);
    ~SocketFeed();
    SocketFeed(const SocketFeed&) = delete;
    SocketFeed& operator=(const SocketFeed&) = delete;

private:
    int peer_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Plays the steps into fd until done or `stop` is set; closes fd when the script says so.
void PlayScript(int fd, const Script& script, const std::atomic<bool>& stop);

// A loopback listener whose backlog is full, so a further connect to it stays pending.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    int port() const { return port_; }
    bool ready() const { return ready_; }

private:
    int listener_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::vector<int> fillers_;
};

}  // namespace halvue::test
