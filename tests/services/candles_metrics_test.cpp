// What the candle service tells its operators: the metrics registry and its
// Prometheus text, the counted upstream fetch, the health answer, and both
// served over HTTPS after real walks against the fake exchange.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "candles/candle_server.h"
#include "candles/guarded_store.h"
#include "candles/market_source.h"
#include "candles/okx_exchange.h"
#include "candles/service_health.h"
#include "candles/service_metrics.h"
#include "candles/sqlite_store.h"
#include "candles/upstream_fetch.h"
#include "net/https_client.h"
#include "services/service_test_doubles.h"
#include "support/fake_exchange.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace kd::candles {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Times in this file are milliseconds since the Unix epoch, so this is 3,600,000 ms. FORMING_START
// is a whole multiple of it, which makes it a valid start for a 1H candle.
constexpr std::int64_t HOUR = 3'600'000;
// 2023-11-14 23:15 UTC: inside the hour that starts at FORMING_START.
constexpr std::int64_t FORMING_START = 1700002800000;
// 1700002800000 + 900000 = 1700003700000. A quarter of the way into its hour, the newest candle is
// still forming and all before it are closed, which the row counts further down depend on.
constexpr std::int64_t NOW = FORMING_START + 15 * 60'000;

// The value of one series ("name{labels}") in a rendered text, if shown.
std::optional<double> sample(const std::string& text, const std::string& series) {
  // The blank added to `series` stops one name from matching a longer one: "a_total" finds
  // "a_total 0" but neither "a_total2 5" nor "a_total{x="1"} 5". Labels must be given in the order
  // in which they are rendered. The heading lines begin with '#' and so do not match a series
  // name.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(series + ' ')) return std::stod(line.substr(series.size() + 1));
  }
  // An absent series differs from one that shows 0. An empty optional compares unequal to any
  // number, so callers can compare the result with a value directly.
  return std::nullopt;
}

// Compares the whole text, not single samples, so the order of the lines, the escaping and the way
// numbers are written are all pinned.
TEST(MetricsText, RendersEachFamilyInThePrometheusTextFormat) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(MetricsRegistry&)> fill;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a counter without labels shows its 0 from the start",
       [](MetricsRegistry& r) { r.counter("a_total", "Things."); },
       "# HELP a_total Things.\n# TYPE a_total counter\na_total 0\n"},
      {"series sorted by their label values; label values and help escaped",
       [](MetricsRegistry& r) {
         // The series for "/z" is made first, yet "/a" has to come first in the text. Asking for
         // "/z" twice must give the same series, so its counts add up to 2 + 1 = 3. Quotes,
         // backslashes and line breaks are escaped in label values.
         auto& family = r.counter("b_total", "Back\\slash and\nline", {"path", "code"});
         family.with({"/z", "1"}).count(2);
         family.with({"/a", "q\"uote\\back\nline"}).count();
         family.with({"/z", "1"}).count();
       },
       "# HELP b_total Back\\\\slash and\\nline\n# TYPE b_total counter\n"
       "b_total{path=\"/a\",code=\"q\\\"uote\\\\back\\nline\"} 1\n"
       "b_total{path=\"/z\",code=\"1\"} 3\n"},
      {"gauges set and added, with fractions, infinity and NaN",
       [inf](MetricsRegistry& r) {
         // The values are made in an order unlike the rendered one, which follows the label: inf,
         // nan, neg, sum. The last series is only ever added to, so it must start from 0. 0.5 +
         // 0.25 is exact in binary, which makes 0.75 a stable text.
         auto& family = r.gauge("c", "C.", {"x"});
         family.with({"neg"}).set(-1.5);
         family.with({"inf"}).set(inf);
         family.with({"nan"}).set(std::nan(""));
         family.with({"sum"}).add(0.5);
         family.with({"sum"}).add(0.25);
       },
       "# HELP c C.\n# TYPE c gauge\n"
       "c{x=\"inf\"} +Inf\nc{x=\"nan\"} NaN\nc{x=\"neg\"} -1.5\nc{x=\"sum\"} 0.75\n"},
      {"a histogram: a value on a bound counts in it, one above all in +Inf, cumulative",
       [](MetricsRegistry& r) {
         // Buckets are cumulative. 0.25 and 0.125 fall under the first bound, giving 2; nothing
         // lies between 0.25 and 1, so that bucket stays at 2; 2.0 raises the third to 3 and 7.0
         // shows in +Inf alone, giving 4. The sum 9.375 is exact, so its text does not depend on
         // rounding.
         auto& series = r.histogram("d_seconds", "D.", {0.25, 1, 2.5}).only();
         for (const double value : {0.25, 0.125, 2.0, 7.0}) series.observe(value);
       },
       "# HELP d_seconds D.\n# TYPE d_seconds histogram\n"
       "d_seconds_bucket{le=\"0.25\"} 2\nd_seconds_bucket{le=\"1\"} 2\n"
       "d_seconds_bucket{le=\"2.5\"} 3\nd_seconds_bucket{le=\"+Inf\"} 4\n"
       "d_seconds_sum 9.375\nd_seconds_count 4\n"},
      {"le after the labels; a labelled family without series shows its heading only",
       [](MetricsRegistry& r) {
         // The 3 lies above the single bound 1, so that bucket is shown with 0 and +Inf with 1.
         // The counter beside it has a label but no value for it yet, so unlike the unlabelled
         // counter of the first case it has no series to show as 0.
         r.histogram("e", "E.", {1}, {"path"}).with({"/x"}).observe(3);
         r.counter("f_total", "F.", {"kind"});
       },
       "# HELP e E.\n# TYPE e histogram\n"
       "e_bucket{path=\"/x\",le=\"1\"} 0\ne_bucket{path=\"/x\",le=\"+Inf\"} 1\n"
       "e_sum{path=\"/x\"} 3\ne_count{path=\"/x\"} 1\n"
       "# HELP f_total F.\n# TYPE f_total counter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh registry for each case keeps the families of earlier cases out of the text, which is
    // compared as a whole.
    MetricsRegistry registry;
    c.fill(registry);
    EXPECT_EQ(registry.render(), c.text);
  }
}

