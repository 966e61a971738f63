// Frames whose floors differ, run through the programs as a user runs them
// (Kelmo2-2, then Kelmo3, each a process under a time limit) and checked
// against an independent model of their physics built in this test:
//
//   - each slab is rigid in its plane, with a translation along x and y and
//     a rotation about its centroid;
//   - each member node carries the stiffness the test writes to "KTOTAL";
//   - each member resists the relative sway of its two ends by bending,
//     12EI/L^3 and 6EI/L^2 over its whole length, where an end moves with
//     the floor it rests on: along x by X - (y - yc) R and along y by
//     Y + (x - xc) R, with its own offset from that floor's centroid;
//   - the lumped masses: slab mass and polar inertia, half of each member's
//     mass at each end, on the floor it rests on with that end's arm and on
//     the member node there.
//
// The frames have setbacks (slab centroids that do not stand on one vertical
// line) and unequal member counts per floor. The test assembles the full
// stiffness from the members' sway energy, condenses it, solves the
// eigenproblem and integrates the equations of motion with routines of its
// own; nothing here calls the programs' functions. Every result file is
// compared with that model to the digits the file shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testsupport.h"

namespace kelmo::test {
namespace {

namespace fs = std::filesystem;

constexpr double kRho = 0.25;  // mass density of members and slabs

// ---------------------------------------------------------------------------
// Dense matrices of the test's own, row-major, counted from 0.

struct Mat {
  int n = 0, m = 0;
  std::vector<double> a;
  Mat() = default;
  Mat(int rows, int cols) : n(rows), m(cols), a(static_cast<std::size_t>(rows) * cols, 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<std::size_t>(i) * m + j]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>(i) * m + j]; }
};

Mat multiply(const Mat& x, const Mat& y) {
  Mat z(x.n, y.m);
  for (int i = 0; i < x.n; ++i)
    for (int k = 0; k < x.m; ++k)
      for (int j = 0; j < y.m; ++j) z(i, j) += x(i, k) * y(k, j);
  return z;
}

// Solves A X = B for a symmetric positive definite A by Cholesky.
Mat spd_solve(Mat a, Mat b) {
  const int n = a.n;
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < j; ++k) a(j, j) -= a(j, k) * a(j, k);
    a(j, j) = std::sqrt(a(j, j));
    for (int i = j + 1; i < n; ++i) {
      for (int k = 0; k < j; ++k) a(i, j) -= a(i, k) * a(j, k);
      a(i, j) /= a(j, j);
    }
  }
  for (int c = 0; c < b.m; ++c) {
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < i; ++k) b(i, c) -= a(i, k) * b(k, c);
      b(i, c) /= a(i, i);
    }
    for (int i = n - 1; i >= 0; --i) {
      for (int k = i + 1; k < n; ++k) b(i, c) -= a(k, i) * b(k, c);
      b(i, c) /= a(i, i);
    }
  }
  return b;
}

// Solves A x = b for a general A by Gaussian elimination with row pivoting.
std::vector<double> solve(Mat a, std::vector<double> b) {
  const int n = a.n;
  for (int j = 0; j < n; ++j) {
    int p = j;
    for (int i = j + 1; i < n; ++i)
      if (std::fabs(a(i, j)) > std::fabs(a(p, j))) p = i;
    for (int k = 0; k < n; ++k) std::swap(a(j, k), a(p, k));
    std::swap(b[j], b[p]);
    for (int i = j + 1; i < n; ++i) {
      const double f = a(i, j) / a(j, j);
      for (int k = j; k < n; ++k) a(i, k) -= f * a(j, k);
      b[i] -= f * b[j];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int k = i + 1; k < n; ++k) b[i] -= a(i, k) * b[k];
    b[i] /= a(i, i);
  }
  return b;
}

// Eigenvalues (ascending) and M-orthonormal eigenvectors (columns) of
// K v = lambda M v, K symmetric and M diagonal positive: cyclic Jacobi
// rotations on M^-1/2 K M^-1/2.
struct Eigen {
  std::vector<double> lambda;
  Mat vectors;
};

Eigen generalized_eigen(const Mat& k, const std::vector<double>& m) {
  const int n = k.n;
  Mat a(n, n), v(n, n);
  for (int i = 0; i < n; ++i) {
    v(i, i) = 1.0;
    for (int j = 0; j < n; ++j) a(i, j) = k(i, j) / std::sqrt(m[i] * m[j]);
  }
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) off += a(i, j) * a(i, j);
    if (off == 0.0) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        if (a(p, q) == 0.0) continue;
        const double theta = (a(q, q) - a(p, p)) / (2.0 * a(p, q));
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int r = 0; r < n; ++r) {
          const double arp = a(r, p), arq = a(r, q);
          a(r, p) = c * arp - s * arq;
          a(r, q) = s * arp + c * arq;
        }
        for (int r = 0; r < n; ++r) {
          const double apr = a(p, r), aqr = a(q, r);
          a(p, r) = c * apr - s * aqr;
          a(q, r) = s * apr + c * aqr;
        }
        for (int r = 0; r < n; ++r) {
          const double vrp = v(r, p), vrq = v(r, q);
          v(r, p) = c * vrp - s * vrq;
          v(r, q) = s * vrp + c * vrq;
        }
      }
  }
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return a(x, x) < a(y, y); });
  Eigen e;
  e.vectors = Mat(n, n);
  for (int j = 0; j < n; ++j) {
    const int src = order[static_cast<std::size_t>(j)];
    e.lambda.push_back(a(src, src));
    for (int i = 0; i < n; ++i) e.vectors(i, j) = v(i, src) / std::sqrt(m[i]);
  }
  return e;
}

