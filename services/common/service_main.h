// The parts of a local service's main() that every service shares: reading
// the command line (the options every service has, and the walk over the
// service's own), one flushed line per event on standard output, and
// serving until SIGINT or SIGTERM.
#pragma once

#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kd::service {

// A mistake on the command line: run_main() prints it with a hint to --help
// and exits with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Walks the options "--name value", "--name=value", "--help" or "-h", and
// "--version".
class CommandLine {
 public:
  CommandLine(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next option; false after the last.
  bool next();
  // The option's name, e.g. "--port".
  std::string_view name() const { return name_; }
  bool is_help() const { return name_ == "--help" || name_ == "-h"; }
  bool is_version() const { return name_ == "--version"; }
  // The option's value (the next word unless given with "=").
  std::string_view value();
  // The same, which must not be empty.
  std::string text();
  // The value as a whole number from `low` to `high`.
  long long number(long long low, long long high);
  // Throws the UsageError for an option that nobody knows.
  [[noreturn]] void unknown() const;

 private:
  int argc_;
  char** argv_;
  int at_ = 0;
  std::string_view word_;
  std::string_view name_;
  std::string_view inline_value_;
  bool has_inline_value_ = false;
};

// `text` as a whole number from `low` to `high`; UsageError naming `option`
// otherwise.
long long read_number(std::string_view option, std::string_view text, long long low,
                      long long high);

// Writes `line` and a line break to standard output at once and flushes it,
// so lines from concurrent requests never interleave and a reader sees them
// now.
void print_line(const std::string& line);

// "listening on SCHEME://HOST:PORT", with an IPv6 host in brackets.
std::string listening_line(std::string_view scheme, const std::string& host, int port);

// Blocks SIGINT and SIGTERM in the calling thread, so that every thread it
// starts afterwards (the server's workers) inherits the mask. Call it before
// creating the server; returns the set for serve_until_stopped().
sigset_t block_stop_signals();

// Runs `listen` (which returns when the server has stopped) until SIGINT or
// SIGTERM arrives, then calls `stop` until listening has ended and prints
// "stopped". Throws when the server stopped listening on its own.
void serve_until_stopped(const sigset_t& stop_signals, const std::function<void()>& listen,
                         const std::function<void()>& stop);

// The body of main(): returns what `body` returns; a UsageError is printed
// as "PROGRAM: message (see --help)" with status 2, any other failure as
// "PROGRAM: message" with status 1.
int run_main(std::string_view program, const std::function<int()>& body);

// The address a service listens on: --host (which must not be empty) and
// --port (0 to 65535, 0 for any free port).
struct ListenAddress {
  std::string host = "127.0.0.1";
  int port = 0;
};

// Whether `host`, as --host gives it, is the loopback: an IPv4 address in
// 127.0.0.0/8 (also written as an IPv4-mapped IPv6 address), ::1 (with or
// without brackets), or the name "localhost" in any case. Anything else (a
// host name, 0.0.0.0, ::) may be reached from other machines.
bool is_loopback_host(std::string_view host);

// What sets one service's main() apart from another's.
struct ServiceProgram {
  // The name its failures start with, e.g. "klinedesk-chat".
  std::string_view name;
  // The text --help (or -h) prints on standard output.
  std::string_view usage;
  // The port listened on when --port is not given.
  int default_port = 0;
  // Reads the service's own option `line.name()` with the value readers of
  // `line`; returns false for a name the service does not know. May throw
  // UsageError for a value it refuses.
  std::function<bool(CommandLine& line)> read_option;
  // Runs after the last option; throws UsageError for options that do not
  // go together. May be empty.
  std::function<void()> check_options;
  // Serves on `address` until stopped and returns the exit status.
  std::function<int(const ListenAddress& address)> serve;
};

// The version of the services, the project's own (e.g. "0.1.0").
std::string_view version();

// The whole of a service's main(), inside run_main(): reads every option
// (--help or -h, --version, --host, --port, and the rest through
// program.read_option, where an unknown one is a UsageError), then checks
// them, then prints the usage with status 0 when help was asked for, or
// "NAME VERSION" (program.name and version()) with status 0 when the version
// was, and serves otherwise. A mistake on the command line is reported even
// when help or the version was asked for.
int service_main(int argc, char** argv, const ServiceProgram& program);

}  // namespace kd::service
