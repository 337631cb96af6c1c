/*
 * Writes an output file either plainly or through a streaming zstd or gzip compressor, chosen by
 * the caller or from the file's extension. CompressedOutput owns a State holding the OutputFile
 * and at most one writer, and every write is forwarded to that writer, or to the file when there
 * is none. commit ends the compressed stream with an empty last write and then commits the file.
 * After that, any further write throws.
 */
#include <norq_profile_io/compressed_output.hpp>

#include <norq_profile_support/output_file.hpp>

#define ZLIB_CONST
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace norq_profile::io {
namespace {

// zlib's default. On a trace, level 1 takes a third of the time but writes a quarter more.
constexpr int gzip_level = 6;
// This is zstd's usual default level.
constexpr int zstd_level = 3;

// Compresses into one zstd frame as the bytes come, straight into the file.
class ZstdWriter {
 public:
  // The output buffer is sized by ZSTD_CStreamOutSize, so one pass can flush at least one full
  // block.
  explicit ZstdWriter(support::OutputFile& file)
      : file_(file), context_(ZSTD_createCCtx(), ZSTD_freeCCtx), size_(ZSTD_CStreamOutSize()),
        buffer_(std::make_unique_for_overwrite<char[]>(size_)) {
    if (!context_) throw std::bad_alloc();
    ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, zstd_level);
    // The checksum lets a reader tell a damaged file from a valid one.
    ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_checksumFlag, 1);
  }

  // `last`: the bytes end the frame.
  void write(std::string_view bytes, bool last) {
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer out{buffer_.get(), size_, 0};
      // With ZSTD_e_continue the call may hold input back, so the loop runs until every input byte
      // is taken. With ZSTD_e_end, `remaining` counts bytes still to flush, and the frame is
      // complete only at 0.
      const std::size_t remaining = ZSTD_compressStream2(context_.get(), &out, &in, mode);
      if (ZSTD_isError(remaining)) {
        throw std::runtime_error(file_.name() + ": cannot compress: " + ZSTD_getErrorName(remaining));
      }
      // Each pass writes what it produced, even zero bytes, before deciding whether to go round
      // again.
      file_.write({buffer_.get(), out.pos});
      if (last ? remaining == 0 : in.pos == in.size) return;
    }
  }

 private:
  support::OutputFile& file_;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context_;
  std::size_t size_;
  std::unique_ptr<char[]> buffer_;
};

// Compresses into one gzip member as the bytes come, straight into the file.
class GzipWriter {
 public:
  // The output buffer is 64 KiB (size below).
  explicit GzipWriter(support::OutputFile& file) : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(size)) {
    // 15 + 16: the largest window, with a gzip header and trailer rather than zlib's.
    const int status = deflateInit2(&stream_, gzip_level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK) fail(status);
  }
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  ~GzipWriter() { deflateEnd(&stream_); }

  // `last`: the bytes end the member.
  void write(std::string_view bytes, bool last) {
    // zlib counts input in unsigned int; larger inputs go in parts.
    constexpr std::size_t largest = std::numeric_limits<uInt>::max();
    // The do-while runs once even for empty `bytes`, which is how commit's empty last write
    // reaches Z_FINISH. A 5 GiB write with a 32-bit uInt goes in as 4294967295 bytes followed by
    // the rest.
    do {
      const std::size_t part = std::min(bytes.size(), largest);
      stream_.next_in = reinterpret_cast<const Bytef*>(bytes.data());
      stream_.avail_in = static_cast<uInt>(part);
      bytes.remove_prefix(part);
      // Only the final part of the last write finishes the member. Earlier parts use Z_NO_FLUSH.
      const int flush = last && bytes.empty() ? Z_FINISH : Z_NO_FLUSH;
      for (;;) {
        stream_.next_out = reinterpret_cast<Bytef*>(buffer_.get());
        stream_.avail_out = static_cast<uInt>(size);
        const int status = deflate(&stream_, flush);
        // Z_BUF_ERROR only means no progress was possible in this call, as when the input is
        // empty, so it is not a fault.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) fail(status);
        file_.write({buffer_.get(), size - stream_.avail_out});
        // Without finishing, a full output buffer may hide more pending output, so the loop stops
        // only once all input is taken and the buffer came back with room.
        if (flush == Z_FINISH ? status == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0) break;
      }
    } while (!bytes.empty());
  }

 private:
  static constexpr std::size_t size = std::size_t{64} << 10;

  [[noreturn]] void fail(int status) const {
    throw std::runtime_error(file_.name() + ": cannot compress: " + (stream_.msg != nullptr ? stream_.msg : zError(status)));
  }

  support::OutputFile& file_;
  z_stream stream_{};
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

// The comparison is exact on the last extension. "trace.json.gz" gives Gzip, while ".GZ" or
// ".gzip" gives None.
Compression compression_for(const std::filesystem::path& path) {
  const std::filesystem::path suffix = path.extension();
  if (suffix == ".gz") return Compression::Gzip;
  if (suffix == ".zst") return Compression::Zstd;
  return Compression::None;
}

struct CompressedOutput::State {
  explicit State(const std::filesystem::path& path) : file(path) {}

  void put(std::string_view bytes, bool last) {
    if (zstd) {
      zstd->write(bytes, last);
    } else if (gzip) {
      gzip->write(bytes, last);
    } else {
      file.write(bytes);
    }
  }

  // The file is declared before the writers, so it is destroyed after them, and the writers hold
  // references to it.
  support::OutputFile file;
  std::unique_ptr<ZstdWriter> zstd;
  std::unique_ptr<GzipWriter> gzip;
  bool ended = false;
};

CompressedOutput::CompressedOutput(const std::filesystem::path& path, Compression compression)
    : state_(std::make_unique<State>(path)) {
  // At most one of the two is set. Compression::None leaves both null, so put writes straight to
  // the file.
  if (compression == Compression::Zstd) state_->zstd = std::make_unique<ZstdWriter>(state_->file);
  if (compression == Compression::Gzip) state_->gzip = std::make_unique<GzipWriter>(state_->file);
}

CompressedOutput::~CompressedOutput() = default;

void CompressedOutput::write(std::string_view bytes) {
  if (state_->ended) throw support::OutputError(state_->file.name() + ": written after it was committed");
  state_->put(bytes, false);
}

// The stream is ended only once, so a second commit only commits the file again. If the final put
// throws, `ended` stays false.
void CompressedOutput::commit() {
  if (!state_->ended) {
    state_->put({}, true);
    state_->ended = true;
  }
  state_->file.commit();
}

const std::string& CompressedOutput::name() const { return state_->file.name(); }

}  // namespace norq_profile::io
