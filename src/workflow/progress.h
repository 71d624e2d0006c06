// The seam between a run's stages and the window that shows its progress.
#pragma once

#include <string>

namespace kd {

// Receives the progress reports of one run. The run's worker calls it; an
// implementation may forward the report to a window on the GUI thread and
// wait for it. A report that cannot be shown (the window is gone) throws, and
// the run ends with that failure.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Shows (status, detail, percent); percent is a whole number 0..100.
  virtual void update(const std::string& status, const std::string& detail, int percent) = 0;
};

}  // namespace kd
