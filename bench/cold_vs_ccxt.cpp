// The candle service's walks against the library a developer would use,
// side by side on one fake exchange on the loopback that takes 50 ms a call:
//
//   cold     one-hour candles of BTC-USDT from an empty cache, through the
//            service over HTTPS, against ccxt's fetchOHLCV (pagination and
//            its rate limiter on) for the same candles: Binance spot 10,000
//            and 50,000, OKX 10,000
//   silent   the exchange falls silent: warm replies of 1,000 candles for
//            ten series, their forming candles a few seconds old
//
// ccxt comes from npm, installed on first use into build/bench/ccxt-peer
// (an ignored folder). Each cold run is repeated and the medians are
// printed with the ratios the goals are judged by.
// Usage: bench_cold_vs_ccxt [repetitions]
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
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
constexpr std::int64_t HOUR = 3'600'000;
// OKX's candles endpoint holds only the latest candles; its history
// endpoint gives the documented 300 a page (ccxt asks for 200).
constexpr std::int64_t OKX_RECENT = 1440;
constexpr std::int64_t OKX_HISTORY_ROWS = 300;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t param(const httplib::Request& request, const char* key, std::int64_t otherwise) {
  return request.has_param(key) ? std::stoll(request.get_param_value(key)) : otherwise;
}

std::string price(std::int64_t start) {
  return std::to_string(30000 + start / HOUR % 1000) + ".5";
}

// Binance spot and OKX klines of one-hour candles going back forever, the
// current hour forming, each call taking CALL_MS; or silent for as long as
// asked.
class FakeExchange {
 public:
  FakeExchange() {
    // Room for every call the peers make at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.Get("/api/v3/klines", [this](const httplib::Request& q, httplib::Response& r) {
      if (!answer_after_delay()) return;
      const std::int64_t newest = now_ms() / HOUR * HOUR;
      const std::int64_t limit = std::min<std::int64_t>(param(q, "limit", 500), 1000);
      const std::int64_t end = std::min(param(q, "endTime", newest), newest);
      std::int64_t first = end / HOUR * HOUR - (limit - 1) * HOUR;
      if (q.has_param("startTime")) first = (param(q, "startTime", 0) + HOUR - 1) / HOUR * HOUR;
      std::string body = "[";
      for (std::int64_t start = first, n = 0; start <= end && n < limit; start += HOUR, ++n) {
        const std::int64_t close = start == newest ? now_ms() + HOUR : start + HOUR - 1;
        body += (n == 0 ? "[" : ",[") + std::to_string(start) + ",\"" + price(start) + "\",\"" +
                price(start) + "\",\"" + price(start) + "\",\"" + price(start) + "\",\"12.5\"," +
                std::to_string(close) + ",\"375000.25\",10,\"1\",\"2\",\"0\"]";
      }
      r.set_content(body + "]", "application/json");
    });
    const auto okx = [this](bool history) {
      return [this, history](const httplib::Request& q, httplib::Response& r) {
        if (!answer_after_delay()) return;
        const std::int64_t newest = now_ms() / HOUR * HOUR;
        const std::int64_t limit =
            std::min<std::int64_t>(param(q, "limit", 100), history ? OKX_HISTORY_ROWS : 300);
        const std::int64_t oldest = history ? 0 : newest - (OKX_RECENT - 1) * HOUR;
        std::int64_t start = std::min(param(q, "after", newest + 1) - 1, newest) / HOUR * HOUR;
        const std::int64_t before = param(q, "before", -1);
        std::string body = R"({"code":"0","msg":"","data":[)";
        for (std::int64_t n = 0; start > before && start >= oldest && n < limit;
             start -= HOUR, ++n) {
          body += (n == 0 ? "[\"" : ",[\"") + std::to_string(start) + "\",\"" + price(start) +
                  "\",\"" + price(start) + "\",\"" + price(start) + "\",\"" + price(start) +
                  R"(","12.5","12.5","375000.25",")" + (start == newest ? "0" : "1") + "\"]";
        }
        r.set_content(body + "]}", "application/json");
      };
    };
    server_.Get("/api/v5/market/candles", okx(false));
    server_.Get("/api/v5/market/history-candles", okx(true));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeExchange() {
    set_silent(false);
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int calls() const { return calls_; }
  void set_silent(bool silent) {
    {
      const std::lock_guard lock(mutex_);
      silent_ = silent;
    }
    changed_.notify_all();
  }

 private:
  // Waits the call's time, or while the exchange is silent; false when the
  // call should get no answer.
  bool answer_after_delay() {
    ++calls_;
    std::unique_lock lock(mutex_);
    if (silent_) {
      changed_.wait(lock, [this] { return !silent_; });
      return false;
    }
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(CALL_MS));
    return true;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool silent_ = false;
};

