// A rectangular result the table and CSV writers share: typed columns, rows of optional cells.
#pragma once

#include <norq_profile/fields.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norq_cli {

// The units of the result descriptions: a column reads the way its field is described.
using Unit = norq_profile::fields::Unit;

struct Column {
  std::string key;      // the machine name: CSV header and JSON key
  std::string heading;  // table heading
  Unit unit = Unit::Text;
  bool in_table = true;  // CSV carries every column; the table only the readable ones
  bool signed_change = false;  // the table writes "+" before a rise, so it reads as a change
};

// monostate: absent ("-" in the table, empty in CSV). Signed integers are changes.
using Cell = std::variant<std::monostate, std::uint64_t, std::int64_t, double, std::string>;

// How the table colours a row on a terminal.
enum class Tone : std::uint8_t { Plain, Worse, Better };

struct Sheet {
  std::string title;  // table only
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
  std::string empty_note = "(none)";  // table only, shown in place of an empty body
  std::vector<Tone> tones;  // table only: one per row, or empty for all plain
};

// Aligned text for people: numbers right-aligned with digit grouping (tile, epoch and phase numbers
// without), ratios as percentages, absent values as "-". `colour` paints toned rows with terminal
// escapes: worse red, better green.
std::string render_table(const std::vector<Sheet>& sheets, std::string_view preamble, bool colour = false);

// RFC 4180 quoting with LF line ends, one block per sheet, blocks separated by one empty line.
std::string render_csv(const std::vector<Sheet>& sheets);

// 1234567 -> "1,234,567".
std::string group_digits(std::uint64_t value);

}  // namespace norq_cli
