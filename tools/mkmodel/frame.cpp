// Layout, stiffness and ground motion of a generated building frame.

#include "frame.h"

#include <cmath>
#include <random>

namespace kelmo::mkmodel {

namespace {

// One local degree of freedom of an element and the global degrees of
// freedom it moves, with their factors (none for a fixed end).
struct Map {
  // Count of global freedoms this local freedom drives: 0 for a grounded end, which scatter then
  // skips, so a fixed end adds nothing to k.
  int n = 0;
  // Global freedom numbers are 1-based; scatter subtracts one when it indexes k.
  int g[2] = {0, 0};
  double c[2] = {0.0, 0.0};
};
Map map1(int g, double c) {
  Map m;
  m.n = 1;
  m.g[0] = g;
  m.c[0] = c;
  return m;
}
// Builds on map1, so the first entry is (g0, c0) and the second is (g1, c1).
Map map2(int g0, double c0, int g1, double c1) {
  Map m = map1(g0, c0);
  m.n = 2;
  m.g[1] = g1;
  m.c[1] = c1;
  return m;
}

// Adds the element matrix kl (nloc x nloc, row-major) to k through the maps.
void scatter(std::vector<double>& k, int ndof, const Map* maps, int nloc, const double* kl) {
  // Forms T^T kl T, where T is given by the maps: each nonzero kl[a][b] adds c_a c_b v to k at
  // every pair of mapped globals. For example, with both maps equal to map2(t1, 1, t1 + 2, -dy),
  // it adds v to k(t1,t1), -dy v to k(t1,t1+2) and to k(t1+2,t1), and dy^2 v to k(t1+2,t1+2).
  for (int a = 0; a < nloc; ++a)
    for (int b = 0; b < nloc; ++b) {
      const double v = kl[a * nloc + b];
      // Zero entries would add nothing, so skipping them only saves work.
      if (v == 0.0) continue;
      for (int ia = 0; ia < maps[a].n; ++ia)
        for (int ib = 0; ib < maps[b].n; ++ib)
          k[static_cast<std::size_t>(maps[a].g[ia] - 1) * static_cast<std::size_t>(ndof) +
            static_cast<std::size_t>(maps[b].g[ib] - 1)] += maps[a].c[ia] * maps[b].c[ib] * v;
    }
}

// Timoshenko beam in one plane, local order (u1, theta1, u2, theta2), for a
// length l, bending stiffness ei and shear factor phi = 12 EI / (L^2 G As).
void bending_matrix(double ei, double l, double phi, double kl[16]) {
  // With phi = 0 these are the classic terms. For EI = 9600 and L = 4, s = 150, which gives a =
  // 12EI/L^3 = 1800, b = 3600, c = 4EI/L = 9600 and d = 2EI/L = 4800.
  const double s = ei / ((1.0 + phi) * l * l * l);
  const double a = 12.0 * s, b = 6.0 * l * s, c = (4.0 + phi) * l * l * s, d = (2.0 - phi) * l * l * s;
  // Symmetric and row-major, in the local order (u1, theta1, u2, theta2).
  const double m[16] = {a, b, -a, b, b, c, -b, d, -a, -b, a, -b, b, d, -b, c};
  for (int i = 0; i < 16; ++i) kl[i] = m[i];
}

}  // namespace

// If only one grid is given, every floor uses it; otherwise the floor's group picks the grid.
const Grid& Frame::grid_of_floor(int floor) const {
  const std::size_t g = static_cast<std::size_t>(floor_group[static_cast<std::size_t>(floor - 1)]);
  return opt.grids.size() == 1 ? opt.grids[0] : opt.grids[g];
}

// Checks all options before touching frame; any failure returns false with the message in error.
bool build_frame(const Options& opt, Frame& frame, std::string& error) {
  auto fail = [&error](const char* message) {
    error = message;
    return false;
  };
  if (opt.floors < 1) return fail("--floors must be at least 1");
  // Allowing at most one group per floor means every group gets at least one floor.
  if (opt.groups < 1 || opt.groups > opt.floors) return fail("--groups must lie in 1..floors");
  if (opt.grids.size() != 1 && opt.grids.size() != static_cast<std::size_t>(opt.groups))
    return fail("--grid needs one grid, or one per group");
  for (std::size_t g = 0; g < opt.grids.size(); ++g) {
    const Grid& gr = opt.grids[g];
    if (gr.nx < 1 || gr.ny < 1 || gr.nx * gr.ny < 2)
      return fail("every grid needs at least two columns (a floor on one column has no torsional stiffness)");
    if (g > 0) {
      const Grid& up = opt.grids[g - 1];
      // Group g lies below group g - 1, so its grid must contain the grid above it. The even
      // difference lets the upper grid sit centred, which is the offset used for node_below.
      if (gr.nx < up.nx || gr.ny < up.ny || (gr.nx - up.nx) % 2 != 0 || (gr.ny - up.ny) % 2 != 0)
        return fail("each group's grid must hold the grid above it, centred: as many columns or more "
                       "along x and y, by an even number more");
    }
  }
  if (opt.holes < 0) return fail("--holes must not be negative");
  if (opt.nt < 1) return fail("--nt must be at least 1");
  if (!(opt.dt > 0.0)) return fail("--dt must be positive");
  if (opt.direction != 'x' && opt.direction != 'y') return fail("--direction must be x or y");
  if (!opt.result_folder.empty() && opt.result_folder.back() != '/')
    return fail("the result folder is used as a prefix and must end with '/'");
  if (opt.eq_name.empty() || opt.eq_name.find(' ') != std::string::npos)
    return fail("the record name must be one word");

  Frame& f = frame;
  // Resets frame, so a reused Frame keeps no columns or nodes from an earlier build.
  f = Frame{};
  f.opt = opt;
  f.ns = opt.floors;
  // Floors are split evenly, and the remainder goes to the first groups. For example, 7 floors in
  // 3 groups gives {3, 2, 2}.
  f.group_floors.assign(static_cast<std::size_t>(opt.groups), opt.floors / opt.groups);
  for (int g = 0; g < opt.floors % opt.groups; ++g) ++f.group_floors[static_cast<std::size_t>(g)];
  // Floors are listed from 1 upward, so group 0 holds the top floors; floor ns is the lowest.
  for (int g = 0; g < opt.groups; ++g)
    for (int c = 0; c < f.group_floors[static_cast<std::size_t>(g)]; ++c) f.floor_group.push_back(g);

  // Nodes: each floor's master node, then its columns' nodes.
  int node = 0;
  // Each floor takes one master node, then its columns row by row (iy outer). For example, two
  // floors of 2x2 give floor 1 master node 1 with columns 2-5, and floor 2 master node 6 with
  // columns 7-10.
  for (int floor = 1; floor <= f.ns; ++floor) {
    f.floornode.push_back(++node);
    // first_column[floor - 1] is the index of that floor's first column. The entry pushed after
    // the loop closes the last range, leaving ns + 1 entries.
    f.first_column.push_back(static_cast<int>(f.columns.size()));
    const Grid& gr = f.grid_of_floor(floor);
    for (int iy = 0; iy < gr.ny; ++iy)
      for (int ix = 0; ix < gr.nx; ++ix) {
        Column c;
        c.floor = floor;
        c.ix = ix;
        c.iy = iy;
        // Columns are centred on (x0, y0). For example, nx = 3 and bay = 6 give x0 - 6, x0 and x0
        // + 6.
        c.x = opt.x0 + (ix - 0.5 * (gr.nx - 1)) * opt.bay;
        c.y = opt.y0 + (iy - 0.5 * (gr.ny - 1)) * opt.bay;
        c.node = ++node;
        f.columns.push_back(c);
      }
  }
  f.first_column.push_back(static_cast<int>(f.columns.size()));
  // End 2: the node of the column under it, on the floor below.
  for (Column& c : f.columns) {
    // Floor ns is the ground storey, so node_below stays 0; stiffness reads that as grounded.
    if (c.floor == f.ns) continue;
    const Grid& up = f.grid_of_floor(c.floor);
    const Grid& low = f.grid_of_floor(c.floor + 1);
    // Shifts the index into the wider grid below. For example, up.nx = 2 and low.nx = 4 shift ix
    // by 1.
    const int ix = c.ix + (low.nx - up.nx) / 2;
    const int iy = c.iy + (low.ny - up.ny) / 2;
    c.node_below = f.columns[static_cast<std::size_t>(f.first_column[static_cast<std::size_t>(c.floor)] +
                                                      iy * low.nx + ix)].node;
  }
  f.nf = static_cast<int>(f.columns.size());
  // Gives three freedoms per node, master nodes included.
  f.ndof = 3 * node;
  return true;
}

std::vector<double> stiffness(const Frame& f) {
  const int n = f.ndof;
  std::vector<double> k(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
  const Options& o = f.opt;
  const double l = o.storey;
  // Shear factor for each bending plane; bending along x uses i13 and along y uses i12.
  const double phi_x = 12.0 * o.e * f.i13() / (l * l * o.g * f.shear_area());
  const double phi_y = 12.0 * o.e * f.i12() / (l * l * o.g * f.shear_area());
  double kx[16], ky[16];
  bending_matrix(o.e * f.i13(), l, phi_x, kx);
  bending_matrix(o.e * f.i12(), l, phi_y, ky);
  const double ea = o.e * f.area() / l;
  const double kaxial[4] = {ea, -ea, -ea, ea};

  for (const Column& c : f.columns) {
    // Rigid floors: the column end moves with the floor's translations and
    // its rotation about the floor centre; the node's first two degrees of
    // freedom are the end rotations that pair with x and y (sign reversed).
    const double dx = c.x - o.x0;
    const double dy = c.y - o.y0;
    // 3 node - 2 is the first of a node's three freedoms. On the master node these are x, y and
    // rotation (t1, t1 + 1, t1 + 2).
    const int t1 = 3 * f.floornode[static_cast<std::size_t>(c.floor - 1)] - 2;
    const int a = 3 * c.node - 2;
    const bool grounded = c.node_below == 0;
    // floornode[c.floor] is the 0-based entry for the floor below, c.floor + 1.
    const int t2 = grounded ? 0 : 3 * f.floornode[static_cast<std::size_t>(c.floor)] - 2;
    const int b = grounded ? 0 : 3 * c.node_below - 2;
    // u1 is the floor's x translation minus dy times its rotation, and theta1 is minus the node's
    // first freedom. Ends 3 and 4 stay empty until the non-grounded branch fills them.
    Map mx[4] = {map2(t1, 1.0, t1 + 2, -dy), map1(a, -1.0), {}, {}};
    Map my[4] = {map2(t1 + 1, 1.0, t1 + 2, dx), map1(a + 1, -1.0), {}, {}};
    // Axial stiffness acts only on the column nodes' third freedoms, not on the floor.
    Map mz[2] = {map1(a + 2, 1.0), {}};
    if (!grounded) {
      mx[2] = map2(t2, 1.0, t2 + 2, -dy);
      mx[3] = map1(b, -1.0);
      my[2] = map2(t2 + 1, 1.0, t2 + 2, dx);
      my[3] = map1(b + 1, -1.0);
      mz[1] = map1(b + 2, 1.0);
    }
    scatter(k, n, mx, 4, kx);
    scatter(k, n, my, 4, ky);
    scatter(k, n, mz, 2, kaxial);
  }

  // Beams between neighbouring columns of a floor: rotational stiffness of
  // the joints about the beam's bending axis.
  const double kb = o.e * o.beam_i / o.bay;
  const double kbeam[4] = {4.0 * kb, 2.0 * kb, 2.0 * kb, 4.0 * kb};
  for (int floor = 1; floor <= f.ns; ++floor) {
    const Grid& gr = f.grid_of_floor(floor);
    const int first = f.first_column[static_cast<std::size_t>(floor - 1)];
    for (int iy = 0; iy < gr.ny; ++iy)
      for (int ix = 0; ix < gr.nx; ++ix) {
        const int a = 3 * f.columns[static_cast<std::size_t>(first + iy * gr.nx + ix)].node - 2;
        // A beam to the x neighbour acts on the first freedom; a beam to the y neighbour acts on
        // the second.
        if (ix + 1 < gr.nx) {
          const int b = 3 * f.columns[static_cast<std::size_t>(first + iy * gr.nx + ix + 1)].node - 2;
          const Map m[2] = {map1(a, 1.0), map1(b, 1.0)};
          scatter(k, n, m, 2, kbeam);
        }
        if (iy + 1 < gr.ny) {
          const int b = 3 * f.columns[static_cast<std::size_t>(first + (iy + 1) * gr.nx + ix)].node - 2;
          const Map m[2] = {map1(a + 1, 1.0), map1(b + 1, 1.0)};
          scatter(k, n, m, 2, kbeam);
        }
      }
  }
  return k;
}

// Sums 24 sinusoids drawn from a generator seeded by opt.seed, so the same options give the same
// record.
std::vector<double> ground_motion(const Options& opt) {
  std::vector<double> ag(static_cast<std::size_t>(opt.nt), 0.0);
  const double duration = (opt.nt - 1) * opt.dt;
  // nt = 1 gives zero duration and returns a single 0.
  if (!(duration > 0.0)) return ag;
  std::mt19937_64 rng(opt.seed);
  // Uses the top 53 bits, giving a uniform value in [0, 1).
  auto uniform = [&rng] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  constexpr int kComponents = 24;
  constexpr double kTwoPi = 6.283185307179586;
  double freq[kComponents], phase[kComponents], amp[kComponents];
  for (int c = 0; c < kComponents; ++c) {
    // Frequencies lie in 0.5-12; amplitudes fall with the square root of frequency.
    freq[c] = 0.5 + 11.5 * uniform();
    phase[c] = kTwoPi * uniform();
    amp[c] = (0.5 + uniform()) / std::sqrt(freq[c]);
  }
  // Rise over the first tenth, strong motion to 45 %, then decay.
  const double t1 = 0.1 * duration;
  const double t2 = 0.45 * duration;
  double peak = 0.0;
  for (int k = 0; k < opt.nt; ++k) {
    const double t = k * opt.dt;
    // Envelope: a quadratic rise to t1, then 1 until t2, then exponential decay to e^-4 at the
    // end. For example, with duration 10, t = 0.5 gives 0.25.
    const double env = t < t1 ? (t / t1) * (t / t1) : t < t2 ? 1.0 : std::exp(-4.0 * (t - t2) / (duration - t2));
    double a = 0.0;
    for (int c = 0; c < kComponents; ++c) a += amp[c] * std::sin(kTwoPi * freq[c] * t + phase[c]);
    ag[static_cast<std::size_t>(k)] = env * a;
    peak = std::fmax(peak, std::fabs(env * a));
  }
  // Scales the record so its largest absolute value is pga; an all-zero record is left as is.
  if (peak > 0.0)
    for (double& a : ag) a *= opt.pga / peak;
  return ag;
}

}  // namespace kelmo::mkmodel
