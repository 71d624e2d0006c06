// OKX's public candle API: /api/v5/market/candles for the newest page and
// /api/v5/market/history-candles for older ones, for spot (BTC-USDT) and
// USDT perpetual swaps (BTC-USDT-SWAP), with the same instrument ids.
#pragma once

#include "candles/upstream.h"

namespace kd::candles {

// The OKX adapter. Intervals of six hours and longer use OKX's UTC-aligned
// names ("1Dutc"), since its plain ones open at UTC+8. Rows come newest
// first as [ts, o, h, l, c, vol, volCcy, volCcyQuote, confirm]; for swaps
// `vol` counts contracts, so the base-currency volume is volCcy there.
const Exchange& okx_exchange();

}  // namespace kd::candles
