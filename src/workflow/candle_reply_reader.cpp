#include "workflow/candle_reply_reader.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/strings.h"
#include "shell/texts.h"
#include "workflow/csv_field.h"
#include "workflow/json_events.h"
#include "workflow/json_number_text.h"

namespace kd {

namespace {

// How much of a text from the service a message quotes: a reply may hold a
// value of megabytes, and the message goes into a window and a console line.
constexpr std::size_t MAX_QUOTE = 64;

}  // namespace

// Builds CandleRows from the parser's events (nlohmann's SAX interface), so
// that the rows never exist as a tree of JSON values and so that a number's
// text as sent is at hand: an integer beyond 64 bits reaches number_float
// with its digits, and those digits are what the file gets. Each row is
// gathered in a scratch text and kept when it ends.
class CandleReplyReader {
 public:
  using json = nlohmann::json;

  explicit CandleReplyReader(CandleRows& rows) : rows_(rows) {}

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
  // The byte is counted from 1, as an editor counts columns.
  void syntax_error(std::size_t offset, std::string_view what) {
    failure_ = tr("reply_not_json") + ": syntax error at byte " + std::to_string(offset + 1) +
               ": " + std::string(what);
  }

 private:
  // How an entry was sent.
  enum class Kind : std::uint8_t {
    text,     // a JSON string, kept unchanged
    integer,  // a JSON integer, in decimal digits as sent
    other,    // another number, null, true or false, already as its text
    nested,   // a list or an object
  };
  using Fault = CandleRows::Fault;
  using RowFault = CandleRows::RowFault;
  using TimeFault = CandleRows::TimeFault;
  // Where the parser is: in the reply object, in its "data" list, in a
  // candle row, or inside a value this reader does not look into.
  enum class Context : std::uint8_t { reply, data, row, skipped };
  // Entries 0 to 7 are looked at; the count of a row stops at eight.
  static constexpr std::size_t KEPT_ENTRIES = 8;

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
    if (rows_.rows_.size() >= MAX_COUNT) throw std::runtime_error(tr("reply_too_large"));
    is_list_ = is_list;
    entries_ = 0;
    nested_column_ = 0;
    text_.clear();
    time_ms_ = 0;
    time_fault_ = TimeFault::none;
    time_nested_ = false;
    time_shown_.clear();
  }

  // Entry 0 is the time; entries 1 to 5 and 7 go into the file, entry 6
  // (the volume once more) does not.
  void add_entry(Kind kind, std::string_view text) {
    if (entries_ >= KEPT_ENTRIES) return;
    const std::size_t column = entries_++;
    if (column == 0) {
      read_time(kind, text);
    } else if (column != 6) {
      if (kind == Kind::nested) {
        if (nested_column_ == 0) nested_column_ = column;
        return;
      }
      text_ += ',';
      append_csv_field(text_, text);
      if (text_.size() > MAX_COUNT) throw std::runtime_error(tr("reply_too_large"));
    }
  }

  void read_time(Kind kind, std::string_view value) {
    const bool digits_only = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (kind == Kind::integer || (kind == Kind::text && digits_only)) {
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), time_ms_);
      if (error != std::errc() || end != value.data() + value.size()) {
        time_fault_ = TimeFault::out_of_range;
        time_shown_ = shorten(value, MAX_QUOTE);
      }
      return;
    }
    time_fault_ = TimeFault::not_integer;
    time_nested_ = kind == Kind::nested;
    time_shown_ = kind == Kind::text ? "\"" + shorten(value, MAX_QUOTE) + "\""
                  : value.empty()    ? "null"
                                     : std::string(value);
  }

  // Keeps the row gathered since start_row(): its text when it can be
  // written, else what is wrong with it.
  void finish_row() {
    Fault fault;
    if (!is_list_) {
      fault.row = RowFault::not_list;
    } else if (entries_ < KEPT_ENTRIES) {
      fault.row = RowFault::too_short;
      fault.detail = entries_;
    } else if (nested_column_ != 0) {
      fault.row = RowFault::nested;
      fault.detail = nested_column_;
    }
    if (is_list_) {
      fault.time = entries_ == 0 ? TimeFault::no_time : time_fault_;
      fault.time_nested = time_nested_;
      fault.time_shown = std::move(time_shown_);
    }
    if (fault.row == RowFault::none && fault.time == TimeFault::none) {
      CandleRows::Row row = rows_.store(text_);
      row.time_ms = time_ms_;
      rows_.rows_.push_back(row);
      return;
    }
    rows_.faults_.push_back(std::move(fault));
    rows_.rows_.push_back({time_ms_, 0, 0, 0, static_cast<std::uint32_t>(rows_.faults_.size())});
  }

  bool value(Kind kind, std::string_view text, bool is_null = false) {
    if (context_.empty()) return fail(tr("reply_not_object"));
    switch (context_.back()) {
      case Context::reply:
        if (data_key_) {
          data_key_ = false;
          if (!is_null) return fail(tr("reply_data_not_list"));
          rows_.clear();
        }
        if (msg_key_) {
          msg_key_ = false;
          // A reason is shown to the user: a long one is cut short.
          rows_.message_ = kind == Kind::text && !is_null ? shorten(text, MAX_MESSAGE) : "";
        }
        return true;
      case Context::data:
        start_row(/*is_list=*/false);
        finish_row();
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
          // A later "data" member replaces an earlier one.
          rows_.clear();
          inner = Context::data;
        }
        break;
      case Context::data:
        start_row(is_list);
        if (is_list) {
          inner = Context::row;
        } else {
          finish_row();
        }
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
    const Context closed = context_.back();
    context_.pop_back();
    if (closed == Context::row) finish_row();
    return true;
  }

  // What the compact rows can hold: counts, offsets and sizes below 2^32.
  static constexpr std::size_t MAX_COUNT = 0xFFFF'FFFFu;
  static constexpr std::size_t MAX_MESSAGE = 500;
  CandleRows& rows_;
  std::vector<Context> context_;
  bool data_key_ = false;
  bool msg_key_ = false;
  std::string failure_;
  // The row being read.
  bool is_list_ = false;
  std::size_t entries_ = 0;
  std::size_t nested_column_ = 0;  // the first used column that is nested; 0 for none
  std::string text_;               // its entries 1 to 5 and 7, each after a comma
  std::int64_t time_ms_ = 0;
  TimeFault time_fault_ = TimeFault::none;
  bool time_nested_ = false;
  std::string time_shown_;
};

namespace {

// Reads a reply with `read(reader)`, which hands the reply's JSON events to
// `reader` and returns false when the reply is refused.
template <typename Read>
CandleRows read_reply(Read read) {
  CandleRows rows;
  CandleReplyReader reader(rows);
  if (!read(reader)) {
    throw std::runtime_error(reader.failure().empty() ? tr("reply_not_json") : reader.failure());
  }
  return rows;
}

}  // namespace

CandleRows parse_candle_reply(std::string_view body) {
  return read_reply(
      [&](CandleReplyReader& reader) { return JsonEventReader(body, reader).read(); });
}

CandleRows parse_candle_reply(std::istream& body) {
  return read_reply(
      [&](CandleReplyReader& reader) { return JsonEventReader(*body.rdbuf(), reader).read(); });
}

CandleRows parse_candle_reply_generally(std::string_view body) {
  return read_reply([&](CandleReplyReader& reader) {
    return nlohmann::json::sax_parse(body.begin(), body.end(), &reader);
  });
}

}  // namespace kd