// ---------------------------------------------------------------------------
// A frame as an engineer describes it.

struct Point {
  double x, y;
};

struct Floor {
  std::vector<Point> outline;  // counter-clockwise
  double thickness;
};

struct Member {
  int floor1;  // the floor end 1 rests on
  int floor2;  // the floor end 2 rests on; 0: on the ground
  Point end1, end2;
  double z1, z2;
  int below;  // the member whose end-1 node is this member's end-2 node (1-based); 0 on the ground
  double area;
  double i_sway_x, i_sway_y;  // second moments for sway along x and along y
  double shear_x = 0.0, shear_y = 0.0, g = 1.0;  // shear areas (going with them) and shear modulus
};

// A beam joins the end-1 nodes of members a and b (1-based); it adds
// 4EI/L at each node and 2EI/L between them, on the rotations that go with
// sway along x (a beam along x) or along y.
struct Beam {
  int a, b;
  bool along_x;
  double ei_over_l;
};

struct Frame {
  const char* name;
  double e;
  std::vector<Floor> floors;
  std::vector<Member> members;  // floor by floor, by the floor of end 1
  std::vector<Beam> beams;
};

// ---------------------------------------------------------------------------
// The frames.

// A column of floor f from (x, y, top) down to (x, y, top - h), standing on
// member `below` (0: on the ground).
Member column(int f, double x, double y, double top, double h, int below, double ix, double iy) {
  return Member{f, below == 0 ? 0 : f + 1, {x, y}, {x, y}, top, top - h, below, 0.16, ix, iy};
}

// Beams along x between consecutive members of `row` and along y between
// consecutive members of `col`.
void beams_x(Frame& fr, std::initializer_list<int> row, double ei_over_l) {
  const std::vector<int> r(row);
  for (std::size_t k = 1; k < r.size(); ++k) fr.beams.push_back({r[k - 1], r[k], true, ei_over_l});
}
void beams_y(Frame& fr, std::initializer_list<int> col, double ei_over_l) {
  const std::vector<int> c(col);
  for (std::size_t k = 1; k < c.size(); ++k) fr.beams.push_back({c[k - 1], c[k], false, ei_over_l});
}

// Three storeys set back twice: a 6 x 8 roof on 4 columns, a 12 x 8 floor
// on 6 and a 12 x 12 floor on 9. The slab centroids are (3, 4), (6, 4) and
// (6, 6); the columns stand plumb on those below, and differ in stiffness
// along x and along y.
Frame setback_frame() {
  Frame fr{"setback", 2.0e6, {}, {}, {}};
  fr.floors = {{{{0, 0}, {6, 0}, {6, 8}, {0, 8}}, 0.20},
               {{{0, 0}, {12, 0}, {12, 8}, {0, 8}}, 0.22},
               {{{0, 0}, {12, 0}, {12, 12}, {0, 12}}, 0.25}};
  auto& m = fr.members;
  // Floor 1: members 1-4 on members 5, 6, 8, 9 of floor 2.
  m.push_back(column(1, 0, 0, 9, 3, 5, 0.0016, 0.0036));
  m.push_back(column(1, 6, 0, 9, 3, 6, 0.0016, 0.0036));
  m.push_back(column(1, 6, 8, 9, 3, 9, 0.0020, 0.0030));
  m.push_back(column(1, 0, 8, 9, 3, 8, 0.0020, 0.0030));
  // Floor 2: members 5-10 on members 11, 12, 13 (y = 0) and 14, 15, 16 (y = 8).
  m.push_back(column(2, 0, 0, 6, 3, 11, 0.0027, 0.0054));
  m.push_back(column(2, 6, 0, 6, 3, 12, 0.0027, 0.0054));
  m.push_back(column(2, 12, 0, 6, 3, 13, 0.0027, 0.0054));
  m.push_back(column(2, 0, 8, 6, 3, 14, 0.0032, 0.0040));
  m.push_back(column(2, 6, 8, 6, 3, 15, 0.0032, 0.0040));
  m.push_back(column(2, 12, 8, 6, 3, 16, 0.0032, 0.0040));
  // Floor 3: members 11-19 on the ground, on a 3 x 3 grid at y = 0, 8, 12.
  for (double y : {0.0, 8.0, 12.0})
    for (double x : {0.0, 6.0, 12.0}) m.push_back(column(3, x, y, 3, 3, 0, 0.0040, 0.0064));
  beams_x(fr, {1, 2}, 4000);
  beams_x(fr, {4, 3}, 4000);
  beams_y(fr, {1, 4}, 3000);
  beams_y(fr, {2, 3}, 3000);
  beams_x(fr, {5, 6, 7}, 5000);
  beams_x(fr, {8, 9, 10}, 5000);
  beams_y(fr, {5, 8}, 6000);
  beams_y(fr, {6, 9}, 6000);
  beams_y(fr, {7, 10}, 6000);
  beams_x(fr, {11, 12, 13}, 6000);
  beams_x(fr, {14, 15, 16}, 6000);
  beams_x(fr, {17, 18, 19}, 6000);
  beams_y(fr, {11, 14, 17}, 7000);
  beams_y(fr, {12, 15, 18}, 7000);
  beams_y(fr, {13, 16, 19}, 7000);
  return fr;
}

