// Formatting and reading of 10 million doubles of mixed magnitudes: the list
// layout and the E14.7, E20.8 and F12.6 edit forms beside
// std::to_chars(scientific, 16), and parse_real beside std::from_chars on the
// same tokens. Compare the times of one run: each benchmark passes over all
// values once per iteration.
#include "numfmt.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace nf = kelmo::numfmt;

namespace {

constexpr std::size_t kCount = 10'000'000;

// Mixed magnitudes: mostly 1e-30..1e30 with full random significands, some
// short decimal values (as in model input) and some exact binary fractions,
// both signs, a few zeros.
const std::vector<double>& values() {
  // The lambda runs once, on the first call, and the fixed seed 2024 gives the same engine
  // sequence every run; every benchmark calls this before its timed loop starts, so building the
  // ten million values is never timed.
  static const std::vector<double> v = [] {
    std::vector<double> r(kCount);
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    for (std::size_t i = 0; i < kCount; ++i) {
      double x = 0;
      // One draw in ten takes case 0, one in ten case 1, and the other eight the default; zeros
      // come only from cases 0 and 1, when their draw is 0.
      switch (rng() % 10) {
        // Hundredths from 0 to 999.99; for example, a draw of 12345 gives 123.45.
        case 0: x = static_cast<double>(rng() % 100000) / 100.0; break;
        // An integer 0..4095 scaled by 2^0 down to 2^-11, so the value is an exact binary
        // fraction; for example, 3 scaled by 2^-2 gives 0.75.
        case 1: x = std::ldexp(static_cast<double>(rng() % 4096), -static_cast<int>(rng() % 12)); break;
        // The exponent rng() % 61 - 30 spans -30..30, and the significand lies in [1, 10).
        default: x = mant(rng) * std::pow(10.0, static_cast<int>(rng() % 61) - 30); break;
      }
      // The sign comes from a separate draw, so either sign is equally likely in every case.
      r[i] = rng() % 2 ? -x : x;
    }
    return r;
  }();
  return v;
}

// Tokens in fixed slots of kSlot characters with their lengths.
constexpr std::size_t kSlot = 32;
// Slot i starts at text[i * kSlot]; size[i] is its length, which fits in a uint8_t because no
// token exceeds kSlot.
struct Tokens {
  std::vector<char> text;
  std::vector<std::uint8_t> size;
};

const Tokens& scientific_tokens() {
  static const Tokens t = [] {
    Tokens r;
    r.text.resize(kCount * kSlot);
    r.size.resize(kCount);
    const auto& v = values();
    for (std::size_t i = 0; i < kCount; ++i) {
      char* p = r.text.data() + i * kSlot;
      // Precision 16 gives 17 significant digits, and with sign and exponent that fits in 32; ptr
      // - p is the length written.
      r.size[i] = static_cast<std::uint8_t>(std::to_chars(p, p + kSlot, v[i], std::chars_format::scientific, 16).ptr - p);
    }
    return r;
  }();
  return t;
}

// The E14.7 texts without their leading blanks.
const Tokens& e14_tokens() {
  static const Tokens t = [] {
    Tokens r;
    r.text.resize(kCount * kSlot);
    r.size.resize(kCount);
    const auto& v = values();
    for (std::size_t i = 0; i < kCount; ++i) {
      char field[14];
      // edit_e fills exactly 14 characters with no terminator.
      nf::edit_e(v[i], 14, 7, field);
      std::size_t b = 0;
      while (field[b] == ' ') ++b;
      std::memcpy(r.text.data() + i * kSlot, field + b, 14 - b);
      r.size[i] = static_cast<std::uint8_t>(14 - b);
    }
    return r;
  }();
  return t;
}

void set_counts(benchmark::State& state) {
  // Each iteration converts all kCount values, so items per second is values per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

void BM_to_chars_scientific16(benchmark::State& state) {
  const auto& v = values();
  char buf[32];
  for (auto _ : state) {
    for (double x : v) {
      // DoNotOptimize keeps the result live, and ClobberMemory makes the writes into buf count as
      // observed, so no pass can be dropped.
      benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 16).ptr);
      benchmark::ClobberMemory();
    }
  }
  set_counts(state);
}

void BM_list_double(benchmark::State& state) {
  const auto& v = values();
  char buf[nf::kListDoubleWidth];
  for (auto _ : state) {
    for (double x : v) {
      nf::list_double(x, buf);
      benchmark::DoNotOptimize(buf);
      benchmark::ClobberMemory();
    }
  }
  set_counts(state);
}

void BM_edit_e(benchmark::State& state) {
  const auto& v = values();
  // The width and digits come from the Args pairs registered below, for example {14, 7} for E14.7.
  const int w = static_cast<int>(state.range(0));
  const int d = static_cast<int>(state.range(1));
  char buf[64];
  for (auto _ : state) {
    for (double x : v) {
      nf::edit_e(x, w, d, buf);
      benchmark::DoNotOptimize(buf);
      benchmark::ClobberMemory();
    }
  }
  set_counts(state);
}

void BM_edit_f(benchmark::State& state) {
  const auto& v = values();
  const int w = static_cast<int>(state.range(0));
  const int d = static_cast<int>(state.range(1));
  char buf[64];
  for (auto _ : state) {
    for (double x : v) {
      nf::edit_f(x, w, d, buf);
      benchmark::DoNotOptimize(buf);
      benchmark::ClobberMemory();
    }
  }
  set_counts(state);
}

void from_chars_over(benchmark::State& state, const Tokens& t) {
  for (auto _ : state) {
    // Summing the parsed values keeps every conversion live; the result codes are not checked.
    double sum = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      const char* p = t.text.data() + i * kSlot;
      double x = 0;
      std::from_chars(p, p + t.size[i], x);
      sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  set_counts(state);
}

void parse_real_over(benchmark::State& state, const Tokens& t) {
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      const char* p = t.text.data() + i * kSlot;
      double x = 0;
      nf::parse_real(p, p + t.size[i], x);
      sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  set_counts(state);
}

// The token tables are built before the timed loop starts, so building them is not timed.
void BM_from_chars_scientific16(benchmark::State& state) { from_chars_over(state, scientific_tokens()); }
void BM_parse_real_scientific16(benchmark::State& state) { parse_real_over(state, scientific_tokens()); }
void BM_from_chars_e14_7(benchmark::State& state) { from_chars_over(state, e14_tokens()); }
void BM_parse_real_e14_7(benchmark::State& state) { parse_real_over(state, e14_tokens()); }

BENCHMARK(BM_to_chars_scientific16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_double)->Unit(benchmark::kMillisecond);
// Each Args pair registers a separate run: E14.7 and E20.8.
BENCHMARK(BM_edit_e)->Args({14, 7})->Args({20, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_edit_f)->Args({12, 6})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_from_chars_scientific16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_real_scientific16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_from_chars_e14_7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_real_e14_7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
