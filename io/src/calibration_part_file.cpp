/*
 * Writes and reads a calibration part as one small JSON object with the fields format, version,
 * clock_hz, profile_count and keys. calibration_part_to_json builds the text by hand. Only kernel
 * and dimension strings pass through text, which rejects invalid UTF-8 so that the output parses
 * again. PartReader sits on SmallDocumentReader's on-demand helpers and checks each field exactly
 * once. It enforces strict ascending order of keys and of cycles within each key. The load, parse
 * and save entry points join the file helpers to these two directions.
 */
#include <norq_profile_io/calibration_part_file.hpp>

#include "small_document.hpp"

#include <norq_profile_support/json_text.hpp>
#include <norq_profile_support/output_file.hpp>
#include <norq_profile_support/utf8.hpp>

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace norq_profile::io {

namespace {

namespace ondemand = simdjson::ondemand;
using detail::PathScope;

// The writer spells this same name in its literal, and the two must stay equal for a saved part to
// read back and to be recognised by is_calibration_part_file.
constexpr std::string_view format_name = "norq-calibration-part";

// --- writing -----------------------------------------------------------------------------------

void text(std::string& out, std::string_view value, std::string_view where) {
  // Checking before appending means a bad string throws and leaves no partly written entry behind
  // it. `where` names the entry, as in "keys[2].kernel".
  if (!support::is_valid_utf8(value)) {
    throw std::invalid_argument(std::string(where) + ": not valid UTF-8, so the part could not be read back");
  }
  support::append_json_string(out, value);
}

// --- reading -----------------------------------------------------------------------------------

class PartReader : public detail::SmallDocumentReader {
 public:
  using SmallDocumentReader::SmallDocumentReader;

  // Every field may appear at most once (once) and all five must appear (require), in any order.
  // Any other key fails with the list of expected names.
  CalibrationPart read() {
    ondemand::object object = top_object(format_name);
    CalibrationPart part;
    bool format = false, version = false, clock = false, profiles = false, keys = false;
    const char* profiles_at = nullptr;
    for_each_field(object, [&](std::string_view key, const char* at, ondemand::value& value) {
      if (key == "format") {
        once(format, at, key);
        check_format(value, format_name, "calibration part");
      } else if (key == "version") {
        once(version, at, key);
        check_version(value, key);
      } else if (key == "clock_hz") {
        once(clock, at, key);
        part.clock_hz = number(value);
      } else if (key == "profile_count") {
        once(profiles, at, key);
        // The place is taken before number consumes the value, so that the later zero-profile
        // check can point at this value.
        profiles_at = place_of(value);
        part.profile_count = number(value);
      } else if (key == "keys") {
        once(keys, at, key);
        read_keys(value, part.keys);
      } else {
        fail(at, "unknown field " + detail::quoted_for_message(key) +
                     " (expected format, version, clock_hz, profile_count or keys)");
      }
    });
    // Missing fields are told at the current place, which is the end of the object, because the
    // object has been walked by then.
    require(here(), {{format, "format"}, {version, "version"}, {clock, "clock_hz"}, {profiles, "profile_count"},
                     {keys, "keys"}});
    // This check runs only after the loop, since keys may come before profile_count in the file.
    // The PathScope makes the message name "profile_count".
    if (part.profile_count == 0 && !part.keys.empty()) {
      PathScope scope(path_, "profile_count");
      fail(profiles_at, "0 profiles cannot have measured keys");
    }
    expect_end();
    return part;
  }

 private:
  // Each element must be an object with exactly kernel, dimensions and counts. The resulting
  // vector is strictly ascending by key.
  void read_keys(ondemand::value& value, std::vector<CalibrationCounts>& keys) {
    ondemand::array entries = array(value, "an array of keys");
    for_each_element(entries, [&](auto& element, const char* at) {
      ondemand::object object;
      if (element.get_object().get(object) != simdjson::SUCCESS) {
        fail(at, "expected an object with kernel, dimensions and counts");
      }
      CalibrationCounts entry;
      bool kernel = false, dimensions = false, counts = false;
      for_each_field(object, [&](std::string_view key, const char* key_at, ondemand::value& inner) {
        if (key == "kernel") {
          once(kernel, key_at, key);
          entry.key.kernel = std::string(string(inner));
        } else if (key == "dimensions") {
          once(dimensions, key_at, key);
          read_dimensions(inner, entry.key.dimensions);
        } else if (key == "counts") {
          once(counts, key_at, key);
          read_counts(inner, entry.counts);
        } else {
          fail(key_at, "unknown field " + detail::quoted_for_message(key) + " (expected kernel, dimensions or counts)");
        }
      });
      require(here(), {{kernel, "kernel"}, {dimensions, "dimensions"}, {counts, "counts"}});
      // Merging walks keys in order, so a file out of order would merge wrongly, not just slowly.
      if (!keys.empty() && !(keys.back().key < entry.key)) {
        fail(at, "keys out of order or repeated (expected ascending kernel, then dimensions)");
      }
      keys.push_back(std::move(entry));
    });
  }

  // Each pair is [cycles, count]: cycles must fit in 32 bits, count must be at least 1, and cycles
  // must rise strictly. For example, [[10,3],[12,1]] passes, while [[12,1],[10,3]] or
  // [[10,3],[10,1]] fails at the second pair.
  void read_counts(ondemand::value& value, std::vector<CycleCount>& counts) {
    ondemand::array pairs = array(value, "an array of [cycles, count] pairs");
    for_each_element(pairs, [&](auto& element, const char* at) {
      ondemand::array pair;
      if (element.get_array().get(pair) != simdjson::SUCCESS) fail(at, "expected a [cycles, count] pair");
      std::uint64_t numbers[2] = {0, 0};
      std::size_t n = 0;
      for (auto item : pair) {
        const char* item_at = here();
        // The count is tested before storing, so a third number fails here rather than writing
        // past `numbers`.
        if (n == 2) fail(item_at, "expected a [cycles, count] pair, got more than two numbers");
        ondemand::value number_value;
        if (item.get(number_value) != simdjson::SUCCESS) fail(item_at, "expected a number");
        numbers[n++] = number(number_value);
      }
      if (n != 2) fail(at, "expected a [cycles, count] pair");
      if (numbers[0] > std::numeric_limits<std::uint32_t>::max()) fail(at, "cycles above 4294967295");
      if (numbers[1] == 0) fail(at, "a count of 0 (expected at least 1)");
      if (!counts.empty() && counts.back().cycles >= numbers[0]) {
        fail(at, "cycles out of order or repeated (expected ascending values)");
      }
      counts.push_back({static_cast<std::uint32_t>(numbers[0]), numbers[1]});
    });
    // An empty counts array passes the element loop, so it is rejected here at the array's end.
    if (counts.empty()) fail(here(), "a key without counts (expected at least one [cycles, count] pair)");
  }
};

}  // namespace

std::string calibration_part_to_json(const CalibrationPart& part) {
  // The version written is 1. The hand-built layout puts two-space indentation on each top-level
  // field and one line per key.
  std::string out = "{\n  \"format\": \"norq-calibration-part\",\n  \"version\": 1,\n  \"clock_hz\": ";
  out += std::to_string(part.clock_hz);
  out += ",\n  \"profile_count\": ";
  out += std::to_string(part.profile_count);
  out += ",\n  \"keys\": [";
  for (std::size_t k = 0; k < part.keys.size(); ++k) {
    const CalibrationCounts& entry = part.keys[k];
    const std::string where = "keys[" + std::to_string(k) + "]";
    out += k == 0 ? "\n    {\"kernel\": " : ",\n    {\"kernel\": ";
    text(out, entry.key.kernel, where + ".kernel");
    out += ", \"dimensions\": {";
    bool first = true;
    for (const auto& [name, value] : entry.key.dimensions) {
      if (!first) out += ", ";
      first = false;
      text(out, name, where + ".dimensions");
      out += ": ";
      text(out, value, where + ".dimensions");
    }
    out += "}, \"counts\": [";
    for (std::size_t c = 0; c < entry.counts.size(); ++c) {
      if (c > 0) out += ", ";
      out += '[';
      out += std::to_string(entry.counts[c].cycles);
      out += ", ";
      out += std::to_string(entry.counts[c].count);
      out += ']';
    }
    out += "]}";
  }
  // With no keys the text ends `"keys": []`. Otherwise the closing bracket goes on its own
  // indented line.
  out += part.keys.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

CalibrationPart parse_calibration_part(std::string_view json, std::string_view file_name) {
  // The file name is used only in messages. An empty one is allowed, as for text not read from
  // disk.
  return detail::read_small_document<PartReader>(json, file_name, "a calibration part");
}

CalibrationPart load_calibration_part(const std::filesystem::path& path) {
  // The path's string form becomes the name shown in every fault message.
  return parse_calibration_part(detail::read_small_file(path, "calibration part"), path.string());
}

void save_calibration_part(const CalibrationPart& part, const std::filesystem::path& path) {
  support::write_output(calibration_part_to_json(part), path);
}

bool is_calibration_part_file(const std::filesystem::path& path) {
  return detail::starts_with_format(path, format_name);
}

}  // namespace norq_profile::io
