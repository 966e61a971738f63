// A fault for the fault-injection table, loaded into qel with LD_PRELOAD:
// every thread that the BLAS library asks for is refused, as a limit on the
// user's processes refuses it, while the threads that qel starts itself are
// granted. It stands for another process of the same user taking the room
// for the BLAS workers after qel found it free.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>

namespace {

using Create = int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Whether the code at `address` lies in a BLAS library (its file name or
// folder says "blas": libopenblas*, openblas-pthread/liblapack.so.3).
bool in_blas(const void* address) {
  Dl_info info{};
  return ::dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "blas") != nullptr;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  if (in_blas(reinterpret_cast<const void*>(start))) return EAGAIN;
  static Create* const real = reinterpret_cast<Create*>(::dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}
