// A frame too large for the memory left fails its call instead of ending the program, and the
// context goes on working with frames that fit.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "dwrp.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory needs more address space than any cap
#else
constexpr bool kSanitized = false;
#endif

// Bytes of address space the process holds now.
long long addressSpace() {
    long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * sysconf(_SC_PAGESIZE);
}

// Runs in the forked child: its exit code names the first step that went wrong.
int uploadsUnderACap() {
    constexpr int kBig = 8192, kSmall = 512;
    const std::size_t bigBytes = std::size_t{kBig} * kBig * 4;
    // The big frame's source stays untouched zero pages; only its address space counts.
    void* big =
        mmap(nullptr, bigBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (big == MAP_FAILED)
        return 10;
    dwrp::Context ctx(dwrpCreate(nullptr, 1, 2));
    if (!ctx)
        return 11;
    dwrpSetRenderSize(ctx.get(), 1, 640, 480);
    dwrpResizeOutput(ctx.get(), 640, 480, 0);
    std::vector<uint32_t> out(640 * 480);
    std::vector<uint32_t> small(std::size_t{kSmall} * kSmall, 0xFF808080u);
    // Room for the small frame and the view, not for a second copy of the big frame.
    const rlim_t cap = static_cast<rlim_t>(addressSpace() + 96ll * 1024 * 1024);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 12;

    const int bigPitch[3] = {kBig * 4, 0, 0};
    const void* bigPlanes[3] = {big, nullptr, nullptr};
    if (dwrpSetImageFormat(ctx.get(), DWRP_LAYOUT_RGBX, kBig, kBig) != 1)
        return 13;
    if (dwrpSetImage(ctx.get(), 0, bigPlanes, bigPitch) != 0)
        return 14;  // should have been refused
    if (dwrpRender(ctx.get(), 0, out.data(), 640, 480) != 1)
        return 15;  // no frame held: a black view, still drawn
    // A lent YUV frame whose copy does not fit is refused and not kept: its owner frees it.
    if (dwrpSetImageFormat(ctx.get(), DWRP_LAYOUT_YUV420, kBig, kBig) != 1)
        return 20;
    const uint8_t* luma = static_cast<const uint8_t*>(big);
    const void* yuvPlanes[3] = {luma, luma + std::size_t{kBig} * kBig,
                                luma + std::size_t{kBig} * kBig * 5 / 4};
    const int yuvPitch[3] = {kBig, kBig / 2, kBig / 2};
    if (dwrpSetImageRef(ctx.get(), 0, yuvPlanes, yuvPitch) != 0)
        return 21;
    munmap(big, bigBytes);
    if (dwrpRender(ctx.get(), 0, out.data(), 640, 480) != 1 || out[240 * 640 + 320] != 0xFF000000u)
        return 22;

    const int smallPitch[3] = {kSmall * 4, 0, 0};
    const void* smallPlanes[3] = {small.data(), nullptr, nullptr};
    if (dwrpSetImageFormat(ctx.get(), DWRP_LAYOUT_RGBX, kSmall, kSmall) != 1)
        return 16;
    if (dwrpSetImage(ctx.get(), 0, smallPlanes, smallPitch) != 1)
        return 17;
    if (dwrpRender(ctx.get(), 0, out.data(), 640, 480) != 1)
        return 18;
    return out[240 * 640 + 320] == 0xFF808080u ? 0 : 19;
}

TEST(OutOfMemory, AFrameTooLargeIsRefusedAndTheContextGoesOn) {
    if (kSanitized)
        GTEST_SKIP() << "address-space caps do not mix with sanitizer shadow memory";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(uploadsUnderACap()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