// Three storeys with every way a member may meet the floors: a trapezoid
// roof on four columns, three of them slanted and one that passes floor 2
// without resting on it and stands on floor 3; an L-shaped floor 2 on five
// columns, one slanted; a 12 x 10 floor 3 on seven, one slanted down to the
// ground. Every member has its own section, shear areas and shear modulus.
Frame slanted_frame() {
  Frame fr{"slanted", 2.0e6, {}, {}, {}};
  fr.floors = {{{{0, 0}, {8, 0}, {6, 6}, {2, 6}}, 0.18},
               {{{0, 0}, {12, 0}, {12, 5}, {5, 5}, {5, 10}, {0, 10}}, 0.22},
               {{{0, 0}, {12, 0}, {12, 10}, {0, 10}}, 0.25}};
  // A member from (x1, y1, z1) to (x2, y2, z2) with its own section.
  const auto member = [](int f1, int f2, Point a, double z1, Point b, double z2, int below, double area, double ix,
                         double iy, double g) {
    Member m{f1, f2, a, b, z1, z2, below, area, ix, iy};
    m.shear_x = 0.8 * area;
    m.shear_y = 0.9 * area;
    m.g = g;
    return m;
  };
  auto& m = fr.members;
  // Floor 1 (z = 9): members 1-4.
  m.push_back(member(1, 2, {0.5, 0.5}, 9, {0, 0}, 6, 5, 0.12, 0.0012, 0.0020, 8.0e5));
  m.push_back(member(1, 2, {7.5, 0.5}, 9, {6, 0}, 6, 6, 0.14, 0.0015, 0.0018, 8.3e5));
  m.push_back(member(1, 2, {5.5, 5.5}, 9, {5, 5}, 6, 8, 0.12, 0.0011, 0.0024, 8.1e5));
  m.push_back(member(1, 3, {2, 6}, 9, {2, 7}, 3, 15, 0.16, 0.0021, 0.0021, 8.6e5));
  // Floor 2 (z = 6): members 5-9.
  m.push_back(member(2, 3, {0, 0}, 6, {0, 0}, 3, 10, 0.16, 0.0022, 0.0035, 8.0e5));
  m.push_back(member(2, 3, {6, 0}, 6, {6.5, 0}, 3, 11, 0.18, 0.0026, 0.0030, 8.4e5));
  m.push_back(member(2, 3, {12, 0}, 6, {12, 0}, 3, 12, 0.16, 0.0022, 0.0035, 8.2e5));
  m.push_back(member(2, 3, {5, 5}, 6, {5, 5}, 3, 13, 0.20, 0.0030, 0.0030, 8.8e5));
  m.push_back(member(2, 3, {0, 10}, 6, {0, 10}, 3, 14, 0.16, 0.0035, 0.0022, 8.0e5));
  // Floor 3 (z = 3): members 10-16, on the ground.
  m.push_back(member(3, 0, {0, 0}, 3, {0, 0}, 0, 0, 0.20, 0.0040, 0.0052, 8.0e5));
  m.push_back(member(3, 0, {6.5, 0}, 3, {6.5, 0}, 0, 0, 0.22, 0.0046, 0.0050, 8.5e5));
  m.push_back(member(3, 0, {12, 0}, 3, {12, 0}, 0, 0, 0.20, 0.0040, 0.0052, 8.1e5));
  m.push_back(member(3, 0, {5, 5}, 3, {5, 5}, 0, 0, 0.25, 0.0055, 0.0055, 8.9e5));
  m.push_back(member(3, 0, {0, 10}, 3, {0, 10}, 0, 0, 0.20, 0.0052, 0.0040, 8.0e5));
  m.push_back(member(3, 0, {2, 7}, 3, {2.5, 7}, 0, 0, 0.18, 0.0036, 0.0044, 8.3e5));
  m.push_back(member(3, 0, {12, 10}, 3, {12, 10}, 0, 0, 0.20, 0.0040, 0.0052, 8.2e5));
  beams_x(fr, {1, 2}, 3500);
  beams_x(fr, {4, 3}, 3000);
  beams_y(fr, {1, 4}, 2500);
  beams_y(fr, {2, 3}, 2500);
  beams_x(fr, {5, 6, 7}, 5000);
  beams_y(fr, {5, 9}, 5500);
  beams_y(fr, {6, 8}, 4500);
  beams_x(fr, {9, 8}, 4000);
  beams_x(fr, {10, 11, 12}, 6000);
  beams_x(fr, {14, 15, 16}, 6000);
  beams_y(fr, {10, 14}, 7000);
  beams_y(fr, {12, 16}, 7000);
  beams_x(fr, {13, 12}, 5000);
  beams_y(fr, {11, 13, 15}, 6500);
  return fr;
}

// ---------------------------------------------------------------------------
// The physics of a frame, worked out by the test.

struct Slab {
  double area, xc, yc, polar;  // polar: second moment of area about the centroid
};

Slab slab_of(const std::vector<Point>& p) {
  // Triangles from the first vertex: area, first moments, and second
  // moments about the origin, then moved to the centroid.
  double a = 0, sx = 0, sy = 0, jo = 0;
  for (std::size_t k = 1; k + 1 < p.size(); ++k) {
    const Point o = p[0], u = p[k], v = p[k + 1];
    const double t = 0.5 * ((u.x - o.x) * (v.y - o.y) - (v.x - o.x) * (u.y - o.y));
    const double cx = (o.x + u.x + v.x) / 3.0, cy = (o.y + u.y + v.y) / 3.0;
    // A triangle's polar moment about the origin: t/6 times the sum of its
    // vertices' squares and their pairwise products.
    const auto q = [](double r, double s, double w) { return r * r + s * s + w * w + r * s + s * w + w * r; };
    a += t;
    sx += t * cx;
    sy += t * cy;
    jo += t / 6.0 * (q(o.x, u.x, v.x) + q(o.y, u.y, v.y));
  }
  const double xc = sx / a, yc = sy / a;
  return {a, xc, yc, jo - a * (xc * xc + yc * yc)};
}

