/*
 * Builds one JSON document per command result with JsonWriter. write_value dispatches on a value's
 * type at compile time, and write_fields walks a described record's fields; the two recurse into
 * each other for nested records, optionals and lists. Each single-profile document opens with
 * header and each comparison with diff_header, and each to_json adds its own parts and then closes
 * the object those opened before finish. Calibration results go to the library's database
 * serializer instead.
 */
#include "describe.hpp"
#include "json_writer.hpp"
#include "results.hpp"

#include <norq_profile_io/calibration_database_file.hpp>

#include <map>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norq_cli {
namespace {

using namespace norq_profile;
namespace fields = norq_profile::fields;

// Declared ahead because write_value and write_fields call each other.
template <class Record>
void write_fields(JsonWriter& json, const Record& record);

// Any field's value: records as objects, lists as arrays, absent values as null.
template <class T>
void write_value(JsonWriter& json, const T& value) {
  // The Described check comes first, so a described record is written as an object even if it
  // would also pass a later branch.
  if constexpr (fields::Described<T>) {
    json.begin_object();
    write_fields(json, value);
    json.end_object();
  } else if constexpr (fields::is_optional_v<T>) {
    if (value) {
      write_value(json, *value);
    } else {
      json.null();
    }
  } else if constexpr (fields::is_list_v<T>) {
    json.begin_array();
    for (const auto& element : value) write_value(json, element);
    json.end_array();
  } else if constexpr (std::is_same_v<T, Dimensions>) {
    json.begin_object();
    for (const auto& [name, text] : value) json.field(name, text);
    json.end_object();
  } else {
    // Every remaining type is handed to JsonWriter::value, which must accept it.
    json.value(value);
  }
}

template <class Record>
void write_fields(JsonWriter& json, const Record& record) {
  fields::for_each_field<Record>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    if constexpr (fields::Described<Member>) {
      // An Inline record has no key of its own: its fields are spread into the enclosing object.
      // Other units, such as Record, get a key and a nested object.
      if (field.unit == fields::Unit::Inline) {
        write_fields(json, field.of(record));
        return;
      }
    }
    json.key(field.name);
    write_value(json, field.of(record));
  });
}

// Every document starts the same way, so a reader can tell what it holds before reading on.
JsonWriter& header(JsonWriter& json, std::string_view command, const ProfileInfo& profile,
                   const TimelineInfo& timeline) {
  // The object opened here stays open: the caller appends its own keys and must end it before
  // finish. Returning the writer lets the caller chain on.
  json.begin_object()
      .field("format", "norq-profile-result")
      .field("format_version", kFormatVersion)
      .field("command", command)
      .key("profile");
  write_value(json, profile);
  json.key("timeline");
  write_value(json, timeline);
  return json;
}

void write_query(JsonWriter& json, const Query& q) {
  json.begin_object()
      .field("group_by", group_by_name(q.group_by))
      .field("sort_by", sort_by_name(q.sort_by))
      .key("kind");
  // An absent kind is written as null rather than left out, so the kind key is always present.
  if (q.kind) {
    json.value(step_kind_name(*q.kind));
  } else {
    json.null();
  }
  json.field("kernel", q.kernel).field("operation_contains", q.operation_contains).key("tiles").begin_array();
  for (std::uint32_t tile : q.tiles) json.value(tile);
  json.end_array().key("phases").begin_array();
  for (std::uint32_t phase : q.phases) json.value(phase);
  json.end_array().key("metadata").begin_array();
  for (const MetadataFilter& filter : q.metadata) {
    json.begin_object().field("name", filter.name).field("value", filter.value).end_object();
  }
  json.end_array()
      .field("metadata_key", q.metadata_key)
      .field("at_offset", q.at_offset)
      .field("shared_clock", q.shared_clock)
      .field("limit", q.limit)
      .field("sample_limit", q.sample_limit)
      .end_object();
}

}  // namespace

