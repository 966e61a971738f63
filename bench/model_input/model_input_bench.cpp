// The model input phase on a generated model of 20 floors on a 9 x 9 grid of
// columns (NF = 1620, NDOF = 4920: a "KTOTAL" of 24.2 million records), beside
// reading the same file with std::from_chars alone. Goal: the model input at
// no less than two thirds of the speed of the bare std::from_chars read.
//
// Two layouts of "KTOTAL": "list" (every value in the 25-character
// list-directed layout, as a front end writing list-directed records leaves
// it) and "short" (the shortest text that reads back exactly, so mostly "0").

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame.h"
#include "phases.h"

namespace {

namespace fs = std::filesystem;
using kelmo::mkmodel::KtotalForm;

// The scratch folder of the run, with one model folder per layout below it.
const fs::path& model_root() {
  static const fs::path root = [] {
    char tmpl[] = "/tmp/kelmo-model-input-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      std::perror("model_input_bench: mkdtemp");
      std::exit(1);
    }
    return fs::path(tmpl);
  }();
  return root;
}

fs::path model_dir(KtotalForm form) { return model_root() / (form == KtotalForm::list ? "list" : "short"); }

void generate(KtotalForm form) {
  kelmo::mkmodel::Options opt;
  opt.floors = 20;
  opt.groups = 4;
  opt.grids = {{9, 9}};
  opt.nt = 10;
  opt.ktotal_form = form;
  opt.out = model_dir(form).string();
  kelmo::mkmodel::Frame frame;
  std::string error;
  if (!kelmo::mkmodel::build_frame(opt, frame, error)) {
    std::fprintf(stderr, "model_input_bench: %s\n", error.c_str());
    std::exit(1);
  }
  kelmo::mkmodel::write_model(frame);
}

// The path lists of the model in the current folder, as the run reads them.
kelmo::RunState path_state() {
  kelmo::RunState rs;
  kelmo::pathlists(rs, kelmo::RecordNaming::by_record_name);
  return rs;
}

void BM_ModelInput(benchmark::State& state, KtotalForm form) {
  fs::current_path(model_dir(form));
  const kelmo::RunState paths = path_state();
  long long values = 0;
  for (auto _ : state) {
    kelmo::RunState rs;
    rs.NGRP = paths.NGRP;
    rs.NS = paths.NS;
    rs.FLOORFILE = paths.FLOORFILE;
    for (kelmo::table1<double>* t : {&rs.SLABW, &rs.AREA, &rs.XC, &rs.YC, &rs.IXX, &rs.IYY}) t->assign(rs.NS);
    kelmo::rdmodel(rs);
    benchmark::DoNotOptimize(rs.STFMAT.data());
    values = static_cast<long long>(rs.NDOF) * rs.NDOF;
  }
  state.counters["NDOF_squared"] = static_cast<double>(values);
  state.SetItemsProcessed(state.iterations() * values);
  fs::remove(model_dir(form) / "KLCONTROL.LOG");
}

// Reads "KTOTAL" in 1 MiB blocks and converts the first value of each
// record with std::from_chars: the order, then every value into an array
// allocated for the run, as the model input's matrix is.
void BM_FromChars(benchmark::State& state, KtotalForm form) {
  const std::string path = (model_dir(form) / "KTOTAL").string();
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  auto buf = std::make_unique_for_overwrite<char[]>(2 * kBlock);
  std::size_t count = 0;
  for (auto _ : state) {
    std::unique_ptr<double[]> values;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("cannot open KTOTAL");
      return;
    }
    std::size_t have = 0;  // unconverted bytes at the buffer's start
    bool first = true;
    count = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf.get() + have, kBlock);
      if (n < 0) break;
      const bool eof = n == 0;
      const char* p = buf.get();
      const char* end = buf.get() + have + static_cast<std::size_t>(n);
      for (;;) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (nl == nullptr && !eof) break;
        const char* rec_end = nl != nullptr ? nl : end;
        if (p == rec_end) break;
        while (p < rec_end && *p == ' ') ++p;
        double v = 0.0;
        std::from_chars(p, rec_end, v);
        if (first) {
          values = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(v) * static_cast<std::size_t>(v));
          first = false;
        } else {
          values[count++] = v;
        }
        p = nl != nullptr ? nl + 1 : end;
      }
      have = static_cast<std::size_t>(end - p);
      std::memmove(buf.get(), p, have);
      if (eof) break;
    }
    ::close(fd);
    benchmark::DoNotOptimize(values.get());
  }
  state.counters["NDOF_squared"] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(count));
}

}  // namespace

BENCHMARK_CAPTURE(BM_ModelInput, list, KtotalForm::list)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_FromChars, list, KtotalForm::list)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_ModelInput, short, KtotalForm::shortest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_FromChars, short, KtotalForm::shortest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const fs::path start = fs::current_path();
  generate(KtotalForm::list);
  generate(KtotalForm::shortest);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path(start);
  fs::remove_all(model_root());
  return 0;
}
