// Model input: sizes, allocation of the model matrices, the global stiffness
// matrix "KTOTAL", the member table from five member files and "$FRAMECON$",
// the floor slabs and the member count of each floor.

#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "inputcheck.h"
#include "matfiles.h"
#include "phases.h"
#include "records.h"
#include "runlog.h"
#include "units.h"

namespace kelmo {

namespace {

// Passes over one non-blank record: a read of one text item.
void read_header(const Unit& u) {
  std::string header = blank_field();
  ldread(u, header);
}

// The sizes from NF and NS; a count of degrees of freedom beyond the 32-bit
// range is a matrix the machine cannot hold.
void set_sizes(RunState& rs) {
  // Negative counts would make every size below them wrap.
  if (rs.NF < 0) refuse("$FRAMECON$: the member count NF = ", rs.NF, " is negative");
  // Without members there is nothing to condense (NOO = 0), and the
  // condensation's products take no empty operand.
  if (rs.NF == 0) refuse("$FRAMECON$: the member count NF = 0; a model needs at least one member");
  if (rs.NS < 0) refuse("$FG$: the floor counts of the groups add up to NS = ", rs.NS, ", a negative number");
  const long long ndof = 3LL * rs.NF + 3LL * rs.NS;
  if (ndof > INT_MAX) {
    const double bytes = 8.0 * static_cast<double>(ndof) * static_cast<double>(ndof);
    allocation_failure(bytes >= static_cast<double>(std::numeric_limits<unsigned long>::max())
                           ? std::numeric_limits<unsigned long>::max()
                           : static_cast<unsigned long>(bytes));
  }
  rs.NDOF = static_cast<int>(ndof);
}

// "KTOTAL" holds KT, then the stored KT x KT matrix one value per record, of
// which the leading NDOF x NDOF block is taken.
void import_ktotal(RunState& rs) {
  open_unit(kUnitKtotal, "KTOTAL");
  int kt = 0;
  ldread(kUnitKtotal, kt);
  if (kt < rs.NDOF)
    refuse("KTOTAL: the stored matrix has order KT = ", kt, ", less than NDOF = ", rs.NDOF,
           "; its rows would run into each other");
  wrlog("***************ALLOCATED ALL MATS***************");
  // The leading NDOF values of each of the first NDOF rows; the rest of a
  // row (KT > NDOF) is read and dropped. STFMAT is freshly allocated: a
  // null leaves zero.
  const int n = rs.NDOF;
  ldread_each(kUnitKtotal, rs.STFMAT.data(), rs.STFMAT.ld(), n, n, static_cast<long long>(kt) - n, true);
  close_unit(kUnitKtotal);
}

// The member table from the five member files: every column but the floor
// numbers of the ends.
void read_members(RunState& rs) {
  open_unit(kUnitFrout, "$FROUT$");
  open_unit(kUnitFramecofloor, "$FRAMECOFLOOR$");
  open_unit(kUnitFramedof, "$FRAMEDOF$");
  open_unit(kUnitShearArea, "$SHEARAREA$");
  open_unit(kUnitMat, "$Mat$");
  read_header(kUnitFrout);
  dmatrix& fr = rs.FRARRAY;
  double d = 0.0;  // values read and dropped
  for (int k = 1; k <= rs.NF; ++k) {
    ldread(kUnitFrout, fr(k, kFrArea), d, d, fr(k, kFrSwayYInertia), fr(k, kFrSwayXInertia), d, d, d, d);
    ldread(kUnitFramecofloor, d, fr(k, kFrEnd1X), fr(k, kFrEnd1Y), fr(k, kFrEnd1Z), fr(k, kFrEnd2X), fr(k, kFrEnd2Y),
           fr(k, kFrEnd2Z));
    ldread(kUnitFramedof, fr(k, kFrEnd1DofBase), fr(k, kFrEnd2DofBase));
    ldread(kUnitShearArea, fr(k, kFrSwayXShearArea), fr(k, kFrSwayYShearArea));
    ldread(kUnitMat, d, fr(k, kFrShearModulus));
  }
  close_unit(kUnitFrout);
  close_unit(kUnitFramecofloor);
  close_unit(kUnitFramedof);
  close_unit(kUnitShearArea);
  close_unit(kUnitMat);
}

// Thickness, modulus and outline of each floor's slab.
void read_floors(RunState& rs) {
  std::vector<double> px;
  std::vector<double> py;
  for (int floor = 1; floor <= rs.NS; ++floor) {
    const std::string& path = rs.FLOORFILE[static_cast<std::size_t>(floor - 1)];
    open_unit(kUnitFloorFile, path);
    wrlog(path);
    read_header(kUnitFloorFile);
    read_header(kUnitFloorFile);
    int unused_int = 0;
    double d = 0.0;
    ldread(kUnitFloorFile, unused_int);
    ldread(kUnitFloorFile, rs.SLABW(floor), d, rs.EMOD, d);
    ldread(kUnitFloorFile, unused_int);
    int np = 0;
    int nh = 0;
    ldread(kUnitFloorFile, np, d, d, d, d, nh);
    // The vertex records follow 4 NH records of holes; PX and PY hold NP.
    if (nh < 0)
      refuse(trim(path), " (floor ", floor, "): the hole count NH = ", nh, " is negative");
    if (static_cast<long long>(np) < 4LL * nh)
      refuse(trim(path), " (floor ", floor, "): the vertex count NP = ", np,
             " is less than 4*NH = ", 4LL * nh, " for NH = ", nh, " holes");
    assign_or_report(px, static_cast<std::size_t>(np), 0.0);
    assign_or_report(py, static_cast<std::size_t>(np), 0.0);
    for (int h = 0; h < 4 * nh; ++h) ldread(kUnitFloorFile, d);
    const int n = np - 4 * nh;
    for (int k = 0; k < n; ++k)
      ldread(kUnitFloorFile, px[static_cast<std::size_t>(k)], py[static_cast<std::size_t>(k)]);
    const SlabProps slab = slabprop(std::span<const double>(px.data(), static_cast<std::size_t>(n)),
                                    std::span<const double>(py.data(), static_cast<std::size_t>(n)));
    rs.AREA(floor) = slab.AREA;
    rs.XC(floor) = slab.XC;
    rs.YC(floor) = slab.YC;
    rs.IXX(floor) = slab.IXX;
    rs.IYY(floor) = slab.IYY;
    close_unit(kUnitFloorFile);
    std::vector<double>().swap(px);
    std::vector<double>().swap(py);
  }
}

// One full pass over "$FRAMECON$" per floor, counting the members
// whose end-1 floor number equals the floor exactly. A pass reads three
// values per member and the member pass six, so both find each member only
// when its six values stand on one record: the first pass refuses a member
// record that holds fewer, before anything depends on it.
void count_floor_members(RunState& rs) {
  double d = 0.0;
  double v = 0.0;
  for (int floor = 1; floor <= rs.NS; ++floor) {
    rs.NFL(floor) = 0.0;
    open_unit(kUnitFrameconCount, "$FRAMECON$");
    read_header(kUnitFrameconCount);
    for (int k = 1; k <= rs.NF; ++k) {
      const FirstRecord member = ldread_first_record(kUnitFrameconCount, d, d, v);
      if (floor == 1 && member.values < 6)
        refuse("$FRAMECON$: record ", member.record, " (member ", k, ") holds ", member.values,
               member.values == 1 ? " value" : " values", "; a member's six values stand on one record");
      if (v == static_cast<double>(floor)) rs.NFL(floor) += 1.0;
    }
    close_unit(kUnitFrameconCount);
  }
}

// The floor numbers of the member ends: values 3 and 6 of each member record
// of "$FRAMECON$".
void read_end_floors(RunState& rs) {
  open_unit(kUnitFrameconEnds, "$FRAMECON$");
  read_header(kUnitFrameconEnds);
  double d = 0.0;
  for (int k = 1; k <= rs.NF; ++k)
    ldread(kUnitFrameconEnds, d, d, rs.FRARRAY(k, kFrEnd1Floor), d, d, rs.FRARRAY(k, kFrEnd2Floor));
  close_unit(kUnitFrameconEnds);
}

}  // namespace

SlabProps slabprop(std::span<const double> px, std::span<const double> py) {
  const std::size_t n = px.size() < py.size() ? px.size() : py.size();
  double sa = 0.0;
  double sx = 0.0;
  double sy = 0.0;
  double qy = 0.0;
  double qx = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t k1 = k + 1 == n ? 0 : k + 1;
    const double x0 = px[k], y0 = py[k], x1 = px[k1], y1 = py[k1];
    const double c = x0 * y1 - x1 * y0;
    sa += c;
    sx += (x0 + x1) * c;
    sy += (y0 + y1) * c;
    qy += c * (y0 * y0 + y0 * y1 + y1 * y1);
    qx += c * (x0 * x0 + x0 * x1 + x1 * x1);
  }
  SlabProps s;
  s.AREA = 0.5 * sa;
  s.XC = sx / (6.0 * s.AREA);
  s.YC = sy / (6.0 * s.AREA);
  s.IXX = qy / 12.0 - s.AREA * s.YC * s.YC;
  s.IYY = qx / 12.0 - s.AREA * s.XC * s.XC;
  return s;
}

