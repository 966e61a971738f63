// Formatting and parsing 10 million doubles through the record layer
// (ldwrite, wrmatf in E14.7, E20.8 and F12.6, ldread), beside the bare
// std::to_chars / std::from_chars conversions of the same values written to
// and read from a file of the same size.
//
// Run: build/bench/records_bench [--benchmark_filter=...]
// Files go to the current folder (use a fast disk or /dev/shm).
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "matfiles.h"
#include "records.h"

namespace {

constexpr int kValues = 10'000'000;
constexpr int kPerRow = 1000;  // values per matrix row
constexpr int kRows = kValues / kPerRow;

const std::vector<double>& values() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> exp10(-8, 8);
    std::vector<double> out(kValues);
    for (double& x : out) x = mant(rng) * std::pow(10.0, exp10(rng));
    return out;
  }();
  return v;
}

const kelmo::dmatrix& matrix() {
  static const kelmo::dmatrix m = [] {
    // Row-major content in a column-major matrix of kRows x kPerRow.
    kelmo::dmatrix a(kRows, kPerRow);
    const auto& v = values();
    for (int i = 1; i <= kRows; ++i)
      for (int j = 1; j <= kPerRow; ++j) a(i, j) = v[static_cast<std::size_t>(i - 1) * kPerRow + (j - 1)];
    return a;
  }();
  return m;
}

// The floor: std::to_chars(scientific, 16) into a large buffer, written with write(2).
void BM_ToChars(benchmark::State& state) {
  const auto& v = values();
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    int fd = ::open("bench-tochars.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::size_t len = 0;
    for (double x : v) {
      if (len + 40 > buf.size()) {
        (void)!::write(fd, buf.data(), len);
        len = 0;
      }
      auto r = std::to_chars(buf.data() + len, buf.data() + buf.size(), x, std::chars_format::scientific, 16);
      len = static_cast<std::size_t>(r.ptr - buf.data());
      buf[len++] = '\n';
    }
    (void)!::write(fd, buf.data(), len);
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_ToChars)->Unit(benchmark::kMillisecond);

// Statements of kPerRow values each, taken from contiguous memory like the
// to_chars floor.
void BM_Ldwrite(benchmark::State& state) {
  const auto& v = values();
  for (auto _ : state) {
    kelmo::open_unit(20, "bench-ldwrite.txt");
    for (int i = 0; i < kRows; ++i)
      kelmo::ldwrite(20, std::span<const double>(v.data() + static_cast<std::size_t>(i) * kPerRow, kPerRow));
    kelmo::close_unit(20);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_Ldwrite)->Unit(benchmark::kMillisecond);

void BM_Wrmatf(benchmark::State& state, kelmo::RowLayout layout, const char* name) {
  const auto& m = matrix();
  for (auto _ : state) {
    kelmo::open_unit(21, name);
    kelmo::wrmatf(21, m, kRows, kPerRow, layout);
    kelmo::close_unit(21);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK_CAPTURE(BM_Wrmatf, E14_7, kelmo::kE14_7, "bench-e14.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Wrmatf, E20_8, kelmo::kE20_8, "bench-e20.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Wrmatf, F12_6, kelmo::kF12_6, "bench-f12.txt")->Unit(benchmark::kMillisecond);

// The floor for reading: the same list-written file read with read(2) and
// its blank-separated numbers parsed by std::from_chars.
void BM_FromChars(benchmark::State& state) {
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    int fd = ::open("bench-ldwrite.txt", O_RDONLY);
    std::size_t have = 0;
    long count = 0;
    double sum = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
      const char* p = buf.data();
      const char* end = buf.data() + have;
      // Parse only up to the last line end, so that no number is cut.
      const char* stop = end;
      while (stop > p && stop[-1] != '\n') --stop;
      while (p < stop) {
        if (*p == ' ' || *p == '\r' || *p == '\n') {
          ++p;
          continue;
        }
        double x;
        p = std::from_chars(p, stop, x).ptr;
        sum += x;
        ++count;
      }
      have = static_cast<std::size_t>(end - p);
      std::memmove(buf.data(), p, have);
    }
    ::close(fd);
    benchmark::DoNotOptimize(sum);
    if (count != kValues) state.SkipWithError("short file");
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_FromChars)->Unit(benchmark::kMillisecond);

void BM_Ldread(benchmark::State& state) {
  kelmo::dmatrix m(kRows, kPerRow);
  for (auto _ : state) {
    kelmo::open_unit(22, "bench-ldwrite.txt");
    for (int i = 1; i <= kRows; ++i) kelmo::ldread(22, kelmo::Strided{m.data() + (i - 1), kPerRow, m.ld()});
    kelmo::close_unit(22);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_Ldread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
