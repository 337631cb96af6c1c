/*
 * Checks and repairs UTF-8 text by skipping runs of ASCII bytes in bulk and checking each
 * multibyte sequence against the byte rules of utf8_rules.hpp. invalid_utf8_at returns the offset
 * of the first bad sequence, or npos when there is none. append_utf8_replacing copies the text and
 * replaces each maximal malformed subpart with U+FFFD.
 */
#include <norq_profile_support/utf8.hpp>

#include "utf8_rules.hpp"

namespace norq_profile::support {

std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  if (detail::byte_at(text, 0) < 0x80) return 1;
  return detail::multibyte_length(text);
}

std::size_t invalid_utf8_at(std::string_view text) {
  std::size_t i = 0;
  while (true) {
    i += detail::ascii_run(text, i);
    if (i == text.size()) return std::string_view::npos;
    const std::size_t length = detail::multibyte_length(text.substr(i));
    if (length == 0) return i;
    i += length;
  }
}

void append_utf8_replacing(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the bytes not yet appended
  std::size_t i = 0;
  while (true) {
    i += detail::ascii_run(text, i);
    if (i == text.size()) break;
    const std::size_t length = detail::multibyte_length(text.substr(i));
    if (length != 0) {
      i += length;
      continue;
    }
    // Valid bytes are appended in runs up to the bad sequence, not one at a time.
    out.append(text.substr(run, i - run));
    out.append(detail::replacement_character);
    // Skips the whole maximal subpart, so E2 82 41 gives one U+FFFD followed by the A.
    i += detail::maximal_subpart(text.substr(i));
    run = i;
  }
  out.append(text.substr(run));
}

}  // namespace norq_profile::support
