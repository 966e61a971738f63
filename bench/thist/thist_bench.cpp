// The time-history phase on a generated model of 50 floors (N = 150) under a
// record of NT = 20000 time points.
//
// Step loop: BM_StepLoop (the integration as the phase runs it, one log
// entry per step) beside BM_FourMatvecs (its four matrix-vector products
// alone, NT - 1 times). The log entry itself: BM_StepLogSystemCalls (the
// phase's entry) beside BM_RecordLayerLogEntries (the same entries through
// wrlog).
// Histories: BM_WriteHistories (the three files as the phase writes them)
// and BM_WriteHistoriesStrided (straight through wrmatf) beside
// BM_FormatHistories (the same values through the edit forms into a buffer).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "dmatrix.h"
#include "matfiles.h"
#include "numfmt.h"
#include "records.h"
#include "runlog.h"
#include "thist.h"

namespace kelmo {
namespace {

constexpr int kFloors = 50;
// Three degrees of freedom per floor (x, y and rotation, in that order), so kN = 3 × 50 = 150 and
// floor f owns rows 3f+1 to 3f+3.
constexpr int kN = 3 * kFloors;
constexpr int kNt = 20000;
// With 20000 points 0.005 s apart the record spans 19999 × 0.005 = 99.995 s.
constexpr double kDt = 0.005;

// In place Gauss-Jordan inverse with partial pivoting (n x n, column-major).
void invert(dmatrix& a, int n) {
  // inv starts as the identity and takes every row operation applied to a, so once a has become
  // the identity inv holds the inverse.
  dmatrix inv(n, n);
  for (int i = 1; i <= n; ++i) inv(i, i) = 1.0;
  for (int k = 1; k <= n; ++k) {
    int p = k;
    // Partial pivoting: row p is the one at or below k with the largest magnitude in column k.
    for (int i = k + 1; i <= n; ++i)
      if (std::fabs(a(i, k)) > std::fabs(a(p, k))) p = i;
    for (int j = 1; j <= n; ++j) {
      std::swap(a(k, j), a(p, j));
      std::swap(inv(k, j), inv(p, j));
    }
    const double d = a(k, k);
    for (int j = 1; j <= n; ++j) {
      a(k, j) /= d;
      inv(k, j) /= d;
    }
    // Column k is cleared in every other row, above as well as below, so no back substitution
    // follows.
    for (int i = 1; i <= n; ++i) {
      if (i == k) continue;
      const double f = a(i, k);
      if (f == 0.0) continue;
      for (int j = 1; j <= n; ++j) {
        a(i, j) -= f * a(k, j);
        inv(i, j) -= f * inv(k, j);
      }
    }
  }
  a = std::move(inv);
}

// A shear building: each floor's x, y and rotation coupled to the floors
// above and below, a little eccentricity, Rayleigh damping, a ground record
// of a few sine components.
struct Model {
  ThistState th;
  dmatrix kc;
  std::string folder;