std::string to_json(const QueryResult& result) {
  JsonWriter json;
  header(json, "query", result.profile, result.timeline).key("query");
  write_query(json, result.query);
  json.key("report");
  write_value(json, result.report);
  return json.end_object().finish();
}

std::string to_json(const BoundariesResult& result) {
  JsonWriter json;
  header(json, "boundaries", result.profile, result.timeline).key("boundaries");
  write_value(json, result.boundaries);
  return json.end_object().finish();
}

std::string to_json(const ExchangeResult& result) {
  JsonWriter json;
  header(json, "exchange", result.profile, result.timeline).key("summary");
  write_value(json, result.summary);
  return json.end_object().finish();
}

std::string to_json(const PhasesResult& result) {
  JsonWriter json;
  header(json, "phases", result.profile, result.timeline).key("phases");
  write_value(json, result.phases);
  return json.end_object().finish();
}

std::string to_json(const SummaryResult& result) {
  JsonWriter json;
  header(json, "summary", result.profile, result.timeline).key("summary");
  write_value(json, result.summary);
  return json.end_object().finish();
}

std::string to_json(const TilesResult& result) {
  JsonWriter json;
  // The tile work report is written field by field instead of through write_value, so that the
  // phase-by-tile grid can be dropped.
  header(json, "tiles", result.profile, result.timeline)
      .field("by", result.by == TileRows::Tiles ? "tile" : "phase")
      .field("sort_by", result.sort_by)
      .field("limit", result.limit)
      .key("tile_work")
      .begin_object();
  // The grid is phases x tiles numbers: only when asked for.
  fields::for_each_field<TileWorkReport>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    // The member pointers are only compared for vector<uint64_t> fields, since comparing pointers
    // to members of other types would not compile.
    if constexpr (std::is_same_v<Member, std::vector<std::uint64_t>>) {
      if (field.member == &TileWorkReport::phase_tile_work && !result.grid) return;
    }
    json.key(field.name);
    write_value(json, field.of(result.report));
  });
  // The first end_object closes tile_work and the second closes the document.
  json.end_object();
  return json.end_object().finish();
}

std::string to_json(const CalibrationResult& result) {
  // No header here: the database has its own document shape.
  return norq_profile::io::calibration_database_to_json(result.database);
}

}  // namespace norq_cli

// --- diff ----------------------------------------------------------------------------------------

namespace norq_cli {
namespace {

// A comparison names both files first; `comparison` says which of the three kinds follows.
template <class Info>
JsonWriter& diff_header(JsonWriter& json, std::string_view comparison, const Info& base, const Info& after) {
  // Like header, this leaves the object open and the caller closes it. base and new are written by
  // the same write_value, so both files take the same shape.
  json.begin_object()
      .field("format", "norq-profile-result")
      .field("format_version", kFormatVersion)
      .field("command", "diff")
      .field("comparison", comparison)
      .key("base");
  write_value(json, base);
  json.key("new");
  write_value(json, after);
  return json;
}

}  // namespace

std::string to_json(const DiffResult& result) {
  JsonWriter json;
  diff_header(json, "query", result.base, result.after).key("timeline");
  write_value(json, result.timeline);
  json.key("query");
  write_query(json, result.query);
  // The diff's fields are written straight into the top-level object, not under a key of their
  // own.
  write_fields(json, result.diff);
  return json.end_object().finish();
}

std::string to_json(const SummaryDiffResult& result) {
  JsonWriter json;
  diff_header(json, "summary", result.base, result.after).key("timeline");
  write_value(json, result.timeline);
  write_fields(json, result.diff);
  return json.end_object().finish();
}

std::string to_json(const CalibrationDiffResult& result) {
  JsonWriter json;
  // A calibration comparison has no timeline or query, so the diff follows the two files directly.
  diff_header(json, "calibration", result.base, result.after);
  write_fields(json, result.diff);
  return json.end_object().finish();
}

}  // namespace norq_cli
