// The download stage of a run: fetch the candles of one instrument from the
// candle service and write them, newest first, into a CSV file in the
// working folder.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>

#include "workflow/progress.h"
#include "workflow/run_parameters.h"

namespace kd {

// Where the candle service is and how long to wait for it.
struct CandleService {
  std::string origin;   // scheme, host and port, e.g. "https://localhost:8443"
  std::string ca_file;  // extra PEM authorities to trust besides the system's; may be empty
  long connect_timeout_ms = 10000;
  long silence_timeout_ms = 10000;  // the longest wait for the next data
  // The largest reply accepted, in bytes: room for about 600,000 candles.
  std::size_t max_reply_bytes = std::size_t{64} << 20;
};

// The service this build was configured for (its origin and extra
// authorities are fixed at build time), with the standard time-outs.
CandleService default_candle_service();

// Downloads the candles that `parameters` name and writes them into a new
// CSV file in the working folder; returns the file's name. Reports its
// progress to `progress` (10, 30, 60, 70 up to below 90, then 100) and prints
// the download and success step lines.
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
// request on is first reported as (`operation_failed`, its message, 0).
//
// A request on `stop` ends the candle request at once (NetError of kind
// `stopped`); the file is written only after the request.
std::string download_data(const RunParameters& parameters, ProgressSink& progress,
                          const CandleService& service = default_candle_service(),
                          std::stop_token stop = {});

}  // namespace kd
