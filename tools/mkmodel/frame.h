// A generated building frame: floors in groups, a grid of vertical columns
// under each floor, a rectangular slab per floor, beams between neighbouring
// columns, and its global stiffness matrix in the node numbering that the
// analysis programs expect (each floor's master node followed by the nodes of
// that floor's columns, three degrees of freedom per node).
//
// Floor 1 is the roof and floor NS the lowest floor. A column of floor I has
// its end 1 (its own node) at floor I and its end 2 at the node of the
// column under it on floor I+1, or at the fixed ground for floor NS. Every
// floor's grid is centred on the same point, and a lower floor's grid holds
// the grid above it, so every column stands on a column or on the ground.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmo::mkmodel {

struct Grid {
  int nx = 2;  // columns along x
  int ny = 2;  // columns along y
};

// How "KTOTAL" writes its values.
enum class KtotalForm {
  list,   // the 25-character double layout of a list-directed write
  shortest,  // the shortest text that reads back exactly
};

struct Options {
  int floors = 4;                      // NS
  int groups = 2;                      // floor groups in "$FG$"
  std::vector<Grid> grids{{2, 2}};     // per group, top group first; one entry serves all
  int holes = 0;                       // slab openings per floor file (read and passed over)
  int nt = 500;                        // time points of the ground record
  double dt = 0.01;                    // time step
  std::uint64_t seed = 1;              // ground-motion seed
  double pga = 2.0;                    // peak ground acceleration
  char direction = 'x';                // ground-motion direction, 'x' or 'y'
  std::string out = ".";               // output folder (the working folder of a run)
  std::string result_folder = "results/";  // first record of "PATHIN2.TXT"
  std::string eq_name = "EQ1";         // first record of "CurrentEQ"
  int damping_type = 1;                // "DampingParameters": 1 Rayleigh, else three-term
  double zeta = 0.05;                  // "DampingParameters": damping ratio
  KtotalForm ktotal_form = KtotalForm::list;

  // Geometry and sections.
  double bay = 5.0;       // column spacing
  double storey = 3.5;    // storey height
  double overhang = 1.0;  // slab edge beyond the outer columns
  double x0 = 10.0;       // centre of every floor's grid
  double y0 = 20.0;
  double slab = 0.2;      // slab thickness
  double e = 2.0e6;       // elastic modulus
  double g = 2.0e6 / 2.4; // shear modulus
  double bx = 0.4;        // column section, along x
  double by = 0.5;        // column section, along y
  double beam_i = 5.4e-3; // second moment of area of the beams
};

struct Column {
  int floor = 0;        // floor of end 1
  int ix = 0, iy = 0;   // grid position on its floor
  double x = 0, y = 0;  // plan position
  int node = 0;         // node of end 1
  int node_below = 0;   // node of end 2, 0 for the ground
};

struct Frame {
  Options opt;
  int ns = 0;
  int nf = 0;
  int ndof = 0;
  std::vector<int> group_floors;   // floors per group
  std::vector<int> floor_group;    // group of floor I (index I-1), 0-based
  std::vector<int> floornode;      // master node of floor I (index I-1)
  std::vector<Column> columns;     // in member order: floor 1's first
  std::vector<int> first_column;   // index of floor I's first column (index I-1), then nf

  // Section properties of every column.
  double area() const { return opt.bx * opt.by; }
  double i12() const { return opt.bx * opt.by * opt.by * opt.by / 12.0; }  // bending with y translation
  double i13() const { return opt.by * opt.bx * opt.bx * opt.bx / 12.0; }  // bending with x translation
  double shear_area() const { return area() * 5.0 / 6.0; }

  double z(int floor) const { return (ns - floor + 1) * opt.storey; }  // floor NS + 1 is the ground
  const Grid& grid_of_floor(int floor) const;
};

// Checks the options and lays out floors, columns and nodes. On a bad option
// returns false with a message in `error`.
bool build_frame(const Options& opt, Frame& frame, std::string& error);

// The global stiffness matrix, ndof x ndof, row-major (it is symmetric):
// Timoshenko bending of each column about both axes with the floors as rigid
// diaphragms, column axial stiffness on each node's third degree of freedom,
// and the rotational stiffness of the beams on the column nodes.
std::vector<double> stiffness(const Frame& frame);

// The ground accelerations of the record: a sum of sinusoids with random
// phases under a rise-hold-decay envelope, scaled to the peak `pga`.
std::vector<double> ground_motion(const Options& opt);

// Writes every input file of a run into opt.out: "$FG$", the floor files,
// "$FRAMECON$", "KTOTAL", "$FROUT$", "$FRAMECOFLOOR$", "$FRAMEDOF$",
// "$SHEARAREA$", "$Mat$", "PATHIN2.TXT", "CurrentEQ", and in the result
// folder the ground record "TH-DAT_<name>" and "DampingParameters".
void write_model(const Frame& frame);

}  // namespace kelmo::mkmodel
