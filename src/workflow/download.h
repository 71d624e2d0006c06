// The download stage of a run: fetch the candles of one instrument from the
// candle service and write them, newest first, into a CSV file in the
// working folder.
#pragma once

#include <stop_token>
#include <string>

#include "workflow/candle_service_settings.h"
#include "workflow/run_parameters.h"
#include "workflow/views.h"

namespace kd {

// What a download leaves: the CSV file's name and the candle service's
// notice on the candles it sent.
struct DownloadedFile {
  std::string name;
  // The reply's "msg" when the reply had rows (say, that they came from the
  // cache while the exchange could not be asked, or were generated), as
  // plain text on one line: every control character a blank, at most about
  // 500 bytes (CandleRows::message). Empty when the service said nothing.
  std::string notice;
};

// Downloads the candles that `parameters` name and writes them into a new
// CSV file in the working folder; returns the file's name and the service's
// notice. Reports its progress to `progress` (10, 30, 60, 70 up to below 90,
// then 100) and prints the download and success step lines, and before the
// success line a notice step line with the notice when there is one.
//
// The file is written under a temporary name and gets its final name only
// when complete. It never replaces a file: when the name is taken (another
// run in the same second), it gets "_2", "_3", ... before ".csv", and the
// name returned, reported and printed is the one it got; a failed run leaves neither a
// partial file nor its temporary file behind. Failures throw an exception
// with a clear message: a typed text that cannot be part of a file name
// (checked before anything is requested), the network (NetError, also for
// a reply larger than `service.max_reply_bytes`), a reply that is not a JSON
// object, no candles (the `empty_data` text, followed by ": " and the reply's
// "msg" when that is a text that is not empty), a malformed candle row, the
// file system, or a report that `progress` refused. A failure from the
// request on is first reported as (`operation_failed`, its message, 0). The
// file is written the same whether or not the reply has a notice.
//
// A request on `stop` ends the candle request at once (NetError of kind
// `stopped`); the file is written only after the request.
DownloadedFile download_data(const RunParameters& parameters, ProgressView& progress,
                             const CandleService& service = default_candle_service(),
                             std::stop_token stop = {});

}  // namespace kd
