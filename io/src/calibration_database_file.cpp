/*
 * Reads and writes the calibration database JSON document. DatabaseReader walks the top object
 * with the helpers of SmallDocumentReader, takes each known key once and in any order, and after
 * the object checks that all six were present. The measurements must come in strictly ascending
 * key order, and the four cycle counts in each must not decrease. calibration_database_to_json
 * writes the fields in one fixed order and layout, walking the measurements in vector order.
 * cycle_fields names the four counts and gives their order to both reader and writer. The
 * remaining functions pass files and names on to the shared small-document and output helpers.
 */
#include <norq_profile_io/calibration_database_file.hpp>

#include "small_document.hpp"

#include <norq_profile_support/json_text.hpp>
#include <norq_profile_support/output_file.hpp>

#include <array>
#include <limits>
#include <string>
#include <utility>

namespace norq_profile::io {

namespace {

namespace ondemand = simdjson::ondemand;
using detail::PathScope;

constexpr std::string_view format_name = "norq-calibration-database";

// The cycles of a measurement in the order they must not decrease, which is also the file's.
using CyclesMember = std::uint32_t CalibrationMeasurement::*;
// Member pointers, so the reader, the order check and the writer share one loop over the four
// counts.
constexpr std::array<std::pair<std::string_view, CyclesMember>, 4> cycle_fields{{
    {"minimum_cycles", &CalibrationMeasurement::minimum_cycles},
    {"median_cycles", &CalibrationMeasurement::median_cycles},
    {"p95_cycles", &CalibrationMeasurement::p95_cycles},
    {"maximum_cycles", &CalibrationMeasurement::maximum_cycles},
}};

class DatabaseReader : public detail::SmallDocumentReader {
 public:
  using SmallDocumentReader::SmallDocumentReader;

  CalibrationDatabase read() {
    ondemand::object object = top_object(format_name);
    CalibrationDatabase database;
    // Keys may come in any order, so presence is tracked in flags and checked only after the whole
    // object is read.
    bool format = false, version = false, target = false, build = false, clock = false, measurements = false;
    for_each_field(object, [&](std::string_view key, const char* at, ondemand::value& value) {
      if (key == "format") {
        once(format, at, key);
        check_format(value, format_name, "calibration database");
      } else if (key == "schema_version") {
        once(version, at, key);
        check_version(value, key);
      } else if (key == "target") {
        once(target, at, key);
        database.target = std::string(string(value));
      } else if (key == "build_id") {
        once(build, at, key);
        database.build_id = std::string(string(value));
      } else if (key == "clock_hz") {
        once(clock, at, key);
        database.clock_hz = number(value);
      } else if (key == "measurements") {
        once(measurements, at, key);
        read_measurements(value, database.measurements);
      } else {
        fail(at, "unknown field " + detail::quoted_for_message(key) +
                     " (expected format, schema_version, target, build_id, clock_hz or measurements)");
      }
    });
    // A missing key can only be known once the object ends, so it is reported at the current
    // place, here().
    require(here(), {{format, "format"}, {version, "schema_version"}, {target, "target"}, {build, "build_id"},
                     {clock, "clock_hz"}, {measurements, "measurements"}});
    expect_end();
    return database;
  }

 private:
  void read_measurements(ondemand::value& value, std::vector<CalibrationMeasurement>& measurements) {
    ondemand::array elements = array(value, "an array of measurements");
    for_each_element(elements, [&](auto& element, const char* at) {
      ondemand::object object;
      if (element.get_object().get(object) != simdjson::SUCCESS) {
        fail(at, "expected an object with kernel, dimensions, samples, minimum_cycles, median_cycles, p95_cycles "
                 "and maximum_cycles");
      }
      CalibrationMeasurement measurement = read_measurement(object);
      // Each key once and in order, as every calibration lists them: a key given twice could not be
      // matched to one key of another database.
      if (!measurements.empty() && !(measurements.back().key < measurement.key)) {
        fail(at, "measurements out of order or repeated (expected ascending kernel, then dimensions)");
      }
      measurements.push_back(std::move(measurement));
    });
  }

