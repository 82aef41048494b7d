// The processor's instruction levels, read once per process from CPUID and
// from what the system saves on a task switch (XCR0). Every family that has a
// vector form chooses it from these (through cpu_forms.h), so that one switch
// reaches them all.
//
// VESSA_CPU_DISABLE turns levels off for the whole process, read once at the
// first question: a comma-separated list of the names below, or "all" for the
// plain SSE2 baseline every x86-64 processor runs. Turning a level off also
// turns off the levels built on it (avx2 takes avx512, vaes and vpclmul with
// it; sse4.1 takes aes and pclmul; bmi2 takes avx512). Unknown names are
// ignored. The suites use
// it to run every form on one machine without recompiling:
//   VESSA_CPU_DISABLE=avx512          the AVX2 forms
//   VESSA_CPU_DISABLE=avx2,ssse3      the SSE2 forms and the plain loops
//   VESSA_CPU_DISABLE=aes             the table-driven AES
#pragma once
#include "platform/types.h"

// Bits of Platform_CpuFeatures. A bit is set only when the processor has the
// instructions and the system saves the registers they use.
#define PLATFORM_CPU_SSSE3 0x0001u
#define PLATFORM_CPU_SSE41 0x0002u   // "sse4.1"
#define PLATFORM_CPU_PCLMUL 0x0004u  // "pclmul": carry-less multiply (needs SSE4.1 here)
#define PLATFORM_CPU_AES 0x0008u     // "aes": AES-NI (needs SSE4.1 here)
#define PLATFORM_CPU_AVX2 0x0010u    // "avx2"
#define PLATFORM_CPU_BMI2 0x0020u    // "bmi2": BMI1 and BMI2
#define PLATFORM_CPU_AVX512 0x0040u  // "avx512": AVX-512 F, BW and VL (needs AVX2 and BMI2)
#define PLATFORM_CPU_VAES 0x0080u    // "vaes": 512-bit AES (needs AVX-512)
#define PLATFORM_CPU_VPCLMUL 0x0100u // "vpclmul": 512-bit carry-less multiply (needs AVX-512)

#ifdef __cplusplus
extern "C" {
#endif

// The usable levels less those the switch turned off; the same value for the
// life of the process.
PLATFORM_API DWORD Platform_CpuFeatures(void);

#ifdef __cplusplus
}

namespace platform {

// True when every bit of `levels` is usable. Ask from code built for the
// baseline, never from a kernel file built for wider instructions.
inline bool cpuHas(DWORD levels) { return (Platform_CpuFeatures() & levels) == levels; }

}  // namespace platform
#endif
