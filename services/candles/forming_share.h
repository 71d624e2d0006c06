// The forming candles that instances of the service over one database
// share: a series' newest page as one of them last fetched it, and which
// instance fetches it next, so that a series asked for on several
// instances costs one call a period, not one an instance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "candles/candle_store.h"

namespace kd::candles {

// The newest candles of a series that were not closed yet when its newest
// page was fetched.
struct FormingEntry {
  std::int64_t forming_start_ms = 0;  // the start of the candle forming by this clock
  std::int64_t fetched_at_ms = 0;
  // The newest page's candles that the exchange had not closed, newest
  // first (none when it had none): its forming one, and any it had not yet
  // confirmed as closed. The closed candles a reply sends after them start
  // below the oldest of them, or below forming_start_ms when there are none.
  std::vector<StoredCandle> rows;
};

// Times are on the caller's clock, whatever clock the share keeps. A
// failure throws StoreFault. Implementations are safe to use from several
// threads at once.
class FormingShare {
 public:
  virtual ~FormingShare() = default;

  // True for one caller among all the instances in each `period_ms`: the
  // one that fetches the series' newest page now. False while another
  // claimed it, or stored an entry, less than `period_ms` ago.
  virtual bool claim(const std::string& series, std::int64_t period_ms) = 0;
  // The entry last stored for `series`, if any.
  virtual std::optional<FormingEntry> get(const std::string& series) = 0;
  // Stores `entry` as the series' newest; it counts as a claim.
  virtual void put(const std::string& series, const FormingEntry& entry) = 0;
};

}  // namespace kd::candles
