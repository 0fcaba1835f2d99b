/*
 * Runs the simulator as a child process. start() forks it with its stdout on a pipe and reads that
 * pipe until the port is printed; the other methods signal, reap or restart the child, or read the
 * log file it writes. pid_ is the state they share: above zero there is a child to signal and
 * reap, and stop() sets it back to -1. port_ and logPath_ outlive stop(), so restart() can ask for
 * the same port and the log can still be read.
 */
#include "support/camsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace halvue::test {

std::string camsimBinary() {
    return std::string(HALVUE_BINARY_DIR) + "/tools/camsim/halvue-camsim";
}

CamsimProcess::~CamsimProcess() {
    if (pid_ > 0)
        stop();
    if (!logPath_.empty())
        unlink(logPath_.c_str());
}

bool CamsimProcess::restart(int timeoutSeconds) {
    if (pid_ > 0)
        stop();
    const int port = port_;
    // start() puts its own "--port 0" first, so the old port follows as a second --port at the
    // end. The comparison with port_ below catches a simulator that came up elsewhere.
    std::vector<std::string> arguments = arguments_;
    arguments.push_back("--port");
    arguments.push_back(std::to_string(port));
    // start() overwrites arguments_ with the list it gets; putting the old list back keeps
    // repeated restarts from piling up --port pairs.
    const std::vector<std::string> kept = arguments_;
    if (!logPath_.empty())
        unlink(logPath_.c_str());
    const bool started = start(arguments, timeoutSeconds);
    arguments_ = kept;
    return started && port_ == port;
}

bool CamsimProcess::start(const std::vector<std::string>& arguments, int timeoutSeconds) {
    arguments_ = arguments;
    char logTemplate[] = "/tmp/camsim-log-XXXXXX";
    const int logFd = mkstemp(logTemplate);
    if (logFd < 0) {
        error_ = "cannot create a log file";
        return false;
    }
    // mkstemp only reserves a unique name here; the child gets the path through --log.
    close(logFd);
    logPath_ = logTemplate;

    std::vector<std::string> args = {camsimBinary(), "--port", "0", "--log", logPath_};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // argv points into the strings of args, so args must not change from here until execv.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Both pipe ends close on exec, but the copy dup2 makes on stdout does not inherit the flag
    // and stays open in the simulator.
    if (pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    pid_ = fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end closed, read() returns 0 once the child has gone, which ends the
    // loop before the deadline.
    close(out[1]);

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        const size_t at = text.find("listening on 127.0.0.1:");
        // The newline must have arrived too: a port 8080 split over two reads would otherwise be
        // parsed as 80.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + std::strlen("listening on 127.0.0.1:"));
            const char* wsd = "ws-discovery on 127.0.0.1:";
            if (const size_t w = text.find(wsd); w != std::string::npos)
                discoveryPort_ = std::atoi(text.c_str() + w + std::strlen(wsd));
            close(out[0]);
            return port_ > 0;
        }
    }
    close(out[0]);
    error_ = "halvue-camsim did not report its port; output: " + text;
    stop();
    return false;
}

void CamsimProcess::freeze() {
    if (pid_ > 0)
        kill(pid_, SIGSTOP);
}

void CamsimProcess::thaw() {
    if (pid_ > 0)
        kill(pid_, SIGCONT);
}

int CamsimProcess::stop(int timeoutSeconds) {
    if (pid_ <= 0)
        return -1;
    // A frozen process would leave SIGTERM pending, so it is woken first.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            // A child that dies of SIGTERM (15) gives 143.
            return 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

std::string CamsimProcess::log() const {
    std::ifstream in(logPath_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool CamsimProcess::waitForLog(const std::string& text, int timeoutSeconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // The log is read before the deadline is checked, so even a timeout of 0 looks once.
    do {
        if (log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace halvue::test
