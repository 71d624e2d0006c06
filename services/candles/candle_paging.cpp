#include "candles/candle_paging.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>

#include "candles/row_checks.h"

namespace kd::candles {
namespace {

// One walk: its request, what it has sent, and where it stands.
class Walk {
 public:
  Walk(const Upstream& upstream, CandleStore& store, FormingCandles* forming, Clock& clock,
       const Instrument& instrument, const Interval& interval, std::size_t limit,
       const std::function<void(const std::string&)>& emit, std::stop_token stop)
      : upstream_(upstream),
        store_(store),
        forming_(forming),
        clock_(clock),
        instrument_(instrument),
        interval_(interval),
        limit_(limit),
        emit_(emit),
        stop_(std::move(stop)),
        series_(series_key(upstream.exchange, instrument, interval)) {}

  PagingResult run() {
    const std::int64_t now = clock_.now_ms();
    forming_start_ = candle_start(interval_, candle_index(interval_, now));
    cursor_ = forming_start_;
    try {
      newest_page(now);
    } catch (const Refusal& refusal) {
      result_.code = UNKNOWN_INSTRUMENT_CODE;
      result_.msg = refusal.what();
      return result_;
    }
    while (result_.rows < limit_ && !history_reached_ && !stop_.stop_requested()) {
      if (from_store()) continue;
      if (!fetching_) {
        if (!skip_to_older_range()) break;
        continue;
      }
      older_page();
    }
    if (result_.code != "0" && cached_rows_ > 0) {
      result_.msg += " (the candles sent come from the cache)";
    } else if (result_.code == "0" && result_.rows == 0) {
      result_.msg = std::string(upstream_.exchange.title()) + " has no candles of " +
                    instrument_.id + " at " + std::string(interval_.name);
    }
    add_note(result_.msg, left_out_note(left_out_, first_fault_));
    add_note(result_.msg, store_.fault());
    pending_.reset();
    result_.calls = calls_;
    return result_;
  }

 private:
  void send(const std::string& row) {
    emit_(row);
    ++result_.rows;
  }

  // The page the exchange gives, checked, after the rate budget allowed the
  // call.
  CheckedPage call(std::optional<std::int64_t> before_ms, std::size_t rows) {
    if (stop_.stop_requested()) throw UpstreamFault("the service is stopping");
    const std::string origin = upstream_.origin.empty()
                                   ? upstream_.exchange.default_origin(instrument_)
                                   : upstream_.origin;
    const PageCall page =
        upstream_.exchange.page_call(origin, instrument_, interval_, before_ms, rows);
    if (const auto until = upstream_.budget.take(page.cost)) {
      throw Barred(barred_reason(upstream_.exchange.title(), *until, clock_.now_ms()), *until);
    }
    ++calls_;
    UpstreamReply reply;
    try {
      reply = upstream_.fetch(page.url, stop_);
    } catch (const UpstreamFault& fault) {
      std::string reason =
          std::string(upstream_.exchange.title()) + " could not be reached: " + fault.what();
      if (!upstream_.offline_hint.empty()) reason += "; " + upstream_.offline_hint;
      throw UpstreamFault(reason);
    }
    const std::int64_t now = clock_.now_ms();
    if (const auto until = barred_until(reply, now)) {
      upstream_.budget.bar_until(*until);
      throw Barred(barred_reason(upstream_.exchange.title(), *until, now), *until);
    }
    try {
      return read_checked_page(upstream_.exchange, instrument_, reply,
                               PageAsk{&interval_, before_ms, rows, now}, forming_start_);
    } catch (const Barred& barred) {
      upstream_.budget.bar_until(barred.until_ms());
      throw;
    }
  }

  // Stops fetching for the rest of the walk; the store still serves.
  void stop_fetching(const char* code, const std::string& reason) {
    fetching_ = false;
    result_.code = code;
    result_.msg = reason;
  }

