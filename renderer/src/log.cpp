/*
 * Sends messages to one process-wide destination, held as a stream pointer and a debug switch
 * under a single mutex. logOpen picks the destination, logWrite prefers the stream over the
 * switch, and logClose drops only a file, so later messages can still fall through to standard
 * error.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace dwrp {
namespace {

std::mutex g_mutex;
FILE* g_stream = nullptr;
bool g_debugOutput = false;

const char* levelName(int level) {
    return level == kLogError ? "ERR" : "INF";
}

}  // namespace

void logOpen(int kind) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (kind == 0)
        return;
    if (kind == 3) {
        g_debugOutput = true;
        return;
    }
    FILE* next = kind == 2 ? stdout : std::fopen("dwrp.log", "wt");
    // A failed open returns before the old stream is touched, so logging goes on where it was.
    if (next == nullptr)
        return;
    if (g_stream != nullptr && g_stream != stdout && g_stream != stderr && g_stream != next)
        std::fclose(g_stream);
    g_stream = next;
    std::setvbuf(g_stream, nullptr, _IONBF, 0);
}

void logWrite(int level, const char* format, ...) {
    std::lock_guard<std::mutex> lock(g_mutex);
    va_list args;
    va_start(args, format);
    if (g_stream != nullptr) {
        std::fprintf(g_stream, "%s: ", levelName(level));
        std::vfprintf(g_stream, format, args);
    } else if (g_debugOutput) {
        char buffer[4096];
        // The prefix takes 5 characters, which leaves the message 4091 bytes including its
        // terminating zero.
        const int used = std::snprintf(buffer, sizeof buffer, "%s: ", levelName(level));
        std::vsnprintf(buffer + used, sizeof buffer - static_cast<size_t>(used), format, args);
        std::fputs(buffer, stderr);
    }
    va_end(args);
}

void logClose() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_stream != nullptr && g_stream != stdout && g_stream != stderr) {
        std::fclose(g_stream);
        g_stream = nullptr;
    }
}

}  // namespace dwrp
