// What the candle service needs from an exchange's public candle API: the
// HTTP fetch it goes through, the clock it reads, the failures an exchange
// can answer with, and the adapter that maps the service's instruments,
// intervals and rows to one exchange's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "candles/candle_generator.h"

namespace kd::candles {

// The time source of the upstream side: the candle times, the rate budget
// and the freshness of the forming candle all read it, so tests can move it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual std::int64_t now_ms() = 0;
  // Waits `ms` milliseconds (a test clock just moves on).
  virtual void sleep_ms(std::int64_t ms) = 0;
  // Waits `ms` milliseconds or until `stop` is requested, whichever comes
  // first; false when stopped.
  virtual bool wait_ms(std::int64_t ms, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    sleep_ms(ms);
    return !stop.stop_requested();
  }
};

// The machine's clock.
Clock& system_clock();

// One reply of an upstream, whatever its status.
struct UpstreamReply {
  long status = 0;
  std::string body;
  std::optional<std::string> retry_after;  // the Retry-After field, when sent
};

// Sends a GET to a URL and returns the reply. Throws UpstreamFault when no
// complete reply arrives (the reason in its message), and stops at once when
// `stop` is requested.
using HttpFetch = std::function<UpstreamReply(const std::string& url, std::stop_token stop)>;

// The exchange knows nothing of the instrument (or the interval): no page
// of it can be served. what() is the reason for the user.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exchange asks for no more requests until `until_ms`.
class Barred : public std::runtime_error {
 public:
  Barred(const std::string& what, std::int64_t until_ms)
      : std::runtime_error(what), until_ms_(until_ms) {}
  std::int64_t until_ms() const { return until_ms_; }

 private:
  std::int64_t until_ms_;
};

// A call that failed for another reason: unreachable, silent, a body that is
// not the JSON expected, an error code. what() is the reason for the user;
// kind() says in a word what went wrong, for the service's metrics: where
// no reply came "unreachable", "silent", "broken", "untrusted", "timeout"
// (no whole reply in time) or "setup", otherwise "fault".
class UpstreamFault : public std::runtime_error {
 public:
  explicit UpstreamFault(const std::string& what, std::string kind = "fault")
      : std::runtime_error(what), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

// One candle of an upstream page, already laid out as a row of the service's
// reply: a JSON array of nine entries [start, open, high, low, close,
// volume in the base currency, the same volume, turnover in USDT, "1" closed
// or "0" forming], the numbers passed through as the exchange wrote them.
// A row the adapter could not lay out has a `fault` (the reason) and, when
// its time could not be read either, a start_ms of -1.
struct PageRow {
  std::int64_t start_ms = 0;
  std::string json;
  bool closed = true;
  std::string fault;
};

// A call to make: its URL, the rows it asks for and its cost against the
// upstream's rate budget (the history budget when `history`).
struct PageCall {
  std::string url;
  std::size_t rows = 0;
  double cost = 1;
  bool history = false;
};

// How fast an upstream may be called: a bucket of `capacity` units that
// refills at `refill_per_second`, kept below the exchange's published limits.
struct BudgetShape {
  double capacity = 10;
  double refill_per_second = 5;
};

// One exchange's candle API. Implementations hold no state and are safe to
// share between threads.
class Exchange {
 public:
  virtual ~Exchange() = default;

  // The name used on the command line ("okx") and in messages ("OKX").
  virtual std::string_view name() const = 0;
  virtual std::string_view title() const = 0;

  // The origin the exchange's paths are appended to when not overridden.
  virtual std::string default_origin(const Instrument& instrument) const = 0;

  // The exchange's name of `interval`, or nothing when it offers none.
  virtual std::optional<std::string> interval_code(const Interval& interval) const = 0;

  // The most rows one call returns: for the newest page, and for older ones.
  virtual std::size_t page_rows(bool newest) const = 0;
  // The rows asked of an older page bounded on both sides; the exchange may
  // give fewer (the newest of the range), never rows outside it.
  virtual std::size_t bounded_page_rows() const { return page_rows(false); }

