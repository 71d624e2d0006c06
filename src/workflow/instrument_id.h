// The instrument id that names a run's candles to the candle service and
// begins the CSV file's name.
#pragma once

#include <string>
#include <string_view>

namespace kd {

// The instrument id: `id` with its ASCII letters upper-cased, "-" and
// `suffix`; "btc" and "USDT-SWAP" give "BTC-USDT-SWAP".
std::string instrument_id(std::string_view id, std::string_view suffix);

}  // namespace kd
