// mkmodel: writes a consistent example model for the analysis programs.
//
//   mkmodel [--floors NS] [--groups G] [--grid NXxNY[,NXxNY...]] [--holes H]
//           [--nt NT] [--dt DT] [--seed S] [--pga A] [--direction x|y]
//           [--eq NAME] [--result-folder DIR/] [--damping-type T] [--zeta Z]
//           [--ktotal list|short] [--out FOLDER]

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame.h"

namespace {

using kelmo::mkmodel::Grid;
using kelmo::mkmodel::KtotalForm;
using kelmo::mkmodel::Options;

// Printed to standard output on --help and to standard error after every usage error; each default
// in parentheses is the matching Options default.
constexpr const char* kUsage =
    "usage: mkmodel [options]\n"
    "  --floors NS          number of floors (4)\n"
    "  --groups G           floor groups in \"$FG$\", consecutive floors each (2)\n"
    "  --grid NXxNY[,...]   column grid of each group, top group first; one grid\n"
    "                       serves all groups; a lower group's grid holds the one\n"
    "                       above it, centred (2x2)\n"
    "  --holes H            slab openings per floor file (0)\n"
    "  --nt NT              time points of the ground record (500)\n"
    "  --dt DT              time step (0.01)\n"
    "  --seed S             ground-motion seed (1)\n"
    "  --pga A              peak ground acceleration (2.0)\n"
    "  --direction x|y      ground-motion direction (x)\n"
    "  --eq NAME            record name in \"CurrentEQ\" (EQ1)\n"
    "  --result-folder DIR/ result folder named in \"PATHIN2.TXT\" (results/)\n"
    "  --damping-type T     \"DampingParameters\": 1 Rayleigh, other three-term (1)\n"
    "  --zeta Z             \"DampingParameters\": damping ratio (0.05)\n"
    "  --ktotal list|short  value layout of \"KTOTAL\" (list)\n"
    "  --out FOLDER         folder to write the model into (.)\n";

// Exits with status 2, so every bad command line ends before any file is written; [[noreturn]]
// lets callers use it in place of a return value.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "mkmodel: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

// The whole text must be one number: std::from_chars rejects empty text, a leading space or '+',
// an out-of-range value, and trailing characters ("12abc" stops at 'a', so r.ptr falls short of
// the end); for the unsigned seed, "-1" is rejected too.
template <class T>
T number(std::string_view name, std::string_view text) {
  T v{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    usage_error(std::string(name) + " needs a number, not '" + std::string(text) + "'");
  return v;
}

// Splits the text at commas and each piece at its first 'x', so "3x2,5x4" gives {3,2} then {5,4};
// "3x2,,4x4" fails on the empty middle piece and "3x2x1" on "2x1", while a trailing comma ends the
// loop quietly.
std::vector<Grid> grids(std::string_view text) {
  std::vector<Grid> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view one = text.substr(0, comma);
    const std::size_t x = one.find('x');
    if (x == std::string_view::npos) usage_error("--grid takes NXxNY, such as 3x2");
    out.push_back({number<int>("--grid", one.substr(0, x)), number<int>("--grid", one.substr(x + 1))});
    // After the last piece no comma is left, so the text is emptied to end the loop.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  // Reached with an empty list only when the value itself was empty, as with "--grid=".
  if (out.empty()) usage_error("--grid needs at least one grid");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  // Options are applied in order, so a repeated option keeps its last value.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::string_view value;
    // "--floors=6" is split at the first '='; otherwise the next argument is taken as the value
    // even if it starts with "--".
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      // Only the final argument can lack a value.
      usage_error(std::string(arg) + " needs a value");
    }
    // Ranges are not checked here; --direction stores a value longer or shorter than one character
    // as '?', which is neither 'x' nor 'y'.
    if (arg == "--floors") opt.floors = number<int>(arg, value);
    else if (arg == "--groups") opt.groups = number<int>(arg, value);
    else if (arg == "--grid") opt.grids = grids(value);
    else if (arg == "--holes") opt.holes = number<int>(arg, value);
    else if (arg == "--nt") opt.nt = number<int>(arg, value);
    else if (arg == "--dt") opt.dt = number<double>(arg, value);
    else if (arg == "--seed") opt.seed = number<unsigned long long>(arg, value);
    else if (arg == "--pga") opt.pga = number<double>(arg, value);
    else if (arg == "--direction") opt.direction = value.size() == 1 ? value[0] : '?';
    else if (arg == "--eq") opt.eq_name = value;
    else if (arg == "--result-folder") opt.result_folder = value;
    else if (arg == "--damping-type") opt.damping_type = number<int>(arg, value);
    else if (arg == "--zeta") opt.zeta = number<double>(arg, value);
    else if (arg == "--ktotal") {
      // "short" selects the shortest round-trip form of the KTOTAL values.
      if (value == "list") opt.ktotal_form = KtotalForm::list;
      else if (value == "short") opt.ktotal_form = KtotalForm::shortest;
      else usage_error("--ktotal takes list or short");
    } else if (arg == "--out") opt.out = value;
    else usage_error("unknown option " + std::string(arg));
  }

  kelmo::mkmodel::Frame frame;
  std::string error;
  // A message from build_frame is reported like any usage error, with the usage text and status 2.
  if (!kelmo::mkmodel::build_frame(opt, frame, error)) usage_error(error);
  kelmo::mkmodel::write_model(frame);
  // Printed only after write_model returns.
  std::printf("mkmodel: NS = %d, NF = %d, NDOF = %d, written to %s\n", frame.ns, frame.nf, frame.ndof,
              opt.out.c_str());
  return 0;
}
