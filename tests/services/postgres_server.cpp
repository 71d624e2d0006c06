#include "services/postgres_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "candles/postgres_pool.h"
#include "support/child_process.h"

namespace kd::test {
namespace {

// The folder of the server programs: Debian's for the newest PostgreSQL
// installed, or the PATH's when there is none.
std::string tool_path(const std::string& tool) {
  const std::filesystem::path root = "/usr/lib/postgresql";
  std::filesystem::path best;
  int best_version = -1;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    const int version = std::atoi(entry.path().filename().c_str());
    if (version > best_version && std::filesystem::exists(entry.path() / "bin" / tool, error)) {
      best_version = version;
      best = entry.path() / "bin" / tool;
    }
  }
  return best_version >= 0 ? best.string() : tool;
}

// A port of 127.0.0.1 that nothing listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot make a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The user the server runs as when the tests run as root.
const passwd* server_user() {
  if (::geteuid() != 0) return nullptr;
  const passwd* user = ::getpwnam("postgres");
  if (user == nullptr) {
    throw std::runtime_error(
        "the tests run as root and there is no `postgres` user to run PostgreSQL as "
        "(scripts/setup test installs postgresql-15, which makes it)");
  }
  return user;
}

// Where the server's folder is made: the temporary folder, unless the
// server runs as another user (the tests run as root) who cannot pass
// through it (a TMPDIR private to root), then /tmp.
std::filesystem::path server_parent() {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  if (::geteuid() != 0) return temp;
  for (std::filesystem::path dir = temp; dir.has_relative_path(); dir = dir.parent_path()) {
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return "/tmp";
  }
  return temp;
}

std::string random_suffix() {
  std::random_device device;
  std::ostringstream text;
  text << std::hex << device() << device();
  return text.str();
}

}  // namespace

PostgresDatabase::PostgresDatabase(const PostgresServer& server, std::string name)
    : server_(server), name_(std::move(name)), conninfo_(server.conninfo(name_)) {
  // A name cannot be a bound parameter; this one is made of letters and
  // digits of the tests' own, so it is safe to write into the statement.
  candles::PgConnection admin(server_.conninfo());
  admin.exec("CREATE DATABASE " + name_);
}

PostgresDatabase::~PostgresDatabase() {
  try {
    candles::PgConnection admin(server_.conninfo());
    admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // A server stopped by the test: the cluster goes at the end anyway.
  }
}

PostgresServer::PostgresServer() : owner_(::getpid()) {
  std::string pattern = (server_parent() / "klinedesk-postgres-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder for PostgreSQL");
  }
  folder_ = pattern;
  try {
    if (const passwd* user = server_user()) {
      if (::chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
        throw std::runtime_error("cannot give " + folder_.string() + " to the postgres user");
      }
    }
    run_tool("initdb", {"-D", (folder_ / "data").string(), "-A", "trust", "-U", "postgres", "-E",
                        "UTF8", "--locale=C", "--no-sync"});
    // Another program may take the free port first: a few tries.
    for (int attempt = 1;; ++attempt) {
      port_ = free_port();
      try {
        start();
        break;
      } catch (const std::runtime_error&) {
        if (attempt == 3) throw;
      }
    }
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

PostgresServer::~PostgresServer() {
  if (released_ || owner_ != ::getpid()) return;
  try {
    stop();
  } catch (const std::exception&) {
    // Already stopped; the folder goes all the same.
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::unique_ptr<PostgresServer> PostgresServer::attach(const std::filesystem::path& state_file) {
  std::ifstream in(state_file);
  std::unique_ptr<PostgresServer> server(new PostgresServer(Attached{}));
  std::string folder;
  if (!(in >> server->port_) || !std::getline(in >> std::ws, folder) || folder.empty()) {
    throw std::runtime_error("cannot read the PostgreSQL state file " + state_file.string());
  }
  server->folder_ = folder;
  server->owner_ = ::getpid();
  return server;
}

PostgresServer& PostgresServer::shared() {
  static const std::unique_ptr<PostgresServer> server = [] {
    const char* state = std::getenv("KD_TEST_POSTGRES");
    if (state != nullptr && state[0] != '\0') {
      auto attached = attach(state);
      attached->release();  // the run's fixture stops it
      return attached;
    }
    return std::make_unique<PostgresServer>();
  }();
  return *server;
}

std::string PostgresServer::conninfo(const std::string& database) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + database;
}

std::unique_ptr<PostgresDatabase> PostgresServer::fresh_database() const {
  static int counter = 0;
  return std::make_unique<PostgresDatabase>(
      *this,
      "kd_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" + random_suffix());
}

void PostgresServer::start() {
  const std::string options = "-p " + std::to_string(port_) + " -k " + folder_.string() +
                              " -c listen_addresses=127.0.0.1 -c max_connections=500"
                              " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
  run_tool("pg_ctl", {"-D", (folder_ / "data").string(), "-l", (folder_ / "log").string(), "-w",
                      "-t", "60", "-o", options, "start"});
}

void PostgresServer::stop() {
  run_tool("pg_ctl", {"-D", (folder_ / "data").string(), "-m", "fast", "-w", "-t", "60", "stop"});
}

void PostgresServer::save(const std::filesystem::path& state_file) const {
  std::ofstream out(state_file, std::ios::trunc);
  out << port_ << '\n' << folder_.string() << '\n';
  if (!out.flush()) {
    throw std::runtime_error("cannot write the PostgreSQL state file " + state_file.string());
  }
}

void PostgresServer::run_tool(const std::string& tool, const std::vector<std::string>& args) const {
  std::string program = tool_path(tool);
  std::vector<std::string> argv = args;
  if (const passwd* user = server_user()) {
    argv.insert(argv.begin(), {"-u", user->pw_name, "--", program});
    program = "runuser";
  }
  ChildOptions options;
  options.working_dir = folder_;
  ChildProcess child(program, argv, options);
  const std::string output = child.read_to_end(std::chrono::seconds(90));
  const int status = child.wait(std::chrono::seconds(10));
  if (status != 0) {
    std::string log;
    std::ifstream in(folder_ / "log");
    std::getline(in, log, '\0');
    throw std::runtime_error(tool + " failed (" + std::to_string(status) + "): " + output +
                             (log.empty() ? "" : "\nserver log:\n" + log));
  }
}

}  // namespace kd::test
