#include "candles/candle_paging.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>

#include "candles/row_checks.h"

namespace kd::candles {
namespace {

// How often one call waits out a short bar before it gives up.
constexpr int MAX_SHORT_WAITS = 3;

// A background refresh found no room in the rate budget.
struct NoRoom {};

// One walk: where it writes, what it has sent, and where it stands.
class Walk {
 public:
  Walk(const Upstream& upstream, CandleStore& store, FormingCandles* forming, Clock& clock,
       const Instrument& instrument, const Interval& interval, WalkRows& rows, std::stop_token stop,
       bool background = false)
      : upstream_(upstream),
        store_(store),
        forming_(forming),
        clock_(clock),
        instrument_(instrument),
        interval_(interval),
        rows_(rows),
        stop_(std::move(stop)),
        background_(background),
        series_(series_key(upstream.exchange, instrument, interval)),
        learned_(upstream.bounded_rows != nullptr ? *upstream.bounded_rows : own_learned_) {
    link_calls();
  }

  PagingResult run() {
    const std::int64_t now = clock_.now_ms();
    forming_start_ = candle_start(interval_, candle_index(interval_, now));
    cursor_ = forming_start_;
    take_lease();
    try {
      newest_page(now);
    } catch (const Refusal& refusal) {
      result_.code = UNKNOWN_INSTRUMENT_CODE;
      result_.msg = refusal.what();
      return end();
    }
    while (!stop_.stop_requested()) {
      if (sent_ >= rows_.need()) {
        if (rows_.try_close(sent_)) break;
        continue;  // a reader asked for more meanwhile
      }
      if (history_reached_) break;
      if (from_store()) continue;
      if (!leading_) {
        await_turn();  // the lease's holder stores the next pages
        continue;
      }
      if (lease_ && !lease_->held()) {
        // Another walk may fetch these pages now: this one follows it.
        drop_window();
        lease_.reset();
        leading_ = false;
        continue;
      }
      if (!fetching_) {
        if (!skip_to_older_range()) break;
        continue;
      }
      if (interval_.calendar != Calendar::month && !(probe_next_ && window_.empty())) {
        older_pages();
      } else {
        probe_next_ = false;
        older_page();
      }
    }
    return end();
  }

  // The newest page only, when the budget has room now. False when it made
  // no call.
  bool refresh() {
    const std::int64_t now = clock_.now_ms();
    forming_start_ = candle_start(interval_, candle_index(interval_, now));
    cursor_ = forming_start_;
    try {
      newest_page(now);
    } catch (const NoRoom&) {
      return false;
    } catch (const Refusal&) {
    }
    return calls_ > 0;
  }

 private:
  // A page for [lo, hi) on its way; `rest_of` is the length of the page
  // cut short whose rest it fetches (0 for none).
  struct Pending {
    std::int64_t lo;
    std::int64_t hi;
    std::size_t asked;
    std::size_t rest_of;
    std::future<CheckedPage> page;
  };

  bool stopping() const { return stop_.stop_requested() || abandoned_; }

  // Takes the series' lease, or follows the walk that holds it. A walk with
  // no leases, no forming candles to share or a store set aside leads on
  // its own, as does one whose leases cannot be reached.
  void take_lease() {
    leading_ = true;
    if (upstream_.leases == nullptr || forming_ == nullptr || background_ ||
        !store_.fault().empty()) {
      return;
    }
    try {
      lease_ = upstream_.leases->try_take(series_);
      leading_ = lease_ != nullptr;
    } catch (const StoreFault&) {
      leading_ = true;
    }
  }

  // Waits a while for the lease's holder to store more, then takes the
  // lease when it is free.
  void await_turn() {
    clock_.wait_ms(upstream_.leases->poll_ms(), stop_);
    if (stop_.stop_requested()) return;
    if (!store_.fault().empty()) {
      leading_ = true;  // nothing the holder fetches reaches this walk
      return;
    }
    take_lease();
  }

  // Gives the lease up once this walk calls no more: a walk that follows
  // takes it and tries for itself.
  void give_up_lease() { lease_.reset(); }

  // Calls stop when the walk stops or their pages are given up.
  void link_calls() {
    calls_stop_ = std::stop_source();
    linked_.emplace(stop_, [this] { calls_stop_.request_stop(); });
  }

