// What the binary profile format's reader and writer agree on beyond the schema (io/schema/profile.fbs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norq_profile::io::detail {

// The file's first bytes. The high first byte and the CR LF / LF pair catch a file mangled as text,
// and tell it from JSON and from a zstd stream.
inline constexpr std::string_view binary_magic{"\x89NQP\r\n\x1a\n", 8};

// A reader refuses a higher major version; a higher minor version only adds fields it may ignore.
inline constexpr std::uint16_t binary_major_version = 1;
inline constexpr std::uint16_t binary_minor_version = 0;

// A chunk is closed after the tile that brings it to this many samples, so that chunks are a few
// MiB: small enough to decode in parallel and to keep the reader's memory low, large enough that a
// string table is shared widely.
inline constexpr std::size_t chunk_samples = std::size_t{1} << 16;
// A tile that alone reaches this many samples is split across chunks (Tile.continued).
inline constexpr std::size_t split_tile_samples = 8 * chunk_samples;
// Texts per chunk likewise, in bytes, far inside a FlatBuffer's 2 GiB.
inline constexpr std::size_t chunk_text_bytes = std::size_t{64} << 20;
inline constexpr std::size_t split_text_bytes = std::size_t{512} << 20;
inline constexpr std::size_t max_text_bytes = std::size_t{256} << 20;

inline bool starts_with_binary_magic(std::string_view head) { return head.substr(0, binary_magic.size()) == binary_magic; }

}  // namespace norq_profile::io::detail
