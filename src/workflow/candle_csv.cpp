#include "workflow/candle_csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/strings.h"
#include "shell/texts.h"

namespace kd {

namespace {

// How much of a text from the service a message quotes: a reply may hold a
// value of megabytes, and the message goes into a window and a console line.
constexpr std::size_t MAX_QUOTE = 64;

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Refuses `text` (a typed part of a file name) when it holds a slash, a
// backslash or a control character; the message quotes the text itself.
void check_name_part(std::string_view text) {
  const char* problem = nullptr;
  for (const char c : text) {
    if (c == '/' || c == '\\') {
      problem = "name_has_slash";
      break;
    }
    if (is_control(c)) {
      problem = "name_has_control";
      break;
    }
  }
  if (problem == nullptr) return;
  std::string shown;
  for (const char c : text) shown += is_control(c) ? '?' : c;
  throw std::runtime_error(fill(tr(problem), "\"" + shown + "\""));
}

// Writes `epoch_ms` as local "%Y-%m-%d %H:%M:%S" into `out` (at least 64
// bytes); returns the length, or 0 when the time cannot be shown.
std::size_t format_local_time(std::int64_t epoch_ms, char* out, std::size_t capacity) {
  std::int64_t seconds = epoch_ms / 1000;
  if (epoch_ms % 1000 < 0) --seconds;  // towards the past, also before 1970
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return 0;
  return std::strftime(out, capacity, "%Y-%m-%d %H:%M:%S", &local);
}

// The number of a row as the messages show it, counting from 1.
std::string row_number(std::size_t row) {
  return std::to_string(row + 1);
}

// "<candle row N>: <what>", where `what` is the text of `key` holding `value`.
std::string row_problem(std::size_t row, const char* key, const std::string& value) {
  return fill(tr("candle_row"), row_number(row)) + ": " + fill(tr(key), value);
}

}  // namespace

std::string instrument_id(std::string_view id, std::string_view suffix) {
  std::string out;
  out.reserve(id.size() + 1 + suffix.size());
  for (const char c : id) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  out += '-';
  out += suffix;
  return out;
}

void check_file_name_parts(const RunParameters& parameters) {
  check_name_part(parameters.id);
  check_name_part(parameters.suffix);
  check_name_part(parameters.bar);
  check_name_part(parameters.limit);
}

std::string candle_file_name(const RunParameters& parameters, std::time_t now) {
  check_file_name_parts(parameters);
  std::tm local{};
  char stamp[32] = "";
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local) == 0) {
    throw std::runtime_error(tr("current_time_not_local"));
  }
  return instrument_id(parameters.id, parameters.suffix) + "_" + parameters.bar + "_" +
         parameters.limit + tr("data_lines") + "_" + stamp + ".csv";
}

std::string local_time_text(std::int64_t epoch_ms) {
  char text[64];
  const std::size_t size = format_local_time(epoch_ms, text, sizeof text);
  if (size == 0) {
    throw std::runtime_error(fill(tr("time_not_local"), std::to_string(epoch_ms)));
  }
  return std::string(text, size);
}

