/*
 * Works out from a candle file's name what to ask the service for, and fetches its newest candles.
 * The name yields the instrument, the bar and the download moment; the bar's shortest length turns
 * the time since a known candle into a count. The reply is then written as CSV text in memory and
 * parsed like a file, so live candles and saved ones go through the same reader.
 */
#include "workflow/live_candles.h"

#include <algorithm>
#include <stdexcept>

#include "net/https_client.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "workflow/candle_reply_reader.h"
#include "workflow/candle_url.h"
#include "workflow/csv_header.h"

namespace kd {

namespace {

// The largest reply taken: MAX_NEWEST_CANDLES candles take about 100 KB.
constexpr std::size_t MAX_REPLY_BYTES = std::size_t{8} << 20;

// The empty check is needed: std::all_of is true for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The shortest time a candle of `interval` lasts, in milliseconds.
std::int64_t shortest_ms(market::CandleInterval interval) {
  using Unit = market::CandleInterval::Unit;
  constexpr std::int64_t MINUTE = 60'000;
  std::int64_t unit = MINUTE;
  switch (interval.unit) {
    case Unit::minute:
      unit = MINUTE;
      break;
    case Unit::hour:
      unit = 60 * MINUTE;
      break;
    case Unit::day:
      unit = 24 * 60 * MINUTE;
      break;
    case Unit::week:
      unit = 7 * 24 * 60 * MINUTE;
      break;
    case Unit::month:
      // The shortest month, so that dividing by it never gives too few candles.
      unit = 28 * 24 * 60 * MINUTE;
      break;
  }
  // A count below 1 is taken as 1, which keeps the result above zero for the division in
  // newest_candles_count().
  return unit * std::max(1, interval.count);
}

}  // namespace

std::optional<LiveInstrument> live_instrument(std::string_view file_name) {
  const std::optional<market::DownloadStamp> stamp = market::download_stamp(file_name);
  if (!stamp) return std::nullopt;
  std::string_view name = file_name.substr(file_name.find_last_of('/') + 1);
  name.remove_suffix(4);  // ".csv": download_stamp() has read it
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = name.find('_', at);
    // After the last '_' the length is npos, which takes the rest of the name.
    parts.push_back(name.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // The moment is the last part, or the one before a number.
  std::size_t moment = parts.size() - 1;
  // In "BTC-USDT_1H_100x_20240102030405_2" the last part is "2", so the moment is the part before
  // it.
  if (parts[moment].size() != 14 && moment > 0) --moment;
  // At least three parts must precede the moment: instrument, bar, and count with its word.
  if (moment < 3 || parts[moment].size() != 14 || !all_digits(parts[moment])) return std::nullopt;
  const std::string_view bar = parts[moment - 2];
  if (!market::interval_named(bar)) return std::nullopt;
  LiveInstrument what;
  // Parts before the bar are joined again with '_', so an instrument id may itself contain one.
  for (std::size_t i = 0; i + 2 < moment; ++i) {
    if (i > 0) what.instrument += '_';
    what.instrument += parts[i];
  }
  if (what.instrument.empty()) return std::nullopt;
  what.bar = std::string(bar);
  what.interval = stamp->interval;
  what.downloaded_ms = stamp->at_ms;
  return what;
}

std::string newest_candles_url(const CandleService& service, const LiveInstrument& what,
                               std::size_t count) {
  return candle_url(service, what.instrument, what.bar, std::to_string(count));
}

std::size_t newest_candles_count(market::CandleInterval interval, std::int64_t since_ms,
                                 std::int64_t now_ms) {
  // With 1H candles, 10:00 to 12:30 is 2 whole hours, so 4 are asked for. The 2 added cover the
  // candles at both ends; a `since_ms` later than `now_ms` counts as no gap and gives 2.
  const std::int64_t gap = std::max<std::int64_t>(0, now_ms - since_ms) / shortest_ms(interval);
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(gap + 2, 2, static_cast<std::int64_t>(MAX_NEWEST_CANDLES)));
}

NewestCandles fetch_newest_candles(const CandleService& service, const LiveInstrument& what,
                                   std::size_t count, std::stop_token stop) {
  HttpsOptions options = candle_service_options(service);
  options.max_body_bytes = MAX_REPLY_BYTES;
  options.stop = stop;
  const HttpsResponse reply = https_get(newest_candles_url(service, what, count), options);
  const CandleRows rows = parse_candle_reply(reply.body);
  // Checked before the CSV text is built, so that the service's own message reaches the user.
  if (rows.empty()) {
    std::string message = tr("empty_data");
    if (!rows.message().empty()) message += ": " + rows.message();
    throw std::runtime_error(message);
  }
  // The rows become the text of a candle file, which the one reader reads:
  // their times on the file's local clock, their prices with the decimals
  // the service wrote.
  std::string text = csv_header_row();
  for (std::size_t i = 0; i < rows.size(); ++i) rows.append_csv_row(text, i);
  NewestCandles newest;
  // The parser fills in the precision through the pointer while it returns the candles.
  newest.candles = market::parse_candle_csv(text, &newest.precision);
  return newest;
}

}  // namespace kd
