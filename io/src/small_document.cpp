/*
 * Reads small JSON documents whole and turns every fault into a message with a place. check_text
 * runs before the parser: it refuses an empty file, takes bracket faults from
 * find_structure_fault, then measures a leading object with ValueExtent so that an unclosed object
 * or text after it is told at its offset. fail_parse gives a UTF-8 refusal the place of its first
 * bad byte. SmallDocumentReader's helpers note where a value starts before reading it, and fail
 * counts the line and column up to that pointer and adds the field path.
 */
#include "small_document.hpp"

#include "value_extent.hpp"

#include <norq_profile_support/utf8.hpp>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace norq_profile::io::detail {

namespace {

// The 4 GiB limit of read_small_file: a file of exactly this many bytes passes, and one byte more
// is refused.
constexpr std::size_t largest_file = std::size_t{1} << 32;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

[[noreturn]] void fail_at_offset(std::string_view json, std::string_view file_name, std::size_t offset,
                                 std::string_view what) {
  Place place;
  // The place is counted over every byte before the fault, so an offset of 0 gives the starting
  // place.
  place.advance(json.substr(0, offset));
  fail_text(file_name, place, {}, what);
}

}  // namespace

// --- the reader --------------------------------------------------------------------------------

ondemand::object SmallDocumentReader::top_object(std::string_view format_name) {
  const char* start = here();
  ondemand::object object;
  if (const auto error = document_.get_object().get(object); error != simdjson::SUCCESS) {
    // The object itself was read, so this case gets its own message rather than the parser's text.
    if (error == simdjson::TRAILING_CONTENT) fail(start, "expected the end of the document after its object");
    fail(start, "expected a JSON object with \"format\": \"" + std::string(format_name) + "\" (" +
                    simdjson::error_message(error) + ")");
  }
  return object;
}

void SmallDocumentReader::expect_end() {
  // A location that can still be taken means text remains after the object; a failed lookup is
  // taken as the end of the document, which is accepted.
  if (const char* rest = nullptr; document_.current_location().get(rest) == simdjson::SUCCESS) {
    fail(rest, "expected the end of the document after its object");
  }
}

ondemand::array SmallDocumentReader::array(ondemand::value& value, std::string_view expected) {
  ondemand::array out;
  if (value.get_array().get(out) != simdjson::SUCCESS) fail(here(), "expected " + std::string(expected));
  return out;
}

std::string_view SmallDocumentReader::string(ondemand::value& value) {
  const char* at = place_of(value);
  std::string_view out;
  if (value.get_string().get(out) != simdjson::SUCCESS) {
    // A value that opens with a quote is a string the parser could not unescape, so the message
    // names the escape and not the type.
    fail(at, *at == '"' ? "invalid JSON string (bad escape sequence)" : "expected a string");
  }
  return out;
}

std::uint64_t SmallDocumentReader::number(ondemand::value& value, std::uint64_t maximum) {
  const char* at = place_of(value);
  std::uint64_t out = 0;
  // A negative number, a fraction or a value over `maximum` all fail alike; with a maximum of 255,
  // a value of 300 reads "expected an integer from 0 to 255".
  if (value.get_uint64().get(out) != simdjson::SUCCESS || out > maximum) {
    fail(at, "expected an integer from 0 to " + std::to_string(maximum));
  }
  return out;
}

void SmallDocumentReader::check_format(ondemand::value& value, std::string_view format_name, std::string_view noun) {
  // The place is taken first, because string() consumes the value.
  const char* at = place_of(value);
  if (string(value) != format_name) {
    fail(at, "expected \"" + std::string(format_name) + "\" (is this a " + std::string(noun) + "?)");
  }
}

void SmallDocumentReader::check_version(ondemand::value& value, std::string_view key) {
  const char* at = place_of(value);
  // number() here has no upper limit, so a version of 2 reads "... 2 is not supported (expected
  // 1)".
  if (const std::uint64_t version = number(value); version != 1) {
    fail(at, std::string(key) + " " + std::to_string(version) + " is not supported (expected 1)");
  }
}

void SmallDocumentReader::read_dimensions(ondemand::value& value, Dimensions& dimensions) {
  ondemand::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) fail(here(), "expected an object of names and values");
  for_each_field(
      object,
      [&](std::string_view name, const char* at, ondemand::value& text) {
        // emplace keeps the first value and returns false for a name already present, so the
        // second of two equal names is refused at its own key.
        if (!dimensions.emplace(name, string(text)).second) fail(at, "repeated name " + quoted_for_message(name));
      },
      "a metadata name");
}

void SmallDocumentReader::once(bool& seen, const char* at, std::string_view key) {
  // The first call only marks `seen`; the second fails at the repeated key.
  if (seen) fail(at, "repeated field \"" + std::string(key) + "\"");
  seen = true;
}

