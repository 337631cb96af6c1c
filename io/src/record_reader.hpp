// Reads the values the splitter hands out with simdjson On-Demand, straight into the records: the
// keys and values of the document header, and each tile whole. It knows where it is (file, line,
// column, field path), so that every fault is named exactly where it is first met. One reader per
// thread: tiles may be read by several at once, each told where its text lies in the document.
#pragma once

#include "field_path.hpp"
#include "load_error.hpp"
#include "tile_splitter.hpp"

#include <norq_package/profile.hpp>

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norq_profile::io::detail {

class RecordReader {
 public:
  // The header's fields, in the order the format puts them.
  enum class Field : std::uint8_t { Format, Version, ClockHz, Tiles };

  // `progress`, when set, is told now and then inside a large tile how far the reading has come.
  RecordReader(const TextPlaces& text, std::string_view file_name, std::function<void(const char*)> progress = {});

  // A key of the header, quotes included. Refuses an unknown or repeated field, and a first or
  // second field that is not format or version; `object` is where the header starts.
  Field read_key(const Slice& key, Place object);
  // The value of a header field; for tiles, a value that is not an array, which is refused.
  void read_value(Field field, const Slice& value);
  // One element of tiles; the caller has put "tiles[i]" on the path.
  norq_package::profile::TileProfile read_tile(const Slice& tile);
  // The header's clock_hz, once the header has ended; refuses a missing field.
  std::uint64_t finish(Place object);

  static std::string_view name_of(Field field);
  FieldPath& path() { return path_; }
  [[noreturn]] void fail_at(const char* at, std::string_view what) const;
  [[noreturn]] void fail_at(Place place, std::string_view what) const;
  // A fault of the JSON text itself (its encoding, a bracket), which no field owns.
  [[noreturn]] void fail_in_text(const char* at, std::string_view what) const;

 private:
  // Parses a slice; faults the parser finds before reading any value are told here.
  void start(const Slice& slice);

  [[noreturn]] void fail_structure() const;
  [[noreturn]] void fail_json(simdjson::error_code error, const char* at);
  template <typename Value>
  [[noreturn]] void fail_type(Value& value, std::string_view expected);

  template <typename Value>
  std::uint64_t read_unsigned(Value& value, std::uint64_t maximum);
  std::uint64_t read_field_unsigned(simdjson::ondemand::value& value, std::string_view name, std::uint64_t maximum);
  std::uint32_t read_u32(simdjson::ondemand::value& value, std::string_view name);
  template <typename Value>
  std::string_view read_string_view(Value& value, std::string_view expected);
  std::string read_string(simdjson::ondemand::value& value, std::string_view name);
  bool read_bool(simdjson::ondemand::value& value, std::string_view name);
  norq_package::profile::StepKind read_step_kind(simdjson::ondemand::value& value);
  norq_package::profile::ExchangeActivityKind read_activity_kind(simdjson::ondemand::value& value);

  template <typename ReadElement>
  void read_array(simdjson::ondemand::value& value, std::string_view name, std::string_view expected,
                  ReadElement&& read_element);
  template <std::size_t N, typename ReadField>
  void read_object(simdjson::ondemand::value& value, const std::array<std::string_view, N>& names,
                   std::string_view expected, ReadField&& read_field);
  template <std::size_t N, typename ReadField>
  void read_fields(simdjson::ondemand::object& object, const char* object_start,
                   const std::array<std::string_view, N>& names, ReadField&& read_field);
  std::string_view quoted_key(std::string_view key);

  norq_package::profile::TileProfile read_tile_fields(simdjson::ondemand::object& object, const char* start);
  void read_sample(simdjson::ondemand::value& value, norq_package::profile::CycleSample& sample);
  void read_step(simdjson::ondemand::value& value, norq_package::profile::ProfileStep& step);
  norq_package::profile::ProfileMetadata read_metadata(simdjson::ondemand::value& value);
  norq_package::profile::ProfileExchangeActivity read_activity(simdjson::ondemand::value& value);

  const TextPlaces& text_;
  std::string file_name_;
  std::function<void(const char*)> progress_;
  FieldPath path_;
  std::string unknown_key_;  // the text behind a path segment naming an unknown field
  simdjson::ondemand::parser parser_;
  simdjson::ondemand::document document_;  // of the slice being read
  Slice slice_;
  bool parsed_ = false;  // document_ holds slice_

  std::uint64_t clock_hz_ = 0;
  std::uint32_t fields_seen_ = 0;  // header fields, by bit
  std::size_t fields_read_ = 0;
  std::size_t samples_read_ = 0;
  // Gathered here, reused from tile to tile, then moved out at their exact number, so no record
  // keeps the spare room of a growing vector.
  std::vector<norq_package::profile::CycleSample> scratch_samples_;
  std::vector<norq_package::profile::ProfileMetadata> scratch_metadata_;
  std::vector<norq_package::profile::ProfileExchangeActivity> scratch_activities_;
};

}  // namespace norq_profile::io::detail
