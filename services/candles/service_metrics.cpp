/*
 * Keeps metrics as families of series and writes them out as text. Each family holds a linked list
 * of series that only grows: Family::with searches it without a lock, and takes the family's mutex
 * only to add a series. Counting then touches nothing but the series' own atomics, while render
 * walks the same lists and sorts a copy of the pointers. ServiceMetrics registers its families
 * once, in its constructor, and keeps references to them, so its event methods only choose label
 * values and count. Walk and counted_fetch tie such events to a scope and to a call.
 */
#include "candles/service_metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace kd::candles {
namespace {

// The bounds of the duration histograms, in seconds. A reply of the store
// takes milliseconds and a cold walk through a budget up to minutes.
const std::vector<double> REPLY_BOUNDS = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                          1,     2.5,   5,    10,    30,   60,  120};
// Bounds must be finite and strictly rising, or MetricsRegistry::add throws out of the
// ServiceMetrics constructor. These 13 bounds make 14 buckets, so a walk of 400 seconds falls in
// the last one, +Inf.
const std::vector<double> WALK_BOUNDS = {0.01, 0.05, 0.1, 0.25, 0.5, 1,  2.5,
                                         5,    10,   30,  60,   120, 300};

// `colon` tells metric names, which may hold ':', from label names, which may not. A digit is
// refused only in first place: "a1" passes, "1a" does not.
bool is_name(std::string_view name, bool colon) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(colon && c == ':') && !(digit && i > 0)) return false;
  }
  return true;
}

// HELP text: backslash and line feed escaped.
std::string escaped_help(std::string_view text) {
  // Double quotes stay as they are, since help text is not quoted in the format; label values need
  // escaped_label_value instead.
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

const char* type_word(MetricsRegistry::Type type) {
  switch (type) {
    case MetricsRegistry::Type::counter:
      return "counter";
    case MetricsRegistry::Type::gauge:
      return "gauge";
    case MetricsRegistry::Type::histogram:
      return "histogram";
  }
  // Reached only for a value outside the enum, as the switch returns for each enumerator.
  return "untyped";
}

// {a="x",b="y"} of these names and values, with `extra` (say, le="1")
// after them; "" when there is nothing to show.
std::string label_text(const std::vector<std::string>& names,
                       const std::vector<std::string>& values, const std::string& extra = {}) {
  std::string out;
  // Reads `values` by the index of `names`, so it relies on Family::with having refused a wrong
  // number of values.
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += out.empty() ? "{" : ",";
    out += names[i] + "=\"" + escaped_label_value(values[i]) + '"';
  }
  // `extra` goes in as it stands, so the caller quotes and escapes it. With path="/csv/coin"
  // before it, le="1" gives {path="/csv/coin",le="1"}; without labels it gives {le="1"}.
  if (!extra.empty()) out += (out.empty() ? "{" : ",") + extra;
  if (!out.empty()) out += '}';
  return out;
}

// The path as a label: one of the service's own, or "other".
std::string_view path_label(std::string_view path) {
  // Only an exact match counts. The view returned points at a string literal, not at the caller's
  // path, so it stays valid after the request is gone.
  for (const std::string_view known : {"/csv/coin", "/healthz", "/metrics"}) {
    if (path == known) return known;
  }
  return "other";
}

}  // namespace

