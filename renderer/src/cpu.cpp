/*
 * Settles how wide the vector kernels may be: the lower of what the processor reports and what
 * HALVUE_CPU permits. Both public functions read that one cached level, so changing the variable
 * after the first call has no effect.
 */
#include "cpu.h"

#include <cstdlib>
#include <cstring>

namespace dwrp {

namespace {

CpuLevel processorLevel() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        return CpuLevel::Plain;
    // One missing extension of the four drops the machine to Avx2, because kernels of a level may
    // use its whole set.
    if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")))
        return CpuLevel::Avx2;
    if (!(__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni")))
        return CpuLevel::Avx512;
    return CpuLevel::Avx512Vbmi;
#else
    return CpuLevel::Plain;
#endif
}

CpuLevel allowedLevel() {
    const char* cap = std::getenv("HALVUE_CPU");
    if (cap && std::strcmp(cap, "plain") == 0)
        return CpuLevel::Plain;
    if (cap && std::strcmp(cap, "avx2") == 0)
        return CpuLevel::Avx2;
    // "avx512", an unset variable and unknown text end here, at the top level, which leaves the
    // decision to the processor.
    return CpuLevel::Avx512Vbmi;
}

CpuLevel level() {
    static const CpuLevel l = [] {
        const CpuLevel machine = processorLevel(), allowed = allowedLevel();
        return machine < allowed ? machine : allowed;
    }();
    return l;
}

}  // namespace

bool cpuHas(CpuLevel want) {
    return level() >= want;
}

const char* cpuLevelName() {
    switch (level()) {
        case CpuLevel::Plain:
            return "plain";
        case CpuLevel::Avx2:
            return "avx2";
        default:
            return "avx512";
    }
}

}  // namespace dwrp
