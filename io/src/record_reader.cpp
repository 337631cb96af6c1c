/*
 * Reads a JSON profile's records with simdjson's on-demand parser, one slice of text at a time:
 * header keys and values come to read_key and read_value, each tile comes whole to read_tile, and
 * finish checks the header and returns clock_hz. Each slice first goes through start, which points
 * the parser at it; objects are then walked by read_fields, which demands every listed field
 * exactly once and refuses any other, and arrays by read_array, while path_ holds the field path
 * of the current value for messages. Every fault goes through fail_at, fail_json or fail_type,
 * which turn simdjson error codes and raw token text into a message with the file name, place and
 * path; the code after each of these calls relies on it not returning. Scratch vectors are reused
 * from tile to tile so their capacity is kept.
 */
#include "record_reader.hpp"

#include <norq_profile/names.hpp>
#include <norq_profile_support/utf8.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace norq_profile::io::detail {
namespace {

using namespace norq_package::profile;
namespace ondemand = simdjson::ondemand;

constexpr std::string_view format_name = "norq-profile";
constexpr std::uint64_t format_version = 1;
// These maxima bound the unsigned fields by the width of the struct member that receives each of
// them.
constexpr std::uint64_t max_u16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// format and version come first, so that a reader knows what it holds before the data.
constexpr std::array<std::string_view, 4> header_names = {"format", "version", "clock_hz", "tiles"};

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only trailing whitespace is removed: a raw token already starts at its first byte.
std::string_view trim_token(std::string_view token) {
  while (!token.empty() && is_whitespace(token.back())) token.remove_suffix(1);
  return token;
}

// The text of a value: a whole document (a header value, a tile) or a value inside one.
std::string_view token_of(ondemand::value& value) { return value.raw_json_token(); }
// On failure the token is empty, so first_byte gives '\0' for it.
std::string_view token_of(ondemand::document& document) {
  std::string_view token;
  if (document.raw_json_token().get(token) != simdjson::SUCCESS) return {};
  return token;
}

char first_byte(std::string_view token) { return token.empty() ? '\0' : token.front(); }

template <std::size_t N>
std::string list_names(const std::array<std::string_view, N>& names) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    // For the names a, b and c this gives "a, b or c"; for a single name, only the name.
    if (i > 0) out += i + 1 == N ? " or " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

RecordReader::RecordReader(const TextPlaces& text, std::string_view file_name,
                           std::function<void(const char*)> progress)
    : text_(text), file_name_(file_name), progress_(std::move(progress)) {}

// --- errors ------------------------------------------------------------------------------------

void RecordReader::fail_at(const char* at, std::string_view what) const {
  // The pointer is turned into a place in the text, and the message carries the current field
  // path.
  fail_text(file_name_, text_.place_of(at), path_.text(), what);
}

void RecordReader::fail_at(Place place, std::string_view what) const {
  fail_text(file_name_, place, path_.text(), what);
}

void RecordReader::fail_in_text(const char* at, std::string_view what) const {
  // No path: used for faults in the raw text itself, such as a bad byte or unbalanced brackets,
  // which belong to no field.
  fail_text(file_name_, text_.place_of(at), {}, what);
}

void RecordReader::fail_structure() const {
  // The structure scan is tried first because it points at the real fault; failing that, an
  // incomplete slice means the text ran out, and only a complete slice with no fault found gets
  // the generic message.
  if (const auto fault = find_structure_fault(slice_.text())) fail_in_text(slice_.data + fault->offset, fault->what);
  // Nothing wrong in what there is: the document ends too soon.
  if (!slice_.complete) fail_in_text(slice_.data + slice_.size, unexpected_end_of_file);
  fail_in_text(slice_.data, "invalid JSON");
}

void RecordReader::fail_json(simdjson::error_code error, const char* at) {
  const std::string_view text = slice_.text();
  // When no invalid byte is found the offset is not below the size, and the error falls through to
  // the general cases below.
  if (error == simdjson::UTF8_ERROR) {
    const std::size_t offset = support::invalid_utf8_at(text);
    if (offset < text.size()) fail_in_text(slice_.data + offset, unexpected_byte(text.substr(offset)).what);
  }
  // A string fault is located better by scanning the raw text than by where the parser stopped.
  if (error == simdjson::UNESCAPED_CHARS || error == simdjson::UNCLOSED_STRING) fail_structure();
  // Without a given place, the parser's own position is used, but only after start has iterated
  // successfully; otherwise the end of the text is used.
  if (at == nullptr && parsed_) {
    const char* location = nullptr;
    if (document_.current_location().get(location) == simdjson::SUCCESS) at = location;
  }
  const std::size_t offset = at != nullptr ? static_cast<std::size_t>(at - slice_.data) : text.size();
  // The offset is clamped, so a position past the slice is reported at its end.
  const char* place = slice_.data + std::min(offset, text.size());
  // Each case calls a fail function that does not return, so no case needs a break.
  switch (error) {
    case simdjson::TRAILING_CONTENT: fail_at(place, "unexpected content after the end of the document");
    case simdjson::STRING_ERROR:
      fail_at(place, "invalid JSON string (bad escape sequence or unescaped control character)");
    case simdjson::NUMBER_ERROR: fail_at(place, "invalid JSON number");
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: fail_at(place, "invalid JSON literal (expected true, false or null)");
    case simdjson::DEPTH_ERROR: fail_at(place, "invalid JSON: nested too deeply");
    case simdjson::CAPACITY: fail_file(file_name_, "the document is too large (at most 4 GiB of JSON text)");
    default: break;
  }
  // Running out of text means a cut-off document when the slice is incomplete; in a complete slice
  // it means mismatched brackets, which the structure scan finds.
  if (error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT || offset >= text.size()) {
    // The parser ran out of text: the document ends too soon, or a bracket closed the wrong thing.
    if (!slice_.complete) fail_at(slice_.data + text.size(), unexpected_end_of_file);
    fail_structure();
  }
  // A type or tape error is described by the byte found at the offset, e.g. a stray character
  // where a value should start.
  if (error == simdjson::TAPE_ERROR || error == simdjson::INCORRECT_TYPE) {
    fail_at(place, unexpected_byte(text.substr(offset)).what);
  }
  // The last resort quotes simdjson's own message for the code.
  fail_at(place, std::string("invalid JSON (") + simdjson::error_message(error) + ")");
}

template <typename Value>
void RecordReader::fail_type(Value& value, std::string_view expected) {
  const std::string_view token = token_of(value);
  // The kind is named from the token's first byte; an empty name means that byte starts no JSON
  // value, which is a syntax fault instead of a type mismatch.
  const std::string_view got = describe_value(first_byte(token));
  if (got.empty()) fail_json(simdjson::TAPE_ERROR, token.data());
  // The kind comes from the first letter alone; "tru" is no boolean.
  if (got == "true" || got == "false" || got == "null") {
    // For example, the token "tru" is named "true" from its 't' but is no literal, so it is
    // reported as a bad literal, not a wrong type.
    const std::string_view literal = trim_token(token);
    if (literal != "true" && literal != "false" && literal != "null") fail_json(simdjson::T_ATOM_ERROR, token.data());
  }
  fail_at(token.data(), "expected " + std::string(expected) + ", got " + std::string(got));
}

// --- values --------------------------------------------------------------------------------------

void RecordReader::start(const Slice& slice) {
  slice_ = slice;
  // parsed_ stays false until iterate succeeds, so that fail_json never asks a failed document for
  // its location.
  parsed_ = false;
  // iterate gets both the slice's length and how many bytes may be read from its start.
  if (auto error = parser_.iterate(slice.data, slice.size, slice.readable).get(document_)) fail_json(error, nullptr);
  parsed_ = true;
}

template <typename Value>
std::uint64_t RecordReader::read_unsigned(Value& value, std::uint64_t maximum) {
  const std::string_view token = trim_token(token_of(value));
  // Plain digits, as every writer puts them: read straight from the text.
  std::uint64_t number = 0;
  std::size_t digits = 0;
  // At most 19 digits are taken: 19 nines is below 2^64, so number cannot overflow. For example,
  // "42" returns 42 here, while "007", "-1", "1.5" and any 20-digit value go on to the slower path
  // below.
  for (; digits < token.size() && digits < 19; ++digits) {
    const auto digit = static_cast<unsigned char>(token[digits]) - static_cast<unsigned>('0');
    if (digit > 9) break;
    number = number * 10 + digit;
  }
  // A leading zero is accepted only as the single digit "0", as JSON allows.
  if (digits > 0 && digits == token.size() && (token[0] != '0' || digits == 1) && number <= maximum) return number;

  // Anything else is told exactly. Built only for a message: numbers are the bulk of a profile.
  const auto expected = [maximum] { return "an integer from 0 to " + std::to_string(maximum); };
  // A token that is not a number at all, such as a string or an object, gets the type message.
  if (describe_value(first_byte(token)) != "a number") fail_type(value, expected());
  const simdjson::error_code error = value.get_uint64().get(number);
  // A fractional or exponent form is refused even when the parser would convert it to an integer.
  const bool fractional = token.find_first_of(".eE") != std::string_view::npos;
  if (error == simdjson::SUCCESS && number <= maximum && !fractional) return number;
  const bool digits_only = token.find_first_not_of("0123456789") == std::string_view::npos;
  // Worked example: "4294967296" read with max_u32 parses, but is over the maximum and all digits,
  // so the message reads "expected an integer from 0 to 4294967295, got 4294967296"; "01" also
  // ends here, as digits only.
  if (token.starts_with('-') || fractional || digits_only) {
    // Quote the number only when it is short enough to read.
    const std::string shown = token.size() <= 40 ? std::string(token) : std::string(token.substr(0, 40)) + "...";
    fail_at(token.data(), "expected " + expected() + ", got " + shown);
  }
  // What remains is malformed number text, reported with the parser's error or NUMBER_ERROR.
  fail_json(error != simdjson::SUCCESS ? error : simdjson::NUMBER_ERROR, token.data());
}

std::uint64_t RecordReader::read_field_unsigned(ondemand::value& value, std::string_view name, std::uint64_t maximum) {
  PathScope scope(path_, name);
  return read_unsigned(value, maximum);
}

std::uint32_t RecordReader::read_u32(ondemand::value& value, std::string_view name) {
  // The cast keeps the value, which read_field_unsigned has already bounded by max_u32.
  return static_cast<std::uint32_t>(read_field_unsigned(value, name, max_u32));
}

template <typename Value>
std::string_view RecordReader::read_string_view(Value& value, std::string_view expected) {
  const std::string_view token = trim_token(token_of(value));
  // Without a backslash the text is its bytes between the quotes: the parser has already checked
  // their encoding and control characters, so there is nothing to decode.
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
    // The returned view points into the slice's text; in the escaped case below it points into the
    // parser's string buffer. Either way it lasts only while the reader stays on this slice, which
    // is why read_string copies it.
    const std::string_view text = token.substr(1, token.size() - 2);
    // Taken from the parser all the same: a string left behind is skipped leniently, so that a
    // fault just after it would be met later than where it is.
    ondemand::raw_json_string raw;
    if (text.find('\\') == std::string_view::npos && value.get_raw_json_string().get(raw) == simdjson::SUCCESS) {
      return text;
    }
  }
  // A value that does not begin with a quote is a type mismatch, not a string error.
  if (first_byte(token) != '"') fail_type(value, expected);
  std::string_view text;
  if (auto error = value.get_string().get(text)) fail_json(error, token.data());
  return text;
}

