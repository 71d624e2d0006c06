/*
 * Keeps candle rows and the time ranges already fetched in one SQLite file, and prepares the
 * private folder and file that hold them. open_cache ties the parts together: it has the folder
 * checked, opens the store and hands the guard a way to rename the file aside. The public reads
 * and add take the mutex and then work on the one shared connection, so the _locked helpers must
 * be called with the mutex held. add writes rows and their merged range in one transaction, and
 * page reads both in one, so a range does not show up without its rows.
 */
#include "candles/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace kd::candles {
namespace {

// The fault of the last call on `db`, its reason after `what`: busy when
// another connection held the file, broken otherwise.
StoreFault fault_of(sqlite3* db, const std::string& what) {
  // The code and message live on the connection, so this must run before another call on `db`
  // replaces them. Extended result codes are not switched on here, so variants of busy arrive as
  // plain SQLITE_BUSY.
  const int code = sqlite3_errcode(db);
  const bool busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
  return StoreFault(busy ? StoreFault::Kind::busy : StoreFault::Kind::broken,
                    what + ": " + sqlite3_errmsg(db));
}

std::string system_reason(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Refuses `path` unless it is this user's own and no symbolic link, of the
// type `folder` says, and makes it readable by its owner only (`mode`).
// Returns false when it does not exist.
bool check_own(const std::filesystem::path& path, bool folder, mode_t mode) {
  struct stat status {};
  // lstat looks at a link itself; stat would follow it, and the symbolic link test below would
  // never match.
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return false;
    throw StoreFault(StoreFault::Kind::broken,
                     "cannot look at " + path.string() + ": " + system_reason(errno));
  }
  const std::string what = folder ? "the candle cache folder " : "the candle cache ";
  if (S_ISLNK(status.st_mode)) {
    throw StoreFault(StoreFault::Kind::unsafe, what + path.string() + " is a symbolic link");
  }
  if (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
    throw StoreFault(StoreFault::Kind::unsafe,
                     what + path.string() + (folder ? " is not a folder" : " is not a file"));
  }
  if (status.st_uid != ::geteuid()) {
    throw StoreFault(StoreFault::Kind::unsafe, what + path.string() + " belongs to another user");
  }
  // A folder shared by design (as /tmp is) is not made private: refused.
  if ((status.st_mode & S_ISVTX) != 0) {
    throw StoreFault(StoreFault::Kind::unsafe, what + path.string() + " is a shared folder");
  }
  // 077 covers the group and other bits: a folder at 0755 leaves 055 and is changed to 0700, while
  // a file at 0600 leaves 0 and is not touched. The owner test comes first, so only the user's own
  // paths are changed.
  if ((status.st_mode & 077) != 0 && ::chmod(path.c_str(), mode) != 0) {
    throw StoreFault(StoreFault::Kind::broken,
                     "cannot make " + what + path.string() + " private: " + system_reason(errno));
  }
  return true;
}

// Makes `dir` and its missing parents, each readable by the user only.
void make_private_dirs(const std::filesystem::path& dir) {
  struct stat status {};
  // The recursion ends at the first ancestor that exists, whose mode is left as it is, or at the
  // empty parent of a relative path.
  if (dir.empty() || ::lstat(dir.c_str(), &status) == 0) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) make_private_dirs(dir.parent_path());
  // EEXIST is accepted because another process may make the folder after the lstat above, and
  // because a path with a trailing slash, such as a/b/, has a/b as its parent, which the recursion
  // has just made.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw StoreFault(StoreFault::Kind::broken, "cannot make the candle cache folder " +
                                                   dir.string() + ": " + system_reason(errno));
  }
}

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // When this throws, the destructor does not run, but a failed prepare leaves the statement
    // null, so there is nothing to finalise.
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) fail();
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int at, std::int64_t value) {
    // Parameters are counted from 1, while the columns read by integer and text are counted from
    // 0.
    if (sqlite3_bind_int64(statement_, at, value) != SQLITE_OK) fail();
    return *this;
  }
  Statement& bind(int at, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before the
    // statement is stepped.
    if (sqlite3_bind_text(statement_, at, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      fail();
    }
    return *this;
  }
  // Moves to the next row; false when there is none.
  bool step() {
    // A statement that yields no rows, such as an INSERT, does all its work in one call and
    // returns false.
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE) fail();
    return false;
  }
  void reset() {
    // A stepped statement must be reset before it takes new values; clearing the bindings sets
    // them to NULL, so no value carries over to the next round.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  std::int64_t integer(int column) { return sqlite3_column_int64(statement_, column); }
  std::string text(int column) {
    // The text is fetched before its length, so that sqlite3_column_bytes counts the same UTF-8
    // form. A NULL column becomes an empty string.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return data == nullptr
               ? std::string()
               : std::string(data,
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  [[noreturn]] void fail() { throw fault_of(db_, "candle cache"); }
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

void execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw fault_of(db, "candle cache");
  }
}

// WITHOUT ROWID stores rows in primary key order, so one series' candles lie together by start
// time, which suits the range reads below.
constexpr const char* SCHEMA = R"(
CREATE TABLE IF NOT EXISTS candles (
  series TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  row TEXT NOT NULL,
  PRIMARY KEY (series, start_ms)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS fetched (
  series TEXT NOT NULL,
  lo INTEGER NOT NULL,
  hi INTEGER NOT NULL,
  PRIMARY KEY (series, lo)
) WITHOUT ROWID;
)";

}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& file) {
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails, and the message belongs to it, so it
    // is copied before the close. The handle is null only when memory ran out, and closing null
    // does nothing.
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw StoreFault(StoreFault::Kind::broken,
                     "cannot open the candle cache " + file.string() + ": " + reason);
  }
  try {
    // Another service on the same file may hold the write lock for a moment.
    sqlite3_busy_timeout(db_, 5000);
    // A service setting the file up at the same moment (changing its
    // journal mode, making its tables) can make these fail as busy at once,
    // without the busy handler's wait: they are tried again for as long.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      try {
        execute(db_, "PRAGMA journal_mode=WAL;");
        // In WAL mode this setting can lose the latest commits in a power cut, but does not
        // corrupt the file.
        execute(db_, "PRAGMA synchronous=NORMAL;");
        execute(db_, SCHEMA);
        break;
      } catch (const StoreFault& fault) {
        // The limit is looked at only after a failed try, so the setup runs at least once, and a
        // try begun just before the limit may still add its own busy wait.
        if (fault.kind() != StoreFault::Kind::busy || std::chrono::steady_clock::now() >= give_up) {
          throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  } catch (const StoreFault& fault) {
    // The destructor does not run for an object whose constructor throws, so the connection is
    // closed here.
    sqlite3_close(db_);
    throw StoreFault(fault.kind(),
                     "cannot set up the candle cache " + file.string() + ": " + fault.what());
  }
}

