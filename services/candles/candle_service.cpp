#include "candles/candle_service.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "shell/strings.h"

namespace kd::candles {
namespace {

// How much of a client's value a reply quotes, so that a huge value cannot
// bloat it.
constexpr std::size_t SHOWN_BYTES = 40;

// The pointer leads into `query` and is valid only as long as that entry. Null means the key is
// absent; the readers below treat an empty value the same way.
const std::string* find(const Query& query, const std::string& key) {
  const auto it = query.find(key);
  return it == query.end() ? nullptr : &it->second;
}

Instrument read_instrument(const Query& query) {
  static const std::string EXPECTED =
      "expected a base currency in upper case followed by -USDT or -USDT-SWAP, such as BTC-USDT "
      "or BTC-USDT-SWAP";
  const std::string* value = find(query, "instId");
  if (value == nullptr || value->empty())
    throw BadRequest("Parameter instId is missing; " + EXPECTED);
  std::optional<Instrument> instrument = parse_instrument(*value);
  if (!instrument)
    throw BadRequest("instId '" + shorten(*value, SHOWN_BYTES, "...") + "' is not valid; " +
                     EXPECTED);
  return *std::move(instrument);
}

const Interval& read_interval(const Query& query) {
  std::string names;
  for (const Interval& interval : intervals()) {
    names += names.empty() ? "" : ", ";
    names += interval.name;
  }
  const std::string* value = find(query, "bar");
  if (value == nullptr || value->empty()) {
    throw BadRequest("Parameter bar is missing; expected one of " + names);
  }
  const Interval* interval = find_interval(*value);
  if (interval == nullptr) {
    throw BadRequest("interval '" + shorten(*value, SHOWN_BYTES, "...") +
                     "' is not offered; bar expects one of " + names + " (case matters)");
  }
  return *interval;
}

std::size_t read_limit(const Query& query, std::size_t cap) {
  const std::string expected = "expected a whole number from 1 to " + std::to_string(cap);
  const std::string* value = find(query, "limit");
  if (value == nullptr || value->empty())
    throw BadRequest("Parameter limit is missing; " + expected);
  std::size_t limit = 0;
  const char* begin = value->data();
  const char* end = begin + value->size();
  const bool digits_only = value->find_first_not_of("0123456789") == std::string::npos;
  const auto [stop, error] = std::from_chars(begin, end, limit);
  if (!digits_only || error == std::errc::invalid_argument || stop != end) {
    throw BadRequest("limit '" + shorten(*value, SHOWN_BYTES, "...") + "' is not a whole number; " +
                     expected);
  }
  if (error == std::errc::result_out_of_range || limit < 1 || limit > cap) {
    throw BadRequest("limit '" + shorten(*value, SHOWN_BYTES, "...") + "' is out of range; " +
                     expected);
  }
  return limit;
}

// The start of every success body, and the room a candle of it usually
// takes (nine quoted fields of up to a dozen characters). Generated candles
// say so in "msg", so that nobody takes them for an exchange's prices.
constexpr std::string_view JSON_HEAD = R"({"code":"0","msg":"","data":[)";
constexpr std::string_view SYNTHETIC_JSON_HEAD =
    R"({"code":"0","msg":"synthetic candles: made-up prices, not an exchange's","data":[)";
constexpr std::size_t JSON_ROOM_PER_CANDLE = 128;

// Escapes nothing, so `text` must be free of quotes, backslashes and control characters, or the
// body stops being valid JSON.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}

// Appends one candle as the JSON array the service sends.
void append_candle_json(std::string& out, const Candle& candle) {
  out += '[';
  // A 64-bit integer takes at most 20 characters with its sign, so the conversion always fits.
  // to_chars writes no terminating zero, hence the length taken from `end`.
  char start[24];
  const auto end = std::to_chars(start, start + sizeof start, candle.start_ms).ptr;
  append_quoted(out, std::string_view(start, static_cast<std::size_t>(end - start)));
  for (const std::string* field : {&candle.open, &candle.high, &candle.low, &candle.close,
                                   &candle.volume, &candle.volume_base, &candle.turnover}) {
    out += ',';
    append_quoted(out, *field);
  }
  out += ',';
  append_quoted(out, candle.closed ? "1" : "0");
  out += ']';
}

// A success body, made one candle at a time, with room for `expected`.
class CandleListBody {
 public:
  explicit CandleListBody(std::size_t expected, std::string_view head = JSON_HEAD)
      : head_size_(head.size()) {
    body_.reserve(head.size() + expected * JSON_ROOM_PER_CANDLE + 2);
    body_ += head;
  }
  void add(const Candle& candle) {
    if (body_.size() > head_size_) body_ += ',';
    append_candle_json(body_, candle);
  }
  std::string finish() {
    body_ += "]}";
    return std::move(body_);
  }

 private:
  std::size_t head_size_;
  std::string body_;
};

}  // namespace

// ordered_json keeps the keys as code, msg, data, like JSON_HEAD; the plain json type would sort
// them.
std::string error_body(const std::string& message, std::string_view code) {
  const nlohmann::ordered_json body = {
      {"code", code}, {"msg", message}, {"data", nlohmann::ordered_json::array()}};
  // Messages quote the client's input, which need not be valid UTF-8.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CandleRequest read_candle_request(const Query& query, std::size_t cap) {
  CandleRequest request;
  request.instrument = read_instrument(query);
  request.interval = &read_interval(query);
  request.limit = read_limit(query, cap);
  return request;
}

std::string candles_json(const std::vector<Candle>& candles) {
  CandleListBody body(candles.size());
  for (const Candle& candle : candles) body.add(candle);
  return body.finish();
}

Reply answer_candles(const Query& query, const ServiceOptions& options, std::int64_t now_ms) {
  if (options.fixed_body) return Reply{200, *options.fixed_body, std::nullopt};
  try {
    const CandleRequest request = read_candle_request(query, options.cap);
    const Instrument& instrument = request.instrument;
    const Interval& interval = *request.interval;
    const std::size_t limit = request.limit;
    // The candles go straight into the body, none of them kept: a list of
    // 100,000 would otherwise take twice the room of its JSON, and time to
    // fill it.
    const std::int64_t existing = std::max<std::int64_t>(0, candle_index(interval, now_ms) + 1);
    CandleListBody body(std::min<std::size_t>(limit, static_cast<std::size_t>(existing)),
                        SYNTHETIC_JSON_HEAD);
    const std::size_t rows = for_each_candle(instrument, interval, limit, now_ms,
                                             [&body](const Candle& candle) { body.add(candle); });
    return Reply{200, body.finish(), rows};
  } catch (const BadRequest& bad) {
    return Reply{400, error_body(bad.what()), std::nullopt};
  }
}

}  // namespace kd::candles
