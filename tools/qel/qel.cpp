// qel: the outside matrix inversion program that the analysis programs start
// as "qel.exe" in their working folder.
//
// "$INV$" names the input file (first record) and the output file (second
// record). The input holds the order n, then the n x n values row by row, in
// any free-format layout (one value per record as the callers write it,
// several per record, blank records, commas). The inverse is computed by LU
// factorisation with partial pivoting (LAPACK dgetrf and dgetri) and written
// row by row, one value per record, with 17 significant digits and CR LF.
//
// Exit status: 0 when the inverse has been written (order 0 gives an empty
// output file); 1 when the matrix is singular to working precision (a zero
// pivot, or a reciprocal condition number below the machine epsilon): the
// output file is then left untouched and a message goes to standard error;
// 2 when "$INV$" or the input cannot be read, is malformed, holds a value
// that is not finite, the matrix or the BLAS buffers do not fit in memory,
// the BLAS threads for the order cannot be started, or LAPACK cannot be
// loaded; 3 when the output cannot be written, or when the run that started
// qel has ended before qel was done (see write_values()). A failure ends the
// program at once (see fail()), however the BLAS is built. The output file is
// replaced only by a complete new one (see write_values()): after any
// failure it is missing or as it was before the run.
//
// The values cross row by row while LAPACK works column by column: the input
// is stored as read, which is A transposed in column order, and inverted as
// it is. The inverse of A transposed is the transposed inverse, so its column
// order is the row order of the inverse of A and it is written as it lies.
//
// LAPACK is loaded at run time, once the order is known, and not linked. A
// threaded BLAS (OpenBLAS, the usual libblas.so.3) starts its worker pool
// while it is loaded, before main, with one worker per core unless
// OPENBLAS_NUM_THREADS says otherwise. Linked, the pool would be sized by the
// machine: each small inversion would pay for workers it cannot use, the
// memory taken before the first allocation would depend on the core count
// (under a memory limit the worker start itself fails), and the split of the
// work, hence the last digits of the inverse, would change with the machine.
// Loading it here lets OPENBLAS_NUM_THREADS = 1 be set first, so the pool
// starts empty; the count for the order is then set through
// openblas_set_num_threads, looked up by name because the library that
// answers may be the reference BLAS, which is single-threaded and has no
// such function. The count depends on the order alone.
//
// The count is never lowered to what the machine allows: another count may
// change the last digits of the inverse. When the threads cannot all be
// started (a limit on the user's processes, ulimit -u, counts every thread),
// qel ends with status 2 and says so. Checking matters because OpenBLAS
// does not: its workers start inside openblas_set_num_threads, a worker that
// cannot be started is passed over without a word, and the first routine
// then waits for it for ever, at full load on one processor.
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <latch>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "platform.h"
#include "qelio.h"

