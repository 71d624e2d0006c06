/*
 * Finds the first table of candles in a text that may hold other lines around it, and returns it
 * oldest first. find_candles() cuts the text into lines, splits each into fields and lets
 * read_row() judge them: the first full candle row opens the table, later rows with a time but bad
 * values are counted and skipped, and the first other non-blank line ends it. The nearest
 * non-blank line above the table then decides whether the language is set to Chinese.
 */
#include "market/candle_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "market/civil_time.h"
#include "market/number_text.h"
#include "shell/strings.h"

namespace kd::market {
namespace {

constexpr int MAX_PRICE_DECIMALS = 10;
constexpr int MAX_VOLUME_DECIMALS = 10;

// The fields of one CSV line. A field may be double-quoted, with a double
// quote inside written twice; blanks around a field are dropped. Nothing when
// a quote is not closed or text follows a closing quote.
std::optional<std::vector<std::string>> split_csv_line(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += line[i++];
      }
      // Lines are cut before fields are split, so a quoted field cannot run on into the next line.
      if (!closed) return std::nullopt;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i < line.size() && line[i] != ',') return std::nullopt;
      field = std::string(trim(field));
    } else {
      std::size_t end = line.find(',', i);
      if (end == std::string_view::npos) end = line.size();
      field = std::string(trim(line.substr(i, end - i)));
      i = end;
    }
    fields.push_back(std::move(field));
    // Checked before stepping over the comma, so "a," yields a second, empty field and an empty
    // line yields one empty field.
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return fields;
}

bool digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  for (std::size_t i = pos; i < pos + count; ++i) {
    // The bounds check lets callers ask for digits past the end of a short text and simply get
    // false.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD", optionally followed by " HH:MM" (or "THH:MM") and ":SS".
bool is_time(std::string_view text) {
  // Only these three lengths pass, which keeps the fixed indices below inside the text: 10 for the
  // date, 16 with minutes, 19 with seconds.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return false;
  if (!digits_at(text, 0, 4) || text[4] != '-' || !digits_at(text, 5, 2) || text[7] != '-' ||
      !digits_at(text, 8, 2)) {
    return false;
  }
  if (text.size() == 10) return true;
  if ((text[10] != ' ' && text[10] != 'T') || !digits_at(text, 11, 2) || text[13] != ':' ||
      !digits_at(text, 14, 2)) {
    return false;
  }
  return text.size() == 16 || (text[16] == ':' && digits_at(text, 17, 2));
}

// A finite, non-negative number filling the whole text.
std::optional<double> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also accepts "inf" and "nan" and stops quietly at trailing text such as the "x" in
  // "12x", hence the checks beyond its error code.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < 0) {
    return std::nullopt;
  }
  return value;
}

// The seconds of a text that is_time() accepts, its missing parts 0. The
// text is not checked for a real date: the day is counted on from the
// month's start as civil_seconds() does.
std::int64_t time_seconds(std::string_view text) {
  const auto number = [&](std::size_t at, std::size_t n) {
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  CivilTime t{number(0, 4), number(5, 2), number(8, 2), 0, 0, 0};
  if (text.size() >= 16) {
    t.hour = number(11, 2);
    t.minute = number(14, 2);
  }
  if (text.size() == 19) t.second = number(17, 2);
  return civil_seconds(t);
}

// A broken row starts with a time but lacks valid values, so it still belongs to the table; a row
// of kind other does not start with a time.
enum class RowKind { candle, broken, other };

// `time` points into the fields given to read_row(), so a Row must not outlive them. The values
// may be partly filled unless `kind` is candle.
struct Row {
  RowKind kind = RowKind::other;
  Candle candle{};
  std::string_view time;
  int price_decimals = 0;
  int volume_decimals = 0;
};

// The kind is set to broken as soon as the time is recognised and to candle only at the end, so
// each early return in between reports a broken row.
Row read_row(const std::optional<std::vector<std::string>>& fields) {
  Row row;
  if (!fields || fields->empty() || !is_time((*fields)[0])) return row;
  row.kind = RowKind::broken;
  // The time and five values are required; further columns, such as an amount, are ignored.
  if (fields->size() < 6) return row;
  double* const targets[] = {&row.candle.open, &row.candle.high, &row.candle.low, &row.candle.close,
                             &row.candle.volume};
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string& text = (*fields)[i + 1];
    const std::optional<double> value = read_number(text);
    if (!value) return row;
    *targets[i] = *value;
    // Decimals are counted in the text because the parsed double no longer tells how many digits
    // were written.
    const int decimals = decimals_of(text);
    if (i < 4) {
      row.price_decimals = std::max(row.price_decimals, std::min(decimals, MAX_PRICE_DECIMALS));
    } else {
      row.volume_decimals = std::min(decimals, MAX_VOLUME_DECIMALS);
    }
  }
  row.time = (*fields)[0];
  row.candle.time = time_seconds(row.time);
  row.kind = RowKind::candle;
  return row;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end leaves the text empty and so adds no extra line; blank lines in between are
  // kept as empty entries.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Applied to each line, not just the first, as a mark in front of a date would make is_time()
// refuse the row.
std::string_view without_bom(std::string_view line) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  if (line.starts_with(BOM)) line.remove_prefix(BOM.size());
  return line;
}

// One known name anywhere inside one field is enough, so a heading with a unit added to it still
// counts.
bool is_chinese_header(const std::vector<std::string>& fields) {
  static constexpr std::string_view NAMES[] = {"时间", "开盘",   "最高",  "最低",
                                               "收盘", "成交量", "成交额"};
  for (const std::string& field : fields) {
    for (const std::string_view name : NAMES) {
      if (field.find(name) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<CandleSeries> find_candles(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  CandleSeries series;
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = without_bom(lines[i]);
    if (first && trim(line).empty()) continue;
    // The row's time refers to its fields: they are kept while it is used.
    const std::optional<std::vector<std::string>> fields = split_csv_line(line);
    const Row row = read_row(fields);
    if (!first) {
      // Broken rows ahead of the first full candle are passed over here without being counted as
      // skipped.
      if (row.kind != RowKind::candle) continue;
      first = i;
    }
    if (row.kind == RowKind::other) break;
    if (row.kind == RowKind::broken) {
      ++series.skipped_rows;
      continue;
    }
    series.candles.push_back(row.candle);
    series.times.emplace_back(row.time);
    series.price_decimals = std::max(series.price_decimals, row.price_decimals);
    series.volume_decimals = std::max(series.volume_decimals, row.volume_decimals);
  }
  if (!first) return std::nullopt;

  // Walks upwards from the line above the first candle and stops at the first non-blank one,
  // header or not. When the table starts on the very first line the loop does not run and the
  // language keeps its default.
  for (std::size_t i = *first; i-- > 0;) {
    const std::string_view line = without_bom(lines[i]);
    if (trim(line).empty()) continue;
    const auto header = split_csv_line(line);
    if (header && header->size() >= 6 && is_chinese_header(*header)) {
      series.language = Language::chinese;
    }
    break;
  }

  // The times have fixed-width fields from year to second, so texts of the same form compare in
  // time order. There is at least one entry, since `first` is set only by a row that is then
  // added. Both lists are reversed together to keep each time at its candle's index.
  if (series.times.front() > series.times.back()) {
    std::reverse(series.candles.begin(), series.candles.end());
    std::reverse(series.times.begin(), series.times.end());
  }
  return series;
}

}  // namespace kd::market
