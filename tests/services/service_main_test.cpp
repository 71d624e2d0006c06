#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/service_main.h"
#include "common/tls_server.h"
#include "support/captured_stdout.h"

namespace kd::service {
namespace {

// What one run of service_main() did with a small service of one option of
// its own ("--name", which must not be "bad") and one check ("--name" and
// "--other" exclude each other).
struct Outcome {
  // Keeps -1 unless service_main() returns; no test here expects that value.
  int status = -1;
  std::string out;
  std::string err;
  // Stays empty until the serve callback is called, which is how the tests tell a refused command
  // line or a help request from a service that started.
  std::optional<ListenAddress> served;
  std::string name;
};

// The callbacks capture locals of this function by reference, so they are valid only during the
// call of service_main().
Outcome run(std::vector<std::string> args, bool serve_fails = false) {
  // argv[0] is the program's name, so the given arguments start at index 1 as in a real main(). It
  // goes in before the pointers are taken, because an insertion can move the strings.
  args.insert(args.begin(), "service");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Outcome outcome;
  bool other = false;
  std::ostringstream err;
  // The old buffer has to be put back before `err` is destroyed, since std::cerr outlives it.
  std::streambuf* const saved_err = std::cerr.rdbuf(err.rdbuf());
  {
    // The capture ends with this block, so standard output is back before an assertion can print a
    // failure to it.
    test::CapturedStdout out;
    outcome.status = service_main(static_cast<int>(argv.size()), argv.data(),
                                  {.name = "svc",
                                   .usage = "Usage: svc\n",
                                   .default_port = 8123,
                                   .read_option =
                                       [&](CommandLine& line) {
                                         if (line.name() == "--name") {
                                           // Gives the value in either spelling, `--name x` or
                                           // `--name=y`; the cases below use both.
                                           outcome.name = line.text();
                                           if (outcome.name == "bad")
                                             throw UsageError("--name cannot be 'bad'");
                                         } else if (line.name() == "--other") {
                                           // A flag without a value: text() is not called, so in
                                           // `--other --name x` the next argument is still read as
                                           // an option.
                                           other = true;
                                         } else {
                                           // Hands the option back as none of this service's; the
                                           // `--bogus` cases expect that to end as an unknown
                                           // option.
                                           return false;
                                         }
                                         return true;
                                       },
                                   .check_options =
                                       [&] {
                                         // Depends on two options, so it can be judged only after
                                         // the whole line is read; the cases give the two in
                                         // either order.
                                         if (other && !outcome.name.empty())
                                           throw UsageError("--other excludes --name");
                                       },
                                   .serve =
                                       [&](const ListenAddress& address) {
                                         outcome.served = address;
                                         if (serve_fails)
                                           throw std::runtime_error("cannot listen on here");
                                         return 0;
                                       }});
    outcome.out = out.text();
  }
  std::cerr.rdbuf(saved_err);
  outcome.err = err.str();
  return outcome;
}

TEST(ServiceMain, ReadsTheSharedAndTheOwnOptionsAndReportsMistakes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;   // standard error, exactly
    std::string host;  // served host; empty: not served
    // Compared only when `host` is not empty, and so is `name`.
    int port;          // served port
    std::string name;  // the service's own option
  };
  // The ports probe both ends of the range: 0 and 65535 are served, 65536 is refused with status
  // 2.
  const std::vector<Case> cases = {
      {{}, 0, "", "127.0.0.1", 8123, ""},
      {{"--host", "::1", "--port=0", "--name", "x"}, 0, "", "::1", 0, "x"},
      {{"--name=y", "--port", "65535"}, 0, "", "127.0.0.1", 65535, "y"},
      {{"--port", "65536"},
       2,
       "svc: --port needs a whole number from 0 to 65535, got '65536' (see --help)\n",
       "",
       0,
       ""},
      {{"--port"}, 2, "svc: --port needs a value (see --help)\n", "", 0, ""},
      {{"--host="}, 2, "svc: --host needs a value (see --help)\n", "", 0, ""},
      {{"--bogus", "1"}, 2, "svc: unknown option '--bogus' (see --help)\n", "", 0, ""},
      {{"--name", "bad"}, 2, "svc: --name cannot be 'bad' (see --help)\n", "", 0, ""},
      {{"--name", "x", "--other"}, 2, "svc: --other excludes --name (see --help)\n", "", 0, ""},
      // A mistake wins over a request for help.
      {{"--help", "--bogus"}, 2, "svc: unknown option '--bogus' (see --help)\n", "", 0, ""},
      {{"--other", "--name", "x", "-h"},
       2,
       "svc: --other excludes --name (see --help)\n",
       "",
       0,
       ""},
  };
  for (const Case& c : cases) {
    // All cases share the assertions below, so a failure has to name the arguments it came from.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
    // A mistaken command line must not reach the serve callback. This check is fatal, so a
    // mismatch also skips the remaining cases.
    ASSERT_EQ(outcome.served.has_value(), !c.host.empty());
    if (!outcome.served) continue;
    EXPECT_EQ(outcome.served->host, c.host);
    EXPECT_EQ(outcome.served->port, c.port);
    EXPECT_EQ(outcome.name, c.name);
  }
}

TEST(ServiceMain, HelpPrintsTheUsageAndServesNothing) {
  for (const char* help : {"--help", "-h"}) {
    // Valid options stand on both sides of the help request, and still neither `--port 1` nor
    // `--name x` gets the service started.
    const Outcome outcome = run({"--port", "1", help, "--name", "x"});
    EXPECT_EQ(outcome.status, 0) << help;
    EXPECT_EQ(outcome.out, "Usage: svc\n") << help;
    EXPECT_EQ(outcome.err, "") << help;
    EXPECT_FALSE(outcome.served) << help;
  }
}

TEST(ServiceMain, VersionPrintsTheNameAndTheProjectsVersionAndServesNothing) {
  EXPECT_EQ(version(), KLINEDESK_VERSION);
  const Outcome outcome = run({"--name", "x", "--version"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, std::string("svc ") + KLINEDESK_VERSION + "\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(outcome.served);
  // A mistake wins here too.
  EXPECT_EQ(run({"--version", "--bogus"}).status, 2);
}

// The message appears without the "(see --help)" that a mistake on the command line gets along
// with status 2.
TEST(ServiceMain, AFailureWhileServingEndsWithStatusOne) {
  const Outcome outcome = run({}, true);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "svc: cannot listen on here\n");
}

TEST(BindServer, BindsAFreePortAndRefusesATakenOne) {
  httplib::Server first;
  const int first_port = bind_server(first, "127.0.0.1", 0);
  EXPECT_GT(first_port, 0);
  // Another server on the port of one bound here: the port is not shared,
  // so a second service of the same user cannot start beside the first.
  httplib::Server beside;
  EXPECT_THROW(bind_server(beside, "127.0.0.1", first_port), std::runtime_error);
  // A port another program listens on (without sharing it).
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  httplib::Server second;
  try {
    bind_server(second, "127.0.0.1", port);
    ADD_FAILURE() << "a taken port was bound";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  ::close(taken);
  // An address of no interface of this machine.
  httplib::Server third;
  try {
    bind_server(third, "192.0.2.1", 0);
    FAIL() << "a foreign address was bound";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot listen on 192.0.2.1:0");
  }
}

}  // namespace
}  // namespace kd::service
