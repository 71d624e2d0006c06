// The candle service over a shared PostgreSQL store, as the binary runs:
// `migrate` applying each migration once when several run at once, a
// newer schema refused, a password in the connection string refused, and
// the service answering from the exchange while the database is down and
// using it again once it is back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "candles/candle_generator.h"
#include "candles/postgres_pool.h"
#include "candles/store_migrations.h"
#include "net/https_client.h"
#include "services/postgres_server.h"
#include "support/child_process.h"
#include "support/fake_exchange.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace kd::candles {
namespace {

using test::ChildProcess;
using test::PostgresServer;
using ::testing::HasSubstr;
using ::testing::Not;

struct Ran {
  int status;
  std::string output;
};

Ran run_candles(std::vector<std::string> args) {
  ChildProcess child(KD_CANDLES_BINARY, std::move(args));
  std::string output = child.read_to_end(std::chrono::seconds(30));
  return {child.wait(std::chrono::seconds(10)), std::move(output)};
}

std::size_t recorded_versions(const std::string& conninfo) {
  PgConnection connection(conninfo);
  return static_cast<std::size_t>(
      connection.exec("SELECT count(*) FROM schema_migrations").integer(0, 0));
}

TEST(StoreMigrations, MigrateAppliesEachMigrationOnceWhenSeveralRunAtOnce) {
  const auto database = PostgresServer::shared().fresh_database();
  constexpr int RUNS = 6;
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (int i = 0; i < RUNS; ++i) {
    runs.push_back(std::make_unique<ChildProcess>(
        KD_CANDLES_BINARY, std::vector<std::string>{"migrate", "--store", database->conninfo()}));
  }
  int applied = 0;
  for (const auto& run : runs) {
    const std::string output = run->read_to_end(std::chrono::seconds(30));
    EXPECT_EQ(run->wait(), 0) << output;
    if (output.find("(applied ") != std::string::npos) ++applied;
    EXPECT_THAT(output, HasSubstr("the candle store is at version " +
                                  std::to_string(latest_schema_version())));
  }
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(recorded_versions(database->conninfo()), store_migrations().size());
  PgConnection connection(database->conninfo());
  EXPECT_EQ(apply_migrations(connection), std::vector<int>{}) << "nothing left to apply";
}

TEST(StoreMigrations, ASchemaNewerThanTheProgramIsRefusedByMigrateAndByTheService) {
  const auto database = PostgresServer::shared().fresh_database();
  {
    PgConnection connection(database->conninfo());
    apply_migrations(connection);
    connection.exec("INSERT INTO schema_migrations (version) VALUES ($1::int)",
                    {std::to_string(latest_schema_version() + 1)});
  }
  test::TempDir dir;
  const auto certs = test::make_test_certificates(dir.path());
  const std::vector<std::vector<std::string>> commands = {
      {"migrate", "--store", database->conninfo()},
      {"--port", "0", "--cert", certs.server_cert.string(), "--key", certs.server_key.string(),
       "--store", database->conninfo(), "--upstream-url", "okx=http://127.0.0.1:1"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    const Ran ran = run_candles(command);
    EXPECT_EQ(ran.status, 1);
    EXPECT_THAT(ran.output, HasSubstr("newer than this program knows"));
    EXPECT_THAT(ran.output, Not(HasSubstr("listening")));
  }
  EXPECT_EQ(recorded_versions(database->conninfo()), store_migrations().size() + 1);
}

TEST(StoreOption, APasswordInTheConnectionStringIsRefusedAndNeverPrinted) {
  const char* with_password[] = {
      "postgresql://kd:Secret99@127.0.0.1/candles",
      "postgres://kd:Secret99@db.example/candles?sslmode=require",
      "postgresql://db.example/candles?password=Secret99",
      "host=127.0.0.1 dbname=candles password=Secret99",
  };
  for (const char* conninfo : with_password) {
    for (const bool migrate : {true, false}) {
      SCOPED_TRACE(std::string(conninfo) + (migrate ? " (migrate)" : " (service)"));
      std::vector<std::string> args = {"--store", conninfo};
      if (migrate) args.insert(args.begin(), "migrate");
      const Ran ran = run_candles(args);
      EXPECT_EQ(ran.status, 2);
      EXPECT_THAT(ran.output, HasSubstr("PGPASSFILE or ~/.pgpass"));
      EXPECT_THAT(ran.output, Not(HasSubstr("Secret99")));
    }
  }
  const Ran both = run_candles({"--store", "host=127.0.0.1 dbname=x", "--no-cache"});
  EXPECT_EQ(both.status, 2);
  EXPECT_THAT(both.output, HasSubstr("--store excludes --cache and --no-cache"));
  const Ran unreadable = run_candles({"migrate", "--store", "host='unterminated"});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_THAT(unreadable.output, HasSubstr("--store: invalid connection string"));
  EXPECT_EQ(run_candles({"migrate"}).status, 2);
}

constexpr const char* OUT_OF_REACH = "the candle store cannot be reached";

TEST(SharedStoreService, AnswersFromTheExchangeWhileTheDatabaseIsDownAndUsesItAgainOnceBack) {
  // A server of its own: this test stops it.
  PostgresServer server;
  const auto database = server.fresh_database();
  test::TempDir dir;
  const auto certs = test::make_test_certificates(dir.path());
  const Interval& hour = *find_interval("1H");
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  test::FakeExchange fake(
      "BTC-USDT", test::fake_history(candle_start(hour, candle_index(hour, now)), 3'600'000, 2000));
  ChildProcess service(
      KD_CANDLES_BINARY,
      {"--port", "0", "--cert", certs.server_cert.string(), "--key", certs.server_key.string(),
       "--store", database->conninfo(), "--upstream-url", "okx=" + fake.serve()});
  const std::string started = service.read_until("store: PostgreSQL");
  const std::string prefix = "listening on https://127.0.0.1:";
  ASSERT_THAT(started, HasSubstr(prefix));
  const int port = std::stoi(started.substr(started.find(prefix) + prefix.size()));
  EXPECT_THAT(started, Not(HasSubstr("password")));
  HttpsOptions options;
  options.extra_ca_file = certs.ca_cert.string();
  const auto get = [&](int limit) {
    const HttpsResponse reply =
        https_get("https://127.0.0.1:" + std::to_string(port) +
                      "/csv/coin?instId=BTC-USDT&bar=1H&limit=" + std::to_string(limit),
                  options);
    return nlohmann::json::parse(reply.body);
  };

  nlohmann::json body = get(100);
  EXPECT_EQ(body["code"], "0");
  EXPECT_EQ(body["data"].size(), 100u);
  EXPECT_THAT(body["msg"].get<std::string>(), Not(HasSubstr(OUT_OF_REACH)));

  server.stop();
  for (const int limit : {150, 160}) {
    body = get(limit);
    EXPECT_EQ(body["code"], "0");
    EXPECT_EQ(body["data"].size(), static_cast<std::size_t>(limit));
    EXPECT_THAT(body["msg"].get<std::string>(), HasSubstr(OUT_OF_REACH));
  }
  EXPECT_THAT(service.read_until("answering without it until it is back"),
              HasSubstr("answering without it until it is back"));

  server.start();
  // Each try of the store waits a little longer; a new limit each time, so
  // that no reply kept in memory answers instead of a walk.
  bool back = false;
  int limit = 170;
  for (int i = 0; i < 300 && !back; ++i, ++limit) {
    body = get(limit);
    EXPECT_EQ(body["data"].size(), static_cast<std::size_t>(limit));
    back = body["msg"].get<std::string>().find(OUT_OF_REACH) == std::string::npos;
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(back);
  EXPECT_THAT(service.read_until("store: back in use"), HasSubstr("store: back in use"));
  // What that walk stored serves the next one: only the newest page is
  // asked of the exchange again.
  const std::size_t calls = fake.calls();
  body = get(limit - 2);
  EXPECT_EQ(body["data"].size(), static_cast<std::size_t>(limit - 2));
  EXPECT_LE(fake.calls(), calls + 1);
}

}  // namespace
}  // namespace kd::candles