SqliteStore::~SqliteStore() {
  sqlite3_close(db_);
}

std::vector<FetchedRange> SqliteStore::ranges(const std::string& series) {
  const std::lock_guard lock(mutex_);
  return ranges_locked(series);
}

std::vector<StoredCandle> SqliteStore::candles(const std::string& series, std::int64_t lo,
                                               std::int64_t hi, std::size_t count) {
  const std::lock_guard lock(mutex_);
  return candles_locked(series, lo, hi, count);
}

StorePage SqliteStore::page(const std::string& series, std::int64_t lo, std::int64_t hi,
                            std::size_t count) {
  const std::lock_guard lock(mutex_);
  // A plain BEGIN takes no write lock; the snapshot starts at the first read, in ranges_locked,
  // and holds for the candle read after it.
  execute(db_, "BEGIN;");
  try {
    StorePage page{ranges_locked(series), {}};
    for (const FetchedRange& range : page.ranges) {
      // Only a range that reaches up to `hi` counts, and the read stops at its start, so the page
      // never spans a gap. With ranges 0-100 and 200-300, lo 50 and hi 250 read 200 to 250; with
      // hi 150 no range matches and the candles stay empty.
      if (range.lo < hi && hi <= range.hi) {
        page.candles = candles_locked(series, std::max(lo, range.lo), hi, count);
        break;
      }
    }
    execute(db_, "COMMIT;");
    return page;
  } catch (...) {
    // Called directly rather than through execute, so that a failing rollback cannot replace the
    // error being passed on.
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<FetchedRange> SqliteStore::ranges_locked(const std::string& series) {
  Statement select(db_, "SELECT lo, hi FROM fetched WHERE series = ?1 ORDER BY lo");
  select.bind(1, series);
  std::vector<FetchedRange> result;
  while (select.step()) result.push_back({select.integer(0), select.integer(1)});
  return result;
}

std::vector<StoredCandle> SqliteStore::candles_locked(const std::string& series, std::int64_t lo,
                                                      std::int64_t hi, std::size_t count) {
  // Descending order makes the limit keep the newest rows, returned newest first: with starts 10,
  // 20, 30 and 40, lo 10, hi 40 and count 2 give 30 and 20, as `hi` itself is excluded.
  Statement select(db_,
                   "SELECT start_ms, row FROM candles WHERE series = ?1 AND start_ms >= ?2 AND "
                   "start_ms < ?3 ORDER BY start_ms DESC LIMIT ?4");
  // Without the cap, a count above INT64_MAX would turn negative in the cast, and SQLite reads a
  // negative LIMIT as no limit.
  select.bind(1, series).bind(2, lo).bind(3, hi).bind(
      4, static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX)));
  std::vector<StoredCandle> result;
  while (select.step()) result.push_back({select.integer(0), select.text(1)});
  return result;
}

