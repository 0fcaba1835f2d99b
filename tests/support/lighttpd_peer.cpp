/*
 * Runs the installed lighttpd as a child process with a configuration generated in the root
 * folder. Start writes the password file once, then makes up to five attempts, each with a new
 * port, a new configuration and a new child that it polls until a connection succeeds. A positive
 * `pid_` means there is a child to terminate and reap, which both Start and the destructor rely
 * on.
 */
#include "support/lighttpd_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

extern "C" {
#include <libavutil/md5.h>
}

namespace halvue::test {
namespace {

constexpr const char* kLighttpd = "/usr/sbin/lighttpd";

// Binds to port 0, notes the port the kernel chose and releases it. Another process can take it
// before lighttpd does, which is one reason Start retries with a new port.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A blocking connect is enough here, since loopback refuses at once when nothing listens on
    // the port.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::string Md5Hex(const std::string& text) {
    uint8_t d[16];
    av_md5_sum(d, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    char hex[33];
    // Each call writes two digits and a terminator, which the next call overwrites: byte 10
    // becomes "0a". 32 digits and the last terminator fill the 33 characters.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

}  // namespace

LighttpdPeer::LighttpdPeer(std::filesystem::path root, std::string user, std::string password)
    : root_(std::move(root)), user_(std::move(user)), password_(std::move(password)) {}

LighttpdPeer::~LighttpdPeer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool LighttpdPeer::Available() {
    return ::access(kLighttpd, X_OK) == 0;
}

bool LighttpdPeer::Start() {
    namespace fs = std::filesystem;
    const fs::path conf = root_ / "lighttpd.conf";
    const fs::path users = root_ / "htdigest";
    // Served files must lie under "www"; the configuration, the logins and the error log sit
    // beside it, outside the document root.
    const fs::path docs = root_ / "www";
    // An htdigest line holds user, realm and the MD5 of "user:realm:password". The realm must
    // equal the one in auth.require below, or no login would match.
    std::ofstream(users) << user_ << ":" << kRealm << ":"
                         << Md5Hex(user_ + ":" + kRealm + ":" + password_) << "\n";
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        std::ofstream out(conf);
        out << "server.document-root = \"" << docs.string() << "\"\n"
            << "server.bind = \"127.0.0.1\"\n"
            << "server.port = " << port_ << "\n"
            << "server.errorlog = \"" << (root_ / "error.log").string() << "\"\n"
            << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
            // Pass an endless CGI body on as it is written.
            << "server.stream-response-body = 2\n"
            << "mimetype.assign = (\".txt\" => \"text/plain\", \".jpg\" => \"image/jpeg\")\n"
            << "cgi.assign = (\".py\" => \"/usr/bin/python3\")\n"
            << "auth.backend = \"htdigest\"\n"
            << "auth.backend.htdigest.userfile = \"" << users.string() << "\"\n"
            << "auth.require = (\n"
            << "  \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"" << kRealm
            << "\", \"require\" => \"valid-user\"),\n"
            << "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"" << kRealm
            << "\", \"require\" => \"valid-user\"))\n";
        // Flushes the configuration to the file before the child reads it.
        out.close();

        pid_ = ::fork();
        // "-D" keeps lighttpd in the foreground, so `pid_` is the server itself. execl returns
        // only on failure, and _exit then leaves without running the exit handlers copied from the
        // test process.
        if (pid_ == 0) {
            ::execl(kLighttpd, kLighttpd, "-D", "-f", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Allows roughly five seconds per attempt: 100 rounds of 50 ms.
        for (int i = 0; i < 100; ++i) {
            if (Accepts(port_))
                return true;
            // With WNOHANG this yields the pid only once the child has exited, for example because
            // its port was taken. That call also reaps it, so `pid_` is cleared to keep later code
            // from signalling a process that is gone.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The child is alive but did not accept in time; it must go before the next attempt
        // replaces `pid_`.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::ifstream log(root_ / "error.log");
    error_ = "lighttpd did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
    return false;
}

}  // namespace halvue::test
