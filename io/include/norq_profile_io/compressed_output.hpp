// Output files compressed as they are written, whole or not at all.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace norq_profile::io {

enum class Compression {
  None,
  Gzip,  // one gzip member (RFC 1952), as gzip and zcat read it
  Zstd,  // one zstd frame with a content checksum, as zstd and the profile loader read it
};

// What a file name asks for: ".gz" gzip, ".zst" zstd, anything else (and "-") none.
Compression compression_for(const std::filesystem::path& path);

// Bytes compressed as they come and written through norq_profile::support::OutputFile: a file is
// replaced only once complete and never left half-written, "-" is standard output, a device or
// FIFO is written in place. Memory stays at the compressor's window and one output buffer,
// whatever the size written.
class CompressedOutput {
 public:
  // Throws support::OutputError when the destination cannot be opened.
  CompressedOutput(const std::filesystem::path& path, Compression compression);
  CompressedOutput(const CompressedOutput&) = delete;
  CompressedOutput& operator=(const CompressedOutput&) = delete;
  // Without commit(): nothing is put in place (see OutputFile).
  ~CompressedOutput();

  // Throws support::OutputError (BrokenPipe when the reader went away), or std::runtime_error
  // naming the file when the compressor fails.
  void write(std::string_view bytes);
  // Ends the compressed stream, then commits the file. Only the first call does work.
  void commit();
  // The destination for messages: the path as given, or "standard output" for "-".
  const std::string& name() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norq_profile::io
