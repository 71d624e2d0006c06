/*
 * Answers candle requests the way OKX and Binance would, out of one in-memory history. A call,
 * made directly or through the HTTP server that serve() starts, reaches answer(), which records
 * the target and, unless a queued reply brings its own body, picks the exchange by path. Both page
 * builders select rows through page_candles() and then write them in their own layout and order.
 * mutex_ guards the history, row faults, queue and targets; the page builders take no lock
 * themselves, since answer() already holds it when it calls them.
 */
#include "support/fake_exchange.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_test_server.h"

namespace kd::test {
namespace {

// Splits at '&' and '=' without percent-decoding. A part without '=' is dropped, and the last of
// several equal keys wins.
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> query;
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) return query;
  std::string rest = target.substr(mark + 1);
  std::size_t at = 0;
  while (at <= rest.size()) {
    const std::size_t amp = std::min(rest.find('&', at), rest.size());
    const std::string pair = rest.substr(at, amp - at);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) query[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = amp + 1;
  }
  return query;
}

// Expects cents from 0 to 99 and pads them to two digits: decimal(30005, 5) gives "30005.05".
std::string decimal(std::int64_t whole, int cents) {
  return std::to_string(whole) + "." + (cents < 10 ? "0" : "") + std::to_string(cents);
}

}  // namespace

struct FakeExchange::Server {
  explicit Server(FakeExchange& fake)
      : http([&fake](const httplib::Request& request, httplib::Response& response) {
          std::string target = request.path;
          std::string separator = "?";
          // httplib hands the parameters over decoded and sorted by key, so a recorded target may
          // order them differently from the client's URL.
          for (const auto& [key, value] : request.params) {
            target += separator + key + "=" + value;
            separator = "&";
          }
          const FakeReply reply = fake.answer(target);
          response.status = reply.status;
          for (const auto& [name, value] : reply.headers) response.set_header(name, value);
          if (reply.trickle_ms <= 0) {
            response.set_content(reply.body, "application/json");
            return;
          }
          // One byte at a time: never silent, never done.
          auto body = std::make_shared<std::string>(reply.body);
          // The provider runs after this handler has returned, so it shares ownership of the body.
          // `offset` counts the bytes already sent, which makes it the index of the next one.
          response.set_chunked_content_provider(
              "application/json",
              [body, pause = reply.trickle_ms](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                  sink.done();
                  return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                return sink.write(body->data() + offset, 1);
              });
        }) {}
  HttpTestServer http;
};

std::vector<FakeCandle> fake_history(std::int64_t last_start_ms, std::int64_t interval_ms,
                                     std::size_t count, bool last_forming) {
  std::vector<FakeCandle> history;
  history.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = static_cast<std::int64_t>(i);
    FakeCandle candle;
    // Counts back from the last start: with 3 candles of 60000 ms ending at 600000, the starts are
    // 480000, 540000 and 600000.
    candle.start_ms = last_start_ms - static_cast<std::int64_t>(count - 1 - i) * interval_ms;
    // Candle 105 gets cents 5, so it opens at 30105.05 with volume 105.05. The fixed offsets keep
    // low < open < close < high.
    const int cents = static_cast<int>(n % 100);
    candle.open = decimal(30000 + n, cents);
    candle.high = decimal(30010 + n, cents);
    candle.low = decimal(29990 + n, cents);
    candle.close = decimal(30005 + n, cents);
    candle.volume = decimal(100 + n % 50, cents);
    candle.turnover = decimal(3000000 + n * 7, cents);
    candle.forming = last_forming && i + 1 == count;
    history.push_back(std::move(candle));
  }
  return history;
}

FakeExchange::FakeExchange(std::string okx_id, std::vector<FakeCandle> history)
    : okx_id_(std::move(okx_id)), history_(std::move(history)) {
  swap_ = okx_id_.ends_with("-SWAP");
  // Takes what precedes the first dash and appends USDT, so "BTC-USDT-SWAP" becomes "BTCUSDT".
  symbol_ = okx_id_.substr(0, okx_id_.find('-')) + "USDT";
  std::sort(history_.begin(), history_.end(),
            [](const FakeCandle& a, const FakeCandle& b) { return a.start_ms < b.start_ms; });
}

// Defined here because destroying server_ needs the complete Server type. As the last member,
// server_ is destroyed first, so running handlers finish while the mutex and history still exist.
FakeExchange::~FakeExchange() = default;

void FakeExchange::queue(FakeReply reply) {
  const std::lock_guard lock(mutex_);
  queued_.push_back(std::move(reply));
}