  Model() {
    run_start();
    char tmpl[] = "/tmp/thist_bench_XXXXXX";
    // The working directory becomes a fresh temporary folder, so that the log and the history
    // files, named relative to it, never meet those of another run.
    folder = ::mkdtemp(tmpl);
    if (::chdir(folder.c_str()) != 0) std::abort();

    const int n = kN;
    dmatrix m(n, n);
    kc.resize(n, n);
    for (int f = 0; f < kFloors; ++f) {
      for (int d = 1; d <= 3; ++d) {
        const int i = 3 * f + d;
        m(i, i) = d == 3 ? 40.0 : 20.0;
        // Stiffness grows toward the ground: floor 0 gets 1.5e5 × 1.5 = 2.25e5 for x and y, floor
        // 49 gets 1.5e5 × 1.01 = 1.515e5.
        const double s = (d == 3 ? 3.0e5 : 1.5e5) * (1.0 + 0.01 * (kFloors - f));
        kc(i, i) += s;
        // Every floor but the top adds s again to its diagonal and -s between its row and the same
        // direction one floor up, three rows on.
        if (f + 1 < kFloors) {
          kc(i, i) += s;
          kc(i, i + 3) -= s;
          kc(i + 3, i) -= s;
        }
      }
      const int x = 3 * f + 1;
      // Couples each floor's x row to its rotation row, two rows on.
      kc(x, x + 2) = kc(x + 2, x) = 2.0e3;  // eccentricity
    }
    ThistState& t = th;
    t.nt = kNt;
    t.dt = kDt;
    t.cdamp.resize(n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) t.cdamp(i, j) = 0.3 * m(i, j) + 0.001 * kc(i, j);
    t.eff.resize(n, n);
    t.b1.resize(n, n);
    t.b2.resize(n, n);
    t.b3.resize(n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        const double c = t.cdamp(i, j), k = kc(i, j);
        // eff = M + (dt/2) C + (dt²/4) K; with dt = 0.005 the factors are 0.0025 and 6.25e-6.
        t.eff(i, j) = m(i, j) + kDt * 0.5 * c + kDt * kDt * 0.25 * k;
        t.b1(i, j) = c + kDt * k;
        t.b2(i, j) = kDt * 0.5 * c + kDt * kDt * 0.25 * k;
        t.b3(i, j) = k;
      }
    // Inverted once, so the step's solve becomes a product with eff, as the fourth product of
    // BM_FourMatvecs shows.
    invert(t.eff, n);
    t.ph.resize(n, kNt);
    t.uh.resize(n, kNt);
    t.fh.resize(n, kNt);
    for (int k = 1; k <= kNt; ++k) {
      const double time = (k - 1) * kDt;
      const double ag = 2.0 * std::sin(7.0 * time) + 0.7 * std::sin(23.0 * time) + 0.2 * std::sin(61.0 * time);
      // The ground load acts on the x and y rows only: i % 3 == 0 marks a rotation row, which gets
      // zero.
      for (int i = 1; i <= n; ++i) t.ph(i, k) = m(i, i) * (i % 3 == 0 ? 0.0 : 1.0) * ag;
    }
    for (dmatrix* v : {&t.u0, &t.v0, &t.a0, &t.ucur, &t.vcur, &t.acur, &t.unew, &t.vnew, &t.anew, &t.b1v, &t.b2a,
                       &t.b3u, &t.res})
      v->resize(n, 1);
    // The only nonzero start value: 0.001 in the first row of u0.
    t.u0(1, 1) = 0.001;
    reset();
    // One integration here fills uh, and fh = K uh column by column, so the history benchmarks
    // have values to write.
    integrate(t, n);
    for (int k = 1; k <= kNt; ++k) matvec(n, kc.data(), kc.ld(), t.uh.col(k), t.fh.col(k));
    ::unlink(kLogName);
  }

  ~Model() {
    // rmdir only succeeds on an empty folder, hence the unlinks first; leaving the folder first
    // keeps the process out of it.
    for (const char* f : {kLogName, "FT", "Y-HT1_EL1", "F-HT1"}) ::unlink(f);
    if (::chdir("/") == 0) ::rmdir(folder.c_str());
  }

