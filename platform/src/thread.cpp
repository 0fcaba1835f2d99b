/*
 * Reads and lowers the calling thread's scheduling priority through its nice value, where a higher
 * number means less CPU preference.
 */
#include "halvue/platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace halvue::platform {

namespace {
// On Linux PRIO_PROCESS with a thread id addresses that one thread.
id_t currentThreadId() {
    return static_cast<id_t>(syscall(SYS_gettid));
}
}  // namespace

int CurrentThreadNice() {
    // getpriority can return -1 as a real nice value, so only errno, cleared beforehand, tells an
    // error apart.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, currentThreadId());
    return errno == 0 ? nice : 0;
}

int LowerCurrentThreadPriority(int niceIncrement) {
    if (niceIncrement <= 0)
        return 0;
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, currentThreadId());
    if (errno != 0)
        return -errno;
    // 19 is the weakest priority on Linux: 15 + 10 is capped there.
    const int wanted = current + niceIncrement > 19 ? 19 : current + niceIncrement;
    if (setpriority(PRIO_PROCESS, currentThreadId(), wanted) != 0)
        return -errno;
    return 0;
}

}  // namespace halvue::platform
