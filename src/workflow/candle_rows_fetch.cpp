#include "workflow/candle_rows_fetch.h"

#include <exception>
#include <istream>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "net/net_error.h"
#include "shell/texts.h"
#include "workflow/candle_reply_reader.h"
#include "workflow/failure_text.h"
#include "workflow/thread_priority.h"
#include "workflow/transfer_handoff.h"

namespace kd {

namespace {

// Fetches the candle service's reply, handing its body to `on_body` piece by
// piece; a service that cannot be reached, or that asks for a client
// certificate when none was given, is told together with what the user can
// do about it.
void fetch_candles(const std::string& url, const HttpsOptions& options, const BodySink& on_body) {
  try {
    https_get_streamed(url, options, on_body);
  } catch (const NetError& e) {
    if (e.problem() == NetError::Problem::client_certificate_required) {
      throw NetError(failure_text(e) + "\n" + tr("candle_service_certificate_hint"), e.kind());
    }
    if (e.kind() != NetError::Kind::unreachable) throw;
    throw NetError(failure_text(e) + "\n" + tr("candle_service_hint"), e.kind());
  }
}

}  // namespace

CandleRows fetch_candle_rows(const std::string& url, const HttpsOptions& options) {
  lower_thread_priority();
  ReplyPieces pieces;
  std::exception_ptr transfer_failure;
  std::thread transfer([&] {
    lower_thread_priority();
    try {
      fetch_candles(url, options, [&pieces](std::string_view piece) { return pieces.put(piece); });
    } catch (...) {
      transfer_failure = std::current_exception();
    }
    pieces.end();
  });
  std::optional<CandleRows> rows;
  std::exception_ptr read_failure;
  try {
    std::istream body(&pieces);
    rows.emplace(parse_candle_reply(body));
  } catch (...) {
    read_failure = std::current_exception();
  }
  pieces.stop_reading();
  transfer.join();
  if (transfer_failure) std::rethrow_exception(transfer_failure);
  if (read_failure) std::rethrow_exception(read_failure);
  return std::move(*rows);
}

}  // namespace kd
