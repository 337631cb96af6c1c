// Writing the binary profile format (".norq"; docs/profile-format.md), a tile at a time.
#pragma once

#include <norq_package/profile.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace norq_profile::io::detail {

// Magic and header at once, then tile() for each tile in order, then finish(): the end record.
// Neither the tile count nor the clock need be known before the end. The same records give the
// same bytes, however they are handed in.
class BinaryWriter {
 public:
  explicit BinaryWriter(std::function<void(std::string_view)> write);
  ~BinaryWriter();
  BinaryWriter(const BinaryWriter&) = delete;
  BinaryWriter& operator=(const BinaryWriter&) = delete;

  // Throws std::invalid_argument naming the field of a record that could not be read back.
  void tile(const norq_package::profile::TileProfile& tile);
  void finish(std::uint64_t clock_hz);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Through support::OutputFile: whole or not at all.
void write_binary_profile_file(const norq_package::profile::ProfileReport& report, const std::filesystem::path& path);

}  // namespace norq_profile::io::detail
