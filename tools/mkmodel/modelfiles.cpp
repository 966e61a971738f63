// The input files of a run, written as the analysis programs read them: free
// records through the record layer, and "KTOTAL" (one value per record, tens
// of millions of records for a large model) through large buffered writes.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame.h"
#include "numfmt.h"
#include "records.h"

namespace kelmo::mkmodel {

namespace {

constexpr int kUnit = 10;

std::string group_name(int g) { return "floors/TYPE" + std::to_string(g + 1); }

// A file written through the record layer on kUnit.
class Records {
 public:
  explicit Records(const std::string& path) { open_unit(kUnit, path); }
  ~Records() { close_unit(kUnit); }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  template <class... Items>
  void line(const Items&... items) {
    ldwrite(kUnit, items...);
  }
  void text(std::string_view t) { wrtext(kUnit, t); }
};

[[noreturn]] void write_failure(const std::string& path) {
  std::fprintf(stderr, "mkmodel: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  std::exit(1);
}

// "KTOTAL": the order on its first record, then the matrix row by row, one
// value per record, each record a blank, the value and CR LF.
void write_ktotal(const std::string& path, const std::vector<double>& k, int ndof, KtotalForm form) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) write_failure(path);
  constexpr std::size_t kBuffer = std::size_t{1} << 22;
  constexpr std::size_t kRoom = 64;  // the longest record
  auto buf = std::make_unique_for_overwrite<char[]>(kBuffer);
  std::size_t len = 0;
  auto flush = [&] {
    if (len != 0 && std::fwrite(buf.get(), 1, len, file) != len) write_failure(path);
    len = 0;
  };