// NaN and the infinities are written by hand because std::to_chars spells them "nan" and "inf",
// unlike the text format.
std::string metric_value(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  // Without a precision, to_chars writes the shortest text that reads back the same, whatever the
  // locale: 0.1 gives "0.1". That takes at most 24 characters for a double, so the buffer cannot
  // run out.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string escaped_label_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// `buckets` is 0 for counters and gauges, which leaves `counts_` null; observe relies on that to
// tell them from histograms.
MetricsRegistry::Series::Series(std::vector<std::string> labels, std::size_t buckets)
    : labels_(std::move(labels)) {
  if (buckets > 0) {
    counts_ = std::make_unique<std::atomic<std::uint64_t>[]>(buckets);
    for (std::size_t i = 0; i < buckets; ++i) counts_[i] = 0;
  }
}

// Relaxed order is enough, because no other data is published through these numbers. The series
// does not check its type: render shows `count_` for counters and `value_` for gauges, so a count
// on a gauge would never be seen.
void MetricsRegistry::Series::count(std::uint64_t by) {
  count_.fetch_add(by, std::memory_order_relaxed);
}

void MetricsRegistry::Series::add(double by) {
  value_.fetch_add(by, std::memory_order_relaxed);
}

void MetricsRegistry::Series::set(double value) {
  value_.store(value, std::memory_order_relaxed);
}

void MetricsRegistry::Series::observe(double value) {
  // On a counter or gauge this does nothing.
  if (!counts_) return;
  // Finds the first bound that is not below `value`, so bounds are inclusive: among 0.1, 0.25 and
  // 0.5, the value 0.25 goes to index 1 and 0.3 to index 2. Above the last bound the result is
  // end(), whose index is the extra +Inf bucket.
  const auto bound = std::lower_bound(bounds_->begin(), bounds_->end(), value);
  counts_[static_cast<std::size_t>(bound - bounds_->begin())].fetch_add(1,
                                                                        std::memory_order_relaxed);
  // The bucket and the sum are two separate additions, so a render between them can see one
  // without the other.
  value_.fetch_add(value, std::memory_order_relaxed);
}

MetricsRegistry::Family::Family(std::string name, std::string help, Type type,
                                std::vector<std::string> label_names, std::vector<double> bounds)
    : name_(std::move(name)),
      help_(std::move(help)),
      type_(type),
      label_names_(std::move(label_names)),
      bounds_(std::move(bounds)) {}

// The family owns its series through raw pointers. The link is read before the delete, and no lock
// is taken, so no thread may still be using the family or a series by now.
MetricsRegistry::Family::~Family() {
  for (Series* series = head_.load(); series != nullptr;) {
    Series* next = series->next_;
    delete series;
    series = next;
  }
}

MetricsRegistry::Series& MetricsRegistry::Family::with(
    std::initializer_list<std::string_view> values) {
  // Must come before the search: `matches` walks `labels_` for as many steps as there are values
  // and would run past its end if there were more values than names.
  if (values.size() != label_names_.size()) {
    throw std::invalid_argument(name_ + " takes " + std::to_string(label_names_.size()) +
                                " label values, not " + std::to_string(values.size()));
  }
  const auto matches = [&values](const Series& series) {
    return std::equal(values.begin(), values.end(), series.labels_.begin());
  };
  // Series are only ever added at the head, each published whole: a reader
  // that sees a series sees its labels.
  for (Series* series = head_.load(std::memory_order_acquire); series != nullptr;
       series = series->next_) {
    if (matches(*series)) return *series;
  }
  // Reached only when the first search found nothing. Another thread may have added the same
  // labels since, so the list is searched again under the lock; otherwise one set of labels could
  // get two series and split its count.
  const std::lock_guard lock(grow_mutex_);
  Series* const head = head_.load(std::memory_order_acquire);
  for (Series* series = head; series != nullptr; series = series->next_) {
    if (matches(*series)) return *series;
  }
  // A histogram gets one bucket more than it has bounds, for the values above them all.
  const bool histogram = type_ == Type::histogram;
  auto* made = new Series(std::vector<std::string>(values.begin(), values.end()),
                          histogram ? bounds_.size() + 1 : 0);
  // Both fields must be set before the series becomes the head, since readers follow `next_`
  // without a lock. The pointer to `bounds_` holds because the registry keeps each family at a
  // fixed address.
  made->bounds_ = &bounds_;
  made->next_ = head;
  // The release pairs with the acquire loads of `head_`, so a thread that sees the new head also
  // sees its labels, bounds and link.
  head_.store(made, std::memory_order_release);
  return *made;
}

MetricsRegistry::~MetricsRegistry() = default;

// All checks come before the family is stored, so a throw from them leaves the registry as it was.
MetricsRegistry::Family& MetricsRegistry::add(std::string name, std::string help, Type type,
                                              std::vector<std::string> label_names,
                                              std::vector<double> bounds) {
  if (!is_name(name, true)) throw std::invalid_argument("'" + name + "' is not a metric name");
  for (const std::string& label : label_names) {
    // Prometheus keeps label names that start with "__" for itself, and render writes "le" on the
    // bucket lines of a histogram.
    if (!is_name(label, false) || label.starts_with("__") ||
        (type == Type::histogram && label == "le")) {
      throw std::invalid_argument("'" + label + "' is not a label name of " + name);
    }
  }
  // Sorted and without equal neighbours means strictly rising: 1, 1, 2 is sorted but refused.
  // Infinite bounds are refused too, as render adds the +Inf bucket itself.
  if (!std::is_sorted(bounds.begin(), bounds.end()) ||
      std::adjacent_find(bounds.begin(), bounds.end()) != bounds.end() ||
      std::any_of(bounds.begin(), bounds.end(), [](double b) { return !std::isfinite(b); })) {
    throw std::invalid_argument("the bounds of " + name + " do not rise");
  }
  // Held over both the search for the name and the insertion, so two threads cannot both make the
  // same family.
  const std::lock_guard lock(mutex_);
  for (const auto& family : families_) {
    if (family->name_ == name) throw std::invalid_argument(name + " is made twice");
  }
  // The constructor is private, so std::make_unique cannot call it. Holding families by pointer
  // keeps the references handed out valid when the vector grows.
  families_.push_back(std::unique_ptr<Family>(new Family(
      std::move(name), std::move(help), type, std::move(label_names), std::move(bounds))));
  // Calling only() below takes the family's `grow_mutex_` while `mutex_` is held. Family::with
  // never takes `mutex_`, so this order cannot deadlock; keep it that way.
  Family& family = *families_.back();
  // A family without labels shows its one series from the start.
  if (family.label_names_.empty()) family.only();
  return family;
}

MetricsRegistry::Family& MetricsRegistry::counter(std::string name, std::string help,
                                                  std::vector<std::string> label_names) {
  return add(std::move(name), std::move(help), Type::counter, std::move(label_names), {});
}

MetricsRegistry::Family& MetricsRegistry::gauge(std::string name, std::string help,
                                                std::vector<std::string> label_names) {
  return add(std::move(name), std::move(help), Type::gauge, std::move(label_names), {});
}

// Empty `bounds` pass the checks and leave a histogram with the +Inf bucket alone.
MetricsRegistry::Family& MetricsRegistry::histogram(std::string name, std::string help,
                                                    std::vector<double> bounds,
                                                    std::vector<std::string> label_names) {
  return add(std::move(name), std::move(help), Type::histogram, std::move(label_names),
             std::move(bounds));
}

std::string MetricsRegistry::render() const {
  // Keeps families from being added during the walk. Counting does not take this lock, so it goes
  // on meanwhile.
  const std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& family : families_) {
    out += "# HELP " + family->name_ + ' ' + escaped_help(family->help_) + '\n';
    out += "# TYPE " + family->name_ + ' ' + type_word(family->type_) + '\n';
    // The pointers are copied because the shared list cannot be reordered under its readers. A
    // series added after the head is read waits for the next render.
    std::vector<const Series*> all;
    for (const Series* series = family->head_.load(std::memory_order_acquire); series != nullptr;
         series = series->next_) {
      all.push_back(series);
    }
    // Compares label by label as text, so the output does not depend on which series was made
    // first.
    std::sort(all.begin(), all.end(),
              [](const Series* a, const Series* b) { return a->labels_ < b->labels_; });
    for (const Series* series : all) {
      if (family->type_ != Type::histogram) {
        out += family->name_ + label_text(family->label_names_, series->labels_) + ' ' +
               (family->type_ == Type::counter
                    ? std::to_string(series->count_.load(std::memory_order_relaxed))
                    : metric_value(series->value_.load(std::memory_order_relaxed))) +
               '\n';
        continue;
      }
      // Cumulative buckets; the count is the +Inf bucket's, so the two
      // agree even while observations come in.
      std::uint64_t total = 0;
      // With bounds 1 and 5 and stored counts 2, 0 and 3, the lines say 2 for le="1", 2 for le="5"
      // and 5 for le="+Inf", and _count repeats the 5. The loop runs to size() inclusive to reach
      // that last bucket.
      for (std::size_t i = 0; i <= family->bounds_.size(); ++i) {
        total += series->counts_[i].load(std::memory_order_relaxed);
        const std::string le =
            i < family->bounds_.size() ? metric_value(family->bounds_[i]) : "+Inf";
        out += family->name_ + "_bucket" +
               label_text(family->label_names_, series->labels_, "le=\"" + le + '"') + ' ' +
               std::to_string(total) + '\n';
      }
      const std::string labels = label_text(family->label_names_, series->labels_);
      out += family->name_ + "_sum" + labels + ' ' +
             metric_value(series->value_.load(std::memory_order_relaxed)) + '\n';
      out += family->name_ + "_count" + labels + ' ' + std::to_string(total) + '\n';
    }
  }
  return out;
}

