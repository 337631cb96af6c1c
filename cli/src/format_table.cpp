/*
 * Lays sheets out as aligned plain-text tables for a terminal. show turns each cell into text
 * according to its column's unit. append_sheet measures every visible cell to size the columns,
 * then emits a heading line, a dashed rule and one line per row, optionally coloured by the
 * sheet's row tones. render_table puts the sheets, after an optional preamble, one after another
 * with a newline between them, and group_digits supplies the comma grouping of unsigned integers.
 */
#include "sheet.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace norq_cli {
namespace {

// Text and pairs line up on the left; numbers, flags and every other unit line up on the right, so
// their digits align.
bool right_aligned(Unit unit) { return unit != Unit::Text && unit != Unit::Pairs; }

// Texts come from profiles: control characters would garble a terminal, so they are shown escaped.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A tab, for example, is shown as \x09. Bytes from 0x80 up are left alone, so UTF-8 passes
    // through unchanged.
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// Terminal columns of UTF-8 text, counting code points; good enough for names and numbers.
std::size_t width(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is two bytes but counts
  // as one column, and a double-width glyph also counts as one.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string grouped_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return fmt::format("{}", value);
  // The magnitude is formatted so the grouping loop sees only digits; the sign is put back at the
  // end.
  const std::string text = fmt::format("{:.{}f}", std::fabs(value), decimals);
  const std::size_t point = text.find('.');
  std::string integral = text.substr(0, point);
  std::string grouped;
  for (std::size_t i = 0; i < integral.size(); ++i) {
    // A comma goes before each group of three digits counted from the right, so 1234567.5 becomes
    // 1,234,567.5.
    if (i > 0 && (integral.size() - i) % 3 == 0) grouped += ',';
    grouped += integral[i];
  }
  if (point != std::string::npos) grouped += text.substr(point);
  // The minus is added only when some digit is non-zero. -0.004 at two decimals becomes "0.00",
  // not "-0.00".
  return (value < 0 && text.find_first_not_of("0.,") != std::string::npos ? "-" : "") + grouped;
}

// A change's sign is part of what it says: "+1,234" reads as a rise, "1,234" as an amount.
std::string with_sign(std::string text, bool rise, const Column& column) {
  // The '+' goes only on columns marked signed_change; negative values already carry their '-'.
  if (column.signed_change && rise) text.insert(text.begin(), '+');
  return text;
}

std::string show(const Cell& cell, const Column& column) {
  const Unit unit = column.unit;
  if (std::holds_alternative<std::monostate>(cell)) return "-";
  if (const auto* text = std::get_if<std::string>(&cell)) return printable(*text);
  if (const auto* integer = std::get_if<std::uint64_t>(&cell)) {
    switch (unit) {
      // An integer ratio is scaled like a fraction, so 1 shows as "100.0%".
      case Unit::Ratio: return fmt::format("{:.1f}%", static_cast<double>(*integer) * 100.0);
      case Unit::Milliseconds: return fmt::format("{:.3f}", static_cast<double>(*integer));
      case Unit::Tile:
      case Unit::Index: return fmt::format("{}", *integer);
      case Unit::Flag: return *integer != 0 ? "yes" : "no";
      // All other units are grouped: 1234567 shows as "1,234,567", or "+1,234,567" on a
      // signed-change column.
      default: return with_sign(group_digits(*integer), *integer > 0, column);
    }
  }
  if (const auto* change = std::get_if<std::int64_t>(&cell)) {
    // Negating the smallest int64 overflows; its magnitude still fits an unsigned one.
    const std::uint64_t magnitude =
        *change < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(*change) : static_cast<std::uint64_t>(*change);
    std::string text = group_digits(magnitude);
    if (*change < 0) text.insert(text.begin(), '-');
    return with_sign(std::move(text), *change > 0, column);
  }
  const double value = std::get<double>(cell);
  // Rounded to what is shown, so a tiny rise does not read "+0.0%".
  const auto signed_text = [&](std::string text) {
    // Zero is judged on the rounded text. A value that rounds to "-0.0%" loses its minus and gets
    // no '+', so it reads "0.0%".
    const bool zero = text.find_first_of("123456789") == std::string::npos;
    if (zero && text.front() == '-') text.erase(0, 1);
    return with_sign(text, value > 0 && !zero, column);
  };
  switch (unit) {
    case Unit::Ratio: return signed_text(fmt::format("{:.1f}%", value * 100.0));
    // Probabilities below 0.001 are not given as digits but shown as "<0.001".
    case Unit::Probability: return value < 0.001 ? "<0.001" : fmt::format("{:.3f}", value);
    case Unit::Milliseconds: return signed_text(grouped_fixed(value, 3));
    case Unit::Count:
    // Counts and cycles keep one decimal, milliseconds three, and other units two.
    case Unit::Cycles: return signed_text(grouped_fixed(value, 1));
    default: return signed_text(grouped_fixed(value, 2));
  }
}

void append_sheet(std::string& out, const Sheet& sheet, bool colour) {
  if (!sheet.title.empty()) out += sheet.title + "\n";
  std::vector<std::size_t> visible;
  for (std::size_t c = 0; c < sheet.columns.size(); ++c) {
    if (sheet.columns[c].in_table) visible.push_back(c);
  }
  std::vector<std::vector<std::string>> texts;
  texts.reserve(sheet.rows.size());
  std::vector<std::size_t> widths;
  // Each width starts at its heading's width and then grows to the widest cell in that column.
  for (std::size_t c : visible) widths.push_back(width(sheet.columns[c].heading));
  for (const auto& row : sheet.rows) {
    auto& line = texts.emplace_back();
    for (std::size_t v = 0; v < visible.size(); ++v) {
      const std::size_t c = visible[v];
      line.push_back(show(row[c], sheet.columns[c]));
      widths[v] = std::max(widths[v], width(line.back()));
    }
  }
  auto emit = [&](auto&& cell_text, Tone tone = Tone::Plain) {
    std::string line;
    for (std::size_t v = 0; v < visible.size(); ++v) {
      const std::string text = cell_text(v);
      // Never negative, since each width is the maximum over the heading and every cell of its
      // column.
      const std::size_t pad = widths[v] - width(text);
      if (v > 0) line += "  ";
      if (right_aligned(sheet.columns[visible[v]].unit)) {
        line.append(pad, ' ');
        line += text;
      } else {
        line += text;
        // The last left-aligned cell gets no padding, so the line carries no trailing spaces.
        if (v + 1 < visible.size()) line.append(pad, ' ');
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Worse rows are red and every other non-plain tone is green, and a reset code ends the line.
    // The codes are added after padding, so they do not upset the widths.
    if (colour && tone != Tone::Plain) {
      out += tone == Tone::Worse ? "\x1b[31m" : "\x1b[32m";
      line += "\x1b[0m";
    }
    out += line + "\n";
  };
  emit([&](std::size_t v) { return sheet.columns[visible[v]].heading; });
  emit([&](std::size_t v) { return std::string(widths[v], '-'); });
  // A sheet with no rows still shows its heading and rule, followed by its empty note.
  if (texts.empty()) {
    out += sheet.empty_note + "\n";
    return;
  }
  for (std::size_t r = 0; r < texts.size(); ++r) {
    // Rows past the end of tones are plain.
    emit([&](std::size_t v) { return texts[r][v]; }, r < sheet.tones.size() ? sheet.tones[r] : Tone::Plain);
  }
}

}  // namespace

std::string group_digits(std::uint64_t value) {
  const std::string digits = fmt::format("{}", value);
  std::string out;
  // Reserves room for the digits plus at most one comma per three digits.
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string render_table(const std::vector<Sheet>& sheets, std::string_view preamble, bool colour) {
  std::string out(preamble);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // A newline goes before every sheet except a first one that has no preamble.
    if (!out.empty()) out += "\n";
    append_sheet(out, sheets[i], colour);
  }
  return out;
}

}  // namespace norq_cli
