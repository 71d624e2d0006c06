#include "net/shared_library.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>

#include "net/https_client.h"

namespace kd {

namespace {

// dlerror() keeps one message per thread, but the message is only meaningful
// right after the failed call: the lock keeps the call and the reading of
// its reason together when several workers load at once.
std::mutex& loader_mutex() {
  static std::mutex mutex;
  return mutex;
}

NetError load_failure(const std::string& soname, const char* reason) {
  return NetError(NetError::Problem::cannot_load_library, soname, reason != nullptr ? reason : "",
                  NetError::Kind::setup);
}

}  // namespace

SharedLibrary::SharedLibrary(std::string soname) : soname_(std::move(soname)) {
  std::lock_guard lock(loader_mutex());
  dlerror();
  handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw load_failure(soname_, dlerror());
}

void* SharedLibrary::symbol(const char* name) const {
  std::lock_guard lock(loader_mutex());
  dlerror();
  void* address = dlsym(handle_, name);
  const char* reason = dlerror();
  if (address == nullptr || reason != nullptr) {
    throw load_failure(soname_, reason != nullptr ? reason : name);
  }
  return address;
}

}  // namespace kd
