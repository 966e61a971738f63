// Floating-point control: each sticky flag raised by a computation, and
// denormals flushed to zero after the set-up. Each case runs in a child
// process because the set-up changes the process's floating-point state.
#include <unistd.h>

#include <cfenv>
#include <cstdio>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <gtest/gtest.h>

#include "platform.h"
#include "testsupport.h"

namespace {

namespace pf = kelmo::platform;

// Volatile operands and results keep the computations at run time, in order.
struct Operands {
  volatile double zero = 0.0;
  volatile double one = 1.0;
  volatile double three = 3.0;
  volatile double huge_value = 1e308;
  volatile double tiny = 1e-160;
  volatile double denormal = 1e-310;
  volatile double result = 0.0;
};

// Runs `body` in a child and returns the flags it reports (its exit status).
template <class Body>
unsigned reported_by_child(Body body) {
  kelmo::test::ChildResult r = kelmo::test::run_child([&] {
    Operands x;
    unsigned flags = body(x);
    std::fflush(nullptr);
    _exit(static_cast<int>(flags));
  });
  return static_cast<unsigned>(r.status);
}

struct FlagCase {
  const char* what;
  void (*compute)(Operands&);
  unsigned expected;
};

TEST(FpControl, EachFlagRaisedByAComputation) {
  const FlagCase cases[] = {
      {"0/0", [](Operands& x) { x.result = x.zero / x.zero; }, pf::fp_invalid},
      {"1/0", [](Operands& x) { x.result = x.one / x.zero; }, pf::fp_divide_by_zero},
      {"1e308*10", [](Operands& x) { x.result = x.huge_value * 10.0; },
       pf::fp_overflow | pf::fp_inexact},
      {"1e-160*1e-160", [](Operands& x) { x.result = x.tiny * x.tiny; },
       pf::fp_underflow | pf::fp_inexact},
      {"1/3", [](Operands& x) { x.result = x.one / x.three; }, pf::fp_inexact},
      {"nothing", [](Operands& x) { x.result = x.one + x.one; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned flags = reported_by_child([&](Operands& x) {
      pf::fp_flush_denormals();
      c.compute(x);
      return pf::fp_raised_flags();
    });
    EXPECT_EQ(flags, c.expected);
  }
}

TEST(FpControl, SetupClearsRaisedFlags) {
  unsigned flags = reported_by_child([](Operands& x) {
    x.result = x.one / x.zero;
    x.result = x.zero / x.zero;
    x.result = x.denormal * 2.0;
    pf::fp_flush_denormals();
    return pf::fp_raised_flags();
  });
  EXPECT_EQ(flags, 0u);
}

TEST(FpControl, DenormalsFlushedAfterSetup) {
  unsigned outcome = reported_by_child([](Operands& x) {
    unsigned bits = 0;
    if (x.tiny * x.tiny != 0.0) bits |= 1;  // a denormal product before the set-up
    pf::fp_flush_denormals();
    if (x.tiny * x.tiny == 0.0) bits |= 2;     // result flushed to zero
    if (x.denormal * 1e300 == 0.0) bits |= 4;  // denormal operand read as zero
    return bits;
  });
  EXPECT_EQ(outcome, 7u);
}

#if defined(__x86_64__)
// The denormal-operand flag: raised by a denormal operand while denormals
// are still honoured; once they are read as zero it stays clear.
TEST(FpControl, DenormalOperandFlag) {
  unsigned before = reported_by_child([](Operands& x) {
    std::feclearexcept(FE_ALL_EXCEPT);
    _mm_setcsr(_mm_getcsr() & ~(1u << 1));
    x.result = x.denormal * 2.0;
    return pf::fp_raised_flags();
  });
  EXPECT_EQ(before, unsigned{pf::fp_denorm});
  unsigned after = reported_by_child([](Operands& x) {
    pf::fp_flush_denormals();
    x.result = x.denormal * 2.0;
    return pf::fp_raised_flags() & pf::fp_denorm;
  });
  EXPECT_EQ(after, 0u);
}
#endif

}  // namespace
