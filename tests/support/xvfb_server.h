// An Xvfb server for tests that need a real X display: the first free display number from 90,
// stopped with the object.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace halvue::test {

class XvfbServer {
public:
    bool start() {
        for (int display = 90; display < 140; ++display) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
            const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
            struct stat st {};
            if (stat(socket.c_str(), &st) == 0 || stat(lock.c_str(), &st) == 0)
                continue;
            const std::string name = ":" + std::to_string(display);
            pid_ = fork();
            if (pid_ == 0) {
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
                       "tcp", static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid_ < 0)
                return false;
            for (int i = 0; i < 100; ++i) {
                if (stat(socket.c_str(), &st) == 0) {
                    name_ = name;
                    return true;
                }
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_)
                    break;  // lost the race: next number
                usleep(100 * 1000);
            }
            stop();
        }
        return false;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    ~XvfbServer() { stop(); }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace halvue::test
