// The byte-level rules behind utf8.hpp, inline for the escapers of this library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace norq_profile::support::detail {

inline unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// Sequence length for a lead byte, and the range its second byte must lie in (which excludes
// overlong forms, surrogates and code points above U+10FFFF). Length 0: cannot start a sequence.
struct Lead {
  unsigned char length;
  unsigned char low;
  unsigned char high;
};

inline Lead lead(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};  // continuation byte, or a two-byte overlong lead
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

inline bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// `text` starts with a byte >= 0x80.
inline std::size_t multibyte_length(std::string_view text) {
  const Lead l = lead(byte_at(text, 0));
  if (l.length == 0 || text.size() < l.length) return 0;
  const unsigned char second = byte_at(text, 1);
  if (second < l.low || second > l.high) return 0;
  for (std::size_t k = 2; k < l.length; ++k) {
    if (!continuation(byte_at(text, k))) return 0;
  }
  return l.length;
}

// Length of the maximal subpart at the front of `text`, which starts a malformed sequence: the
// lead byte and the bytes after it that could still have continued it (at least 1).
inline std::size_t maximal_subpart(std::string_view text) {
  const Lead l = lead(byte_at(text, 0));
  if (l.length == 0 || text.size() < 2) return 1;
  const unsigned char second = byte_at(text, 1);
  if (second < l.low || second > l.high) return 1;
  std::size_t n = 2;
  while (n < l.length && n < text.size() && continuation(byte_at(text, n))) ++n;
  return n;
}

// Number of ASCII bytes at text[from...], eight at a time.
inline std::size_t ascii_run(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < text.size() && byte_at(text, i) < 0x80) ++i;
  return i - from;
}

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace norq_profile::support::detail
