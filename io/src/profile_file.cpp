// The entry points. Every read goes one way: a source, what its first bytes say it holds, and one
// pass over it: the binary reader (binary_reader.hpp) or the JSON document reader (document_reader.hpp).
#include <norq_profile_io/profile_file.hpp>

#include "binary_format.hpp"
#include "binary_reader.hpp"
#include "byte_source.hpp"
#include "document_reader.hpp"
#include "profile_file_dispatch.hpp"
#include "profile_writer.hpp"

#include <string>

namespace norq_profile::io {

using norq_package::profile::ProfileReport;
using norq_package::profile::TileProfile;

namespace detail {
namespace {

// The bytes read to tell the format, then the rest of the input.
class HeadThenRest final : public ByteSource {
 public:
  HeadThenRest(std::string_view head, ByteSource& rest) : head_(head), rest_(rest) {}

  // A read that takes the head goes on into the rest, so that readers see the reads they would
  // have seen without it.
  std::size_t read(char* into, std::size_t count) override {
    const std::size_t n = std::min(count, head_.size());
    std::copy_n(head_.data(), n, into);
    head_.remove_prefix(n);
    return n == count ? n : n + rest_.read(into + n, count - n);
  }
  std::optional<std::uint64_t> size() const override { return rest_.size(); }

 private:
  std::string_view head_;
  ByteSource& rest_;
};

class ReportSink final : public ProfileSink {
 public:
  void tile(TileProfile&& tile) override { report.tiles.push_back(std::move(tile)); }
  void finish(std::uint64_t clock_hz) override { report.clock_hz = clock_hz; }

  ProfileReport report;
};

// The first bytes of an input, read to tell its format, and given back to the JSON reader.
class FormatProbe {
 public:
  explicit FormatProbe(ByteSource& input) : input_(input) {
    while (size_ < sizeof head_) {
      const std::size_t n = input_.read(head_ + size_, sizeof head_ - size_);
      if (n == 0) break;
      size_ += n;
    }
  }
  // The magic decides, whatever the name says: a renamed .norq file still loads.
  bool binary() const { return starts_with_binary_magic(std::string_view(head_, size_)); }
  // The whole input again, for the JSON reader.
  HeadThenRest whole() { return HeadThenRest(std::string_view(head_, size_), input_); }

 private:
  ByteSource& input_;
  char head_[binary_magic.size()];
  std::size_t size_ = 0;
};

}  // namespace

void read_profile(ByteSource& input, Compression json_compression, std::string_view name, const LoadOptions& options,
                  ProfileSink& sink) {
  FormatProbe probe(input);
  if (probe.binary()) return read_binary(input, name, options, sink);
  HeadThenRest whole = probe.whole();
  DocumentSource document(whole, json_compression, name);
  read_document(document, name, options, sink);
}

namespace {

// The JSON reader's own whole-profile path where the input is JSON.
ProfileReport read_report(ByteSource& input, Compression json_compression, std::string_view name,
                          const LoadOptions& options) {
  FormatProbe probe(input);
  if (probe.binary()) {
    ReportSink sink;
    read_binary(input, name, options, sink);
    return std::move(sink.report);
  }
  HeadThenRest whole = probe.whole();
  DocumentSource document(whole, json_compression, name);
  return read_document(document, name, options);
}

}  // namespace

Compression json_compression_for(const std::filesystem::path& path) {
  return path.extension() == ".zst" ? Compression::Zstd : Compression::None;
}

}  // namespace detail

ProfileReport load_profile(const std::filesystem::path& path, const LoadOptions& options) {
  const std::string name = path.string();
  detail::FileSource file(path, name);
  return detail::read_report(file, detail::json_compression_for(path), name, options);
}

ProfileReport parse_profile(std::string_view json, std::string_view file_name) {
  detail::MemorySource memory(json);
  detail::DocumentSource document(memory, detail::Compression::None, file_name);
  return detail::read_document(document, file_name, {});
}

ProfileReport parse_profile_bytes(std::string_view bytes, std::string_view file_name) {
  detail::MemorySource memory(bytes);
  return detail::read_report(memory, detail::Compression::ByMagic, file_name, {});
}

std::string profile_to_json(const ProfileReport& report) {
  std::string out;
  detail::write_profile_json(report, out, nullptr);
  return out;
}

void save_profile(const ProfileReport& report, const std::filesystem::path& path) {
  detail::write_profile_file(report, path);
}

}  // namespace norq_profile::io
