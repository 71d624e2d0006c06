// Fuzzes the candle service's reply on its way to CSV text: the reply is
// read, every row's time is taken, every row is written as a CSV line, and
// the order of the first and last rows is decided, as a download does. The
// reply is read three ways, whole, as a stream of small pieces and by the
// general-purpose JSON parser, and all three must give the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "workflow/candle_reply_reader.h"
#include "workflow/local_time_text.h"

FUZZ_IN_UTC()

namespace {

// Hands `text` over in pieces of 1 to 13 bytes, as a reply may arrive.
class PiecewiseBuffer : public std::streambuf {
 public:
  explicit PiecewiseBuffer(std::string_view text) : text_(text) {}

 protected:
  int_type underflow() override {
    if (at_ >= text_.size()) return traits_type::eof();
    const std::size_t size = std::min<std::size_t>(1 + (at_ * 7) % 13, text_.size() - at_);
    char* piece = text_.data() + at_;
    at_ += size;
    setg(piece, piece, piece + size);
    return traits_type::to_int_type(*piece);
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// The reason and every row as written (or the reason it cannot be).
std::string written(const kd::CandleRows& rows) {
  std::string out = rows.message();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    out += '\n';
    try {
      rows.append_csv_row(out, row);
    } catch (const std::runtime_error& error) {
      out += error.what();
    }
  }
  return out;
}

// What reading a reply gives: "refused", or what written() gives.
std::string reading_of(const std::function<kd::CandleRows()>& read) {
  try {
    return written(read());
  } catch (const std::runtime_error&) {
    return "refused";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  // Only std::runtime_error may be thrown; anything else escapes and is a
  // finding.
  const std::string general = reading_of([&] { return kd::parse_candle_reply_generally(body); });
  FUZZ_CHECK(reading_of([&] {
               PiecewiseBuffer pieces(body);
               std::istream stream(&pieces);
               return kd::parse_candle_reply(stream);
             }) == general,
             "a reply read in pieces gives what the general parser gives");

  kd::CandleRows rows;
  try {
    rows = kd::parse_candle_reply(body);
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(general == "refused", "the general parser refuses the reply too");
    return 0;
  }
  FUZZ_CHECK(written(rows) == general, "the reply read whole gives what the general parser gives");

  // The reason shown to the user is cut short ("…" is three bytes).
  FUZZ_CHECK(rows.message().size() <= 500 + 3, "the reason is cut to 500 bytes");

  std::string csv;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    bool has_time = false;
    std::int64_t time = 0;
    try {
      time = rows.time_ms(row);
      has_time = true;
    } catch (const std::runtime_error&) {
    }
    const std::size_t before = csv.size();
    try {
      rows.append_csv_row(csv, row);
    } catch (const std::runtime_error&) {
      FUZZ_CHECK(csv.size() == before, "a refused row must add nothing");
      continue;
    }
    FUZZ_CHECK(has_time, "a written row has a time");
    const std::string line = csv.substr(before);
    FUZZ_CHECK(line.ends_with("\r\n"), "a line ends in CRLF");
    FUZZ_CHECK(line.starts_with(kd::local_time_text(time) + ","), "a line starts with its time");
  }

  if (!rows.empty()) {
    try {
      const std::int64_t first = rows.time_ms(0);
      const std::int64_t last = rows.time_ms(rows.size() - 1);
      FUZZ_CHECK(kd::is_oldest_first(first, last) == (first < last), "the order follows the times");
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
