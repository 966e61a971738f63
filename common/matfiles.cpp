#include "matfiles.h"

#include "numfmt.h"
#include "unitfile.h"

namespace kelmo {

void wrrow(Unit u, const double* v, int n, std::ptrdiff_t stride, const RowLayout& layout) {
  detail::UnitFile& f = detail::unit_for(u);
  f.begin_write(u, kFormattedWrite);
  const std::size_t w = static_cast<std::size_t>(layout.w);
  const std::size_t b = static_cast<std::size_t>(layout.blanks);
  const int per_record = layout.repeat > 0 ? layout.repeat : n;
  int in_record = 0;
  for (int j = 0; j < n; ++j) {
    // Each value but the last of a record is followed by its blanks.
    bool last_of_record = (j == n - 1) || (in_record + 1 == per_record);
    char* p = f.reserve(w + b, u, kFormattedWrite);
    double x = v[j * stride];
    switch (layout.form) {
      case 'E': numfmt::edit_e(x, layout.w, layout.d, p); break;
      case 'F': numfmt::edit_f(x, layout.w, layout.d, p); break;
      default: numfmt::edit_i(static_cast<long long>(x), layout.w, p); break;
    }
    std::size_t len = w;
    if (!last_of_record) {
      for (std::size_t k = 0; k < b; ++k) p[w + k] = ' ';
      len += b;
    }
    f.out_len += len;
    if (last_of_record) {
      f.end_record(u, kFormattedWrite);
      in_record = 0;
    } else {
      ++in_record;
    }
  }
  // A row of no values is one empty record.
  if (n <= 0) f.end_record(u, kFormattedWrite);
  f.end_statement(u, kFormattedWrite);
}

void wrmatf(Unit u, const dmatrix& m, int rows, int cols, const RowLayout& layout) {
  for (int i = 1; i <= rows; ++i) wrrow(u, m.data() + (i - 1), cols, m.ld(), layout);
}

void wrmatl(Unit u, const dmatrix& m, int rows, int cols) {
  for (int i = 1; i <= rows; ++i) ldwrite(u, ConstStrided{m.data() + (i - 1), cols, m.ld()});
}

void rdmatl(Unit u, dmatrix& m, int n) {
  for (int i = 1; i <= n; ++i) ldread(u, Strided{m.data() + (i - 1), n, m.ld()});
}

}  // namespace kelmo
