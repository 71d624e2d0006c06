#include "candles/postgres_pool.h"

#include <libpq-fe.h>
#include <poll.h>

#include <charconv>
#include <stdexcept>

namespace kd::candles {
namespace {

// libpq's message on one line, as the log's lines are: its line breaks
// (and the tabs that indent its hints) become single spaces.
std::string trimmed(const char* message) {
  std::string text;
  for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
    const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
    if (blank && (text.empty() || text.back() == ' ')) continue;
    text += blank ? ' ' : *c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The parsed settings of `conninfo`, freed when it goes out of scope.
struct ParsedConninfo {
  explicit ParsedConninfo(const std::string& conninfo) {
    char* error = nullptr;
    options = PQconninfoParse(conninfo.c_str(), &error);
    if (options == nullptr) {
      const std::string reason = error != nullptr ? trimmed(error) : "out of memory";
      PQfreemem(error);
      throw std::invalid_argument("invalid connection string: " + reason);
    }
  }
  ~ParsedConninfo() { PQconninfoFree(options); }
  ParsedConninfo(const ParsedConninfo&) = delete;
  ParsedConninfo& operator=(const ParsedConninfo&) = delete;
  PQconninfoOption* options = nullptr;
};

// How long a statement waits for a lock held by another user before it
// fails as busy.
constexpr const char* LOCK_TIMEOUT = "SET lock_timeout = '10s'";

}  // namespace

bool conninfo_has_password(const std::string& conninfo) {
  const ParsedConninfo parsed(conninfo);
  for (const PQconninfoOption* option = parsed.options; option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr) return true;
  }
  return false;
}

std::string conninfo_for_log(const std::string& conninfo) {
  const ParsedConninfo parsed(conninfo);
  std::string text;
  for (const PQconninfoOption* option = parsed.options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr || std::string_view(option->keyword) == "password") continue;
    if (!text.empty()) text += ' ';
    text += option->keyword;
    text += "='";
    for (const char* c = option->val; *c != '\0'; ++c) {
      if (*c == '\'' || *c == '\\') text += '\\';
      text += *c;
    }
    text += '\'';
  }
  return text;
}

StoreFault::Kind fault_kind_of_state(const std::string& state) {
  // 40001 serialization failure, 40P01 deadlock, 55P03 lock not available
  // (lock_timeout), 57014 query canceled (statement_timeout), 53300 too many
  // connections.
  for (const char* busy : {"40001", "40P01", "55P03", "57014", "53300"}) {
    if (state == busy) return StoreFault::Kind::busy;
  }
  return StoreFault::Kind::broken;
}

PgResult::~PgResult() {
  PQclear(result_);
}

PgResult& PgResult::operator=(PgResult&& other) noexcept {
  if (this != &other) {
    PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

std::size_t PgResult::rows() const {
  return result_ == nullptr ? 0 : static_cast<std::size_t>(PQntuples(result_));
}

bool PgResult::is_null(std::size_t row, int column) const {
  return PQgetisnull(result_, static_cast<int>(row), column) != 0;
}

std::string PgResult::text(std::size_t row, int column) const {
  const int r = static_cast<int>(row);
  const char* value = PQgetvalue(result_, r, column);
  return std::string(value, static_cast<std::size_t>(PQgetlength(result_, r, column)));
}

std::int64_t PgResult::integer(std::size_t row, int column) const {
  const int r = static_cast<int>(row);
  const char* value = PQgetvalue(result_, r, column);
  const char* end = value + PQgetlength(result_, r, column);
  std::int64_t number = 0;
  const auto [rest, error] = std::from_chars(value, end, number);
  if (error != std::errc() || rest != end) {
    throw StoreFault(StoreFault::Kind::broken,
                     "candle store: not an integer: " + std::string(value, end));
  }
  return number;
}

PgConnection::PgConnection(const std::string& conninfo) {
  // The caller's string comes last, so that its settings win over these
  // defaults.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"5", "klinedesk-candles", conninfo.c_str(), nullptr};
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    const std::string reason = conn_ != nullptr ? trimmed(PQerrorMessage(conn_)) : "out of memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreFault(StoreFault::Kind::broken, "cannot connect to the candle store: " + reason);
  }
  try {
    exec(LOCK_TIMEOUT);
  } catch (...) {
    PQfinish(conn_);
    throw;
  }
}

PgConnection::~PgConnection() {
  PQfinish(conn_);
}

bool PgConnection::ok() const {
  return PQstatus(conn_) == CONNECTION_OK;
}

bool PgConnection::reusable() const {
  return ok() && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

void PgConnection::fail(pg_result* result, const std::string& what) {
  // Both are read before the result, which holds them, is cleared.
  const char* field = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string state = field != nullptr ? field : "";
  std::string reason =
      trimmed(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
  if (reason.empty()) reason = trimmed(PQerrorMessage(conn_));
  PQclear(result);
  const StoreFault::Kind kind =
      !ok() || state.empty() ? StoreFault::Kind::broken : fault_kind_of_state(state);
  throw StoreFault(kind, what + ": " + reason);
}

PgResult PgConnection::exec(const std::string& sql, const std::vector<PgParam>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  values.reserve(params.size());
  lengths.reserve(params.size());
  for (const PgParam& param : params) {
    values.push_back(param ? param->c_str() : nullptr);
    lengths.push_back(param ? static_cast<int>(param->size()) : 0);
  }
  pg_result* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                   values.data(), lengths.data(), nullptr, 0);
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result, "candle store");
  return PgResult(result);
}

void PgConnection::exec_script(const std::string& sql) {
  pg_result* result = PQexec(conn_, sql.c_str());
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result, "candle store");
  PQclear(result);
}