std::string number_text(double value) {
  char text[64];
  // The shortest digits in exponent form give the decimal exponent.
  const auto scientific =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const std::string_view digits(text, static_cast<std::size_t>(scientific.ptr - text));
  const std::size_t e = digits.find('e');
  if (e == std::string_view::npos) return std::string(digits);  // inf or nan
  std::string_view exponent_text = digits.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (exponent < -4 || exponent >= 16) return std::string(digits);

  const auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  std::string out(text, fixed.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string csv_header_row() {
  std::string row;
  bool first = true;
  for (const char* key : {"time", "open", "high", "low", "close", "volume", "amount"}) {
    if (!first) row += ',';
    first = false;
    append_csv_field(row, tr(key));
  }
  row += "\r\n";
  return row;
}

bool is_oldest_first(std::int64_t first_ms, std::int64_t last_ms) {
  return first_ms < last_ms;
}

std::optional<int> saving_percent(std::size_t i, std::size_t n) {
  if (i % 10 != 0 || n == 0) return std::nullopt;
  return 70 + static_cast<int>(20 * i / n);
}

const CandleRows::Row& CandleRows::checked_list(std::size_t row) const {
  const Row& r = rows_.at(row);
  if (!r.is_list) throw std::runtime_error(fill(tr("row_not_list"), row_number(row)));
  return r;
}

std::int64_t CandleRows::time_ms(std::size_t row) const {
  const Row& r = checked_list(row);
  if (r.entries == 0) throw std::runtime_error(fill(tr("row_no_time"), row_number(row)));
  const Entry& entry = entries_[r.first_entry];
  const std::string_view value = text(entry);
  const bool digits_only =
      !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
  const bool integer = entry.kind() == Kind::integer || (entry.kind() == Kind::text && digits_only);
  if (!integer) {
    const std::string shown = entry.kind() == Kind::nested ? tr("list_or_object")
                              : entry.kind() == Kind::text ? "\"" + shorten(value, MAX_QUOTE) + "\""
                              : value.empty()              ? "null"
                                                           : std::string(value);
    throw std::runtime_error(row_problem(row, "time_not_integer", shown));
  }
  std::int64_t ms = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (error != std::errc() || end != value.data() + value.size()) {
    throw std::runtime_error(row_problem(row, "time_out_of_range", shorten(value, MAX_QUOTE)));
  }
  return ms;
}

void CandleRows::append_csv_row(std::string& out, std::size_t row) const {
  const Row& r = checked_list(row);
  if (r.entries < KEPT_ENTRIES) {
    // Both values are digits, so the first cannot hold the second's "{}".
    throw std::runtime_error(
        fill(fill(tr("row_too_short"), row_number(row)), std::to_string(r.entries)));
  }
  static constexpr std::size_t COLUMNS[] = {1, 2, 3, 4, 5, 7};
  for (const std::size_t column : COLUMNS) {
    if (entries_[r.first_entry + column].kind() == Kind::nested) {
      throw std::runtime_error(row_problem(row, "entry_nested", std::to_string(column)));
    }
  }
  char time[64];
  const std::size_t time_size = format_local_time(time_ms(row), time, sizeof time);
  if (time_size == 0) {
    throw std::runtime_error(row_problem(row, "its_time_not_local", std::to_string(time_ms(row))));
  }
  out.append(time, time_size);
  for (const std::size_t column : COLUMNS) {
    out += ',';
    append_csv_field(out, text(entries_[r.first_entry + column]));
  }
  out += "\r\n";
}

// Builds CandleRows from the parser's events (nlohmann's SAX interface), so
// that the rows never exist as a tree of JSON values and so that a number's
// text as sent is at hand: an integer beyond 64 bits reaches number_float
// with its digits, and those digits are what the file gets.
class CandleReplyReader {
 public:
  using json = nlohmann::json;

  // Reads `body` into `rows`, which get room for all of it first.
  CandleReplyReader(CandleRows& rows, std::string_view body) : rows_(rows) {
    rows_.reserve_for(body);
  }

  const std::string& failure() const { return failure_; }

  bool null() { return value(Kind::other, "", /*is_null=*/true); }
  bool boolean(bool on) { return value(Kind::other, on ? "True" : "False"); }
  bool number_integer(json::number_integer_t number) { return integer(number); }
  bool number_unsigned(json::number_unsigned_t number) { return integer(number); }
  bool number_float(json::number_float_t number, const json::string_t& sent) {
    // A float token without '.', 'e' or 'E' is an integer that did not fit
    // 64 bits; it keeps the text it was sent as.
    if (sent.find_first_of(".eE") == std::string::npos) return value(Kind::integer, sent);
    return value(Kind::other, number_text(number));
  }
  bool string(json::string_t& text) { return value(Kind::text, text); }
  bool binary(json::binary_t&) { return value(Kind::other, ""); }  // not produced by JSON text

  bool start_object(std::size_t) { return open(/*is_list=*/false); }
  bool key(json::string_t& name) {
    data_key_ = context_.size() == 1 && name == "data";
    msg_key_ = context_.size() == 1 && name == "msg";
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(/*is_list=*/true); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // The parser's message quotes the token it stopped at, which may be
    // the rest of a reply cut inside a text of megabytes.
    failure_ = tr("reply_not_json") + ": " + shorten(error.what(), 300);
    return false;
  }

 private:
  using Kind = CandleRows::Kind;
  // Where the parser is: in the reply object, in its "data" list, in a
  // candle row, or inside a value this reader does not look into.
  enum class Context : std::uint8_t { reply, data, row, skipped };

  template <typename Number>
  bool integer(Number number) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    return value(Kind::integer, std::string_view(text, static_cast<std::size_t>(end - text)));
  }

  bool fail(std::string message) {
    failure_ = std::move(message);
    return false;
  }

  void start_row(bool is_list) {
    if (rows_.rows_.size() >= MAX_COUNT || rows_.entries_.size() >= MAX_COUNT) {
      throw std::runtime_error(tr("reply_too_large"));
    }
    rows_.rows_.push_back({static_cast<std::uint32_t>(rows_.entries_.size()), 0, is_list});
  }

  void add_entry(Kind kind, std::string_view text) {
    CandleRows::Row& row = rows_.rows_.back();
    // A row is only ever told apart by having fewer than eight entries, so
    // the count stops at eight along with the entries kept.
    if (row.entries >= CandleRows::KEPT_ENTRIES) return;
    ++row.entries;
    if (text.size() >= MAX_TEXT_SIZE || rows_.text_.size() > MAX_COUNT - text.size()) {
      throw std::runtime_error(tr("reply_too_large"));
    }
    rows_.entries_.push_back(
        {static_cast<std::uint32_t>(rows_.text_.size()),
         static_cast<std::uint32_t>(text.size() << 2 | static_cast<std::uint32_t>(kind))});
    rows_.text_ += text;
  }

  // A later "data" member replaces an earlier one.
  void clear_rows() {
    rows_.rows_.clear();
    rows_.entries_.clear();
    rows_.text_.clear();
  }

  bool value(Kind kind, std::string_view text, bool is_null = false) {
    if (context_.empty()) return fail(tr("reply_not_object"));
    switch (context_.back()) {
      case Context::reply:
        if (data_key_) {
          data_key_ = false;
          if (!is_null) return fail(tr("reply_data_not_list"));
          clear_rows();
        }
        if (msg_key_) {
          msg_key_ = false;
          // A reason is shown to the user: a long one is cut short.
          rows_.message_ = kind == Kind::text && !is_null ? shorten(text, MAX_MESSAGE) : "";
        }
        return true;
      case Context::data:
        start_row(/*is_list=*/false);
        return true;
      case Context::row:
        add_entry(kind, text);
        return true;
      case Context::skipped:
        return true;
    }
    return true;
  }

  bool open(bool is_list) {
    if (context_.empty()) {
      if (is_list) return fail(tr("reply_not_object"));
      context_.push_back(Context::reply);
      return true;
    }
    Context inner = Context::skipped;
    switch (context_.back()) {
      case Context::reply:
        msg_key_ = false;
        if (data_key_) {
          data_key_ = false;
          if (!is_list) return fail(tr("reply_data_not_list"));
          clear_rows();
          inner = Context::data;
        }
        break;
      case Context::data:
        start_row(is_list);
        if (is_list) inner = Context::row;
        break;
      case Context::row:
        add_entry(Kind::nested, "");
        break;
      case Context::skipped:
        break;
    }
    context_.push_back(inner);
    return true;
  }

  bool close() {
    context_.pop_back();
    return true;
  }

  // What the compact rows can hold: offsets, counts and indexes below 2^32,
  // a single text below 2^30 bytes.
  static constexpr std::size_t MAX_COUNT = 0xFFFF'FFFFu;
  static constexpr std::size_t MAX_TEXT_SIZE = std::size_t{1} << 30;
  static constexpr std::size_t MAX_MESSAGE = 300;
  CandleRows& rows_;
  std::vector<Context> context_;
  bool data_key_ = false;
  bool msg_key_ = false;
  std::string failure_;
};

void CandleRows::reserve_for(std::string_view body) {
  // Every row opens with '[' and takes at least 17 bytes ("[1,2,3,4,5,6,7,8]"),
  // so this overestimates only by the brackets inside texts. Room that is
  // never written costs no resident memory; growing by doubling would hold
  // the old and the new block at once.
  const auto brackets = static_cast<std::size_t>(std::count(body.begin(), body.end(), '['));
  const std::size_t rows = std::min(brackets, body.size() / 17);
  rows_.reserve(rows);
  entries_.reserve(rows * KEPT_ENTRIES);
  text_.reserve(body.size());
}

CandleRows parse_candle_reply(std::string_view body) {
  CandleRows rows;
  CandleReplyReader reader(rows, body);
  if (!nlohmann::json::sax_parse(body.begin(), body.end(), &reader)) {
    throw std::runtime_error(reader.failure().empty() ? tr("reply_not_json") : reader.failure());
  }
  return rows;
}

}  // namespace kd
