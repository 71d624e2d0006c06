// One run: what a press of Confirm sets off on its worker thread.
#pragma once

#include "shell/config_file.h"
#include "workflow/download.h"
#include "workflow/progress.h"
#include "workflow/run_parameters.h"

namespace kd {

// The run's progress window as the worker sees it. Every call is carried out
// on the GUI thread while the worker waits, and throws when the window is
// gone.
class ProgressView : public ProgressSink {
 public:
  // Records the window's position and destroys it (the run has succeeded).
  virtual void close() = 0;
};

// The worker's body. Downloads the candles into a CSV file and closes the
// progress window. Any failure is reported to the progress window as
// (`operation_failed`, message, 0) and printed as an error step line; the
// window then stays open. Never throws.
void run_analysis(const RunParameters& parameters, ProgressView& progress,
                  const ConfigRecord& configuration, const CandleService& service);

}  // namespace kd