  // Stores the closed rows of a page that asked for `asked` rows before
  // `hi`, sends them (up to the limit), and moves the cursor below them.
  void take_closed(const CheckedPage& checked, std::size_t asked, std::int64_t hi) {
    const std::vector<PageRow>& page = checked.rows;
    if (checked.left_out > 0 && left_out_ == 0) first_fault_ = checked.first_fault;
    left_out_ += checked.left_out;
    std::vector<StoredCandle> closed;
    for (const PageRow& row : page) {
      if (row.closed && row.start_ms < hi) closed.push_back({row.start_ms, row.json});
    }
    // A candle the exchange still calls forming is not fetched as closed,
    // even when this service's clock says it has ended: the range recorded
    // stops below it, so it is fetched again later rather than left out.
    for (const PageRow& row : page) {
      if (!row.closed) hi = std::min(hi, row.start_ms);
    }
    std::erase_if(closed, [hi](const StoredCandle& candle) { return candle.start_ms >= hi; });
    // A page shorter than asked reached the series' first candle.
    const bool short_page = checked.received < asked;
    const std::int64_t lo =
        short_page ? HISTORY_START : (closed.empty() ? hi : closed.back().start_ms);
    cursor_ = lo == HISTORY_START ? (closed.empty() ? hi : closed.back().start_ms) : lo;
    history_reached_ = short_page;
    prefetch(limit_ - std::min(limit_, result_.rows + closed.size()));
    // What the page cannot vouch for is not recorded as fetched.
    const std::int64_t recorded_hi = std::min(hi, checked.record_below.value_or(hi));
    if (lo < recorded_hi) store_.add(series_, closed, {lo, recorded_hi});
    for (const StoredCandle& candle : closed) {
      if (result_.rows >= limit_) break;
      send(candle.json);
    }
  }

  // Asks the exchange for the page below the cursor on another thread, so
  // that it is on its way while this page is stored and sent, when `needed`
  // more rows must come from the exchange.
  void prefetch(std::size_t needed) {
    if (needed == 0 || history_reached_ || !fetching_ || stop_.stop_requested()) return;
    for (const FetchedRange& range : store_.ranges(series_)) {
      if (range.lo < cursor_ && cursor_ <= range.hi) return;  // the store has it
    }
    const std::size_t asked = std::min(upstream_.exchange.page_rows(false), needed);
    pending_.emplace(
        Pending{cursor_, asked, std::async(std::launch::async, [this, before = cursor_, asked] {
                  return call(before, asked);
                })});
  }

  void newest_page(std::int64_t now) {
    if (forming_ != nullptr) {
      if (const auto entry = forming_->fresh(series_, forming_start_, now)) {
        // The closed candles follow from below the oldest of them, so that
        // none is sent twice.
        for (const StoredCandle& row : entry->rows) {
          if (result_.rows < limit_) send(row.json);
          cursor_ = std::min(cursor_, row.start_ms);
        }
        return;
      }
    }
    std::size_t asked = std::min(limit_, upstream_.exchange.page_rows(true));
    // Only the candles closed since the newest stored range are missing.
    const std::vector<FetchedRange> ranges = store_.ranges(series_);
    if (!ranges.empty()) {
      const std::int64_t hi = std::min(ranges.back().hi, forming_start_);
      const std::int64_t missing =
          candle_index(interval_, forming_start_) - candle_index(interval_, hi);
      // One more than missing, so that the candle before the exchange's
      // forming one comes too when its clock runs ahead of this one.
      asked = std::min(asked, static_cast<std::size_t>(std::max<std::int64_t>(0, missing)) + 2);
    }
    CheckedPage page;
    try {
      page = call(std::nullopt, asked);
    } catch (const Barred& barred) {
      stop_fetching(LIMITED_CODE, barred.what());
      return;
    } catch (const UpstreamFault& fault) {
      stop_fetching(UPSTREAM_FAULT_CODE, fault.what());
      return;
    }
    // Every candle the exchange still forms is sent (the checks put them
    // first), the closed ones after.
    FormingCandles::Entry entry{forming_start_, now, {}};
    for (const PageRow& row : page.rows) {
      if (row.closed) break;
      entry.rows.push_back({row.start_ms, row.json});
      if (result_.rows < limit_) send(row.json);
    }
    if (forming_ != nullptr) forming_->put(series_, entry);
    take_closed(page, asked, forming_start_);
  }

