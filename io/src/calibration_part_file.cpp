#include <norq_profile_io/calibration_part_file.hpp>

#include "field_path.hpp"
#include "load_error.hpp"
#include "value_extent.hpp"

#include <norq_profile_support/json_text.hpp>
#include <norq_profile_support/output_file.hpp>
#include <norq_profile_support/utf8.hpp>

#include <simdjson.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace norq_profile::io {

namespace {

namespace ondemand = simdjson::ondemand;
using detail::FieldPath;
using detail::PathScope;
using detail::Place;

constexpr std::string_view format_name = "norq-calibration-part";
constexpr std::uint64_t format_version = 1;
constexpr std::size_t largest_part = std::size_t{1} << 32;  // parts are small; this is no part

// --- writing -----------------------------------------------------------------------------------

void text(std::string& out, std::string_view value, std::string_view where) {
  if (!support::is_valid_utf8(value)) {
    throw std::invalid_argument(std::string(where) + ": not valid UTF-8, so the part could not be read back");
  }
  support::append_json_string(out, value);
}

// --- reading -----------------------------------------------------------------------------------

// Reads the document front to back and tells every fault with its line, column and field path.
class PartReader {
 public:
  PartReader(std::string_view file, const simdjson::padded_string& json, ondemand::document& document)
      : file_(file), json_(json), document_(document) {}

  CalibrationPart read() {
    const char* start = here();
    ondemand::object object;
    if (const auto error = document_.get_object().get(object); error != simdjson::SUCCESS) {
      if (error == simdjson::TRAILING_CONTENT) fail(start, "expected the end of the document after its object");
      fail(start, "expected a JSON object with \"format\": \"" + std::string(format_name) + "\" (" +
                      simdjson::error_message(error) + ")");
    }
    CalibrationPart part;
    bool format = false, version = false, clock = false, profiles = false, keys = false;
    const char* profiles_at = nullptr;
    for (auto result : object) {
      ondemand::field field = field_of(result);
      const char* at = key_place(field);
      std::string_view key;
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) fail(at, "expected a field name");
      PathScope scope(path_, key);
      ondemand::value& value = field.value();
      if (key == "format") {
        once(format, at, key);
        const char* where = place_of(value);
        if (string(value, where) != format_name) {
          fail(where, "expected \"" + std::string(format_name) + "\" (is this a calibration part?)");
        }
      } else if (key == "version") {
        once(version, at, key);
        const char* where = place_of(value);
        if (const std::uint64_t v = number(value, where); v != format_version) {
          fail(where, "version " + std::to_string(v) + " is not supported (expected 1)");
        }
      } else if (key == "clock_hz") {
        once(clock, at, key);
        part.clock_hz = number(value, place_of(value));
      } else if (key == "profile_count") {
        once(profiles, at, key);
        profiles_at = place_of(value);
        part.profile_count = number(value, profiles_at);
      } else if (key == "keys") {
        once(keys, at, key);
        read_keys(value, part.keys);
      } else {
        fail(at, "unknown field " + detail::quoted_for_message(key) +
                     " (expected format, version, clock_hz, profile_count or keys)");
      }
    }
    const char* end = here();
    for (const auto& [seen, name] : {std::pair{format, "format"}, std::pair{version, "version"},
                                     std::pair{clock, "clock_hz"}, std::pair{profiles, "profile_count"},
                                     std::pair{keys, "keys"}}) {
      if (!seen) fail(end, std::string("missing field \"") + name + "\"");
    }
    if (part.profile_count == 0 && !part.keys.empty()) {
      PathScope scope(path_, "profile_count");
      fail(profiles_at, "0 profiles cannot have measured keys");
    }
    if (const char* rest = nullptr; document_.current_location().get(rest) == simdjson::SUCCESS) {
      fail(rest, "expected the end of the document after its object");
    }
    return part;
  }