// `registry_` is declared before the references, so it is built before they are bound to its
// families. The order of the members is also the order of the rendered families. Families without
// labels are resolved to their single series here, which spares a search at each event.
ServiceMetrics::ServiceMetrics()
    : requests_(registry_.counter("klinedesk_candles_requests_total",
                                  "Requests read, by path (the service's own, or other).",
                                  {"path"})),
      replies_(registry_.counter(
          "klinedesk_candles_replies_total",
          "Replies written whole, by path, HTTP status and reply code (none without one).",
          {"path", "status", "code"})),
      reply_seconds_(
          registry_.histogram("klinedesk_candles_reply_duration_seconds",
                              "Time from a request read to the last byte of its reply, by path.",
                              REPLY_BOUNDS, {"path"})),
      store_pages_(registry_
                       .counter("klinedesk_candles_store_pages_total",
                                "Reads of closed candles that the store served to a walk.")
                       .only()),
      store_rows_(registry_
                      .counter("klinedesk_candles_store_rows_total",
                               "Closed candles that the store served to walks.")
                      .only()),
      store_faults_(registry_.counter("klinedesk_candles_store_faults_total",
                                      "Faults of the store, by kind (unsafe, broken, busy).",
                                      {"kind"})),
      store_up_(registry_
                    .gauge("klinedesk_candles_store_up",
                           "1 while the store works (or none is kept by choice), 0 while it is "
                           "set aside.")
                    .only()),
      upstream_calls_(registry_.counter(
          "klinedesk_candles_upstream_calls_total",
          "Calls to an exchange, by exchange and status: the HTTP status, or why no reply came "
          "(unreachable, silent, broken, untrusted, timeout, setup, stopped).",
          {"exchange", "status"})),
      bars_(registry_.counter("klinedesk_candles_upstream_bars_total",
                              "Times an exchange refused calls and was barred for a while.",
                              {"exchange"})),
      barred_now_(registry_.gauge("klinedesk_candles_upstream_barred",
                                  "1 while calls to the exchange are barred.", {"exchange"})),
      exchange_up_(registry_.gauge(
          "klinedesk_candles_upstream_up",
          "0 while the exchange is remembered as down (unreachable, silent or failing), else 1.",
          {"exchange"})),
      walks_in_flight_(registry_
                           .gauge("klinedesk_candles_walks_in_flight",
                                  "Walks through the store and the exchange running now.")
                           .only()),
      walk_seconds_(registry_
                        .histogram("klinedesk_candles_walk_duration_seconds",
                                   "Time a walk took from its start to its end.", WALK_BOUNDS)
                        .only()) {}