  // Hands a batch to the readers, with what the reply's msg says so far, so
  // that a reader whose limit the batch reaches before the walk ends still
  // learns the walk's notes (rows left out, the store's fault).
  void send(std::vector<std::string> batch) {
    sent_ += batch.size();
    rows_.note(result_.code, walk_msg());
    rows_.add(std::move(batch));
  }

  // The reply's msg: the reason fetching stopped, and whether the store
  // served rows after it; or that the series has no candles at all. Then
  // the rows of the exchange left out as unsound, and the store's fault.
  std::string walk_msg() const {
    std::string msg = result_.msg;
    if (result_.code != "0" && cached_rows_ > 0) {
      msg += " (the candles sent come from the cache)";
    } else if (result_.code == "0" && sent_ == 0) {
      msg = std::string(upstream_.exchange.title()) + " has no candles of " + instrument_.id +
            " at " + std::string(interval_.name);
    }
    add_note(msg, left_out_note(left_out_, first_fault_));
    add_note(msg, store_.fault());
    return msg;
  }

  PagingResult end() {
    drop_window();
    give_up_lease();
    result_.msg = walk_msg();
    result_.rows = sent_;
    result_.calls = calls_;
    rows_.finish(result_.code, result_.msg);
    return result_;
  }

  // The rows of an upstream reply to the page call `ask`, checked.
  CheckedPage read_rows(const UpstreamReply& reply, const PageAsk& ask) const {
    return read_checked_page(upstream_.exchange, instrument_, reply, ask, forming_start_);
  }

  // Counts the rows of `page` that were left out as unsound, once the page
  // is taken.
  void count_left_out(const CheckedPage& page) {
    if (page.left_out > 0 && left_out_ == 0) first_fault_ = page.first_fault;
    left_out_ += page.left_out;
  }

  // Waits out a bar that ends at `until_ms` when it is short; false when
  // the call should give up instead.
  bool wait_short(std::int64_t until_ms, int attempt) {
    const std::int64_t wait = until_ms - clock_.now_ms();
    if (background_ || attempt >= MAX_SHORT_WAITS || wait > SHORT_BAR_MS) return false;
    clock_.wait_ms(wait, stop_);
    return true;
  }

  // The page the exchange gives, checked, after the rate budget allowed the
  // call. Called from several threads at once for the pages on their way.
  CheckedPage call(std::optional<std::int64_t> before_ms, std::size_t rows,
                   std::optional<std::int64_t> from_ms = std::nullopt) {
    const std::string origin = upstream_.origin.empty()
                                   ? upstream_.exchange.default_origin(instrument_)
                                   : upstream_.origin;
    const PageCall page =
        upstream_.exchange.page_call(origin, instrument_, interval_, before_ms, rows, from_ms);
    RateBudget& budget = page.history && upstream_.history_budget != nullptr
                             ? *upstream_.history_budget
                             : upstream_.budget;
    const std::string title(upstream_.exchange.title());
    for (int attempt = 0;; ++attempt) {
      if (stopping()) throw UpstreamFault("the walk has stopped");
      if (upstream_.health != nullptr) {
        if (auto reason = upstream_.health->down_reason()) throw UpstreamFault(*reason);
      }
      if (background_) {
        if (!budget.try_take(page.cost)) throw NoRoom{};
      } else if (const auto until = budget.take(page.cost, calls_stop_.get_token())) {
        if (wait_short(*until, attempt)) continue;
        throw Barred(barred_reason(title, *until, clock_.now_ms()), *until);
      }
      if (stopping()) throw UpstreamFault("the walk has stopped");
      ++calls_;
      UpstreamReply reply;
      try {
        reply = upstream_.fetch(page.url, calls_stop_.get_token());
      } catch (const UpstreamFault& fault) {
        if (stopping()) throw;
        std::string reason = title + " could not be reached: " + fault.what();
        if (!upstream_.offline_hint.empty()) reason += "; " + upstream_.offline_hint;
        if (upstream_.health != nullptr) upstream_.health->failed(reason);
        throw UpstreamFault(reason);
      }
      const std::int64_t now = clock_.now_ms();
      std::optional<std::int64_t> until = barred_until(reply, now);
      CheckedPage page_rows;
      if (!until) {
        try {
          page_rows = read_rows(reply, PageAsk{&interval_, before_ms, rows, now, from_ms});
        } catch (const Barred& barred) {
          until = barred.until_ms();
        } catch (const UpstreamFault& fault) {
          // A server fault or a body that is not JSON says the exchange is
          // down; an error it answers in JSON concerns this request only.
          if (upstream_.health != nullptr &&
              (reply.status >= 500 || !nlohmann::json::accept(reply.body))) {
            upstream_.health->failed(fault.what());
          }
          throw;
        }
      }
      if (upstream_.health != nullptr) upstream_.health->answered();
      if (until) {
        budget.bar_until(*until);
        if (wait_short(*until, attempt)) continue;
        throw Barred(barred_reason(title, *until, clock_.now_ms()), *until);
      }
      return page_rows;
    }
  }

