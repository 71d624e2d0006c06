// The klinedesk-candles binary run as two or three instances over one
// loopback PostgreSQL, against a fake OKX that counts their calls: many
// requests for a series cost one walk's pages, their calls together stay
// within OKX's limits, a bar met by one stops the others, and the walk of
// an instance killed midway is finished by another.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "candles/candle_paging.h"
#include "candles/market_source.h"
#include "candles/upstream.h"
#include "net/https_client.h"
#include "services/postgres_server.h"
#include "support/child_process.h"
#include "support/fake_exchange.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace kd::candles {
namespace {

using std::chrono::steady_clock;
constexpr std::int64_t HOUR = 3'600'000;

// A fake OKX at one origin for several instruments, each with `count`
// hourly candles up to the one forming now, answering after `delay_ms`. It
// records when each call for older pages came.
class TeamOkx {
 public:
  TeamOkx(const std::vector<std::string>& ids, std::size_t count, int delay_ms)
      : TeamOkx(ids, hourly_history(count), delay_ms) {}
  // The same with the candles of `history`.
  TeamOkx(const std::vector<std::string>& ids, std::vector<test::FakeCandle> history, int delay_ms)
      : history_(std::move(history)),
        server_([this](const httplib::Request& request, httplib::Response& response) {
          answer(request, response);
        }) {
    for (const std::string& id : ids) {
      fakes_[id] = std::make_unique<test::FakeExchange>(id, history_);
      fakes_[id]->set_delay_ms(delay_ms);
    }
  }
  // `count` hourly candles up to the one forming now.
  static std::vector<test::FakeCandle> hourly_history(std::size_t count) {
    const std::int64_t now = system_clock().now_ms();
    return test::fake_history(now - now % HOUR, HOUR, count);
  }
  std::string origin() const { return server_.origin(); }
  test::FakeExchange& fake(const std::string& id) { return *fakes_.at(id); }
  const std::vector<test::FakeCandle>& history() const { return history_; }

  // The targets of the calls for pages older than the newest, in order.
  std::vector<std::string> older_targets() const {
    const std::lock_guard lock(mutex_);
    return older_;
  }
  // When the calls to `path` came.
  std::vector<steady_clock::time_point> times(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    const auto found = times_.find(path);
    return found == times_.end() ? std::vector<steady_clock::time_point>{} : found->second;
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    {
      const std::lock_guard lock(mutex_);
      times_[request.path].push_back(steady_clock::now());
      if (request.target.find("after=") != std::string::npos) older_.push_back(request.target);
    }
    const auto found = fakes_.find(request.get_param_value("instId"));
    if (found == fakes_.end()) {
      response.set_content(R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})",
                           "application/json");
      return;
    }
    const test::FakeReply reply = found->second->answer(request.target);
    std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_content(reply.body, "application/json");
  }

  std::vector<test::FakeCandle> history_;
  std::map<std::string, std::unique_ptr<test::FakeExchange>> fakes_;
  mutable std::mutex mutex_;
  std::vector<std::string> older_;
  std::map<std::string, std::vector<steady_clock::time_point>> times_;
  // Last, so that it stops serving before the rest goes.
  test::HttpTestServer server_;
};

// One instance of the service over `conninfo`, calling OKX at `origin`.
class Instance {
 public:
  Instance(const test::TestCertificates& certs, const std::string& conninfo,
           const std::string& origin)
      : child_(KD_CANDLES_BINARY, {"--port", "0", "--cert", certs.server_cert.string(), "--key",
                                   certs.server_key.string(), "--store", conninfo, "--upstream-url",
                                   "okx=" + origin}) {
    const std::string prefix = "listening on https://127.0.0.1:";
    const std::string out = child_.read_until("store: ");
    const std::size_t at = out.find(prefix);
    if (at == std::string::npos) throw std::runtime_error("the instance did not start: " + out);
    port_ = std::stoi(out.substr(at + prefix.size()));
  }
  int port() const { return port_; }
  test::ChildProcess& child() { return child_; }

 private:
  test::ChildProcess child_;
  int port_ = 0;
};

class InstancesTest : public ::testing::Test {
 protected:
  InstancesTest() : certs_(test::make_test_certificates(dir_.path())) {}

