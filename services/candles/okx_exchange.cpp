#include "candles/okx_exchange.h"

#include <algorithm>
#include <array>

#include "net/https_client.h"

namespace kd::candles {
namespace {

// OKX's names of the service's intervals.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> INTERVALS = {{
    {"1m", "1m"},
    {"3m", "3m"},
    {"5m", "5m"},
    {"15m", "15m"},
    {"30m", "30m"},
    {"1H", "1H"},
    {"2H", "2H"},
    {"4H", "4H"},
    {"6H", "6Hutc"},
    {"12H", "12Hutc"},
    {"1D", "1Dutc"},
    {"1W", "1Wutc"},
    {"1M", "1Mutc"},
}};

// The candles endpoint gives up to 300 rows; the history endpoint gives 100
// in practice (its documentation says more), so no more are asked of it and
// a shorter page really means the first candle was reached. A page bounded
// on both sides asks for the documented 300: the walk fetches what a
// shorter reply left out of its range, and learns the real size.
constexpr std::size_t NEWEST_ROWS = 300;
constexpr std::size_t OLDER_ROWS = 100;
constexpr std::size_t BOUNDED_ROWS = 300;

// Codes of OKX's JSON replies.
constexpr std::string_view UNKNOWN_INSTRUMENT = "51001";
constexpr std::string_view TOO_MANY_REQUESTS = "50011";
constexpr std::int64_t TOO_MANY_WAIT_MS = 2'000;  // OKX counts requests over 2 s

class Okx : public Exchange {
 public:
  std::string_view name() const override { return "okx"; }
  std::string_view title() const override { return "OKX"; }

  std::string default_origin(const Instrument&) const override { return "https://www.okx.com"; }

  std::optional<std::string> interval_code(const Interval& interval) const override {
    return interval_name(INTERVALS, interval);
  }

  std::size_t page_rows(bool newest) const override { return newest ? NEWEST_ROWS : OLDER_ROWS; }
  std::size_t bounded_page_rows() const override { return BOUNDED_ROWS; }

  PageCall page_call(const std::string& origin, const Instrument& instrument,
                     const Interval& interval, std::optional<std::int64_t> before_ms,
                     std::size_t rows, std::optional<std::int64_t> from_ms) const override {
    std::string url = origin;
    url += before_ms ? "/api/v5/market/history-candles" : "/api/v5/market/candles";
    url += "?instId=" + percent_encode(instrument.id);
    url += "&bar=" + percent_encode(interval_code(interval).value_or(""));
    if (before_ms) url += "&after=" + std::to_string(*before_ms);
    // `before` counts exclusively: rows newer than it.
    if (from_ms) url += "&before=" + std::to_string(*from_ms - 1);
    url += "&limit=" + std::to_string(rows);
    return PageCall{url, rows, 1, before_ms.has_value()};
  }

  std::vector<PageRow> read_page(const Instrument& instrument, const UpstreamReply& reply,
                                 std::int64_t now_ms,
                                 std::int64_t forming_start_ms) const override {
    const nlohmann::json body = read_json_body(title(), reply);
    if (!body.is_object()) throw UpstreamFault("OKX sent a reply that is not a JSON object");
    const auto code_it = body.find("code");
    const std::string code =
        code_it == body.end()
            ? ""
            : (code_it->is_string() ? code_it->get<std::string>() : code_it->dump());
    const auto msg_it = body.find("msg");
    const std::string msg =
        msg_it != body.end() && msg_it->is_string() ? msg_it->get<std::string>() : std::string();
    if (code == UNKNOWN_INSTRUMENT) {
      throw Refusal("unknown instrument " + instrument.id + " on OKX");
    }
    if (code == TOO_MANY_REQUESTS) {
      throw Barred(barred_reason(title(), now_ms + TOO_MANY_WAIT_MS, now_ms),
                   now_ms + TOO_MANY_WAIT_MS);
    }
    if (code != "0") {
      throw UpstreamFault("OKX answered code " + (code.empty() ? "(none)" : code) +
                          (msg.empty() ? "" : ": " + msg) + " (HTTP " +
                          std::to_string(reply.status) + ")");
    }
    const auto data = body.find("data");
    if (data == body.end() || !data->is_array()) {
      throw UpstreamFault("OKX sent a reply without a list of candles");
    }
    // OKX sends newest first; make sure of it.
    return read_page_rows(
        title(), *data, 9, "nine", [&](const nlohmann::json& entry, PageRow& row) {
          // Closed only when OKX confirms it: its confirm can lag the candle's
          // end by seconds, and its clock can run ahead of this one.
          row.closed = entry[8] == "1" && row.start_ms < forming_start_ms;
          // For swaps vol counts contracts; volCcy is the base currency's.
          const nlohmann::json& volume = instrument.market == Market::swap ? entry[6] : entry[5];
          row.json =
              json_row({entry[0], entry[1], entry[2], entry[3], entry[4], volume, volume, entry[7]},
                       row.closed);
        });
  }

  // About 40 requests per 2 s on candles and 20 per 2 s on history
  // candles, per IP, counted apart: each bucket stays below its limit over
  // any 2 s (a full bucket plus two seconds of refill).
  BudgetShape budget() const override { return BudgetShape{10, 14}; }
  std::optional<BudgetShape> history_budget() const override { return BudgetShape{5, 7}; }
};

}  // namespace

const Exchange& okx_exchange() {
  static const Okx okx;
  return okx;
}

}  // namespace kd::candles