struct Physics {
  int ns = 0, nf = 0, ndof = 0, n = 0;
  std::vector<int> floor_node, member_node;  // node numbers, 1-based
  std::vector<Slab> slab;
  std::vector<double> mass;  // node order, the diagonal
  Mat k;                     // node order, floor terms included
  Mat koo;                   // the member-node block written to "KTOTAL"
  std::vector<int> floors_first;  // position -> node-order freedom (0-based)
  std::vector<double> mtt;        // the floors' masses, floors-first
  Mat kc;                         // the condensed stiffness
  Eigen modes;
};

int x_of(int node) { return 3 * (node - 1); }

double length(const Member& m) {
  const double dx = m.end1.x - m.end2.x, dy = m.end1.y - m.end2.y, dz = m.z1 - m.z2;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A second moment reduced for shear deformation when the member has shear areas.
double reduced(double i, double e, double l, double g, double shear, bool has_shear) {
  return has_shear ? i / (1.0 + 12.0 * e * i / (l * l * g * shear)) : i;
}

// A displacement as a combination of node-order freedoms.
using Combo = std::vector<std::pair<int, double>>;

// Adds the energy 1/2 c^T L c, where c holds the combinations `coords`.
void add_energy(Mat& k, const std::vector<Combo>& coords, const Mat& local) {
  for (std::size_t a = 0; a < coords.size(); ++a)
    for (std::size_t b = 0; b < coords.size(); ++b)
      for (const auto& [i, ci] : coords[a])
        for (const auto& [j, cj] : coords[b]) k(i, j) += ci * local(static_cast<int>(a), static_cast<int>(b)) * cj;
}

Physics physics_of(const Frame& fr) {
  Physics ph;
  ph.ns = static_cast<int>(fr.floors.size());
  ph.nf = static_cast<int>(fr.members.size());
  ph.ndof = 3 * (ph.ns + ph.nf);
  ph.n = 3 * ph.ns;
  // Nodes: each floor's master node, then its members' nodes in order.
  int node = 0;
  ph.member_node.resize(fr.members.size());
  for (int f = 1; f <= ph.ns; ++f) {
    ph.floor_node.push_back(++node);
    for (std::size_t k = 0; k < fr.members.size(); ++k)
      if (fr.members[k].floor1 == f) ph.member_node[k] = ++node;
  }
  for (const Floor& f : fr.floors) ph.slab.push_back(slab_of(f.outline));

  // Masses.
  ph.mass.assign(static_cast<std::size_t>(ph.ndof), 0.0);
  for (int f = 1; f <= ph.ns; ++f) {
    const Slab& s = ph.slab[static_cast<std::size_t>(f - 1)];
    const double t = fr.floors[static_cast<std::size_t>(f - 1)].thickness;
    const int g = x_of(ph.floor_node[static_cast<std::size_t>(f - 1)]);
    ph.mass[g] = ph.mass[g + 1] = kRho * s.area * t;
    ph.mass[g + 2] = kRho * t * s.polar;
  }
  for (std::size_t k = 0; k < fr.members.size(); ++k) {
    const Member& m = fr.members[k];
    const double half = 0.5 * kRho * m.area * length(m);
    const auto at_floor = [&](int f, const Point& p) {
      const Slab& s = ph.slab[static_cast<std::size_t>(f - 1)];
      const int g = x_of(ph.floor_node[static_cast<std::size_t>(f - 1)]);
      ph.mass[g] += half;
      ph.mass[g + 1] += half;
      ph.mass[g + 2] += half * ((p.x - s.xc) * (p.x - s.xc) + (p.y - s.yc) * (p.y - s.yc));
    };
    const auto at_node = [&](int nd) {
      for (int d = 0; d < 3; ++d) ph.mass[static_cast<std::size_t>(x_of(nd) + d)] += half;
    };
    at_floor(m.floor1, m.end1);
    at_node(ph.member_node[k]);
    if (m.floor2 != 0) {
      at_floor(m.floor2, m.end2);
      at_node(ph.member_node[static_cast<std::size_t>(m.below - 1)]);
    }
  }

  // The member-node stiffness: each member's 4EI/L at its nodes and 2EI/L
  // between them on both rotations, EA/L on the vertical freedoms; the
  // beams' 4EI/L and 2EI/L.
  ph.k = Mat(ph.ndof, ph.ndof);
  for (std::size_t k = 0; k < fr.members.size(); ++k) {
    const Member& m = fr.members[k];
    const double l = length(m);
    const int a = x_of(ph.member_node[k]);
    const int b = m.below != 0 ? x_of(ph.member_node[static_cast<std::size_t>(m.below - 1)]) : -1;
    const double ei[2] = {fr.e * m.i_sway_x, fr.e * m.i_sway_y};
    for (int d = 0; d < 2; ++d) {
      ph.k(a + d, a + d) += 4.0 * ei[d] / l;
      if (b >= 0) {
        ph.k(b + d, b + d) += 4.0 * ei[d] / l;
        ph.k(a + d, b + d) += 2.0 * ei[d] / l;
        ph.k(b + d, a + d) += 2.0 * ei[d] / l;
      }
    }
    const double axial = fr.e * m.area / l;
    ph.k(a + 2, a + 2) += axial;
    if (b >= 0) {
      ph.k(b + 2, b + 2) += axial;
      ph.k(a + 2, b + 2) -= axial;
      ph.k(b + 2, a + 2) -= axial;
    }
  }
  for (const Beam& bm : fr.beams) {
    const int d = bm.along_x ? 0 : 1;
    const int a = x_of(ph.member_node[static_cast<std::size_t>(bm.a - 1)]) + d;
    const int b = x_of(ph.member_node[static_cast<std::size_t>(bm.b - 1)]) + d;
    ph.k(a, a) += 4.0 * bm.ei_over_l;
    ph.k(b, b) += 4.0 * bm.ei_over_l;
    ph.k(a, b) += 2.0 * bm.ei_over_l;
    ph.k(b, a) += 2.0 * bm.ei_over_l;
  }
  ph.koo = ph.k;

  // Each member's sway: the lateral motion of each end with its floor, the
  // end rotations at its nodes. Along x (rotations p), local coordinates
  // (u1, u2, p1, p2):
  //   [ kx  -kx  -cx  -cx ]
  //   [-kx   kx   cx   cx ]
  //   [-cx   cx    0    0 ]   (the rotations' own stiffness is in KTOTAL)
  //   [-cx   cx    0    0 ]
  // and along y the same with ky, cy and the rotations q.
  for (std::size_t k = 0; k < fr.members.size(); ++k) {
    const Member& m = fr.members[k];
    const double l = length(m);
    const bool has_shear = m.shear_x > 0.0 || m.shear_y > 0.0;
    const double ix = reduced(m.i_sway_x, fr.e, l, m.g, m.shear_x, has_shear);
    const double iy = reduced(m.i_sway_y, fr.e, l, m.g, m.shear_y, has_shear);
    const auto sway = [&](int f, const Point& p, bool along_x) {
      const Slab& s = ph.slab[static_cast<std::size_t>(f - 1)];
      const int g = x_of(ph.floor_node[static_cast<std::size_t>(f - 1)]);
      return along_x ? Combo{{g, 1.0}, {g + 2, -(p.y - s.yc)}} : Combo{{g + 1, 1.0}, {g + 2, p.x - s.xc}};
    };
    for (bool along_x : {true, false}) {
      const double ei = fr.e * (along_x ? ix : iy);
      const double kk = 12.0 * ei / (l * l * l), c = 6.0 * ei / (l * l);
      Mat local(4, 4);
      const double rows[4][4] = {{kk, -kk, -c, -c}, {-kk, kk, c, c}, {-c, c, 0, 0}, {-c, c, 0, 0}};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) local(i, j) = rows[i][j];
      const int d = along_x ? 0 : 1;
      const Combo u1 = sway(m.floor1, m.end1, along_x);
      const Combo u2 = m.floor2 != 0 ? sway(m.floor2, m.end2, along_x) : Combo{};
      const Combo r1 = {{x_of(ph.member_node[k]) + d, 1.0}};
      const Combo r2 =
          m.below != 0 ? Combo{{x_of(ph.member_node[static_cast<std::size_t>(m.below - 1)]) + d, 1.0}} : Combo{};
      add_energy(ph.k, {u1, u2, r1, r2}, local);
    }
  }

  // Floors first: each floor's three freedoms, then the member nodes' in node order.
  for (int f = 1; f <= ph.ns; ++f)
    for (int d = 0; d < 3; ++d) ph.floors_first.push_back(x_of(ph.floor_node[static_cast<std::size_t>(f - 1)]) + d);
  for (int i = 0; i < ph.ndof; ++i)
    if (std::find(ph.floors_first.begin(), ph.floors_first.end(), i) == ph.floors_first.end())
      ph.floors_first.push_back(i);

  // Condensed: KC = KTT - KTO KOO^-1 KOT.
  const int n = ph.n, no = ph.ndof - n;
  Mat ktt(n, n), kto(n, no), koo(no, no);
  for (int i = 0; i < ph.ndof; ++i)
    for (int j = 0; j < ph.ndof; ++j) {
      const double v = ph.k(ph.floors_first[static_cast<std::size_t>(i)], ph.floors_first[static_cast<std::size_t>(j)]);
      if (i < n && j < n) ktt(i, j) = v;
      if (i < n && j >= n) kto(i, j - n) = v;
      if (i >= n && j >= n) koo(i - n, j - n) = v;
    }
  Mat kot(no, n);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < n; ++j) kot(i, j) = kto(j, i);
  const Mat w = multiply(kto, spd_solve(koo, kot));
  ph.kc = Mat(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) ph.kc(i, j) = ktt(i, j) - w(i, j);
  for (int i = 0; i < n; ++i) ph.mtt.push_back(ph.mass[static_cast<std::size_t>(ph.floors_first[static_cast<std::size_t>(i)])]);
  ph.modes = generalized_eigen(ph.kc, ph.mtt);
  return ph;
}