std::string RecordReader::read_string(ondemand::value& value, std::string_view name) {
  PathScope scope(path_, name);
  return std::string(read_string_view(value, "a string"));
}

bool RecordReader::read_bool(ondemand::value& value, std::string_view name) {
  PathScope scope(path_, name);
  // Compared as raw text, so only the exact literals count; anything else gets the type message.
  const std::string_view literal = trim_token(value.raw_json_token());
  if (literal == "true") return true;
  if (literal == "false") return false;
  fail_type(value, "true or false");
}

StepKind RecordReader::read_step_kind(ondemand::value& value) {
  PathScope scope(path_, "kind");
  // Taken before reading, so an unknown name is reported at the value's start.
  const char* at = value.raw_json_token().data();
  const std::string_view name =
      read_string_view(value, "a step kind (exchange, compute, synchronization or idle)");
  if (const auto kind = parse_step_kind(name)) return *kind;
  fail_at(at, "unknown step kind " + quoted_for_message(name) +
                  " (expected exchange, compute, synchronization or idle)");
}

ExchangeActivityKind RecordReader::read_activity_kind(ondemand::value& value) {
  PathScope scope(path_, "kind");
  const char* at = value.raw_json_token().data();
  const std::string_view name =
      read_string_view(value, "an exchange activity kind (send, receive or partner_busy)");
  if (const auto kind = parse_exchange_activity_kind(name)) return *kind;
  fail_at(at, "unknown exchange activity kind " + quoted_for_message(name) +
                  " (expected send, receive or partner_busy)");
}

