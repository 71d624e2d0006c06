// klinedesk-candles: the candle data service.
//
// It serves an exchange's candles (or synthetic ones) on GET /csv/coin,
// prints one line per request and stops cleanly on SIGINT or SIGTERM.
// `klinedesk-candles migrate --store CONNINFO` brings a shared store's
// schema up to date and exits.

#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "candles/candle_server.h"
#include "candles/postgres_pool.h"
#include "candles/postgres_store.h"
#include "candles/process_limits.h"
#include "candles/shared_instances.h"
#include "candles/sqlite_store.h"
#include "candles/store_migrations.h"
#include "candles/upstream_fetch.h"
#include "common/service_main.h"
#include "shell/files.h"

namespace {

// The source answered from when --source is not given. OKX: its ids are the
// service's own, and its pages carry the forming candle's state.
constexpr const char* DEFAULT_SOURCE = "okx";

// The defaults and ranges told here are set elsewhere: the limits in ServerLimits, the folders and
// file names in Options, the port in main(), the accepted ranges in read_option(). A change to one
// of those must be made here too, since nothing ties the text to them.
constexpr const char* USAGE = R"(Usage: klinedesk-candles [options]
       klinedesk-candles migrate --store CONNINFO

Serves candles over HTTPS on GET /csv/coin?instId=BTC-USDT&bar=1H&limit=100,
from one source: an exchange's public candle API, or synthetic candles.

Options:
  --host HOST          address to listen on (default 127.0.0.1)
  --port N             port to listen on, 0 for any free port (default 8443)
  --cert FILE          PEM server certificate (default .certs/server.pem)
  --key FILE           PEM private key (default .certs/server.key)
  --source NAME        okx, binance or synthetic (default okx)
  --cap N              largest accepted limit (default 10000)
  --cache DIR          folder of the candle cache (default $XDG_CACHE_HOME/klinedesk,
                       or ~/.cache/klinedesk)
  --no-cache           keep no candles between requests
  --store CONNINFO     keep the candles in a PostgreSQL database that several
                       instances share instead (a libpq connection string,
                       postgresql://USER@HOST/DB or "host=... dbname=...");
                       its password goes in PGPASSFILE or ~/.pgpass, never in
                       CONNINFO. Its schema is migrated at start when older
  --upstream-url NAME=URL
                       send the calls for exchange NAME (okx, binance) to URL
                       instead of its own origins; http:// only on the loopback
  --upstream-ca FILE   PEM authorities to trust for upstream https:// URLs,
                       besides the system's
  --offline-hint TEXT  added to the reason sent when the exchange cannot be
                       reached, e.g. how to get demo candles instead
  --reply FILE         answer every /csv/coin request with this file's bytes, status 200
  --max-connections N  open connections held at once (default 4096); more are closed
  --max-connections-per-client N
                       of them from one client address (default 256)
  --max-walks N        candle replies whose fetching goes on at once (default 512);
                       more get status 503
  --max-walks-per-client N
                       of them asked from one client address (default 32); more
                       get status 429
  --threads N          threads serving connections (default: the cores, at most 8)
  --help               show this text
  --version            show the version

scripts/make-certs makes the certificate and key in .certs.
It prints "listening on https://HOST:PORT", then one line per request.

migrate applies the migrations the store at --store lacks, then exits.
)";

// The text ends in a newline, which migrate() cuts off before it prints it; without that newline
// the cut would take the last bracket of the text.
constexpr const char* MIGRATE_USAGE = R"(Usage: klinedesk-candles migrate --store CONNINFO

Brings the schema of the shared candle store at CONNINFO (a libpq connection
string; its password in PGPASSFILE or ~/.pgpass) to this version's, applying
each missing migration once, and exits. Several at once are safe.

Options:
  --store CONNINFO     the store's database
  --help               show this text
)";

// Filled by read_option(), checked by check_options() and then only read by serve(). A member
// whose option is not given keeps the default here. The optional members tell "not given" from any
// value given, which check_options() needs to find options that exclude each other.
struct Options {
  std::string cert = ".certs/server.pem";
  std::string key = ".certs/server.key";
  std::size_t cap = kd::candles::DEFAULT_CAP;
  std::string reply_file;
  std::string source = DEFAULT_SOURCE;
  std::optional<std::string> cache_dir;
  bool no_cache = false;
  std::optional<std::string> store;                  // a libpq connection string
  std::map<std::string, std::string> upstream_urls;  // exchange name -> origin
  std::string upstream_ca;
  std::string offline_hint;
  kd::candles::ServerLimits limits;
};

