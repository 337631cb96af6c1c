// Where a profile's bytes come from: a file or a pipe, or memory; and the document they hold,
// passed through or decompressed from a zstd stream. Each is read front to back, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norq_profile::io::detail {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `count` bytes; 0 only at the end.
  virtual std::size_t read(char* into, std::size_t count) = 0;
  // The input's size; nullopt when it cannot be known before it ends (a pipe).
  virtual std::optional<std::uint64_t> size() const = 0;
};

// A file, or anything else that can be opened and read: a pipe, a device.
class FileSource final : public ByteSource {
 public:
  // Throws ProfileFormatError naming the file when it cannot be opened or is a directory.
  FileSource(const std::filesystem::path& path, std::string_view name);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t read(char* into, std::size_t count) override;
  std::optional<std::uint64_t> size() const override { return size_; }

 private:
  std::string name_;
  int fd_ = -1;
  std::optional<std::uint64_t> size_;  // a regular file's size when it was opened
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : rest_(bytes), size_(bytes.size()) {}
  std::size_t read(char* into, std::size_t count) override;
  std::optional<std::uint64_t> size() const override { return size_; }

 private:
  std::string_view rest_;
  std::uint64_t size_;
};

enum class Compression {
  None,     // JSON text; a zstd stream is refused, as a file misnamed
  Zstd,     // a zstd stream
  ByMagic,  // a zstd stream when it starts with the zstd frame magic, JSON text otherwise
};

// The JSON document held in an input: its bytes as they are, or decompressed as they are asked for.
class DocumentSource final : public ByteSource {
 public:
  DocumentSource(ByteSource& input, Compression compression, std::string_view name);
  ~DocumentSource() override;
  DocumentSource(const DocumentSource&) = delete;
  DocumentSource& operator=(const DocumentSource&) = delete;

  // Throws ProfileFormatError for a corrupt or truncated stream, naming its byte offset.
  std::size_t read(char* into, std::size_t count) override;
  // The input's size: a compressed document's own size is known only once it is read.
  std::optional<std::uint64_t> size() const override { return input_.size(); }
  // How much of the input has been used once the document is read up to `document_offset`. A zstd
  // stream cannot tell which compressed byte made which document byte: it gives the compressed
  // bytes taken so far.
  std::uint64_t input_used(std::uint64_t document_offset) const;
  // The document's likely size, to size buffers by; nullopt when nothing tells.
  std::optional<std::uint64_t> expected_size() const;

 private:
  struct Zstd;

  // Reads the first bytes, which tell what the input holds.
  void start();

  ByteSource& input_;
  Compression compression_;
  std::string name_;
  bool started_ = false;
  std::string head_;  // plain text read to look at it, handed out before the rest
  std::unique_ptr<Zstd> zstd_;
};

}  // namespace norq_profile::io::detail