// ---------------------------------------------------------------------------
// The input files of a frame.

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// The ground record: NT points of DT; the ground moves along x and, half as
// much, along y (influence 1 and 0.5 on every floor's translations); a
// smooth pulse of 0.6 s from rest.
constexpr int kNt = 240;
constexpr double kDt = 0.01;
double ground(int i) {
  const double t = i * kDt;
  return t < 0.6 ? 2.0 * std::sin(2.0 * 3.141592653589793 * t / 0.6) * std::sin(3.141592653589793 * t / 0.6) : 0.0;
}
double influence(int row) { return row % 3 == 0 ? 1.0 : row % 3 == 1 ? 0.5 : 0.0; }

void write_model(const Frame& fr, const Physics& ph, const std::string& dir, const std::string& damping) {
  fs::create_directories(dir + "/results");
  const auto put = [&](const std::string& name, const std::string& text) { write_file(dir + "/" + name, text); };
  std::string fg = "0.0\r\n" + std::to_string(ph.ns) + "\r\n";
  for (int f = 1; f <= ph.ns; ++f) {
    const Floor& fl = fr.floors[static_cast<std::size_t>(f - 1)];
    fg += "floor" + std::to_string(f) + "\r\n3.0 " + num(fl.thickness) + " 1\r\n";
    std::string in = "FLOOR\r\nSLAB\r\n1\r\n" + num(fl.thickness) + " 0.0 " + num(fr.e) + " 0.0\r\n0\r\n" +
                     std::to_string(fl.outline.size()) + " 0 0 0 0 0\r\n";
    for (const Point& p : fl.outline) in += num(p.x) + " " + num(p.y) + "\r\n";
    put("floor" + std::to_string(f) + ".in", in);
  }
  put("$FG$", fg);
  std::string con = std::to_string(ph.nf) + "\r\n", out = "SECTIONS\r\n", co, dof, shear, mat;
  for (int k = 1; k <= ph.nf; ++k) {
    const Member& m = fr.members[static_cast<std::size_t>(k - 1)];
    const int n1 = ph.member_node[static_cast<std::size_t>(k - 1)];
    const int n2 = m.below != 0 ? ph.member_node[static_cast<std::size_t>(m.below - 1)] : 0;
    const std::string kk = std::to_string(k);
    con += kk + " " + std::to_string(n1) + " " + std::to_string(m.floor1) + " " + kk + " " + std::to_string(n2) + " " +
           std::to_string(m.floor2) + "\r\n";
    out += num(m.area) + " " + num(fr.e) + " " + num(m.g) + " " + num(m.i_sway_y) + " " + num(m.i_sway_x) +
           " 0 3 0 0\r\n";
    co += kk + " " + num(m.end1.x) + " " + num(m.end1.y) + " " + num(m.z1) + " " + num(m.end2.x) + " " +
          num(m.end2.y) + " " + num(m.z2) + "\r\n";
    dof += std::to_string(x_of(n1)) + " " + std::to_string(n2 != 0 ? x_of(n2) : 0) + "\r\n";
    shear += num(m.shear_x) + " " + num(m.shear_y) + "\r\n";
    mat += num(fr.e) + " " + num(m.g) + "\r\n";
  }
  put("$FRAMECON$", con);
  put("$FROUT$", out);
  put("$FRAMECOFLOOR$", co);
  put("$FRAMEDOF$", dof);
  put("$SHEARAREA$", shear);
  put("$Mat$", mat);
  // "KTOTAL": the member-node block; the floor rows and columns are zero.
  std::string kt = std::to_string(ph.ndof) + "\r\n";
  for (int i = 0; i < ph.ndof; ++i)
    for (int j = 0; j < ph.ndof; ++j) kt += num(ph.koo(i, j)) + "\r\n";
  put("KTOTAL", kt);
  put("PATHIN2.TXT", "results/\r\n");
  put("CurrentEQ", "EQ1\r\n");
  std::string th = std::to_string(kNt) + " " + num(kDt) + "\r\n";
  for (int i = 0; i < ph.n; ++i) th += "0.0 0.0 0.0 " + num(influence(i)) + "\r\n";
  for (int i = 0; i < kNt; ++i) th += num(ground(i)) + "\r\n";
  put("results/TH-DAT_EQ1", th);
  put("results/DampingParameters", damping + "\r\n");
}

