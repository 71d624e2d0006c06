/*
 * Carries one run from client to download to optional analysis, in that order, and turns a
 * standard exception from any stage into one report.
 */
#include "workflow/run.h"

#include "shell/texts.h"
#include "workflow/console.h"
#include "workflow/download.h"
#include "workflow/failure_text.h"

namespace kd {

void run_analysis(const RunParameters& parameters, ProgressView& progress, MainView& main,
                  const ConfigRecord& configuration, const RunServices& services,
                  std::stop_token stop) {
  try {
    // Created before the download, so that a configuration it refuses costs no request.
    ChatClient client = ChatClient::create(chat_settings(configuration), services.chat);
    const DownloadedFile csv = download_data(parameters, progress, services.candles, stop);
    if (parameters.analyze) {
      std::unique_ptr<ResultView> result = main.open_result_window(csv.name);
      analyze_data(csv.name, progress, client, configuration, *result, stop, csv.notice);
    }
    // Inside the try, so a failure to close is reported like the others.
    progress.close();
  } catch (const std::exception& e) {
    // When the progress window is gone there is nothing more to report.
    const std::string message = failure_text(e);
    // When this report fails, the error step line is skipped too.
    if (!report_quietly([&] { progress.update(tr("operation_failed"), message, 0); })) return;
    print_step(Step::error, tr("error_occurred") + ": " + message);
  }
}

}  // namespace kd