void rdmodel(RunState& rs) {
  wrlog(rs.FLOORFILE);

  open_unit(kUnitFramecon, "$FRAMECON$");
  rs.NF = 0;
  ldread(kUnitFramecon, rs.NF);
  close_unit(kUnitFramecon);
  set_sizes(rs);
  LogEntry()
      .line("NDOF", rs.NDOF)
      .line("3*NF", 3 * rs.NF)
      .line("3*NS", 3 * rs.NS);

  rs.STFMAT.resize(rs.NDOF, rs.NDOF);
  rs.XMMAT.assign(rs.NDOF);  // the diagonal of the lumped mass
  wrlog("****STFMAT, XMMAT*****");
  rs.FRARRAY.resize(rs.NF, kFrColumns);
  rs.NFL.assign(rs.NS);
  wrlog("****FRARRAY, IAUX*****");
  // The floors-first copies of STFMAT and XMMAT are not held (ffsplit reads
  // them through an index map); their entries stay in the log.
  wrlog("****STFTEMP, STFTEMP1*****");
  wrlog("****XMTEMP, XMTEMP1*****");
  rs.NTT = 3 * rs.NS;
  rs.NOO = rs.NDOF - rs.NTT;
  LogEntry().line("NTT", rs.NTT).line("NOO", rs.NOO);
  rs.MD.resize(rs.NTT, rs.NTT);
  rs.KC.resize(rs.NTT, rs.NTT);
  rs.MTT.resize(rs.NTT, rs.NTT);
  rs.MC.resize(rs.NTT, rs.NTT);
  rs.AM.resize(rs.NTT, rs.NTT);
  wrlog("***************IMPORT KTOTAL***************");

  import_ktotal(rs);
  wrlog("***************IMPORTED KTOTAL***************");

  read_members(rs);
  read_floors(rs);
  count_floor_members(rs);
  read_end_floors(rs);
}

}  // namespace kelmo
