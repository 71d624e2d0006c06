// What the candle service counts while it serves, rendered in the
// Prometheus text exposition format (version 0.0.4) for GET /metrics: a
// registry of counters, gauges and histograms, and the service's own
// metrics on top of it. Counting is cheap enough for the hot path: a series
// once made is found without a lock and counted with atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "candles/candle_store.h"
#include "candles/upstream.h"

namespace kd::candles {

// Families of metrics, each a name, a help text, label names and its series
// (one per set of label values), rendered in the order they were made.
// Safe to use from several threads at once; families live as long as the
// registry, and so do their series.
class MetricsRegistry {
 public:
  enum class Type { counter, gauge, histogram };

  // One series: a counter's or gauge's value, or a histogram's buckets.
  class Series {
   public:
    // A counter grows by `by`: one atomic addition of a whole number, which
    // threads counting at once do not make each other repeat.
    void count(std::uint64_t by = 1);
    // A gauge's value grows by `by` (which may be negative), or becomes
    // `value`.
    void add(double by);
    void set(double value);
    // A histogram counts `value` in the first bucket whose bound holds it
    // (the +Inf one when none does), and adds it to the sum.
    void observe(double value);

   private:
    friend class MetricsRegistry;
    friend class Family;
    Series(std::vector<std::string> labels, std::size_t buckets);

    std::vector<std::string> labels_;
    std::atomic<std::uint64_t> count_{0};  // a counter's value
    std::atomic<double> value_{0};         // a gauge's value, or a histogram's sum
    // A histogram's counts per bound, the last for +Inf; not cumulative.
    std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
    const std::vector<double>* bounds_ = nullptr;
    Series* next_ = nullptr;  // the series made before this one
  };

  class Family {
   public:
    ~Family();
    // The series of these label values (one per label name, in their
    // order), made at the first call. Throws std::invalid_argument when the
    // number of values is not the number of names.
    Series& with(std::initializer_list<std::string_view> values);
    // The one series of a family without labels.
    Series& only() { return with({}); }

   private:
    friend class MetricsRegistry;
    Family(std::string name, std::string help, Type type, std::vector<std::string> label_names,
           std::vector<double> bounds);

    std::string name_;
    std::string help_;
    Type type_;
    std::vector<std::string> label_names_;
    std::vector<double> bounds_;  // a histogram's upper bounds, rising
    // The newest series first; read without the lock, grown under it.
    std::atomic<Series*> head_{nullptr};
    std::mutex grow_mutex_;
  };

  MetricsRegistry() = default;
  ~MetricsRegistry();
  MetricsRegistry(const MetricsRegistry&) = delete;
  MetricsRegistry& operator=(const MetricsRegistry&) = delete;

  // Makes a family. Names and label names must be Prometheus names
  // ([a-zA-Z_:][a-zA-Z0-9_:]*, labels without ':', "le" not for a
  // histogram), unique in the registry; a histogram's bounds must rise.
  // Throws std::invalid_argument otherwise.
  Family& counter(std::string name, std::string help, std::vector<std::string> label_names = {});
  Family& gauge(std::string name, std::string help, std::vector<std::string> label_names = {});
  Family& histogram(std::string name, std::string help, std::vector<double> bounds,
                    std::vector<std::string> label_names = {});

  // Every family: "# HELP" and "# TYPE" lines, then its series sorted by
  // their label values; a histogram's as cumulative NAME_bucket{le="..."}
  // lines ending with le="+Inf", then NAME_sum and NAME_count. A family
  // without labels always shows its series.
  std::string render() const;

 private:
  Family& add(std::string name, std::string help, Type type, std::vector<std::string> label_names,
              std::vector<double> bounds);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Family>> families_;
};

// `value` as the text format writes a sample: the shortest decimal that
// reads back as the same double, "+Inf", "-Inf" or "NaN".
std::string metric_value(double value);

// `value` as a label value between double quotes: backslash, double quote
// and line feed escaped.
std::string escaped_label_value(std::string_view value);

// The candle service's metrics, named klinedesk_candles_*. Parts of the
// service hold a ServiceMetrics* (nullptr when nothing is counted) and call
// one of these where the thing happens. Safe to use from several threads.
class ServiceMetrics {
 public:
  ServiceMetrics();

  // A request was read for `path` (paths other than the service's own are
  // counted as "other", so that clients cannot make series at will).
  void requested(std::string_view path);
  // A reply to `path` was written whole: its HTTP status, its reply code
  // ("" for a reply without one) and the time from the request to its
  // last byte.
  void replied(std::string_view path, int status, std::string_view code,
               std::chrono::steady_clock::duration took);
  // A walk read `rows` closed candles from the store (one page of them).
  void served_from_store(std::size_t rows);
  // The store failed (counted by kind: unsafe, broken, busy).
  void store_failed(StoreFault::Kind kind);
  // A call to `exchange` was answered with HTTP `status`, or failed for
  // `failure` (an UpstreamFault kind, or "stopped").
  void upstream_answered(std::string_view exchange, long status);
  void upstream_failed(std::string_view exchange, std::string_view failure);
  // `exchange` refused calls and was barred for a while.
  void barred(std::string_view exchange);
  // What is known of an exchange and the store now, set before a render.
  void exchange_state(std::string_view exchange, bool up, bool barred);
  void store_state(bool up);

  // A walk under way, counted in flight until this goes; then its duration
  // is observed.
  class Walk {
   public:
    explicit Walk(ServiceMetrics* metrics);
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

   private:
    ServiceMetrics* metrics_;
    std::chrono::steady_clock::time_point started_;
  };

  std::string render() const { return registry_.render(); }

 private:
  MetricsRegistry registry_;
  MetricsRegistry::Family& requests_;
  MetricsRegistry::Family& replies_;
  MetricsRegistry::Family& reply_seconds_;
  MetricsRegistry::Series& store_pages_;
  MetricsRegistry::Series& store_rows_;
  MetricsRegistry::Family& store_faults_;
  MetricsRegistry::Series& store_up_;
  MetricsRegistry::Family& upstream_calls_;
  MetricsRegistry::Family& bars_;
  MetricsRegistry::Family& barred_now_;
  MetricsRegistry::Family& exchange_up_;
  MetricsRegistry::Series& walks_in_flight_;
  MetricsRegistry::Series& walk_seconds_;
};

// `fetch`, each call counted in `metrics` (when not null) for `exchange`:
// its HTTP status, or the kind of its UpstreamFault ("stopped" when the
// caller stopped it).
HttpFetch counted_fetch(HttpFetch fetch, ServiceMetrics* metrics, std::string exchange);

}  // namespace kd::candles
