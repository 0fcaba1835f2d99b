// Worker threads for splitting one frame's rows.
//
// The workers are shared by the whole process: every pool (one per renderer context) hands
// its jobs to the same threads, as many as the processors the process may use, so that many
// panels do not start a thread per processor each. A pool's thread count caps how many
// threads work on one of its jobs; the calling thread works too, so a pool of one thread runs
// everything inline. Workers sleep between jobs; a job allocates nothing. run() must not be
// called on one pool from two threads at once (a context's callers serialise their calls
// anyway); different pools may run jobs at the same time.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>

namespace dwrp {

class WorkerPool {
public:
    // `threads` counts the caller; 0 or less means one per processor the process may use.
    explicit WorkerPool(int threads = 0);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return threads_; }
    // Another count (0 or less: one per processor the process may use).
    void setThreads(int threads);

    // Calls fn(part) for every part in [0, parts) across the threads; returns when all ran.
    // Each thread starts on a run of neighbouring parts of its own (neighbouring rows read
    // neighbouring source texels, which then stay in that processor's cache) and helps with
    // the others' runs once its own is done.
    template <typename Fn>
    void run(int parts, Fn&& fn) {
        runJob(
            parts,
            [](void* f, int part, int) { (*static_cast<std::remove_reference_t<Fn>*>(f))(part); },
            &fn);
    }
    // The same with fn(part, slot): slot in [0, threads()) names the thread running the part
    // within this job, for per-thread scratch memory.
    template <typename Fn>
    void runSlots(int parts, Fn&& fn) {
        runJob(
            parts,
            [](void* f, int part, int slot) {
                (*static_cast<std::remove_reference_t<Fn>*>(f))(part, slot);
            },
            &fn);
    }

    // The processors this process may use: its CPU affinity, capped by the cgroup CPU quota.
    static int processorCount();

    using PartFn = void (*)(void*, int, int);
    // One run of parts a thread, each cursor on a cache line of its own.
    struct alignas(64) Run {
        std::atomic<int> next{0};
        int end = 0;
    };

private:
    void runJob(int parts, PartFn fn, void* arg);

    int threads_ = 1;
    std::unique_ptr<Run[]> runs_;
};

// Whole processors a cgroup CPU quota allows (rounded up), 0 where none applies. `root` is the
// cgroup file system's mount point, `selfCgroup` the text of /proc/self/cgroup; the quota of
// the process's own group and of every group above it counts (version 2 cpu.max, version 1
// cpu.cfs_quota_us and cpu.cfs_period_us).
int cgroupProcessorLimit(const std::string& root, const std::string& selfCgroup);

}  // namespace dwrp
