// Connections to one PostgreSQL database over libpq: a fixed-size pool of
// them with a scoped handle, statements that take every value as a bound
// parameter, and libpq's failures as StoreFault.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "candles/candle_store.h"

struct pg_conn;
struct pg_result;

namespace kd::candles {

// True when the libpq connection string `conninfo` (a postgresql:// or
// postgres:// URI, or the key=value form) carries a password, as
// `password=...` or as `user:secret@` in a URI. Throws std::invalid_argument
// with libpq's reason when the string cannot be parsed.
bool conninfo_has_password(const std::string& conninfo);

// `conninfo` as it may be written to a log: its settings in the key=value
// form, any password left out. Throws std::invalid_argument with libpq's
// reason when the string cannot be parsed.
std::string conninfo_for_log(const std::string& conninfo);

// The first key of each advisory lock this program takes, as in
// pg_advisory_xact_lock(kind, key): one kind for each sort of thing locked,
// so that locks of two sorts never meet.
namespace pg_lock {
// The schema's migrations (key 0).
inline constexpr int MIGRATIONS = 0x6b640001;
// The fetched ranges of one series (key: hashtext of the series).
inline constexpr int FETCHED_RANGES = 0x6b640002;
}  // namespace pg_lock

// The fault that a failed statement's SQLSTATE `state` stands for: busy for
// a lock or statement time-out, a serialization failure, a deadlock or too
// many connections (a later try may succeed), broken for everything else (a
// lost or refused connection, a server shutting down, an error in the
// statement).
StoreFault::Kind fault_kind_of_state(const std::string& state);

// The rows of a statement's result, cleared when it goes out of scope.
// Values are in libpq's text form.
class PgResult {
 public:
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult& operator=(PgResult&& other) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  std::size_t rows() const;
  bool is_null(std::size_t row, int column) const;
  // The value's text; "" for NULL.
  std::string text(std::size_t row, int column) const;
  // The value as a 64-bit integer. Throws StoreFault (broken) when it is not
  // one.
  std::int64_t integer(std::size_t row, int column) const;

 private:
  pg_result* result_;
};

// A bound parameter of a statement: its text form, or NULL.
using PgParam = std::optional<std::string>;

// One connection to the database. A failure throws StoreFault: broken when
// the connection is lost or refused, and for an error in the statement;
// busy as fault_kind_of_state says. Not safe to use from several threads at
// once.
class PgConnection {
 public:
  // Connects to `conninfo`; throws StoreFault (broken) with libpq's reason
  // when it cannot. Every session gets a lock time-out, so that a lock held
  // too long by another user becomes a busy fault instead of a hang.
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs the one statement `sql` with `params` bound to $1, $2, ...
  // (PQexecParams). `sql` is always text of this program, never built from
  // outside input: every value from outside goes in `params`.
  PgResult exec(const std::string& sql, const std::vector<PgParam>& params = {});

  // Runs `sql`, which may hold several statements and takes no parameters
  // (schema changes). Only for SQL text of this program.
  void exec_script(const std::string& sql);

  // False once the connection is lost.
  bool ok() const;
  // True when the connection works and is outside any transaction; a pool
  // keeps only such a connection for its next user.
  bool reusable() const;

  // Waits up to `limit` for notifications on the channels this connection
  // LISTENs to, and returns those that arrived as (channel, payload) pairs;
  // none when the time passed first. Throws StoreFault (broken) when the
  // connection is lost.
  std::vector<std::pair<std::string, std::string>> notifications(std::chrono::milliseconds limit);

 private:
  [[noreturn]] void fail(pg_result* result, const std::string& what);
  pg_conn* conn_ = nullptr;
};

// A transaction on a connection: BEGIN when made, ROLLBACK when it goes out
// of scope without commit() (so a failure half-way changes nothing).
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& connection);
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  void commit();

 private:
  PgConnection& connection_;
  bool open_ = true;
};

// Up to `size` connections to one database, made when first needed and
// kept for the next user. A connection found lost after its use is dropped,
// and a new one made when needed. Safe to use from several threads at once.
class PostgresPool {
 public:
  // A connection taken from the pool for the handle's life.
  class Handle {
   public:
    Handle(PostgresPool& pool, std::unique_ptr<PgConnection> connection)
        : pool_(&pool), connection_(std::move(connection)) {}
    ~Handle();
    Handle(Handle&& other) noexcept = default;
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    PgConnection& operator*() const { return *connection_; }
    PgConnection* operator->() const { return connection_.get(); }

   private:
    PostgresPool* pool_;
    std::unique_ptr<PgConnection> connection_;
  };

  // Connects nothing yet. `size` is at least 1.
  PostgresPool(std::string conninfo, std::size_t size);
  PostgresPool(const PostgresPool&) = delete;
  PostgresPool& operator=(const PostgresPool&) = delete;

  // A connection, waiting up to `wait` while all are in use (then a busy
  // StoreFault). Throws StoreFault (broken) when a new connection cannot be
  // made.
  Handle acquire(std::chrono::milliseconds wait = std::chrono::seconds(10));

  // A connection of its own, outside the pool's count, for a user that
  // holds it for long (LISTEN and notifications()).
  std::unique_ptr<PgConnection> dedicated() const;

  std::size_t size() const { return size_; }

 private:
  void give_back(std::unique_ptr<PgConnection> connection);

  const std::string conninfo_;
  const std::size_t size_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  std::size_t open_ = 0;  // connections made and not dropped, idle or in use
};

}  // namespace kd::candles
