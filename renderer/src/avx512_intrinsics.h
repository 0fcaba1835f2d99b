// <immintrin.h> for the AVX-512 kernels, which are compiled per function for AVX-512 so that the
// rest of the build runs anywhere. Defines DWRP_HAVE_AVX512_KERNEL where they can be built.
#pragma once

#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers (_mm512_undefined_*),
// which its uninitialised-value warnings take for faults once inlined into a kernel.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define DWRP_HAVE_AVX512_KERNEL 1
#endif