// --- objects and arrays --------------------------------------------------------------------------

// Calls read_element(value) for each element of an array field, with the index on the path.
template <typename ReadElement>
void RecordReader::read_array(ondemand::value& value, std::string_view name, std::string_view expected,
                              ReadElement&& read_element) {
  PathScope scope(path_, name);
  ondemand::array array;
  // A value that is not an array is named by type; a value that does start with '[' but fails is a
  // JSON fault.
  if (auto error = value.get_array().get(array)) {
    if (first_byte(value.raw_json_token()) != '[') fail_type(value, expected);
    fail_json(error, nullptr);
  }
  // The index is pushed once and updated for each element, so a fault inside the sixth sample
  // reports, e.g., samples[5].
  path_.push_index(0);
  std::size_t index = 0;
  for (auto element_result : array) {
    path_.set_index(index);
    ondemand::value element;
    if (auto error = std::move(element_result).get(element)) fail_json(error, nullptr);
    read_element(element);
    ++index;
  }
  path_.pop();
}

template <std::size_t N, typename ReadField>
void RecordReader::read_object(ondemand::value& value, const std::array<std::string_view, N>& names,
                               std::string_view expected, ReadField&& read_field) {
  // Kept for the "required field is missing" message, which points at the start of the object.
  const char* start = value.raw_json_token().data();
  ondemand::object object;
  if (auto error = value.get_object().get(object)) {
    if (*start != '{') fail_type(value, expected);
    fail_json(error, nullptr);
  }
  read_fields(object, start, names, read_field);
}