// The --store value, refused when libpq cannot read it or it carries a
// password (which would show in the process list and the shell's history).
std::string checked_store(std::string_view value) {
  const std::string conninfo(value);
  // Both outcomes are told as a UsageError: a password found, and a string that cannot be read,
  // which arrives as std::invalid_argument and keeps its reason in the message. Callers so have
  // one kind of error for a bad --store.
  try {
    if (kd::candles::conninfo_has_password(conninfo)) {
      throw kd::service::UsageError(
          "--store must not carry a password: put it in PGPASSFILE or ~/.pgpass");
    }
  } catch (const std::invalid_argument& error) {
    throw kd::service::UsageError("--store: " + std::string(error.what()));
  }
  return conninfo;
}

// Splits the value at its first '=', so a URL may hold more of them. For "okx=URL" `equals` is 3,
// the name is "okx" and the URL starts at position 4. Given again for the same name, the later URL
// replaces the earlier one.
void add_upstream_url(Options& options, std::string_view value) {
  const std::size_t equals = value.find('=');
  // Without a '=' `equals` is npos and this takes the whole value, which is harmless. The test
  // below must still come before the URL is cut out: npos + 1 wraps to 0, and the whole value
  // would pass for the URL.
  const std::string name(value.substr(0, equals));
  if (equals == std::string_view::npos || kd::candles::find_exchange(name) == nullptr) {
    throw kd::service::UsageError("--upstream-url needs NAME=URL with NAME okx or binance, got '" +
                                  std::string(value) + "'");
  }
  try {
    options.upstream_urls[name] = kd::candles::checked_upstream_origin(value.substr(equals + 1));
  } catch (const std::invalid_argument& error) {
    throw kd::service::UsageError("--upstream-url " + std::string(error.what()));
  }
}

