// Runs a test in a chosen local time zone.
#pragma once

#include <optional>
#include <string>

namespace kd::test {

// Sets TZ (a POSIX rule such as "UTC0" or "CST-8", which needs no zone
// database) while it lives and restores the previous setting afterwards.
// Changing TZ is not safe while other threads read the local time, so make
// it before starting them.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace kd::test
