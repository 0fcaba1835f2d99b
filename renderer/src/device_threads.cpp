#include "device_threads.h"

namespace dwrp {

int WorkerPool::processorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

WorkerPool::WorkerPool(int threads) {
    start(threads);
}

WorkerPool::~WorkerPool() {
    stop();
}

void WorkerPool::setThreads(int threads) {
    const int wanted = threads <= 0 ? processorCount() : threads;
    if (wanted == this->threads())
        return;
    stop();
    start(wanted);
}

void WorkerPool::start(int threads) {
    const int total = threads <= 0 ? processorCount() : threads;
    quit_ = false;
    wanted_ = total;
    runs_ = std::make_unique<Run[]>(static_cast<std::size_t>(total));
}

void WorkerPool::launchWorkers() {
    // A worker must know the job count at its birth: one that started late would otherwise
    // skip a job it is counted in. Called by the job's caller before the job is published.
    const unsigned generation = generation_;
    for (int i = static_cast<int>(workers_.size()) + 1; i < wanted_; ++i) {
        try {
            workers_.emplace_back([this, generation, i] { workerLoop(generation, i); });
        } catch (...) {
            // No memory or threads left: the frame is split among those that started.
            wanted_ = static_cast<int>(workers_.size()) + 1;
            return;
        }
    }
}

void WorkerPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
}

void WorkerPool::takeParts(int slot) {
    const int n = threads();
    for (int k = 0; k < n; ++k) {
        Run& r = runs_[static_cast<std::size_t>((slot + k) % n)];
        for (;;) {
            const int part = r.next.fetch_add(1, std::memory_order_relaxed);
            if (part >= r.end)
                break;
            fn_(arg_, part, slot);
        }
    }
}

void WorkerPool::runJob(int parts, PartFn fn, void* arg) {
    if (parts <= 0)
        return;
    if (wanted_ <= 1 || parts == 1) {
        for (int i = 0; i < parts; ++i) fn(arg, i, 0);
        return;
    }
    if (static_cast<int>(workers_.size()) + 1 < wanted_)
        launchWorkers();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fn_ = fn;
        arg_ = arg;
        const int n = threads();
        for (int i = 0; i < n; ++i) {
            Run& r = runs_[static_cast<std::size_t>(i)];
            r.next.store(static_cast<int>(static_cast<long long>(parts) * i / n),
                         std::memory_order_relaxed);
            r.end = static_cast<int>(static_cast<long long>(parts) * (i + 1) / n);
        }
        busy_ = 0;
        open_ = true;
        ++generation_;
    }
    wake_.notify_all();
    takeParts(0);
    std::unique_lock<std::mutex> lock(mutex_);
    // Only workers that joined are waited for: on a busy machine a worker may not run for
    // milliseconds, and the parts are all taken by now. Later ones find the job closed.
    open_ = false;
    done_.wait(lock, [this] { return busy_ == 0; });
}

void WorkerPool::workerLoop(unsigned seen, int slot) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_)
                return;
            seen = generation_;
            if (!open_)
                continue;
            ++busy_;
        }
        takeParts(slot);
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last = --busy_ == 0;
        }
        if (last)
            done_.notify_one();
    }
}

}  // namespace dwrp
