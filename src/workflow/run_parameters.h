// What the main window hands to a run.
#pragma once

#include <string>

namespace kd {

// The run parameters: the texts exactly as the user typed them (not trimmed,
// not upper-cased, not checked), and whether the answer is to be analysed.
struct RunParameters {
  std::string id;        // base currency, e.g. "BTC" or "btc"
  std::string suffix;    // "USDT" or "USDT-SWAP"
  std::string bar;       // candle interval, e.g. "15m"
  std::string limit;     // number of candles, as typed
  bool analyze = false;  // the analysis was chosen
};

}  // namespace kd
