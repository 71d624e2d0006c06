/*
 * Decides from a candle file's name and its newest candle's time whether that candle was still
 * open when the file was written, and splits it off if so. The name is taken apart from its right
 * end into a moment and an interval; the time text becomes up to two epoch values; the candle's
 * computed end is then compared with the moment. Both times pass through the same local clock
 * lookup, so the process's time zone must be the one the file was written in.
 */
#include "market/forming_candle.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "market/civil_time.h"

namespace kd::market {
namespace {

constexpr std::int64_t MINUTE_MS = 60'000;
constexpr std::int64_t HOUR_MS = 60 * MINUTE_MS;
constexpr std::int64_t DAY_MS = 24 * HOUR_MS;

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks neither bounds nor digits: callers must have tested the length and run all_digits over
// the same characters.
int number_at(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The readings of a local wall-clock time in milliseconds since the epoch,
// earliest first: none for a time the clock skips, two in the hour it
// repeats, one otherwise.
struct Readings {
  // Only the first `count` entries mean anything; with two, ms[0] is the smaller.
  std::int64_t ms[2] = {0, 0};
  int count = 0;
};

// The readings of the local wall-clock time in `wanted`, read as standard
// and as summer time and kept when the local clock shows them as `wanted`.
Readings local_readings(const std::tm& wanted) {
  Readings readings;
  // A summer time flag that does not fit the date makes mktime shift the hour, so each result must
  // be turned back and compared. In a repeated hour flags 0 and 1 can both pass, with different
  // moments; -1 leaves the choice to the library.
  for (const int dst : {0, 1, -1}) {
    // mktime rewrites its argument, so each try needs a fresh copy and `wanted` stays intact for
    // the comparison.
    std::tm attempt = wanted;
    attempt.tm_isdst = dst;
    const std::time_t seconds = std::mktime(&attempt);
    std::tm shown{};
    if (localtime_r(&seconds, &shown) == nullptr) continue;
    // Besides skipped hours, this drops dates that do not exist: mktime rolls 30 February into
    // March, and the day no longer matches.
    if (shown.tm_year != wanted.tm_year || shown.tm_mon != wanted.tm_mon ||
        shown.tm_mday != wanted.tm_mday || shown.tm_hour != wanted.tm_hour ||
        shown.tm_min != wanted.tm_min || shown.tm_sec != wanted.tm_sec) {
      continue;
    }
    const std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
    // Outside a repeated hour several flags may lead to the same moment, which must not count as a
    // second reading.
    if (readings.count == 1 && readings.ms[0] != ms) {
      readings.ms[1] = std::max(ms, readings.ms[0]);
      readings.ms[0] = std::min(ms, readings.ms[0]);
      readings.count = 2;
    } else if (readings.count == 0) {
      readings.ms[0] = ms;
      readings.count = 1;
    }
  }
  return readings;
}

Readings wall_time_readings(int year, int month, int day, int hour, int minute, int second) {
  // The time of day needs upper limits only, as its parts come from pairs of digits and cannot be
  // negative. Day 31 passes for every month here; local_readings rejects it where the month is
  // shorter.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return {};
  }
  std::tm wanted{};
  wanted.tm_year = year - 1900;
  wanted.tm_mon = month - 1;
  wanted.tm_mday = day;
  wanted.tm_hour = hour;
  wanted.tm_min = minute;
  wanted.tm_sec = second;
  return local_readings(wanted);
}

std::optional<std::int64_t> earliest(const Readings& readings) {
  if (readings.count == 0) return std::nullopt;
  return readings.ms[0];
}

// The readings of a time text as candle files write it.
Readings text_readings(std::string_view text) {
  const auto separator = [&text](std::size_t pos, char wanted) { return text[pos] == wanted; };
  // Must come before the checks below, which index the text without testing bounds. The lengths
  // are a date alone, a time to the minute and a time to the second.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return {};
  if (!all_digits(text.substr(0, 4)) || !separator(4, '-') || !all_digits(text.substr(5, 2)) ||
      !separator(7, '-') || !all_digits(text.substr(8, 2))) {
    return {};
  }
  int hour = 0, minute = 0, second = 0;
  if (text.size() > 10) {
    if ((!separator(10, ' ') && !separator(10, 'T')) || !all_digits(text.substr(11, 2)) ||
        !separator(13, ':') || !all_digits(text.substr(14, 2))) {
      return {};
    }
    hour = number_at(text, 11, 2);
    minute = number_at(text, 14, 2);
    if (text.size() == 19) {
      if (!separator(16, ':') || !all_digits(text.substr(17, 2))) return {};
      second = number_at(text, 17, 2);
    }
  }
  return wall_time_readings(number_at(text, 0, 4), number_at(text, 5, 2), number_at(text, 8, 2),
                            hour, minute, second);
}

// True when a candle of `interval` may start at `ms`: the service's
// boundaries are whole multiples of the length from the epoch (midnight
// UTC), Mondays 00:00 UTC for weeks, the first of the month 00:00 UTC for
// months.
bool starts_a_candle(CandleInterval interval, std::int64_t ms) {
  using Unit = CandleInterval::Unit;
  switch (interval.unit) {
    case Unit::minute:
    case Unit::hour:
    case Unit::day:
      // The end of a candle starting at 0 is the interval's length: 4H gives 14,400,000 ms.
      return ms % (candle_end_ms(interval, 0)) == 0;
    case Unit::week:
      return (ms - 4 * DAY_MS) % (7 * DAY_MS) == 0;  // 1970-01-05 was a Monday
    case Unit::month:
      break;
  }
  using namespace std::chrono;
  if (ms % DAY_MS != 0) return false;
  return year_month_day{sys_days{days{floor_div(ms, DAY_MS)}}}.day() == day{1};
}

// A character that ends a file name quoted in a message, looking back from
// its ".csv": a blank, a quote, a bracket, a slash, or any character beyond
// ASCII (such as a full-width bracket). The part of a name that
// download_stamp reads is ASCII.
bool ends_a_name(char c) {
  static constexpr std::string_view STOPS = " \t\r\n\"'()[]{}<>/\\";
  // Plain char may be signed, which would make bytes beyond ASCII negative and the comparison
  // false without the cast.
  return static_cast<unsigned char>(c) >= 0x80 || STOPS.find(c) != std::string_view::npos;
}

// Tested on the character after ".csv", so that ".csv2" or ".csv_old" does not count as the end of
// a name while ".csv." or ".csv)" does.
bool is_name_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

std::optional<CandleInterval> interval_named(std::string_view text) {
  using Unit = CandleInterval::Unit;
  static constexpr struct {
    std::string_view text;
    Unit unit;
    int count;
  } INTERVALS[] = {
      {"1m", Unit::minute, 1},   {"3m", Unit::minute, 3},   {"5m", Unit::minute, 5},
      {"15m", Unit::minute, 15}, {"30m", Unit::minute, 30}, {"1H", Unit::hour, 1},
      {"2H", Unit::hour, 2},     {"4H", Unit::hour, 4},     {"6H", Unit::hour, 6},
      {"12H", Unit::hour, 12},   {"1D", Unit::day, 1},      {"1W", Unit::week, 1},
      {"1M", Unit::month, 1},
  };
  for (const auto& interval : INTERVALS) {
    if (interval.text == text) return CandleInterval{interval.unit, interval.count};
  }
  return std::nullopt;
}

std::int64_t candle_end_ms(CandleInterval interval, std::int64_t start_ms) {
  using Unit = CandleInterval::Unit;
  switch (interval.unit) {
    case Unit::minute:
      return start_ms + interval.count * MINUTE_MS;
    case Unit::hour:
      return start_ms + interval.count * HOUR_MS;
    case Unit::day:
      return start_ms + interval.count * DAY_MS;
    case Unit::week:
      return start_ms + interval.count * 7 * DAY_MS;
    case Unit::month:
      break;
  }
  using namespace std::chrono;
  // The start's UTC month sets the length: 2024-02-01 gains 29 days and ends on 1 March. A start
  // later in the month keeps its offset, so 15 February ends on 15 March.
  const year_month_day date{sys_days{days{floor_div(start_ms, DAY_MS)}}};
  const year_month_day_last last{date.year(), month_day_last{date.month()}};
  return start_ms + static_cast<std::int64_t>(static_cast<unsigned>(last.day())) * DAY_MS;
}

std::optional<std::int64_t> local_time_ms(std::string_view text) {
  return earliest(text_readings(text));
}

std::optional<DownloadStamp> download_stamp(std::string_view file_name) {
  // Folders go first, so that an underscore in a path is not taken for a separator in the name.
  if (const std::size_t slash = file_name.find_last_of("/\\"); slash != std::string_view::npos) {
    file_name.remove_prefix(slash + 1);
  }
  constexpr std::string_view EXTENSION = ".csv";
  if (!file_name.ends_with(EXTENSION)) return std::nullopt;
  std::string_view rest = file_name.substr(0, file_name.size() - EXTENSION.size());
  // Takes the last "_"-separated part off `rest`.
  const auto last_part = [&rest]() -> std::optional<std::string_view> {
    // Without an underscore `rest` stays as it is and nothing is returned, so the leading piece of
    // the name is never consumed as a part.
    const std::size_t underscore = rest.rfind('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const std::string_view part = rest.substr(underscore + 1);
    rest = rest.substr(0, underscore);
    return part;
  };
  std::optional<std::string_view> moment = last_part();
  // A trailing number of any length but fourteen is dropped, once: "x_4H_300_20240301083000_2.csv"
  // loses the "2" and goes on with the moment.
  if (moment && moment->size() != 14 && all_digits(*moment)) moment = last_part();  // "_2"
  if (!moment || moment->size() != 14 || !all_digits(*moment)) return std::nullopt;
  const std::optional<std::string_view> count = last_part();
  // Only the first character has to be a digit; the count's value is not used.
  if (!count || count->empty() || count->front() < '0' || count->front() > '9') {
    return std::nullopt;
  }
  const std::optional<std::string_view> bar = last_part();
  if (!bar || rest.empty()) return std::nullopt;
  const std::optional<CandleInterval> interval = interval_named(*bar);
  if (!interval) return std::nullopt;
  const std::string_view m = *moment;
  // In a repeated hour the earlier reading stands, so a candle ending between the two readings
  // counts as forming.
  const std::optional<std::int64_t> at =
      earliest(wall_time_readings(number_at(m, 0, 4), number_at(m, 4, 2), number_at(m, 6, 2),
                                  number_at(m, 8, 2), number_at(m, 10, 2), number_at(m, 12, 2)));
  if (!at) return std::nullopt;
  return DownloadStamp{*interval, *at};
}

std::string_view find_candle_file_name(std::string_view text) {
  constexpr std::string_view EXTENSION = ".csv";
  for (std::size_t at = text.find(EXTENSION); at != std::string_view::npos;
       at = text.find(EXTENSION, at + 1)) {
    const std::size_t end = at + EXTENSION.size();
    if (end < text.size() && is_name_character(text[end])) continue;
    // Walks back to the nearest stop character. A name with letters beyond ASCII is therefore
    // returned from just after the last of them, as a view into `text` that lives no longer than
    // its characters.
    std::size_t start = at;
    while (start > 0 && !ends_a_name(text[start - 1])) --start;
    const std::string_view name = text.substr(start, end - start);
    // A ".csv" whose name does not parse is passed over and the search goes on to the next.
    if (download_stamp(name)) return name;
  }
  return {};
}

// The comparison is strict: a 4H candle from 08:00 is forming at 11:59:59 and closed at 12:00:00.
bool is_forming(std::string_view file_name, std::int64_t newest_start_ms) {
  const std::optional<DownloadStamp> stamp = download_stamp(file_name);
  return stamp && candle_end_ms(stamp->interval, newest_start_ms) > stamp->at_ms;
}

std::optional<std::int64_t> candle_start_ms(CandleInterval interval, std::string_view text) {
  const Readings readings = text_readings(text);
  // Readings come earliest first, so the earlier wins when both are boundaries. When neither is,
  // the earlier is still returned, so a result is no proof that the time lies on a boundary.
  for (int i = 0; i < readings.count; ++i) {
    if (starts_a_candle(interval, readings.ms[i])) return readings.ms[i];
  }
  return earliest(readings);
}

bool is_forming(std::string_view file_name, std::string_view newest_time) {
  const std::optional<DownloadStamp> stamp = download_stamp(file_name);
  if (!stamp) return false;
  // The name has to be parsed first, since its interval decides which reading of a repeated hour
  // is taken.
  const std::optional<std::int64_t> start = candle_start_ms(stamp->interval, newest_time);
  return start && candle_end_ms(stamp->interval, *start) > stamp->at_ms;
}

ClosedCandles without_forming(CandleSeries series, std::string_view file_name) {
  ClosedCandles parted;
  // back() on an empty vector is undefined, and lists of unequal length would pair the candle with
  // another one's time; in both cases the series is passed on whole.
  if (!series.candles.empty() && series.times.size() == series.candles.size() &&
      is_forming(file_name, series.times.back())) {
    // The candle and its time must be taken out before the pops destroy them; both lists shrink
    // together to stay aligned.
    parted.forming = FormingCandle{series.candles.back(), std::move(series.times.back())};
    series.candles.pop_back();
    series.times.pop_back();
  }
  parted.closed = std::move(series);
  return parted;
}

}  // namespace kd::market
