// convert_profile: one reader hands tiles to one writer, a tile at a time.
#include <norq_profile_io/compressed_output.hpp>
#include <norq_profile_io/profile_file.hpp>

#include "binary_writer.hpp"
#include "byte_source.hpp"
#include "profile_file_dispatch.hpp"
#include "profile_sink.hpp"
#include "profile_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace norq_profile::io {
namespace {

using norq_package::profile::TileProfile;

std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::generic_category().message(errno));
}

// An unnamed temporary file in the temporary folder ($TMPDIR), gone once closed or the process dies.
class Spool {
 public:
  Spool() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      // A file system without O_TMPFILE: a named file, unlinked at once.
      std::string name = (folder / "norq-profile-XXXXXX").string();
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ < 0) throw system_error("cannot make a temporary file in " + folder.string());
      ::unlink(name.c_str());
    }
  }
  ~Spool() { ::close(fd_); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw system_error("cannot write a temporary file");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Everything written, from the start, in pieces.
  template <typename Take>
  void replay(Take&& take) {
    if (::lseek(fd_, 0, SEEK_SET) < 0) throw system_error("cannot read a temporary file");
    std::string buffer(std::size_t{1} << 20, '\0');
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw system_error("cannot read a temporary file");
      if (n == 0) return;
      take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
  }

 private:
  int fd_ = -1;
};

// JSON starts with clock_hz, which a reader may give only at the end: the tiles' text waits in a
// spool file, never in memory, and follows the header once the clock is known.
class JsonSink final : public detail::ProfileSink {
 public:
  explicit JsonSink(CompressedOutput& output) : output_(output), writer_(text_, &drain_) {}

  void tile(TileProfile&& tile) override { writer_.tile(tile); }

  void finish(std::uint64_t clock_hz) override {
    spool_.write(text_);
    std::string head;
    detail::JsonProfileWriter header(head, nullptr);
    header.begin(clock_hz);
    output_.write(head);
    spool_.replay([&](std::string_view bytes) { output_.write(bytes); });
    text_.clear();
    writer_.end();
    output_.write(text_);
  }

 private:
  CompressedOutput& output_;
  Spool spool_;
  std::string text_;
  const std::function<void(std::string&)> drain_ = [this](std::string& text) {
    spool_.write(text);
    text.clear();
  };
  detail::JsonProfileWriter writer_;
};

class BinarySink final : public detail::ProfileSink {
 public:
  explicit BinarySink(CompressedOutput& output)
      : writer_([&output](std::string_view bytes) { output.write(bytes); }) {}

  void tile(TileProfile&& tile) override { writer_.tile(tile); }
  void finish(std::uint64_t clock_hz) override { writer_.finish(clock_hz); }

 private:
  detail::BinaryWriter writer_;
};

}  // namespace

void convert_profile(const std::filesystem::path& in, const std::filesystem::path& out, const LoadOptions& options) {
  const std::string name = in.string();
  detail::FileSource input(in, name);
  const bool binary = detail::is_binary_profile_path(out);
  CompressedOutput output(out, binary || out.extension() != ".zst" ? Compression::None : Compression::Zstd);
  try {
    if (binary) {
      BinarySink sink(output);
      detail::read_profile(input, detail::json_compression_for(in), name, options, sink);
    } else {
      JsonSink sink(output);
      detail::read_profile(input, detail::json_compression_for(in), name, options, sink);
    }
  } catch (const std::invalid_argument& error) {
    // Only a writer refuses records this way: a reader's faults are ProfileFormatError.
    throw std::invalid_argument(output.name() + ": cannot write the profile: " + error.what());
  }
  output.commit();
}

}  // namespace norq_profile::io
