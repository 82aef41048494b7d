// How a family with vector forms picks one. The family lists its forms, each
// with the instruction levels it needs (the PLATFORM_CPU_ bits of cpu.h),
// widest first and ending with the form every processor runs (levels 0):
//
//   constexpr platform::CpuForm<Fn> kForms[] = {
//       {PLATFORM_CPU_AVX512, wideFn}, {PLATFORM_CPU_AVX2, avx2Fn}, {0, plainFn}};
//   const Fn g_fn = platform::chooseForm(kForms);
//
// and keeps the choice in one static, made once: the features and the
// VESSA_CPU_DISABLE switch are read once per process, so every family follows
// the switch and none keeps a switch of its own. A form may be a function, a
// table of functions or a plain tag the family switches on, whichever is the
// cheapest to call on its path.
//
// Only baseline code asks: a kernel file built for wider instructions holds
// forms, never the choice.
#pragma once
#include "platform/cpu.h"

#include <cstddef>

namespace platform {

template <class Form>
struct CpuForm {
  DWORD levels;  // every bit must be usable; 0 for the form every processor runs
  Form form;
};

// The first listed form whose levels the processor has and the switch leaves
// on; the last form when none of the others fits.
template <class Form, size_t N>
Form chooseForm(const CpuForm<Form> (&forms)[N]) {
  static_assert(N > 0, "a family lists at least the form every processor runs");
  for (size_t i = 0; i + 1 < N; ++i)
    if (cpuHas(forms[i].levels)) return forms[i].form;
  return forms[N - 1].form;
}

// The form listed for exactly `levels` when it is usable here, else `none`:
// how tests and reports reach one form whatever the family chose.
template <class Form, size_t N>
Form usableForm(const CpuForm<Form> (&forms)[N], DWORD levels, Form none) {
  for (const CpuForm<Form>& f : forms)
    if (f.levels == levels) return cpuHas(levels) ? f.form : none;
  return none;
}

// For the families with a 128-bit form on one set of levels and a 512-bit form
// on those plus AVX-512 and the instruction's 512-bit version (`wide`): which
// of the two runs here, if either.
enum class VectorWidth { none, w128, w512 };

inline VectorWidth chooseWidth(DWORD levels, DWORD wide) {
  const CpuForm<VectorWidth> forms[] = {{levels | PLATFORM_CPU_AVX512 | wide, VectorWidth::w512},
                                        {levels, VectorWidth::w128},
                                        {0, VectorWidth::none}};
  return chooseForm(forms);
}

}  // namespace platform