// A candle service for one exchange with a cache of its own, on a free port.
class Service {
 public:
  Service(const std::string& certs, const char* exchange, const FakeExchange& fake,
          const fs::path& cache) {
    kd::candles::MarketSourceConfig source;
    source.exchange = kd::candles::find_exchange(exchange);
    source.origin = fake.origin();
    source.fetch = kd::candles::make_http_fetch("");
    source.cap = 100'000;
    source.store =
        std::make_shared<kd::candles::SqliteStore>(kd::candles::prepare_cache_dir(cache));
    kd::candles::ServerConfig config;
    config.cert_file = certs + "/server.pem";
    config.key_file = certs + "/server.key";
    config.market = std::make_shared<kd::candles::MarketSource>(std::move(source));
    // Every request of the bench comes from the loopback.
    config.limits.walks_per_client = config.limits.walks;
    server_ = kd::candles::make_server(config, nullptr);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~Service() {
    server_->stop();
    thread_.join();
  }
  std::string url(const std::string& id, int count) const {
    return "https://localhost:" + std::to_string(port_) + "/csv/coin?instId=" + id +
           "&bar=1H&limit=" + std::to_string(count);
  }

 private:
  std::unique_ptr<kd::candles::HttpsServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// One request's time in ms and the rows it got.
std::pair<double, std::size_t> timed_get(const std::string& url, const std::string& ca) {
  kd::HttpsOptions options;
  options.extra_ca_file = ca;
  const auto start = bench::Clock::now();
  const kd::HttpsResponse response = kd::https_get(url, options);
  const double ms = bench::ms_since(start);
  return {ms, nlohmann::json::parse(response.body).at("data").size()};
}

std::string peer_dir() {
  return KLINEDESK_BUILD_DIR "/bench/ccxt-peer";
}

bool install_ccxt() {
  if (fs::exists(peer_dir() + "/node_modules/ccxt")) return true;
  fs::create_directories(peer_dir());
  return std::system(
             ("cd '" + peer_dir() + "' && npm install --no-audit --no-fund ccxt >npm.log 2>&1")
                 .c_str()) == 0;
}

// ccxt's time in ms and the rows it got, or {-1, 0}.
std::pair<double, std::size_t> ccxt_run(const char* exchange, const FakeExchange& fake, int count) {
  const std::string command = "node '" KLINEDESK_SOURCE_DIR "/bench/ccxt_peer.js' '" + peer_dir() +
                              "' " + exchange + " " + fake.origin() + " " + std::to_string(count);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, 0};
  double ms = -1;
  std::size_t rows = 0;
  if (std::fscanf(pipe, "%lf %zu", &ms, &rows) != 2) ms = -1;
  pclose(pipe);
  return {ms, rows};
}

double percentile(std::vector<double> values, double at) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(at * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
  if (!install_ccxt()) {
    std::fprintf(stderr, "cannot install ccxt from npm (see %s/npm.log)\n", peer_dir().c_str());
    return 1;
  }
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
  FakeExchange fake;

  struct Run {
    const char* exchange;
    int count;
    double goal;
  };
  const std::vector<Run> runs = {
      {"binance", 10'000, 0.5}, {"binance", 50'000, 0.5}, {"okx", 10'000, 1.0}};
  std::printf("cold, one-hour candles from an empty cache, medians of %d runs\n", repetitions);
  std::printf("%-8s %7s %10s %10s %7s %6s %11s %11s\n", "exchange", "candles", "ours ms", "ccxt ms",
              "ratio", "goal", "ours rows", "ccxt rows");
  int cache = 0;
  for (const Run& run : runs) {
    std::vector<double> ours, theirs, ratios;
    std::size_t our_rows = 0, their_rows = 0;
    for (int i = 0; i < repetitions; ++i) {
      const Service service(certs, run.exchange, fake, work / ("cache" + std::to_string(cache++)));
      const auto [ms, rows] = timed_get(service.url("BTC-USDT", run.count), ca);
      const auto [peer_ms, peer_rows] = ccxt_run(run.exchange, fake, run.count);
      if (peer_ms < 0) {
        std::fprintf(stderr, "ccxt failed on %s\n", run.exchange);
        return 1;
      }
      ours.push_back(ms);
      theirs.push_back(peer_ms);
      ratios.push_back(ms / peer_ms);
      our_rows = rows;
      their_rows = peer_rows;
    }
    std::printf("%-8s %7d %10.1f %10.1f %7.2f %6.2f %11zu %11zu\n", run.exchange, run.count,
                bench::median(ours), bench::median(theirs), bench::median(ratios), run.goal,
                our_rows, their_rows);
  }

  // The exchange falls silent with ten series warm in the cache.
  {
    constexpr int SERIES = 10;
    const Service service(certs, "okx", fake, work / "silent");
    const auto id = [](int i) { return "C" + std::to_string(i) + "-USDT"; };
    for (int i = 0; i < SERIES; ++i) timed_get(service.url(id(i), 1000), ca);
    std::this_thread::sleep_for(std::chrono::seconds(4));  // forming candles are stale now
    fake.set_silent(true);
    std::vector<double> ms;
    std::size_t short_replies = 0;
    const auto start = bench::Clock::now();
    while (bench::ms_since(start) < 15'000) {
      for (int i = 0; i < SERIES; ++i) {
        const auto [took, rows] = timed_get(service.url(id(i), 1000), ca);
        ms.push_back(took);
        if (rows != 1000) ++short_replies;
      }
    }
    fake.set_silent(false);
    std::printf("\nexchange silent for 15 s, warm replies of 1,000 candles (%zu replies):\n",
                ms.size());
    std::printf("p50 %.1f ms   p99 %.1f ms   max %.1f ms   goal <= 50 ms   short replies %zu\n",
                percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), short_replies);
  }
  fs::remove_all(work);
  return 0;
}
