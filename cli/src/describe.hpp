// The command line's own records, described like the library's results, and the conversions from
// a described field to a table cell.
#pragma once

#include "results.hpp"
#include "sheet.hpp"

#include <norq_profile/fields.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace norq_profile::fields {

template <>
struct Description<norq_cli::ProfileInfo> {
  using P = norq_cli::ProfileInfo;
  static constexpr std::string_view name = "ProfileInfo";
  static constexpr auto fields = std::tuple{
      field("file", "file", Unit::Text, &P::file, "the profile file"),
      field("clock_hz", "clock", Unit::Hertz, &P::clock_hz, "counter frequency"),
      field("tile_count", "tiles", Unit::Count, &P::tile_count, "tiles in the profile"),
      field("sample_count", "samples", Unit::Count, &P::sample_count, "samples in the profile"),
  };
};

template <>
struct Description<norq_cli::WindowInfo> {
  using W = norq_cli::WindowInfo;
  static constexpr std::string_view name = "WindowInfo";
  static constexpr auto fields = std::tuple{
      field("covers", "covers", Unit::Text, &W::covers, "the window in words; \"the whole run\" without one"),
      field("epoch", "epoch", Unit::Index, &W::epoch, "only steps of this epoch"),
      field("phases", "phases", Unit::Text, &W::phases, "only steps of these phase numbers, as ranges; empty: all"),
      field("from", "from", Unit::Offset, &W::from, "first offset inside, on this time line"),
      field("to", "to", Unit::Offset, &W::to, "first offset past it, on this time line"),
  };
};

template <>
struct Description<norq_cli::TimelineInfo> {
  using T = norq_cli::TimelineInfo;
  static constexpr std::string_view name = "TimelineInfo";
  static constexpr auto fields = std::tuple{
      field("shared_clock", "shared clock", Unit::Flag, &T::shared_clock,
            "offsets keep the entry period; otherwise it is cut away"),
      field("crop_cycles", "crop", Unit::Cycles, &T::crop_cycles, "entry period cut away"),
      field("profile_span_cycles", "span", Unit::Cycles, &T::profile_span_cycles,
            "largest end offset on this time line, inside the window"),
      field("window", "window", Unit::Record, &T::window,
            "the stretch of the run covered: samples outside are left out, those across its edges cut"),
  };
};

template <>
struct Description<norq_cli::ComparedTimelines> {
  using T = norq_cli::ComparedTimelines;
  static constexpr std::string_view name = "ComparedTimelines";
  static constexpr auto fields = std::tuple{
      field("shared_clock", "shared clock", Unit::Flag, &T::shared_clock,
            "both runs keep the entry period; otherwise each run's is cut away"),
      field("crop_cycles", "crop", Unit::Record, &T::crop_cycles, "entry period cut away in each run"),
      field("profile_span_cycles", "span", Unit::Record, &T::profile_span_cycles,
            "largest end offset on each run's time line"),
  };
};

template <>
struct Description<norq_cli::DatabaseInfo> {
  using D = norq_cli::DatabaseInfo;
  static constexpr std::string_view name = "DatabaseInfo";
  static constexpr auto fields = std::tuple{
      field("file", "file", Unit::Text, &D::file, "the calibration database file"),
      field("target", "target", Unit::Text, &D::target, "the target its profiles ran on"),
      field("build_id", "build", Unit::Text, &D::build_id, "the build they came from"),
      field("clock_hz", "clock", Unit::Hertz, &D::clock_hz, "their counter frequency"),
      field("measurement_count", "measurements", Unit::Count, &D::measurement_count, "keys measured"),
  };
};

}  // namespace norq_profile::fields

