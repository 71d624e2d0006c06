// The connections to a PostgreSQL database: the connection string's checks,
// bound parameters, libpq's failures as StoreFault kinds, the pool's reuse
// and limits, and notifications on a dedicated connection.
#include "candles/postgres_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "services/postgres_server.h"

namespace kd::candles {
namespace {

using kd::test::PostgresServer;

TEST(ConninfoTest, APasswordIsFoundInEveryFormAndNeverLogged) {
  struct Case {
    const char* conninfo;
    bool has_password;
  };
  const Case cases[] = {
      {"postgresql://kd@db.example:5432/candles", false},
      {"postgresql://kd:s3cret@db.example/candles", true},
      {"postgres://kd:s3cret@db.example/candles", true},
      {"postgresql://db.example/candles?password=s3cret", true},
      {"host=db.example dbname=candles user=kd", false},
      {"host=db.example password=s3cret dbname=candles", true},
      {"host=db.example password='s3cret word' dbname=candles", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    EXPECT_EQ(conninfo_has_password(c.conninfo), c.has_password);
    const std::string logged = conninfo_for_log(c.conninfo);
    EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("password"), std::string::npos) << logged;
  }
  EXPECT_EQ(conninfo_for_log("postgresql://kd@db.example:5433/candles"),
            "user='kd' dbname='candles' host='db.example' port='5433'");
  for (const char* invalid : {"host='unterminated", "candles", "postgresql://[::1"}) {
    EXPECT_THROW(conninfo_has_password(invalid), std::invalid_argument) << invalid;
  }
}

TEST(ConninfoTest, TheFaultKindFollowsTheSqlState) {
  for (const char* busy : {"40001", "40P01", "55P03", "57014", "53300"}) {
    EXPECT_EQ(fault_kind_of_state(busy), StoreFault::Kind::busy) << busy;
  }
  for (const char* broken : {"08006", "57P01", "42601", "23505", "53100"}) {
    EXPECT_EQ(fault_kind_of_state(broken), StoreFault::Kind::broken) << broken;
  }
}

class PostgresPoolTest : public ::testing::Test {
 protected:
  std::unique_ptr<kd::test::PostgresDatabase> database_ = PostgresServer::shared().fresh_database();
};

TEST_F(PostgresPoolTest, ParametersAreBoundNotSpliced) {
  PostgresPool pool(database_->conninfo(), 2);
  auto connection = pool.acquire();
  connection->exec("CREATE TABLE t (name text, n bigint)");
  const std::string hostile = "x'); DROP TABLE t; --";
  connection->exec("INSERT INTO t VALUES ($1, $2), ($3, NULL)",
                   {hostile, "-9223372036854775808", "second"});
  const PgResult rows = connection->exec("SELECT name, n FROM t ORDER BY name DESC");
  ASSERT_EQ(rows.rows(), 2u);
  EXPECT_EQ(rows.text(0, 0), hostile);
  EXPECT_EQ(rows.integer(0, 1), INT64_MIN);
  EXPECT_TRUE(rows.is_null(1, 1));
  EXPECT_THROW(rows.integer(0, 0), StoreFault);
}

TEST_F(PostgresPoolTest, FailuresBecomeStoreFaultsOfTheirKind) {
  PostgresPool pool(database_->conninfo(), 3);
  const auto kind_of = [](const auto& call) {
    try {
      call();
    } catch (const StoreFault& fault) {
      return std::optional<StoreFault::Kind>(fault.kind());
    }
    return std::optional<StoreFault::Kind>();
  };
  auto first = pool.acquire();
  EXPECT_EQ(kind_of([&] { first->exec("SELEC 1"); }), StoreFault::Kind::broken);

  // A lock held by another session past the lock time-out is busy.
  first->exec("CREATE TABLE held (n int)");
  PgTransaction holding(*first);
  first->exec("LOCK TABLE held IN ACCESS EXCLUSIVE MODE");
  auto second = pool.acquire();
  second->exec("SET lock_timeout = '50ms'");
  EXPECT_EQ(kind_of([&] { second->exec("SELECT * FROM held"); }), StoreFault::Kind::busy);
  second->exec("SET statement_timeout = '50ms'");
  EXPECT_EQ(kind_of([&] { second->exec("SELECT pg_sleep(5)"); }), StoreFault::Kind::busy);

  // A session ended by the server is a lost connection: broken.
  auto third = pool.acquire();
  const std::string pid = third->exec("SELECT pg_backend_pid()").text(0, 0);
  second->exec("SET statement_timeout = 0");
  second->exec("SELECT pg_terminate_backend($1::int)", {pid});
  EXPECT_EQ(kind_of([&] { third->exec("SELECT 1"); }), StoreFault::Kind::broken);
  EXPECT_FALSE(third->ok());

  // Nothing listens on a port just freed.
  const std::string nowhere = "host=127.0.0.1 port=1 dbname=x connect_timeout=2";
  EXPECT_EQ(kind_of([&] { PgConnection refused(nowhere); }), StoreFault::Kind::broken);
}

TEST_F(PostgresPoolTest, TheHandleGivesItsConnectionBackAndALostOneIsReplaced) {
  PostgresPool pool(database_->conninfo(), 1);
  std::string pid;
  {
    auto connection = pool.acquire();
    pid = connection->exec("SELECT pg_backend_pid()").text(0, 0);
  }
  {
    auto connection = pool.acquire();
    EXPECT_EQ(connection->exec("SELECT pg_backend_pid()").text(0, 0), pid) << "reused";
    // Ended from outside while idle in the pool's hand.
    PgConnection other(database_->conninfo());
    other.exec("SELECT pg_terminate_backend($1::int)", {pid});
    EXPECT_THROW(connection->exec("SELECT 1"), StoreFault);
  }
  auto connection = pool.acquire();
  EXPECT_NE(connection->exec("SELECT pg_backend_pid()").text(0, 0), pid);
}

TEST_F(PostgresPoolTest, AConnectionLeftInATransactionIsNotReused) {
  PostgresPool pool(database_->conninfo(), 1);
  std::string pid;
  {
    auto connection = pool.acquire();
    pid = connection->exec("SELECT pg_backend_pid()").text(0, 0);
    connection->exec("BEGIN");
  }
  auto connection = pool.acquire();
  EXPECT_NE(connection->exec("SELECT pg_backend_pid()").text(0, 0), pid);
  EXPECT_EQ(connection->exec("SELECT current_setting('transaction_isolation')").rows(), 1u);
}

TEST_F(PostgresPoolTest, AFullPoolMakesTheNextUserWaitThenFailsBusy) {
  PostgresPool pool(database_->conninfo(), 1);
  auto held = std::make_unique<PostgresPool::Handle>(pool.acquire());
  try {
    pool.acquire(std::chrono::milliseconds(20));
    FAIL() << "a second connection was handed out";
  } catch (const StoreFault& fault) {
    EXPECT_EQ(fault.kind(), StoreFault::Kind::busy);
  }
  auto waiting = std::async(std::launch::async, [&] {
    auto connection = pool.acquire(std::chrono::seconds(30));
    return connection->exec("SELECT 7").integer(0, 0);
  });
  held.reset();
  EXPECT_EQ(waiting.get(), 7);
}

TEST_F(PostgresPoolTest, ATransactionNotCommittedChangesNothing) {
  PostgresPool pool(database_->conninfo(), 1);
  auto connection = pool.acquire();
  connection->exec("CREATE TABLE t (n int)");
  {
    PgTransaction transaction(*connection);
    connection->exec("INSERT INTO t VALUES (1)");
  }
  {
    PgTransaction transaction(*connection);
    connection->exec("INSERT INTO t VALUES (2)");
    transaction.commit();
  }
  const PgResult rows = connection->exec("SELECT n FROM t");
  ASSERT_EQ(rows.rows(), 1u);
  EXPECT_EQ(rows.integer(0, 0), 2);
}

TEST_F(PostgresPoolTest, ADedicatedConnectionReceivesNotifications) {
  PostgresPool pool(database_->conninfo(), 1);
  const std::unique_ptr<PgConnection> listener = pool.dedicated();
  listener->exec("LISTEN pages");
  EXPECT_TRUE(listener->notifications(std::chrono::milliseconds(0)).empty());
  pool.acquire()->exec("SELECT pg_notify('pages', $1)", {"okx/BTC-USDT/1m"});
  std::vector<std::pair<std::string, std::string>> arrived;
  for (int i = 0; i < 100 && arrived.empty(); ++i) {
    arrived = listener->notifications(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0], std::make_pair(std::string("pages"), std::string("okx/BTC-USDT/1m")));
}

TEST(PostgresPoolRestart, AfterTheServerRestartsTheFirstCallsFindWorkingConnections) {
  PostgresServer server;  // of its own: this test stops it
  const auto database = server.fresh_database();
  PostgresPool pool(database->conninfo(), 3);
  const auto use_all = [&] {
    std::vector<PostgresPool::Handle> handles;
    for (int i = 0; i < 3; ++i) handles.push_back(pool.acquire());
    for (auto& handle : handles) EXPECT_EQ(handle->exec("SELECT 1").integer(0, 0), 1);
  };
  use_all();
  server.stop();
  try {
    pool.acquire()->exec("SELECT 1");
    FAIL() << "a stopped server answered";
  } catch (const StoreFault& fault) {
    EXPECT_EQ(fault.kind(), StoreFault::Kind::broken);
  }
  server.start();
  // The one lost connection found told the pool that the others are lost
  // too: none of them is handed out again.
  use_all();
}

}  // namespace
}  // namespace kd::candles
