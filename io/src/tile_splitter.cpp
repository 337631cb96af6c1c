#include "tile_splitter.hpp"

#include "value_extent.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstring>

namespace norq_profile::io::detail {
namespace {

// Bytes after the window that the parser and the extent scanner may read.
constexpr std::size_t padding = std::max<std::size_t>(simdjson::SIMDJSON_PADDING, value_extent_slack);
constexpr std::uint64_t largest_document = simdjson::SIMDJSON_MAXSIZE_BYTES;
constexpr std::uint64_t smallest_window = 4096;
constexpr std::uint64_t largest_window = std::uint64_t{8} << 20;
constexpr std::size_t read_size = std::size_t{1} << 20;

std::unique_ptr<char[]> allocate(std::size_t capacity) {
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity + padding);
  // The padding is read but never used; keep it defined all the same.
  std::memset(bytes.get() + capacity, ' ', padding);
  return bytes;
}

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool ends_scalar(char c) {
  switch (c) {
    case ' ': case '\n': case '\r': case '\t':
    case ',': case ':': case '[': case ']': case '{': case '}': case '"':
      return true;
    default:
      return false;
  }
}

}  // namespace

TileSplitter::TileSplitter(DocumentSource& document, std::string_view file_name)
    : document_(document), file_name_(file_name) {
  // A small document gets a small window: fuzzing loads a great many. One byte more than the
  // document, so that the read which finds its end does not grow the window.
  const std::uint64_t expected = document.expected_size().value_or(largest_window);
  capacity_ = static_cast<std::size_t>(std::clamp(expected + 1, smallest_window, largest_window));
  data_ = allocate(capacity_);
}

bool TileSplitter::read_more() {
  if (ended_) return false;
  if (position_ > 0) {
    // The newlines were counted as the bytes came in, while they were in the cache: what is
    // dropped needs only its last line looked at, and the kept bytes their newlines.
    const std::string_view dropped(data_.get(), position_);
    const std::size_t last_newline = dropped.rfind('\n');
    if (last_newline == std::string_view::npos) {
      base_place_.column += count_characters(dropped);
    } else {
      base_place_.line = 1 + newlines_ - count_newlines({data_.get() + position_, end_ - position_});
      base_place_.column = 1 + count_characters(dropped.substr(last_newline + 1));
    }
    std::memmove(data_.get(), data_.get() + position_, end_ - position_);
    end_ -= position_;
    base_ += position_;
    position_ = 0;
  }
  if (end_ == capacity_) {
    // One value larger than the window: the window grows to hold it whole.
    auto bigger = allocate(capacity_ * 2);
    std::memcpy(bigger.get(), data_.get(), end_);
    data_ = std::move(bigger);
    capacity_ *= 2;
  }
  const std::size_t before = end_;
  while (end_ < capacity_) {
    // A piece at a time, so that it is still in the cache when its newlines are counted.
    const std::size_t got = document_.read(data_.get() + end_, std::min(capacity_ - end_, read_size));
    newlines_ += count_newlines({data_.get() + end_, got});
    if (got == 0) {
      ended_ = true;
      // What follows the last value is padding, not old bytes of the window.
      std::memset(data_.get() + end_, ' ', padding);
      break;
    }
    end_ += got;
  }
  if (base_ + end_ > largest_document) {
    fail_file(file_name_, "the document is too large (at most 4 GiB of JSON text)");
  }
  return end_ > before;
}

int TileSplitter::peek_token() {
  for (;;) {
    for (; position_ < end_; ++position_) {
      if (!is_whitespace(data_[position_])) return static_cast<unsigned char>(data_[position_]);
    }
    if (!read_more()) return end_of_input;
  }
}

Slice TileSplitter::take_value() {
  bool complete = true;
  std::size_t length = 0;
  switch (data_[position_]) {
    case '{':
    case '[': length = extent_length(complete); break;
    case '"': length = string_length(complete); break;
    default: length = scalar_length(); break;
  }
  const Slice slice{here(), length, capacity_ + padding - position_, complete};
  position_ += length;
  return slice;
}

std::size_t TileSplitter::extent_length(bool& complete) {
  ValueExtent extent;
  for (;;) {
    if (const std::size_t length = extent.advance(here(), end_ - position_)) return length;
    if (!read_more()) {
      complete = false;
      return end_ - position_;
    }
  }
}

std::size_t TileSplitter::string_length(bool& complete) {
  std::size_t length = 1;  // the opening quote
  bool escaped = false;
  for (;;) {
    for (; position_ + length < end_; ++length) {
      const char c = data_[position_ + length];
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        return length + 1;
      }
    }
    if (!read_more()) {
      complete = false;
      return length;
    }
  }
}

std::size_t TileSplitter::scalar_length() {
  std::size_t length = 0;
  for (;;) {
    for (; position_ + length < end_; ++length) {
      if (ends_scalar(data_[position_ + length])) return length;
    }
    if (!read_more()) return length;
  }
}

std::string_view TileSplitter::lookahead(std::size_t count) {
  while (end_ - position_ < count && read_more()) {
  }
  return {here(), std::min(count, end_ - position_)};
}

Place TileSplitter::place_of(const char* at) const {
  Place place = base_place_;
  place.advance({data_.get(), static_cast<std::size_t>(at - data_.get())});
  return place;
}

}  // namespace norq_profile::io::detail
