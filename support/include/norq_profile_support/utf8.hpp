// UTF-8 checks and the one rule for malformed bytes, shared by every tool.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norq_profile::support {

// Index of the first byte that does not start a well-formed UTF-8 sequence, or npos when the whole
// text is well formed. Overlong forms, surrogates (U+D800..U+DFFF) and code points above U+10FFFF
// are malformed, as are sequences cut short by the end of the text.
std::size_t invalid_utf8_at(std::string_view text);

inline bool is_valid_utf8(std::string_view text) { return invalid_utf8_at(text) == std::string_view::npos; }

// Length (1 to 4) of the well-formed sequence at the front of `text`, 0 when it is malformed or
// `text` is empty.
std::size_t utf8_sequence_length(std::string_view text);

// Appends `text`, each maximal malformed subsequence replaced by U+FFFD. This is Unicode's
// "substitution of maximal subparts" (the Unicode Standard, section 3.9, also the WHATWG decoder's
// rule): a lead byte followed by the continuation bytes that could still have completed it is one
// U+FFFD ("\xE2\x82" + "A" -> U+FFFD "A"); a byte that can start nothing is one U+FFFD of its own
// ("\xC0\xAF" -> two U+FFFD, "\xED\xA0\x80" -> three). Every tool replaces bad bytes this way.
void append_utf8_replacing(std::string& out, std::string_view text);

}  // namespace norq_profile::support
