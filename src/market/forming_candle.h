// Whether the newest candle of a candle file had closed when the file was
// downloaded. The program names every file after the moment of its download
// (fourteen digits of local time) and the interval of its candles, so the
// name alone tells where the newest candle ends and whether that was still
// to come. A candle still forming then holds the prices of part of its
// period only: its close is the price so far, its volume a part of the
// whole. Figures read from it as from a closed candle mislead, so readers
// set it apart. Pure: the answer depends on the texts given and on the local
// time zone, which is how the file's times were written.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "market/candle_table.h"

namespace kd::market {

// A candle interval as the candle service names it.
struct CandleInterval {
  enum class Unit { minute, hour, day, week, month };
  Unit unit = Unit::minute;
  int count = 1;
};

// The interval named by `text`: one of 1m 3m 5m 15m 30m 1H 2H 4H 6H 12H 1D
// 1W 1M, exactly (case matters: "1m" is a minute, "1M" a month). Nothing for
// any other text.
std::optional<CandleInterval> interval_named(std::string_view text);

// The end (the start of the next candle) of the candle of `interval` that
// starts at `start_ms`, in milliseconds since the epoch. Minutes, hours,
// days and weeks have their fixed lengths: the service starts them at whole
// multiples of their length in UTC, weeks on Mondays, so a local clock's
// changes to and from summer time do not move them. A month is as long as
// the month of its start in UTC (the service starts months on their first
// day at 00:00 UTC).
std::int64_t candle_end_ms(CandleInterval interval, std::int64_t start_ms);

// The local wall-clock time `text` ("YYYY-MM-DD HH:MM:SS", or without the
// seconds or without the time of day, as candle files write times) in
// milliseconds since the epoch. In the hour a change back from summer time
// repeats, the earlier of its two readings; nothing for a time the local
// clock never shows (skipped by a change to summer time) or a text of
// another form.
std::optional<std::int64_t> local_time_ms(std::string_view text);

// The start of a candle of `interval` that a file gives as the local time
// `text`: local_time_ms, except that in the hour the clock repeats the
// reading on one of the service's candle boundaries is taken (a 2H candle
// starts at an even hour of UTC), and the earlier when both are.
std::optional<std::int64_t> candle_start_ms(CandleInterval interval, std::string_view text);

// What a candle file's name says about its download: the interval of its
// candles and the moment it was written, in milliseconds since the epoch.
struct DownloadStamp {
  CandleInterval interval;
  std::int64_t at_ms = 0;
};

// The stamp of the file named `file_name` (a name or a path): the name ends
// in "_" interval "_" count and word "_" fourteen digits of local time
// (year, month, day, hour, minute, second) ".csv", possibly with "_" and a
// number before ".csv" (a second file written in the same second). Nothing
// when the name is not of that form, names no interval of interval_named or
// no moment the local clock shows: such a file (renamed, or written by
// another program) says nothing of its download.
std::optional<DownloadStamp> download_stamp(std::string_view file_name);

// The first name in `text` that download_stamp reads: a run of ASCII
// characters other than blanks, quotes, brackets and slashes, ending in
// ".csv". Empty
// when there is none. A chat message that carries its file's name thus
// tells whether the file's newest candle was forming.
std::string_view find_candle_file_name(std::string_view text);

// True when the candle starting at `newest_start_ms` had not ended at the
// download of the file named `file_name`. False when the name does not say
// (download_stamp): such a file is taken as all closed.
bool is_forming(std::string_view file_name, std::int64_t newest_start_ms);

// The same for a newest candle whose start is the local time `newest_time`
// as the file writes it, read by candle_start_ms. False when the name does
// not say or the time cannot be read.
bool is_forming(std::string_view file_name, std::string_view newest_time);

// The newest candle of a series, set apart because it was forming, with its
// time as the text writes it.
struct FormingCandle {
  Candle candle;
  std::string time;
};

// A series with its forming candle set apart.
struct ClosedCandles {
  CandleSeries closed;                   // the closed candles, oldest first
  std::optional<FormingCandle> forming;  // the newest candle, when it was forming
};

// `series` (oldest first, as find_candles gives it) parted at its newest
// candle when that was forming at the download of `file_name`
// (is_forming of its time text). The decimals
// and counts stay those of the whole series. Nothing is set apart when the
// name does not say or the newest time cannot be read.
ClosedCandles without_forming(CandleSeries series, std::string_view file_name);

}  // namespace kd::market
