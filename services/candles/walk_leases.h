// One walk per series across the instances of the service over one
// database: a walk calls the exchange for a series' pages only while it
// holds the series' lease. A walk that finds the lease held elsewhere
// serves the pages from the store as the holder stores them, and takes the
// lease when it is given up or expires (its holder died), going on from
// where the store ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kd::candles {

// A walk's hold on its series. Destroying it gives the lease up.
class Lease {
 public:
  virtual ~Lease() = default;
  // False once the lease was lost (it could not be renewed in time, and
  // another walk may hold it now): the walk must stop calling.
  virtual bool held() const = 0;
};

// Implementations are safe to use from several threads at once.
class SeriesLeases {
 public:
  virtual ~SeriesLeases() = default;

  // The lease of `series`, taken now for the caller, or nullptr while
  // another walk holds it (in this instance or another). Throws StoreFault
  // when the leases cannot be reached: the caller then walks on its own.
  virtual std::unique_ptr<Lease> try_take(const std::string& series) = 0;

  // How long a walk without the lease waits between two looks at the store
  // and the lease.
  virtual std::int64_t poll_ms() const = 0;
};

// The leases of one instance alone: the walks shared per series in the
// process already make one walk per series, so every lease is granted.
class OneInstanceLeases : public SeriesLeases {
 public:
  std::unique_ptr<Lease> try_take(const std::string& series) override;
  std::int64_t poll_ms() const override { return 0; }
};

}  // namespace kd::candles
