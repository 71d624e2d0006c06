// The checks every candle row of an exchange passes before it is stored or
// sent: a whole start time on the interval's grid, inside the range asked
// and not later than the forming candle; prices and volumes that are plain
// non-negative decimal numbers; a low and a high that hold the open and the
// close; one row per time. A row that fails is left out and counted, and the
// page says how far it can be trusted as a record of what was fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "candles/candle_generator.h"
#include "candles/upstream.h"

namespace kd::candles {

// How far an exchange's clock may run ahead of this service's: a row that
// starts after the candle forming this much later is from the future.
inline constexpr std::int64_t CLOCK_AHEAD_MS = 5'000;

// The longest price or volume text accepted.
inline constexpr std::size_t LONGEST_NUMBER = 40;

// True when `text` is a non-negative decimal number written with digits and
// at most one point between digits ("0", "37000.1"): no sign, no exponent,
// no "NaN" or "Infinity", at most LONGEST_NUMBER characters.
bool is_plain_decimal(std::string_view text);

// Compares two texts that pass is_plain_decimal by their exact values:
// negative when a < b, 0 when equal, positive when a > b.
int compare_decimals(std::string_view a, std::string_view b);

// What a page was asked for, and the times that bound its rows.
struct PageAsk {
  const Interval* interval = nullptr;
  // Rows must start before this; nothing for the newest page.
  std::optional<std::int64_t> before_ms;
  std::size_t rows = 0;  // how many were asked
  std::int64_t now_ms = 0;
  // Rows must start at or after this; nothing for a page bounded above only.
  std::optional<std::int64_t> from_ms = std::nullopt;
};

// Why `row` cannot be stored or sent, or nothing when it is sound. The row's
// own fault (as the adapter read it) comes first, then its time, then its
// numbers; a duplicate time is the page's to judge.
std::optional<std::string> row_fault(const PageRow& row, const PageAsk& ask);

// The rows of a page, checked.
struct CheckedPage {
  std::vector<PageRow> rows;  // the sound ones, newest first, one per time
  std::size_t received = 0;   // the rows the exchange sent, sound or not
  std::size_t left_out = 0;   // the rows left out as unsound
  std::string first_fault;    // the reason the first of them was left out
  // No fetched range at or above this start may be recorded from the page:
  // it did not start where it was asked, or an unsound row sits there. It
  // is HISTORY_START when nothing of the page may be recorded, nothing when
  // the whole range asked may be.
  std::optional<std::int64_t> record_below;
};

// Checks `rows` (the adapter's reading of a page) against `ask`. Besides
// leaving unsound rows out, it marks forming every row newer than one the
// exchange still forms, and the newest row of the newest page (the
// exchange's own forming candle, whatever this service's clock says).
CheckedPage check_page(std::vector<PageRow> rows, const PageAsk& ask);

// Reads the reply to a page call through `exchange` and checks it. Throws
// as Exchange::read_page does for a reply that is not a page of candles.
CheckedPage read_checked_page(const Exchange& exchange, const Instrument& instrument,
                              const UpstreamReply& reply, const PageAsk& ask,
                              std::int64_t forming_start_ms);

// The user's note on rows left out: "2 rows left out as unsound (the first:
// REASON)", or "" when there were none.
std::string left_out_note(std::size_t count, std::string_view first_fault);

// Adds `note` to the message `msg`, after "; " when it has one already.
void add_note(std::string& msg, std::string_view note);

}  // namespace kd::candles
