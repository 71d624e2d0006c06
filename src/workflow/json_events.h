// A JSON reader for large replies: it hands each value to a handler as it
// reads it, without building a tree of values, and takes its text in pieces,
// so that a reply read while it arrives is never held whole. It reads a
// candle reply several times faster than a general-purpose parser, whose
// event interface (nlohmann's SAX interface) it keeps, so that one handler
// serves both and the two can be checked against each other.
#pragma once

#include <locale.h>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "shell/strings.h"

namespace kd {

// Reads one JSON text (RFC 8259; a UTF-8 byte order mark before it is
// skipped) from a piece of memory or from a stream buffer, handing its
// events to a Handler with nlohmann's SAX member functions: null(),
// boolean(bool), number_integer(std::int64_t), number_unsigned(std::uint64_t),
// number_float(double, const std::string& text_as_sent), string(std::string&),
// start_object(std::size_t), key(std::string&), end_object(),
// start_array(std::size_t), end_array(), each returning false to stop the
// reading. The sizes given to start_object and start_array are unknown
// (std::size_t(-1)).
//
// It accepts and refuses the same texts as nlohmann's parser, with the same
// events: an integer that does not fit 64 bits reaches number_float with
// the digits it was sent as; a number beyond a double's range, a string with
// a control character, invalid UTF-8 or a lone surrogate escape, and
// anything after the value but a NUL byte (which, as there, ends the text)
// are refused. A refused text ends the reading with
// one call of handler.syntax_error(byte_offset, what); read() then returns
// false.
template <typename Handler>
class JsonEventReader {
 public:
  JsonEventReader(std::string_view text, Handler& handler)
      : handler_(handler),
        next_(text.data()),
        end_(text.data() + text.size()),
        piece_begin_(text.data()) {}
  JsonEventReader(std::streambuf& stream, Handler& handler) : handler_(handler), stream_(&stream) {}

  // Reads the whole text. Returns true when it was read whole and the
  // handler never stopped it.
  bool read() {
    if (!skip_byte_order_mark()) return refuse("a byte order mark is cut short");
    for (;;) {
      if (!read_value()) return false;
      // A container opened with something in it: its first value follows.
      if (opened_) {
        opened_ = false;
        continue;
      }
      // After a value: the next member or element, the end of a container,
      // or the end of the text.
      for (;;) {
        skip_whitespace();
        if (open_.empty()) {
          // A NUL byte ends the text as the end of the input does.
          return at_end() || peek() == 0 ? true : refuse("expected the end of the text");
        }
        const int c = peek();
        const bool in_object = open_.back();
        if (c == ',') {
          ++next_;
          if (in_object && !read_key()) return false;
          break;
        }
        if (c == (in_object ? '}' : ']')) {
          ++next_;
          open_.pop_back();
          if (!close_container(in_object)) return false;
          continue;
        }
        return refuse(in_object ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }

 private:
  static constexpr int END = -1;
  static constexpr std::size_t UNKNOWN_SIZE = static_cast<std::size_t>(-1);
  static constexpr std::size_t PIECE = 64 * 1024;

  // Reads one value. A container is only opened (and opened_ set, unless it
  // is empty), so that nesting takes no stack: its contents follow.
  bool read_value() {
    skip_whitespace();
    switch (peek()) {
      case '{':
        return open_container(/*object=*/true);
      case '[':
        return open_container(/*object=*/false);
      case '"':
        ++next_;
        return read_string() && handler_.string(text_);
      case 't':
        return read_literal("true") && handler_.boolean(true);
      case 'f':
        return read_literal("false") && handler_.boolean(false);
      case 'n':
        return read_literal("null") && handler_.null();
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return read_number();
      default:
        return refuse("expected a value");
    }
  }

  // Opens an object or a list at its opening bracket. An empty one is closed
  // at once; otherwise opened_ is set and, in an object, the first member's
  // name is read.
  bool open_container(bool object) {
    ++next_;
    if (!(object ? handler_.start_object(UNKNOWN_SIZE) : handler_.start_array(UNKNOWN_SIZE))) {
      return false;
    }
    skip_whitespace();
    if (peek() == (object ? '}' : ']')) {
      ++next_;
      return close_container(object);
    }
    open_.push_back(object);
    opened_ = true;
    return !object || read_key();
  }

  bool close_container(bool object) {
    return object ? handler_.end_object() : handler_.end_array();
  }

  // Reads a member's name and its colon; its value follows.
  bool read_key() {
    skip_whitespace();
    if (peek() != '"') return refuse("expected a member's name");
    ++next_;
    if (!read_string() || !handler_.key(text_)) return false;
    skip_whitespace();
    if (peek() != ':') return refuse("expected ':'");
    ++next_;
    return true;
  }

  // Reads a string after its opening quote into text_.
  bool read_string() {
    text_.clear();
    for (;;) {
      // The common case, a run of plain ASCII, in one append.
      const char* run = next_;
      while (next_ != end_) {
        const auto c = static_cast<unsigned char>(*next_);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++next_;
      }
      text_.append(run, next_);
      const int c = peek();
      if (c == END) return refuse("missing closing quote");
      // The run ended with its piece only: the next one goes on with it.
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;
      ++next_;
      if (c == '"') return true;
      if (c == '\\') {
        if (!read_escape()) return false;
      } else if (c < 0x20) {
        return refuse("a control character in a string");
      } else if (!read_utf8(c)) {
        return refuse("invalid UTF-8 in a string");
      }
    }
  }

  // Reads the rest of a character of two to four bytes that starts with
  // `lead`, as RFC 3629 allows them, and appends it.
  bool read_utf8(int lead) {
    int count = 0;
    int low = 0x80;
    int high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    text_ += static_cast<char>(lead);
    for (int i = 0; i < count; ++i) {
      const int c = peek();
      if (c < low || c > high) return false;
      ++next_;
      text_ += static_cast<char>(c);
      low = 0x80;
      high = 0xBF;
    }
    return true;
  }

  bool read_escape() {
    const int c = peek();
    if (c == END) return refuse("missing closing quote");
    ++next_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        text_ += static_cast<char>(c);
        return true;
      case 'b':
        text_ += '\b';
        return true;
      case 'f':
        text_ += '\f';
        return true;
      case 'n':
        text_ += '\n';
        return true;
      case 'r':
        text_ += '\r';
        return true;
      case 't':
        text_ += '\t';
        return true;
      case 'u':
        break;
      default:
        return refuse("an invalid escape in a string");
    }
    long code = read_hex4();
    if (code < 0) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return refuse("a lone low surrogate in a string");
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (peek() != '\\') return refuse("a high surrogate without its low one");
      ++next_;
      if (peek() != 'u') return refuse("a high surrogate without its low one");
      ++next_;
      const long low = read_hex4();
      if (low < 0) return false;
      if (low < 0xDC00 || low > 0xDFFF) return refuse("a high surrogate without its low one");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(text_, static_cast<char32_t>(code));
    return true;
  }

  // Four hexadecimal digits, or -1 (refused) when they are not.
  long read_hex4() {
    long code = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = peek();
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) {
        refuse("an escape needs four hexadecimal digits");
        return -1;
      }
      ++next_;
      code = code * 16 + digit;
    }
    return code;
  }