  // Starts `count` instances over a fresh database, calling `okx`.
  std::vector<std::unique_ptr<Instance>> start(std::size_t count, const TeamOkx& okx) {
    databases_.push_back(test::PostgresServer::shared().fresh_database());
    std::vector<std::unique_ptr<Instance>> instances;
    for (std::size_t i = 0; i < count; ++i) {
      instances.push_back(
          std::make_unique<Instance>(certs_, databases_.back()->conninfo(), okx.origin()));
    }
    return instances;
  }

  // The reply of `instance` to a request for `limit` hourly candles of `id`.
  nlohmann::json ask(const Instance& instance, const std::string& id, std::size_t limit) const {
    HttpsOptions options;
    options.extra_ca_file = certs_.ca_cert.string();
    const HttpsResponse reply =
        https_get("https://127.0.0.1:" + std::to_string(instance.port()) +
                      "/csv/coin?instId=" + id + "&bar=1H&limit=" + std::to_string(limit),
                  options);
    return nlohmann::json::parse(reply.body);
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  std::vector<std::unique_ptr<test::PostgresDatabase>> databases_;
};

// The start times of a reply's candles, newest first.
std::vector<std::int64_t> starts_of(const nlohmann::json& reply) {
  std::vector<std::int64_t> starts;
  for (const nlohmann::json& row : reply.at("data")) {
    starts.push_back(std::stoll(row.at(0).get<std::string>()));
  }
  return starts;
}

// The newest `count` starts of `history`.
std::vector<std::int64_t> newest(const std::vector<test::FakeCandle>& history, std::size_t count) {
  std::vector<std::int64_t> starts;
  for (auto it = history.rbegin(); it != history.rend() && starts.size() < count; ++it) {
    starts.push_back(it->start_ms);
  }
  return starts;
}

// The most calls among `times` that came within any `span`.
std::size_t most_within(std::vector<steady_clock::time_point> times, steady_clock::duration span) {
  std::sort(times.begin(), times.end());
  std::size_t most = 0;
  for (std::size_t first = 0, last = 0; last < times.size(); ++last) {
    while (times[last] - times[first] >= span) ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

TEST_F(InstancesTest, RequestsForOneSeriesOverThreeInstancesCostThePagesOfOneWalk) {
  constexpr std::size_t LIMIT = 2000;
  std::size_t one_walk = 0;
  {
    TeamOkx okx({"BTC-USDT"}, 2500, 20);
    auto alone = start(1, okx);
    const nlohmann::json reply = ask(*alone[0], "BTC-USDT", LIMIT);
    ASSERT_EQ(reply["code"], "0") << reply["msg"];
    one_walk = okx.older_targets().size();
  }
  ASSERT_GT(one_walk, 10u);

  TeamOkx okx({"BTC-USDT"}, 2500, 20);
  auto team = start(3, okx);
  std::vector<std::future<nlohmann::json>> replies;
  for (std::size_t i = 0; i < 12; ++i) {
    replies.push_back(std::async(
        std::launch::async, [&, i] { return ask(*team[i % team.size()], "BTC-USDT", LIMIT); }));
  }
  for (auto& reply : replies) {
    const nlohmann::json body = reply.get();
    EXPECT_EQ(body["code"], "0") << body["msg"];
    EXPECT_EQ(starts_of(body), newest(okx.history(), LIMIT));
  }
  EXPECT_EQ(okx.older_targets().size(), one_walk);
}

TEST_F(InstancesTest, TheCallsOfThreeInstancesTogetherStayWithinTheExchangesLimits) {
  const std::vector<std::string> ids = {"BTC-USDT", "ETH-USDT", "SOL-USDT"};
  TeamOkx okx(ids, 2500, 20);
  auto team = start(3, okx);
  // Each instance walks a series of its own, all at once.
  std::vector<std::future<nlohmann::json>> replies;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    replies.push_back(
        std::async(std::launch::async, [&, i] { return ask(*team[i], ids[i], 2000); }));
  }
  for (auto& reply : replies) {
    const nlohmann::json body = reply.get();
    EXPECT_EQ(body["code"], "0") << body["msg"];
    EXPECT_EQ(body["data"].size(), 2000u);
  }
  // OKX allows 20 calls of its history endpoint in 2 s, and 40 of the other.
  const auto history = okx.times("/api/v5/market/history-candles");
  ASSERT_GT(history.size(), 40u);
  EXPECT_LE(most_within(history, std::chrono::seconds(2)), 20u);
  EXPECT_LE(most_within(okx.times("/api/v5/market/candles"), std::chrono::seconds(2)), 40u);
}

TEST_F(InstancesTest, OneInstanceAPeriodRefreshesTheFormingCandleOfASeriesAskedForOnAll) {
  TeamOkx okx({"BTC-USDT"}, 500, 0);
  auto team = start(3, okx);
  for (const auto& instance : team) {
    const nlohmann::json reply = ask(*instance, "BTC-USDT", 10);
    ASSERT_EQ(reply["code"], "0") << reply["msg"];
  }
  // Each instance refreshes a series asked for every few seconds; one call
  // a period serves them all.
  const std::size_t asked = okx.times("/api/v5/market/candles").size();
  constexpr int PERIODS = 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(PERIODS * MarketSource::REFRESH_EVERY_MS +
                                                        MarketSource::REFRESH_EVERY_MS / 2));
  const std::size_t refreshed = okx.times("/api/v5/market/candles").size() - asked;
  EXPECT_GE(refreshed, 1u);
  EXPECT_LE(refreshed, PERIODS + 2u);
}

TEST_F(InstancesTest, ABarMetByOneInstanceStopsTheOthersCalls) {
  TeamOkx okx({"BTC-USDT", "ETH-USDT"}, 500, 0);
  auto team = start(2, okx);
  okx.fake("BTC-USDT")
      .queue({429,
              R"({"code":"50011","msg":"Too Many Requests","data":[]})",
              {{"Retry-After", "60"}}});
  const nlohmann::json barred = ask(*team[0], "BTC-USDT", 300);
  EXPECT_EQ(barred["code"], LIMITED_CODE) << barred.dump();
  // The other instance, asked for another series, does not call at all.
  const nlohmann::json other = ask(*team[1], "ETH-USDT", 300);
  EXPECT_EQ(other["code"], LIMITED_CODE) << other.dump();
  EXPECT_NE(other["msg"].get<std::string>().find("OKX limits requests"), std::string::npos)
      << other.dump();
  EXPECT_EQ(okx.fake("ETH-USDT").calls(), 0u);
  EXPECT_EQ(okx.fake("BTC-USDT").calls(), 1u);
}

TEST_F(InstancesTest, TheWalkOfAnInstanceKilledMidwayIsFinishedByAnotherFromWhereTheStoreEnds) {
  constexpr std::size_t LIMIT = 3000;
  // Each instance calls a fake of its own, over the same candles, so that
  // the calls of each are told apart.
  const auto history = TeamOkx::hourly_history(3500);
  TeamOkx killed_okx({"BTC-USDT"}, history, 50);
  TeamOkx survivor_okx({"BTC-USDT"}, history, 50);
  databases_.push_back(test::PostgresServer::shared().fresh_database());
  Instance killed(certs_, databases_.back()->conninfo(), killed_okx.origin());
  Instance survivor(certs_, databases_.back()->conninfo(), survivor_okx.origin());
  const auto await_calls = [&](std::size_t count) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(20);
    while (killed_okx.older_targets().size() < count && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return killed_okx.older_targets().size() >= count;
  };
  auto lost = std::async(std::launch::async, [&] {
    try {
      return ask(killed, "BTC-USDT", LIMIT);
    } catch (const std::exception&) {
      return nlohmann::json();  // the instance dies under it
    }
  });
  ASSERT_TRUE(await_calls(3));
  auto finished = std::async(std::launch::async, [&] { return ask(survivor, "BTC-USDT", LIMIT); });
  ASSERT_TRUE(await_calls(8));
  // While the walk's holder lives, the other instance does not call.
  EXPECT_EQ(survivor_okx.older_targets().size(), 0u);
  ASSERT_TRUE(killed.child().signal(SIGKILL));
  killed.child().wait();

  const nlohmann::json reply = finished.get();
  EXPECT_EQ(reply["code"], "0") << reply["msg"];
  EXPECT_EQ(starts_of(reply), newest(history, LIMIT));
  lost.get();
  // The survivor went on below the stored pages: of the pages the killed
  // one fetched, it fetched again at most those that were on their way.
  const std::vector<std::string> before = killed_okx.older_targets();
  const std::vector<std::string> after = survivor_okx.older_targets();
  EXPECT_FALSE(after.empty());
  std::size_t again = 0;
  for (const std::string& target : after) {
    again += std::count(before.begin(), before.end(), target) > 0 ? 1 : 0;
  }
  EXPECT_LE(again, PAGES_IN_FLIGHT);
}

}  // namespace
}  // namespace kd::candles
