// Writing profiles: the deterministic JSON text, and files holding it plain or zstd-compressed.
#pragma once

#include <norq_package/profile.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace norq_profile::io::detail {

// Appends the JSON text of `report` to `out`. When `drain` is given it is handed `out` whenever a
// chunk is full, to take the text away; the caller takes what is left. Throws std::invalid_argument
// naming the field of a record that could not be read back.
void write_profile_json(const norq_package::profile::ProfileReport& report, std::string& out,
                        const std::function<void(std::string&)>* drain);

// ".zst" suffix: zstd-compressed as it is written. Through support::OutputFile: whole or not at all.
void write_profile_file(const norq_package::profile::ProfileReport& report, const std::filesystem::path& path);

}  // namespace norq_profile::io::detail
