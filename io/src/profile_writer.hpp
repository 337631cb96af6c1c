// Writing profiles: the deterministic JSON text, whole or a tile at a time, and files holding a
// profile as JSON (plain or zstd-compressed) or in the binary format, told by the suffix.
#pragma once

#include <norq_package/profile.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace norq_profile::io::detail {

// The checks every writer makes, so that no file is written that could not be read back. Each
// throws std::invalid_argument naming the field, e.g. "tiles[3].samples[17].step.kernel: text is
// not valid UTF-8 (at byte 2)". `entry` is the metadata index for metadata texts, npos otherwise.
void check_text(std::string_view value, std::size_t tile, std::size_t sample, std::string_view field,
                std::size_t entry = std::string_view::npos);
std::string_view step_kind_name(norq_package::profile::StepKind kind, std::size_t tile, std::size_t sample);
std::string_view activity_kind_name(norq_package::profile::ExchangeActivityKind kind, std::size_t tile,
                                    std::size_t sample, std::size_t activity);

// The JSON text a tile at a time: begin(), tile() for each tile in order, end(). Appends to `out`;
// when `drain` is given it is handed `out` whenever a chunk is full, to take the text away, and the
// caller takes what is left. The whole gives the same bytes as write_profile_json.
class JsonProfileWriter {
 public:
  JsonProfileWriter(std::string& out, const std::function<void(std::string&)>* drain) : out_(out), drain_(drain) {}

  void begin(std::uint64_t clock_hz);
  // Throws std::invalid_argument naming the field of a record that could not be read back.
  void tile(const norq_package::profile::TileProfile& tile);
  void end();

 private:
  void number(std::uint64_t value);
  void text(std::string_view value, std::size_t sample, std::string_view field,
            std::size_t entry = std::string_view::npos);
  void write_sample(const norq_package::profile::CycleSample& sample, std::size_t s);

  std::string& out_;
  const std::function<void(std::string&)>* drain_;
  std::size_t tiles_ = 0;
};

// Appends the JSON text of `report` to `out`, draining it as JsonProfileWriter does.
void write_profile_json(const norq_package::profile::ProfileReport& report, std::string& out,
                        const std::function<void(std::string&)>* drain);

// Whether a file name asks for the binary format (".norq").
bool is_binary_profile_path(const std::filesystem::path& path);

// ".norq" suffix: the binary format; ".zst": zstd-compressed JSON; anything else JSON. Through
// support::OutputFile: whole or not at all.
void write_profile_file(const norq_package::profile::ProfileReport& report, const std::filesystem::path& path);

}  // namespace norq_profile::io::detail