  len += static_cast<std::size_t>(std::snprintf(buf.get(), kRoom, " %12d\r\n", ndof));
  char zero[numfmt::kListDoubleWidth];
  numfmt::list_double(0.0, zero);
  const std::size_t count = static_cast<std::size_t>(ndof) * static_cast<std::size_t>(ndof);
  for (std::size_t i = 0; i < count; ++i) {
    if (len + kRoom > kBuffer) flush();
    char* p = buf.get() + len;
    *p++ = ' ';
    const double v = k[i];
    if (form == KtotalForm::list) {
      if (v == 0.0 && !std::signbit(v))
        std::memcpy(p, zero, sizeof zero);
      else
        numfmt::list_double(v, p);
      p += numfmt::kListDoubleWidth;
    } else {
      p = std::to_chars(p, p + 32, v).ptr;
    }
    *p++ = '\r';
    *p++ = '\n';
    len = static_cast<std::size_t>(p - buf.get());
  }
  flush();
  if (std::fclose(file) != 0) write_failure(path);
}

void write_groups(const Frame& f, const std::string& dir) {
  Records r(dir + "$FG$");
  r.line(f.z(1));
  r.line(f.opt.groups);
  for (int g = 0; g < f.opt.groups; ++g) {
    r.text(group_name(g));
    r.line(f.opt.storey, f.opt.slab, f.group_floors[static_cast<std::size_t>(g)]);
  }
}

// One floor file per group: headers, slab thickness and modulus, then the
// outline (counter-clockwise) after NH holes of four vertices each.
void write_floor_files(const Frame& f, const std::string& dir) {
  std::filesystem::create_directories(dir + "floors");
  int floor = 1;
  for (int g = 0; g < f.opt.groups; ++g) {
    const Grid& gr = f.grid_of_floor(floor);
    const Options& o = f.opt;
    const double hx = 0.5 * (gr.nx - 1) * o.bay + o.overhang;
    const double hy = 0.5 * (gr.ny - 1) * o.bay + o.overhang;
    const double xmin = o.x0 - hx, xmax = o.x0 + hx, ymin = o.y0 - hy, ymax = o.y0 + hy;
    Records r(dir + group_name(g) + ".in");
    r.line("FLOOR-TYPE");
    r.line("SLAB-OUTLINE");
    r.line(f.group_floors[static_cast<std::size_t>(g)]);
    r.line(o.slab, 0.0, o.e, 0.2);
    r.line(gr.nx * gr.ny);
    r.line(4 * o.holes + 4, xmin, ymin, xmax, ymax, o.holes);
    for (int h = 0; h < o.holes; ++h) {
      // Openings of 0.8 x 0.8 along the slab's lower edge.
      const double x = xmin + 0.5 + h * 1.0;
      const double y = ymin + 0.1;
      r.line(x, y);
      r.line(x + 0.8, y);
      r.line(x + 0.8, y + 0.8);
      r.line(x, y + 0.8);
    }
    r.line(xmin, ymin);
    r.line(xmax, ymin);
    r.line(xmax, ymax);
    r.line(xmin, ymax);
    floor += f.group_floors[static_cast<std::size_t>(g)];
  }
}

void write_members(const Frame& f, const std::string& dir) {
  const Options& o = f.opt;
  const double as = f.shear_area();
  {
    Records r(dir + "$FRAMECON$");
    r.line(f.nf);
    for (int k = 1; k <= f.nf; ++k) {
      const Column& c = f.columns[static_cast<std::size_t>(k - 1)];
      const bool grounded = c.node_below == 0;
      r.line(k, c.node, c.floor, k, c.node_below, grounded ? 0 : c.floor + 1);
    }
  }
  {
    Records r(dir + "$FROUT$");
    r.line("MEMBER-SECTIONS");
    for (int k = 1; k <= f.nf; ++k) r.line(f.area(), o.e, o.g, f.i12(), f.i13(), 0.0, o.storey, 0.0, 0.0);
  }
  {
    Records r(dir + "$FRAMECOFLOOR$");
    for (int k = 1; k <= f.nf; ++k) {
      const Column& c = f.columns[static_cast<std::size_t>(k - 1)];
      r.line(k, c.x, c.y, f.z(c.floor), c.x, c.y, f.z(c.floor + 1));
    }
  }
  {
    Records r(dir + "$FRAMEDOF$");
    for (const Column& c : f.columns) r.line(3 * (c.node - 1), c.node_below == 0 ? 0 : 3 * (c.node_below - 1));
  }
  {
    Records r(dir + "$SHEARAREA$");
    for (int k = 1; k <= f.nf; ++k) r.line(as, as);
  }
  {
    Records r(dir + "$Mat$");
    for (int k = 1; k <= f.nf; ++k) r.line(o.e, o.g);
  }
}

// The result-folder inputs: the ground record (NT and DT; per condensed
// degree of freedom, floors first, the initial state and the influence
// value; one acceleration per time point) and "DampingParameters".
void write_result_inputs(const Frame& f, const std::string& dir) {
  const Options& o = f.opt;
  const std::string results = dir + o.result_folder;
  if (!o.result_folder.empty()) std::filesystem::create_directories(results);
  {
    Records r(results + "TH-DAT_" + o.eq_name);
    r.line(o.nt, o.dt);
    const int moved = o.direction == 'x' ? 0 : 1;
    for (int i = 0; i < 3 * f.ns; ++i) r.line(0.0, 0.0, 0.0, i % 3 == moved ? 1.0 : 0.0);
    for (double a : ground_motion(o)) r.line(a);
  }
  Records r(results + "DampingParameters");
  r.line(o.damping_type, o.zeta);
}

}  // namespace

void write_model(const Frame& f) {
  std::string dir = f.opt.out;
  if (dir.empty()) dir = ".";
  if (dir.back() != '/') dir += '/';
  std::filesystem::create_directories(dir);
  write_groups(f, dir);
  write_floor_files(f, dir);
  write_members(f, dir);
  write_ktotal(dir + "KTOTAL", stiffness(f), f.ndof, f.opt.ktotal_form);
  {
    Records r(dir + "PATHIN2.TXT");
    r.text(f.opt.result_folder);
  }
  {
    Records r(dir + "CurrentEQ");
    r.text(f.opt.eq_name);
  }
  write_result_inputs(f, dir);
}

}  // namespace kelmo::mkmodel
