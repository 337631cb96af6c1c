// Reading and writing profiles: "norq-profile" JSON documents, plain or zstd-compressed, and the
// compact binary format (".norq"); docs/profile-format.md.
#pragma once

#include <norq_package/profile.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norq_profile::io {

// Any reason a profile could not be loaded. what() is the whole one-line message:
// "<file>:<line>:<column>: <field path>: <what was expected>". The field path is left out for
// faults of the document as a whole, and line and column where the file has none (a missing
// file, a corrupt .zst stream, which names the byte offset instead).
class ProfileFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Progress is counted in bytes of the file as it is stored: for a ".zst" file, the compressed bytes
// the decoder has taken so far against the compressed file's size, since a zstd stream need not
// declare the size of what it holds and is decompressed only once. The values never go backwards,
// and the last call reports bytes_done == bytes_total. Not called for an unreadable file, nor
// before the last call for an input whose size is unknown until it ends (a pipe).
struct LoadOptions {
  std::function<void(std::uint64_t bytes_done, std::uint64_t bytes_total)> progress;
  // Threads that read tiles at once; 0: one per core. The records, and the error a faulty file
  // gives, are the same whatever the number.
  unsigned jobs = 0;
};

// Loads a profile file. Its first bytes tell the binary format, whatever the name; otherwise it is
// JSON, and a ".zst" suffix means zstd-compressed. The file is read once, front to back, whatever
// it is (a pipe too). Throws ProfileFormatError for a missing or unreadable file and for the first
// fault of its content; never returns a partial profile.
norq_package::profile::ProfileReport load_profile(const std::filesystem::path& path,
                                                  const LoadOptions& options = {});

// Parses a document already in memory; `file_name` is used in error messages. For tests and fuzzing.
norq_package::profile::ProfileReport parse_profile(std::string_view json, std::string_view file_name);

// Like parse_profile, for bytes that may also be zstd-compressed JSON or the binary format (told by
// the magic at their start); errors are those load_profile gives for such a file.
norq_package::profile::ProfileReport parse_profile_bytes(std::string_view bytes,
                                                         std::string_view file_name);

// Deterministic JSON text of the profile: the same records always give the same bytes.
// Throws std::invalid_argument when a text is not valid UTF-8 or an enumeration holds a value
// outside its list, since such a file could not be read back.
std::string profile_to_json(const norq_package::profile::ProfileReport& report);

// ".norq" suffix: the binary format; ".zst": zstd-compressed JSON; anything else JSON. Written
// through norq_profile::support::OutputFile: a file is replaced only once complete, and a failure
// never leaves a half-written file; "-" is standard output. Throws std::runtime_error (or a subclass) with a message naming the file on failure.
void save_profile(const norq_package::profile::ProfileReport& report,
                  const std::filesystem::path& path);

// Reads a profile in any format load_profile reads and writes it in the format the output's suffix
// names, as save_profile does, a tile at a time: the whole profile is never held. The output is
// written whole or not at all, so converting a file onto itself is safe. JSON output waits for the
// clock, which a reader may give only at the end, in an unnamed temporary file ($TMPDIR).
// Throws ProfileFormatError for a fault of the input, std::invalid_argument for records that could
// not be read back from the output, std::runtime_error (or a subclass) for a failed write.
void convert_profile(const std::filesystem::path& in, const std::filesystem::path& out,
                     const LoadOptions& options = {});

}  // namespace norq_profile::io
