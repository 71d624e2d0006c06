#include "workflow/run.h"

#include "shell/texts.h"
#include "workflow/console.h"

namespace kd {

void run_analysis(const RunParameters& parameters, ProgressView& progress,
                  const ConfigRecord& configuration, const CandleService& service) {
  (void)configuration;
  try {
    download_data(parameters, progress, service);
    progress.close();
  } catch (const std::exception& e) {
    try {
      progress.update(tr("operation_failed"), e.what(), 0);
    } catch (const std::exception&) {
      return;  // the progress window is gone: nothing more to report
    }
    print_step(Step::error, tr("error_occurred") + ": " + e.what());
  }
}

}  // namespace kd
