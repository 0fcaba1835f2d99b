// The worker pool's size follows what the process may really use (its CPU affinity and its
// cgroup's CPU quota), and the process-wide workers serve several contexts drawing at once.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_threads.h"
#include "dwrp.hpp"

namespace {

namespace fs = std::filesystem;

// Exit code by which a child says it could not set up. It stays clear of 0 to 4, the results of
// defaultsAre, and of -1, which inChild gives when the child did not exit normally.
constexpr int kSkip = 77;

// The stream is a temporary that closes at the end of its statement, so the text is written out
// before the code under test opens the file.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

struct QuotaCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // under the fake root
    const char* selfCgroup;
    int expected;
};

TEST(PoolSizing, ReadsTheCgroupQuotaOfTheGroupAndItsParents) {
    // The limit is the quota over its period, rounded up: 150000 / 100000 = 1.5 gives 2 and 20000
    // / 100000 = 0.2 gives 1, while 0 stands for no limit. Under /a/b the parent's 1 wins over the
    // group's own 4. The "garbage lines" case keeps a cpu.max that would give 2, so its 0 shows
    // that "0:/app", one colon short, was not taken for a group.
    const std::vector<QuotaCase> cases = {
        {"v2 quota rounds up", {{"app/cpu.max", "150000 100000\n"}}, "0::/app\n", 2},
        {"v2 no quota", {{"app/cpu.max", "max 100000\n"}}, "0::/app\n", 0},
        {"v2 parent's quota is tighter",
         {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "400000 100000\n"}},
         "0::/a/b\n",
         1},
        {"v2 quota below one processor", {{"app/cpu.max", "20000 100000\n"}}, "0::/app\n", 1},
        {"v1 cpu controller",
         {{"cpu/job/cpu.cfs_quota_us", "300000\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}},
         "4:memory:/job\n1:cpu:/job\n",
         3},
        {"v1 cpu beside cpuacct",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
          {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         "3:cpu,cpuacct:/job\n",
         3},
        {"v1 unlimited",
         {{"cpu/job/cpu.cfs_quota_us", "-1\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/job\n",
         0},
        {"no files at all", {}, "0::/gone\n1:cpu:/gone\n", 0},
        {"garbage lines", {{"app/cpu.max", "150000 100000\n"}}, "nonsense\n\n0:/app\n", 0},
    };
    for (const QuotaCase& c : cases) {
        // `c` must stay a reference into `cases`, since its address minus the start of the array
        // is the case's number. With the process id this keeps cases and parallel runs in separate
        // directories.
        const fs::path root =
            fs::path(::testing::TempDir()) /
            ("cgroup-" + std::to_string(getpid()) + "-" + std::to_string(&c - cases.data()));
        fs::remove_all(root);
        for (const auto& [path, text] : c.files) writeFile(root / path, text);
        // The case without files does not reach writeFile, so its root has to be made here.
        fs::create_directories(root);
        EXPECT_EQ(dwrp::cgroupProcessorLimit(root.string(), c.selfCgroup), c.expected) << c.name;
        fs::remove_all(root);
    }
}

// Runs `fn` in a forked child and returns its exit code (kSkip: the child could not set up).
template <typename Fn>
int inChild(Fn fn) {
    const pid_t pid = fork();
    // The child ends in _exit, so it neither goes on with the remaining tests nor runs the
    // parent's exit handlers.
    if (pid == 0)
        _exit(fn());
    int status = 0;
    // A failed fork is caught before waitpid, where a pid of -1 would mean any child. A child
    // killed by a signal also gives -1, which matches neither 0 nor kSkip and so fails the
    // caller's check.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The default pool and a context's default thread count in the child, which has `expected`
// processors: 0 when both match, else the step that went wrong.
int defaultsAre(int expected) {
    if (dwrp::WorkerPool::processorCount() != expected)
        return 1;
    dwrp::WorkerPool pool;
    if (pool.threads() != expected)
        return 2;
    dwrp::Context ctx(dwrpCreate(nullptr, 1, 2));
    if (!ctx || dwrpSetThreadCount(ctx, 0) != expected)
        return 3;
    // Forty parts are more than the one or two threads expected here, so threads must take
    // several. A part counts in its own element, which needs no lock, and one skipped or run twice
    // leaves a count other than 1.
    std::vector<int> hits(40, 0);
    pool.run(40, [&](int part) { ++hits[static_cast<std::size_t>(part)]; });
    for (int h : hits)
        if (h != 1)
            return 4;
    return 0;
}

TEST(PoolSizing, FollowsATwoCoreAffinityMask) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 3)
        GTEST_SKIP() << "the process may use only " << CPU_COUNT(&allowed)
                     << " processors: a 2-core mask would change nothing";
    const int rc = inChild([&] {
        cpu_set_t two;
        CPU_ZERO(&two);
        // Takes the first two processors the process may already use, as numbers 0 and 1 may lie
        // outside its mask: {4, 5, 9} becomes {4, 5}.
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &two);
                ++n;
            }
        if (sched_setaffinity(0, sizeof two, &two) != 0)
            return kSkip;
        return defaultsAre(2);
    });
    if (rc == kSkip)
        GTEST_SKIP() << "sched_setaffinity refused a 2-core mask";
    EXPECT_EQ(rc, 0) << "the step that failed";
}

// The process's own group of the cpu controller: its directory and path (version 2, or
// version 1's cpu mount), empty where there is none.
fs::path ownCpuGroup(bool* v2) {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        // For "4:cpu,cpuacct:/job" a is 1 and b is 13. A line without a colon makes a npos, a + 1
        // wraps to 0 and the second search fails too, so testing b covers both.
        const std::size_t a = line.find(':'), b = line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        // A version 2 line has id 0 and no controllers. Where version 2 is not mounted at
        // /sys/fs/cgroup itself the line falls through, and its empty controller list matches no
        // mount below.
        if (line.compare(0, a, "0") == 0 && controllers.empty() &&
            fs::exists("/sys/fs/cgroup/cgroup.controllers")) {
            *v2 = true;
            // The leading slash goes, because joining an absolute path would replace the mount
            // directory instead of extending it.
            return fs::path("/sys/fs/cgroup") / path.substr(1);
        }
        for (const char* mount : {"cpu", "cpu,cpuacct"})
            if (controllers == mount || controllers == "cpu,cpuacct" ||
                controllers == "cpuacct,cpu") {
                const fs::path dir = fs::path("/sys/fs/cgroup") / mount / path.substr(1);
                if (fs::exists(dir / "cpu.cfs_quota_us")) {
                    *v2 = false;
                    return dir;
                }
            }
    }
    return {};
}