// Walks the fields of an object. `names` lists the fields in their documented order; every one is
// required, each may appear once, and any other name is rejected, so that a typo never passes
// silently. read_field(bit, value) reads the field at position `bit` of `names`.
template <std::size_t N, typename ReadField>
void RecordReader::read_fields(ondemand::object& object, const char* object_start,
                               const std::array<std::string_view, N>& names, ReadField&& read_field) {
  // One bit per name, so a list may hold at most 32 names; the longest here has 9.
  std::uint32_t seen = 0;
  std::size_t next = 0;  // writers put the fields in the documented order: try that one first
  for (auto field_result : object) {
    ondemand::field field;
    if (auto error = std::move(field_result).get(field)) fail_json(error, nullptr);
    // The raw key bytes are compared without unescaping; a key written with escapes fails this
    // test and is handled by the full lookup below.
    if (next < N && (seen & (1U << next)) == 0 && field.key().unsafe_is_equal(names[next])) {
      seen |= 1U << next;
      read_field(next, field.value());
      ++next;
      continue;
    }
    // raw() points just past the opening quote, so one byte back is the quote itself.
    const char* key_at = field.key().raw() - 1;
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) fail_json(error, key_at);
    std::size_t bit = 0;
    while (bit < N && names[bit] != key) ++bit;
    if (bit == N) {
      // The path is pushed with no scope: fail_at does not return, so there is nothing to pop.
      path_.push_field(quoted_key(key));
      fail_at(key_at, "unknown field (expected " + list_names(names) + ")");
    }
    if ((seen & (1U << bit)) != 0) {
      PathScope scope(path_, names[bit]);
      fail_at(key_at, "duplicate field");
    }
    seen |= 1U << bit;
    // The fast path resumes at the field documented after this one. For names {a, b, c} given as
    // b, a, c, each of the three takes the full lookup, and each is still read once.
    next = bit + 1;
    read_field(bit, field.value());
  }
  // Missing fields are reported in documented order, and only the first one missing is named.
  for (std::size_t bit = 0; bit < N; ++bit) {
    if ((seen & (1U << bit)) == 0) {
      PathScope scope(path_, names[bit]);
      fail_at(object_start, "required field is missing");
    }
  }
}

// A key as it appears on a path: bare when it is a plain name, quoted otherwise.
std::string_view RecordReader::quoted_key(std::string_view key) {
  // For example, a key such as tile_id stays bare, while a key containing a space or a quote, or
  // longer than 60 bytes, is quoted.
  const bool plain = !key.empty() && key.size() <= 60 && std::all_of(key.begin(), key.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '-';
                     });
  // Kept in a member so that the returned view, which goes on the path, stays valid after this
  // call.
  unknown_key_ = plain ? std::string(key) : quoted_for_message(key);
  return unknown_key_;
}

// --- the header ----------------------------------------------------------------------------------

