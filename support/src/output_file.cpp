#include <norq_profile_support/output_file.hpp>

#include "cleanup_on_signal.hpp"
#include "output_file_testing.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace norq_profile::support {
namespace detail {

std::atomic<bool> named_temporaries_only{false};

void use_named_temporaries_only(bool named_only) { named_temporaries_only.store(named_only); }

}  // namespace detail

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = std::size_t{64} << 10;
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;  // Linux writes at most ~2 GiB at once
constexpr int kMostLinks = 40;                                // as the kernel's ELOOP limit

std::string reason(int error) { return std::generic_category().message(error); }

[[noreturn]] void fail(const std::string& name, std::string_view what, int error) {
  std::string message = name;
  message += ": ";
  message += what;
  message += ": ";
  message += reason(error);
  if (error == EPIPE) throw BrokenPipe(message);
  throw OutputError(message);
}

// 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), kLargestWrite));
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a descriptor someone made non-blocking
        pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
        ::poll(&ready, 1, -1);
        continue;
      }
      return errno;
    }
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// A hidden name beside `target`, unlikely to be taken.
std::string temporary_name(const std::string& target) {
  thread_local std::mt19937_64 random{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}() ^
                                      static_cast<std::uint64_t>(::getpid())};
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  std::string name = ".";
  name += target.substr(0, 200);  // leaves room under NAME_MAX
  name += ".tmp-";
  name += suffix;
  return name;
}

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A link in /proc/PID/fd or /proc/PID/task/TID/fd (reached also as /dev/stdout, /dev/fd/N,
// /proc/self/fd/N): its target text is no path ("pipe:[123]"), the kernel opens the object itself.
struct DescriptorLink {
  bool found = false;
  bool ours = false;  // a descriptor of this process
  int fd = -1;
};

DescriptorLink descriptor_link(const fs::path& link) {
  const std::string number = link.filename().string();
  if (!all_digits(number) || number.size() > 9) return {};
  std::error_code error;
  const fs::path folder = fs::canonical(link.has_parent_path() ? link.parent_path() : fs::path("."), error);
  if (error) return {};
  std::vector<std::string> parts;
  for (const fs::path& part : folder) parts.push_back(part.string());
  const bool process = parts.size() == 4 && parts[0] == "/" && parts[1] == "proc" && all_digits(parts[2]) &&
                       parts[3] == "fd";
  const bool thread = parts.size() == 6 && parts[0] == "/" && parts[1] == "proc" && all_digits(parts[2]) &&
                      parts[3] == "task" && all_digits(parts[4]) && parts[5] == "fd";
  if (!process && !thread) return {};
  return {.found = true, .ours = parts[2] == std::to_string(::getpid()), .fd = std::stoi(number)};
}

enum class Kind {
  StandardOutput,  // descriptor 1, not ours to close
  Stream,          // a device, FIFO, socket or duplicated descriptor, written in place
  Replace,         // a temporary renamed over the destination by commit()
};

}  // namespace

struct OutputFile::State {
  std::string name;
  Kind kind = Kind::Replace;
  int fd = -1;
  bool owns_fd = false;
  std::string buffer;
  std::exception_ptr failure;  // the first error, thrown again by every later call
  bool committed = false;

  // Replace only.
  int dir_fd = -1;
  bool dir_syncable = false;  // opened for reading, so that fsync works on it
  std::string folder;         // for messages
  std::string target;         // the destination's name in the folder
  std::string temporary;      // the temporary's name in the folder, once it has one
  bool unnamed = false;       // O_TMPFILE: no name until commit()
  int registration = -1;      // in the registry of temporaries removed on a signal

  ~State() {
    discard();
    if (dir_fd >= 0) ::close(dir_fd);
  }