bool put(const fs::path& p, const std::string& text) {
    std::ofstream out(p);
    out << text;
    // The kernel judges the value when it is written, which for this buffered stream is at the
    // flush; without it a refused quota could still return true.
    out.flush();
    return static_cast<bool>(out);
}

TEST(PoolSizing, FollowsACgroupQuota) {
    bool v2 = false;
    const fs::path group = ownCpuGroup(&v2);
    if (group.empty())
        GTEST_SKIP() << "no cgroup cpu controller found for this process";
    const fs::path mine = group / ("halvue-pool-test-" + std::to_string(getpid()));
    if (mkdir(mine.c_str(), 0755) != 0)
        GTEST_SKIP() << "cannot make a cgroup under " << group << " (no permission)";
    const int affinity = [] {
        cpu_set_t s;
        CPU_ZERO(&s);
        return sched_getaffinity(0, sizeof s, &s) == 0 ? CPU_COUNT(&s) : 1;
    }();
    const int rc = inChild([&] {
        const bool quota = v2 ? put(mine / "cpu.max", "150000 100000")
                              : put(mine / "cpu.cfs_period_us", "100000") &&
                                    put(mine / "cpu.cfs_quota_us", "150000");
        if (!quota || !put(mine / "cgroup.procs", std::to_string(getpid())))
            return kSkip;
        // The quota of 1.5 processors rounds up to 2, but a process bound to one processor still
        // has just 1.
        const int result = defaultsAre(std::min(affinity, 2));
        put(group / "cgroup.procs", std::to_string(getpid()));  // back out, so the group can go
        return result;
    });
    // inChild has already waited for the child to end; a group that still holds a process cannot
    // be removed.
    rmdir(mine.c_str());
    if (rc == kSkip)
        GTEST_SKIP() << "cannot set a CPU quota on " << mine;
    EXPECT_EQ(rc, 0) << "the step that failed";
}

// Several contexts share the process's workers: drawing at the same time from their own
// threads, each gets the picture it gets alone.
TEST(SharedWorkers, ContextsDrawingAtOnceGetTheirOwnPictures) {
    constexpr int kSrc = 256, kW = 320, kH = 180, kContexts = 4;
    std::vector<uint32_t> src(static_cast<std::size_t>(kSrc) * kSrc);
    for (int y = 0; y < kSrc; ++y)
        for (int x = 0; x < kSrc; ++x)
            src[static_cast<std::size_t>(y) * kSrc + x] =
                0xFF000000u | static_cast<uint32_t>((x * 7) ^ (y * 13)) << 8 |
                static_cast<uint32_t>(x + y);
    auto draw = [&](dwrpContext* ctx, int mode, std::vector<uint32_t>& out) {
        dwrpSetImageFormat(ctx, DWRP_LAYOUT_RGBX, kSrc, kSrc);
        dwrpSetRenderSize(ctx, 1, kW, kH);
        dwrpResizeOutput(ctx, kW, kH, 0);
        dwrpSetMode(ctx, mode);
        const void* planes[3] = {src.data(), nullptr, nullptr};
        const int pitches[3] = {kSrc * 4, 0, 0};
        dwrpSetImage(ctx, 0, planes, pitches);
        // Cleared on every call, so a render that writes nothing cannot pass with the previous
        // round's picture.
        out.assign(static_cast<std::size_t>(kW) * kH, 0);
        return dwrpRender(ctx, 0, out.data(), 0, 0);
    };
    const int modes[kContexts] = {1, 2, 4, 3};
    std::vector<uint32_t> alone[kContexts];
    for (int i = 0; i < kContexts; ++i) {
        dwrp::Context ctx(dwrpCreate(nullptr, 1, 2));
        dwrpSetThreadCount(ctx, 1);
        ASSERT_EQ(draw(ctx, modes[i], alone[i]), 1);
    }
    std::vector<uint32_t> together[kContexts];
    std::vector<std::thread> threads;
    int ok[kContexts] = {};
    // `i` is captured by value because the loop changes it while the threads run. A thread writes
    // only its own ok[i] and together[i], so no lock is needed.
    for (int i = 0; i < kContexts; ++i)
        threads.emplace_back([&, i] {
            dwrp::Context ctx(dwrpCreate(nullptr, 1, 2));
            dwrpSetThreadCount(ctx, 3);
            for (int round = 0; round < 20; ++round) ok[i] += draw(ctx, modes[i], together[i]);
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kContexts; ++i) {
        EXPECT_EQ(ok[i], 20) << "mode " << modes[i];
        EXPECT_TRUE(together[i] == alone[i]) << "mode " << modes[i];
    }
}

}  // namespace
