// The one place that decides which instruction-set variants a build carries. Hot loops are
// written once as always-inlined bodies; where IMAGE_AVX2_VARIANTS is 1 they are compiled a
// second time with IMAGE_TARGET_AVX2, and ProcessorHasAvx2() picks
// that variant. Both variants come from the same integer code and give the same bytes.
// x86-64 builds with GCC or clang carry both; every other build carries the baseline only:
// other processors, 32-bit x86, and Windows, where GCC cannot keep the stack aligned for
// spilled 32-byte vectors.
#pragma once

#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define IMAGE_AVX2_VARIANTS 1
#define IMAGE_TARGET_AVX2 __attribute__((target("avx2")))
#endif
#ifndef IMAGE_AVX2_VARIANTS
#define IMAGE_AVX2_VARIANTS 0
#endif

#if IMAGE_AVX2_VARIANTS
// Whether the processor runs AVX2 instructions: one test of what the compiler's runtime
// learnt of the processor when the process started.
inline bool ProcessorHasAvx2()
{
    return __builtin_cpu_supports("avx2");
}
#endif