 private:
  void read_keys(ondemand::value& value, std::vector<CalibrationCounts>& keys) {
    ondemand::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) fail(here(), "expected an array of keys");
    std::size_t index = 0;
    path_.push_index(0);
    for (auto element : array) {
      path_.set_index(index);
      const char* at = here();
      ondemand::object object;
      if (element.get_object().get(object) != simdjson::SUCCESS) {
        fail(at, "expected an object with kernel, dimensions and counts");
      }
      CalibrationCounts entry;
      bool kernel = false, dimensions = false, counts = false;
      for (auto result : object) {
        ondemand::field field = field_of(result);
        const char* key_at = key_place(field);
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS) fail(key_at, "expected a field name");
        PathScope scope(path_, key);
        ondemand::value& inner = field.value();
        if (key == "kernel") {
          once(kernel, key_at, key);
          entry.key.kernel = std::string(string(inner, place_of(inner)));
        } else if (key == "dimensions") {
          once(dimensions, key_at, key);
          read_dimensions(inner, entry.key.dimensions);
        } else if (key == "counts") {
          once(counts, key_at, key);
          read_counts(inner, entry.counts);
        } else {
          fail(key_at, "unknown field " + detail::quoted_for_message(key) + " (expected kernel, dimensions or counts)");
        }
      }
      const char* end = here();
      for (const auto& [seen, name] :
           {std::pair{kernel, "kernel"}, std::pair{dimensions, "dimensions"}, std::pair{counts, "counts"}}) {
        if (!seen) fail(end, std::string("missing field \"") + name + "\"");
      }
      // Merging walks keys in order, so a file out of order would merge wrongly, not just slowly.
      if (!keys.empty() && !(keys.back().key < entry.key)) {
        fail(at, "keys out of order or repeated (expected ascending kernel, then dimensions)");
      }
      keys.push_back(std::move(entry));
      ++index;
    }
    path_.pop();
  }

  void read_dimensions(ondemand::value& value, Dimensions& dimensions) {
    ondemand::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) fail(here(), "expected an object of names and values");
    for (auto result : object) {
      ondemand::field field = field_of(result);
      const char* at = key_place(field);
      std::string_view name;
      if (field.unescaped_key().get(name) != simdjson::SUCCESS) fail(at, "expected a metadata name");
      std::string key(name);
      PathScope scope(path_, key);
      ondemand::value& inner = field.value();
      const std::string_view text = string(inner, place_of(inner));
      if (!dimensions.emplace(key, text).second) fail(at, "repeated name " + detail::quoted_for_message(key));
    }
  }

  void read_counts(ondemand::value& value, std::vector<CycleCount>& counts) {
    ondemand::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) fail(here(), "expected an array of [cycles, count] pairs");
    std::size_t index = 0;
    path_.push_index(0);
    for (auto element : array) {
      path_.set_index(index);
      const char* at = here();
      ondemand::array pair;
      if (element.get_array().get(pair) != simdjson::SUCCESS) fail(at, "expected a [cycles, count] pair");
      std::uint64_t numbers[2] = {0, 0};
      std::size_t n = 0;
      for (auto item : pair) {
        const char* item_at = here();
        if (n == 2) fail(item_at, "expected a [cycles, count] pair, got more than two numbers");
        ondemand::value number_value;
        if (item.get(number_value) != simdjson::SUCCESS) fail(item_at, "expected a number");
        numbers[n++] = number(number_value, item_at);
      }
      if (n != 2) fail(at, "expected a [cycles, count] pair");
      if (numbers[0] > std::numeric_limits<std::uint32_t>::max()) fail(at, "cycles above 4294967295");
      if (numbers[1] == 0) fail(at, "a count of 0 (expected at least 1)");
      if (!counts.empty() && counts.back().cycles >= numbers[0]) {
        fail(at, "cycles out of order or repeated (expected ascending values)");
      }
      counts.push_back({static_cast<std::uint32_t>(numbers[0]), numbers[1]});
      ++index;
    }
    path_.pop();
    if (counts.empty()) fail(here(), "a key without counts (expected at least one [cycles, count] pair)");
  }

  std::string_view string(ondemand::value& value, const char* at) {
    std::string_view out;
    if (value.get_string().get(out) != simdjson::SUCCESS) fail(at, "expected a string");
    return out;
  }

  std::uint64_t number(ondemand::value& value, const char* at) {
    std::uint64_t out = 0;
    if (value.get_uint64().get(out) != simdjson::SUCCESS) fail(at, "expected an unsigned integer");
    return out;
  }

  void once(bool& seen, const char* at, std::string_view key) {
    if (seen) fail(at, "repeated field \"" + std::string(key) + "\"");
    seen = true;
  }

  // Where a value starts, for messages about it.
  const char* place_of(ondemand::value& value) {
    return value.raw_json_token().data();
  }

  // A field of an object being walked, or a located fault.
  ondemand::field field_of(simdjson::simdjson_result<ondemand::field> result) {
    ondemand::field field;
    if (std::move(result).get(field) != simdjson::SUCCESS) fail(here(), "expected a field name");
    return field;
  }

  // Where a field's name starts: its opening quote.
  static const char* key_place(ondemand::field& field) { return field.key().raw() - 1; }

  const char* here() {
    const char* at = nullptr;
    if (document_.current_location().get(at) != simdjson::SUCCESS) return json_.data() + json_.size();
    return at;
  }

  [[noreturn]] void fail(const char* at, std::string_view what) {
    Place place;
    place.advance(std::string_view(json_.data(), static_cast<std::size_t>(at - json_.data())));
    detail::fail_text(file_, place, path_.text(), what);
  }

  std::string_view file_;
  const simdjson::padded_string& json_;
  ondemand::document& document_;
  FieldPath path_;
};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Faults of the text that a fast parser reports without a place, located before it runs. `json`
// must have the parser's padding readable past its end, as the bracket scanner reads ahead.
void check_structure(std::string_view json, std::string_view file_name) {
  auto fail_at = [&](std::size_t offset, std::string_view what) {
    Place place;
    place.advance(json.substr(0, offset));
    detail::fail_text(file_name, place, {}, what);
  };
  if (const auto fault = detail::find_structure_fault(json)) fail_at(fault->offset, fault->what);
  std::size_t start = 0;
  while (start < json.size() && is_space(json[start])) ++start;
  // Anything but an object is told by the reader; only an object can end early or be followed.
  if (start == json.size() || json[start] != '{') return;
  static_assert(simdjson::SIMDJSON_PADDING >= detail::value_extent_slack);
  detail::ValueExtent extent;
  const std::size_t length = extent.advance(json.data() + start, json.size() - start);
  if (length == 0) fail_at(json.size(), detail::unexpected_end_of_file);
  std::size_t rest = start + length;
  while (rest < json.size() && is_space(json[rest])) ++rest;
  if (rest < json.size()) fail_at(rest, "expected the end of the document after its object");
}