std::size_t FakeExchange::calls() const {
  const std::lock_guard lock(mutex_);
  return targets_.size();
}

std::vector<std::string> FakeExchange::targets() const {
  const std::lock_guard lock(mutex_);
  return targets_;
}

std::string FakeExchange::serve() {
  if (!server_) server_ = std::make_unique<Server>(*this);
  return server_->http.origin();
}

// The clock is called with mutex_ held during answer(), so it must not call back into a method
// that locks.
void FakeExchange::set_row_faults(FakeRowFaults faults) {
  const std::lock_guard lock(mutex_);
  row_faults_ = std::move(faults);
}

void FakeExchange::set_history(std::vector<FakeCandle> history) {
  std::sort(history.begin(), history.end(),
            [](const FakeCandle& a, const FakeCandle& b) { return a.start_ms < b.start_ms; });
  const std::lock_guard lock(mutex_);
  history_ = std::move(history);
}

// Depends on history_ being sorted by start. The result points into history_, so the history must
// not be replaced while it is in use.
std::vector<FakeExchange::Sent> FakeExchange::page_candles(std::int64_t before, std::size_t limit,
                                                           std::int64_t after, bool oldest) const {
  const FakeRowFaults& faults = row_faults_;
  // Moves the bound, not the rows: asked for candles before 600000 with a fault of 60000, the page
  // holds only those that start before 540000. A request without a bound is unaffected.
  if (before != 0) before -= faults.older_than_asked_ms;
  const bool clocked = static_cast<bool>(faults.clock);
  const std::int64_t now = clocked ? faults.clock() + faults.offset_ms : 0;
  const auto wanted = [&](const FakeCandle& candle) {
    return (before == 0 || candle.start_ms < before) && (after == 0 || candle.start_ms > after) &&
           (!clocked || candle.start_ms <= now);
  };
  std::vector<const FakeCandle*> chosen;
  if (oldest) {
    for (auto it = history_.begin(); it != history_.end() && chosen.size() < limit; ++it)
      if (wanted(*it)) chosen.push_back(&*it);
    // The walk began at the oldest candle to keep the oldest `limit`; reversing restores the
    // newest-first order that callers expect.
    std::reverse(chosen.begin(), chosen.end());
  } else {
    for (auto it = history_.rbegin(); it != history_.rend() && chosen.size() < limit; ++it)
      if (wanted(*it)) chosen.push_back(&*it);
  }
  std::vector<Sent> sent;
  for (const FakeCandle* it : chosen) {
    const std::int64_t end = it->start_ms + faults.interval_ms;
    if (clocked) {
      const bool forming = now < end;
      // Between its end and the end of the lag a candle is neither forming nor confirmed. With
      // start 0, interval 60000 and lag 2000, it forms up to 59999 and is confirmed from 62000 on.
      sent.push_back({it, forming, !forming && now >= end + faults.confirm_lag_ms, end - 1});
    } else {
      // Without a clock a forming candle closes in the future, another
      // just before the next one starts.
      const std::int64_t close_time =
          it->forming ? INT64_C(4102444800000)
                      : (sent.empty() || sent.back().candle->start_ms <= it->start_ms
                             ? it->start_ms + 1
                             : sent.back().candle->start_ms) -
                            1;
      // The first row of a page has no later row to end at, so unless forming it closes at its own
      // start. A row at 540000 following one at 600000 closes at 599999.
      sent.push_back({it, it->forming, !it->forming, close_time});
    }
  }
  return sent;
}

namespace {

// Writes the raw entries of `candle` over `row`: `at` maps OKX's places to
// the row's.
void put_raw(const FakeCandle& candle, nlohmann::json& row, const std::function<int(int)>& at) {
  // Each text must be valid JSON, or parse() throws; a string needs its own quotes inside the
  // text.
  for (const auto& [place, text] : candle.raw) row[at(place)] = nlohmann::json::parse(text);
}

}  // namespace

std::string FakeExchange::okx_page(std::int64_t before, std::size_t limit,
                                   std::int64_t newer_than) const {
  nlohmann::json data = nlohmann::json::array();
  for (const Sent& sent : page_candles(before, limit, newer_than, false)) {
    const FakeCandle* it = sent.candle;
    // Swaps count vol in contracts of 0.01 base currency; volCcy is the
    // base currency's.
    const std::string contracts = it->volume + "00";
    nlohmann::json row = {std::to_string(it->start_ms),
                          it->open,
                          it->high,
                          it->low,
                          it->close,
                          swap_ ? contracts : it->volume,
                          swap_ ? it->volume : it->turnover,
                          it->turnover,
                          sent.confirmed ? "1" : "0"};
    // In a swap's row the base-currency volume sits at place 6, so a raw entry for the volume goes
    // there instead of over the contracts.
    put_raw(*it, row, [this](int place) { return place == 5 && swap_ ? 6 : place; });
    data.push_back(std::move(row));
  }
  return nlohmann::json{{"code", "0"}, {"msg", ""}, {"data", data}}.dump();
}