void SqliteStore::add(const std::string& series, const std::vector<StoredCandle>& candles,
                      const FetchedRange& fetched) {
  const std::lock_guard lock(mutex_);
  // IMMEDIATE takes the write lock up front, so waiting for another writer happens here and no
  // other service can change the ranges between the select and the delete below.
  execute(db_, "BEGIN IMMEDIATE;");
  try {
    Statement insert(db_,
                     "INSERT OR REPLACE INTO candles (series, start_ms, row) VALUES (?1, ?2, ?3)");
    for (const StoredCandle& candle : candles) {
      insert.bind(1, series).bind(2, candle.start_ms).bind(3, candle.json);
      insert.step();
      insert.reset();
    }
    // The new range swallows every range it overlaps or touches.
    FetchedRange merged = fetched;
    // Both comparisons include equality, so neighbours join: adding 200-300 beside 100-200 and
    // 300-400 gives 100-400, while 100-150 would stay apart. One pass is enough, because ranges
    // stored this way never touch each other and the widened one cannot reach a further one.
    Statement touching(db_,
                       "SELECT lo, hi FROM fetched WHERE series = ?1 AND lo <= ?3 AND hi >= ?2");
    touching.bind(1, series).bind(2, fetched.lo).bind(3, fetched.hi);
    while (touching.step()) {
      merged.lo = std::min(merged.lo, touching.integer(0));
      merged.hi = std::max(merged.hi, touching.integer(1));
    }
    // Uses the bounds of `fetched`, not `merged`, so it removes the very rows the select above has
    // folded in.
    Statement remove(db_, "DELETE FROM fetched WHERE series = ?1 AND lo <= ?3 AND hi >= ?2");
    remove.bind(1, series).bind(2, fetched.lo).bind(3, fetched.hi);
    remove.step();
    Statement add_range(db_, "INSERT INTO fetched (series, lo, hi) VALUES (?1, ?2, ?3)");
    add_range.bind(1, series).bind(2, merged.lo).bind(3, merged.hi);
    add_range.step();
    execute(db_, "COMMIT;");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    throw;
  }
}

std::filesystem::path default_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "klinedesk";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".cache" / "klinedesk";
  }
  throw StoreFault(
      StoreFault::Kind::broken,
      "no folder for the candle cache: neither XDG_CACHE_HOME nor HOME is set (use --cache DIR "
      "or --no-cache)");
}

std::filesystem::path prepare_cache_dir(const std::filesystem::path& dir) {
  make_private_dirs(dir);
  check_own(dir, true, 0700);
  const std::filesystem::path file = dir / CACHE_FILE;
  for (const char* companion : {"-wal", "-shm"}) {
    // The result is ignored because journal files are often absent; only one that exists and is
    // not acceptable throws.
    check_own(file.string() + companion, false, 0600);
  }
  if (!check_own(file, false, 0600)) {
    // The file is made here, empty, so that it has mode 0600 before SQLite opens it; SQLite takes
    // an empty file as a new database. O_EXCL makes this fail if something has appeared at the
    // path since the check.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      throw StoreFault(StoreFault::Kind::broken, "cannot make the candle cache " + file.string() +
                                                     ": " + system_reason(errno));
    }
    ::close(fd);
  }
  return file;
}

std::shared_ptr<GuardedStore> open_cache(const std::function<std::filesystem::path()>& folder,
                                         GuardedStore::Log log, std::filesystem::path* file) {
  // Shared because the set-aside function keeps its own pointer and may run after this function
  // returns. The opening function captures by reference and must not run later than that.
  const auto opened = std::make_shared<std::filesystem::path>();
  auto store = std::make_shared<GuardedStore>(
      [&]() -> std::unique_ptr<CandleStore> {
        *opened = prepare_cache_dir(folder());
        // The path is recorded before the store is built, so a constructor that throws still
        // leaves a file name to set aside.
        return std::make_unique<SqliteStore>(*opened);
      },
      [opened] {
        // A store that failed before its file was made has nothing aside.
        return opened->empty() ? std::string("nothing was set aside") : set_aside_file(*opened);
      },
      std::move(log));
  if (file != nullptr) *file = store->fault().empty() ? *opened : std::filesystem::path();
  return store;
}

std::string set_aside_file(const std::filesystem::path& file) {
  std::error_code error;
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path aside = file.string() + ".broken-" + std::to_string(n);
    // symlink_status does not follow links, so even a dangling link counts as a taken name, and so
    // does a path whose status cannot be read. This matters because rename would silently replace
    // an existing file.
    if (std::filesystem::symlink_status(aside, error).type() !=
        std::filesystem::file_type::not_found) {
      continue;
    }
    if (::rename(file.c_str(), aside.c_str()) != 0) {
      if (errno == ENOENT) return "no file " + file.string() + " to set aside";
      return file.string() + " could not be set aside: " + system_reason(errno);
    }
    // The journal files go along, so the file aside can still be read.
    for (const char* companion : {"-wal", "-shm"}) {
      ::rename((file.string() + companion).c_str(), (aside.string() + companion).c_str());
    }
    return file.string() + " was set aside as " + aside.string();
  }
  return file.string() + " could not be set aside: too many files set aside already";
}

}  // namespace kd::candles
