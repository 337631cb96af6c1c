// Small JSON documents read whole (calibration parts and databases): the checks a fast parser
// leaves unlocated, done first, and a reader that walks the document front to back and tells every
// fault with its line, column and field path, as the profile loader does.
#pragma once

#include "field_path.hpp"
#include "load_error.hpp"

#include <norq_profile/query.hpp>

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace norq_profile::io::detail {

namespace ondemand = simdjson::ondemand;

class SmallDocumentReader {
 public:
  SmallDocumentReader(std::string_view file, const simdjson::padded_string& json, ondemand::document& document)
      : file_(file), json_(json), document_(document) {}

 protected:
  // The document's object; anything else is not a `format_name` document.
  ondemand::object top_object(std::string_view format_name);
  // After the object: nothing but white space.
  void expect_end();

  // Calls visit(key, place of the key, value) for each field, the key on the path meanwhile.
  // `name` is what a key is, for the message when one cannot be read.
  template <class Visit>
  void for_each_field(ondemand::object& object, Visit&& visit, std::string_view name = "a field name") {
    for (auto result : object) {
      ondemand::field field;
      if (std::move(result).get(field) != simdjson::SUCCESS) fail_token(here());
      const char* at = field.key().raw() - 1;  // the opening quote
      std::string_view key;
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) fail(at, "expected " + std::string(name));
      PathScope scope(path_, key);
      visit(key, at, field.value());
    }
  }

  // Calls visit(element, place of the element) for each element, its index on the path meanwhile.
  template <class Visit>
  void for_each_element(ondemand::array& array, Visit&& visit) {
    std::size_t index = 0;
    path_.push_index(0);
    for (auto element : array) {
      path_.set_index(index++);
      const char* at = here();
      visit(element, at);
    }
    path_.pop();
  }

  ondemand::array array(ondemand::value& value, std::string_view expected);
  std::string_view string(ondemand::value& value);
  std::uint64_t number(ondemand::value& value, std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max());
  // The "format" value is `format_name`; `noun` names what such a document is.
  void check_format(ondemand::value& value, std::string_view format_name, std::string_view noun);
  // The version field `key` is 1, the only version there is.
  void check_version(ondemand::value& value, std::string_view key);
  void read_dimensions(ondemand::value& value, Dimensions& dimensions);

  void once(bool& seen, const char* at, std::string_view key);
  // Fails at `at` naming the first field not seen.
  void require(const char* at, std::initializer_list<std::pair<bool, std::string_view>> fields);

  // Where a value starts, for messages about it.
  static const char* place_of(ondemand::value& value) { return value.raw_json_token().data(); }
  const char* here();
  [[noreturn]] void fail(const char* at, std::string_view what);
  // `at` holds what the JSON grammar does not allow there.
  [[noreturn]] void fail_token(const char* at);

  FieldPath path_;

 private:
  std::string_view file_;
  const simdjson::padded_string& json_;
  ondemand::document& document_;
};

// Faults of the text itself, found before the parser runs: an empty file, then those the parser
// reports without a place. `expected` says what the file should be ("a calibration part").
void check_text(const simdjson::padded_string& json, std::string_view file_name, std::string_view expected);

// A parser's refusal of the whole text, located where it can be.
[[noreturn]] void fail_parse(const simdjson::padded_string& json, std::string_view file_name, simdjson::error_code error);

// Parses `json` and hands it to Reader(file_name, json, document).read().
template <class Reader>
auto read_small_document(std::string_view json, std::string_view file_name, std::string_view expected) {
  const simdjson::padded_string padded(json);
  check_text(padded, file_name, expected);
  ondemand::parser parser;
  ondemand::document document;
  if (const auto error = parser.iterate(padded).get(document); error != simdjson::SUCCESS) {
    fail_parse(padded, file_name, error);
  }
  try {
    return Reader(file_name, padded, document).read();
  } catch (const simdjson::simdjson_error& error) {
    fail_text(file_name, Place{}, {}, std::string("not a JSON document: ") + error.what());
  }
}

// The whole file; ProfileFormatError naming it when it cannot be read or is larger than 4 GiB,
// which no `noun` is.
std::string read_small_file(const std::filesystem::path& path, std::string_view noun);

// Whether a file starts {"format": "<format_name>" with any white space between the tokens; false
// for anything unreadable.
bool starts_with_format(const std::filesystem::path& path, std::string_view format_name);

}  // namespace norq_profile::io::detail
