// The candle cache under faults: a folder or file that is not the user's
// own is refused, and a cache that cannot be opened, read or written (a
// garbage file, zeroed pages, a read-only folder, a full disk) is set aside
// while every reply still comes whole from the exchange; a shared store out
// of reach is answered without and tried again until it is back. The small
// and read-only file systems are tmpfs mounts, made where the tests may
// mount.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "candles/binance_exchange.h"
#include "candles/okx_exchange.h"
#include "candles/sqlite_store.h"
#include "net/https_client.h"
#include "services/loopback_walk.h"
#include "support/child_process.h"
#include "support/test_ca.h"

namespace kd::candles {
namespace {

using test::FORMING_START;
using test::HOUR;
using test::LoopbackWalk;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// lstat() judges a link itself, not what it points to. The mask keeps the nine permission bits, so
// a sticky bit would not show in the result.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

// What prepare_cache_dir says of the folder: "" when it was made ready.
std::string refusal_of(const fs::path& dir) {
  try {
    prepare_cache_dir(dir);
    return "";
  } catch (const StoreFault& fault) {
    // The prefix lets a test tell a folder refused as unsafe from one that merely failed; a fault
    // of any other kind counts as broken here.
    return std::string(fault.kind() == StoreFault::Kind::unsafe ? "unsafe: " : "broken: ") +
           fault.what();
  }
}

constexpr uid_t OTHER_USER = 65534;  // nobody

// The umask can be read only by setting it, so the second call puts the old one back at once. In
// between, the whole process runs with 022.
mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Each case plants its fault in a folder of its own, then compares what prepare_cache_dir says
// with the refusal expected. The link cases share one target outside those folders, and its
// content and mode are checked once at the end, after every case has had its chance to follow a
// link.
TEST(CacheFolder, IsMadeTheUsersOwnAndRefusedWhenItIsAnotherUsersOrALink) {
  test::TempDir root;
  const fs::path elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  test::write_file(elsewhere / "target", "precious");
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> plant;  // sets up the fault in the folder
    std::string refusal;                             // "" when the cache may be used
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"missing, parents too", [](const fs::path&) {}, ""},
      // mkdir -p keeps a folder others may write to as it was.
      {"shared",
       [](const fs::path& dir) {
         // Modes given at creation are cut by the umask, so chmod sets the wide ones afterwards.
         // This case expects them narrowed, to 0700 for the folder and 0600 for the file, not
         // refused.
         fs::create_directories(dir);
         ::chmod(dir.c_str(), 0777);
         test::write_file(dir / CACHE_FILE, "");
         ::chmod((dir / CACHE_FILE).c_str(), 0666);
       },
       ""},
      {"a shared folder such as /tmp",
       [](const fs::path& dir) {
         // The sticky bit is what sets this case apart from the one before: 0777 is tightened and
         // used, 01777 is refused.
         fs::create_directories(dir);
         ::chmod(dir.c_str(), 01777);
       },
       "is a shared folder"},
      {"a link as the folder",
       [&](const fs::path& dir) {
         // Only the parent is made, since the link itself has to take the folder's name.
         fs::create_directories(dir.parent_path());
         fs::create_directory_symlink(elsewhere, dir);
       },
       "is a symbolic link"},
      {"a link as the file",
       [&](const fs::path& dir) {
         fs::create_directories(dir);
         fs::create_symlink(elsewhere / "target", dir / CACHE_FILE);
       },
       "is a symbolic link"},
      {"a link as the journal",
       [&](const fs::path& dir) {
         fs::create_directories(dir);
         // SQLite keeps its write-ahead log beside the database under the same name with "-wal"
         // added, so a link here could carry cache writes to the target even though the database
         // file is no link.
         fs::create_symlink(elsewhere / "target", dir / "candles.sqlite-wal");
       },
       "is a symbolic link"},
      {"another user's folder",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         // A failed ASSERT leaves this lambda only; the loop still goes on to check the refusal.
         ASSERT_EQ(::chown(dir.c_str(), OTHER_USER, OTHER_USER), 0);
       },
       "belongs to another user", true},
      {"another user's file",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         // The folder stays the user's own, so the refusal has to come from looking at the file.
         test::write_file(dir / CACHE_FILE, "");
         ASSERT_EQ(::chown((dir / CACHE_FILE).c_str(), OTHER_USER, OTHER_USER), 0);
       },
       "belongs to another user", true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
    // Neither the numbered folder nor "cache" below it exists yet, which is all that the "missing"
    // case needs.
    const fs::path dir = root.path() / std::to_string(i) / "cache";
    c.plant(dir);
    const std::string refusal = refusal_of(dir);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(mode_of(dir), 0700u);
      EXPECT_EQ(mode_of(dir / CACHE_FILE), 0600u);
      // Only in this case does prepare_cache_dir make the parent as well; elsewhere the parent
      // comes from the case's own create_directories, with a mode that depends on the umask.
      if (c.name.starts_with("missing")) {
        EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
      }
    } else {
      EXPECT_THAT(refusal, HasSubstr(c.refusal));
      EXPECT_TRUE(refusal.starts_with("unsafe: ")) << refusal;
    }
  }
  // Nothing a link pointed to was touched.
  EXPECT_EQ(test::read_file(elsewhere / "target"), "precious");
  EXPECT_EQ(mode_of(elsewhere / "target"), 0644u & ~current_umask());
}