std::string FakeExchange::binance_page(std::int64_t end_time, std::size_t limit,
                                       std::int64_t start_time) const {
  // endTime and startTime count inclusively; with a start, Binance gives the
  // oldest rows from it on, else the newest.
  std::vector<Sent> chosen = page_candles(end_time == 0 ? 0 : end_time + 1, limit,
                                          start_time == 0 ? 0 : start_time - 1, start_time != 0);
  // Binance sends the oldest row first, the reverse of what page_candles() returns.
  std::reverse(chosen.begin(), chosen.end());
  nlohmann::json rows = nlohmann::json::array();
  for (const Sent& sent : chosen) {
    const FakeCandle& c = *sent.candle;
    // Times are JSON numbers here, while prices and volumes are strings. The last four entries are
    // fixed and do not come from the history.
    nlohmann::json row = {c.start_ms,      c.open,     c.high, c.low, c.close, c.volume,
                          sent.close_time, c.turnover, 100,    "1.0", "2.0",   "0"};
    // The time, prices and volume have the same places in both layouts, so no mapping is needed.
    put_raw(c, row, [](int place) { return place; });
    rows.push_back(std::move(row));
  }
  return rows.dump();
}

FakeReply FakeExchange::answer(const std::string& target) {
  FakeReply reply;
  bool faulty = false;
  {
    const std::lock_guard lock(mutex_);
    targets_.push_back(target);
    if (!queued_.empty()) {
      reply = queued_.front();
      queued_.pop_front();
      faulty = true;
    }
  }
  // A queued reply's delay replaces the general one, even when it is 0. The sleep happens outside
  // the lock, so that slow calls can overlap.
  const int delay = faulty ? reply.delay_ms : delay_ms_.load();
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // A queued reply without a body carries on and gets the usual page, keeping its status, headers
  // and trickle unless a rejection below sets another status.
  if (faulty && !reply.body.empty()) return reply;
  const auto query = query_of(target);
  const auto value = [&query](const char* key) {
    const auto found = query.find(key);
    return found == query.end() ? std::string() : found->second;
  };
  // A missing parameter becomes 0, which the page builders read as no bound and the limits below
  // as the default.
  const auto number = [&value](const char* key) {
    const std::string text = value(key);
    return text.empty() ? std::int64_t{0} : std::stoll(text);
  };
  const std::string path = target.substr(0, target.find('?'));
  std::size_t limit = static_cast<std::size_t>(number("limit"));
  if (path == "/api/v5/market/candles" || path == "/api/v5/market/history-candles") {
    // OKX reports this error in the body's code and the HTTP status is left as it is, whereas the
    // Binance branch answers 400.
    if (value("instId") != okx_id_) {
      reply.body = R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})";
      return reply;
    }
    // The default is capped too: without a limit the page has 100 rows, or fewer if history_rows_
    // is lower; limit=500 gives 300 on the candles path.
    limit = std::min<std::size_t>(limit == 0 ? 100 : limit,
                                  path == "/api/v5/market/candles" ? 300 : history_rows_.load());
    const std::lock_guard lock(mutex_);
    // OKX's names run against intuition: "after" asks for older candles and "before" for newer
    // ones, hence the crossed arguments.
    reply.body = okx_page(number("after"), limit, number("before"));
    return reply;
  }
  // Only the path of the instrument's own market matches; the other market's falls through to the
  // 404.
  if (path == (swap_ ? "/fapi/v1/klines" : "/api/v3/klines")) {
    if (value("symbol") != symbol_) {
      reply.status = 400;
      reply.body = R"({"code":-1121,"msg":"Invalid symbol."})";
      return reply;
    }
    limit = std::min<std::size_t>(limit == 0 ? 500 : limit, swap_ ? 1500 : 1000);
    const std::lock_guard lock(mutex_);
    reply.body = binance_page(number("endTime"), limit, number("startTime"));
    return reply;
  }
  reply.status = 404;
  reply.body = "<html><body>Not Found</body></html>";
  return reply;
}

}  // namespace kd::test
