// Admission by count: at most so many things at once in all, and at most so
// many for any one client address, so that one client cannot take them all.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kd::candles {

// What a request or a connection was refused for.
enum class Limited {
  kFull,       // every place in all is taken
  kPerClient,  // the client already holds its share
};

// Counts places held, in all and per client address. Safe to use from
// several threads at once.
class ClientLimits : public std::enable_shared_from_this<ClientLimits> {
 public:
  // A place held until the ticket goes away (from any thread).
  class Ticket {
   public:
    Ticket(std::shared_ptr<ClientLimits> limits, std::string client);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    std::shared_ptr<ClientLimits> limits_;
    std::string client_;
  };

  // At most `total` places at once, `per_client` of them for one address.
  static std::shared_ptr<ClientLimits> make(std::size_t total, std::size_t per_client);

  struct Taken {
    std::unique_ptr<Ticket> ticket;  // null when refused
    Limited refusal = Limited::kFull;
  };
  // A place for `client`, or the reason there is none.
  Taken take(const std::string& client);

  std::size_t held() const;
  std::size_t held_by(const std::string& client) const;

 private:
  ClientLimits(std::size_t total, std::size_t per_client)
      : total_(total), per_client_(per_client) {}
  void give_back(const std::string& client);

  const std::size_t total_;
  const std::size_t per_client_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::map<std::string, std::size_t> by_client_;
};

}  // namespace kd::candles
