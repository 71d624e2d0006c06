// Reading a whole file, and writing one so that its name only ever shows a
// complete file. Every file of the program goes through these: config.json,
// the position file, the candle CSV files and the reports.
#pragma once

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kd {

// A file that could not be read or written. what() is "<action> <path>:
// <reason>", e.g. "cannot open config.json: Permission denied"; reason() is
// the part after the colon.
class FileError : public std::runtime_error {
 public:
  // The message is the text of `action_key` ("cannot_open_file",
  // "cannot_read_file", "cannot_write_file") in the current language with
  // `path` filled in, ": " and the system's `reason` as given.
  FileError(const char* action_key, const std::string& path, const std::string& reason);
  // The message `message`, worded already, whose part after the colon is
  // `reason`.
  FileError(const std::string& message, std::string reason)
      : std::runtime_error(message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The bytes of the file at `path`. Only a regular file (after following
// links) is read: a FIFO, a device or a folder is refused without reading
// from it, so that a misnamed path cannot block the program. A file of more
// than `max_bytes` bytes is refused before it is read. Throws FileError
// ("cannot open" or "cannot read").
std::string read_file(const std::string& path,
                      std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// The words a failure of read_file is told in: the action on `path`
// ("cannot open {}", "cannot read {}") and the reasons that are not the
// system's ("not a regular file", "larger than {} bytes").
struct FileReadWords {
  std::string_view cannot_open;
  std::string_view cannot_read;
  std::string_view not_regular;
  std::string_view larger_than_bytes;
};

// The program's English texts of FileReadWords, for the code that tells its
// failures in English whatever the interface language: the network layer's
// details and the services, which keep no text table.
inline constexpr FileReadWords ENGLISH_FILE_WORDS{
    .cannot_open = "cannot open {}",
    .cannot_read = "cannot read {}",
    .not_regular = "not a regular file",
    .larger_than_bytes = "larger than {} bytes",
};

// read_file with its failures told in `words`. It lives in a unit of its
// own, which uses no text table.
std::string read_file(const std::string& path, std::size_t max_bytes, const FileReadWords& words);

// A file written under a hidden temporary name in the folder of its final
// name and given that name by commit(), so that the final name only ever
// shows a complete file. The temporary file is made with `mode` less the
// umask (0600 keeps a file to its owner; 0666 gives the usual permissions).
// Until commit() succeeds, the temporary file is removed when this object
// goes, whatever the reason. A file already at the final name that its owner
// made read-only is not replaced: the constructor refuses, as a write into
// that file would. A final name that is a symbolic link is followed: the
// link's target is written (atomically, beside the target) and the link
// stays. A final name that is a FIFO, a device or a socket is refused.
class AtomicFile {
 public:
  // Makes the temporary file. Throws FileError ("cannot write <path>") when
  // the folder refuses it or a read-only file is at `path`.
  AtomicFile(std::string path, unsigned mode);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends `bytes`. Throws FileError ("cannot write <path>").
  void write(std::string_view bytes);

  // Flushes the file to disk and renames it to its final name, replacing a
  // file of that name. Throws FileError ("cannot write <path>").
  void commit();

  // Like commit(), but never replaces a file: when the final name is taken
  // (even by a file made a moment ago by another process), the file gets the
  // first free name of numbered_name(path, 2), numbered_name(path, 3), ...
  // The rename refuses to replace in one step (renameat2 with
  // RENAME_NOREPLACE, or link and unlink where the file system lacks it), so
  // two writers racing for one name never both win. Returns the name taken,
  // which path() gives afterwards too. Throws FileError.
  std::string commit_without_replacing();

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void fail(int error);

  std::string path_;
  std::string target_;  // path_ with symbolic links followed
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// True when `a` and `b` name the same file: the same path once made absolute
// and normalised ("config.json" and "./config.json"), or the same device and
// inode (a link to it, a hard link). Paths that do not exist are compared by
// name only.
bool same_file(const std::string& a, const std::string& b);

// `path` with "_<n>" put before the extension of its file name ("a/b.csv"
// and 2 give "a/b_2.csv"), or after a name without one.
std::string numbered_name(const std::string& path, int n);

// Writes `bytes` to `path` through an AtomicFile made with `mode`.
void write_file_atomically(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace kd
