// The progress line of the commands that write video, and Ctrl-C.
#pragma once

#include <chrono>
#include <cstdint>

namespace halvue::cli {

// The progress line on standard error, redrawn at most four times a second when shown.
class Progress {
public:
    Progress(bool shown, int64_t total);
    void update(int64_t frames, bool last = false);

private:
    bool shown_;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
};

// Makes SIGINT and SIGTERM end the command's loop (interrupted() turns true) instead of the
// process, so the output can still be finished.
void CatchInterrupt();
bool Interrupted();

}  // namespace halvue::cli