// ---------------------------------------------------------------------------
// Reading the result files.

// A file of order n against a matrix (the margin allows the programs' own
// rounding, far below the digits shown).
template <class At>
void expect_file(const std::string& path, int n, At at, double scale) {
  const auto rows = shown_rows(path);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n)) << path;
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(rows[i].size(), static_cast<std::size_t>(n)) << path << " row " << i + 1;
    for (int j = 0; j < n; ++j)
      EXPECT_LE(std::fabs(rows[i][j].value - at(i, j)), rows[i][j].half_unit + 1e-10 * scale)
          << path << " (" << i + 1 << ", " << j + 1 << "): file " << rows[i][j].value << ", physics " << at(i, j);
  }
}

double max_abs(const Mat& a) {
  double m = 0.0;
  for (double v : a.a) m = std::max(m, std::fabs(v));
  return m;
}

// "Mode": the eigenvalues, then the N x N components (i outer, j inner).
struct Modes {
  std::vector<double> eigenvalue;
  Mat shape;
};

Modes read_modes(const std::string& path, int n) {
  Modes m;
  const std::string text = read_file(path);
  const std::vector<std::string> recs = records(text);
  for (int k = 1; k <= n && k < static_cast<int>(recs.size()); ++k)
    m.eigenvalue.push_back(std::strtod(recs[static_cast<std::size_t>(k)].c_str(), nullptr));
  m.shape = Mat(n, n);
  int at = 0;
  for (std::size_t b = text.find('('); b != std::string::npos && at < n * n; b = text.find('(', b + 1))
    if (text.compare(b, 2, "( ") != 0) {
      m.shape(at / n, at % n) = std::strtod(text.c_str() + b + 1, nullptr);
      ++at;
    }
  return m;
}

// x^T A y.
double form(const Mat& a, const Mat& x, int cx, const Mat& y, int cy) {
  double s = 0.0;
  for (int i = 0; i < a.n; ++i)
    for (int j = 0; j < a.m; ++j) s += x(i, cx) * a(i, j) * y(j, cy);
  return s;
}

Mat diagonal(const std::vector<double>& d) {
  Mat m(static_cast<int>(d.size()), static_cast<int>(d.size()));
  for (std::size_t i = 0; i < d.size(); ++i) m(static_cast<int>(i), static_cast<int>(i)) = d[i];
  return m;
}

