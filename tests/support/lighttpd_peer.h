// Starts a real lighttpd on a free loopback port for protocol tests: Basic and Digest areas
// backed by an htdigest file, static files and CGI scripts. Stops it in the destructor.
#pragma once

#include <filesystem>
#include <string>

namespace halvue::test {

class LighttpdPeer {
public:
    static constexpr const char* kRealm = "halvue";

    // Serves `root` (a fresh folder the caller fills before Start): "/basic/..." asks for
    // Basic, "/digest/..." for Digest, with one user; "*.py" files run as Python CGI scripts.
    LighttpdPeer(std::filesystem::path root, std::string user, std::string password);
    ~LighttpdPeer();
    LighttpdPeer(const LighttpdPeer&) = delete;
    LighttpdPeer& operator=(const LighttpdPeer&) = delete;

    static bool Available();
    // Starts the server and waits until it accepts; false with `error()` set otherwise.
    bool Start();
    int port() const { return port_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path root_;
    std::string user_, password_, error_;
    int port_ = 0;
    int pid_ = -1;
};

}  // namespace halvue::test