std::string read_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) detail::fail_file(name, "cannot open: " + std::generic_category().message(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      detail::fail_file(name, "cannot read: " + std::generic_category().message(error));
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > largest_part) {
      ::close(fd);
      detail::fail_file(name, "larger than 4 GiB, which no calibration part is");
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string calibration_part_to_json(const CalibrationPart& part) {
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
  out += part.keys.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

CalibrationPart parse_calibration_part(std::string_view json, std::string_view file_name) {
  if (json.empty()) detail::fail_text(file_name, Place{}, {}, "the file is empty (expected a calibration part)");
  const simdjson::padded_string padded(json);
  check_structure(std::string_view(padded.data(), padded.size()), file_name);
  ondemand::parser parser;
  ondemand::document document;
  if (const auto error = parser.iterate(padded).get(document); error != simdjson::SUCCESS) {
    detail::fail_text(file_name, Place{}, {}, std::string("not a JSON document: ") + simdjson::error_message(error));
  }
  try {
    return PartReader(file_name, padded, document).read();
  } catch (const simdjson::simdjson_error& error) {
    detail::fail_text(file_name, Place{}, {}, std::string("not a JSON document: ") + error.what());
  }
}

CalibrationPart load_calibration_part(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  return parse_calibration_part(bytes, path.string());
}

void save_calibration_part(const CalibrationPart& part, const std::filesystem::path& path) {
  support::write_output(calibration_part_to_json(part), path);
}

bool is_calibration_part_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  ssize_t got = 0;
  do {
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return false;
  // {"format": "norq-calibration-part" with any white space between the tokens.
  std::string_view rest(buffer, static_cast<std::size_t>(got));
  const auto token = [&rest](std::string_view expected) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (!rest.starts_with(expected)) return false;
    rest.remove_prefix(expected.size());
    return true;
  };
  return token("{") && token("\"format\"") && token(":") && token("\"norq-calibration-part\"");
}

}  // namespace norq_profile::io
