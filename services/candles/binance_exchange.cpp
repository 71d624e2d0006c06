#include "candles/binance_exchange.h"

#include <algorithm>
#include <array>

#include "net/https_client.h"

namespace kd::candles {
namespace {

// Binance's names of the service's intervals (the same on both markets).
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> INTERVALS = {{
    {"1m", "1m"},
    {"3m", "3m"},
    {"5m", "5m"},
    {"15m", "15m"},
    {"30m", "30m"},
    {"1H", "1h"},
    {"2H", "2h"},
    {"4H", "4h"},
    {"6H", "6h"},
    {"12H", "12h"},
    {"1D", "1d"},
    {"1W", "1w"},
    {"1M", "1M"},
}};

// Spot gives up to 1,000 rows a call and futures 1,500; 1,000 keeps the
// futures call at weight 5 rather than 10.
constexpr std::size_t ROWS = 1000;
// How long after a candle's close time it is taken as closed.
constexpr std::int64_t CLOSE_MARGIN_MS = 10'000;
// "Invalid symbol."
constexpr int UNKNOWN_SYMBOL = -1121;

class Binance : public Exchange {
 public:
  std::string_view name() const override { return "binance"; }
  std::string_view title() const override { return "Binance"; }

  std::string default_origin(const Instrument& instrument) const override {
    return instrument.market == Market::swap ? "https://fapi.binance.com"
                                             : "https://api.binance.com";
  }

  std::optional<std::string> interval_code(const Interval& interval) const override {
    return interval_name(INTERVALS, interval);
  }

  std::size_t page_rows(bool) const override { return ROWS; }

  PageCall page_call(const std::string& origin, const Instrument& instrument,
                     const Interval& interval, std::optional<std::int64_t> before_ms,
                     std::size_t rows, std::optional<std::int64_t> from_ms) const override {
    const bool swap = instrument.market == Market::swap;
    std::string url = origin;
    url += swap ? "/fapi/v1/klines" : "/api/v3/klines";
    url += "?symbol=" + percent_encode(instrument.base + "USDT");
    url += "&interval=" + percent_encode(interval_code(interval).value_or(""));
    // endTime counts inclusively: the newest row wanted starts 1 ms before.
    if (before_ms) url += "&endTime=" + std::to_string(*before_ms - 1);
    if (from_ms) url += "&startTime=" + std::to_string(*from_ms);
    url += "&limit=" + std::to_string(rows);
    // Request weights: spot 2 up to 1,000 rows; futures 1 below 100, 2
    // below 500, 5 up to 1,000.
    double cost = 2;
    if (swap) cost = rows < 100 ? 1 : rows < 500 ? 2 : 5;
    return PageCall{url, rows, cost};
  }

  std::vector<PageRow> read_page(const Instrument& instrument, const UpstreamReply& reply,
                                 std::int64_t now_ms,
                                 std::int64_t forming_start_ms) const override {
    const nlohmann::json body = read_json_body(title(), reply);
    if (body.is_object()) {
      const auto code = body.find("code");
      const auto msg = body.find("msg");
      if (code != body.end() && *code == UNKNOWN_SYMBOL) {
        throw Refusal("unknown instrument " + instrument.id + " on Binance");
      }
      throw UpstreamFault(
          "Binance answered " + (code != body.end() ? "code " + code->dump() : "an error") +
          (msg != body.end() && msg->is_string() ? ": " + msg->get<std::string>() : "") +
          " (HTTP " + std::to_string(reply.status) + ")");
    }
    if (!body.is_array()) throw UpstreamFault("Binance sent a reply without a list of candles");
    // Binance sends oldest first; the service's pages are newest first.
    return read_page_rows(
        title(), body, 8, "eight", [&](const nlohmann::json& entry, PageRow& row) {
          std::int64_t close_ms = 0;
          try {
            close_ms = read_start_ms(title(), entry[6]);
          } catch (const UpstreamFault&) {
            row.fault = "a close time that is not a whole number";
            return;
          }
          // Binance marks no candle closed: its end must be past by a margin,
          // for the exchange's clock may run behind this one.
          row.closed = close_ms + CLOSE_MARGIN_MS < now_ms && row.start_ms < forming_start_ms;
          row.json = json_row(
              {entry[0], entry[1], entry[2], entry[3], entry[4], entry[5], entry[5], entry[7]},
              row.closed);
        });
  }

  // 2,400 weight a minute on futures (6,000 on spot), per IP: this allows
  // half of the stricter one.
  BudgetShape budget() const override { return BudgetShape{600, 20}; }
};

}  // namespace

const Exchange& binance_exchange() {
  static const Binance binance;
  return binance;
}

}  // namespace kd::candles
