/*
 * Changes TZ in the process environment and calls tzset() each time, so that the C library takes
 * up the new rule.
 */
#include "support/scoped_time_zone.h"

#include <cstdlib>
#include <ctime>

namespace kd::test {

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  // Copied at once, as setenv may invalidate the pointer; an unset TZ stays distinct from an empty
  // one.
  if (const char* previous = std::getenv("TZ")) previous_ = previous;
  setenv("TZ", tz.c_str(), 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (previous_) {
    setenv("TZ", previous_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace kd::test
