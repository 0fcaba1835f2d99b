// Starts halvue-camsim for a test, reads its port, stops it with SIGTERM and hands back its
// request log.
#pragma once

#include <string>
#include <vector>

namespace halvue::test {

// One running simulator. Not thread-safe; owned by one test.
class CamsimProcess {
public:
    CamsimProcess() = default;
    ~CamsimProcess();  // stops the process if it still runs
    CamsimProcess(const CamsimProcess&) = delete;
    CamsimProcess& operator=(const CamsimProcess&) = delete;

    // Starts HALVUE_BINARY_DIR/tools/camsim/halvue-camsim with --port 0, --log to a temporary
    // file and `arguments`, and waits (up to `timeoutSeconds`) for its "listening on" line.
    // False when it did not start; error() then says why.
    bool start(const std::vector<std::string>& arguments, int timeoutSeconds = 20);

    // Stops the simulator (if it runs) and starts it again with the same arguments on the same
    // port, as a camera that restarts. False when it did not come back on that port.
    bool restart(int timeoutSeconds = 20);

    int port() const { return port_; }
    // The WS-Discovery port it reported (started with --wsd-port), 0 when none.
    int discoveryPort() const { return discoveryPort_; }
    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }

    // Sends SIGTERM and waits up to `timeoutSeconds`; returns the exit status (128 + signal
    // when it was killed, -1 when it had to be killed with SIGKILL or never ran).
    int stop(int timeoutSeconds = 10);

    // Freezes or thaws the simulator (SIGSTOP / SIGCONT): connections stay open but nothing
    // more is sent.
    void freeze();
    void thaw();

    // The request log written so far, one line per request.
    std::string log() const;
    // Waits up to `timeoutSeconds` for a log line that contains `text`.
    bool waitForLog(const std::string& text, int timeoutSeconds = 10) const;

private:
    int pid_ = -1;
    int port_ = 0;
    int discoveryPort_ = 0;
    std::string logPath_;
    std::string error_;
    std::vector<std::string> arguments_;
};

// Path of the halvue-camsim binary of this build tree.
std::string camsimBinary();

}  // namespace halvue::test
