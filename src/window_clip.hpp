// Internal: a Window resolved against one profile, applied where an analysis places a sample.
#pragma once

#include <norq_profile/window.hpp>

#include "timeline.hpp"

#include <cstdint>
#include <limits>
#include <optional>

namespace norq_profile::detail {

class WindowClip {
 public:
  WindowClip() = default;  // the whole run
  WindowClip(const ProfileReport& report, const Window& window);

  bool whole() const { return window_ == nullptr; }
  // The window's edges on the shared clock.
  std::uint64_t from() const { return from_; }
  std::uint64_t to() const { return to_; }

  // The part of `sample` inside the window on the shared clock (uncropped offsets of `timeline`),
  // or nothing when the window leaves the sample out.
  std::optional<Placement> shared(const Timeline& timeline, const CycleSample& sample) const {
    const Placement placed = timeline.place(sample);
    if (window_ == nullptr) return placed;
    return clip(placed, sample.step);
  }

  // The same on `timeline`, cropped as it crops.
  std::optional<Placement> on(const Timeline& timeline, const CycleSample& sample) const {
    if (window_ == nullptr) return timeline.place_cropped(sample);
    const std::optional<Placement> kept = clip(timeline.place(sample), sample.step);
    if (!kept) return std::nullopt;
    return Placement{timeline.cropped(kept->start), timeline.cropped(kept->end)};
  }

 private:
  std::optional<Placement> clip(const Placement& placed, const ProfileStep& step) const;

  const Window* window_ = nullptr;  // null: whole
  std::uint64_t from_ = 0;          // shared-clock edges
  std::uint64_t to_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace norq_profile::detail