// The damping ratio of mode j: phi^T C phi / (2 omega phi^T M phi).
double damping_ratio(const Mat& c, const Eigen& e, const std::vector<double>& mass, int j) {
  const Mat m = diagonal(mass);
  return form(c, e.vectors, j, e.vectors, j) / (2.0 * std::sqrt(e.lambda[static_cast<std::size_t>(j)]) *
                                                 form(m, e.vectors, j, e.vectors, j));
}

Mat matrix_of(const std::vector<std::vector<Shown>>& rows) {
  Mat m(static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()));
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.m && j < static_cast<int>(rows[static_cast<std::size_t>(i)].size()); ++j)
      m(i, j) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)].value;
  return m;
}

// ---------------------------------------------------------------------------
// Runs.

struct Case {
  const char* name;
  Frame (*frame)();
  const char* damping;           // "DampingParameters"
  std::vector<int> fitted;       // the modes the damping is fitted at (1-based)
  std::vector<double> ratio;     // their damping ratios
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

const Case kCases[] = {
    {"setback_rayleigh", setback_frame, "1 0.05", {1, 4}, {0.05, 0.05}},
    {"setback_three_term", setback_frame, "2 0.04", {1, 4, 7}, {0.04, 0.04, 0.08}},
    {"slanted_rayleigh", slanted_frame, "1 0.05", {1, 4}, {0.05, 0.05}},
    {"slanted_three_term", slanted_frame, "2 0.03", {1, 4, 7}, {0.03, 0.03, 0.06}},
    // A ratio of 0 asks for no damping: accepted, and the histories are undamped.
    {"slanted_ratio_zero", slanted_frame, "1 0.0", {1, 4}, {0.0, 0.0}},
};

// Runs programs in `dir` in order: build/bin first on PATH, COMSPEC unset,
// NO_STOP_MESSAGE set, each under a time limit; each must end with status 0.
void run(const std::string& dir, std::initializer_list<const char*> programs) {
  const char* old = std::getenv("PATH");
  const std::vector<std::string> env = {"PATH=" + bin_dir() + ":" + (old != nullptr ? old : "/usr/bin:/bin"), "COMSPEC",
                                        "NO_STOP_MESSAGE=1"};
  for (const char* program : programs) {
    const ChildResult c = run_program("/usr/bin/timeout", {"-k", "5", "60", bin_dir() + "/" + program}, dir, env);
    ASSERT_EQ(c.status, 0) << program << " in " << dir << ":\n" << c.err;
  }
}

class IrregularFrame : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    frame_ = GetParam().frame();
    ph_ = physics_of(frame_);
    dir_ = scratch_.path() + "/model";
    write_model(frame_, ph_, dir_, GetParam().damping);
    ASSERT_NO_FATAL_FAILURE(run(dir_, {"kelmo2-2", "kelmo3"}));
  }
  std::string result(const char* name) const { return dir_ + "/results/" + name; }

  ScratchDir scratch_;
  Frame frame_;
  Physics ph_;
  std::string dir_;
};

TEST_P(IrregularFrame, StiffnessWithTheFloorTermsIsTheFramesAndSymmetric) {
  const auto at = [&](int i, int j) {
    return ph_.k(ph_.floors_first[static_cast<std::size_t>(i)], ph_.floors_first[static_cast<std::size_t>(j)]);
  };
  expect_file(result("K-COND"), ph_.ndof, at, max_abs(ph_.k));
  const Mat kcond = matrix_of(shown_rows(result("K-COND")));
  for (int i = 0; i < ph_.ndof; ++i)
    for (int j = 0; j < i; ++j) EXPECT_EQ(kcond(i, j), kcond(j, i)) << "K-COND (" << i + 1 << ", " << j + 1 << ")";
}

TEST_P(IrregularFrame, MassesAreTheSlabsAndMembers) {
  const auto mass = [&](int i, int j) {
    return i == j ? ph_.mass[static_cast<std::size_t>(ph_.floors_first[static_cast<std::size_t>(i)])] : 0.0;
  };
  expect_file(result("M-COND"), ph_.ndof, mass, 1.0);
  // "XM", the mass damping builds on, is the floors' own.
  expect_file(result("XM"), ph_.n, mass, 1.0);
}

TEST_P(IrregularFrame, CondensedStiffnessAndEigenvaluesAreTheFrames) {
  expect_file(result("KM"), ph_.n, [&](int i, int j) { return ph_.kc(i, j); }, max_abs(ph_.kc));
  Mat a(ph_.n, ph_.n);
  for (int i = 0; i < ph_.n; ++i)
    for (int j = 0; j < ph_.n; ++j) a(i, j) = ph_.kc(i, j) / ph_.mtt[static_cast<std::size_t>(i)];
  expect_file(result("$A$"), ph_.n, [&](int i, int j) { return a(i, j); }, max_abs(a));

  const Modes modes = read_modes(result("Mode"), ph_.n);
  ASSERT_EQ(modes.eigenvalue.size(), static_cast<std::size_t>(ph_.n));
  const Mat m = diagonal(ph_.mtt);
  for (int j = 0; j < ph_.n; ++j) {
    const double want = ph_.modes.lambda[static_cast<std::size_t>(j)];
    EXPECT_NEAR(modes.eigenvalue[static_cast<std::size_t>(j)], want, 1e-10 * want) << "eigenvalue " << j + 1;
    // Each shape is the frame's mode: parallel to it through the masses.
    const double cosine = form(m, modes.shape, j, ph_.modes.vectors, j) /
                          std::sqrt(form(m, modes.shape, j, modes.shape, j) * form(m, ph_.modes.vectors, j, ph_.modes.vectors, j));
    EXPECT_NEAR(std::fabs(cosine), 1.0, 1e-9) << "mode " << j + 1;
  }
}

