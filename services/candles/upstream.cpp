/*
 * Supplies what the exchange adapters share: the real clock, the lookup of an adapter by name, the
 * reading of a refusal into a time to keep away, and helpers that turn a page's JSON into rows.
 * barred_until picks a default wait from the status and lets a readable Retry-After replace it.
 * read_page_rows reads an entry's start through read_start_ms, leaves the other fields to a
 * callback, and sorts at the end. The functions that need the time take it as now_ms, so their
 * results depend on their arguments alone.
 */
#include "candles/upstream.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>

#include "candles/binance_exchange.h"
#include "candles/okx_exchange.h"
#include "shell/strings.h"

namespace kd::candles {
namespace {

// Overrides wait_ms because the base class sleeps the whole time and looks at the stop token only
// before and after; here a stop request ends the wait early.
class SystemClock : public Clock {
 public:
  std::int64_t now_ms() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  void sleep_ms(std::int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  bool wait_ms(std::int64_t ms, std::stop_token stop) override {
    // The mutex and the condition variable are local, so nobody can notify them; they exist only
    // because wait_for with a stop token needs them.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Wakes only when stopped or at the end of the wait.
    never.wait_for(lock, stop, std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)),
                   [] { return false; });
    return !stop.stop_requested();
  }
};

// How long to keep away when the exchange asks it without saying how long:
// a ban (418) lasts two minutes at least, a plain 429 a good part of a
// minute.
constexpr std::int64_t DEFAULT_BAN_MS = 120'000;
constexpr std::int64_t DEFAULT_WAIT_MS = 30'000;
// A bar never outlasts a few minutes without a new refusal: a longer
// Retry-After (a mistake, or a ban meant for a day) is cut to this, and the
// next call after it learns whether the exchange still refuses.
constexpr std::int64_t LONGEST_WAIT_MS = LONGEST_BAR_MS;

// Tries the part at each offset in turn, so "Error: Too Many Requests" matches "too many" at
// offset 7.
bool contains_ignoring_case(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (equal_ignoring_case(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

// Retry-After in milliseconds from `now_ms`: whole seconds, or an HTTP date.
std::optional<std::int64_t> retry_after_ms(std::string_view value, std::int64_t now_ms) {
  value = trim(value);
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The digits must fill the whole value: "10 s" or "-5" is not taken as seconds and goes on to
  // the date reading below, where it fails too.
  if (error == std::errc() && end == value.data() + value.size() && seconds >= 0) {
    return std::min(seconds * 1000, LONGEST_WAIT_MS);
  }
  std::tm date{};
  const std::string text(value);
  const char* rest = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &date);
  // Text left over after the date makes the value unreadable, and the caller then uses its default
  // wait.
  if (rest == nullptr || *rest != '\0') return std::nullopt;
  const std::int64_t at_ms = static_cast<std::int64_t>(timegm(&date)) * 1000;
  // A date already past gives 0, not a negative wait; 0 still counts as an answer, so the default
  // does not replace it.
  return std::clamp<std::int64_t>(at_ms - now_ms, 0, LONGEST_WAIT_MS);
}

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

const Exchange* find_exchange(std::string_view name) {
  for (const Exchange* exchange : {&okx_exchange(), &binance_exchange()}) {
    if (exchange->name() == name) return exchange;
  }
  return nullptr;
}

// Only the status, and for 403 the body, decides whether this is a bar; Retry-After on another
// reply is ignored. With now_ms 1000, a 429 with "Retry-After: 10" gives 11000, and one without a
// readable value gives 31000.
std::optional<std::int64_t> barred_until(const UpstreamReply& reply, std::int64_t now_ms) {
  std::int64_t fallback = 0;
  if (reply.status == 418) {
    fallback = DEFAULT_BAN_MS;
  } else if (reply.status == 429 ||
             (reply.status == 403 && (contains_ignoring_case(reply.body, "too frequent") ||
                                      contains_ignoring_case(reply.body, "too many")))) {
    fallback = DEFAULT_WAIT_MS;
  } else {
    return std::nullopt;
  }
  std::optional<std::int64_t> wait;
  if (reply.retry_after) wait = retry_after_ms(*reply.retry_after, now_ms);
  return now_ms + wait.value_or(fallback);
}

std::string barred_reason(std::string_view title, std::int64_t until_ms, std::int64_t now_ms) {
  // Rounds up so the user is not told to come back too early: 1500 ms left gives 2499 / 1000 = 2
  // s. A bar that has just run out still says 1 s.
  const std::int64_t seconds = std::max<std::int64_t>(1, (until_ms - now_ms + 999) / 1000);
  return std::string(title) + " limits requests; try again in " + std::to_string(seconds) + " s";
}

std::optional<std::string> interval_name(IntervalNames names, const Interval& interval) {
  for (const auto& [ours, theirs] : names) {
    if (ours == interval.name) return std::string(theirs);
  }
  return std::nullopt;
}

void sort_newest_first(std::vector<PageRow>& rows) {
  // The sort is stable, so rows with the same start keep the order in which they came.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const PageRow& a, const PageRow& b) { return a.start_ms > b.start_ms; });
}

std::vector<PageRow> read_page_rows(std::string_view title, const nlohmann::json& entries,
                                    std::size_t fields, std::string_view fields_word,
                                    const ReadRest& read_rest) {
  std::vector<PageRow> rows;
  rows.reserve(entries.size());
  for (const nlohmann::json& entry : entries) {
    PageRow& row = rows.emplace_back();
    if (!entry.is_array() || entry.size() < fields) {
      // Real starts are 0 or more, so the -1 rows end up last after the sort.
      row.start_ms = -1;
      row.fault = concat({"a candle with fewer than ", fields_word, " entries"});
      continue;
    }
    try {
      row.start_ms = read_start_ms(title, entry[0]);
    } catch (const UpstreamFault&) {
      row.start_ms = -1;
      row.fault = "a time that is not a whole number";
      continue;
    }
    read_rest(entry, row);
  }
  sort_newest_first(rows);
  return rows;
}

nlohmann::json read_json_body(std::string_view title, const UpstreamReply& reply) {
  // With exceptions turned off, the parser returns a discarded value for bad text, which the next
  // check turns into the service's own fault.
  nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
  if (body.is_discarded()) {
    throw UpstreamFault(std::string(title) + " sent a reply that is not JSON (HTTP " +
                        std::to_string(reply.status) + ")");
  }
  return body;
}

std::string json_row(std::initializer_list<std::reference_wrapper<const nlohmann::json>> entries,
                     bool closed) {
  std::string row;
  row.reserve(128);
  row += '[';
  for (const nlohmann::json& entry : entries) {
    if (entry.is_string()) {
      // Prices and volumes are plain texts: written as they are, without
      // the serializer's work; anything to escape goes through it.
      const std::string& text = entry.get_ref<const std::string&>();
      const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: a byte of 0x80 or more would be negative, count
        // as a control character and miss the quick path.
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
      });
      if (plain) {
        row += '"';
        row += text;
        row += '"';
      } else {
        row += entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
    } else {
      row += entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    row += ',';
  }
  // Each entry has left a comma behind it, so only the flag and the bracket are missing: a single
  // entry "5" of a closed candle becomes ["5","1"].
  row += closed ? R"("1"])" : R"("0"])";
  return row;
}

std::int64_t read_start_ms(std::string_view title, const nlohmann::json& entry) {
  if (entry.is_number_unsigned()) {
    const std::uint64_t value = entry.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  // An unsigned value above 2^63 - 1 also gets here, since it counts as an integer too; converted
  // it turns negative, so it fails this test and ends in the throw.
  if (entry.is_number_integer() && entry.get<std::int64_t>() >= 0) {
    return entry.get<std::int64_t>();
  }
  std::int64_t start = 0;
  if (entry.is_string()) {
    const std::string& digits = entry.get_ref<const std::string&>();
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
        start >= 0) {
      return start;
    }
  }
  throw UpstreamFault(std::string(title) + " sent a candle whose time is not a whole number");
}

}  // namespace kd::candles
