#include "load_error.hpp"

#include <norq_profile_io/profile_file.hpp>
#include <norq_profile_support/json_text.hpp>
#include <norq_profile_support/utf8.hpp>

#include <array>
#include <cstdio>
#include <vector>

namespace norq_profile::io::detail {
namespace {

// Bytes of `text` that satisfy `is`, counted in blocks whose byte-wide counters cannot overflow: a
// loop compilers turn into vector code, since a place is moved past every byte of the document.
template <typename Is>
std::uint64_t count_bytes(std::string_view text, Is is) {
  // Each counter gains at most 1 per round, so 255 rounds cannot overflow an unsigned char. A
  // block is 4080 bytes. For example, 10000 bytes run as two blocks (8160) and then a 1840-byte
  // tail loop.
  constexpr std::size_t lanes = 16, rounds = 255;
  const char* p = text.data();
  std::size_t left = text.size();
  std::uint64_t total = 0;
  while (left >= lanes * rounds) {
    std::array<unsigned char, lanes> counts{};
    for (std::size_t r = 0; r < rounds; ++r) {
      for (std::size_t k = 0; k < lanes; ++k) counts[k] += is(p[r * lanes + k]) ? 1 : 0;
    }
    for (const unsigned char count : counts) total += count;
    p += lanes * rounds;
    left -= lanes * rounds;
  }
  for (; left > 0; --left, ++p) total += is(*p) ? 1 : 0;
  return total;
}

bool is_newline(char c) { return c == '\n'; }
// A byte starts a character unless it is a UTF-8 continuation byte (10xxxxxx), so columns count
// characters only when the text is valid UTF-8.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::string hex_code(unsigned value, const char* format) {
  // Eight bytes hold either format used here: "0x%02X" for a byte and "%04X" for a control
  // character.
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::uint64_t count_newlines(std::string_view text) { return count_bytes(text, is_newline); }
std::uint64_t count_characters(std::string_view text) { return count_bytes(text, starts_character); }

void Place::advance(std::string_view text) {
  const std::size_t last_newline = text.rfind('\n');
  if (last_newline == std::string_view::npos) {
    column += count_characters(text);
    return;
  }
  line += count_newlines(text.substr(0, last_newline + 1));
  column = 1 + count_characters(text.substr(last_newline + 1));
}

void fail_file(std::string_view file, std::string_view what) {
  std::string message(file);
  message += ": ";
  message += what;
  throw ProfileFormatError(message);
}

void fail_text(std::string_view file, Place place, std::string_view path, std::string_view what) {
  std::string message(file);
  message += ':';
  message += std::to_string(place.line);
  message += ':';
  message += std::to_string(place.column);
  message += ": ";
  if (!path.empty()) {
    message += path;
    message += ": ";
  }
  message += what;
  throw ProfileFormatError(message);
}

// This is judged from the first byte alone, so "tx" is still described as true. The caller treats
// the empty result as a byte that starts no value.
std::string_view describe_value(char first) {
  switch (first) {
    case '{': return "an object";
    case '[': return "an array";
    case '"': return "a string";
    case 't': return "true";
    case 'f': return "false";
    case 'n': return "null";
    case '-': return "a number";
    default: return first >= '0' && first <= '9' ? "a number" : "";
  }
}

std::string quoted_for_message(std::string_view text) {
  // The limit is in bytes. A 61-byte ASCII key keeps its first 60 bytes and then shows "..."
  // inside the closing quote.
  constexpr std::size_t limit = 60;
  const bool cut = text.size() > limit;
  if (cut) {
    text = text.substr(0, limit);
    // Do not end in the middle of a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.remove_suffix(1);
    // After the continuation bytes are dropped, the lead byte that began the cut sequence goes
    // too, so no partial sequence is escaped.
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.remove_suffix(1);
  }
  std::string out;
  support::append_json_string(out, text);
  if (cut) out.insert(out.size() - 1, "...");
  return out;
}

UnexpectedByte unexpected_byte(std::string_view rest) {
  // `rest` must not be empty, since front() is read without a check.
  const auto c = static_cast<unsigned char>(rest.front());
  if (c >= 0x80 && support::utf8_sequence_length(rest) == 0) {
    return {"invalid UTF-8 (byte " + hex_code(c, "0x%02X") + ")", true};
  }
  std::string what = "invalid JSON: unexpected ";
  // Control and high bytes are shown as decimal numbers. A printable byte is shown in the other
  // kind of quote, so a single quote appears as "'".
  if (c < 0x20 || c >= 0x80) {
    what += "byte ";
    what += std::to_string(c);
  } else {
    const char quote = c == '\'' ? '"' : '\'';
    what += quote;
    what += static_cast<char>(c);
    what += quote;
  }
  what += " (a comma, colon, bracket, brace or quote is missing or extra)";
  return {what};
}

std::string wrong_closing_bracket(char closing, char open) {
  return std::string("invalid JSON: unexpected '") + closing + "' (expected '" + (open == '{' ? '}' : ']') +
         "' or more content)";
}

// The scan tracks whether it is inside a string, with escapes, and keeps a stack of open brackets.
// It stops at the first fault it can place.
std::optional<StructureFault> find_structure_fault(std::string_view text) {
  std::vector<char> open;
  bool in_string = false, escaped = false;
  std::size_t string_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        const std::string code = hex_code(static_cast<unsigned char>(c), "%04X");
        return StructureFault{i, "invalid JSON: control character U+" + code +
                                     " inside a string (expected it escaped, as \\u" + code + ")"};
      }
    } else if (c == '"') {
      in_string = true;
      string_start = i;
    } else if (c == '\\') {
      // Outside a string it starts nothing, and parsers disagree on which quote it escapes.
      return StructureFault{i, unexpected_byte(text.substr(i)).what};
    } else if (c == '{' || c == '[') {
      open.push_back(c);
    } else if (c == '}' || c == ']') {
      // `text` is one value: its own brackets are all that can be open.
      if (open.empty()) return std::nullopt;
      if (open.back() != (c == '}' ? '{' : '[')) return StructureFault{i, wrong_closing_bracket(c, open.back())};
      open.pop_back();
    }
  }
  if (in_string) {
    // The offset is the string's opening quote, since its end lies beyond the text.
    return StructureFault{string_start, "invalid JSON: string without its closing quote (is the file truncated?)"};
  }
  return std::nullopt;
}

}  // namespace norq_profile::io::detail
