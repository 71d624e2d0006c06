#include "workflow/download.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <utility>

#include "net/https_client.h"
#include "shell/texts.h"
#include "workflow/candle_file_name.h"
#include "workflow/candle_file_writer.h"
#include "workflow/candle_rows_fetch.h"
#include "workflow/candle_url.h"
#include "workflow/console.h"
#include "workflow/failure_text.h"
#include "workflow/memory_given_back.h"
#include "workflow/notice_line.h"

namespace kd {

DownloadedFile download_data(const RunParameters& parameters, ProgressView& progress,
                             const CandleService& service, std::stop_token stop) {
  print_step(Step::download, tr("download_data"));
  progress.update(tr("download_data"),
                  tr("request") + " " + parameters.id + " " + parameters.bar + " " + tr("data"),
                  10);
  const auto started = std::chrono::steady_clock::now();
  // The typed texts become the file's name; refuse them before asking the
  // service for anything.
  check_file_name_parts(parameters);

  try {
    HttpsOptions options = candle_service_options(service);
    options.max_body_bytes = service.max_reply_bytes;
    options.stop = stop;
    // Declared before the rows, so that it runs after they are gone.
    const MemoryGivenBack give_back;
    // The reply is read into rows as it arrives and is never held whole.
    const CandleRows rows = fetch_candle_rows(candle_url(service, parameters), options);
    progress.update(tr("download_data"), tr("data_received"), 30);
    // The service's reason, when it gives one, tells the user why.
    if (rows.empty()) {
      throw std::runtime_error(rows.message().empty() ? tr("empty_data")
                                                      : tr("empty_data") + ": " + rows.message());
    }

    const bool reverse = is_oldest_first(rows.time_ms(0), rows.time_ms(rows.size() - 1));
    progress.update(tr("processing_data"), tr("checking_data_order"), 60);

    // Runs started in the same second with the same parameters would share
    // a name: a run never replaces a file that another one wrote.
    std::string name = free_name(candle_file_name(parameters, std::time(nullptr)));
    progress.update(tr("saving_data"), tr("save_to") + ": " + name, 70);
    name = write_candle_file(name, rows, reverse, progress);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
    progress.update(tr("download_complete"), tr("data_saved_to") + ": " + name, 100);
    // Rows may come with a word on them, which the user must not miss.
    std::string notice = one_line(rows.message());
    if (!notice.empty()) print_step(Step::notice, fill(tr("service_notice"), notice));
    print_step(Step::success,
               tr("data_saved_to") + ": " + name + " [" + tr("time_used") + ": " + seconds + "秒]");
    log_file_written(name);
    return {std::move(name), std::move(notice)};
  } catch (const std::exception& error) {
    report_quietly([&] { progress.update(tr("operation_failed"), failure_text(error), 0); });
    throw;
  }
}

}  // namespace kd
