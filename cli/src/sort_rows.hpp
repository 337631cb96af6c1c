// Rows of any described record ordered by one column of their flat form, named as JSON and CSV
// name it. One rule for every column, read from its unit: amounts come largest first; names,
// tile and index numbers and offsets ascending, as people look them up; absent values last.
#pragma once

#include "describe.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace norq_cli {

// The columns a rows sheet of `Record` has, in order: what --sort-by accepts.
template <class Record>
std::vector<std::string> column_names() {
  std::vector<std::string> names;
  norq_profile::fields::for_each_column<Record>(
      [&](const std::string& name, const std::string&, const auto&, auto) { names.push_back(name); });
  return names;
}

// Names and positions are looked up in order; every other quantity is read largest first.
inline bool ascending(Unit unit) {
  return unit == Unit::Text || unit == Unit::Pairs || unit == Unit::Tile || unit == Unit::Index ||
         unit == Unit::Offset;
}

struct ColumnInfo {
  std::string name;   // machine name
  std::string label;  // table heading
  Unit unit = Unit::Text;
};

// The column `typed` names, read as enumeration names are: ASCII case ignored, '-' for '_'.
template <class Record>
std::optional<ColumnInfo> column_named(std::string_view typed) {
  const auto fold = [](char c) {
    return c == '-' ? '_' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  std::optional<ColumnInfo> found;
  norq_profile::fields::for_each_column<Record>(
      [&](const std::string& name, const std::string& label, const auto& field, auto) {
        if (!found && std::equal(typed.begin(), typed.end(), name.begin(), name.end(),
                                 [&](char a, char b) { return fold(a) == fold(b); })) {
          found = ColumnInfo{name, label, field.unit};
        }
      });
  return found;
}

namespace detail {

inline bool absent(const Cell& cell) {
  if (std::holds_alternative<std::monostate>(cell)) return true;
  const double* number = std::get_if<double>(&cell);
  return number != nullptr && std::isnan(*number);  // NaN has no place in an order
}

// Whether `a` goes before `b` in one column; the cells of a column hold one type, or none.
inline bool before(const Cell& a, const Cell& b, bool up) {
  const bool a_absent = absent(a);
  const bool b_absent = absent(b);
  if (a_absent || b_absent) return !a_absent && b_absent;
  if (a.index() != b.index()) return a.index() < b.index();
  return std::visit(
      [&](const auto& x) {
        const auto& y = std::get<std::decay_t<decltype(x)>>(b);
        return up ? x < y : y < x;
      },
      a);
}

}  // namespace detail

// Positions of `rows` in the order of column `name` (a name column_named gave), starting from
// `order` (all rows in list order when empty); ties keep their order in it, so sorting by a tie
// column first makes it the tie-break.
template <class Record>
std::vector<std::size_t> order_by(const std::vector<Record>& rows, std::string_view name,
                                  std::vector<std::size_t> order = {}) {
  if (order.empty()) {
    order.resize(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
  }
  std::vector<Cell> keys;
  bool up = false;
  norq_profile::fields::for_each_column<Record>(
      [&](const std::string& column, const std::string&, const auto& field, auto get) {
        if (column != name) return;
        up = ascending(field.unit);
        keys.reserve(rows.size());
        for (const Record& row : rows) keys.push_back(to_cell(get(row)));
      });
  if (keys.size() != rows.size()) return order;  // no such column: as they were
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return detail::before(keys[a], keys[b], up); });
  return order;
}

// The rows at `order`'s positions, in its order.
template <class Record>
std::vector<Record> taken(std::vector<Record> rows, const std::vector<std::size_t>& order) {
  std::vector<Record> out;
  out.reserve(order.size());
  for (const std::size_t at : order) out.push_back(std::move(rows[at]));
  return out;
}

}  // namespace norq_cli
