#include "candles/row_checks.h"

#include <algorithm>
#include <array>

#include "candles/candle_store.h"

namespace kd::candles {
namespace {

// The entries of a reply row that hold prices and volumes: open, high, low,
// close, the volume twice and the turnover.
constexpr std::size_t FIRST_NUMBER = 1;
constexpr std::size_t LAST_NUMBER = 7;
constexpr std::size_t OPEN = 1, HIGH = 2, LOW = 3, CLOSE = 4;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The texts of the first entries of a reply row as json_row writes it
// (no blanks between entries): a quoted entry's content, another entry up
// to the next ',' or ']'. An object or a list stands as its first character,
// and the entries after it stay empty: none of them reads as a number.
// Nothing when the row has fewer entries.
using EntryTexts = std::array<std::string_view, LAST_NUMBER + 1>;
std::optional<EntryTexts> entry_texts(std::string_view row) {
  if (row.empty() || row.front() != '[') return std::nullopt;
  EntryTexts texts;
  std::size_t at = 1;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    if (at >= row.size()) return std::nullopt;
    if (row[at] == '{' || row[at] == '[') {
      texts[n] = row.substr(at, 1);
      return texts;
    }
    if (row[at] == '"') {
      const std::size_t end = row.find('"', at + 1);
      if (end == std::string_view::npos) return std::nullopt;
      texts[n] = row.substr(at + 1, end - at - 1);
      at = end + 1;
    } else {
      const std::size_t end = std::min(row.find_first_of(",]", at), row.size());
      texts[n] = row.substr(at, end - at);
      at = end;
    }
    if (at >= row.size() || row[at] != ',') return std::nullopt;
    ++at;
  }
  return texts;
}

// Where an unsound row lies: outside the range asked it leaves no hole in
// what the page records; inside, or where its time is unknown, it does.
enum class Place { unknown, outside, inside };
struct Fault {
  std::string reason;
  Place place;
};

std::optional<Fault> fault_of(const PageRow& row, const PageAsk& ask) {
  if (!row.fault.empty())
    return Fault{row.fault, row.start_ms < 0 ? Place::unknown : Place::inside};
  const Interval& interval = *ask.interval;
  const std::int64_t newest_start =
      candle_start(interval, candle_index(interval, ask.now_ms + CLOCK_AHEAD_MS));
  if (row.start_ms > newest_start)
    return Fault{"a time later than the forming candle", Place::outside};
  if ((ask.before_ms && row.start_ms >= *ask.before_ms) ||
      (ask.from_ms && row.start_ms < *ask.from_ms)) {
    return Fault{"a time outside the range asked", Place::outside};
  }
  if (candle_start(interval, candle_index(interval, row.start_ms)) != row.start_ms) {
    return Fault{"a time off the interval's grid", Place::inside};
  }
  const std::optional<EntryTexts> numbers = entry_texts(row.json);
  if (!numbers) return Fault{"a row that cannot be read", Place::inside};
  for (std::size_t at = FIRST_NUMBER; at <= LAST_NUMBER; ++at) {
    if (!is_plain_decimal((*numbers)[at])) {
      return Fault{"a price or volume that is not a plain decimal number", Place::inside};
    }
  }
  const std::string_view low = (*numbers)[LOW];
  const std::string_view high = (*numbers)[HIGH];
  for (const std::string_view price : {(*numbers)[OPEN], (*numbers)[CLOSE]}) {
    if (compare_decimals(low, price) > 0 || compare_decimals(price, high) > 0) {
      return Fault{"a low above the open or the close, or a high below them", Place::inside};
    }
  }
  return std::nullopt;
}

void mark_forming(PageRow& row) {
  if (!row.closed) return;
  row.closed = false;
  // The reply row ends with its state: "1"] becomes "0"].
  if (row.json.size() >= 4 && row.json.ends_with(R"("1"])")) row.json[row.json.size() - 3] = '0';
}

}  // namespace

bool is_plain_decimal(std::string_view text) {
  if (text.empty() || text.size() > LONGEST_NUMBER) return false;
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || !std::all_of(whole.begin(), whole.end(), is_digit)) return false;
  if (point == std::string_view::npos) return true;
  return !fraction.empty() && std::all_of(fraction.begin(), fraction.end(), is_digit);
}

