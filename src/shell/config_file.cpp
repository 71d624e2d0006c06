#include "shell/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kd {

namespace {

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError("cannot open " + path + ": " + std::strerror(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw ConfigError("cannot read " + path);
  return bytes.str();
}

bool is_empty_or_false(const ConfigRecord& value) {
  switch (value.type()) {
    case ConfigRecord::value_t::null:
      return true;
    case ConfigRecord::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case ConfigRecord::value_t::boolean:
      return !value.get<bool>();
    case ConfigRecord::value_t::number_integer:
    case ConfigRecord::value_t::number_unsigned:
    case ConfigRecord::value_t::number_float:
      return value.get<double>() == 0.0;
    case ConfigRecord::value_t::array:
    case ConfigRecord::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

std::string text_member(const ConfigRecord& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

ConfigRecord read_config(const std::string& path) {
  std::string bytes = read_bytes(path);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  try {
    ConfigRecord record = ConfigRecord::parse(bytes);
    if (!record.is_object()) throw ConfigError(path + " does not hold a JSON object");
    return record;
  } catch (const ConfigRecord::parse_error& e) {
    // nlohmann reports invalid UTF-8 inside strings as a parse error too.
    throw ConfigError(path + " is not valid JSON: " + e.what());
  }
}

std::vector<std::string> missing_keys(const ConfigRecord& record) {
  std::vector<std::string> missing;
  for (const char* key : {"API_KEY", "BASE_URL", "MODEL", "WINDOW_POS_FILE"}) {
    auto it = record.find(key);
    if (it == record.end() || is_empty_or_false(*it)) missing.emplace_back(key);
  }
  return missing;
}

ConfigValues load_config_values(const std::string& path) {
  ConfigValues values;
  values.has_system_prompt = true;
  try {
    ConfigRecord record = read_config(path);
    values.api_key = text_member(record, "API_KEY");
    values.base_url = text_member(record, "BASE_URL");
    values.model = text_member(record, "MODEL");
    values.system_prompt = text_member(record, "SYSTEM_PROMPT");
    values.has_system_prompt = record.contains("SYSTEM_PROMPT");
  } catch (const std::exception&) {
    return ConfigValues{"", "", "", "", true};
  }
  return values;
}

std::string format_config(const ConfigValues& values) {
  ConfigRecord record = ConfigRecord::object();
  record["API_KEY"] = values.api_key;
  record["BASE_URL"] = values.base_url;
  record["MODEL"] = values.model;
  record["SYSTEM_PROMPT"] = values.system_prompt;
  record["WINDOW_POS_FILE"] = DEFAULT_WINDOW_POS_FILE;
  // Texts that came from the toolkit are valid UTF-8; replace anything else
  // rather than fail the save.
  return record.dump(4, ' ', false, ConfigRecord::error_handler_t::replace);
}

void write_file_atomically(const std::string& path, const std::string& bytes, unsigned mode) {
  namespace fs = std::filesystem;
  fs::path target(path);
  fs::path folder = target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  auto fail = [&](const char* what) {
    std::string reason = std::strerror(errno);
    close(fd);
    unlink(pattern.c_str());
    throw std::runtime_error(std::string(what) + " " + path + ": " + reason);
  };
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) fail("cannot protect");
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) fail("cannot write");
  if (close(fd) != 0) {
    std::string reason = std::strerror(errno);
    unlink(pattern.c_str());
    throw std::runtime_error("cannot write " + path + ": " + reason);
  }
  if (std::rename(pattern.c_str(), path.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    unlink(pattern.c_str());
    throw std::runtime_error("cannot write " + path + ": " + reason);
  }
}

}  // namespace kd