void ServiceMetrics::requested(std::string_view path) {
  requests_.with({path_label(path)}).count();
}

void ServiceMetrics::replied(std::string_view path, int status, std::string_view code,
                             std::chrono::steady_clock::duration took) {
  const std::string_view route = path_label(path);
  // Values must follow the order of the declared label names; with() checks only how many there
  // are. A 503 for "/healthz" without a code is counted under path="/healthz", status="503",
  // code="none".
  replies_.with({route, std::to_string(status), code.empty() ? "none" : code}).count();
  // Converts to fractional seconds, the unit of REPLY_BOUNDS: 250 ms becomes 0.25.
  reply_seconds_.with({route}).observe(std::chrono::duration<double>(took).count());
}

// A call counts as one page even when `rows` is 0.
void ServiceMetrics::served_from_store(std::size_t rows) {
  store_pages_.count();
  store_rows_.count(rows);
}

void ServiceMetrics::store_failed(StoreFault::Kind kind) {
  // Whatever is neither unsafe nor broken is counted as "busy".
  const char* word = kind == StoreFault::Kind::unsafe   ? "unsafe"
                     : kind == StoreFault::Kind::broken ? "broken"
                                                        : "busy";
  store_faults_.with({word}).count();
}

// Shares the "status" label with upstream_failed: digits mean that a reply came, a word means that
// none did.
void ServiceMetrics::upstream_answered(std::string_view exchange, long status) {
  upstream_calls_.with({exchange, std::to_string(status)}).count();
}

