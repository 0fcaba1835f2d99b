/*
 * Draws a throttled progress line on standard error and turns the two stop signals into a flag. A
 * command calls CatchInterrupt before its loop, then polls Interrupted and calls update as frames
 * are done. The flag is never reset here, so once set it stays set.
 */
#include "cli_progress.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

namespace halvue::cli {
namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t gInterrupted = 0;

// Only stores to a sig_atomic_t, which is allowed in a signal handler.
extern "C" void onPipelineInterrupt(int) {
    gInterrupted = 1;
}

// Rounds to whole seconds: 125.6 gives 2:06. Hours stay in the minutes, so 3725 gives 62:05.
std::string Clock2(double seconds) {
    const long long s = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Progress(bool shown, int64_t total)
    : shown_(shown), total_(total), start_(Clock::now()) {}

void Progress::update(int64_t frames, bool last) {
    if (!shown_)
        return;
    const auto now = Clock::now();
    if (!last && now - drawn_ < std::chrono::milliseconds(250))
        return;
    drawn_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? static_cast<double>(frames) / elapsed : 0;
    char line[160];
    // Without a positive total there is no percentage or time left to work out.
    if (total_ > 0) {
        const double percent =
            std::min(100.0, 100.0 * static_cast<double>(frames) / static_cast<double>(total_));
        const double left =
            fps > 0 ? static_cast<double>(std::max<int64_t>(total_ - frames, 0)) / fps : 0;
        std::snprintf(line, sizeof line, "\r%lld/%lld frames  %3.0f%%  %.1f fps  %s left   ",
                      static_cast<long long>(frames), static_cast<long long>(total_), percent, fps,
                      Clock2(left).c_str());
    } else {
        std::snprintf(line, sizeof line, "\r%lld frames  %.1f fps   ",
                      static_cast<long long>(frames), fps);
    }
    // The line's trailing spaces cover leftovers of a longer one.
    std::fputs(line, stderr);
    if (last)
        std::fputs("\n", stderr);
    std::fflush(stderr);
}

void CatchInterrupt() {
    std::signal(SIGINT, onPipelineInterrupt);
    std::signal(SIGTERM, onPipelineInterrupt);
}

bool Interrupted() {
    return gInterrupted != 0;
}

}  // namespace halvue::cli