  // Stops fetching for the rest of the walk; the store still serves.
  void stop_fetching(const char* code, const std::string& reason) {
    fetching_ = false;
    drop_window();
    give_up_lease();
    result_.code = code;
    result_.msg = reason;
    rows_.note(result_.code, walk_msg());
  }

  // Runs `fetch`, a step of the walk through older pages; a bar, a refusal
  // or a fault it meets stops fetching with its reason.
  template <typename Fetch>
  void fetching_older(Fetch&& fetch) {
    try {
      fetch();
    } catch (const Barred& barred) {
      stop_fetching(LIMITED_CODE, barred.what());
    } catch (const Refusal& refusal) {
      stop_fetching(UNKNOWN_INSTRUMENT_CODE, refusal.what());
    } catch (const UpstreamFault& fault) {
      stop_fetching(UPSTREAM_FAULT_CODE, fault.what());
    }
  }

  // Stores the closed rows of an unbounded page that asked for `asked` rows
  // before `hi`, sends them, and moves the cursor below them. The rows not
  // closed are the caller's to send.
  void take_closed(const CheckedPage& checked, std::size_t asked, std::int64_t hi) {
    count_left_out(checked);
    const std::vector<PageRow>& page = checked.rows;
    // A candle the exchange still calls forming is not fetched as closed,
    // even when this service's clock says it has ended: the range recorded
    // stops below it, so it is fetched again later rather than left out.
    for (const PageRow& row : page) {
      if (!row.closed) hi = std::min(hi, row.start_ms);
    }
    std::vector<StoredCandle> closed;
    for (const PageRow& row : page) {
      if (row.closed && row.start_ms < hi) closed.push_back({row.start_ms, row.json});
    }
    // A page shorter than asked reached the series' first candle, counted
    // by the rows the exchange sent, sound or not.
    const bool short_page = checked.received < asked;
    const std::int64_t lo =
        short_page ? HISTORY_START : (closed.empty() ? hi : closed.back().start_ms);
    cursor_ = lo == HISTORY_START ? (closed.empty() ? hi : closed.back().start_ms) : lo;
    history_reached_ = short_page;
    // What the page cannot vouch for is not recorded as fetched.
    const std::int64_t recorded_hi = std::min(hi, checked.record_below.value_or(hi));
    if (lo < recorded_hi) store_.add(series_, closed, {lo, recorded_hi});
    std::vector<std::string> batch;
    batch.reserve(closed.size());
    for (StoredCandle& candle : closed) batch.push_back(std::move(candle.json));
    send(std::move(batch));
  }

  void newest_page(std::int64_t now) {
    for (;;) {
      if (forming_ != nullptr && !background_) {
        if (use_forming(now)) return;
      }
      if (leading_) break;
      // The lease's holder fetches the newest page and shares it.
      await_turn();
      if (stop_.stop_requested()) return;
      now = clock_.now_ms();
    }
    fetch_newest(now);
  }

  // Sends the forming candles known for the series, when they may serve at
  // `now`; false otherwise.
  bool use_forming(std::int64_t now) {
    auto entry = forming_->usable(series_, forming_start_, now);
    if (!entry) {
      // Another instance may have fetched them.
      forming_->pull(series_);
      entry = forming_->usable(series_, forming_start_, now);
    }
    if (!entry) return false;
    // The closed candles follow from below the oldest of them, so that
    // none is sent twice.
    cursor_ = entry->forming_start_ms;
    std::vector<std::string> batch;
    batch.reserve(entry->rows.size());
    for (StoredCandle& row : entry->rows) {
      cursor_ = std::min(cursor_, row.start_ms);
      batch.push_back(std::move(row.json));
    }
    send(std::move(batch));
    if (upstream_.health != nullptr) {
      if (auto reason = upstream_.health->known_down()) {
        stop_fetching(UPSTREAM_FAULT_CODE, *reason);
      }
    }
    return true;
  }

