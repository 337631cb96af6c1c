// Output files written whole or not at all.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norq_profile::support {

// A result that could not be written; what() names the file and the reason, for example
// "out.json: cannot write: No space left on device".
class OutputError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

// The reader went away (EPIPE: `... | head -1`). Programs that ignore SIGPIPE get this instead of
// being killed, and usually end quietly.
class BrokenPipe : public OutputError {
 public:
  using OutputError::OutputError;
};

// A result written whole or not at all. Where it goes depends on what the path is when the object
// is made:
// - "-": standard output, written as it comes (nothing named "-" is created).
// - a symbolic link: followed through every level (a relative target is relative to the link's
//   folder); what it finally names is handled as below, and the link stays a link. A link to one of
//   this process's open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) writes to that
//   descriptor, like "-" does for standard output.
// - anything else that exists and is not a regular file (a character or block device such as
//   /dev/null, a FIFO, a socket): opened and written in place (O_WRONLY|O_TRUNC, or connected for a
//   socket), never replaced or renamed over. A directory is an error.
// - a regular file, or a path that does not exist yet: the bytes go to a temporary file in the
//   same folder, which commit() flushes to disk and renames over the path. Until then, and for
//   ever when anything fails, an existing file stays exactly as it was and no temporary is left
//   behind. A new file gets mode 0666 & ~umask; a replaced file keeps its permission bits (0777
//   part; the owner becomes whoever writes it, and other hard links keep the old contents).
//   SIGINT, SIGTERM or SIGHUP leave no temporary either: it is made with O_TMPFILE where the file
//   system allows, so the kernel discards it if the process dies, and named only for the final
//   rename; otherwise it is named from the start. A named temporary is removed by a signal handler
//   (installed only for a signal whose action is still the default one) before the signal takes
//   its default effect.
// Writes are buffered (64 KiB); errors show up on write() or commit(), never as success.
class OutputFile {
 public:
  // Throws OutputError when the destination cannot be opened or the temporary made.
  explicit OutputFile(const std::filesystem::path& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Without commit(): the temporary is removed and the destination untouched (a stream or device
  // keeps what was already written to it).
  ~OutputFile();

  // Throws OutputError, or BrokenPipe when the reader went away. After a failure, every later
  // write() and commit() throws the same error again.
  void write(std::string_view bytes);
  // Flushes, syncs and puts the file in place; throws OutputError. Only the first call does work.
  void commit();
  // The destination for messages: the path as given, or "standard output" for "-".
  const std::string& name() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole `text` to `path` through an OutputFile; an empty path or "-" is standard output.
void write_output(std::string_view text, const std::filesystem::path& path);

}  // namespace norq_profile::support
