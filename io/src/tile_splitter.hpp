// The document as a window of bytes moving forward through its source, handed out one value at a
// time: one tile, or one key or value of the header. Memory stays at one window (or one tile, when
// a tile is larger) instead of the whole text, and the source is read once. A value handed out
// may be read on another thread while the window moves on: a window still shared is never written
// again; the bytes kept move to a fresh one instead.
#pragma once

#include "byte_source.hpp"
#include "load_error.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norq_profile::io::detail {

// One value's bytes, in the window.
struct Slice {
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t readable = 0;  // bytes from `data` that a parser may read, padding included
  bool complete = true;      // false: the document ended inside the value, which runs to its end
  std::string_view text() const { return {data, size}; }
};

// A value that outlives the next call to the splitter: its window is kept, and never written
// again, while this is.
struct SharedSlice {
  Slice slice;
  std::shared_ptr<const char[]> window;
};

class TileSplitter final : public TextPlaces {
 public:
  static constexpr int end_of_input = -1;

  TileSplitter(DocumentSource& document, std::string_view file_name);

  // The next byte that is not JSON whitespace, left in place; end_of_input at the end.
  int peek_token();
  // Takes the byte that peek_token() gave.
  void skip_byte() { ++position_; }
  // The value that starts at the next byte: an object or array to its matching bracket, a string
  // to its closing quote, anything else up to the next space or punctuation. peek_token() gave a
  // byte that starts no other token. Valid until the next call.
  Slice take_value();
  // The same, kept readable from other threads until the result is let go.
  SharedSlice take_shared_value();
  // Told the document offset reached, as bytes come in.
  void on_read(std::function<void(std::uint64_t)> hook) { on_read_ = std::move(hook); }
  // Up to `count` bytes from the next one, fewer only at the end of the document.
  std::string_view lookahead(std::size_t count);

  // The next byte; valid until the next call.
  const char* here() const { return data_.get() + position_; }
  // Offset and place in the document of a byte in the window, or of its end. Asked for bytes
  // in document order, each place costs only the bytes since the last.
  std::uint64_t offset_of(const char* at) const { return base_ + static_cast<std::uint64_t>(at - data_.get()); }
  Place place_of(const char* at) const override;

 private:
  // Drops the bytes before the next one and reads more after those kept, growing the window
  // when it is full of one value. False at the end of the document.
  bool read_more();
  std::size_t extent_length(bool& complete);
  std::size_t string_length(bool& complete);
  std::size_t scalar_length();

  // A window of `capacity` bytes, whose padding is set.
  std::shared_ptr<char[]> window(std::size_t capacity);

  DocumentSource& document_;
  std::string file_name_;
  std::shared_ptr<char[]> data_;
  std::shared_ptr<char[]> spare_;  // the last window handed on, used again once its readers let go
  std::size_t spare_capacity_ = 0;
  std::size_t capacity_ = 0;  // bytes the window holds, not counting the padding after them
  std::size_t end_ = 0;       // bytes read into the window
  std::size_t position_ = 0;  // the next byte
  std::uint64_t base_ = 0;    // document offset of data_[0]
  Place window_place_;        // of data_[0]
  // The last place asked for, where the next one is counted from.
  mutable std::size_t known_ = 0;
  mutable Place known_place_;
  bool ended_ = false;
  std::function<void(std::uint64_t)> on_read_;
};

}  // namespace norq_profile::io::detail
