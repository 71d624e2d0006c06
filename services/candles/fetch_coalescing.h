// Identical requests that arrive together share one upstream fetch: the
// first starts the work on a thread of its own, and every request for the
// same key reads the rows that work produces, as it produces them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kd::candles {

// The rows of one piece of work, growing while it runs, and how it ended.
// Safe to use from several threads at once.
class Flight {
 public:
  // Adds a row (a JSON array's text) at the end.
  void add(std::string row);
  // Ends the work: no row follows. `code` and `msg` go into the reply.
  void finish(std::string code, std::string msg);

  struct Progress {
    std::vector<std::string> rows;  // the rows from the one asked for on
    bool finished = false;          // the work has ended (after `rows`)
    std::string code;               // when finished
    std::string msg;                // when finished
  };
  // The rows from number `from` on, waiting up to `wait` until there is one
  // or the work ends.
  Progress wait_from(std::size_t from, std::chrono::milliseconds wait);
  // The rows from number `from` on, at most `max_rows` of them, without
  // waiting. `finished` is set only when no row after those exists.
  Progress read_from(std::size_t from, std::size_t max_rows);
  // Calls `wake` once, from any thread and possibly before returning, when a
  // row numbered `from` or later exists or the work has ended. No lock of
  // the flight is held while `wake` runs; it should only hand the news on
  // (post it to the reader's own thread). A flight destroyed first drops
  // `wake` without calling it.
  void notify_from(std::size_t from, std::function<void()> wake);

 private:
  struct Waiting {
    std::size_t from;
    std::function<void()> wake;
  };
  // Takes the wakes that are due now. Called with the mutex held.
  std::vector<std::function<void()>> due_locked();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Waiting> waiting_;
  std::vector<std::string> rows_;
  bool finished_ = false;
  std::string code_;
  std::string msg_;
};

// Starts work per key, at most one at a time for each. The destructor asks
// running work to stop and waits for it.
class FetchCoalescer {
 public:
  // Fills the flight and calls finish() on it; it should end soon when the
  // stop token is requested.
  using Work = std::function<void(Flight&, std::stop_token)>;

  FetchCoalescer() = default;
  ~FetchCoalescer();
  FetchCoalescer(const FetchCoalescer&) = delete;
  FetchCoalescer& operator=(const FetchCoalescer&) = delete;

  // The flight of the work running for `key`; when none runs, starts `work`
  // for it on a new thread. Work that throws finishes its flight with code
  // "50000" and the exception's message.
  std::shared_ptr<Flight> join(const std::string& key, Work work);

  // How many pieces of work have been started.
  std::size_t started() const;

 private:
  struct Running {
    std::shared_ptr<Flight> flight;
    std::jthread thread;
    bool done = false;
  };
  // Joins the threads of finished work. Called with the mutex held.
  void reap_locked();

  mutable std::mutex mutex_;
  std::map<std::string, std::list<Running>::iterator> by_key_;
  std::list<Running> running_;
  std::size_t started_ = 0;
};

}  // namespace kd::candles