  CalibrationMeasurement read_measurement(ondemand::object& object) {
    CalibrationMeasurement measurement;
    bool kernel = false, dimensions = false, samples = false;
    std::array<bool, cycle_fields.size()> cycles_seen{};
    std::array<const char*, cycle_fields.size()> cycles_at{};
    for_each_field(object, [&](std::string_view key, const char* at, ondemand::value& value) {
      if (key == "kernel") {
        once(kernel, at, key);
        measurement.key.kernel = std::string(string(value));
        return;
      }
      if (key == "dimensions") {
        once(dimensions, at, key);
        read_dimensions(value, measurement.key.dimensions);
        return;
      }
      if (key == "samples") {
        once(samples, at, key);
        // The place is taken before number() reads the value, so a fault points at the value
        // itself.
        const char* where = place_of(value);
        measurement.samples = number(value);
        if (measurement.samples == 0) fail(where, "0 samples (expected at least 1)");
        return;
      }
      for (std::size_t i = 0; i < cycle_fields.size(); ++i) {
        if (key != cycle_fields[i].first) continue;
        once(cycles_seen[i], at, key);
        // Kept so that the order check, made after the loop, can point at the value it rejects.
        cycles_at[i] = place_of(value);
        measurement.*cycle_fields[i].second =
            static_cast<std::uint32_t>(number(value, std::numeric_limits<std::uint32_t>::max()));
        return;
      }
      fail(at, "unknown field " + detail::quoted_for_message(key) +
                   " (expected kernel, dimensions, samples, minimum_cycles, median_cycles, p95_cycles or "
                   "maximum_cycles)");
    });
    require(here(), {{kernel, "kernel"}, {dimensions, "dimensions"}, {samples, "samples"},
                     {cycles_seen[0], cycle_fields[0].first}, {cycles_seen[1], cycle_fields[1].first},
                     {cycles_seen[2], cycle_fields[2].first}, {cycles_seen[3], cycle_fields[3].first}});
    // Only neighbours are compared, which is enough for the whole chain to hold; e.g.
    // minimum_cycles 60 and median_cycles 50 give "median_cycles 50 is below minimum_cycles 60",
    // pointed at the median's value.
    for (std::size_t i = 1; i < cycle_fields.size(); ++i) {
      const auto& [below, lower] = cycle_fields[i - 1];
      const auto& [name, member] = cycle_fields[i];
      if (measurement.*member < measurement.*lower) {
        // Adds the failing field's name to the path reported with the error.
        PathScope scope(path_, name);
        fail(cycles_at[i], std::string(name) + " " + std::to_string(measurement.*member) + " is below " +
                               std::string(below) + " " + std::to_string(measurement.*lower) +
                               " (expected minimum_cycles <= median_cycles <= p95_cycles <= maximum_cycles)");
      }
    }
    return measurement;
  }
};

}  // namespace

// The layout JsonWriter gives every result document: two spaces a level, one value a line.
std::string calibration_database_to_json(const CalibrationDatabase& database) {
  std::string out = "{\n  \"format\": \"";
  out += format_name;
  out += "\",\n  \"schema_version\": ";
  out += std::to_string(database.schema_version);
  out += ",\n  \"target\": ";
  support::append_json_string(out, database.target);
  out += ",\n  \"build_id\": ";
  support::append_json_string(out, database.build_id);
  out += ",\n  \"clock_hz\": ";
  out += std::to_string(database.clock_hz);
  out += ",\n  \"measurements\": [";
  bool first = true;
  for (const CalibrationMeasurement& measurement : database.measurements) {
    // The comma goes before each measurement but the first, so there is none after the last.
    out += first ? "\n    {\n      \"kernel\": " : ",\n    {\n      \"kernel\": ";
    first = false;
    support::append_json_string(out, measurement.key.kernel);
    out += ",\n      \"dimensions\": {";
    bool first_name = true;
    for (const auto& [name, value] : measurement.key.dimensions) {
      out += first_name ? "\n        " : ",\n        ";
      first_name = false;
      support::append_json_string(out, name);
      out += ": ";
      support::append_json_string(out, value);
    }
    // Empty dimensions are written as "{}" on the key's own line rather than spread over lines.
    out += measurement.key.dimensions.empty() ? "}" : "\n      }";
    out += ",\n      \"samples\": ";
    out += std::to_string(measurement.samples);
    for (const auto& [name, member] : cycle_fields) {
      out += ",\n      \"";
      out += name;
      out += "\": ";
      out += std::to_string(measurement.*member);
    }
    out += "\n    }";
  }
  // Likewise an empty list of measurements is written as "[]".
  out += database.measurements.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

CalibrationDatabase parse_calibration_database(std::string_view json, std::string_view file_name) {
  return detail::read_small_document<DatabaseReader>(json, file_name, "a calibration database");
}

CalibrationDatabase load_calibration_database(const std::filesystem::path& path) {
  // The path as given names the file in every message about its contents.
  return parse_calibration_database(detail::read_small_file(path, "calibration database"), path.string());
}

void save_calibration_database(const CalibrationDatabase& database, const std::filesystem::path& path) {
  support::write_output(calibration_database_to_json(database), path);
}

bool is_calibration_database_file(const std::filesystem::path& path) {
  return detail::starts_with_format(path, format_name);
}

}  // namespace norq_profile::io
