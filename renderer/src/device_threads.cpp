#include "device_threads.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace dwrp {

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Processors allowed by a quota of `quota` microseconds every `period`; 0 for none.
int quotaProcessors(long long quota, long long period) {
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<int>(std::max<long long>(1, (quota + period - 1) / period));
}

int minLimit(int a, int b) {
    return a == 0 ? b : (b == 0 ? a : std::min(a, b));
}

// The limit of the group at `dir` and every group above it, up to `root`.
template <typename Read>
int limitUpwards(const std::string& root, std::string dir, Read read) {
    int limit = 0;
    for (;;) {
        limit = minLimit(limit, read(root + dir));
        if (dir.empty() || dir == "/")
            break;
        const std::size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
    }
    return limit;
}

// One job handed to the shared workers: lives on its caller's stack until every worker that
// joined it has left.
struct Job {
    WorkerPool::PartFn fn = nullptr;
    void* arg = nullptr;
    WorkerPool::Run* runs = nullptr;
    int slots = 0;   // threads that may work on it, the caller included
    int joined = 1;  // slots handed out (the caller has slot 0)
    int busy = 0;    // workers inside it
    std::condition_variable done;

    void takeParts(int slot) {
        for (int k = 0; k < slots; ++k) {
            WorkerPool::Run& r = runs[(slot + k) % slots];
            for (;;) {
                const int part = r.next.fetch_add(1, std::memory_order_relaxed);
                if (part >= r.end)
                    break;
                fn(arg, part, slot);
            }
        }
    }
};

// The process's worker threads. Never destroyed: contexts may be destroyed during exit, and
// the workers only ever sleep between jobs.
class Workers {
public:
    static Workers& get() {
        static Workers* w = new Workers;
        return *w;
    }

    // At least `count` workers.
    void ensure(int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        while (static_cast<int>(threads_.size()) < count)
            threads_.emplace_back([this] { loop(); }).detach();
    }

    void run(Job& job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(&job);
        }
        for (int i = 1; i < job.slots; ++i) wake_.notify_one();
        job.takeParts(0);
        std::unique_lock<std::mutex> lock(mutex_);
        // Only workers that joined are waited for: on a busy machine a worker may not run for
        // milliseconds, and the parts are all taken by now. Later ones find the job closed.
        close(&job);
        job.done.wait(lock, [&] { return job.busy == 0; });
    }

private:
    void close(Job* job) {
        auto it = std::find(open_.begin(), open_.end(), job);
        if (it != open_.end())
            open_.erase(it);
    }

    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !open_.empty(); });
            // Jobs take turns: the one that has had the fewest helpers.
            Job* job = open_.front();
            for (Job* j : open_)
                if (j->joined < job->joined)
                    job = j;
            const int slot = job->joined++;
            if (job->joined >= job->slots)
                close(job);
            ++job->busy;
            lock.unlock();
            job->takeParts(slot);
            lock.lock();
            if (--job->busy == 0)
                job->done.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::thread> threads_;
    std::vector<Job*> open_;  // jobs with a slot left
};

}  // namespace

int cgroupProcessorLimit(const std::string& root, const std::string& selfCgroup) {
    int limit = 0;
    std::istringstream lines(selfCgroup);
    for (std::string line; std::getline(lines, line);) {
        // hierarchy-id:controllers:path
        const std::size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            limit = minLimit(limit, limitUpwards(root, path, [](const std::string& dir) {
                                 // "max 100000" or "150000 100000"
                                 std::istringstream in(readFile(dir + "/cpu.max"));
                                 std::string quota;
                                 long long period = 0;
                                 if (!(in >> quota >> period) || quota == "max")
                                     return 0;
                                 return quotaProcessors(std::atoll(quota.c_str()), period);
                             }));
            continue;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) {
            if (name != "cpu")
                continue;
            // Version 1 mounts the controller on its own, alone or beside cpuacct.
            for (const char* mount : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"})
                limit = minLimit(limit, limitUpwards(root + mount, path, [](const std::string& d) {
                                     return quotaProcessors(
                                         std::atoll(readFile(d + "/cpu.cfs_quota_us").c_str()),
                                         std::atoll(readFile(d + "/cpu.cfs_period_us").c_str()));
                                 }));
        }
    }
    return limit;
}

// Asked afresh each time: the affinity and the quota may change while the process runs.
int WorkerPool::processorCount() {
    int n = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
    if (n <= 0)
        n = static_cast<int>(std::thread::hardware_concurrency());
    const int quota = cgroupProcessorLimit("/sys/fs/cgroup", readFile("/proc/self/cgroup"));
    if (quota > 0)
        n = std::min(n, quota);
    return std::max(1, n);
}

WorkerPool::WorkerPool(int threads) {
    setThreads(threads);
}

void WorkerPool::setThreads(int threads) {
    const int wanted = threads <= 0 ? processorCount() : threads;
    if (runs_ && wanted == threads_)
        return;
    threads_ = wanted;
    runs_ = std::make_unique<Run[]>(static_cast<std::size_t>(wanted));
    Workers::get().ensure(wanted - 1);
}

void WorkerPool::runJob(int parts, PartFn fn, void* arg) {
    if (parts <= 0)
        return;
    if (threads_ == 1 || parts == 1) {
        for (int i = 0; i < parts; ++i) fn(arg, i, 0);
        return;
    }
    const int n = threads_;
    for (int i = 0; i < n; ++i) {
        Run& r = runs_[static_cast<std::size_t>(i)];
        r.next.store(static_cast<int>(static_cast<long long>(parts) * i / n),
                     std::memory_order_relaxed);
        r.end = static_cast<int>(static_cast<long long>(parts) * (i + 1) / n);
    }
    Job job;
    job.fn = fn;
    job.arg = arg;
    job.runs = runs_.get();
    job.slots = n;
    Workers::get().run(job);
}

}  // namespace dwrp