  void reset() {
    // Copies the start values into the current vectors, so every run of integrate begins from the
    // same state whatever the previous run left there.
    std::copy_n(th.u0.data(), kN, th.ucur.data());
    std::copy_n(th.v0.data(), kN, th.vcur.data());
    std::copy_n(th.a0.data(), kN, th.acur.data());
  }
};

Model& model() {
  // Built once, on the first call that each benchmark makes before its timed loop, so the setup is
  // never timed.
  static Model m;
  return m;
}

void per_step(benchmark::State& state) {
  // Rate with inversion gives seconds per step: 1 iteration of 19999 steps taking 0.2 s reports
  // about 10 µs.
  state.counters["per_step"] = benchmark::Counter(static_cast<double>(state.iterations()) * (kNt - 1),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StepLoop(benchmark::State& state) {
  Model& m = model();
  for (auto _ : state) {
    // Removing the log and resetting the state stay out of the timing; without the unlink the log
    // would grow across iterations.
    state.PauseTiming();
    ::unlink(kLogName);
    m.reset();
    state.ResumeTiming();
    integrate(m.th, kN);
    benchmark::DoNotOptimize(m.th.uh.data());
  }
  per_step(state);
}

void BM_FourMatvecs(benchmark::State& state) {
  Model& m = model();
  ThistState& t = m.th;
  m.reset();
  for (auto _ : state) {
    // kNt - 1 = 19999 rounds, the count per_step divides by.
    for (int k = 2; k <= kNt; ++k) {
      matvec(kN, t.b1.data(), kN, t.vcur.data(), t.b1v.data());
      matvec(kN, t.b2.data(), kN, t.acur.data(), t.b2a.data());
      matvec(kN, t.b3.data(), kN, t.ucur.data(), t.b3u.data());
      matvec(kN, t.eff.data(), kN, t.b1v.data(), t.anew.data());
      benchmark::ClobberMemory();
    }
  }
  per_step(state);
}

// The floor of a step's log entry: the bare open, write and close.
void BM_StepLogSystemCalls(benchmark::State& state) {
  // Called only to be inside the temporary folder.
  model();
  const char rec[] = " STEP           2\r\n";
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(kLogName);
    state.ResumeTiming();
    for (int k = 2; k <= kNt; ++k) {
      // Each entry pays a full open and close, so the loop measures the system calls of a separate
      // entry per step.
      int fd = ::open(kLogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      (void)!::write(fd, rec, sizeof rec - 1);
      ::close(fd);
    }
  }
  per_step(state);
}

void BM_RecordLayerLogEntries(benchmark::State& state) {
  model();
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(kLogName);
    state.ResumeTiming();
    for (int k = 2; k <= kNt; ++k) wrlog("STEP", k);
  }
  per_step(state);
}

// 3 × 150 × 20000 = 9,000,000 values per iteration over the three histories.
constexpr std::int64_t kHistoryValues = 3LL * kN * kNt;

void BM_WriteHistories(benchmark::State& state) {
  Model& m = model();
  for (auto _ : state) {
    open_unit(820, "FT");
    // Loads are written with kF12_6, displacements and forces with kE21_6, matching the widths
    // BM_FormatHistories passes to edit_f and edit_e.
    write_history(820, m.th.ph, kN, kNt, kF12_6);
    close_unit(820);
    open_unit(830, "Y-HT1_EL1");
    write_history(830, m.th.uh, kN, kNt, kE21_6);
    close_unit(830);
    open_unit(840, "F-HT1");
    write_history(840, m.th.fh, kN, kNt, kE21_6);
    close_unit(840);
  }
  state.SetItemsProcessed(state.iterations() * kHistoryValues);
  // The files are removed once, after all iterations; each iteration opens them again.
  for (const char* f : {"FT", "Y-HT1_EL1", "F-HT1"}) ::unlink(f);
}

void BM_WriteHistoriesStrided(benchmark::State& state) {
  Model& m = model();
  for (auto _ : state) {
    open_unit(820, "FT");
    wrmatf(820, m.th.ph, kN, kNt, kF12_6);
    close_unit(820);
    open_unit(830, "Y-HT1_EL1");
    wrmatf(830, m.th.uh, kN, kNt, kE21_6);
    close_unit(830);
    open_unit(840, "F-HT1");
    wrmatf(840, m.th.fh, kN, kNt, kE21_6);
    close_unit(840);
  }
  state.SetItemsProcessed(state.iterations() * kHistoryValues);
  for (const char* f : {"FT", "Y-HT1_EL1", "F-HT1"}) ::unlink(f);
}

void BM_FormatHistories(benchmark::State& state) {
  Model& m = model();
  char buf[32];
  for (auto _ : state) {
    // The column-major data is one run of kN × kNt values, so the whole history is formatted
    // without touching files.
    for (double x : std::span<const double>(m.th.ph.data(), static_cast<std::size_t>(kN) * kNt)) {
      numfmt::edit_f(x, 12, 6, buf);
      // DoNotOptimize and ClobberMemory keep each formatting from being dropped even though buf is
      // overwritten at once.
      benchmark::DoNotOptimize(buf);
      benchmark::ClobberMemory();
    }
    for (const dmatrix* h : {&m.th.uh, &m.th.fh})
      for (double x : std::span<const double>(h->data(), static_cast<std::size_t>(kN) * kNt)) {
        numfmt::edit_e(x, 21, 6, buf);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
      }
  }
  state.SetItemsProcessed(state.iterations() * kHistoryValues);
}

BENCHMARK(BM_StepLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourMatvecs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepLogSystemCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordLayerLogEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteHistories)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteHistoriesStrided)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatHistories)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelmo

BENCHMARK_MAIN();