TEST_P(IrregularFrame, DampedAtTheRatioAskedForAtTheFittedModes) {
  const Mat c = matrix_of(shown_rows(result("CMATRIX"), static_cast<std::size_t>(ph_.n)));
  ASSERT_EQ(c.n, ph_.n);
  const Case& cs = GetParam();
  for (std::size_t k = 0; k < cs.fitted.size(); ++k)
    // Damping reads "XM" and "KM" with seven digits.
    EXPECT_NEAR(damping_ratio(c, ph_.modes, ph_.mtt, cs.fitted[k] - 1), cs.ratio[k], 1e-6 * cs.ratio[k] + 1e-15)
        << "mode " << cs.fitted[k];
}

// The histories against the test's own Newmark integration (average
// acceleration) of MTT a + C v + KC u = +MTT r ag, with C as "CMATRIX"
// holds it.
TEST_P(IrregularFrame, HistoriesAreTheFramesResponse) {
  const int n = ph_.n;
  const Mat c = matrix_of(shown_rows(result("CMATRIX"), static_cast<std::size_t>(n)));
  ASSERT_EQ(c.n, n);
  Mat eff(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      eff(i, j) = ph_.kc(i, j) + 2.0 / kDt * c(i, j) + (i == j ? 4.0 / (kDt * kDt) * ph_.mtt[static_cast<std::size_t>(i)] : 0.0);
  Mat u(n, kNt), f(n, kNt), p(n, kNt);
  std::vector<double> un(static_cast<std::size_t>(n), 0.0), vn = un, an = un;
  for (int t = 0; t < kNt; ++t)
    for (int i = 0; i < n; ++i) p(i, t) = ph_.mtt[static_cast<std::size_t>(i)] * influence(i) * ground(t);
  for (int t = 1; t < kNt; ++t) {
    std::vector<double> rhs(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      double s = p(i, t) + ph_.mtt[static_cast<std::size_t>(i)] *
                               (4.0 / (kDt * kDt) * un[static_cast<std::size_t>(i)] + 4.0 / kDt * vn[static_cast<std::size_t>(i)] + an[static_cast<std::size_t>(i)]);
      for (int j = 0; j < n; ++j) s += c(i, j) * (2.0 / kDt * un[static_cast<std::size_t>(j)] + vn[static_cast<std::size_t>(j)]);
      rhs[static_cast<std::size_t>(i)] = s;
    }
    const std::vector<double> next = solve(eff, rhs);
    for (int i = 0; i < n; ++i) {
      const std::size_t s = static_cast<std::size_t>(i);
      const double a_next = 4.0 / (kDt * kDt) * (next[s] - un[s]) - 4.0 / kDt * vn[s] - an[s];
      vn[s] = 2.0 / kDt * (next[s] - un[s]) - vn[s];
      an[s] = a_next;
      un[s] = next[s];
      u(i, t) = next[s];
    }
  }
  for (int t = 0; t < kNt; ++t)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) f(i, t) += ph_.kc(i, j) * u(j, t);

  const auto expect_history = [&](const char* name, const Mat& want) {
    const auto rows = shown_rows(result(name));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n)) << name;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(rows[static_cast<std::size_t>(i)].size(), static_cast<std::size_t>(kNt)) << name << " row " << i + 1;
      double scale = 0.0;
      for (int t = 0; t < kNt; ++t) scale = std::max(scale, std::fabs(want(i, t)));
      for (int t = 0; t < kNt; ++t) {
        const Shown& s = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(t)];
        EXPECT_LE(std::fabs(s.value - want(i, t)), s.half_unit + 1e-8 * scale)
            << name << " row " << i + 1 << " at point " << t << ": file " << s.value << ", physics " << want(i, t);
      }
    }
  };
  expect_history("FT", p);
  expect_history("Y-HT1_EQ1", u);
  expect_history("F-HT1", f);
}

INSTANTIATE_TEST_SUITE_P(Frames, IrregularFrame, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The committed example (4 members on floors 1 and 2, 8 on floors 3 and 4)
// asks for 5 % Rayleigh damping fitted at modes 1 and 4. Its modes, worked
// out here from "KM" and the floor block of "M-COND", are damped by
// "CMATRIX" at that ratio.
TEST(Example, DampedAtTheRatioAskedForAtModes1And4) {
  ScratchDir scratch;
  const std::string dir = scratch.path() + "/example";
  fs::copy(source_dir() + "/examples", dir, fs::copy_options::recursive);
  fs::remove_all(dir + "/by-hand");
  ASSERT_NO_FATAL_FAILURE(run(dir, {"kelmo2-2"}));
  const Mat kc = matrix_of(shown_rows(dir + "/results/KM"));
  const int n = kc.n;
  ASSERT_EQ(n, 12);
  const Mat mcond = matrix_of(shown_rows(dir + "/results/M-COND"));
  std::vector<double> m;
  for (int i = 0; i < n; ++i) m.push_back(mcond(i, i));
  const Mat c = matrix_of(shown_rows(dir + "/results/CMATRIX", static_cast<std::size_t>(n)));
  ASSERT_EQ(c.n, n);
  // "KM" is symmetric to its seven digits; its symmetric part is the frame's.
  Mat k(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) k(i, j) = 0.5 * (kc(i, j) + kc(j, i));
  const Eigen e = generalized_eigen(k, m);
  for (int mode : {1, 4}) EXPECT_NEAR(damping_ratio(c, e, m, mode - 1), 0.05, 1e-6) << "mode " << mode;
}

}  // namespace
}  // namespace kelmo::test
