// Binance's public candle API: spot klines (/api/v3/klines) for BTC-USDT
// and USDT-M futures klines (/fapi/v1/klines) for the perpetual swap
// BTC-USDT-SWAP, both under the symbol BTCUSDT.
#pragma once

#include "candles/upstream.h"

namespace kd::candles {

// The Binance adapter. Rows come oldest first as [openTime, o, h, l, c,
// volume, closeTime, quoteVolume, ...]; the volume is in the base currency
// on both markets, and a row whose closeTime has not passed is forming.
const Exchange& binance_exchange();

}  // namespace kd::candles