// A tmpfs of `size` mounted on `dir` while it lives, or nothing where the
// tests may not mount.
class SmallFileSystem {
 public:
  // A refused mount is no error here: mounted() tells the caller to skip the case. The mode option
  // makes the root of the new file system private, as the cache folder has to be.
  SmallFileSystem(const fs::path& dir, const std::string& size) : dir_(dir) {
    fs::create_directories(dir);
    mounted_ =
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
  }
  ~SmallFileSystem() {
    // A lazy unmount: it takes the folder out of the tree even if a file on it is still open.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool make_read_only() {
    // A remount keeps the files already there and makes later writes fail with "Read-only file
    // system", the text the test looks for in the log.
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// The cache as the service opens it, with its log.
struct OpenedCache {
  explicit OpenedCache(const fs::path& dir)
      : store(open_cache([dir] { return dir; },
                         [this](const std::string& line) {
                           const std::lock_guard lock(mutex);
                           log.push_back(line);
                         },
                         nullptr)) {}
  // Every line gets its own newline, so counting newlines in the result counts log lines. The lock
  // keeps the list still while it is read.
  std::string joined_log() {
    const std::lock_guard lock(mutex);
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    return all;
  }
  // The order of these members matters: the callback given to open_cache uses the mutex and the
  // log, perhaps while the store is still being opened, so both must be built before `store` and
  // destroyed after it.
  std::mutex mutex;
  std::vector<std::string> log;
  std::shared_ptr<GuardedStore> store;
};

// Fills a cache in `dir` with `count` hourly candles of Binance.
void fill(const fs::path& dir, std::size_t count) {
  OpenedCache cache(dir);
  LoopbackWalk rig(binance_exchange(), test::fake_history(FORMING_START, HOUR, count), cache.store);
  ASSERT_EQ(rig.walk(count).starts.size(), count);
  // A walk comes whole even when the cache has failed, so the count above proves nothing about the
  // cache. An empty fault() shows that it was still in use after the walk.
  ASSERT_EQ(cache.store->fault(), "");
}

// Overwrites whole blocks of 4096 bytes, counted from 0: {2, 3} clears bytes 8192 to 16383. Block
// 0, which holds SQLite's header, is left alone in that case, so the file still passes for a
// database and the damage shows only when its content is read.
void zero_pages(const fs::path& file, std::initializer_list<int> pages) {
  // Opening for reading as well as writing keeps the content; writing alone would truncate the
  // file.
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  const std::string zeros(4096, '\0');
  for (const int page : pages) {
    stream.seekp(static_cast<std::streamoff>(page) * 4096);
    stream.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
}

// Each case breaks a cache in its own way, then walks the full history twice over it. The replies
// must be complete and say that the cache was set aside, while the log tells of it once.
TEST(CacheFaults, ABrokenCacheIsSetAsideAndEveryReplyStillComesWhole) {
  constexpr std::size_t ROWS = 3000;
  struct Case {
    std::string name;
    // Breaks the cache in `dir`; false when this machine cannot.
    std::function<bool(const fs::path& dir, std::unique_ptr<SmallFileSystem>& mount)> breaks;
    std::string logged;
    bool set_aside;  // the file is renamed aside
  };
  const std::vector<Case> cases = {
      {"a garbage file",
       [](const fs::path& dir, auto&) {
         fs::create_directories(dir);
         ::chmod(dir.c_str(), 0700);
         // Long enough to hold a database header but without SQLite's signature, so it is rejected
         // as no database rather than taken for a new, empty one.
         test::write_file(dir / CACHE_FILE, std::string(10000, 'x'));
         return true;
       },
       "file is not a database", true},
      {"two zeroed pages",
       [](const fs::path& dir, auto&) {
         // The store that fill() opened is gone once it returns, so the pages are changed behind
         // no open connection of this test.
         fill(dir, ROWS);
         zero_pages(dir / CACHE_FILE, {2, 3});
         return true;
       },
       "malformed", true},
      {"a read-only folder",
       [](const fs::path& dir, auto& mount) {
         mount = std::make_unique<SmallFileSystem>(dir, "4m");
         if (!mount->mounted()) return false;
         // The candles have to be written before the remount. Afterwards even the rename that sets
         // a broken file aside fails, hence `set_aside` is false for this case.
         fill(dir, 100);
         return mount->make_read_only();
       },
       "could not be set aside: Read-only file system", false},
      {"a full disk",
       [](const fs::path& dir, auto& mount) {
         // The space must run out during the walk: 3000 rows of 22 bytes would already take 66000
         // bytes, more than the 65536 there are.
         mount = std::make_unique<SmallFileSystem>(dir, "64k");
         return mount->mounted();
       },
       "full", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const fs::path dir = root.path() / "cache";
    // Locals are destroyed in reverse order, so this place matters: the walk and the cache go
    // first, then the file system is unmounted, and last the temporary folder beneath it is
    // removed.
    std::unique_ptr<SmallFileSystem> mount;
    if (!c.breaks(dir, mount)) {
      std::cout << "not tried here (no tmpfs mount): " << c.name << "\n";
      continue;
    }
    OpenedCache cache(dir);
    LoopbackWalk rig(binance_exchange(), test::fake_history(FORMING_START, HOUR, ROWS),
                     cache.store);
    for (int walk = 0; walk < 2; ++walk) {
      rig.clock.set(test::NOW + walk * 10'000);
      const LoopbackWalk::Walked walked = rig.walk(ROWS);
      EXPECT_EQ(walked.result.code, "0");
      EXPECT_EQ(walked.starts.size(), ROWS);
      EXPECT_EQ(walked.starts.front(), FORMING_START);
      // The newest candle comes first, so the last of 3000 starts 2999 hours before the forming
      // one. Together with the count, this catches a reply that is cut short or shifted.
      EXPECT_EQ(walked.starts.back(), FORMING_START - static_cast<std::int64_t>(ROWS - 1) * HOUR);
      EXPECT_THAT(walked.result.msg,
                  HasSubstr("the candle cache cannot be used and was set aside"));
    }
    const std::string log = cache.joined_log();
    // One line after two walks: the second reply repeats the message, but the log does not.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_THAT(log, HasSubstr(c.logged));
    EXPECT_THAT(log, HasSubstr("answering without a cache"));
    if (c.set_aside) {
      EXPECT_THAT(log, HasSubstr("was set aside as " + (dir / CACHE_FILE).string() + ".broken-1"));
      // No new cache is begun under the old name, not even by the second walk.
      EXPECT_FALSE(fs::exists(dir / CACHE_FILE));
      EXPECT_TRUE(fs::exists(dir / (std::string(CACHE_FILE) + ".broken-1")));
    }
  }
}

// A store whose reads fail from a given call on, as a shared database that
// went away mid-walk would.
class FailingStore : public CandleStore {
 public:
  // `good_reads` counts calls of candles() alone; ranges() and add() go on working, so the store
  // can still promise ranges whose candles it no longer hands out.
  explicit FailingStore(std::shared_ptr<CandleStore> inner, int good_reads)
      : inner_(std::move(inner)), good_reads_(good_reads) {}
  std::vector<FetchedRange> ranges(const std::string& series) override {
    return inner_->ranges(series);
  }
  std::vector<StoredCandle> candles(const std::string& series, std::int64_t lo, std::int64_t hi,
                                    std::size_t count) override {
    // The count is compared before it drops: with 2, the calls see 2 and 1 and pass, and the third
    // sees 0 and throws. With 0 the very first call throws.
    if (good_reads_-- <= 0) throw StoreFault(StoreFault::Kind::broken, "candle cache: gone");
    return inner_->candles(series, lo, hi, count);
  }
  void add(const std::string& series, const std::vector<StoredCandle>& candles,
           const FetchedRange& fetched) override {
    inner_->add(series, candles, fetched);
  }

 private:
  std::shared_ptr<CandleStore> inner_;
  std::atomic<int> good_reads_;
};

// The store is filled with 500 candles, then read through a wrapper that still reports their
// ranges but fails when asked for the candles. The walk has already been told that the store holds
// them, so it must fetch them from the exchange after all.
TEST(CacheFaults, AStoreLostBetweenItsRangesAndItsCandlesLeavesNoHoleInTheReply) {
  test::TempDir dir;
  const auto history = test::fake_history(FORMING_START, HOUR, 800);
  const auto sqlite = std::make_shared<SqliteStore>(dir.path() / "c.sqlite");
  {
    // This walk writes to the SQLite store directly, with no guard, so the candles are surely
    // there when the failing wrapper is put over the same store.
    LoopbackWalk warm(okx_exchange(), history, sqlite);
    ASSERT_EQ(warm.walk(500).starts.size(), 500u);
  }
  std::vector<std::string> log;
  const auto guarded =
      std::make_shared<GuardedStore>([&] { return std::make_unique<FailingStore>(sqlite, 0); },
                                     [] { return std::string("aside"); },
                                     [&log](const std::string& line) { log.push_back(line); });
  LoopbackWalk rig(okx_exchange(), history, guarded);
  const LoopbackWalk::Walked walked = rig.walk(600);
  EXPECT_EQ(walked.starts, test::starts_of(history, 600));
  EXPECT_EQ(walked.result.code, "0");
  EXPECT_THAT(walked.result.msg, HasSubstr("set aside"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "cache: candle cache: gone; aside; answering without a cache");
}

// A shared store that the test takes out of reach and brings back: while
// `down`, every call (and every open) fails as a lost connection would.
struct Reach {
  std::shared_ptr<CandleStore> inner;
  std::atomic<bool> down = false;
  std::atomic<bool> busy = false;  // every call fails as a lock held too long would
  std::atomic<int> calls = 0;      // calls that reached the store, down or not
};

class ReachableStore : public CandleStore {
 public:
  explicit ReachableStore(std::shared_ptr<Reach> reach) : reach_(std::move(reach)) {}
  std::vector<FetchedRange> ranges(const std::string& series) override {
    check();
    return reach_->inner->ranges(series);
  }
  std::vector<StoredCandle> candles(const std::string& series, std::int64_t lo, std::int64_t hi,
                                    std::size_t count) override {
    check();
    return reach_->inner->candles(series, lo, hi, count);
  }
  void add(const std::string& series, const std::vector<StoredCandle>& candles,
           const FetchedRange& fetched) override {
    check();
    reach_->inner->add(series, candles, fetched);
  }

 private:
  // Runs before the inner store is touched, so a failed add() leaves nothing behind. When both
  // switches are on, `down` wins.
  void check() {
    ++reach_->calls;
    if (reach_->down) throw StoreFault(StoreFault::Kind::broken, "candle store: connection lost");
    if (reach_->busy) throw StoreFault(StoreFault::Kind::busy, "candle store: lock time-out");
  }
  std::shared_ptr<Reach> reach_;
};

// A GuardedStore over a ReachableStore, retried as `retry` says.
struct RetriedStore {
  // The guard opens its store during construction, so `reach` must be filled in and the log must
  // exist before it is made. The log callback holds `this`, so the object has to stay where it was
  // built.
  explicit RetriedStore(const fs::path& file, StoreRetry retry, bool down_at_start = false) {
    reach->inner = std::make_shared<SqliteStore>(file);
    reach->down = down_at_start;
    store = std::make_shared<GuardedStore>(
        [reach = reach]() -> std::unique_ptr<CandleStore> {
          // A failed open does not go through check(), so it is not counted in `calls`.
          if (reach->down) throw StoreFault(StoreFault::Kind::broken, "cannot connect: refused");
          return std::make_unique<ReachableStore>(reach);
        },
        retry, [this](const std::string& line) { log.push_back(line); });
  }
  std::shared_ptr<Reach> reach = std::make_shared<Reach>();
  std::vector<std::string> log;
  std::shared_ptr<GuardedStore> store;
};

// Appears both in the store's fault() and in the message of a reply given during an outage; the
// tests also check that it is gone afterwards.
constexpr const char* OUT_OF_REACH = "the candle store cannot be reached";

TEST(SharedStoreFaults, RepliesComeFromTheExchangeWhileItIsOutOfReachAndItIsUsedAgainOnceBack) {
  test::TempDir dir;
  // With both waits at zero, the next call may try the store again at once, so the test needs no
  // sleep.
  RetriedStore shared(dir.path() / "c.sqlite",
                      {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  const auto history = test::fake_history(FORMING_START, HOUR, 400);
  LoopbackWalk rig(okx_exchange(), history, shared.store);
  ASSERT_EQ(rig.walk(100).starts.size(), 100u);

  shared.reach->down = true;
  for (int walk = 0; walk < 2; ++walk) {
    // Asks for 50 candles more than the first walk did, so the reply has to be right both for
    // those the lost store holds and for those it never had.
    const LoopbackWalk::Walked walked = rig.walk(150);
    EXPECT_EQ(walked.starts, test::starts_of(history, 150));
    EXPECT_EQ(walked.result.code, "0");
    EXPECT_THAT(walked.result.msg, HasSubstr(OUT_OF_REACH));
  }
  ASSERT_EQ(shared.log.size(), 1u) << "one line for the outage, none for each try";
  EXPECT_EQ(shared.log[0],
            "store: candle store: connection lost; answering without it until it is back");

  shared.reach->down = false;
  const LoopbackWalk::Walked back = rig.walk(200);
  EXPECT_EQ(back.starts, test::starts_of(history, 200));
  EXPECT_THAT(back.result.msg, Not(HasSubstr(OUT_OF_REACH)));
  EXPECT_EQ(shared.store->fault(), "");
  EXPECT_EQ(shared.log.back(), "store: back in use");
  // The walk gave 200 candles, and the forming one is not kept, which leaves 199.
  EXPECT_EQ(rig.stored().size(), 199u) << "the closed candles of the walk since it came back";
}

TEST(SharedStoreFaults, UntilItsWaitHasPassedAStoreThatFailedIsNotTouched) {
  test::TempDir dir;
  // An hour cannot pass during the test, so after the first failure any call that reaches the
  // store is a mistake.
  RetriedStore shared(dir.path() / "c.sqlite", {std::chrono::hours(1), std::chrono::hours(1)});
  shared.reach->down = true;
  // The guard turns the failure into an empty answer instead of an exception, and its wait begins
  // here.
  EXPECT_TRUE(shared.store->ranges("s").empty());
  EXPECT_THAT(shared.store->fault(), HasSubstr(OUT_OF_REACH));
  // A copy of the count, taken after the failed call, to compare with once more calls have been
  // made.
  const int calls = shared.reach->calls;
  shared.reach->down = false;
  // The store would answer by now, but the wait has not passed: the read comes back empty and the
  // add is dropped, both without an exception.
  EXPECT_TRUE(shared.store->page("s", HISTORY_START, 10, 10).ranges.empty());
  shared.store->add("s", {{1, "[1]"}}, {1, 2});
  EXPECT_EQ(shared.reach->calls, calls);
  EXPECT_THAT(shared.store->fault(), HasSubstr(OUT_OF_REACH));
}

TEST(SharedStoreFaults, AStoreOutOfReachAtStartIsOpenedOnceItIsBack) {
  test::TempDir dir;
  RetriedStore shared(dir.path() / "c.sqlite",
                      {std::chrono::milliseconds(0), std::chrono::milliseconds(0)}, true);
  // The failed open does not escape the constructor; the guard starts out with a fault and one log
  // line.
  EXPECT_THAT(shared.store->fault(), HasSubstr(OUT_OF_REACH));
  ASSERT_EQ(shared.log.size(), 1u);
  EXPECT_THAT(shared.log[0], HasSubstr("cannot connect: refused"));
  // Meets the outage and returns without throwing. The same add is made again below, once the
  // store can be opened.
  shared.store->add("s", {{1, "[1]"}}, {1, 2});
  shared.reach->down = false;
  shared.store->add("s", {{1, "[1]"}}, {1, 2});
  EXPECT_EQ(shared.store->ranges("s"), (std::vector<FetchedRange>{{1, 2}}));
  EXPECT_EQ(shared.store->fault(), "");
  EXPECT_EQ(shared.log.back(), "store: back in use");

  // A try that meets a busy store is over all the same: the next one comes.
  shared.reach->down = true;
  EXPECT_TRUE(shared.store->ranges("s").empty());
  shared.reach->down = false;
  // The next call is the retry after the outage, and it fails with a lock time-out: the connection
  // is back, but the try did not succeed. Were that try left open, the last ranges() here would
  // stay empty.
  shared.reach->busy = true;
  EXPECT_TRUE(shared.store->ranges("s").empty());
  shared.reach->busy = false;
  EXPECT_EQ(shared.store->ranges("s"), (std::vector<FetchedRange>{{1, 2}}));
  EXPECT_EQ(shared.store->fault(), "");

  // A store that must not be used at all (its schema is newer than this
  // program) stops the service instead.
  EXPECT_THROW(
      GuardedStore(
          []() -> std::unique_ptr<CandleStore> { throw std::runtime_error("schema too new"); },
          StoreRetry{}, [](const std::string&) {}),
      std::runtime_error);
}

// Runs the real service as a process of its own, with a garbage file where its cache should be and
// a fake exchange on the loopback. It checks what the service prints at start, then asks it for
// candles over HTTPS.
TEST(CacheFaults, TheServiceStartsOverAGarbageCacheAndAnswersFromTheExchange) {
  test::TempDir dir;
  const auto certs = test::make_test_certificates(dir.path());
  const fs::path cache = dir.path() / "cache";
  fs::create_directories(cache);
  ::chmod(cache.c_str(), 0700);
  test::write_file(cache / CACHE_FILE, "this is not a database, and never was one at all");
  test::FakeExchange fake("BTC-USDT", test::fake_history(FORMING_START, HOUR, 10));
  // Port 0 lets the system choose a free port, which the test reads from the output later. The
  // upstream option sends the service's OKX requests to the fake.
  test::ChildProcess child(
      KD_CANDLES_BINARY,
      {"--port", "0", "--cert", certs.server_cert.string(), "--key", certs.server_key.string(),
       "--cache", cache.string(), "--upstream-url", "okx=" + fake.serve()});
  // Only what was printed up to this text is searched below, so the listening address has to be
  // out by then.
  const std::string out = child.read_until("answering without a cache");
  EXPECT_THAT(out, HasSubstr("listening on https://127.0.0.1:"));
  EXPECT_THAT(out, HasSubstr("cache: none"));
  EXPECT_THAT(out, HasSubstr("was set aside as " + (cache / CACHE_FILE).string() + ".broken-1"));
  EXPECT_TRUE(fs::exists(cache / (std::string(CACHE_FILE) + ".broken-1")));

  const std::string prefix = "listening on https://127.0.0.1:";
  // stoi stops at the first character that is no digit, so whatever follows the port does no harm.
  const int port = std::stoi(out.substr(out.find(prefix) + prefix.size()));
  HttpsOptions options;
  // The service's certificate comes from the test's own authority, which the system does not know,
  // so the client has to be given it.
  options.extra_ca_file = certs.ca_cert.string();
  const HttpsResponse reply = https_get(
      "https://127.0.0.1:" + std::to_string(port) + "/csv/coin?instId=BTC-USDT&bar=1H&limit=10",
      options);
  const nlohmann::json body = nlohmann::json::parse(reply.body);
  EXPECT_EQ(body["code"], "0");
  // The fake's whole history is 10 candles, so the reply is complete without any cache.
  EXPECT_EQ(body["data"].size(), 10u);
  EXPECT_THAT(body["msg"].get<std::string>(), HasSubstr("candles are not kept"));
}

}  // namespace
}  // namespace kd::candles
