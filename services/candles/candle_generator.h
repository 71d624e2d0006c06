// Synthetic candles for the local candle data service.
//
// Prices follow a seeded random walk, so the same instrument and interval
// always give the same candle for the same start time, whatever the moment of
// the request and however many candles are asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kd::candles {

enum class Market { spot, swap };

// A pair quoted in USDT: spot ("BTC-USDT") or perpetual swap ("BTC-USDT-SWAP").
struct Instrument {
  std::string id;
  std::string base;
  Market market = Market::spot;
};

// Reads an instrument id: a base currency of 1 to 15 upper-case letters or
// digits (not USDT itself), then "-USDT" or "-USDT-SWAP". Returns nothing for
// anything else.
std::optional<Instrument> parse_instrument(std::string_view id);

// How candle boundaries are laid out in UTC.
enum class Calendar {
  fixed,  // multiples of the length since 1970-01-01 00:00
  week,   // Mondays 00:00
  month,  // the first day of each month 00:00
};

struct Interval {
  std::string_view name;
  Calendar calendar;
  std::int64_t length_ms;  // for months, the mean length of a Gregorian month
};

// The supported intervals, shortest first: 1m 3m 5m 15m 30m 1H 2H 4H 6H 12H
// 1D 1W 1M.
std::span<const Interval> intervals();

// The interval with this exact name, or nullptr.
const Interval* find_interval(std::string_view name);

// Candles of an interval are numbered from 0, the first one that starts at or
// after 1970-01-01 00:00 UTC. candle_index gives the number of the candle that
// contains a time (negative before candle 0); candle_start gives the start of
// a candle in epoch milliseconds.
std::int64_t candle_index(const Interval& interval, std::int64_t time_ms);
std::int64_t candle_start(const Interval& interval, std::int64_t index);

// One candle as the service writes it: numbers already formatted with the
// instrument's decimals.
struct Candle {
  std::int64_t start_ms = 0;
  std::string open;
  std::string high;
  std::string low;
  std::string close;
  std::string volume;       // in the base currency
  std::string volume_base;  // in the base currency
  std::string turnover;     // in USDT
  bool closed = true;
};

// Up to `count` candles, newest first, ending with the candle that contains
// `now_ms`, which is still forming (closed == false). History begins with
// candle 0, so a count reaching further back gives all candles since then.
std::vector<Candle> generate_candles(const Instrument& instrument, const Interval& interval,
                                     std::size_t count, std::int64_t now_ms);

// Hands the candles generate_candles gives, in the same order, to `each` one
// at a time without keeping them: the candle it receives is reused for the
// next one. Returns how many there were.
std::size_t for_each_candle(const Instrument& instrument, const Interval& interval,
                            std::size_t count, std::int64_t now_ms,
                            const std::function<void(const Candle&)>& each);

}  // namespace kd::candles
