// The reader of the candle service's reply: the JSON text, whole or as it
// arrives, read into candle rows.
#pragma once

#include <iosfwd>
#include <string_view>

#include "workflow/candle_rows.h"

namespace kd {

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