void ServiceMetrics::upstream_failed(std::string_view exchange, std::string_view failure) {
  upstream_calls_.with({exchange, failure}).count();
}

void ServiceMetrics::barred(std::string_view exchange) {
  bars_.with({exchange}).count();
}

// The two gauges are independent and keep the last value set, so they are only as fresh as the
// latest call.
void ServiceMetrics::exchange_state(std::string_view exchange, bool up, bool barred) {
  exchange_up_.with({exchange}).set(up ? 1 : 0);
  barred_now_.with({exchange}).set(barred ? 1 : 0);
  // An exchange that never refused shows 0 bars rather than nothing.
  bars_.with({exchange});
}

void ServiceMetrics::store_state(bool up) {
  store_up_.set(up ? 1 : 0);
}

// A null `metrics` makes the walk count nothing. Otherwise the metrics must outlive it, since the
// destructor uses them again.
ServiceMetrics::Walk::Walk(ServiceMetrics* metrics)
    : metrics_(metrics), started_(std::chrono::steady_clock::now()) {
  if (metrics_ != nullptr) metrics_->walks_in_flight_.add(1);
}

// Runs on every way out of the scope, exceptions included, so each +1 of the constructor is
// matched by one -1.
ServiceMetrics::Walk::~Walk() {
  if (metrics_ == nullptr) return;
  metrics_->walks_in_flight_.add(-1);
  metrics_->walk_seconds_.observe(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
}

// The function returned keeps the plain pointer, so `metrics` must outlive it and its copies.
HttpFetch counted_fetch(HttpFetch fetch, ServiceMetrics* metrics, std::string exchange) {
  if (metrics == nullptr) return fetch;
  return [fetch = std::move(fetch), metrics, exchange = std::move(exchange)](const std::string& url,
                                                                             std::stop_token stop) {
    // Only an UpstreamFault is counted as a failure; another exception passes through uncounted.
    // The fault is thrown on unchanged, so callers handle it as they would without the counting.
    try {
      UpstreamReply reply = fetch(url, stop);
      metrics->upstream_answered(exchange, reply.status);
      return reply;
    } catch (const UpstreamFault& fault) {
      // A requested stop takes precedence over the fault's own kind, so calls the caller gave up
      // are not held against the exchange. A reply that arrives despite the stop is still counted
      // by its status.
      metrics->upstream_failed(exchange, stop.stop_requested() ? "stopped" : fault.kind());
      throw;
    }
  };
}

}  // namespace kd::candles
