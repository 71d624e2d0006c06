/*
 * Raises the calling thread's nice value by 10, to 19 at most, unless it is 10 or more already.
 */
#include "workflow/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kd {

void lower_thread_priority() {
  constexpr int BACKGROUND_NICE = 10;
  const auto thread = static_cast<id_t>(::gettid());
  // -1 is also a valid nice value, so only errno tells a failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && nice < BACKGROUND_NICE) {
    ::setpriority(PRIO_PROCESS, thread, std::min(nice + BACKGROUND_NICE, 19));
  }
}

}  // namespace kd