int compare_decimals(std::string_view a, std::string_view b) {
  const auto split = [](std::string_view text) {
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    return std::pair{whole, fraction};
  };
  const auto [a_whole, a_fraction] = split(a);
  const auto [b_whole, b_fraction] = split(b);
  if (a_whole.size() != b_whole.size()) return a_whole.size() < b_whole.size() ? -1 : 1;
  if (const int order = a_whole.compare(b_whole); order != 0) return order < 0 ? -1 : 1;
  // Fractions without trailing zeros compare as texts.
  const int order = a_fraction.compare(b_fraction);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::optional<std::string> row_fault(const PageRow& row, const PageAsk& ask) {
  std::optional<Fault> fault = fault_of(row, ask);
  if (!fault) return std::nullopt;
  return std::move(fault->reason);
}

CheckedPage check_page(std::vector<PageRow> rows, const PageAsk& ask) {
  CheckedPage page;
  page.received = rows.size();
  sort_newest_first(rows);
  // Start times of unsound rows that sit inside the range asked.
  std::vector<std::int64_t> holes;
  const auto leave_out = [&page](std::string reason, std::optional<std::int64_t> start) {
    if (page.left_out++ == 0) {
      page.first_fault = std::move(reason);
      if (start) page.first_fault += " at " + std::to_string(*start);
    }
  };
  for (PageRow& row : rows) {
    if (std::optional<Fault> fault = fault_of(row, ask)) {
      if (fault->place == Place::unknown) {
        holes.push_back(HISTORY_START);
        leave_out(std::move(fault->reason), std::nullopt);
      } else {
        if (fault->place == Place::inside) holes.push_back(row.start_ms);
        leave_out(std::move(fault->reason), row.start_ms);
      }
      continue;
    }
    // Sorted, the rows of one time are next to each other.
    if (!page.rows.empty() && page.rows.back().start_ms == row.start_ms) {
      // Two rows for one time: one is sent; when they differ, neither can
      // be trusted as the record of that time.
      if (page.rows.back().json != row.json) holes.push_back(row.start_ms);
      leave_out("a time sent twice", row.start_ms);
      continue;
    }
    page.rows.push_back(std::move(row));
  }

  const bool full = page.received >= ask.rows;
  const std::optional<std::int64_t> oldest =
      page.rows.empty() ? std::nullopt : std::optional(page.rows.back().start_ms);
  for (const std::int64_t hole : holes) {
    // A hole below the oldest sound row of a full page lies outside what the
    // page records; in a short one, the page records down to the first candle.
    if (full && oldest && hole != HISTORY_START && hole < *oldest) continue;
    page.record_below = std::min(page.record_below.value_or(hole), hole);
  }
  if (ask.before_ms && !page.rows.empty()) {
    const std::int64_t expected =
        candle_start(*ask.interval, candle_index(*ask.interval, *ask.before_ms - 1));
    const std::int64_t newest = page.rows.front().start_ms;
    if (newest < expected) {
      // Older than asked: what lies between is not known to be a gap.
      page.record_below = std::min(page.record_below.value_or(newest + 1), newest + 1);
    }
  }

  if (!ask.before_ms && !page.rows.empty()) mark_forming(page.rows.front());
  // Closed candles are older than every forming one.
  const auto last_forming = std::find_if(page.rows.rbegin(), page.rows.rend(),
                                         [](const PageRow& row) { return !row.closed; });
  if (last_forming != page.rows.rend()) {
    for (auto row = last_forming.base(); row != page.rows.begin();) mark_forming(*--row);
  }
  return page;
}

CheckedPage read_checked_page(const Exchange& exchange, const Instrument& instrument,
                              const UpstreamReply& reply, const PageAsk& ask,
                              std::int64_t forming_start_ms) {
  return check_page(exchange.read_page(instrument, reply, ask.now_ms, forming_start_ms), ask);
}

std::string left_out_note(std::size_t count, std::string_view first_fault) {
  if (count == 0) return "";
  return std::to_string(count) + (count == 1 ? " row" : " rows") +
         " left out as unsound (the first: " + std::string(first_fault) + ")";
}

void add_note(std::string& msg, std::string_view note) {
  if (note.empty()) return;
  if (!msg.empty()) msg += "; ";
  msg += note;
}

}  // namespace kd::candles
