// Telling a profile's format by its first bytes, for loading and converting alike.
#pragma once

#include "byte_source.hpp"
#include "profile_sink.hpp"

#include <norq_profile_io/profile_file.hpp>

#include <filesystem>
#include <string_view>

namespace norq_profile::io::detail {

// Reads a whole profile from `input` into `sink`: the binary format when the input starts with its
// magic, JSON otherwise, compressed as `json_compression` says.
void read_profile(ByteSource& input, Compression json_compression, std::string_view name, const LoadOptions& options,
                  ProfileSink& sink);

// How a JSON profile file of this name is compressed: ".zst", zstd.
Compression json_compression_for(const std::filesystem::path& path);

}  // namespace norq_profile::io::detail
