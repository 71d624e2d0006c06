// The URL that asks the candle service for a run's candles.
#pragma once

#include <string>

#include "workflow/candle_service_settings.h"
#include "workflow/run_parameters.h"

namespace kd {

// The URL of the candles that `parameters` name at `service`: its origin
// (without trailing slashes), "/csv/coin" and the query of the instrument id,
// bar and limit, each percent-encoded.
std::string candle_url(const CandleService& service, const RunParameters& parameters);

}  // namespace kd
