#include "candles/postgres_leases.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace kd::candles {
namespace {

// Takes the lease when nobody holds it or its holder let it expire.
constexpr const char* TAKE_SQL = R"(
INSERT INTO walk_leases AS l (series, holder, expires_at)
VALUES ($1, $2, statement_timestamp() + $3::bigint * interval '1 millisecond')
ON CONFLICT (series) DO UPDATE SET holder = excluded.holder, expires_at = excluded.expires_at
WHERE l.expires_at <= statement_timestamp()
RETURNING holder)";

constexpr const char* RENEW_SQL = R"(
UPDATE walk_leases SET expires_at = statement_timestamp() + $2::bigint * interval '1 millisecond'
WHERE holder = ANY($1::text[])
RETURNING holder)";

constexpr const char* RELEASE_SQL = "DELETE FROM walk_leases WHERE series = $1 AND holder = $2";

// A name for this instance's holders that no other instance uses: random,
// so that a restarted instance never renews the leases of its former self.
std::string instance_name() {
  std::random_device random;
  std::uniform_int_distribution<std::uint64_t> digits;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digits(random)));
  return text;
}

using steady = std::chrono::steady_clock;

}  // namespace

struct PostgresLeases::State {
  struct Held {
    std::string series;
    std::atomic<bool> held{true};
  };
  std::shared_ptr<PostgresPool> pool;
  std::string instance = instance_name();
  std::mutex mutex;
  std::condition_variable_any changed;
  std::uint64_t next = 0;
  std::map<std::string, std::shared_ptr<Held>> held;  // by holder
  // When the held leases were last renewed, or taken: one renewal that
  // fails leaves them held until their expiry could have passed.
  steady::time_point renewed_at = steady::now();
};

namespace {

class PostgresLease : public Lease {
 public:
  PostgresLease(std::shared_ptr<PostgresLeases::State> state, std::string holder,
                std::shared_ptr<PostgresLeases::State::Held> held)
      : state_(std::move(state)), holder_(std::move(holder)), held_(std::move(held)) {}
  ~PostgresLease() override {
    {
      const std::lock_guard lock(state_->mutex);
      state_->held.erase(holder_);
    }
    try {
      auto connection = state_->pool->acquire(std::chrono::seconds(1));
      connection->exec(RELEASE_SQL, {held_->series, holder_});
    } catch (const StoreFault&) {
      // It expires on its own.
    }
  }
  bool held() const override { return held_->held; }

 private:
  std::shared_ptr<PostgresLeases::State> state_;
  std::string holder_;
  std::shared_ptr<PostgresLeases::State::Held> held_;
};

}  // namespace

PostgresLeases::PostgresLeases(std::shared_ptr<PostgresPool> pool, LeaseTiming timing)
    : timing_(timing), state_(std::make_shared<State>()) {
  state_->pool = std::move(pool);
  renewer_ = std::jthread([this](std::stop_token stop) { renew_loop(stop); });
}

PostgresLeases::~PostgresLeases() {
  renewer_.request_stop();
  if (renewer_.joinable()) renewer_.join();
}

std::unique_ptr<Lease> PostgresLeases::try_take(const std::string& series) {
  std::string holder;
  {
    const std::lock_guard lock(state_->mutex);
    holder = state_->instance + "-" + std::to_string(state_->next++);
  }
  {
    auto connection = state_->pool->acquire(std::chrono::seconds(1));
    const PgResult taken =
        connection->exec(TAKE_SQL, {series, holder, std::to_string(timing_.ttl_ms)});
    if (taken.rows() == 0) return nullptr;
  }
  auto held = std::make_shared<State::Held>();
  held->series = series;
  {
    const std::lock_guard lock(state_->mutex);
    state_->held.emplace(holder, held);
  }
  return std::make_unique<PostgresLease>(state_, holder, held);
}

void PostgresLeases::renew_loop(std::stop_token stop) {
  const auto every = std::chrono::milliseconds(timing_.renew_ms);
  const auto ttl = std::chrono::milliseconds(timing_.ttl_ms);
  for (;;) {
    {
      std::unique_lock lock(state_->mutex);
      if (state_->changed.wait_for(lock, stop, every, [] { return false; }) ||
          stop.stop_requested()) {
        return;
      }
    }
    std::vector<std::string> holders;
    {
      const std::lock_guard lock(state_->mutex);
      for (const auto& [holder, held] : state_->held) {
        if (held->held) holders.push_back(holder);
      }
    }
    if (holders.empty()) {
      const std::lock_guard lock(state_->mutex);
      state_->renewed_at = steady::now();
      continue;
    }
    // The holders are this program's own names (hex digits and a dash), so
    // the array's text needs no quoting; it is bound as a parameter.
    std::string array = "{";
    for (const std::string& holder : holders) {
      if (array.size() > 1) array += ',';
      array += holder;
    }
    array += '}';
    const auto started = steady::now();
    try {
      auto connection = state_->pool->acquire(every);
      const PgResult renewed = connection->exec(RENEW_SQL, {array, std::to_string(timing_.ttl_ms)});
      std::vector<std::string> kept;
      for (std::size_t row = 0; row < renewed.rows(); ++row) kept.push_back(renewed.text(row, 0));
      const std::lock_guard lock(state_->mutex);
      for (const std::string& holder : holders) {
        const auto found = state_->held.find(holder);
        if (found == state_->held.end()) continue;
        if (std::find(kept.begin(), kept.end(), holder) == kept.end()) found->second->held = false;
      }
      state_->renewed_at = started;
    } catch (const StoreFault&) {
      // Past the time its lease could expire, another walk may hold it.
      const std::lock_guard lock(state_->mutex);
      if (steady::now() - state_->renewed_at >= ttl) {
        for (const std::string& holder : holders) {
          const auto found = state_->held.find(holder);
          if (found != state_->held.end()) found->second->held = false;
        }
      }
    }
  }
}

}  // namespace kd::candles
