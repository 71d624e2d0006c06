// The candle store in an embedded SQLite database file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "candles/candle_store.h"
#include "candles/guarded_store.h"

struct sqlite3;

namespace kd::candles {

// A CandleStore in the SQLite file `file`, made when missing, in WAL mode so
// that several services (and readers) may use it at once. Every statement
// takes its values as bound parameters. One connection serves all threads
// of the process, one statement at a time.
class SqliteStore : public CandleStore {
 public:
  // Throws StoreFault naming the file when it cannot be opened or set up.
  // A symbolic link is not followed.
  explicit SqliteStore(const std::filesystem::path& file);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::vector<FetchedRange> ranges(const std::string& series) override;
  std::vector<StoredCandle> candles(const std::string& series, std::int64_t lo, std::int64_t hi,
                                    std::size_t count) override;
  // Both reads in one read transaction: one snapshot of the file, whatever
  // another service writes meanwhile.
  StorePage page(const std::string& series, std::int64_t lo, std::int64_t hi,
                 std::size_t count) override;
  void add(const std::string& series, const std::vector<StoredCandle>& candles,
           const FetchedRange& fetched) override;

 private:
  std::vector<FetchedRange> ranges_locked(const std::string& series);
  std::vector<StoredCandle> candles_locked(const std::string& series, std::int64_t lo,
                                           std::int64_t hi, std::size_t count);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

// The cache folder: `$XDG_CACHE_HOME/klinedesk`, or `$HOME/.cache/klinedesk`
// when XDG_CACHE_HOME is not set (or not absolute). Throws when neither is
// known.
std::filesystem::path default_cache_dir();

// The store's file in the cache folder.
inline constexpr const char* CACHE_FILE = "candles.sqlite";

// Makes `dir` (and its missing parents) readable by the user only (0700),
// and the store's file in it (CACHE_FILE) readable and writable by the user
// only (0600); an existing folder or file of the user's that others may
// read is made private. Returns the file. Throws StoreFault: unsafe when the
// folder or the file (or its journal files) is a symbolic link, belongs to
// another user or is shared by design (sticky, as /tmp is), broken when
// either cannot be made.
std::filesystem::path prepare_cache_dir(const std::filesystem::path& dir);

// Renames the store's `file` (with its journal files) aside, to
// "FILE.broken-N", so that a new one can be made in its place. Returns what
// was done, for the log.
std::string set_aside_file(const std::filesystem::path& file);

}  // namespace kd::candles

namespace kd::candles {

// The service's candle cache: a SqliteStore in the folder `folder` gives
// (prepared by prepare_cache_dir), behind a GuardedStore that sets its file
// aside (set_aside_file) and goes on without a cache when it fails. Sets
// `*file` to the store's file when it was opened. Lines for the log go to
// `log`.
std::shared_ptr<GuardedStore> open_cache(const std::function<std::filesystem::path()>& folder,
                                         GuardedStore::Log log, std::filesystem::path* file);

}  // namespace kd::candles
