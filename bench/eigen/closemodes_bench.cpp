// The eigen step's treatment of modes that share an eigenvalue, beside the
// eigen-solution it follows, on the condensed problem of a building alike
// in x and y: NS storeys, each x sway mode paired with an equal y sway mode
// (N = 3 NS, NS pairs). heqrvd alone, then heqrvd followed by closemodes on
// its output, at orders 150, 300 and 600: what the pairs add to the step.

#include <benchmark/benchmark.h>

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "closemodes.h"
#include "numlib.h"

namespace {

struct Building {
  int n;
  std::vector<double> kc, mtt, a;  // column-major n x n; a = MTT^-1 KC
};

// A shear building of ns storeys in each sway and in twist: floor i
// (0-based from the roof) is held by the storey under it, stiffness k(i),
// the lowest by the ground. The x and y sways are alike; the twist is
// stiffer. Floor masses fall from the base to the roof.
Building building(int ns) {
  Building b;
  b.n = 3 * ns;
  const auto n = static_cast<std::size_t>(b.n);
  b.kc.assign(n * n, 0.0);
  b.mtt.assign(n * n, 0.0);
  auto at = [&](std::vector<double>& m, int i, int j) -> double& {
    return m[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * n];
  };
  for (int dof = 0; dof < 3; ++dof) {
    const double scale = dof == 2 ? 40.0 : 1.0;
    for (int i = 0; i < ns; ++i) {
      const int r = 3 * i + dof;
      const double below = scale * (1000.0 + 10.0 * i);
      at(b.kc, r, r) += below;
      if (i + 1 < ns) {
        const int s = 3 * (i + 1) + dof;
        at(b.kc, s, s) += below;
        at(b.kc, r, s) -= below;
        at(b.kc, s, r) -= below;
      }
      at(b.mtt, r, r) = (dof == 2 ? 30.0 : 2.0) * (1.0 + 0.01 * i);
    }
  }
  b.a.assign(n * n, 0.0);
  for (int j = 0; j < b.n; ++j)
    for (int i = 0; i < b.n; ++i) at(b.a, i, j) = at(b.kc, i, j) / at(b.mtt, i, i);
  return b;
}

void BM_eigen_step(benchmark::State& state) {
  const bool with_closemodes = state.range(1) != 0;
  const Building b = building(static_cast<int>(state.range(0)) / 3);
  const int n = b.n;
  const auto un = static_cast<std::size_t>(n);
  std::vector<double> a(b.a.size()), er(un), ei(un), vr(un * (un + 1)), vi(vr.size());
  std::vector<int> w1(2 * un), iwork(un);
  std::vector<std::complex<double>> w2(un);
  std::vector<double> work(4 * un * un + 9 * un);
  int ier = 0;
  int close = 0;
  for (auto _ : state) {
    a = b.a;
    ier = -1;
    kelmo::numlib::heqrvd(a.data(), n, n, er.data(), ei.data(), vr.data(), vi.data(), n, 1e-16, w1.data(),
                          w2.data(), ier);
    if (with_closemodes)
      kelmo::closemodes(n, er.data(), ei.data(), vr.data(), vi.data(), n, b.kc.data(), n, b.mtt.data(), n,
                        work.data(), iwork.data(), close);
    benchmark::DoNotOptimize(vr.data());
  }
  if (ier != 0 || close != 0) state.SkipWithError("the eigen step failed");
}

}  // namespace

// Each order runs heqrvd alone and then with closemodes, back to back, so
// that the two times of a pair see the same load on the machine.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int n : {150, 300, 600})
    for (int with : {0, 1}) {
      const std::string name = std::string(with != 0 ? "heqrvd+closemodes" : "heqrvd") + "/n:" + std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(), BM_eigen_step)
          ->Args({n, with})
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
    }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
