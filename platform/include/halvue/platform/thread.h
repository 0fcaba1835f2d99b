// Thread scheduling helpers.
#pragma once

namespace halvue::platform {

// How much the nice value of a below-normal worker is raised.
inline constexpr int kBelowNormalNiceIncrement = 2;

// Lowers the priority of the calling thread only (per-thread nice value on Linux).
// Returns 0 on success or a negative errno. Call from the thread itself; thread-safe.
int LowerCurrentThreadPriority(int niceIncrement = kBelowNormalNiceIncrement);

// The nice value of the calling thread. Thread-safe.
int CurrentThreadNice();

}  // namespace halvue::platform
