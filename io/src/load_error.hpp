// How every fault met while loading is told, by every stage: "<file>:<line>:<column>: <field path>:
// <what>", or "<file>: <what>" for a fault of the file rather than of its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norq_profile::io::detail {

// Newlines, and characters (not bytes), in a text.
std::uint64_t count_newlines(std::string_view text);
std::uint64_t count_characters(std::string_view text);

// A place in the document; columns count characters, not bytes.
struct Place {
  std::uint64_t line = 1;
  std::uint64_t column = 1;

  // Moves the place past `text`.
  void advance(std::string_view text);
};

// Where the bytes a reader was given lie in the document.
class TextPlaces {
 public:
  virtual Place place_of(const char* at) const = 0;

 protected:
  ~TextPlaces() = default;
};

[[noreturn]] void fail_file(std::string_view file, std::string_view what);
// `path` empty: a fault of the JSON text itself, which no field owns.
[[noreturn]] void fail_text(std::string_view file, Place place, std::string_view path, std::string_view what);

inline constexpr std::string_view unexpected_end_of_file =
    "unexpected end of file (expected the rest of the document; is the file truncated?)";

// What a value starting with `first` is, for "expected ..., got <it>"; empty when no JSON value
// starts with that byte.
std::string_view describe_value(char first);

// A text from the input, shown quoted in an error message: escaped, and cut when long, so that a
// hostile file cannot flood or garble the terminal.
std::string quoted_for_message(std::string_view text);

// A byte where no JSON token may stand; `rest` starts with it (four bytes, where there are, to tell
// malformed UTF-8). `text_fault` is set when the fault is the text's encoding, which no field owns.
struct UnexpectedByte {
  std::string what;
  bool text_fault = false;
};
UnexpectedByte unexpected_byte(std::string_view rest);

// A closing bracket where `open` ('{' or '[') is still open.
std::string wrong_closing_bracket(char closing, char open);

// The faults a fast parser reports without a place: a control character inside a string, a bracket
// that closes the wrong thing, a backslash outside a string, a string left open at the end of `text`. Walks `text`, a value or the
// start of one, and gives the first, with its offset.
struct StructureFault {
  std::size_t offset;
  std::string what;
};
std::optional<StructureFault> find_structure_fault(std::string_view text);

}  // namespace norq_profile::io::detail
