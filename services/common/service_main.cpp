/*
 * Runs a service from its command line to its exit status. service_main() walks the words with
 * CommandLine, offers options it does not know to the program's callback, and serves once all are
 * read and checked. Errors travel as exceptions up to run_main(), which turns them into a message
 * and a status. Stopping relies on the signals being blocked first, because a watcher thread then
 * waits for them while the calling thread listens.
 */
#include "common/service_main.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace kd::service {

// at_ starts at 0, so the first step skips the program name. "--port=8000" splits at the first "="
// into name and value; a word without the leading "--" stays whole.
bool CommandLine::next() {
  if (++at_ >= argc_) return false;
  word_ = argv_[at_];
  name_ = word_;
  has_inline_value_ = false;
  if (const auto equals = word_.find('='); word_.starts_with("--") && equals != word_.npos) {
    name_ = word_.substr(0, equals);
    inline_value_ = word_.substr(equals + 1);
    has_inline_value_ = true;
  }
  return true;
}

// Call it at most once per option: without "=" it consumes the next word, and a second call would
// take another.
std::string_view CommandLine::value() {
  if (has_inline_value_) return inline_value_;
  if (at_ + 1 >= argc_) throw UsageError(std::string(name_) + " needs a value");
  return argv_[++at_];
}

std::string CommandLine::text() {
  const std::string_view given = value();
  if (given.empty()) throw UsageError(std::string(name_) + " needs a value");
  return std::string(given);
}

long long CommandLine::number(long long low, long long high) {
  return read_number(name_, value(), low, high);
}

void CommandLine::unknown() const {
  throw UsageError("unknown option '" + std::string(word_) + "'");
}

long long read_number(std::string_view option, std::string_view text, long long low,
                      long long high) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "80x" parses as 80 and is caught
  // by the end check; overflow arrives as an error code.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(std::string(option) + " needs a whole number from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", got '" + std::string(text) + "'");
  }
  return value;
}

void print_line(const std::string& line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::cout << line << '\n' << std::flush;
}

std::string listening_line(std::string_view scheme, const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return "listening on " + std::string(scheme) + "://" + (ipv6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

sigset_t block_stop_signals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return stop_signals;
}

void serve_until_stopped(const sigset_t& stop_signals, const std::function<void()>& listen,
                         const std::function<void()>& stop) {
  std::atomic<bool> stopping = false;
  std::atomic<bool> finished = false;
  std::thread watcher([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // Woken by the SIGTERM sent below after listening had ended by itself; there is nothing left
    // to stop.
    if (finished) return;
    stopping = true;
    // stop() does nothing until the accept loop runs, so it is repeated
    // until listening has ended.
    while (!finished) {
      stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  listen();
  finished = true;
  // The watcher may still be in sigwait(), where join() would wait forever. `finished` is set
  // first so that it leaves at once.
  if (!stopping) pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  if (!stopping) throw std::runtime_error("the server stopped listening unexpectedly");
  print_line("stopped");
}

int run_main(std::string_view program, const std::function<int()>& body) {
  try {
    return body();
  } catch (const UsageError& error) {
    // This handler has to come first, since UsageError is itself a std::exception.
    std::cerr << program << ": " << error.what() << " (see --help)\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << '\n';
    return 1;
  }
}

bool is_loopback_host(std::string_view host) {
  if (host.size() == 9) {
    std::string lower(host);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "localhost") return true;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // inet_pton() needs a terminated string, which a view does not promise. It parses addresses and
  // resolves no names.
  const std::string text(host);
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return false;
  static constexpr unsigned char LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(v6, v6 + 16, LOOPBACK)) return true;
  return std::equal(v6, v6 + 12, MAPPED) && v6[12] == 127;
}

std::string_view version() {
  return KLINEDESK_VERSION;
}

int service_main(int argc, char** argv, const ServiceProgram& program) {
  return run_main(program.name, [&] {
    ListenAddress address;
    address.port = program.default_port;
    bool help = false;
    bool show_version = false;
    CommandLine line(argc, argv);
    while (line.next()) {
      if (line.is_help()) {
        // Only noted here, so that mistakes in later options are still found.
        help = true;
      } else if (line.is_version()) {
        show_version = true;
      } else if (line.name() == "--host") {
        address.host = line.text();
      } else if (line.name() == "--port") {
        address.port = static_cast<int>(line.number(0, 65535));
      } else if (!program.read_option(line)) {
        line.unknown();
      }
    }
    if (program.check_options) program.check_options();
    // Help wins when the version was asked for too.
    if (help) {
      std::cout << program.usage;
      return 0;
    }
    if (show_version) {
      std::cout << program.name << ' ' << version() << '\n';
      return 0;
    }
    return program.serve(address);
  });
}

}  // namespace kd::service