RecordReader::Field RecordReader::read_key(const Slice& key, Place object) {
  // The key slice is parsed as a document of its own, a single JSON string.
  start(key);
  std::string_view name;
  if (auto error = document_.get_string().get(name)) fail_json(error, key.data);
  std::size_t bit = 0;
  while (bit < header_names.size() && header_names[bit] != name) ++bit;
  if (bit == header_names.size()) {
    path_.push_field(quoted_key(name));
    fail_at(key.data, "unknown field (expected " + list_names(header_names) + ")");
  }
  if ((fields_seen_ & (1U << bit)) != 0) {
    PathScope scope(path_, header_names[bit]);
    fail_at(key.data, "duplicate field");
  }
  // fields_read_ counts the header keys accepted so far. A document opening with "clock_hz" fails
  // here with bit 2, reported at the object's place; a second key other than version fails in the
  // next check.
  if (fields_read_ == 0 && bit != 0) {
    PathScope scope(path_, "format");
    fail_at(object, "required first field is missing (expected \"format\": \"norq-profile\" at the top of the "
                    "document)");
  }
  if (fields_read_ == 1 && bit != 1) {
    PathScope scope(path_, "version");
    fail_at(object, "required second field is missing (expected \"version\": 1 after \"format\")");
  }
  // The bits mark which fields have been seen, for the duplicate check and for finish.
  fields_seen_ |= 1U << bit;
  ++fields_read_;
  return static_cast<Field>(bit);
}

void RecordReader::read_value(Field field, const Slice& value) {
  start(value);
  PathScope scope(path_, name_of(field));
  switch (field) {
    case Field::Format: {
      const std::string_view format = read_string_view(document_, "the text \"norq-profile\"");
      if (format != format_name) {
        fail_at(value.data, "expected \"norq-profile\", got " + quoted_for_message(format) +
                                " (not a norq-profile document)");
      }
      break;
    }
    case Field::Version: {
      // The full 64-bit range is accepted so that any other integer, e.g. 2, gets the version
      // message rather than a range message.
      const std::uint64_t version = read_unsigned(document_, max_u64);
      if (version != format_version) {
        fail_at(value.data, "unsupported version " + std::to_string(version) + " (expected 1)");
      }
      break;
    }
    case Field::ClockHz: clock_hz_ = read_unsigned(document_, max_u64); break;
    // An array's tiles are handed over one at a time: a whole value here is no array.
    case Field::Tiles: fail_type(document_, "an array of tiles");
  }
}

// Field values equal positions in header_names, as read_key's cast makes them.
std::string_view RecordReader::name_of(Field field) { return header_names[static_cast<std::size_t>(field)]; }

std::uint64_t RecordReader::finish(Place object) {
  // Checked in header order, so with several fields missing the earliest one is named.
  for (std::size_t bit = 0; bit < header_names.size(); ++bit) {
    if ((fields_seen_ & (1U << bit)) == 0) {
      PathScope scope(path_, header_names[bit]);
      fail_at(object, "required field is missing");
    }
  }
  return clock_hz_;
}

// --- tiles ---------------------------------------------------------------------------------------

TileProfile RecordReader::read_tile(const Slice& tile) {
  start(tile);
  // A tile slice must open an object; any other first byte gets the type message.
  if (*tile.data != '{') fail_type(document_, "a tile object");
  ondemand::object object;
  if (tile.complete) {
    // Its brackets balance, so the parser cannot run past its end: read it as a value, and a
    // bracket that closes the wrong thing is met, with its field path, where the reading gets to it.
    ondemand::value value;
    if (auto error = document_.get_value().get(value)) fail_json(error, nullptr);
    if (auto error = value.get_object().get(object)) fail_json(error, nullptr);
  } else if (auto error = document_.get_object().get(object)) {
    // The root check, as for a whole document: it tells only that the outer braces do not match.
    if (error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) fail_structure();
    fail_json(error, nullptr);
  }
  TileProfile read = read_tile_fields(object, tile.data);
  const char* rest = nullptr;
  // The location is found only while text remains in the slice, so success here means bytes follow
  // the tile's closing brace, and the first of them is reported.
  if (document_.current_location().get(rest) == simdjson::SUCCESS) {
    fail_at(rest, unexpected_byte({rest, static_cast<std::size_t>(tile.data + tile.size - rest)}).what);
  }
  return read;
}