// Bad definitions must fail with std::invalid_argument when they are made, before any text is
// rendered. The last case is the exception: its family is sound and the fault is in the call that
// picks a series.
TEST(MetricsText, RefusesNamesLabelsAndBoundsTheFormatCannotCarry) {
  const std::vector<std::pair<const char*, std::function<void(MetricsRegistry&)>>> cases = {
      {"a name starting with a digit", [](MetricsRegistry& r) { r.counter("1a", "x"); }},
      {"a dash in a name", [](MetricsRegistry& r) { r.counter("a-b", "x"); }},
      {"a label with a colon", [](MetricsRegistry& r) { r.counter("a", "x", {"a:b"}); }},
      {"a reserved label", [](MetricsRegistry& r) { r.counter("a", "x", {"__name"}); }},
      {"le on a histogram", [](MetricsRegistry& r) { r.histogram("a", "x", {1}, {"le"}); }},
      {"bounds that repeat",
       [](MetricsRegistry& r) {
         // Bounds must rise strictly, so equal neighbours are refused as well as falling ones.
         r.histogram("a", "x", {1, 1});
       }},
      {"bounds that fall",
       [](MetricsRegistry& r) {
         r.histogram("a", "x", {2, 1});
       }},
      {"an infinite bound",
       [](MetricsRegistry& r) {
         // The registry adds the +Inf bucket by itself, as the rendered histograms above show, so
         // a caller's infinite bound would give a second bucket with the same label.
         r.histogram("a", "x", {1, std::numeric_limits<double>::infinity()});
       }},
      {"a name made twice",
       [](MetricsRegistry& r) {
         r.counter("a", "x");
         // The name alone decides: a gauge may not reuse the name of a counter, even with another
         // help text.
         r.gauge("a", "y");
       }},
      {"too few label values",
       [](MetricsRegistry& r) {
         // One value for two labels. Making the family succeeds; `with` has to throw.
         r.counter("a", "x", {"p", "q"}).with({"1"});
       }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    // Nearly all cases use the name "a". With a shared registry they would throw for the repeated
    // name and prove nothing about their own fault.
    MetricsRegistry registry;
    EXPECT_THROW(make(registry), std::invalid_argument);
  }
}

// Eight threads look up, create and count series while the main thread renders. The sums
// afterwards show whether an increment was lost, and the line count shows whether two threads made
// the same series.
TEST(MetricsText, CountsFromManyThreadsAtOnceLoseNothingAndMakeEachSeriesOnce) {
  MetricsRegistry registry;
  // This reference is kept while a second family is made and while series are added, so the
  // registry must not move its families as it grows.
  auto& family = registry.counter("hits_total", "Hits.", {"n"});
  auto& seconds = registry.histogram("took_seconds", "Took.", {1}).only();
  constexpr int THREADS = 8;
  constexpr int EACH = 20'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < EACH; ++i) {
        // The series is looked up anew in every round on purpose, not kept in a reference: that
        // makes the threads race to create the four series as well as to count in them.
        family.with({std::to_string(i % 4)}).count();
        // Half the values lie under the bound 1 and half above it. Both are multiples of 0.5, so
        // the running sum stays exact whatever order the threads add in.
        seconds.observe(i % 2 == 0 ? 0.5 : 2);
      }
    });
  }
  // Rendering meanwhile sees whole series only.
  for (int i = 0; i < 20; ++i) EXPECT_THAT(registry.render(), HasSubstr("# TYPE hits_total"));
  // Joining before the last render makes the counts final, so exact values can be expected from
  // here on.
  for (std::thread& thread : threads) thread.join();
  const std::string text = registry.render();
  for (const char* n : {"0", "1", "2", "3"}) {
    // 8 * 20,000 / 4 = 40,000 for each of the four labels, as `i % 4` spreads the rounds evenly.
    EXPECT_EQ(sample(text, std::string("hits_total{n=\"") + n + "\"}"), THREADS * EACH / 4) << n;
  }
  // Each family's two heading lines, four counters, and the histogram's
  // two buckets, sum and count: no series was made twice.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), (2 + 4) + (2 + 4));
  // 80,000 values of 0.5 fall in this bucket; the 80,000 values of 2 show only in +Inf and in the
  // count of 160,000.
  EXPECT_EQ(sample(text, "took_seconds_bucket{le=\"1\"}"), THREADS * EACH / 2);
  EXPECT_EQ(sample(text, "took_seconds_count"), THREADS * EACH);
  // Each pair of rounds adds 0.5 + 2 = 2.5, and there are 80,000 pairs, so the sum is 200,000.
  EXPECT_EQ(sample(text, "took_seconds_sum"), THREADS * EACH / 2 * 2.5);
}