void SmallDocumentReader::require(const char* at, std::initializer_list<std::pair<bool, std::string_view>> fields) {
  // Checked in the order given, so the message names the earliest missing field.
  for (const auto& [seen, name] : fields) {
    if (!seen) fail(at, "missing field \"" + std::string(name) + "\"");
  }
}

const char* SmallDocumentReader::here() {
  const char* at = nullptr;
  // Once the cursor has no location, the end of the text stands in, so the message points just
  // past the last byte.
  if (document_.current_location().get(at) != simdjson::SUCCESS) return json_.data() + json_.size();
  return at;
}

void SmallDocumentReader::fail(const char* at, std::string_view what) {
  Place place;
  // `at` must point into json_; the place is counted over the bytes before it.
  place.advance(std::string_view(json_.data(), static_cast<std::size_t>(at - json_.data())));
  fail_text(file_, place, path_.text(), what);
}

void SmallDocumentReader::fail_token(const char* at) {
  const std::string_view rest(at, static_cast<std::size_t>(json_.data() + json_.size() - at));
  // Nothing left means the text ended where a token was due.
  if (rest.empty()) fail(at, unexpected_end_of_file);
  fail(at, unexpected_byte(rest).what);
}

// --- around the reader -------------------------------------------------------------------------

void check_text(const simdjson::padded_string& padded, std::string_view file_name, std::string_view expected) {
  // The parser's padding is readable past the end, as the bracket scanner reads ahead.
  const std::string_view json(padded.data(), padded.size());
  if (json.empty()) fail_text(file_name, Place{}, {}, "the file is empty (expected " + std::string(expected) + ")");
  // The structure scan runs before the object is measured, so a bracket fault is told at its own
  // offset.
  if (const auto fault = find_structure_fault(json)) fail_at_offset(json, file_name, fault->offset, fault->what);
  std::size_t start = 0;
  while (start < json.size() && is_space(json[start])) ++start;
  // Anything but an object is told by the reader; only an object can end early or be followed.
  if (start == json.size() || json[start] != '{') return;
  // ValueExtent may read up to value_extent_slack bytes past the text, which the parser's padding
  // must cover.
  static_assert(simdjson::SIMDJSON_PADDING >= value_extent_slack);
  ValueExtent extent;
  const std::size_t length = extent.advance(json.data() + start, json.size() - start);
  // A zero length means the object never closed, told at the end of the text.
  if (length == 0) fail_at_offset(json, file_name, json.size(), unexpected_end_of_file);
  std::size_t rest = start + length;
  while (rest < json.size() && is_space(json[rest])) ++rest;
  // For "{} x", start is 0 and length 2, and rest skips the space to 3, where 'x' is refused.
  if (rest < json.size()) fail_at_offset(json, file_name, rest, "expected the end of the document after its object");
}

void fail_parse(const simdjson::padded_string& padded, std::string_view file_name, simdjson::error_code error) {
  const std::string_view json(padded.data(), padded.size());
  if (error == simdjson::UTF8_ERROR) {
    // An offset at or past the end gives no place, and the message without a place follows.
    if (const std::size_t offset = support::invalid_utf8_at(json); offset < json.size()) {
      fail_at_offset(json, file_name, offset, unexpected_byte(json.substr(offset)).what);
    }
  }
  fail_text(file_name, Place{}, {}, std::string("not a JSON document: ") + simdjson::error_message(error));
}

std::string read_small_file(const std::filesystem::path& path, std::string_view noun) {
  const std::string name = path.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_file(name, "cannot open: " + std::generic_category().message(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is saved before close(), which may change it.
      const int error = errno;
      ::close(fd);
      fail_file(name, "cannot read: " + std::generic_category().message(error));
    }
    if (got == 0) break;
    // Checked before appending, so the string never grows past the limit.
    if (bytes.size() + static_cast<std::size_t>(got) > largest_file) {
      ::close(fd);
      fail_file(name, "larger than 4 GiB, which no " + std::string(noun) + " is");
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

bool starts_with_format(const std::filesystem::path& path, std::string_view format_name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened is simply not of this format; no error is raised.
  if (fd < 0) return false;
  char buffer[512];
  ssize_t got = 0;
  do {
    // Only this single read of at most 512 bytes is looked at, so the opening tokens must lie
    // within what it returns.
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return false;
  std::string_view rest(buffer, static_cast<std::size_t>(got));
  // Each call skips white space, then consumes `expected` only if the rest starts with it.
  const auto token = [&rest](std::string_view expected) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (!rest.starts_with(expected)) return false;
    rest.remove_prefix(expected.size());
    return true;
  };
  std::string name(1, '"');
  name += format_name;
  name += '"';
  // With format_name x, `{ "format" : "x"` matches, while `{"version": 1, "format": "x"}` does
  // not, since format must be the first key.
  return token("{") && token("\"format\"") && token(":") && token(name);
}

}  // namespace norq_profile::io::detail