  // Removes the temporary and lets go of the descriptor: after a failure, or without commit().
  void discard() {
    if (!temporary.empty()) ::unlinkat(dir_fd, temporary.c_str(), 0);
    temporary.clear();
    detail::unregister_temporary(std::exchange(registration, -1));
    if (owns_fd && fd >= 0) ::close(fd);
    fd = -1;
  }
  // Keeps the first error for later calls, and leaves nothing behind.
  void failed() {
    failure = std::current_exception();
    discard();
  }

  void resolve(const fs::path& path);
  void open_in_place(const fs::path& path);
  void prepare_replacement(const fs::path& path);
  bool create_unnamed();
  void create_named();
  void link_unnamed();
  void keep_permissions();
  void put_in_place();

  void put(std::string_view bytes) {
    if (const int error = write_all(fd, bytes)) fail(name, "cannot write", error);
  }
  void flush() {
    if (buffer.empty()) return;
    put(buffer);
    buffer.clear();
  }
  void check() const {
    if (failure) std::rethrow_exception(failure);
    if (committed) throw OutputError(name + ": written after it was committed");
  }
};

void OutputFile::State::resolve(const fs::path& path) {
  fs::path current = path;
  for (int links = 0;;) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return prepare_replacement(current);
      fail(name, "cannot write", errno);
    }
    if (S_ISREG(status.st_mode)) return prepare_replacement(current);
    if (!S_ISLNK(status.st_mode)) return open_in_place(current);
    if (++links > kMostLinks) fail(name, "cannot write", ELOOP);
    if (const DescriptorLink link = descriptor_link(current); link.found) {
      if (!link.ours) return open_in_place(current);
      kind = Kind::Stream;
      fd = ::fcntl(link.fd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) fail(name, "cannot write", errno);
      owns_fd = true;
      return;
    }
    std::error_code error;
    const fs::path next = fs::read_symlink(current, error);
    if (error) fail(name, "cannot read the symbolic link " + current.string(), error.value());
    // Relative to the link's folder; no lexical clean-up, ".." is for the kernel to resolve.
    current = next.is_absolute() || !current.has_parent_path() ? next : current.parent_path() / next;
  }
}

void OutputFile::State::open_in_place(const fs::path& path) {
  kind = Kind::Stream;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) fail(name, "cannot write", errno);
  if (S_ISDIR(status.st_mode)) fail(name, "cannot write", EISDIR);
  if (S_ISSOCK(status.st_mode)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) fail(name, "cannot connect to the socket", ENAMETOOLONG);
    std::copy(text.begin(), text.end(), address.sun_path);
    int error = 0;
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
      fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
      if (fd < 0) fail(name, "cannot connect to the socket", errno);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        owns_fd = true;
        return;
      }
      error = errno;
      ::close(fd);
      fd = -1;
      if (error != EPROTOTYPE) break;
    }
    fail(name, "cannot connect to the socket", error);
  }
  fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail(name, "cannot open", errno);
  owns_fd = true;
}

void OutputFile::State::prepare_replacement(const fs::path& path) {
  kind = Kind::Replace;
  const fs::path file = path.filename();
  if (file.empty() || file == "." || file == "..") fail(name, "cannot write", EISDIR);
  target = file.string();
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  folder = directory.string();
  dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  dir_syncable = dir_fd >= 0;
  if (dir_fd < 0 && errno == EACCES) dir_fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) fail(name, "cannot create", errno);  // the folder is missing or closed to us
  owns_fd = true;
  if (detail::named_temporaries_only.load() || !create_unnamed()) create_named();
}

// An unnamed file in the folder (O_TMPFILE), which the kernel discards if the process dies. Needs
// a file system that supports it and /proc to give it a name later.
bool OutputFile::State::create_unnamed() {
  const int file = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (file < 0) return false;
  struct stat status {};
  if (::stat(("/proc/self/fd/" + std::to_string(file)).c_str(), &status) != 0) {
    ::close(file);
    return false;
  }
  fd = file;
  unnamed = true;
  return true;
}

