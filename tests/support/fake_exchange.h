// A fake exchange for the candle service's tests: one instrument's candle
// history served in OKX's and Binance's documented layouts, either called
// directly or over plain HTTP on the loopback, with faults that can be
// queued (an error status with its headers and body, a slow reply).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kd::test {

// One candle of the history, its numbers as the exchange writes them.
struct FakeCandle {
  std::int64_t start_ms = 0;
  std::string open, high, low, close;
  std::string volume;    // in the base currency
  std::string turnover;  // in USDT
  bool forming = false;  // the newest candle, still open
  // Entries written as these JSON texts instead, by their place in OKX's
  // row (0 the time, 1 to 4 open, high, low, close, 5 the volume): a time
  // of 2^64 - 1, an object for a price.
  std::vector<std::pair<int, std::string>> raw;
};

// Faults of the rows themselves, on top of the history.
struct FakeRowFaults {
  // The exchange's own clock, when set: it reads clock() + offset_ms. A
  // candle that starts later is not sent; the one that contains that time
  // forms (OKX's confirm "0", Binance's close time ahead).
  std::function<std::int64_t()> clock = nullptr;
  std::int64_t offset_ms = 0;
  std::int64_t interval_ms = 0;  // the history's interval, needed with a clock
  // OKX keeps a candle's confirm "0" this long after its end (with a clock).
  std::int64_t confirm_lag_ms = 0;
  // A page asked for candles before a time starts this much older.
  std::int64_t older_than_asked_ms = 0;
};

// `count` candles of `interval_ms` each, oldest first, the last starting at
// `last_start_ms` and forming when `last_forming`; prices and volumes are
// made from each candle's number, so every one differs.
std::vector<FakeCandle> fake_history(std::int64_t last_start_ms, std::int64_t interval_ms,
                                     std::size_t count, bool last_forming = true);

// What the fake answers a call with.
struct FakeReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;  // waits this long before answering
  // Over HTTP: sends the body one byte every `trickle_ms` (the usual page
  // when the body is empty).
  int trickle_ms = 0;
};

class FakeExchange {
 public:
  // The history of the instrument `okx_id` ("BTC-USDT-SWAP"; Binance's
  // symbol is made from it). Swaps count OKX's `vol` in contracts of
  // 0.01 base currency each.
  FakeExchange(std::string okx_id, std::vector<FakeCandle> history);
  ~FakeExchange();

  // Every later call waits this long before answering (a realistic latency).
  void set_delay_ms(int delay_ms) { delay_ms_ = delay_ms; }
  // The next calls get these replies instead, first queued first.
  void queue(FakeReply reply);

  // The rows' faults from now on, and a history that replaces the one given
  // (the exchange mended, say).
  void set_row_faults(FakeRowFaults faults);
  void set_history(std::vector<FakeCandle> history);

  // The reply to a GET of `target` (path and query).
  FakeReply answer(const std::string& target);

  // The calls answered so far and their targets.
  std::size_t calls() const;
  std::vector<std::string> targets() const;

  // Serves over HTTP on 127.0.0.1 from now on; returns "http://127.0.0.1:PORT".
  std::string serve();

  // The most rows OKX's history endpoint gives (100 by default).
  void set_history_rows(std::size_t rows) { history_rows_ = rows; }

  // OKX's page of candles with newer_than < start < before (no bound when
  // 0), newest `limit` of them; Binance's with start_time <= start <=
  // end_time, the newest `limit` without a start, else the oldest; as they
  // would send them.
  std::string okx_page(std::int64_t before, std::size_t limit, std::int64_t newer_than = 0) const;
  std::string binance_page(std::int64_t end_time, std::size_t limit,
                           std::int64_t start_time = 0) const;

 private:
  struct Server;
  std::string okx_id_;
  std::string symbol_;
  bool swap_;
  // The candles sent for a page that start below `before` and above
  // `after` (no bound when 0), newest first, at most `limit` of them (the
  // oldest of the range when `oldest`, else the newest), each with whether
  // it forms and its end.
  struct Sent {
    const FakeCandle* candle;
    bool forming;
    bool confirmed;
    std::int64_t close_time;
  };
  std::vector<Sent> page_candles(std::int64_t before, std::size_t limit, std::int64_t after,
                                 bool oldest) const;

  std::vector<FakeCandle> history_;  // oldest first
  FakeRowFaults row_faults_;
  std::atomic<int> delay_ms_{0};
  std::atomic<std::size_t> history_rows_{100};
  mutable std::mutex mutex_;
  std::deque<FakeReply> queued_;
  std::vector<std::string> targets_;
  std::unique_ptr<Server> server_;
};

}  // namespace kd::test
