# The vector kernels. Each kernel file is built whole for one instruction set,
# stated once here, and reached only through a form chosen at run time from
# platform/cpu.h by code built for the baseline. A kernel file shares no inline
# code with other files (its helpers are private to it), so none of its wider
# code can stand in for theirs.
set(VESSA_SIMD_SSSE3 -mssse3)
set(VESSA_SIMD_AVX2 -mavx2)
# AVX-512 F, BW and VL with BMI1 and BMI2: the level PLATFORM_CPU_AVX512 names.
set(VESSA_SIMD_AVX512 -mavx2 -mavx512f -mavx512bw -mavx512vl -mbmi -mbmi2)
# AES-NI and the 128-bit carry-less multiply, with SSE4.1.
set(VESSA_SIMD_CLMUL -maes -mpclmul -msse4.1)
# Their 512-bit forms.
set(VESSA_SIMD_VAES -mvaes -mvpclmulqdq -mavx512f -mavx512bw -mpclmul -msse4.1)

# vessa_simd_kernels(<target> <level> <sources>...): an object library of the
# kernels built for ${VESSA_SIMD_<level>}, with the include folders of the tree.
function(vessa_simd_kernels target level)
  add_library(${target} OBJECT ${ARGN})
  target_compile_options(${target} PRIVATE ${VESSA_SIMD_${level}})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include
                                               ${CMAKE_SOURCE_DIR}/platform/src ${CMAKE_BINARY_DIR}/generated)
endfunction()
