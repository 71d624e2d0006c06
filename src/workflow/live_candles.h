// The newest candles of a candle file's instrument and interval, asked of
// the candle service while a chart follows the file live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "market/candle_file.h"
#include "market/forming_candle.h"
#include "workflow/download.h"

namespace kd {

// What a candle file's name says its candles are: the instrument id, the
// interval as the service names it ("1H") and as a length, and when the
// file was downloaded.
struct LiveInstrument {
  std::string instrument;  // "BTC-USDT-SWAP"
  std::string bar;         // "1H"
  market::CandleInterval interval;
  std::int64_t downloaded_ms = 0;  // milliseconds since the epoch
};

// The instrument of the file named `file_name` (a name or a path), read
// from a name as candle_file_name() makes it: instrument id, "_", bar, "_",
// count and word, "_", the moment of the download, possibly "_" and a
// number, ".csv" (see market::download_stamp()). Nothing when the name is
// not of that form: such a file does not say what to follow.
std::optional<LiveInstrument> live_instrument(std::string_view file_name);

// The request for the newest `count` candles of `what` from `service`.
std::string newest_candles_url(const CandleService& service, const LiveInstrument& what,
                               std::size_t count);

// How many of the newest candles to ask for to cover the time from
// `since_ms` to `now_ms` (milliseconds since the epoch) with the candle of
// `since_ms` and the one forming now: 2 and up, at most
// MAX_NEWEST_CANDLES. Candles further back than that are not asked for,
// and the chart shows a gap in time there.
inline constexpr std::size_t MAX_NEWEST_CANDLES = 1000;
std::size_t newest_candles_count(market::CandleInterval interval, std::int64_t since_ms,
                                 std::int64_t now_ms);

// The newest candles as the chart reads them (oldest first, each time as
// the file's local clock gives it) and the decimals of their prices.
struct NewestCandles {
  std::vector<market::Candle> candles;
  market::Precision precision;
};

// Asks `service` for the newest `count` candles of `what` and reads them
// through the candle-file reader, as if they were a file the service had
// been asked for. Throws NetError (of kind `stopped` once `stop` is
// requested; the request then ends at once), std::runtime_error with the
// `empty_data` text and the service's reason when the reply has no
// candles, or the reply reader's failure.
NewestCandles fetch_newest_candles(const CandleService& service, const LiveInstrument& what,
                                   std::size_t count, std::stop_token stop = {});

}  // namespace kd
