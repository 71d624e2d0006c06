// Requests for the same series share one walk: the first starts it on a
// thread of its own, and every request for the series, whatever its limit,
// reads the rows that walk produces, as it produces them. A walk goes on
// while someone still reads it and as far as its greediest reader asks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kd::candles {

class Flight;

// The rows of one walk, growing while it runs, and how it ended: the walk's
// side. Safe to use from several threads at once.
class WalkRows {
 public:
  WalkRows() = default;
  // Rows for a walk that serves `need` rows with no reader joining.
  explicit WalkRows(std::size_t need) : need_(need) {}
  WalkRows(const WalkRows&) = delete;
  WalkRows& operator=(const WalkRows&) = delete;

  // Adds rows (JSON arrays' texts) at the end. Readers are woken once for
  // the whole batch, not once a row.
  void add(std::vector<std::string> rows);
  // Ends the walk: no row follows. `code` and `msg` go into the replies.
  void finish(std::string code, std::string msg);
  // The code and reason known so far, given to a reader whose limit is
  // reached before the walk ends.
  void note(std::string code, std::string msg);

  // The most rows any reader has asked for; it grows when a reader with a
  // larger limit joins.
  std::size_t need() const;
  // When `sent` rows cover need(), closes the walk to new readers (a later
  // request starts a walk of its own) and returns true; the walk then ends.
  // Otherwise returns false: a reader asked for more meanwhile.
  bool try_close(std::size_t sent);
  // Requested when every reader has gone or the service stops: the walk
  // should end soon, and give back what it waits for.
  std::stop_token stop_token() const { return stop_.get_token(); }
  void stop() { stop_.request_stop(); }

  // The rows added so far, and a copy of them.
  std::size_t size() const;
  std::vector<std::string> rows() const;

 private:
  friend class Flight;
  friend class FetchCoalescer;

  // Adds a reader that wants `limit` rows; false when the walk is closed.
  bool attach(std::size_t limit);
  // A reader has gone; the last one stops the walk.
  void detach();
  // Calls `wake` (outside the lock) now or once row `from` exists or the
  // walk has ended. Called with the lock held; returns true when `wake`
  // must be called at once.
  bool watch_locked(const Flight* reader, std::size_t from, std::function<void()>& wake);
  // Forgets the wake-ups a reader that goes asked for.
  void forget(const Flight* reader);
  // Takes the watchers that may run now. Called with the lock held.
  std::vector<std::function<void()>> due_locked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> rows_;
  bool finished_ = false;
  bool closed_ = false;
  std::string code_ = "0";
  std::string msg_;
  std::size_t need_ = 0;
  std::size_t readers_ = 0;
  struct Watcher {
    const Flight* reader;
    std::function<void()> wake;
  };
  std::multimap<std::size_t, Watcher> watchers_;  // by the row awaited
  std::stop_source stop_;
};

// One reader's view of a walk: the rows up to its own limit, and how the
// walk ended for it. A Flight made on its own (the default constructor)
// has its own rows without a limit, filled through add() and finish().
// Dropping the last Flight of a walk stops the walk. Safe to use from
// several threads at once.
class Flight {
 public:
  Flight();
  // A reader of `rows` wanting at most `limit` rows; `rows` must accept it.
  Flight(std::shared_ptr<WalkRows> rows, std::size_t limit);
  ~Flight();
  Flight(const Flight&) = delete;
  Flight& operator=(const Flight&) = delete;

  // Adds a row at the end (a batch of one).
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
  // The rows from number `from` on, at most `max_rows`, without waiting.
  // `finished` is set only when no row after them will come.
  Progress read_from(std::size_t from, std::size_t max_rows);
  // Calls `wake` once, from any thread and possibly at once, when a row
  // numbered `from` or later exists or the work has ended; never once this
  // Flight has been destroyed.
  void notify_from(std::size_t from, std::function<void()> wake);

 private:
  Progress progress_locked(std::size_t from, std::size_t max_rows) const;

  std::shared_ptr<WalkRows> rows_;
  std::size_t limit_ = std::numeric_limits<std::size_t>::max();
};

// Starts a walk per key, at most one open at a time for each. The
// destructor stops running walks and waits for them.
class FetchCoalescer {
 public:
  // Fills the rows and calls finish() on them; it should end soon when
  // their stop token is requested, and go on while need() grows.
  using Work = std::function<void(WalkRows&)>;

  FetchCoalescer() = default;
  ~FetchCoalescer();
  FetchCoalescer(const FetchCoalescer&) = delete;
  FetchCoalescer& operator=(const FetchCoalescer&) = delete;

  // A reader of the walk open for `key`, wanting `limit` rows; when none is
  // open, starts `work` for it on a new thread. Work that throws finishes
  // its rows with code "50000" and the exception's message.
  std::shared_ptr<Flight> join(const std::string& key, std::size_t limit, const Work& work);

  // How many walks have been started.
  std::size_t started() const;
  // How many walks are running now.
  std::size_t running() const;

 private:
  struct Running {
    std::shared_ptr<WalkRows> rows;
    std::thread thread;
    bool done = false;
  };
  // Joins the threads of finished walks. Called with the mutex held.
  void reap_locked();

  mutable std::mutex mutex_;
  std::map<std::string, std::list<Running>::iterator> by_key_;
  std::list<Running> running_;
  std::size_t started_ = 0;
};

}  // namespace kd::candles
