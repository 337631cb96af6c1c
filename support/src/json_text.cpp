#include <norq_profile_support/json_text.hpp>

#include "utf8_rules.hpp"

#include <array>

namespace norq_profile::support {
namespace {

// ASCII bytes that need an escape, for each mode.
constexpr std::array<bool, 128> special_bytes(bool html) {
  // Bytes from 0x80 up are handled by the caller, not by this table.
  std::array<bool, 128> table{};
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = table[0x7F] = true;
  if (html) table['<'] = table['>'] = table['&'] = true;
  return table;
}

constexpr std::array<bool, 128> plain_special = special_bytes(false);
constexpr std::array<bool, 128> html_special = special_bytes(true);

void append_code(std::string& out, unsigned code) {
  static constexpr char hex[] = "0123456789abcdef";
  const char text[6] = {'\\', 'u', hex[(code >> 12) & 0xF], hex[(code >> 8) & 0xF], hex[(code >> 4) & 0xF], hex[code & 0xF]};
  out.append(text, sizeof text);
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\b': out.append("\\b"); break;
    case '\f': out.append("\\f"); break;
    case '\n': out.append("\\n"); break;
    case '\r': out.append("\\r"); break;
    case '\t': out.append("\\t"); break;
    default: append_code(out, c);  // other controls, and < > & for HTML
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonText mode) {
  const std::array<bool, 128>& special = mode == JsonText::ForHtml ? html_special : plain_special;
  const bool html = mode == JsonText::ForHtml;
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet appended
  std::size_t i = 0;
  // flush copies text[run, i) unchanged. Each escape flushes first, then moves run past the bytes
  // it replaced.
  const auto flush = [&] { out.append(text.data() + run, i - run); };
  while (i < text.size()) {
    const unsigned char c = detail::byte_at(text, i);
    if (c < 0x80) {
      if (special[c]) {
        flush();
        append_escape(out, c);
        run = i + 1;
      }
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    const std::size_t length = detail::multibyte_length(rest);
    if (length == 0) {
      flush();
      out.append(detail::replacement_character);
      i += detail::maximal_subpart(rest);
      run = i;
    } else if (c == 0xC2 && detail::byte_at(rest, 1) < 0xA0) {  // C1 control, U+0080..U+009F
      flush();
      append_code(out, detail::byte_at(rest, 1));
      i += 2;
      run = i;
    } else if (html && c == 0xE2 && detail::byte_at(rest, 1) == 0x80 &&
               (detail::byte_at(rest, 2) == 0xA8 || detail::byte_at(rest, 2) == 0xA9)) {  // U+2028, U+2029
      flush();
      // E2 80 A8 gives 0xA8 - 0xA8 + 0x28 = 0x28, so 0x2028.
      append_code(out, 0x2000 | (detail::byte_at(rest, 2) - 0xA8 + 0x28));
      i += 3;
      run = i;
    } else {
      i += length;
    }
  }
  flush();
  out.push_back('"');
}

}  // namespace norq_profile::support
