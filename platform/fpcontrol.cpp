// Floating-point control: denormals flushed to zero for the whole process,
// the sticky exception flags read back at the end of a run, and the state
// handed between threads.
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
// Set together with mxcsr_ftz in fp_flush_denormals: this bit makes denormal inputs read as zero,
// and flush-to-zero does the same for results.
constexpr unsigned mxcsr_daz = 1u << 6;
constexpr unsigned mxcsr_ftz = 1u << 15;
#elif defined(__aarch64__)
// FPCR flush-to-zero (inputs and results alike); FPSR input-denormal flag.
constexpr unsigned long fpcr_fz = 1ul << 24;
// This input-denormal bit, like mxcsr_de, lies outside FE_ALL_EXCEPT, so <cfenv> never clears or
// tests it.
constexpr unsigned long fpsr_idc = 1ul << 7;

// FPCR and FPSR are reachable only through mrs/msr; the "memory" clobber on the writers keeps
// later floating-point work from moving before the write.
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

// Clears the denormal-operand flag, which is not one of FE_ALL_EXCEPT.
void clear_denormal_flag() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
  // Without this, a denormal read before flushing was switched on would still be reported as
  // fp_denorm by fp_raised_flags.
  _mm_setcsr(_mm_getcsr() & ~mxcsr_de);
#elif defined(__aarch64__)
  write_fpsr(read_fpsr() & ~fpsr_idc);
#endif
}

// On other targets this is always false, so fp_denorm is never reported there.
bool denormal_flag_raised() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
  return (_mm_getcsr() & mxcsr_de) != 0;
#elif defined(__aarch64__)
  return (read_fpsr() & fpsr_idc) != 0;
#else
  return false;
#endif
}

// Sets the bit directly rather than by computing on a denormal, so merge can raise it without side
// effects; it does nothing on other targets.
void raise_denormal_flag() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
  _mm_setcsr(_mm_getcsr() | mxcsr_de);
#elif defined(__aarch64__)
  write_fpsr(read_fpsr() | fpsr_idc);
#endif
}

}  // namespace

// Clears the standard flags and, after enabling flushing, the denormal flag, so the run starts
// with no sticky flag set.
void fp_flush_denormals() noexcept {
  std::feclearexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__) || defined(_M_X64)
  _mm_setcsr(_mm_getcsr() | mxcsr_ftz | mxcsr_daz);
#elif defined(__aarch64__)
  write_fpcr(read_fpcr() | fpcr_fz);
#endif
  clear_denormal_flag();
}

unsigned fp_raised_flags() noexcept {
  struct Standard {
    int fe;
    unsigned bit;
  };
  // Maps the platform's FE_* values to the fixed FpFlag bits, e.g. FE_OVERFLOW and FE_INEXACT
  // raised give 8 | 32 = 40.
  static constexpr Standard kStandard[] = {
      {FE_INVALID, fp_invalid},     {FE_DIVBYZERO, fp_divide_by_zero}, {FE_OVERFLOW, fp_overflow},
      {FE_UNDERFLOW, fp_underflow}, {FE_INEXACT, fp_inexact},
  };
  const int raised = std::fetestexcept(FE_ALL_EXCEPT);
  unsigned flags = 0;
  for (const Standard& f : kStandard)
    if (raised & f.fe) flags |= f.bit;
  if (denormal_flag_raised()) flags |= fp_denorm;
  return flags;
}

FpHandoff::FpHandoff() noexcept { std::fegetenv(&env_); }

void FpHandoff::enter() const noexcept {
  // The owner's environment may carry flags it had already raised; clearing them here makes
  // raised() report only the worker's own.
  std::fesetenv(&env_);
  std::feclearexcept(FE_ALL_EXCEPT);
  clear_denormal_flag();
}

FpRaised FpHandoff::raised() noexcept {
  FpRaised r;
  r.standard = std::fetestexcept(FE_ALL_EXCEPT);
  // Flag state is saved only when something was raised; otherwise saved stays value-initialized
  // and merge ignores it.
  if (r.standard != 0) std::fegetexceptflag(&r.saved, r.standard);
  r.denormal = denormal_flag_raised();
  return r;
}

void FpHandoff::merge(const FpRaised& r) noexcept {
  // Only the flags named in r.standard are written, and all of them are set in saved, so the
  // owner's other flags stay as they are.
  if (r.standard != 0) std::fesetexceptflag(&r.saved, r.standard);
  if (r.denormal) raise_denormal_flag();
}

}  // namespace kelmo::platform