  bool read_literal(std::string_view word) {
    for (const char expected : word) {
      if (peek() != expected) return refuse("an invalid literal");
      ++next_;
    }
    return true;
  }

  // Takes the digits that follow into number_; false when there is none.
  bool take_digits() {
    const std::size_t before = number_.size();
    for (int c = peek(); c >= '0' && c <= '9'; c = peek()) {
      number_ += static_cast<char>(c);
      ++next_;
    }
    return number_.size() > before;
  }

  bool read_number() {
    number_.clear();
    if (peek() == '-') {
      number_ += '-';
      ++next_;
    }
    if (peek() == '0') {
      number_ += '0';
      ++next_;
    } else if (!take_digits()) {
      return refuse("expected a digit");
    }
    bool whole = true;
    if (peek() == '.') {
      whole = false;
      number_ += '.';
      ++next_;
      if (!take_digits()) return refuse("expected a digit after '.'");
    }
    if (peek() == 'e' || peek() == 'E') {
      whole = false;
      number_ += static_cast<char>(peek());
      ++next_;
      if (peek() == '+' || peek() == '-') {
        number_ += static_cast<char>(peek());
        ++next_;
      }
      if (!take_digits()) return refuse("expected a digit in the exponent");
    }
    if (whole) {
      char* stop = nullptr;
      errno = 0;
      if (number_[0] == '-') {
        const long long value = std::strtoll(number_.c_str(), &stop, 10);
        if (errno == 0) return handler_.number_integer(static_cast<std::int64_t>(value));
      } else {
        const unsigned long long value = std::strtoull(number_.c_str(), &stop, 10);
        if (errno == 0) return handler_.number_unsigned(static_cast<std::uint64_t>(value));
      }
    }
    // In the C locale, whatever the program's own: its decimal point is '.'.
    static const locale_t C_LOCALE = newlocale(LC_ALL_MASK, "C", locale_t{});
    const double value = strtod_l(number_.c_str(), nullptr, C_LOCALE);
    if (!std::isfinite(value)) return refuse("a number out of range");
    return handler_.number_float(value, number_);
  }

  void skip_whitespace() {
    for (;;) {
      while (next_ != end_ &&
             (*next_ == ' ' || *next_ == '\n' || *next_ == '\r' || *next_ == '\t')) {
        ++next_;
      }
      if (next_ != end_ || !refill()) return;
    }
  }

  bool skip_byte_order_mark() {
    if (peek() != 0xEF) return true;
    for (const int expected : {0xEF, 0xBB, 0xBF}) {
      if (peek() != expected) return false;
      ++next_;
    }
    return true;
  }

  bool at_end() { return peek() == END; }

  // The next byte (0 to 255) without taking it, or END.
  int peek() {
    if (next_ == end_ && !refill()) return END;
    return static_cast<unsigned char>(*next_);
  }

  // Takes the next piece of a stream; false at its end.
  bool refill() {
    if (stream_ == nullptr) return false;
    read_before_ += static_cast<std::size_t>(end_ - piece_begin_);
    piece_.resize(PIECE);
    const auto got = stream_->sgetn(piece_.data(), static_cast<std::streamsize>(PIECE));
    piece_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    next_ = piece_begin_ = piece_.data();
    end_ = piece_.data() + piece_.size();
    return !piece_.empty();
  }

  bool refuse(std::string_view what) {
    handler_.syntax_error(read_before_ + static_cast<std::size_t>(next_ - piece_begin_), what);
    return false;
  }

  Handler& handler_;
  std::streambuf* stream_ = nullptr;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  const char* piece_begin_ = nullptr;  // the start of what next_ walks
  std::string piece_;                  // the piece of a stream being read
  std::size_t read_before_ = 0;        // the bytes before piece_begin_
  std::vector<bool> open_;             // the containers open: true for an object
  std::string text_;                   // the string being read
  std::string number_;                 // the number being read
  bool opened_ = false;                // read_value() opened a container with contents
};

}  // namespace kd
