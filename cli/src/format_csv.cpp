/*
 * Renders sheets as CSV for machines. Each sheet gives a header line of column keys followed by
 * one line per row, and a blank line separates one sheet from the next. quoted escapes keys and
 * texts, and field turns each kind of cell into its text. Unlike the table renderer, every column
 * is written, whether or not it is marked for the table.
 */
#include "sheet.hpp"

#include <fmt/format.h>

#include <cmath>

namespace norq_cli {
namespace {

std::string quoted(std::string_view text) {
  // Only text holding a comma, quote, CR or LF is quoted. Inside the quotes each quote is doubled,
  // so a"b is written as "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Machines read CSV, so doubles keep every digit (the shortest text that reads back exactly).
std::string field(const Cell& cell) {
  if (std::holds_alternative<std::monostate>(cell)) return {};
  if (const auto* text = std::get_if<std::string>(&cell)) return quoted(*text);
  if (const auto* integer = std::get_if<std::uint64_t>(&cell)) return fmt::format("{}", *integer);
  if (const auto* change = std::get_if<std::int64_t>(&cell)) return fmt::format("{}", *change);
  const double value = std::get<double>(cell);
  // NaN and infinities become empty fields, the same as absent values.
  return std::isfinite(value) ? fmt::format("{}", value) : std::string();
}

}  // namespace

std::string render_csv(const std::vector<Sheet>& sheets) {
  std::string out;
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    const Sheet& sheet = sheets[s];
    if (s > 0) out += "\n";
    for (std::size_t c = 0; c < sheet.columns.size(); ++c) {
      if (c > 0) out += ',';
      out += quoted(sheet.columns[c].key);
    }
    out += "\n";
    for (const auto& row : sheet.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c > 0) out += ',';
        out += field(row[c]);
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace norq_cli
