// The fetch of the candle service's reply into candle rows, read while it
// arrives.
#pragma once

#include <string>

#include "net/https_client.h"
#include "workflow/candle_rows.h"

namespace kd {

// The candle rows of the reply to `url`, read while the reply arrives: the
// transfer runs on a thread of its own and the rows are read on this one.
// Both run at a lower priority than the GUI thread (the calling worker
// stays so for the rest of the run). A failed transfer is told rather than
// the broken reply it left.
CandleRows fetch_candle_rows(const std::string& url, const HttpsOptions& options);

}  // namespace kd
