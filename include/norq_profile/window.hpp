// A stretch of a run to analyse: one epoch, some phase numbers, a span of the time line, or any
// mix of them. Every analysis that takes a window sees the profile as if it held only the samples
// the window selects, each cut at the window's edges; with the default (whole) window it sees the
// profile as it is.
#pragma once

#include <norq_profile/timeline.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace norq_profile {

struct Window {
  std::optional<std::uint32_t> epoch;  // only steps of this epoch
  std::set<std::uint32_t> phases;      // only steps of these phase numbers; empty: every phase
  // Half-open span [from, to) of offsets on the time line named by `shared_clock`: the cropped
  // line unless it is set. A sample reaching across an edge keeps only its part inside; one wholly
  // outside is left out. Unset: no edge on that side.
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
  bool shared_clock = false;

  friend bool operator==(const Window&, const Window&) = default;
};

// No restriction at all: analyses give exactly what they give without a window.
bool is_whole(const Window& window);

// A window resolved against one profile: where the part of a sample inside it lies, on a time
// line. Every analysis places samples through one, so the cut is the same everywhere. It refers to
// the window, which must outlive it.
class ResolvedWindow {
 public:
  ResolvedWindow() = default;  // the whole run
  ResolvedWindow(const ProfileReport& report, const Window& window);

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

// What a front end shows of a window: "epoch 2, phases 10-20, offsets 1000 to 5000", or
// "the whole run".
std::string describe(const Window& window);

// Texts people type for windows, shared by the command line and Python. Each returns the value,
// or nothing with `error` saying what was expected.

// Inclusive.
struct NumberRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  friend bool operator==(const NumberRange&, const NumberRange&) = default;
};

// "10-20", "3,5,9-12": numbers and inclusive ranges, in any order; sorted and merged. `what` names
// one number in messages ("phase number", "physical tile number").
std::optional<std::vector<NumberRange>> parse_number_list(std::string_view text, std::string_view what,
                                                          std::string& error);

// "3,5,9-12": the numbers as parse_number_list reads them, runs written as ranges.
std::string number_list_text(const std::set<std::uint32_t>& numbers);

// More numbers than a list of phases or tiles should spell out: a range as long is a mistake.
inline constexpr std::size_t most_listed_numbers = std::size_t{1} << 24;

// The numbers of `ranges` one by one, or nothing with `error` when there are more than `most`.
std::optional<std::set<std::uint32_t>> expand(const std::vector<NumberRange>& ranges, std::size_t most,
                                              std::string& error);

// An offset in cycles ("125000"), or with a unit at the clock `clock_hz`: "12.5us", "0.8ms"
// (rounded down to whole cycles). A unit needs a known clock.
std::optional<std::uint64_t> parse_offset(std::string_view text, std::uint64_t clock_hz, std::string& error);

}  // namespace norq_profile