TileProfile RecordReader::read_tile_fields(ondemand::object& object, const char* start) {
  static constexpr std::array<std::string_view, 2> names = {"physical_tile", "samples"};
  TileProfile tile;
  read_fields(object, start, names, [&](std::size_t bit, ondemand::value field) {
    if (bit == 0) {
      tile.physical_tile = read_u32(field, "physical_tile");
      return;
    }
    // Cleared without freeing, so a large tile's capacity serves the next tile; the samples are
    // then moved into the tile, whose vector is sized once by the reserve.
    scratch_samples_.clear();
    read_array(field, "samples", "an array of samples", [&](ondemand::value& sample) {
      read_sample(sample, scratch_samples_.emplace_back());
      // Large tiles report progress on their own, not only when they end.
      if (++samples_read_ % 8192 == 0 && progress_) progress_(sample.raw_json_token().data());
    });
    tile.samples.reserve(scratch_samples_.size());
    std::move(scratch_samples_.begin(), scratch_samples_.end(), std::back_inserter(tile.samples));
  });
  return tile;
}

void RecordReader::read_sample(ondemand::value& value, CycleSample& sample) {
  static constexpr std::array<std::string_view, 3> names = {"step", "start_cycle", "end_cycle"};
  read_object(value, names, "a sample object", [&](std::size_t bit, ondemand::value field) {
    switch (bit) {
      case 0: read_step(field, sample.step); break;
      case 1: sample.start_cycle = read_u32(field, "start_cycle"); break;
      case 2: sample.end_cycle = read_u32(field, "end_cycle"); break;
    }
  });
}

void RecordReader::read_step(ondemand::value& value, ProfileStep& step) {
  static constexpr std::array<std::string_view, 9> names = {
      "local_index", "phase",    "epoch",
      "operation",   "kind",     "kernel",
      "metadata",    "exchange_activities", "exchange_event_cycles"};
  PathScope scope(path_, "step");
  read_object(value, names, "a step object", [&](std::size_t bit, ondemand::value field) {
    switch (bit) {
      case 0: step.local_index = read_u32(field, "local_index"); break;
      case 1: step.phase = read_u32(field, "phase"); break;
      case 2: step.epoch = read_u32(field, "epoch"); break;
      case 3: step.operation = read_string(field, "operation"); break;
      case 4: step.kind = read_step_kind(field); break;
      case 5: step.kernel = read_string(field, "kernel"); break;
      case 6:
        // As with samples, the scratch vector keeps its capacity from step to step; the entries
        // are moved into the step.
        scratch_metadata_.clear();
        read_array(field, "metadata", "an array of metadata entries",
                   [&](ondemand::value& entry) { scratch_metadata_.push_back(read_metadata(entry)); });
        step.metadata.assign(std::make_move_iterator(scratch_metadata_.begin()),
                             std::make_move_iterator(scratch_metadata_.end()));
        break;
      case 7:
        scratch_activities_.clear();
        read_array(field, "exchange_activities", "an array of exchange activities",
                   [&](ondemand::value& activity) { scratch_activities_.push_back(read_activity(activity)); });
        step.exchange_activities.assign(scratch_activities_.begin(), scratch_activities_.end());
        break;
      case 8: step.exchange_event_cycles = read_u32(field, "exchange_event_cycles"); break;
    }
  });
}

ProfileMetadata RecordReader::read_metadata(ondemand::value& value) {
  static constexpr std::array<std::string_view, 2> names = {"name", "value"};
  ProfileMetadata entry;
  read_object(value, names, "a metadata object", [&](std::size_t bit, ondemand::value field) {
    if (bit == 0) {
      entry.name = read_string(field, "name");
    } else {
      entry.value = read_string(field, "value");
    }
  });
  return entry;
}

ProfileExchangeActivity RecordReader::read_activity(ondemand::value& value) {
  static constexpr std::array<std::string_view, 5> names = {"fanout", "paired", "kind", "start_cycle",
                                                            "end_cycle"};
  ProfileExchangeActivity activity;
  read_object(value, names, "an exchange activity object", [&](std::size_t bit, ondemand::value field) {
    switch (bit) {
      // Bounded by 65535, so the cast to 16 bits keeps the value.
      case 0: activity.fanout = static_cast<std::uint16_t>(read_field_unsigned(field, "fanout", max_u16)); break;
      case 1: activity.paired = read_bool(field, "paired"); break;
      case 2: activity.kind = read_activity_kind(field); break;
      case 3: activity.start_cycle = read_u32(field, "start_cycle"); break;
      case 4: activity.end_cycle = read_u32(field, "end_cycle"); break;
    }
  });
  return activity;
}

}  // namespace norq_profile::io::detail
