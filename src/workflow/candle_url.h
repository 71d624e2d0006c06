// The URL that asks the candle service for a run's candles.
#pragma once

#include <string>
#include <string_view>

#include "workflow/candle_service_settings.h"
#include "workflow/run_parameters.h"

namespace kd {

// The URL of the candles that `parameters` name at `service`: its origin
// (without trailing slashes), "/csv/coin" and the query of the instrument id,
// bar and limit, each percent-encoded.
std::string candle_url(const CandleService& service, const RunParameters& parameters);

// The same for an instrument id already made ("BTC-USDT-SWAP"), an interval
// and a count given as its text.
std::string candle_url(const CandleService& service, std::string_view instrument,
                       std::string_view bar, std::string_view limit);

}  // namespace kd
