/*
 * Gives the byte sources their behaviour: FileSource reads a file descriptor and retries a read
 * cut short by a signal, MemorySource hands out slices of a view, and DocumentSource decides on
 * its first read, from the first four bytes of its input, whether to pass the bytes through or
 * stream them through a zstd decoder. Plain bytes read to look at them wait in head_ and are
 * handed out before any more input. For zstd, Zstd holds the decoder, an input buffer of
 * ZSTD_DStreamInSize() bytes and the count of compressed bytes consumed, which gives the byte
 * offsets in error messages and input_used(). Faults are reported through fail_file and fail_text,
 * with the source's name.
 */
#include "byte_source.hpp"

#include "load_error.hpp"

#include <zstd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace norq_profile::io::detail {
namespace {

std::string system_message(int error) { return std::generic_category().message(error); }

bool starts_with_zstd_frame(std::string_view bytes) {
  if (bytes.size() < 4) return false;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  // The magic is little-endian; skippable frames are accepted too, since their magic varies in the
  // low bits that the mask clears.
  const std::uint32_t magic = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  return magic == ZSTD_MAGICNUMBER || (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

}  // namespace

FileSource::FileSource(const std::filesystem::path& path, std::string_view name) : name_(name) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) fail_file(name_, "cannot open the file: " + system_message(errno));
  struct stat status {};
  const int error = ::fstat(fd_, &status) == 0 ? 0 : errno;
  // The descriptor is closed here because the destructor does not run for an object whose
  // constructor throws.
  if (error != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd_);
    fail_file(name_, error != 0 ? "cannot read the file: " + system_message(error)
                                : std::string("cannot read the file: it is a directory"));
  }
  // Pipes and devices leave size_ empty, since their size is not known before they end.
  if (S_ISREG(status.st_mode)) size_ = static_cast<std::uint64_t>(status.st_size);
}

FileSource::~FileSource() { ::close(fd_); }

std::size_t FileSource::read(char* into, std::size_t count) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, count);
    // Short reads are passed on as they are; 0 means end of file.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail_file(name_, "cannot read the file: " + system_message(errno));
  }
}

std::size_t MemorySource::read(char* into, std::size_t count) {
  const std::size_t n = std::min(count, rest_.size());
  if (n > 0) std::memcpy(into, rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

// The decoder, and the compressed bytes it is working through.
struct DocumentSource::Zstd {
  Zstd() : context(ZSTD_createDCtx(), ZSTD_freeDCtx), chunk_size(ZSTD_DStreamInSize()),
           chunk(std::make_unique_for_overwrite<char[]>(chunk_size)) {
    if (!context) throw std::bad_alloc();
  }

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context;
  std::size_t chunk_size;
  std::unique_ptr<char[]> chunk;
  ZSTD_inBuffer in{nullptr, 0, 0};
  std::uint64_t consumed = 0;  // compressed bytes before the current chunk
  // The last return of ZSTD_decompressStream, which is 0 once a frame is complete.
  std::size_t pending = 0;     // non-zero: inside a frame that has not ended
  // When the last call filled the caller's buffer, the decoder is called again even with no input
  // left, as it may still hold output.
  bool output_full = false;
  bool ended = false;
};

DocumentSource::DocumentSource(ByteSource& input, Compression compression, std::string_view name)
    : input_(input), compression_(compression), name_(name) {}

DocumentSource::~DocumentSource() = default;

void DocumentSource::start() {
  started_ = true;
  // Four bytes hold the zstd magic; a pipe may give them in pieces.
  char head[4];
  std::size_t got = 0;
  // The loop stops short of four bytes only at the end of the input.
  while (got < sizeof head) {
    const std::size_t n = input_.read(head + got, sizeof head - got);
    if (n == 0) break;
    got += n;
  }
  const std::string_view bytes(head, got);
  const bool magic = starts_with_zstd_frame(bytes);
  if (compression_ == Compression::None && magic) {
    fail_text(name_, Place{}, {}, "the file is zstd-compressed (expected its name to end in .zst)");
  }
  if (compression_ == Compression::Zstd || (compression_ == Compression::ByMagic && magic)) {
    zstd_ = std::make_unique<Zstd>();
    Zstd& z = *zstd_;
    std::memcpy(z.chunk.get(), head, got);
    // The head alone is no chunk: the decoder would take it whole and name later faults after it.
    if (got == sizeof head) got += input_.read(z.chunk.get() + got, z.chunk_size - got);
    z.in = {z.chunk.get(), got, 0};
    // An empty input is marked ended at once, so the first read() reports the file as empty.
    z.ended = got == 0;
    return;
  }
  head_.assign(bytes);
}

std::size_t DocumentSource::read(char* into, std::size_t count) {
  if (!started_) start();
  if (!zstd_) {
    if (head_.empty()) return input_.read(into, count);
    const std::size_t n = std::min(count, head_.size());
    std::memcpy(into, head_.data(), n);
    head_.erase(0, n);
    return n;
  }
  Zstd& z = *zstd_;
  for (;;) {
    if (z.in.pos == z.in.size && !z.output_full) {
      if (!z.ended) {
        // consumed moves past the used chunk before the next one is read, so consumed + in.pos is
        // the offset of the next compressed byte; e.g. a fault 30 bytes into a second chunk after
        // a 100-byte first chunk is reported at byte 130.
        z.consumed += z.in.size;
        const std::size_t got = input_.read(z.chunk.get(), z.chunk_size);
        z.in = {z.chunk.get(), got, 0};
        if (got > 0) continue;
        z.ended = true;
      }
      // Also reached for Compression::Zstd with an empty input, since start() marks such an input
      // ended without counting any bytes.
      if (z.consumed == 0) fail_file(name_, "the file is empty (expected a zstd-compressed norq-profile document)");
      if (z.pending != 0) {
        fail_file(name_, "byte " + std::to_string(z.consumed) +
                             ": truncated zstd stream (the file ends inside a compressed frame)");
      }
      return 0;
    }
    ZSTD_outBuffer out{into, count, 0};
    const std::size_t result = ZSTD_decompressStream(z.context.get(), &out, &z.in);
    if (ZSTD_isError(result)) {
      fail_file(name_, "byte " + std::to_string(z.consumed + z.in.pos) + ": corrupt zstd stream (" +
                           ZSTD_getErrorName(result) + ")");
    }
    z.pending = result;
    // A full output may leave more behind in the decoder even when the input is used up.
    z.output_full = out.pos == out.size;
    // An empty output, such as one that only consumed a frame header, loops round, so 0 is
    // returned only at the true end.
    if (out.pos > 0) return out.pos;
  }
}

std::uint64_t DocumentSource::input_used(std::uint64_t document_offset) const {
  // Without zstd the document is the input byte for byte, so its offset is the input offset.
  return zstd_ ? zstd_->consumed + zstd_->in.pos : document_offset;
}

std::optional<std::uint64_t> DocumentSource::expected_size() const {
  const std::optional<std::uint64_t> input = input_.size();
  // Before the first read the setting has to stand in for the sniffed magic, and ByMagic counts as
  // compressed; e.g. a 10 MB input is then expected to hold 160 MB.
  const bool compressed = started_ ? zstd_ != nullptr : compression_ != Compression::None;
  // Profiles compress about ten times; a window sized from this grows if the guess is short.
  if (input && compressed) return *input * 16;
  return input;
}

}  // namespace norq_profile::io::detail