  // The newest page from the exchange.
  void fetch_newest(std::int64_t now) {
    std::size_t asked = upstream_.exchange.page_rows(true);
    if (!background_) asked = std::min(asked, std::max<std::size_t>(1, rows_.need()));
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
    // Every candle of the page that is not closed is sent, the forming one
    // and any the exchange has not confirmed yet (or that its clock, ahead
    // of this one, already shows): the checks put them first, and mark
    // nothing above them closed. Only the closed ones below are stored.
    FormingCandles::Entry entry{forming_start_, now, {}};
    for (const PageRow& row : page.rows) {
      if (row.closed) break;
      entry.rows.push_back({row.start_ms, row.json});
    }
    if (forming_ != nullptr) forming_->put(series_, entry);
    if (!background_) {
      std::vector<std::string> batch;
      batch.reserve(entry.rows.size());
      for (StoredCandle& row : entry.rows) batch.push_back(std::move(row.json));
      send(std::move(batch));
    }
    take_closed(page, asked, forming_start_);
  }

  // Sends stored candles from the fetched range just below the cursor;
  // false when the cursor is not at or inside one.
  bool from_store() {
    const std::size_t need = rows_.need();
    // The range and its candles in one read, so that a writer between them
    // cannot leave the one without the other.
    StorePage page = store_.page(series_, HISTORY_START, cursor_, need - std::min(need, sent_));
    const std::vector<FetchedRange>& ranges = page.ranges;
    const auto range = std::find_if(ranges.begin(), ranges.end(), [&](const FetchedRange& r) {
      return r.lo < cursor_ && cursor_ <= r.hi;
    });
    if (range == ranges.end()) return false;
    std::vector<StoredCandle> candles = std::move(page.candles);
    // A store set aside just now sent nothing: the exchange is asked.
    if (candles.empty() && !store_.fault().empty()) return false;
    if (!fetching_) cached_rows_ += candles.size();
    const std::size_t wanted = need - std::min(need, sent_);
    // Where a reader may ask for more later, the cursor stops at the
    // oldest candle sent when the range holds more.
    const std::optional<std::int64_t> oldest =
        !candles.empty() && candles.size() >= wanted
            ? std::optional<std::int64_t>(candles.back().start_ms)
            : std::nullopt;
    std::vector<std::string> batch;
    batch.reserve(candles.size());
    for (StoredCandle& candle : candles) batch.push_back(std::move(candle.json));
    send(std::move(batch));
    if (oldest) {
      cursor_ = *oldest;
    } else if (range->lo == HISTORY_START) {
      history_reached_ = true;
    } else {
      cursor_ = range->lo;
    }
    if (!fetching_) rows_.note(result_.code, walk_msg());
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

  // One unbounded page below the cursor: for months, whose bounds are not
  // known ahead, and to learn whether an empty range was a gap or the
  // series' start.
  void older_page() {
    const std::size_t need = rows_.need();
    const std::size_t asked =
        std::min(upstream_.exchange.page_rows(false), std::max<std::size_t>(1, need - sent_));
    fetching_older([&] {
      const std::int64_t before = cursor_;
      take_closed(call(cursor_, asked), asked, cursor_);
      if (!history_reached_ && cursor_ >= before) {
        throw UpstreamFault(std::string(upstream_.exchange.title()) +
                            " sent no candle older than the ones before");
      }
    });
  }

  // Pages bounded on both sides, below the cursor down to the next stored
  // range: up to PAGES_IN_FLIGHT on their way at once, taken in order.
  void older_pages() {
    if (!window_.empty() && window_.front().hi != cursor_) drop_window();
    if (window_.empty()) {
      plan_hi_ = cursor_;
      floor_ = 0;  // no candle starts before 1970
      for (const FetchedRange& range : store_.ranges(series_)) {
        if (range.hi < cursor_) floor_ = std::max(floor_, range.hi);
      }
    }
    refill_window();
    if (window_.empty()) {
      // Nothing was left to plan: the walk reached 1970 (a range of the
      // store at the floor would have served the cursor first).
      history_reached_ = true;
      return;
    }
    Pending head = std::move(window_.front());
    window_.pop_front();
    fetching_older([&] {
      take_bounded(head, head.page.get());
      refill_window();
    });
  }

  // Puts more pages on their way while rows are still needed.
  void refill_window() {
    // An exchange that asks for no more than its unbounded pages give has
    // nothing to learn.
    if (upstream_.exchange.bounded_page_rows() == upstream_.exchange.page_rows(false)) {
      learned_ = upstream_.exchange.page_rows(false);
    }
    const std::size_t known = learned_.load();
    const std::size_t rows = known != 0 ? known : upstream_.exchange.bounded_page_rows();
    // Until the size of a page is known, one at a time.
    const std::size_t in_flight = known != 0 ? PAGES_IN_FLIGHT : 1;
    std::size_t planned = sent_;
    for (const Pending& pending : window_) planned += pending.asked;
    const std::int64_t length = interval_.length_ms;
    while (window_.size() < in_flight && planned < rows_.need() && plan_hi_ > floor_ &&
           !probe_next_ && !stopping()) {
      const std::size_t span = std::min(rows, rows_.need() - planned);
      const std::int64_t hi = plan_hi_;
      const std::int64_t lo = std::max(floor_, hi - static_cast<std::int64_t>(span) * length);
      window_.push_back(page_on_its_way(lo, hi, 0));
      plan_hi_ = lo;
      planned += window_.back().asked;
    }
  }

  // The call for the page of [lo, hi), started on another thread.
  Pending page_on_its_way(std::int64_t lo, std::int64_t hi, std::size_t rest_of) {
    const std::int64_t length = interval_.length_ms;
    const auto asked = static_cast<std::size_t>((hi - lo + length - 1) / length);
    return Pending{lo, hi, asked, rest_of, std::async(std::launch::async, [this, lo, hi, asked] {
                     return call(hi, asked, lo);
                   })};
  }

  // Gives up the pages on their way: their calls stop, and give back what
  // they wait for in the budget.
  void drop_window() {
    if (window_.empty()) return;
    abandoned_ = true;
    linked_.reset();
    calls_stop_.request_stop();
    window_.clear();
    link_calls();
    abandoned_ = false;
  }

  // Stores and sends the rows of a bounded page (the checks left out those
  // outside its range). A page shorter than asked whose oldest row is above
  // the range's start may have been cut by the exchange: the rest of the
  // range goes on its way first, and when it holds rows, the cut page's
  // length is learned as the size of a page. Lengths count the rows the
  // exchange sent, sound or not.
  void take_bounded(const Pending& pending, CheckedPage checked) {
    count_left_out(checked);
    std::vector<PageRow>& page = checked.rows;
    const std::int64_t lo = pending.lo;
    const std::int64_t hi = pending.hi;
    const std::size_t received = checked.received;
    if (pending.rest_of != 0 && !page.empty()) learned_ = pending.rest_of;
    if (pending.rest_of == 0 && received == pending.asked &&
        pending.asked == upstream_.exchange.bounded_page_rows() && learned_.load() == 0) {
      learned_ = pending.asked;
    }
    std::int64_t top = hi;
    for (const PageRow& row : page) {
      if (!row.closed) top = std::min(top, row.start_ms);
    }
    const bool cut = !page.empty() && received < pending.asked && page.back().start_ms > lo;
    const std::int64_t fetched_lo = cut ? page.back().start_ms : lo;
    std::vector<StoredCandle> closed;
    std::vector<std::string> batch;
    batch.reserve(page.size());
    for (PageRow& row : page) {
      if (row.closed && row.start_ms < top) closed.push_back({row.start_ms, row.json});
      batch.push_back(std::move(row.json));
    }
    // What the page cannot vouch for is not recorded as fetched.
    const std::int64_t recorded_hi = std::min(top, checked.record_below.value_or(top));
    if (fetched_lo < recorded_hi) store_.add(series_, closed, {fetched_lo, recorded_hi});
    send(std::move(batch));
    cursor_ = fetched_lo;
    if (page.empty()) probe_next_ = true;
    if (cut && sent_ < rows_.need()) {
      window_.push_front(page_on_its_way(lo, fetched_lo, received));
    }
  }

  const Upstream& upstream_;
  CandleStore& store_;
  FormingCandles* forming_;
  Clock& clock_;
  const Instrument& instrument_;
  const Interval& interval_;
  WalkRows& rows_;
  std::stop_token stop_;
  bool background_;
  std::string series_;
  std::atomic<std::size_t> own_learned_ = 0;
  std::atomic<std::size_t>& learned_;  // the rows a bounded page gives, 0 until known
  std::unique_ptr<Lease> lease_;       // the series' lease, while held
  bool leading_ = true;                // this walk may call the exchange

  PagingResult result_;
  std::size_t sent_ = 0;
  std::int64_t forming_start_ = 0;
  std::int64_t cursor_ = 0;  // every candle sent so far starts at or after it
  bool fetching_ = true;
  bool history_reached_ = false;
  bool probe_next_ = false;      // an empty range was met: is it a gap or the start?
  std::size_t cached_rows_ = 0;  // rows the store sent after fetching stopped
  std::size_t left_out_ = 0;     // rows of the exchange left out as unsound
  std::string first_fault_;      // why the first of them was
  std::atomic<std::size_t> calls_ = 0;
  std::atomic<bool> abandoned_ = false;  // pages on their way are not wanted
  std::stop_source calls_stop_;          // stops the calls under way
  // Requests calls_stop_ when stop_ is requested.
  std::optional<std::stop_callback<std::function<void()>>> linked_;

  std::int64_t plan_hi_ = 0;  // the next page planned ends here
  std::int64_t floor_ = 0;    // pages are planned down to here
  // Last, so that calls still on their way end before the rest goes.
  std::deque<Pending> window_;
};

}  // namespace

std::string series_key(const Exchange& exchange, const Instrument& instrument,
                       const Interval& interval) {
  return std::string(exchange.name()) + "|" + instrument.id + "|" + std::string(interval.name);
}

std::optional<FormingCandles::Entry> FormingCandles::usable(const std::string& series,
                                                            std::int64_t forming_start_ms,
                                                            std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(series);
  if (found == entries_.end()) return std::nullopt;
  const Entry& entry = found->second;
  const bool same_candle = entry.forming_start_ms == forming_start_ms;
  if ((!same_candle && serve_ms_ <= FRESH_MS) || now_ms - entry.fetched_at_ms >= serve_ms_ ||
      now_ms < entry.fetched_at_ms) {
    return std::nullopt;
  }
  return entry;
}

std::optional<std::int64_t> FormingCandles::fetched_at(const std::string& series) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(series);
  if (found == entries_.end()) return std::nullopt;
  return found->second.fetched_at_ms;
}

void FormingCandles::put(const std::string& series, Entry entry) {
  if (share_ != nullptr) {
    try {
      share_->put(series, entry);
    } catch (const StoreFault&) {
      // The other instances fetch their own meanwhile.
    }
  }
  const std::lock_guard lock(mutex_);
  entries_[series] = std::move(entry);
}

bool FormingCandles::claim(const std::string& series, std::int64_t period_ms) {
  if (share_ == nullptr) return true;
  try {
    return share_->claim(series, period_ms);
  } catch (const StoreFault&) {
    return true;  // on its own, the instance refreshes its own
  }
}

void FormingCandles::pull(const std::string& series) {
  if (share_ == nullptr) return;
  std::optional<Entry> shared;
  try {
    shared = share_->get(series);
  } catch (const StoreFault&) {
    return;
  }
  if (!shared) return;
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(series);
  if (found == entries_.end() || found->second.fetched_at_ms < shared->fetched_at_ms) {
    entries_[series] = std::move(*shared);
  }
}

PagingResult page_candles(const Upstream& upstream, CandleStore& store, FormingCandles* forming,
                          Clock& clock, const Instrument& instrument, const Interval& interval,
                          WalkRows& rows) {
  return Walk(upstream, store, forming, clock, instrument, interval, rows, rows.stop_token()).run();
}

PagingResult page_candles(const Upstream& upstream, CandleStore& store, FormingCandles* forming,
                          Clock& clock, const Instrument& instrument, const Interval& interval,
                          std::size_t limit, const std::function<void(const std::string&)>& emit,
                          std::stop_token stop) {
  WalkRows rows(limit);
  const std::stop_callback stopped(stop, [&rows] { rows.stop(); });
  PagingResult result = page_candles(upstream, store, forming, clock, instrument, interval, rows);
  const std::vector<std::string> all = rows.rows();
  result.rows = std::min(limit, all.size());
  for (std::size_t i = 0; i < result.rows; ++i) emit(all[i]);
  return result;
}

bool refresh_forming(const Upstream& upstream, CandleStore& store, FormingCandles& forming,
                     Clock& clock, const Instrument& instrument, const Interval& interval,
                     std::stop_token stop) {
  WalkRows unused(0);
  return Walk(upstream, store, &forming, clock, instrument, interval, unused, std::move(stop),
              /*background=*/true)
      .refresh();
}

}  // namespace kd::candles
