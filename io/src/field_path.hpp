// Where the reader is in the document, as errors name it: "tiles[3].samples[17].step.kind".
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace norq_profile::io::detail {

// A small fixed stack, so that the path costs nothing until an error needs it.
class FieldPath {
 public:
  void push_field(std::string_view name) { segments_[depth_++] = {name, 0, false}; }
  void push_index(std::size_t index) { segments_[depth_++] = {{}, index, true}; }
  void set_index(std::size_t index) { segments_[depth_ - 1].index = index; }
  void pop() { --depth_; }

  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < depth_; ++i) {
      const Segment& segment = segments_[i];
      if (segment.is_index) {
        out += '[';
        out += std::to_string(segment.index);
        out += ']';
      } else {
        if (!out.empty()) out += '.';
        out += segment.name;
      }
    }
    return out;
  }

 private:
  struct Segment {
    std::string_view name;
    std::size_t index;
    bool is_index;
  };
  // Deepest path: tiles[i].samples[j].step.exchange_activities[k].<field>, plus one unknown key.
  std::array<Segment, 12> segments_{};
  std::size_t depth_ = 0;
};

// Pushes a field name for the length of a scope.
class PathScope {
 public:
  PathScope(FieldPath& path, std::string_view field) : path_(path) { path_.push_field(field); }
  ~PathScope() { path_.pop(); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  FieldPath& path_;
};

}  // namespace norq_profile::io::detail
