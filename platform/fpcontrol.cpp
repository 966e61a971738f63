// Floating-point control: denormals flushed to zero for the whole process,
// and the sticky exception flags read back at the end of a run.
#include "platform.h"

#include <cfenv>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace kelmo::platform {

namespace {

#if defined(__x86_64__) || defined(_M_X64)
// MXCSR bits: denormal-operand flag, denormals-are-zero, flush-to-zero.
constexpr unsigned mxcsr_de = 1u << 1;
constexpr unsigned mxcsr_daz = 1u << 6;
constexpr unsigned mxcsr_ftz = 1u << 15;
#elif defined(__aarch64__)
// FPCR flush-to-zero (inputs and results alike); FPSR input-denormal flag.
constexpr unsigned long fpcr_fz = 1ul << 24;
constexpr unsigned long fpsr_idc = 1ul << 7;

unsigned long read_fpcr() {
  unsigned long v;
  asm volatile("mrs %0, fpcr" : "=r"(v));
  return v;
}
void write_fpcr(unsigned long v) { asm volatile("msr fpcr, %0" : : "r"(v) : "memory"); }
unsigned long read_fpsr() {
  unsigned long v;
  asm volatile("mrs %0, fpsr" : "=r"(v));
  return v;
}
void write_fpsr(unsigned long v) { asm volatile("msr fpsr, %0" : : "r"(v) : "memory"); }
#endif

}  // namespace

void fp_flush_denormals() noexcept {
  std::feclearexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__) || defined(_M_X64)
  // The denormal-operand flag is not one of FE_ALL_EXCEPT.
  _mm_setcsr((_mm_getcsr() | mxcsr_ftz | mxcsr_daz) & ~mxcsr_de);
#elif defined(__aarch64__)
  write_fpcr(read_fpcr() | fpcr_fz);
  write_fpsr(read_fpsr() & ~fpsr_idc);
#endif
}

unsigned fp_raised_flags() noexcept {
  const int raised = std::fetestexcept(FE_ALL_EXCEPT);
  unsigned flags = 0;
#ifdef FE_INVALID
  if (raised & FE_INVALID) flags |= fp_invalid;
#endif
#ifdef FE_DIVBYZERO
  if (raised & FE_DIVBYZERO) flags |= fp_divide_by_zero;
#endif
#ifdef FE_OVERFLOW
  if (raised & FE_OVERFLOW) flags |= fp_overflow;
#endif
#ifdef FE_UNDERFLOW
  if (raised & FE_UNDERFLOW) flags |= fp_underflow;
#endif
#ifdef FE_INEXACT
  if (raised & FE_INEXACT) flags |= fp_inexact;
#endif
#if defined(__x86_64__) || defined(_M_X64)
  if (_mm_getcsr() & mxcsr_de) flags |= fp_denorm;
#elif defined(__aarch64__)
  if (read_fpsr() & fpsr_idc) flags |= fp_denorm;
#endif
  return flags;
}

}  // namespace kelmo::platform
