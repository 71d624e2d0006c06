/*
 * Hands out counted places as tickets: take() raises the total and the client's count under one
 * mutex, and destroying the ticket lowers both again, its shared pointer keeping the counters
 * alive until then.
 */
#include "candles/client_limits.h"

namespace kd::candles {

ClientLimits::Ticket::Ticket(std::shared_ptr<ClientLimits> limits, std::string client)
    : limits_(std::move(limits)), client_(std::move(client)) {}

ClientLimits::Ticket::~Ticket() {
  limits_->give_back(client_);
}

std::shared_ptr<ClientLimits> ClientLimits::make(std::size_t total, std::size_t per_client) {
  return std::shared_ptr<ClientLimits>(new ClientLimits(total, per_client));
}

ClientLimits::Taken ClientLimits::take(const std::string& client) {
  const std::lock_guard lock(mutex_);
  std::size_t& mine = by_client_[client];
  if (mine >= per_client_ || held_ >= total_) {
    // The client's own share is tested first: with 2 per client and 3 in all, a client holding 2
    // gets kPerClient even when all 3 are taken.
    const Limited refusal = mine >= per_client_ ? Limited::kPerClient : Limited::kFull;
    // The lookup above inserted a zero count for a new client; a refusal removes it again.
    if (mine == 0) by_client_.erase(client);
    return Taken{nullptr, refusal};
  }
  ++mine;
  ++held_;
  return Taken{std::make_unique<Ticket>(shared_from_this(), client), Limited::kFull};
}

std::size_t ClientLimits::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

std::size_t ClientLimits::held_by(const std::string& client) const {
  const std::lock_guard lock(mutex_);
  const auto found = by_client_.find(client);
  return found == by_client_.end() ? 0 : found->second;
}

void ClientLimits::give_back(const std::string& client) {
  const std::lock_guard lock(mutex_);
  --held_;
  if (const auto found = by_client_.find(client);
      found != by_client_.end() && --found->second == 0) {
    by_client_.erase(found);
  }
}

}  // namespace kd::candles
