// The library a developer would use instead of the candle service: ccxt's
// fetchOHLCV with pagination and its rate limiter on, pointed at the
// benchmark's fake exchange.
//
// Usage: node ccxt_peer.js CCXT_DIR EXCHANGE ORIGIN COUNT
// EXCHANGE is binance (spot) or okx; COUNT one-hour candles of BTC/USDT up
// to now are fetched. Prints the milliseconds fetchOHLCV took and the
// number of candles it returned.
'use strict';
const path = require('path');
const { createRequire } = require('module');

async function main() {
  const [dir, name, origin, countText] = process.argv.slice(2);
  const ccxt = createRequire(path.join(dir, 'package.json'))('ccxt');
  const count = Number(countText);
  const exchange = new ccxt[name]({ enableRateLimit: true });
  // The market is given rather than loaded: only the candles are timed.
  const market = {
    id: name === 'okx' ? 'BTC-USDT' : 'BTCUSDT', symbol: 'BTC/USDT', base: 'BTC', quote: 'USDT',
    baseId: 'BTC', quoteId: 'USDT', type: 'spot', spot: true, margin: false, swap: false,
    future: false, option: false, contract: false, active: true, precision: {}, limits: {},
    info: { instFamily: '' },
  };
  exchange.setMarkets([market]);
  let perCall = 1000;
  if (name === 'okx') {
    exchange.urls.api = { rest: origin };
    perCall = 200;
  } else {
    exchange.urls.api.public = origin + '/api/v3';
  }
  const hour = 3600 * 1000;
  const now = Date.now();
  const since = now - (now % hour) - (count - 1) * hour;
  const started = process.hrtime.bigint();
  const candles = await exchange.fetchOHLCV('BTC/USDT', '1h', since, undefined, {
    paginate: true,
    paginationCalls: Math.ceil(count / perCall) + 1,
  });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  console.log(ms.toFixed(1) + ' ' + candles.length);
}

main().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