namespace norq_cli {

namespace detail {

// Joins entries as name=value, separated by ';', with nothing before the first. For example,
// entries (a, 1) and (b, 2) give "a=1;b=2", and an empty list gives an empty string. The requires
// check chooses at compile time between pair-shaped entries (first, second) and records with name
// and value members.
template <class Pairs>
std::string joined_pairs(const Pairs& pairs) {
  std::string out;
  for (const auto& entry : pairs) {
    if (!out.empty()) out += ';';
    if constexpr (requires { entry.first; }) {
      out += entry.first + "=" + entry.second;
    } else {
      out += entry.name + "=" + entry.value;
    }
  }
  return out;
}

}  // namespace detail

// A field's value as a cell; nullptr (an absent parent) and absent optionals are empty cells.
template <class T>
Cell to_cell(const T* value) {
  if (value == nullptr) return {};
  if constexpr (norq_profile::fields::is_optional_v<T>) {
    // &**value points at the held value, so the contained type goes through the same dispatch: an
    // optional<int> holding 5 becomes a signed cell.
    return *value ? to_cell(&**value) : Cell{};
  } else if constexpr (std::is_same_v<T, bool>) {
    // A bool becomes unsigned 1 or 0. The table shows it as yes or no under a Flag column, and CSV
    // writes the digit.
    return std::uint64_t{*value ? 1u : 0u};
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    // Signed integers widen to int64 so the table can print their sign; all other integers widen
    // to uint64.
    return static_cast<std::int64_t>(*value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<std::uint64_t>(*value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(*value);
  } else if constexpr (std::is_convertible_v<T, std::string>) {
    // Anything convertible to std::string becomes a text cell, which takes in string_view and C
    // strings as well.
    return std::string(*value);
  } else {
    return detail::joined_pairs(*value);  // metadata entries and dimensions
  }
}

// One row per record, one column per field of its flat form.
template <class Record>
Sheet rows_sheet(const std::vector<Record>& rows, std::string title) {
  Sheet sheet{.title = std::move(title), .columns = {}, .rows = {}};
  // Each column gets one getter closure, built once from the description and then applied to every
  // record, so the cells of each row line up with the columns in order.
  std::vector<std::function<Cell(const Record&)>> cells;
  norq_profile::fields::for_each_column<Record>(
      [&](const std::string& name, const std::string& label, const auto& field, auto get) {
        // A nested record's keys and positions repeat its parent's; its measures are what it adds.
        const bool nested = name != field.name;
        // Index and Offset fields locate a row rather than measure it. When they are nested, for
        // example the epoch, from and to of a window inside TimelineInfo, they stay in CSV but are
        // kept out of the table.
        const bool measure = field.unit != Unit::Index && field.unit != Unit::Offset;
        // The last value decides whether the table shows the column: only brief fields, minus
        // nested keys and positions. The CSV writer ignores it and writes every column.
        sheet.columns.push_back({name, label, field.unit, field.brief && (!nested || measure)});
        // get is captured by value because the closure is called long after for_each_column has
        // returned.
        cells.push_back([get](const Record& record) { return to_cell(get(record)); });
      });
  sheet.rows.reserve(rows.size());
  for (const Record& record : rows) {
    // emplace_back returns the new row, which is filled in place.
    std::vector<Cell>& row = sheet.rows.emplace_back();
    row.reserve(cells.size());
    for (const auto& cell : cells) row.push_back(cell(record));
  }
  return sheet;
}

// A single record: one row for CSV; for people, one line per field (measure, value).
template <class Record>
Sheet record_sheet(const Record& record, std::string title, bool for_table) {
  Sheet wide = rows_sheet(std::vector<Record>{record}, std::move(title));
  // CSV keeps the wide form: one header line of keys and one line of values.
  if (!for_table) return wide;
  // The people's form turns each visible column into a row of its heading and its cell. Cells
  // under "value" are formatted by that column's Number unit, not by the field's own unit.
  Sheet tall{.title = wide.title,
             .columns = {{"measure", "measure", Unit::Text}, {"value", "value", Unit::Number}},
             .rows = {}};
  for (std::size_t c = 0; c < wide.columns.size(); ++c) {
    if (!wide.columns[c].in_table) continue;
    // front() is safe because the wide sheet was built from exactly one record.
    tall.rows.push_back({wide.columns[c].heading, wide.rows.front()[c]});
  }
  return tall;
}

// The people's label of a field, by its machine name.
template <class Record>
std::string label_of(std::string_view name) {
  // Starts as the machine name, so a name no field matches comes back unchanged.
  std::string label(name);
  norq_profile::fields::for_each_field<Record>([&](const auto& field) {
    // Every field is checked, so if two fields share a name, the last one's label wins.
    if (field.name == name) label = std::string(field.label);
  });
  return label;
}

}  // namespace norq_cli