  // The call for up to `rows` candles that start before `before_ms`, or the
  // newest ones (the forming candle included) when there is no bound; with
  // `from_ms`, only those that start at or after it. `rows` is at most
  // page_rows(!before_ms). `origin` has no trailing '/'.
  virtual PageCall page_call(const std::string& origin, const Instrument& instrument,
                             const Interval& interval, std::optional<std::int64_t> before_ms,
                             std::size_t rows,
                             std::optional<std::int64_t> from_ms = std::nullopt) const = 0;

  // The rows of a reply to page_call, newest first. A row is closed only
  // when the exchange says so, or when its end is safely past at `now_ms`,
  // and it starts before `forming_start_ms`. A row that cannot be laid out
  // comes with its fault; the page's checks leave it out.
  // Throws Refusal for an unknown instrument, Barred when the exchange says
  // it is limiting requests (at `now_ms`), UpstreamFault for anything else
  // that is not a page of candles.
  virtual std::vector<PageRow> read_page(const Instrument& instrument, const UpstreamReply& reply,
                                         std::int64_t now_ms,
                                         std::int64_t forming_start_ms) const = 0;

  // The rate budget for the calls to this exchange; calls marked `history`
  // go through history_budget() instead when the exchange has one.
  virtual BudgetShape budget() const = 0;
  virtual std::optional<BudgetShape> history_budget() const { return std::nullopt; }
};

// The adapter called `name` ("okx" or "binance"), or nullptr.
const Exchange* find_exchange(std::string_view name);

// The longest bar an exchange's refusal sets, whatever its Retry-After.
inline constexpr std::int64_t LONGEST_BAR_MS = 300'000;

// Reads a status and Retry-After that ask the caller to slow down: 429,
// 418, and 403 whose body says the requests are too frequent. Returns the
// time until which `exchange` must not be called (from `now_ms`, honouring
// Retry-After in seconds or as an HTTP date, up to LONGEST_BAR_MS), or
// nothing for another reply.
std::optional<std::int64_t> barred_until(const UpstreamReply& reply, std::int64_t now_ms);

// The user's reason for a bar until `until_ms`, at `now_ms`:
// "TITLE limits requests; try again in N s".
std::string barred_reason(std::string_view title, std::int64_t until_ms, std::int64_t now_ms);

// An exchange's names of the service's intervals: (ours, theirs).
using IntervalNames = std::span<const std::pair<std::string_view, std::string_view>>;

// The exchange's name of `interval` in `names`, or nothing.
std::optional<std::string> interval_name(IntervalNames names, const Interval& interval);

// Puts a page's rows newest first, whatever order the exchange sent.
void sort_newest_first(std::vector<PageRow>& rows);

// The body of `reply` as JSON. Throws UpstreamFault naming `title` and the
// status when it is not JSON (an HTML error page, say): such a body never
// reaches the user.
nlohmann::json read_json_body(std::string_view title, const UpstreamReply& reply);

// The reply row made of `entries`, each written as the exchange wrote it,
// followed by "1" when `closed`, else "0".
std::string json_row(std::initializer_list<std::reference_wrapper<const nlohmann::json>> entries,
                     bool closed);

// Reads a start time given as a JSON integer or a text of decimal digits,
// from 0 to 2^63 - 1. Throws UpstreamFault naming `title` otherwise.
std::int64_t read_start_ms(std::string_view title, const nlohmann::json& entry);

// Completes the row of a well-formed candle `entry`, whose start_ms is read:
// its closed state and its json, or its fault.
using ReadRest = std::function<void(const nlohmann::json& entry, PageRow& row)>;

// The rows of `entries`, a page's list of candles, newest first whatever
// order the exchange sent. An entry that is not a list of at least `fields`
// values becomes a row with the fault "a candle with fewer than
// <fields_word> entries", one whose first value is no start time
// (read_start_ms) a row with the fault "a time that is not a whole number";
// both rows have start_ms -1. `read_rest` completes every other row.
std::vector<PageRow> read_page_rows(std::string_view title, const nlohmann::json& entries,
                                    std::size_t fields, std::string_view fields_word,
                                    const ReadRest& read_rest);

}  // namespace kd::candles
