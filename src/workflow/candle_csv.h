// The candle CSV file: reading the candle service's reply, the text of each
// value, the file's name and layout, and the arithmetic of the saving
// progress. Everything here is pure: no network, no files, no windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/candle_file.h"
#include "workflow/run_parameters.h"

namespace kd {

// The order of a reply's rows is judged as a file's is.
using market::is_oldest_first;

// The instrument id: `id` with its ASCII letters upper-cased, "-" and
// `suffix`; "btc" and "USDT-SWAP" give "BTC-USDT-SWAP".
std::string instrument_id(std::string_view id, std::string_view suffix);

// Throws std::runtime_error naming the text when one of the typed texts that
// make up the file name (id, suffix, bar, limit) holds '/', '\\' or a control
// character (below 0x20, or 0x7f). This keeps the file in the working folder
// and its name printable, whatever was typed.
void check_file_name_parts(const RunParameters& parameters);

// The CSV file's name: the instrument id, "_", bar, "_", limit, the
// `data_lines` text of the current language, "_", `now` as local time
// "%Y%m%d%H%M%S" and ".csv". Checks the parts first (check_file_name_parts).
std::string candle_file_name(const RunParameters& parameters, std::time_t now);

// `epoch_ms` (milliseconds since the Unix epoch) as local time
// "%Y-%m-%d %H:%M:%S"; the fraction of a second is dropped, rounding towards
// the past. Throws std::runtime_error when the time cannot be shown.
std::string local_time_text(std::int64_t epoch_ms);

// The text of a JSON number that is not an integer: the shortest decimal
// text that reads back as the same double; exponent form ("1e-05", "1e+16")
// when the magnitude is below 1e-4 or from 1e16 on, else plain digits with
// ".0" after a whole value ("1.0", "-0.0", "1000000000000000.0").
std::string number_text(double value);

// Appends `field` to `out`, in double quotes (with its own double quotes
// doubled) when it holds a comma, a double quote, CR or LF; as it is
// otherwise.
void append_csv_field(std::string& out, std::string_view field);

// The header row in the current language: the texts of time, open, high,
// low, close, volume and amount, comma-separated, ending in CRLF.
std::string csv_header_row();

// The saving progress after writing row `i` (counting from 0) of `n`:
// 70 + floor(20 * i / n) after every tenth row (i = 0, 10, 20, ...), nothing
// after the others.
std::optional<int> saving_percent(std::size_t i, std::size_t n);

// The candle rows of a reply, in the order received. Each row is kept as the
// text its entries will have in the CSV file (entries 1 to 5 and 7, quoted
// where needed and joined by commas) and its start time, so that a row takes
// little more than its part of the file and writing is cheap: about 80 bytes
// a candle, against the 100 the reply sends. The texts are kept in blocks of
// a fixed size and the rows in a list of blocks, so that neither is ever
// copied to grow. A row that is malformed (not a list, too short, a bad
// time) is accepted here and refused when it is used, with a message naming
// the row (its position in the reply, counting from 1).
class CandleRows {
 public:
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  // The reply's member "msg" (the last one, if repeated) when it is a text,
  // cut to 500 bytes; empty otherwise. A service puts its reason there
  // when it cannot serve candles.
  const std::string& message() const { return message_; }

  // The start time of row `row`: its entry 0, a JSON integer or a text of
  // decimal digits, in milliseconds since the epoch. Throws
  // std::runtime_error otherwise.
  std::int64_t time_ms(std::size_t row) const;

  // Appends row `row` as one CSV line ending in CRLF: the time as local
  // time, then entries 1, 2, 3, 4, 5 and 7 as their texts. Throws
  // std::runtime_error, and appends nothing, when the row is not a list of
  // at least eight entries, its time is bad, or a used entry is a list or an
  // object.
  void append_csv_row(std::string& out, std::size_t row) const;

 private:
  friend class CandleReplyReader;

  // Why a row cannot be written, in the order the checks are made.
  enum class RowFault : std::uint8_t { none, not_list, too_short, nested };
  // Why a row has no time.
  enum class TimeFault : std::uint8_t { none, no_time, not_integer, out_of_range };
  // What is wrong with a malformed row, kept aside: well-formed rows, all
  // but a few at most, pay nothing for it.
  struct Fault {
    RowFault row = RowFault::none;
    std::size_t detail = 0;  // the entry count (too_short) or the column (nested)
    TimeFault time = TimeFault::none;
    bool time_nested = false;  // the time entry is a list or an object
    std::string time_shown;    // the time entry as a message quotes it
  };
  struct Row {
    std::int64_t time_ms;  // valid when the row has no fault
    std::uint32_t block;   // where its text is: blocks_[block]
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t fault;  // 0, or 1 + the index of its fault in faults_
  };

  const Row& checked_row(std::size_t row) const;
  [[noreturn]] void throw_time_fault(std::size_t row, const Fault& fault) const;
  // Keeps `text` as the text of a new row and returns where it is.
  Row store(std::string_view text);
  void clear();

  std::deque<Row> rows_;
  std::vector<std::string> blocks_;
  std::vector<Fault> faults_;
  std::string message_;
};

// Reads the candle service's reply: a JSON object whose member "data" (the
// last one, if repeated) is the list of candle rows, and whose member "msg"
// may give a reason (see CandleRows::message); a missing or null "data"
// gives no rows. Integers beyond 64 bits keep the digits as sent.
// Throws std::runtime_error when the reply is not JSON, not an object, or its
// "data" is not a list.
CandleRows parse_candle_reply(std::string_view body);

// The same for a reply read from `body` as it arrives, so that the reply
// itself is never held whole: only the rows are kept.
CandleRows parse_candle_reply(std::istream& body);

// The same reading through nlohmann's general-purpose JSON parser, several
// times slower: the reference that the reader above is checked against. The
// rows and reason are the same; a refusal's detail is worded otherwise.
CandleRows parse_candle_reply_generally(std::string_view body);

}  // namespace kd