// Handles one option and returns true, or returns false for a name it does not know. --host and
// --port are not among those here: what they give reaches serve() as its ListenAddress.
bool read_option(Options& options, kd::service::CommandLine& line) {
  if (line.name() == "--cert") {
    options.cert = line.value();
  } else if (line.name() == "--key") {
    options.key = line.value();
  } else if (line.name() == "--cap") {
    options.cap = static_cast<std::size_t>(line.number(1, 1'000'000));
  } else if (line.name() == "--reply") {
    options.reply_file = line.text();
  } else if (line.name() == "--source") {
    options.source = line.text();
    // "synthetic" has no Exchange, so it is let through by name. After this check a null from
    // find_exchange() in market_source() can only mean the synthetic source; a new source without
    // an Exchange would break that.
    if (options.source != "synthetic" && kd::candles::find_exchange(options.source) == nullptr) {
      throw kd::service::UsageError("--source needs okx, binance or synthetic, got '" +
                                    options.source + "'");
    }
  } else if (line.name() == "--cache") {
    options.cache_dir = line.text();
  } else if (line.name() == "--no-cache") {
    options.no_cache = true;
  } else if (line.name() == "--store") {
    options.store = checked_store(line.text());
  } else if (line.name() == "--upstream-url") {
    add_upstream_url(options, line.value());
  } else if (line.name() == "--upstream-ca") {
    options.upstream_ca = line.text();
  } else if (line.name() == "--offline-hint") {
    options.offline_hint = line.text();
  } else if (line.name() == "--max-connections") {
    options.limits.connections = static_cast<std::size_t>(line.number(1, 1'000'000));
  } else if (line.name() == "--max-connections-per-client") {
    options.limits.connections_per_client = static_cast<std::size_t>(line.number(1, 1'000'000));
  } else if (line.name() == "--max-walks") {
    options.limits.walks = static_cast<std::size_t>(line.number(1, 100'000));
  } else if (line.name() == "--max-walks-per-client") {
    options.limits.walks_per_client = static_cast<std::size_t>(line.number(1, 100'000));
  } else if (line.name() == "--threads") {
    // The range starts at 1, so the 0 in ServerLimits that stands for "the cores, at most 8" is
    // had by leaving the option out.
    options.limits.threads = static_cast<unsigned>(line.number(1, 256));
  } else {
    return false;
  }
  return true;
}

// Looks at pairs of options, which read_option() cannot judge while it reads one of them, as the
// other may still follow. A --store beside --reply or the synthetic source is accepted, and the
// store is then not opened.
void check_options(const Options& options) {
  if (options.store && (options.no_cache || options.cache_dir)) {
    throw kd::service::UsageError("--store excludes --cache and --no-cache");
  }
  if (options.no_cache && options.cache_dir) {
    throw kd::service::UsageError("--cache and --no-cache exclude each other");
  }
}

// The lines the cache logs: held until the service has said that it
// listens, then printed as they come.
class CacheLog {
 public:
  // The lock is kept while printing, so that a line from another thread can neither overtake the
  // held ones nor fall between them.
  void line(const std::string& text) {
    const std::lock_guard lock(mutex_);
    if (listening_) {
      kd::service::print_line(text);
    } else {
      held_.push_back(text);
    }
  }
  // Sets the flag and prints the held lines under one lock: a line() called meanwhile waits, then
  // prints directly after them, so the order in which lines came is kept.
  void listening() {
    const std::lock_guard lock(mutex_);
    listening_ = true;
    for (const std::string& text : held_) kd::service::print_line(text);
    held_.clear();
  }

 private:
  std::mutex mutex_;
  bool listening_ = false;
  std::vector<std::string> held_;
};

// The candle cache in its folder. A cache that cannot be used does not stop
// the service: it is set aside, logged, and the service keeps no candles.
std::shared_ptr<kd::candles::CandleStore> cache_store(const Options& options,
                                                      std::vector<std::string>& notes,
                                                      const std::shared_ptr<CacheLog>& log) {
  // Filled in by open_cache() through the pointer passed last; when it is still empty afterwards,
  // the note below says that there is no cache.
  std::filesystem::path file;
  // The folder is passed as a function, so default_cache_dir() runs inside open_cache() and only
  // without --cache. The log is captured by value, which keeps the CacheLog alive for as long as
  // the callback is held.
  auto store = kd::candles::open_cache(
      [&options] {
        return options.cache_dir ? std::filesystem::path(*options.cache_dir)
                                 : kd::candles::default_cache_dir();
      },
      [log](const std::string& line) { log->line(line); }, &file);
  notes.push_back(file.empty() ? "cache: none" : "cache: " + file.string());
  return store;
}

// The exchange's source, with its cache, or null for the synthetic one.
// Adds the lines that say what it answers from to `notes`.
std::shared_ptr<kd::candles::MarketSource> market_source(const Options& options,
                                                         std::vector<std::string>& notes,
                                                         const std::shared_ptr<CacheLog>& log) {
  const kd::candles::Exchange* exchange = kd::candles::find_exchange(options.source);
  if (exchange == nullptr) return nullptr;
  kd::candles::MarketSourceConfig config;
  config.exchange = exchange;
  // Looked up with find() so that a missing entry is not added. URLs given for an exchange other
  // than the source are not used, and an origin left empty means the exchange's own.
  if (const auto url = options.upstream_urls.find(options.source);
      url != options.upstream_urls.end()) {
    config.origin = url->second;
  }
  config.fetch = kd::candles::make_http_fetch(options.upstream_ca);
  config.offline_hint = options.offline_hint;
  config.cap = options.cap;
  // check_options() has refused the pairs that clash, so at most one of --no-cache, --store and
  // --cache is set here and the order of the branches does not matter.
  if (options.no_cache) {
    config.store = std::make_shared<kd::candles::NoStore>();
    notes.push_back("cache: none");
  } else if (options.store) {
    // A store out of reach does not stop the service, which answers from
    // the exchange until it is back; a schema newer than this program
    // knows does (SchemaTooNew).
    auto pool =
        std::make_shared<kd::candles::PostgresPool>(*options.store, kd::candles::STORE_CONNECTIONS);
    config.store =
        kd::candles::open_shared_store(pool, [log](const std::string& line) { log->line(line); });
    notes.push_back("store: PostgreSQL " + kd::candles::conninfo_for_log(*options.store));
  } else {
    config.store = cache_store(options, notes, log);
  }
  // Put at the front because the branches above have already added their line: "cache: none" alone
  // becomes the source line followed by "cache: none".
  notes.insert(notes.begin(), "source: " + std::string(exchange->title()) +
                                  (config.origin.empty() ? "" : " at " + config.origin));
  // Instances over one store also make one walk per series between them,
  // and keep one rate budget and bar per exchange.
  kd::candles::InstanceSharing sharing;
  // Must come before the config is moved from in the next line. Without --store `sharing` stays
  // empty, and MarketSource then uses OneInstanceLeases and no shared ledgers or forming candles.
  if (options.store) sharing = kd::candles::open_sharing(*options.store, *config.clock);
  return std::make_shared<kd::candles::MarketSource>(std::move(config), std::move(sharing));
}

int serve(const Options& options, const kd::service::ListenAddress& address) {
  // Before any thread starts (the market source refreshes in one), so that
  // every thread inherits the mask and only the watcher takes the signals.
  const sigset_t stop_signals = kd::service::block_stop_signals();
  kd::candles::hold_memory_lightly();
  kd::candles::ServerConfig config;
  config.cert_file = options.cert;
  config.key_file = options.key;
  config.service.cap = options.cap;
  config.limits = options.limits;
  // What the service answers from, said after the line that it listens.
  std::vector<std::string> notes;
  const auto cache_log = std::make_shared<CacheLog>();
  // The file is read once, at start, so later changes to it do not show in the replies. No market
  // source is made then, and no source or cache is noted.
  if (!options.reply_file.empty()) {
    config.service.fixed_body = kd::read_file(
        options.reply_file, std::numeric_limits<std::size_t>::max(), kd::ENGLISH_FILE_WORDS);
  } else {
    config.market = market_source(options, notes, cache_log);
    if (!config.market) notes.push_back("source: synthetic candles");
  }

  // Comes before make_server(), which is given the same limits within `config`.
  if (const auto note = kd::candles::allow_connections(config.limits)) notes.push_back(*note);
  const auto server = kd::candles::make_server(config, kd::service::print_line);
  // The port comes from the bind and not from the options: with --port 0 the system picks one, and
  // the line printed next has to name that one.
  const int port = kd::candles::bind_server(*server, address.host, address.port);
  kd::service::print_line(kd::service::listening_line("https", address.host, port));
  for (const std::string& note : notes) kd::service::print_line(note);
  // Comes after the notes, so that whatever the cache logged while it was opened follows the lines
  // that name the source and the store.
  cache_log->listening();
  // Both functions use `server` by reference, which outlives this call. A stop that comes before
  // listen_after_bind() has begun is not lost, as that call then returns at once.
  kd::service::serve_until_stopped(
      stop_signals, [&] { server->listen_after_bind(); }, [&] { server->stop(); });
  return 0;
}

}  // namespace

// klinedesk-candles migrate: the words after "migrate".
int migrate(int argc, char** argv) {
  // Reads its own few options instead of going through service_main(), since it listens on
  // nothing. What is thrown inside, such as a UsageError, leaves through run_main().
  return kd::service::run_main("klinedesk-candles", [&] {
    std::optional<std::string> store;
    bool help = false;
    kd::service::CommandLine line(argc, argv);
    while (line.next()) {
      if (line.is_help()) {
        // Only noted here, so the remaining words are still read and an unknown one after --help
        // still reaches unknown().
        help = true;
      } else if (line.name() == "--store") {
        store = checked_store(line.text());
      } else {
        line.unknown();
      }
    }
    // Tested before the missing --store, so that "migrate --help" works on its own.
    if (help) {
      const std::string_view usage = MIGRATE_USAGE;
      kd::service::print_line(std::string(usage.substr(0, usage.size() - 1)));
      return 0;
    }
    if (!store) throw kd::service::UsageError("migrate needs --store CONNINFO");
    kd::candles::PgConnection connection(*store);
    const std::vector<int> applied = kd::candles::apply_migrations(connection);
    const std::string version = std::to_string(kd::candles::latest_schema_version());
    if (applied.empty()) {
      kd::service::print_line("the candle store is at version " + version + "; nothing to apply");
    } else {
      std::string list;
      // Puts ", " before each number but the first: 2 and 3 applied give "2, 3", and the line
      // printed ends in "(applied 2, 3)".
      for (const int each : applied) list += (list.empty() ? "" : ", ") + std::to_string(each);
      kd::service::print_line("the candle store is at version " + version + " (applied " + list +
                              ")");
    }
    return 0;
  });
}

int main(int argc, char** argv) {
  // Dropping one word puts "migrate" in the place of the program's name, so that CommandLine
  // starts at the word after it. For "klinedesk-candles migrate --store X" argc goes from 4 to 3.
  // The word counts only in first place.
  if (argc >= 2 && std::string_view(argv[1]) == "migrate") return migrate(argc - 1, argv + 1);
  // The three functions below share this object by reference, so it has to outlive service_main():
  // read_option() fills it, check_options() checks it and serve() runs from it.
  Options options;
  return kd::service::service_main(
      argc, argv,
      {.name = "klinedesk-candles",
       .usage = USAGE,
       .default_port = 8443,
       .read_option = [&](kd::service::CommandLine& line) { return read_option(options, line); },
       .check_options = [&] { check_options(options); },
       .serve =
           [&](const kd::service::ListenAddress& address) { return serve(options, address); }});
}
