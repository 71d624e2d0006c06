// The answer of the local candle data service to GET /csv/coin, as a pure
// function of the query, so tests call it without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "candles/candle_generator.h"

namespace kd::candles {

// Query keys and values, already percent-decoded (the layout httplib uses).
using Query = std::multimap<std::string, std::string>;

inline constexpr std::size_t DEFAULT_CAP = 10'000;
// The code of every rejected request, as the real service sends it.
inline constexpr const char* BAD_REQUEST_CODE = "51000";

struct ServiceOptions {
  // The largest accepted limit.
  std::size_t cap = DEFAULT_CAP;
  // When set, every request gets status 200 with exactly these bytes.
  std::optional<std::string> fixed_body;
};

struct Reply {
  int status = 200;
  std::string body;  // JSON
  // Number of candles in the body; empty when the body is not a candle list.
  std::optional<std::size_t> rows;
};

// A request the service refuses before it looks for any candle; what() is
// the reason for the client.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a request for candles asks for.
struct CandleRequest {
  Instrument instrument;
  const Interval* interval = nullptr;  // one of intervals()
  std::size_t limit = 0;               // from 1 to the cap
};

// Reads instId, bar and limit from `query` (other keys are ignored; the
// first value of a repeated key counts). Throws BadRequest naming the key
// when one is missing or malformed, or when limit is above `cap`.
CandleRequest read_candle_request(const Query& query, std::size_t cap);

// The body of a reply without candles: {"code":code,"msg":message,"data":[]}.
// Bytes of `message` that are not UTF-8 are replaced.
std::string error_body(const std::string& message, std::string_view code = BAD_REQUEST_CODE);

// Answers a request with keys instId, bar and limit (other keys are ignored;
// the first value of a repeated key counts). Success: status 200 and
// {"code":"0","msg":"synthetic candles: …","data":[[start, open, high, low,
// close, volume, volume in base currency, turnover in USDT, "1" closed / "0"
// forming], ...]} newest first, "msg" saying that the candles are made up. A missing or malformed
// parameter: status 400 and
// {"code":"51000","msg":"<what is wrong>","data":[]}.
Reply answer_candles(const Query& query, const ServiceOptions& options, std::int64_t now_ms);

// The success body for these candles.
std::string candles_json(const std::vector<Candle>& candles);

}  // namespace kd::candles