  // Sends stored candles from the fetched range just below the cursor;
  // false when the cursor is not at or inside one.
  bool from_store() {
    const std::vector<FetchedRange> ranges = store_.ranges(series_);
    const auto range = std::find_if(ranges.begin(), ranges.end(), [&](const FetchedRange& r) {
      return r.lo < cursor_ && cursor_ <= r.hi;
    });
    if (range == ranges.end()) return false;
    const std::vector<StoredCandle> candles =
        store_.candles(series_, range->lo, cursor_, limit_ - result_.rows);
    // A store set aside just now sent nothing: the exchange is asked.
    if (candles.empty() && !store_.fault().empty()) return false;
    for (const StoredCandle& candle : candles) send(candle.json);
    if (!fetching_) cached_rows_ += candles.size();
    if (range->lo == HISTORY_START) {
      history_reached_ = true;
    } else {
      cursor_ = range->lo;
    }
    return true;
  }

  // Without the exchange, moves the cursor to the newest range below it;
  // false when there is none.
  bool skip_to_older_range() {
    const std::vector<FetchedRange> ranges = store_.ranges(series_);
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
      if (range->hi < cursor_) {
        cursor_ = range->hi;
        return true;
      }
    }
    return false;
  }

  void older_page() {
    std::size_t asked = std::min(upstream_.exchange.page_rows(false), limit_ - result_.rows);
    try {
      const std::int64_t before = cursor_;
      CheckedPage page;
      if (pending_ && pending_->before == cursor_) {
        asked = pending_->asked;
        std::future<CheckedPage> future = std::move(pending_->page);
        pending_.reset();
        page = future.get();
      } else {
        page = call(cursor_, asked);
      }
      take_closed(page, asked, cursor_);
      if (!history_reached_ && cursor_ >= before) {
        throw UpstreamFault(std::string(upstream_.exchange.title()) +
                            " sent no candle older than the ones before");
      }
    } catch (const Barred& barred) {
      stop_fetching(LIMITED_CODE, barred.what());
    } catch (const Refusal& refusal) {
      stop_fetching(UNKNOWN_INSTRUMENT_CODE, refusal.what());
    } catch (const UpstreamFault& fault) {
      stop_fetching(UPSTREAM_FAULT_CODE, fault.what());
    }
  }

  const Upstream& upstream_;
  CandleStore& store_;
  FormingCandles* forming_;
  Clock& clock_;
  const Instrument& instrument_;
  const Interval& interval_;
  std::size_t limit_;
  const std::function<void(const std::string&)>& emit_;
  std::stop_token stop_;
  std::string series_;

  PagingResult result_;
  std::int64_t forming_start_ = 0;
  std::int64_t cursor_ = 0;  // every candle sent so far starts at or after it
  bool fetching_ = true;
  bool history_reached_ = false;
  std::size_t cached_rows_ = 0;  // rows the store sent after fetching stopped
  std::size_t left_out_ = 0;     // rows of the exchange left out as unsound
  std::string first_fault_;      // why the first of them was
  std::atomic<std::size_t> calls_ = 0;

  // The call for the page below `before`, already on its way.
  struct Pending {
    std::int64_t before;
    std::size_t asked;
    std::future<CheckedPage> page;
  };
  // Last, so that a call still on its way ends before the rest goes.
  std::optional<Pending> pending_;
};

}  // namespace

std::string series_key(const Exchange& exchange, const Instrument& instrument,
                       const Interval& interval) {
  return std::string(exchange.name()) + "|" + instrument.id + "|" + std::string(interval.name);
}

std::optional<FormingCandles::Entry> FormingCandles::fresh(const std::string& series,
                                                           std::int64_t forming_start_ms,
                                                           std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(series);
  if (found == entries_.end() || found->second.forming_start_ms != forming_start_ms ||
      now_ms - found->second.fetched_at_ms >= FRESH_MS || now_ms < found->second.fetched_at_ms) {
    return std::nullopt;
  }
  return found->second;
}

void FormingCandles::put(const std::string& series, Entry entry) {
  const std::lock_guard lock(mutex_);
  entries_[series] = std::move(entry);
}

PagingResult page_candles(const Upstream& upstream, CandleStore& store, FormingCandles* forming,
                          Clock& clock, const Instrument& instrument, const Interval& interval,
                          std::size_t limit, const std::function<void(const std::string&)>& emit,
                          std::stop_token stop) {
  return Walk(upstream, store, forming, clock, instrument, interval, limit, emit, std::move(stop))
      .run();
}

}  // namespace kd::candles
