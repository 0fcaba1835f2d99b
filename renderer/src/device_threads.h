// A small persistent pool of worker threads for splitting one frame's rows.
//
// The calling thread works too, so a pool of one thread runs everything inline. Workers sleep
// between jobs; a job allocates nothing. One pool serves one renderer context: run() must not
// be called from two threads at once (the context's callers serialise their calls anyway).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace dwrp {

class WorkerPool {
public:
    // `threads` counts the caller; 0 or less means one per processor.
    explicit WorkerPool(int threads = 0);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }
    // Restarts the pool with another count (0 or less: one per processor).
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
    // The same with fn(part, slot): slot in [0, threads()) names the thread running the part,
    // for per-thread scratch memory.
    template <typename Fn>
    void runSlots(int parts, Fn&& fn) {
        runJob(
            parts,
            [](void* f, int part, int slot) {
                (*static_cast<std::remove_reference_t<Fn>*>(f))(part, slot);
            },
            &fn);
    }

    static int processorCount();

private:
    using PartFn = void (*)(void*, int, int);
    void runJob(int parts, PartFn fn, void* arg);
    void workerLoop(unsigned seen, int slot);
    void takeParts(int slot);
    void start(int threads);
    void stop();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // Job state, published under mutex_.
    PartFn fn_ = nullptr;
    void* arg_ = nullptr;
    unsigned generation_ = 0;
    int busy_ = 0;       // workers that joined the current job and are still inside it
    bool open_ = false;  // the caller still takes parts: a waking worker may join
    bool quit_ = false;
    // One run of parts a thread, each cursor on a cache line of its own.
    struct alignas(64) Run {
        std::atomic<int> next{0};
        int end = 0;
    };
    std::unique_ptr<Run[]> runs_;
};

}  // namespace dwrp
