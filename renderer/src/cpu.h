// The vector extensions the kernels may use, asked of the processor once per process.
//
// HALVUE_CPU (plain, avx2 or avx512) caps them, so that the plain or AVX2 kernels can be run
// on a machine that has wider ones: the kernel tests run every width this way, and a user can
// rule out a kernel suspected of a fault. It never enables what the processor lacks; another
// value is ignored.
#pragma once

namespace dwrp {

// Ordered: each level includes the ones before it.
enum class CpuLevel {
    Plain,
    Avx2,
    Avx512,      // F, BW, VL and DQ
    Avx512Vbmi,  // and VBMI and VNNI, for the planar YUV kernels
};

// Whether kernels of `level` may run: the processor has it and HALVUE_CPU allows it.
bool cpuHas(CpuLevel level);

// The widest level allowed: "plain", "avx2" or "avx512" (either AVX-512 level).
const char* cpuLevelName();

}  // namespace dwrp
