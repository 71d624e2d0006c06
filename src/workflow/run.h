// One run: what a press of Confirm sets off on its worker thread.
#pragma once

#include "net/chat_client.h"
#include "shell/config_file.h"
#include "workflow/analysis.h"
#include "workflow/candle_service_settings.h"
#include "workflow/run_parameters.h"
#include "workflow/views.h"

namespace kd {

// Where a run's requests go and how long they wait.
struct RunServices {
  CandleService candles = default_candle_service();
  ChatOptions chat;
};

// The worker's body: prepares the chat client from the record, whether or
// not analysis was chosen (a record without an API_KEY or BASE_URL member
// fails the run before anything is downloaded; the values themselves are
// checked only when a request is built, so a download-only run with a blank
// BASE_URL works); downloads the candles into a CSV file; lets the chat
// model analyse it into a result window on `main` when `parameters.analyze`
// is set; and closes the progress window. Any failure is reported to the
// progress window as (`operation_failed`, message, 0) and printed as an
// error step line; the window then stays open. Never throws.
//
// A request on `stop` ends the run's network requests at once; the run then
// fails like any other (its reports fail too when the windows are gone).
void run_analysis(const RunParameters& parameters, ProgressView& progress, MainView& main,
                  const ConfigRecord& configuration, const RunServices& services,
                  std::stop_token stop = {});

}  // namespace kd
