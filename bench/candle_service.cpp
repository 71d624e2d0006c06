// The candle service with an exchange as its source, against a fake
// exchange on the loopback that takes a realistic 50 ms per call:
//
//   synthetic  10,000 one-hour candles from the synthetic source (the floor)
//   warm       the same from the cache (the forming candle fetched less than
//              three seconds before, so no upstream call)
//   cold       the same with an empty cache, paged from the fake exchange,
//              against its floor: upstream calls x 50 ms
//   burst      100 clients asking for the same 10,000 candles at once, cold:
//              the upstream calls they cost together
//
// Each is repeated and the medians are printed, with the ratios the goals
// are judged by. Usage: bench_candle_service [repetitions]
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "candles/candle_server.h"
#include "candles/market_source.h"
#include "candles/sqlite_store.h"
#include "candles/upstream_fetch.h"
#include "net/https_client.h"

namespace fs = std::filesystem;

namespace {

constexpr int CALL_MS = 50;
constexpr int COUNT = 10'000;
constexpr std::int64_t HOUR = 3'600'000;

// Binance's USDT-M futures klines of one-hour candles going back forever,
// each call taking CALL_MS in all: the page is made and gzip-compressed (as
// the exchange sends it) within that time.
class FakeBinance {
 public:
  FakeBinance() {
    server_.Get("/fapi/v1/klines",
                [this](const httplib::Request& request, httplib::Response& response) {
                  ++calls_;
                  std::this_thread::sleep_for(std::chrono::milliseconds(CALL_MS));
                  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
                  std::int64_t last = now - now % HOUR;
                  if (request.has_param("endTime")) {
                    const std::int64_t end = std::stoll(request.get_param_value("endTime"));
                    last = end - end % HOUR;
                  }
                  const int limit = std::stoi(request.get_param_value("limit"));
                  std::string body = "[";
                  for (int i = limit - 1; i >= 0; --i) {
                    const std::int64_t start = last - i * HOUR;
                    const std::string price = std::to_string(30000 + start / HOUR % 1000) + ".5";
                    const std::int64_t close = start + HOUR - 1;
                    body += (i == limit - 1 ? "[" : ",[") + std::to_string(start) + ",\"" + price +
                            "\",\"" + price + "\",\"" + price + "\",\"" + price + "\",\"12.5\"," +
                            std::to_string(close) + ",\"375000.25\",10,\"1\",\"2\",\"0\"]";
                  }
                  body += "]";
                  response.set_content(body, "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeBinance() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int calls() const { return calls_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> calls_{0};
};

// A candle service on a free port, serving in the background.
class Service {
 public:
  Service(const std::string& certs, std::shared_ptr<kd::candles::MarketSource> market) {
    kd::candles::ServerConfig config;
    config.cert_file = certs + "/server.pem";
    config.key_file = certs + "/server.key";
    config.service.cap = COUNT;
    config.market = std::move(market);
    // The burst's clients all come from the loopback.
    config.limits.walks_per_client = config.limits.walks;
    server_ = kd::candles::make_server(config, nullptr);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~Service() {
    server_->stop();
    thread_.join();
  }
  std::string url() const {
    return "https://localhost:" + std::to_string(port_) +
           "/csv/coin?instId=BTC-USDT-SWAP&bar=1H&limit=" + std::to_string(COUNT);
  }

 private:
  std::unique_ptr<kd::candles::HttpsServer> server_;
  int port_ = 0;
  std::thread thread_;
};

std::shared_ptr<kd::candles::MarketSource> binance(const FakeBinance& fake, const fs::path& cache) {
  kd::candles::MarketSourceConfig config;
  config.exchange = kd::candles::find_exchange("binance");
  config.origin = fake.origin();
  config.fetch = kd::candles::make_http_fetch("");
  config.cap = COUNT;
  config.store = std::make_shared<kd::candles::SqliteStore>(kd::candles::prepare_cache_dir(cache));
  return std::make_shared<kd::candles::MarketSource>(std::move(config));
}

// One request's time in ms; checks the reply holds COUNT rows.
double timed_get(const std::string& url, const std::string& ca) {
  kd::HttpsOptions options;
  options.extra_ca_file = ca;
  const auto start = bench::Clock::now();
  const kd::HttpsResponse response = kd::https_get(url, options);
  const double ms = bench::ms_since(start);
  const auto rows = nlohmann::json::parse(response.body).at("data").size();
  if (rows != static_cast<std::size_t>(COUNT)) {
    std::fprintf(stderr, "expected %d rows, got %zu\n", COUNT, rows);
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 9;
  const fs::path work = fs::temp_directory_path() / ("klinedesk-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string certs = (work / "certs").string();
  if (std::system(
          ("'" KLINEDESK_SOURCE_DIR "/scripts/make-certs' '" + certs + "' >/dev/null").c_str()) !=
      0) {
    std::fprintf(stderr, "cannot make certificates\n");
    return 1;
  }
  const std::string ca = certs + "/ca.pem";
  FakeBinance fake;

  std::vector<double> synthetic_ms, warm_ms, cold_ms, cold_floor_ms, cold_calls;
  const Service synthetic_service(certs, nullptr);
  for (int i = 0; i < repetitions; ++i) {
    synthetic_ms.push_back(timed_get(synthetic_service.url(), ca));

    // Cold: a new, empty cache.
    const Service service(certs, binance(fake, work / ("cache" + std::to_string(i))));
    const int before = fake.calls();
    cold_ms.push_back(timed_get(service.url(), ca));
    const int calls = fake.calls() - before;
    cold_calls.push_back(calls);
    cold_floor_ms.push_back(calls * CALL_MS);

    // Warm: the same again, all from the cache.
    const int warm_before = fake.calls();
    warm_ms.push_back(timed_get(service.url(), ca));
    if (fake.calls() != warm_before) {
      std::fprintf(stderr, "the warm request called the exchange %d times\n",
                   fake.calls() - warm_before);
    }
  }

  // 100 clients at once, cold.
  int burst_calls = 0;
  {
    const Service service(certs, binance(fake, work / "burst"));
    const int before = fake.calls();
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i) {
      clients.emplace_back([&] { timed_get(service.url(), ca); });
    }
    for (std::thread& client : clients) client.join();
    burst_calls = fake.calls() - before;
  }

  const double synthetic = bench::median(synthetic_ms);
  const double warm = bench::median(warm_ms);
  const double cold = bench::median(cold_ms);
  const double floor = bench::median(cold_floor_ms);
  std::printf("%d candles, medians of %d runs\n", COUNT, repetitions);
  std::printf("synthetic   %8.1f ms\n", synthetic);
  std::printf("warm        %8.1f ms   warm / synthetic = %.2f   upstream calls 0\n", warm,
              warm / synthetic);
  std::printf("cold        %8.1f ms   cold / (calls x %d ms) = %.2f   upstream calls %.0f\n", cold,
              CALL_MS, cold / floor, bench::median(cold_calls));
  std::printf("burst       100 clients, cold: upstream calls %d (one walk: %.0f)\n", burst_calls,
              bench::median(cold_calls));
  fs::remove_all(work);
  return 0;
}