namespace qel {
namespace {

// Orders from which the inversion runs on kLargeOrderThreads threads; below
// it one thread, since starting workers costs more than they save there.
constexpr int kParallelFromOrder = 500;
constexpr int kLargeOrderThreads = 4;

constexpr int threads_for_order(int n) noexcept {
  return n >= kParallelFromOrder ? kLargeOrderThreads : 1;
}

// The LAPACK routines used, as found in the loaded library.
struct Lapack {
  using Getrf = void(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
  using Getri = void(const int* n, double* a, const int* lda, const int* ipiv, double* work,
                     const int* lwork, int* info);
  using Gecon = void(const char* norm, const int* n, const double* a, const int* lda,
                     const double* anorm, double* rcond, double* work, int* iwork, int* info,
                     std::size_t norm_len);
  Getrf* dgetrf = nullptr;
  Getri* dgetri = nullptr;
  Gecon* dgecon = nullptr;
  // The BLAS threads, and whether the library is OpenBLAS.
  int threads = 1;
  bool openblas = false;
};

// OpenBLAS takes a work buffer of 128 MiB and a page for each of its
// threads the first time a routine runs, and when that memory cannot be had
// it tries again, for ever. The inversion therefore starts only when address
// space for those buffers can be reserved, with some slack; otherwise qel
// fails as on any other lack of memory. A reservation that succeeds is
// released at once for OpenBLAS to take.
constexpr std::size_t kOpenblasBufferBytes = (std::size_t{128} << 20) + (std::size_t{1} << 20);

bool blas_buffers_fit(const Lapack& lapack) noexcept {
  if (!lapack.openblas) return true;
  const std::size_t bytes = kOpenblasBufferBytes * static_cast<std::size_t>(lapack.threads);
  void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  ::munmap(p, bytes);
  return true;
}

template <class F>
F* symbol(void* library, const char* name) {
  void* p = ::dlsym(library, name);
  if (p == nullptr) fail(kExitInput, std::string("LAPACK ") + QEL_LAPACK + " has no " + name);
  return reinterpret_cast<F*>(p);
}

// The threads of this process as the system lists them, or -1 when the list
// cannot be read (no /proc).
int process_threads() noexcept {
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int count = 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++count;
  ::closedir(d);
  return count;
}

// Ends the program because `threads` threads could not be had for an
// order-n inversion; `why` says what failed. The user's limit on processes
// and threads is named, since that is the limit that usually stops them.
[[noreturn]] void fail_threads(int threads, int n, const std::string& why) {
  rlimit lim{};
  std::string limit = "unknown";
  if (::getrlimit(RLIMIT_NPROC, &lim) == 0)
    limit = lim.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(lim.rlim_cur);
  fail(kExitInput, "cannot start the " + std::to_string(threads) + " threads of the inversion of order " +
                       std::to_string(n) + " (" + why +
                       "); the limit on this user's processes and threads (ulimit -u) is " + limit);
}

void* wait_for_release(void* release) {
  static_cast<std::latch*>(release)->wait();
  return nullptr;
}

// Whether `threads` threads (at most kLargeOrderThreads) can run at once:
// starts threads - 1 threads beside the calling one, holds them until all
// are up, and joins them. Returns 0, or the error of the first start that
// failed.
int probe_threads(int threads) {
  std::latch release(1);
  std::array<pthread_t, kLargeOrderThreads> started{};
  std::size_t count = 0;
  int error = 0;
  while (count + 1 < static_cast<std::size_t>(std::min(threads, kLargeOrderThreads))) {
    error = ::pthread_create(&started[count], nullptr, wait_for_release, &release);
    if (error != 0) break;
    ++count;
  }
  release.count_down();
  for (std::size_t i = 0; i < count; ++i) ::pthread_join(started[i], nullptr);
  // A joined thread still counts against the limit for a moment after the
  // join returns, until the system has released it. Wait (a second at most)
  // until only this thread is listed, so that the BLAS workers started next
  // do not fail on the probe's remains.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (process_threads() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return error;
}

// Sets the BLAS thread count of an order-n inversion, `threads`, and makes
// sure they run; otherwise the program ends (fail_threads). `parallel` is
// what openblas_get_parallel answers: 0 a single-threaded build, 1 the
// threaded build with its own workers, 2 an OpenMP build.
void start_blas_threads(void* library, int threads, int parallel, int n) {
  using SetThreads = void(int);
  auto* set_threads = reinterpret_cast<SetThreads*>(::dlsym(library, "openblas_set_num_threads"));
  if (threads > 1 && parallel != 0) {
    if (const int error = probe_threads(threads); error != 0) fail_threads(threads, n, std::strerror(error));
  }
  const int before = process_threads();
  set_threads(threads);
  // The workers of the threaded build start inside the call above, one for
  // each thread beside this one; another process of the same user may have
  // taken the room that the probe found. An OpenMP build starts its threads
  // in the first parallel region instead, and ends the process with its own
  // message when it cannot.
  if (threads > 1 && parallel == 1 && before > 0) {
    const int workers = process_threads() - before;
    if (workers < threads - 1)
      fail_threads(threads, n,
                   "only " + std::to_string(std::max(workers, 0)) + " of " + std::to_string(threads - 1) +
                       " BLAS workers started");
  }
}

// Loads LAPACK with the BLAS thread count of an order-n inversion. The
// library stays loaded until the process ends.
Lapack load_lapack(int n) {
  // The pool starts without workers; an OpenMP build reads the second name.
  ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
  ::setenv("OMP_NUM_THREADS", "1", 1);
  void* library = ::dlopen(QEL_LAPACK, RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    fail(kExitInput, std::string("cannot load LAPACK ") + QEL_LAPACK + ": " + (why ? why : "unknown error"));
  }
  Lapack l;
  if (::dlsym(library, "openblas_set_num_threads") != nullptr) {
    l.openblas = true;
    l.threads = threads_for_order(n);
    // Builds older than this query are taken as the threaded one.
    using GetParallel = int();
    auto* get_parallel = reinterpret_cast<GetParallel*>(::dlsym(library, "openblas_get_parallel"));
    start_blas_threads(library, l.threads, get_parallel != nullptr ? get_parallel() : 1, n);
  }
  l.dgetrf = symbol<Lapack::Getrf>(library, "dgetrf_");
  l.dgetri = symbol<Lapack::Getri>(library, "dgetri_");
  l.dgecon = symbol<Lapack::Gecon>(library, "dgecon_");
  return l;
}

// Largest column sum of magnitudes of the n x n matrix a.
double norm_one(const double* a, int n) noexcept {
  double norm = 0.0;
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
    const double* col = a + j * static_cast<std::size_t>(n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::fabs(col[i]);
    norm = std::max(norm, sum);
  }
  return norm;
}

// Inverts the n x n matrix a in place (n >= 1); a singular matrix ends the
// program with kExitSingular before anything is written.
void invert(const Lapack& lapack, double* a, int n) {
  std::unique_ptr<int[]> ipiv;
  std::unique_ptr<double[]> work;
  std::unique_ptr<int[]> iwork;
  int info = 0;
  const double anorm = norm_one(a, n);
  try {
    ipiv = std::make_unique_for_overwrite<int[]>(static_cast<std::size_t>(n));
    iwork = std::make_unique_for_overwrite<int[]>(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    fail(kExitInput, "no memory for the pivots of order " + std::to_string(n));
  }
  // Work space, all taken before the first routine runs: the larger of
  // dgetri's optimum and dgecon's 4 n.
  double query = 0.0;
  int lwork = -1;
  lapack.dgetri(&n, a, &n, ipiv.get(), &query, &lwork, &info);
  lwork = std::max(static_cast<int>(query), 4 * n);
  try {
    work = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(lwork));
  } catch (const std::bad_alloc&) {
    fail(kExitInput, "no memory for the work space of order " + std::to_string(n));
  }
  if (!blas_buffers_fit(lapack))
    fail(kExitInput, "no memory for the BLAS buffers of " + std::to_string(lapack.threads) +
                         (lapack.threads == 1 ? " thread" : " threads"));

  lapack.dgetrf(&n, &n, a, &n, ipiv.get(), &info);
  if (info > 0)
    fail(kExitSingular, "the matrix is singular: pivot " + std::to_string(info) +
                            " is zero; no inverse written");
  if (info < 0) fail(kExitInput, "dgetrf rejected argument " + std::to_string(-info));

  double rcond = 0.0;
  const char norm = '1';
  lapack.dgecon(&norm, &n, a, &n, &anorm, &rcond, work.get(), iwork.get(), &info, 1);
  if (!(rcond >= std::numeric_limits<double>::epsilon())) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", rcond);
    fail(kExitSingular, std::string("the matrix is singular to working precision: reciprocal "
                                    "condition number ") +
                            text + "; no inverse written");
  }

  lapack.dgetri(&n, a, &n, ipiv.get(), work.get(), &lwork, &info);
  if (info != 0) fail(kExitSingular, "dgetri failed with status " + std::to_string(info));
}

}  // namespace
}  // namespace qel

int main(int argc, char**) {
  // Any argument: the usage line and exit status 2, before a file is read.
  kelmo::platform::refuse_arguments(argc, "qel");
  kelmo::platform::ignore_file_size_signal();
  try {
    std::string input;
    std::string output;
    qel::read_control(input, output);
    int n = 0;
    const auto a = qel::read_matrix(input, n);
    if (n > 0) qel::invert(qel::load_lapack(n), a.get(), n);
    qel::write_values(output, a.get(), static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    qel::fail(qel::kExitInput, "no memory for the input or output buffers");
  }
  return 0;
}
