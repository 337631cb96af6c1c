/*
 * Turns text and numbers into the strings the report writes. append_html escapes markup
 * characters, replaces control bytes and repairs malformed UTF-8. grouped and compact format
 * integers and axis values; the page script's compact matches this one. base64 packs bytes for the
 * script to read back with atob. The functions share no state.
 */
#include "text.hpp"

#include <norq_profile_support/utf8.hpp>

#include <fmt/format.h>

#include <cmath>

namespace norq_profile::report::detail {

void append_html(std::string& out, std::string_view text) {
  // The escapes are ASCII, which never belongs to a multi-byte sequence or a malformed run, so the
  // text between them can be handed to the UTF-8 rule piece by piece.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string_view escape;
    switch (c) {
      case '&': escape = "&amp;"; break;
      case '<': escape = "&lt;"; break;
      case '>': escape = "&gt;"; break;
      case '"': escape = "&quot;"; break;
      case '\'': escape = "&#39;"; break;
      default:
        // Control characters are not allowed in HTML text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') escape = "\xEF\xBF\xBD";
    }
    if (escape.empty()) continue;
    // Flush the unescaped run before the escape so the order holds, e.g. "a<b" becomes "a" then
    // "&lt;" then "b".
    support::append_utf8_replacing(out, text.substr(run, i - run));
    out.append(escape);
    run = i + 1;
  }
  // The tail after the last escape, or the whole text when nothing needed escaping.
  support::append_utf8_replacing(out, text.substr(run));
}

std::string grouped(std::uint64_t value) {
  std::string digits = fmt::format("{}", value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever a multiple of three digits remains: for 1234567 that is before index 1
    // and index 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string compact(double value) {
  static constexpr std::string_view suffixes[] = {"", "k", "M", "G", "T", "P"};
  std::size_t index = 0;
  double scaled = value;
  // 999.5 is the bound so a value that would round to "1000" moves up a suffix instead: 999.6
  // prints "1.00k".
  while (std::fabs(scaled) >= 999.5 && index + 1 < std::size(suffixes)) {
    scaled /= 1000.0;
    ++index;
  }
  if (index == 0 && scaled == std::floor(scaled)) return fmt::format("{}", static_cast<long long>(scaled));
  // These bounds keep three significant digits after rounding: 1234567 scales to 1.234567 with
  // "M", so two decimals, "1.23M".
  const int decimals = std::fabs(scaled) >= 99.95 ? 0 : std::fabs(scaled) >= 9.995 ? 1 : 2;
  return fmt::format("{:.{}f}{}", scaled, decimals, suffixes[index]);
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (const int shift : {18, 12, 6, 0}) out.push_back(alphabet[(n >> shift) & 63]);
  }
  // One leftover byte gives two characters and "==", two give three characters and "=": 4 bytes
  // make 8 characters.
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (left == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(left == 2 ? alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace norq_profile::report::detail