std::vector<std::pair<std::string, std::string>> PgConnection::notifications(
    std::chrono::milliseconds limit) {
  std::vector<std::pair<std::string, std::string>> arrived;
  const auto collect = [&] {
    if (PQconsumeInput(conn_) == 0) fail(nullptr, "candle store notifications");
    while (PGnotify* notify = PQnotifies(conn_)) {
      arrived.emplace_back(notify->relname, notify->extra != nullptr ? notify->extra : "");
      PQfreemem(notify);
    }
  };
  collect();
  if (!arrived.empty()) return arrived;
  pollfd socket{PQsocket(conn_), POLLIN, 0};
  if (socket.fd < 0) fail(nullptr, "candle store notifications");
  if (::poll(&socket, 1, static_cast<int>(limit.count())) > 0) collect();
  return arrived;
}

PgTransaction::PgTransaction(PgConnection& connection) : connection_(connection) {
  connection_.exec("BEGIN");
}

PgTransaction::~PgTransaction() {
  if (!open_ || !connection_.ok()) return;
  try {
    connection_.exec("ROLLBACK");
  } catch (const StoreFault&) {
    // The connection is lost; the server rolls the transaction back itself.
  }
}

void PgTransaction::commit() {
  connection_.exec("COMMIT");
  open_ = false;
}

PostgresPool::Handle::~Handle() {
  if (connection_) pool_->give_back(std::move(connection_));
}

PostgresPool::PostgresPool(std::string conninfo, std::size_t size)
    : conninfo_(std::move(conninfo)), size_(size == 0 ? 1 : size) {}

PostgresPool::Handle PostgresPool::acquire(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!returned_.wait_for(lock, wait, [&] { return !idle_.empty() || open_ < size_; })) {
    throw StoreFault(StoreFault::Kind::busy,
                     "candle store: every connection of the pool stayed in use");
  }
  if (!idle_.empty()) {
    std::unique_ptr<PgConnection> connection = std::move(idle_.back());
    idle_.pop_back();
    return Handle(*this, std::move(connection));
  }
  ++open_;
  lock.unlock();
  try {
    return Handle(*this, std::make_unique<PgConnection>(conninfo_));
  } catch (...) {
    lock.lock();
    --open_;
    returned_.notify_one();
    throw;
  }
}

std::unique_ptr<PgConnection> PostgresPool::dedicated() const {
  return std::make_unique<PgConnection>(conninfo_);
}

void PostgresPool::give_back(std::unique_ptr<PgConnection> connection) {
  // A lost connection, or one left inside a transaction, is closed. When
  // one was lost, the server most likely went away for all of them: the
  // idle ones are closed too, so that the next users connect anew instead
  // of each meeting a dead connection first.
  const bool lost = !connection->ok();
  std::vector<std::unique_ptr<PgConnection>> closed;
  {
    const std::lock_guard lock(mutex_);
    if (connection->reusable()) {
      idle_.push_back(std::move(connection));
    } else {
      closed.push_back(std::move(connection));
      if (lost) {
        for (auto& idle : idle_) closed.push_back(std::move(idle));
        idle_.clear();
      }
      open_ -= closed.size();
    }
  }
  returned_.notify_all();
}

}  // namespace kd::candles
