// The entry points. Every read goes one way: a source, the document it holds, and one pass over
// that document (document_reader.hpp).
#include <norq_profile_io/profile_file.hpp>

#include "byte_source.hpp"
#include "document_reader.hpp"
#include "profile_writer.hpp"

#include <string>

namespace norq_profile::io {

using norq_package::profile::ProfileReport;

ProfileReport load_profile(const std::filesystem::path& path, const LoadOptions& options) {
  const std::string name = path.string();
  detail::FileSource file(path, name);
  detail::DocumentSource document(
      file, path.extension() == ".zst" ? detail::Compression::Zstd : detail::Compression::None, name);
  return detail::read_document(document, name, options);
}

ProfileReport parse_profile(std::string_view json, std::string_view file_name) {
  detail::MemorySource memory(json);
  detail::DocumentSource document(memory, detail::Compression::None, file_name);
  return detail::read_document(document, file_name, {});
}

ProfileReport parse_profile_bytes(std::string_view bytes, std::string_view file_name) {
  detail::MemorySource memory(bytes);
  detail::DocumentSource document(memory, detail::Compression::ByMagic, file_name);
  return detail::read_document(document, file_name, {});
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