// The wrapped fetch has one series per outcome. A reply is counted by its HTTP status, a fault by
// the kind it carries, and a call whose stop was requested as "stopped".
TEST(CountedFetch, CountsEachCallByItsStatusOrWhyNoReplyCame) {
  struct Case {
    const char* what;
    HttpFetch fetch;
    bool stop;
    std::string series;
  };
  const std::vector<Case> cases = {
      {"a reply",
       [](const std::string&, std::stop_token) {
         // A 429 is still a reply that arrived, so it is counted under its number and not as a
         // fault.
         return UpstreamReply{429, "", {}};
       },
       false, "status=\"429\""},
      {"a silent exchange",
       [](const std::string&, std::stop_token) -> UpstreamReply {
         throw UpstreamFault("OKX fell silent", "silent");
       },
       false, "status=\"silent\""},
      {"a call the walk gave up",
       [](const std::string&, std::stop_token) -> UpstreamReply {
         // The fault itself says "broken", but the expected label is "stopped": a requested stop
         // takes precedence over the kind, so calls that a walk gives up do not look like failures
         // of the exchange.
         throw UpstreamFault("stopped", "broken");
       },
       true, "status=\"stopped\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceMetrics metrics;
    const HttpFetch counted = counted_fetch(c.fetch, &metrics, "okx");
    std::stop_source stop;
    // Requested before the call, so the token is already stopped when the fetch throws.
    if (c.stop) stop.request_stop();
    // The fault may pass through the wrapper to the caller. It is swallowed here because only the
    // count matters, and that has to be made on the throwing path too.
    try {
      counted("https://127.0.0.1:1/x", stop.get_token());
    } catch (const UpstreamFault&) {
    }
    EXPECT_EQ(sample(metrics.render(),
                     "klinedesk_candles_upstream_calls_total{exchange=\"okx\"," + c.series + "}"),
              1);
  }
}

// The status follows from what can still answer. All well gives "ok"; one of store and exchange
// lost gives "degraded", still with 200; an exchange that is down or barred with no working store
// gives "failing" with 503.
TEST(HealthAnswer, SaysOkDegradedOrFailingByWhatTheServiceCanStillAnswerFrom) {
  // NOW + 12,000 = 1700003712000, which the barred cases expect as "try again in 12 s", as
  // 23:15:12Z and as barred_until_ms.
  const std::int64_t bar = NOW + 12'000;
  const ExchangeStanding up{"okx", "OKX", std::nullopt, std::nullopt};
  const ExchangeStanding down{"okx", "OKX", "OKX could not be reached: refused", std::nullopt};
  const ExchangeStanding barred{"okx", "OKX", std::nullopt, bar};
  // A bar that ends exactly at NOW no longer holds, so the exchange must be reported as up,
  // without any bar fields.
  const ExchangeStanding bar_over{"okx", "OKX", std::nullopt, NOW};
  const StoreStanding works{true, ""};
  const StoreStanding aside{true, "the candle cache cannot be used and was set aside"};
  const StoreStanding none{false, ""};
  struct Case {
    const char* what;
    // Empty when the service has no store to report on, as with the generator alone. The answer
    // then reads "none", the same as for a store left out by choice.
    std::optional<StoreStanding> store;
    std::vector<ExchangeStanding> exchanges;
    int status;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"the generator alone",
       std::nullopt,
       {},
       200,
       R"({"status":"ok","store":{"state":"none"},"exchanges":{}})"},
      {"store and exchange work",
       works,
       {up},
       200,
       R"({"status":"ok","store":{"state":"ok"},"exchanges":{"okx":{"state":"up"}}})"},
      {"no store by choice, the exchange up",
       none,
       {up},
       200,
       R"({"status":"ok","store":{"state":"none"},"exchanges":{"okx":{"state":"up"}}})"},
      {"a bar that has ended",
       works,
       {bar_over},
       200,
       R"({"status":"ok","store":{"state":"ok"},"exchanges":{"okx":{"state":"up"}}})"},
      {"the store set aside: the exchange answers",
       aside,
       {up},
       200,
       R"({"status":"degraded","store":{"state":"fault","reason":"the candle cache cannot be used and was set aside"},"exchanges":{"okx":{"state":"up"}}})"},
      {"the exchange down: the store answers",
       works,
       {down},
       200,
       R"({"status":"degraded","store":{"state":"ok"},"exchanges":{"okx":{"state":"down","reason":"OKX could not be reached: refused"}}})"},
      {"the exchange barred: the store answers",
       works,
       {barred},
       200,
       R"({"status":"degraded","store":{"state":"ok"},"exchanges":{"okx":{"state":"barred","reason":"OKX limits requests; try again in 12 s","barred_until":"2023-11-14T23:15:12Z","barred_until_ms":1700003712000}}})"},
      {"the store set aside and the exchange down",
       aside,
       {down},
       503,
       R"({"status":"failing","store":{"state":"fault","reason":"the candle cache cannot be used and was set aside"},"exchanges":{"okx":{"state":"down","reason":"OKX could not be reached: refused"}}})"},
      {"no store and the exchange barred",
       none,
       {barred},
       503,
       R"({"status":"failing","store":{"state":"none"},"exchanges":{"okx":{"state":"barred","reason":"OKX limits requests; try again in 12 s","barred_until":"2023-11-14T23:15:12Z","barred_until_ms":1700003712000}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The time is passed in, so the seconds left in a bar are fixed and can be compared as text.
    const HealthAnswer answer = health_answer(c.store, c.exchanges, NOW);
    EXPECT_EQ(answer.status, c.status);
    // Both sides are parsed first, so the order of keys and the spacing do not matter.
    EXPECT_EQ(json::parse(answer.body), json::parse(c.body));
  }
}

// A store that fails at every call, as a database that has gone would.
class BrokenStore : public CandleStore {
 public:
  std::vector<FetchedRange> ranges(const std::string&) override { fail(); }
  std::vector<StoredCandle> candles(const std::string&, std::int64_t, std::int64_t,
                                    std::size_t) override {
    fail();
  }
  void add(const std::string&, const std::vector<StoredCandle>&, const FetchedRange&) override {
    fail();
  }

 private:
  // Marked noreturn so that the overrides above can call it in place of returning a value. The
  // kind `broken` is what the fault counter later shows as its label.
  [[noreturn]] static void fail() { throw StoreFault(StoreFault::Kind::broken, "store: gone"); }
};

// The service over HTTPS with the fake OKX on the loopback, counting in its
// metrics, on a clock that stands still (a bar or a failure stays in force).
class ServedMetrics : public ::testing::Test {
 protected:
  // Starts one server on a free port. Without a store it makes an empty SQLite one. It may be
  // called again in the same test, but only after TearDown, since it assigns a new thread to
  // `thread_` and that must not replace a running one.
  void start(test::FakeExchange& fake, std::shared_ptr<CandleStore> store = nullptr) {
    certs_ = test::make_test_certificates(dir_.path());
    // The source, the server and a guarded store are given plain pointers to this object, so it
    // has to outlive them; TearDown keeps to that order.
    metrics_ = std::make_unique<ServiceMetrics>();
    // Must come before `store` is moved into the source below. The cast gives null for no store or
    // one of another type, and then there is nothing to hook up.
    if (auto guarded = std::dynamic_pointer_cast<GuardedStore>(store)) {
      guarded->count_faults(metrics_.get());
    }
    MarketSourceConfig source;
    source.exchange = &okx_exchange();
    source.origin = fake.serve();
    source.fetch = make_http_fetch("");
    // The counter gives each start its own file: a second start in the same directory would
    // otherwise find the first one's candles and answer without calling the exchange.
    const std::string file = "candles-" + std::to_string(++starts_) + ".sqlite";
    source.store = store ? std::move(store) : std::make_shared<SqliteStore>(dir_.path() / file);
    source.clock = &clock_;
    source.refresh = false;
    source.metrics = metrics_.get();
    ServerConfig config;
    config.cert_file = certs_.server_cert.string();
    config.key_file = certs_.server_key.string();
    config.market = std::make_shared<MarketSource>(std::move(source));
    config.metrics = metrics_.get();
    server_ = make_server(config, nullptr);
    // Binding comes before the thread starts, so the port is known to `get` as soon as this method
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // A failed ASSERT leaves this method only, before the thread exists, which is why TearDown
    // checks whether there is one to join.
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  // Stops the server and drops it with its source, then their metrics.
  void TearDown() override {
    // Stopping makes the listening thread return, so the join can end; only then may the server
    // go. The checks make a second call harmless, which matters because one test calls this itself
    // before the framework does.
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    metrics_.reset();
  }
  HttpsResponse get(const std::string& target) {
    HttpsOptions options;
    // The server's certificate comes from the test's own CA, which the client has to be given to
    // accept the connection.
    options.extra_ca_file = certs_.ca_cert.string();
    return https_get("https://127.0.0.1:" + std::to_string(port_) + target, options);
  }
  // Parses the body whatever the HTTP status, since refusals are JSON with a `code` too.
  json candles(const std::string& query) { return json::parse(get("/csv/coin?" + query).body); }
  json health(long expected_status) {
    const HttpsResponse response = get("/healthz");
    EXPECT_EQ(response.status, expected_status);
    EXPECT_EQ(response.head.field("Content-Type"), "application/json");
    return json::parse(response.body);
  }
  // /metrics once `series` shows `value`, or as it is after 5 s: the
  // server counts a reply just after its last byte has gone, and a walk
  // just after its rows.
  std::string metrics_once(const std::string& series, double value) {
    std::string text;
    for (int i = 0; i < 250; ++i) {
      text = get("/metrics").body;
      // A series that is not there yet compares unequal, so the loop goes on. 250 rounds of 20 ms
      // make the 5 s. Running out of time is not reported here; the caller's own comparison then
      // fails and shows the value.
      if (sample(text, series) == value) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  test::TestClock clock_{NOW};
  std::unique_ptr<ServiceMetrics> metrics_;
  std::unique_ptr<HttpsServer> server_;
  std::thread thread_;
  int port_ = 0;
  int starts_ = 0;
};

TEST_F(ServedMetrics, CountsRequestsCallsStoreReadsAndWalksAndSaysAllIsWell) {
  test::FakeExchange fake("BTC-USDT", test::fake_history(FORMING_START, HOUR, 1000));
  start(fake);
  const std::string query = "instId=BTC-USDT&bar=1H&limit=500";
  // 499 closed candles and the forming one. The store starts empty, so this first walk has to call
  // the exchange.
  EXPECT_EQ(candles(query).at("data").size(), 500u);
  const std::size_t calls = fake.calls();
  // The same again: the closed candles come from the store, without a call.
  EXPECT_EQ(candles(query).at("data").size(), 500u);
  // The second walk returned 500 rows without a call, so the forming candle was not fetched again
  // either. This is also why the store counters below expect one page and 499 rows, not 500.
  EXPECT_EQ(fake.calls(), calls);
  // 7m is no known bar, so the request is refused with status 400 before a walk starts. Hence
  // three requests but two walks in the table below.
  EXPECT_EQ(candles("instId=BTC-USDT&bar=7m&limit=5").at("code"), BAD_REQUEST_CODE);

  const HttpsResponse response = get("/metrics");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.head.field("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string text =
      metrics_once("klinedesk_candles_reply_duration_seconds_count{path=\"/csv/coin\"}", 3);
  // NaN marks a series that must not be shown at all: no store fault happened, so that labelled
  // counter has no series yet. The exchange's bar counter, in contrast, is expected to show 0
  // before any bar.
  const std::vector<std::pair<std::string, double>> expected = {
      {"klinedesk_candles_requests_total{path=\"/csv/coin\"}", 3},
      {"klinedesk_candles_replies_total{path=\"/csv/coin\",status=\"200\",code=\"0\"}", 2},
      {"klinedesk_candles_replies_total{path=\"/csv/coin\",status=\"400\",code=\"51000\"}", 1},
      {"klinedesk_candles_replies_total{path=\"/metrics\",status=\"200\",code=\"none\"}", 1},
      {"klinedesk_candles_reply_duration_seconds_count{path=\"/csv/coin\"}", 3},
      {"klinedesk_candles_upstream_calls_total{exchange=\"okx\",status=\"200\"}",
       static_cast<double>(calls)},
      {"klinedesk_candles_store_pages_total", 1},
      {"klinedesk_candles_store_rows_total", 499},
      {"klinedesk_candles_store_faults_total{kind=\"broken\"}", std::nan("")},
      {"klinedesk_candles_store_up", 1},
      {"klinedesk_candles_upstream_bars_total{exchange=\"okx\"}", 0},
      {"klinedesk_candles_upstream_barred{exchange=\"okx\"}", 0},
      {"klinedesk_candles_upstream_up{exchange=\"okx\"}", 1},
      {"klinedesk_candles_walks_in_flight", 0},
      {"klinedesk_candles_walk_duration_seconds_count", 2},
  };
  for (const auto& [series, value] : expected) {
    // NaN equals nothing, itself included, so the marker needs a branch of its own.
    if (std::isnan(value)) {
      EXPECT_EQ(sample(text, series), std::nullopt) << series;
    } else {
      EXPECT_EQ(sample(text, series), value) << series;
    }
  }
  EXPECT_EQ(health(200), json::parse(R"({"status":"ok","store":{"state":"ok"},
                                         "exchanges":{"okx":{"state":"up"}}})"));
}

// One bad reply from the exchange is enough to change its state, and as the clock stands still the
// state holds until /healthz and /metrics have been read.
TEST_F(ServedMetrics, HealthzNamesAnExchangeThatIsDownOrBarredWhileTheStoreStillAnswers) {
  struct Case {
    const char* what;
    test::FakeReply reply;
    const char* state;
    std::string counted;  // the series counted once
  };
  const std::vector<Case> cases = {
      {"down",
       {503, "<html>maintenance</html>", {}, 0},
       "down",
       "klinedesk_candles_upstream_calls_total{exchange=\"okx\",status=\"503\"}"},
      {"barred",
       {429, R"({"code":"50011","msg":"Too Many Requests","data":[]})", {{"Retry-After", "60"}}, 0},
       "barred",
       "klinedesk_candles_upstream_bars_total{exchange=\"okx\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Shuts down the server of the case before; in the first round there is nothing to stop. The
    // start that follows brings new metrics and an empty store, so counts begin anew and the walk
    // must call the exchange.
    TearDown();
    test::FakeExchange fake("BTC-USDT", test::fake_history(FORMING_START, HOUR, 100));
    start(fake);
    fake.queue(c.reply);
    // With nothing stored yet, the bad reply leaves the walk without candles, so the caller gets
    // an error code.
    EXPECT_NE(candles("instId=BTC-USDT&bar=1H&limit=50").at("code"), "0");
    // `this->` is needed because the variable being declared already hides the method of the same
    // name.
    const json health = this->health(200);
    // Still 200: the store works, even though it holds no candles for this series.
    EXPECT_EQ(health.at("status"), "degraded");
    EXPECT_EQ(health.at("store"), json::parse(R"({"state":"ok"})"));
    const json& okx = health.at("exchanges").at("okx");
    EXPECT_EQ(okx.at("state"), c.state);
    EXPECT_THAT(okx.at("reason").get<std::string>(), HasSubstr("OKX"));
    // Only a bar has an end to report. The std::string makes this compare the text and not two
    // pointers.
    EXPECT_EQ(okx.contains("barred_until_ms"), c.state == std::string("barred"));
    const std::string text = get("/metrics").body;
    EXPECT_EQ(sample(text, c.counted), 1);
    // Up and barred are separate gauges: a barred exchange did reply, so it still counts as up,
    // and one that is down is not barred.
    EXPECT_EQ(sample(text, "klinedesk_candles_upstream_up{exchange=\"okx\"}"),
              c.state == std::string("down") ? 0 : 1);
    EXPECT_EQ(sample(text, "klinedesk_candles_upstream_barred{exchange=\"okx\"}"),
              c.state == std::string("barred") ? 1 : 0);
  }
}

// Takes away first the store and then the exchange within one server, so the health answer has to
// move from degraded to failing without a restart.
TEST_F(ServedMetrics, HealthzWithTheStoreSetAsideIsDegradedAndFailsOnceTheExchangeIsDownToo) {
  test::FakeExchange fake("BTC-USDT", test::fake_history(FORMING_START, HOUR, 100));
  // Passing a GuardedStore makes `start` connect it to the metrics, without which the fault
  // counter checked below would stay unset.
  start(fake, std::make_shared<GuardedStore>([] { return std::make_unique<BrokenStore>(); },
                                             nullptr, [](const std::string&) {}));
  // The store fails at the walk's first read and is set aside; the
  // exchange answers.
  EXPECT_EQ(candles("instId=BTC-USDT&bar=1H&limit=50").at("data").size(), 50u);
  json health = this->health(200);
  EXPECT_EQ(health.at("status"), "degraded");
  EXPECT_EQ(health.at("store").at("state"), "fault");
  EXPECT_THAT(health.at("store").at("reason").get<std::string>(), HasSubstr("set aside"));
  EXPECT_EQ(health.at("exchanges").at("okx").at("state"), "up");
  const std::string text = get("/metrics").body;
  // Exactly one, although BrokenStore throws at every call: after the first fault the guard must
  // keep the rest of the walk away from it.
  EXPECT_EQ(sample(text, "klinedesk_candles_store_faults_total{kind=\"broken\"}"), 1);
  EXPECT_EQ(sample(text, "klinedesk_candles_store_up"), 0);

  // With the exchange down as well, nothing is left to answer from.
  fake.queue({500, "<html>down</html>", {}, 0});
  // Nothing from the first request could be stored, so the same query has to go to the exchange
  // again and meets the queued 500.
  EXPECT_EQ(candles("instId=BTC-USDT&bar=1H&limit=50").at("code"), UPSTREAM_FAULT_CODE);
  // The same endpoint now answers 503, because neither the store nor the exchange is left.
  health = this->health(503);
  EXPECT_EQ(health.at("status"), "failing");
  EXPECT_EQ(health.at("exchanges").at("okx").at("state"), "down");
}

}  // namespace
}  // namespace kd::candles
