// The candle rows of the candle service's reply, kept compactly as the text
// their CSV lines will have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "market/candle_file.h"

namespace kd {

// The order of a reply's rows is judged as a file's is.
using market::is_oldest_first;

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

}  // namespace kd
