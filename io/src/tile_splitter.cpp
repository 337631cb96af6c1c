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
  data_ = window(capacity_);
}

std::shared_ptr<char[]> TileSplitter::window(std::size_t capacity) {
  if (spare_ && spare_.use_count() == 1 && spare_capacity_ == capacity) return std::exchange(spare_, nullptr);
  std::shared_ptr<char[]> bytes(new char[capacity + padding]);
  // The padding is read but never used; keep it defined all the same.
  std::memset(bytes.get() + capacity, ' ', padding);
  return bytes;
}

bool TileSplitter::read_more() {
  if (ended_) return false;
  // A window a reader still holds is left as it is: what is kept moves to another.
  const bool shared = data_.use_count() > 1;
  if (position_ > 0 || shared) {
    const Place kept_place = place_of(here());
    const std::size_t kept = end_ - position_;
    if (shared) {
      const std::size_t capacity = kept == capacity_ ? capacity_ * 2 : capacity_;
      std::shared_ptr<char[]> next = window(capacity);
      std::memcpy(next.get(), here(), kept);
      spare_ = std::exchange(data_, std::move(next));
      spare_capacity_ = std::exchange(capacity_, capacity);
    } else {
      std::memmove(data_.get(), here(), kept);
    }
    end_ = kept;
    base_ += position_;
    position_ = 0;
    known_ = 0;
    known_place_ = kept_place;
    window_place_ = kept_place;
  }
  if (end_ == capacity_) {
    // One value larger than the window: the window grows to hold it whole.
    spare_.reset();
    std::shared_ptr<char[]> bigger = window(capacity_ * 2);
    std::memcpy(bigger.get(), data_.get(), end_);
    data_ = std::move(bigger);
    capacity_ *= 2;
  }
  const std::size_t before = end_;
  while (end_ < capacity_) {
    const std::size_t got = document_.read(data_.get() + end_, std::min(capacity_ - end_, read_size));
    if (got == 0) {
      ended_ = true;
      // What follows the last value is padding, not old bytes of the window.
      std::memset(data_.get() + end_, ' ', padding);
      break;
    }
    end_ += got;
    if (on_read_) on_read_(base_ + end_);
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

SharedSlice TileSplitter::take_shared_value() {
  const Slice slice = take_value();
  return {slice, data_};
}

Place TileSplitter::place_of(const char* at) const {
  const auto offset = static_cast<std::size_t>(at - data_.get());
  if (offset < known_) {
    // Behind the last place asked for, which only an error does: counted again from the start.
    Place place = window_place_;
    place.advance({data_.get(), offset});
    return place;
  }
  known_place_.advance({data_.get() + known_, offset - known_});
  known_ = offset;
  return known_place_;
}

}  // namespace norq_profile::io::detail