// A named temporary, registered for removal on SIGINT, SIGTERM and SIGHUP before it exists.
void OutputFile::State::create_named() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporary_name(target);
    registration = detail::register_temporary(dir_fd, candidate);
    const int file = ::openat(dir_fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file >= 0) {
      fd = file;
      temporary = std::move(candidate);
      keep_permissions();  // a private file's new contents are not readable by others meanwhile
      return;
    }
    const int error = errno;
    detail::unregister_temporary(std::exchange(registration, -1));
    if (error != EEXIST) fail(name, "cannot create a temporary file in " + folder, error);
  }
  fail(name, "cannot create a temporary file in " + folder, EEXIST);
}

// Gives the O_TMPFILE file a temporary name, to be renamed over the destination.
void OutputFile::State::link_unnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporary_name(target);
    registration = detail::register_temporary(dir_fd, candidate);
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary = std::move(candidate);
      unnamed = false;
      return;
    }
    const int error = errno;
    detail::unregister_temporary(std::exchange(registration, -1));
    if (error != EEXIST) fail(name, "cannot name the temporary file in " + folder, error);
  }
  fail(name, "cannot name the temporary file in " + folder, EEXIST);
}

// A replaced file keeps its permissions; a new one has 0666 & ~umask from its creation.
void OutputFile::State::keep_permissions() {
  struct stat existing {};
  if (::fstatat(dir_fd, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd, existing.st_mode & 0777) != 0) {
    fail(name, "cannot set the permissions of the new file", errno);
  }
}

void OutputFile::State::put_in_place() {
  keep_permissions();  // again: the file may have changed since the temporary was made
  if (::fsync(fd) != 0) fail(name, "cannot write", errno);
  if (unnamed) link_unnamed();
  if (::close(std::exchange(fd, -1)) != 0) fail(name, "cannot write", errno);
  if (::renameat(dir_fd, temporary.c_str(), dir_fd, target.c_str()) != 0) {
    fail(name, "cannot rename the temporary file into place", errno);
  }
  temporary.clear();
  detail::unregister_temporary(std::exchange(registration, -1));
  if (dir_syncable) ::fsync(dir_fd);  // the rename itself on disk; the result is in place either way
}

OutputFile::OutputFile(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (path == "-") {
    s.name = "standard output";
    s.kind = Kind::StandardOutput;
    s.fd = STDOUT_FILENO;
    // What the program printed through stdio comes first.
    if (std::fflush(stdout) != 0) fail(s.name, "cannot write", errno);
    return;
  }
  s.name = path.string();
  if (path.empty()) fail("\"\"", "cannot write", ENOENT);
  s.resolve(path);
}

OutputFile::~OutputFile() = default;

void OutputFile::write(std::string_view bytes) {
  State& s = *state_;
  s.check();
  try {
    if (s.buffer.size() + bytes.size() <= kBufferSize) {
      if (s.buffer.capacity() < kBufferSize) s.buffer.reserve(kBufferSize);
      s.buffer.append(bytes);
      return;
    }
    s.flush();
    if (bytes.size() >= kBufferSize) {
      s.put(bytes);
    } else {
      s.buffer.append(bytes);
    }
  } catch (...) {
    s.failed();
    throw;
  }
}

void OutputFile::commit() {
  State& s = *state_;
  if (s.committed) return;
  s.check();
  try {
    s.flush();
    switch (s.kind) {
      case Kind::StandardOutput: break;
      case Kind::Stream:
        if (s.owns_fd && ::close(std::exchange(s.fd, -1)) != 0 && errno != EINTR) fail(s.name, "cannot write", errno);
        break;
      case Kind::Replace: s.put_in_place(); break;
    }
  } catch (...) {
    s.failed();
    throw;
  }
  s.committed = true;
}

const std::string& OutputFile::name() const { return state_->name; }

void write_output(std::string_view text, const std::filesystem::path& path) {
  OutputFile file(path.empty() ? std::filesystem::path("-") : path);
  file.write(text);
  file.commit();
}

}  // namespace norq_profile::support
