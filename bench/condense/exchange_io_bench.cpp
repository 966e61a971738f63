// The text side of one exchange with the outside inversion program, for a
// matrix of order 1000: the record layer writing "$MATTOINV$" (one ldwrite
// statement per value) and reading "$MATINV$" (one ldread statement per
// value), next to qel reading the first and writing the second. The
// "bytes" rate is the file size over the time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qelio.h"
#include "records.h"

namespace {

constexpr int kOrder = 1000;
constexpr int kUnit = 4;

// A folder of its own for the exchange files, removed at the end.
class BenchFolder {
 public:
  BenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelmo-exchange-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Values of an inverse: signs and magnitudes spread over twelve decades, so
// that both the fixed and the exponent layouts of ldwrite occur.
std::vector<double> exchange_values() {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_real_distribution<double> dec(-8.0, 4.0);
  std::vector<double> v(static_cast<std::size_t>(kOrder) * kOrder);
  for (double& x : v) x = mant(rng) * std::pow(10.0, dec(rng));
  return v;
}

const BenchFolder& folder() {
  static const BenchFolder f;
  return f;
}
const std::vector<double>& values() {
  static const std::vector<double> v = exchange_values();
  return v;
}

void write_with_records(const std::string& name) {
  kelmo::open_unit(kUnit, name);
  kelmo::ldwrite(kUnit, kOrder);
  for (double x : values()) kelmo::ldwrite(kUnit, x);
  kelmo::close_unit(kUnit);
}

void set_bytes(benchmark::State& state, const std::string& name) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(name)));
}

void BM_records_write_mattoinv(benchmark::State& state) {
  const std::string name = folder().file("$MATTOINV$");
  for (auto _ : state) write_with_records(name);
  set_bytes(state, name);
}

void BM_qel_read_mattoinv(benchmark::State& state) {
  const std::string name = folder().file("$MATTOINV$");
  write_with_records(name);
  for (auto _ : state) {
    int n = 0;
    auto a = qel::read_matrix(name, n);
    benchmark::DoNotOptimize(a.get());
  }
  set_bytes(state, name);
}

void BM_qel_write_matinv(benchmark::State& state) {
  const std::string name = folder().file("$MATINV$");
  for (auto _ : state) qel::write_values(name, values().data(), values().size());
  set_bytes(state, name);
}

void BM_records_read_matinv(benchmark::State& state) {
  const std::string name = folder().file("$MATINV$");
  qel::write_values(name, values().data(), values().size());
  std::vector<double> a(values().size());
  for (auto _ : state) {
    kelmo::open_unit(kUnit, name);
    for (double& x : a) kelmo::ldread(kUnit, x);
    kelmo::close_unit(kUnit);
    benchmark::DoNotOptimize(a.data());
  }
  set_bytes(state, name);
}

BENCHMARK(BM_records_write_mattoinv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qel_read_mattoinv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qel_write_matinv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_records_read_matinv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
