/*
 * Describes a window (an optional epoch, a set of phases and a from/to offset pair) as text,
 * parses the lists and offsets that select one, and clips placed samples to it. parse_number_list
 * gives sorted, merged ranges, and expand turns them into a set up to a caller's maximum.
 * parse_offset turns cycles, or a time in us or ms, into cycles. ResolvedWindow is built from a
 * report and a window, moving offsets onto the shared clock, and clip then tests each step against
 * it.
 */
#include <norq_profile/window.hpp>

#include <norq_profile/clock.hpp>

#include "window_clip.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <initializer_list>
#include <string_view>
#include <system_error>

namespace norq_profile {

// shared_clock is not checked, so a window that sets only shared_clock still counts as the whole
// run.
bool is_whole(const Window& window) {
  return !window.epoch && window.phases.empty() && !window.from && !window.to;
}

namespace {

// Texts put together by appending: g++ 12 warns wrongly about `"literal" + std::string` at -O3.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out.append(part);
  return out;
}

}  // namespace

// Each run of consecutive numbers in the sorted set becomes A-B, so {0,1,2,5} gives "0-2,5". The
// check against the largest value stops last + 1 from wrapping.
std::string number_list_text(const std::set<std::uint32_t>& numbers) {
  std::string out;
  for (auto it = numbers.begin(); it != numbers.end();) {
    const std::uint32_t first = *it;
    std::uint32_t last = first;
    for (++it; it != numbers.end() && last != std::numeric_limits<std::uint32_t>::max() && *it == last + 1; ++it) {
      last = *it;
    }
    if (!out.empty()) out += ',';
    out += std::to_string(first);
    if (last != first) out += '-' + std::to_string(last);
  }
  return out;
}

// Joins the parts that are set with ", ", for example "epoch 2, phases 0-3, offsets 100 to 200 on
// the shared clock".
std::string describe(const Window& window) {
  if (is_whole(window)) return "the whole run";
  std::string out;
  const auto part = [&](const std::string& text) {
    if (!out.empty()) out += ", ";
    out += text;
  };
  if (window.epoch) part(joined({"epoch ", std::to_string(*window.epoch)}));
  if (!window.phases.empty()) {
    part(joined({window.phases.size() == 1 ? "phase " : "phases ", number_list_text(window.phases)}));
  }
  if (window.from || window.to) {
    const std::string line = window.shared_clock ? " on the shared clock" : "";
    if (window.from && window.to) {
      part(joined({"offsets ", std::to_string(*window.from), " to ", std::to_string(*window.to), line}));
    } else if (window.from) {
      part(joined({"offsets from ", std::to_string(*window.from), line}));
    } else {
      part(joined({"offsets before ", std::to_string(*window.to), line}));
    }
  }
  return out;
}

// Splits on commas and reads each item as a number or A-B. It then sorts by start and merges
// ranges that overlap or touch, so "5-7,0-3,4" gives the single range 0-7. A bad item fills error
// and yields nothing.
std::optional<std::vector<NumberRange>> parse_number_list(std::string_view text, std::string_view what,
                                                          std::string& error) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
  if (text.empty()) {
    error = joined({"expected ", what, "s and ranges A-B such as 0-15,32, got nothing"});
    return std::nullopt;
  }
  std::vector<NumberRange> ranges;
  std::size_t item = 0;
  for (std::string_view rest = text;;) {
    ++item;
    const std::string number = std::to_string(item);
    const std::size_t comma = rest.find(',');
    const std::string_view part = rest.substr(0, comma);
    const auto fail = [&](std::initializer_list<std::string_view> why) {
      // The item's number and text are named only when the list has more than one item.
      error = text.find(',') == std::string_view::npos ? joined({"\"", text, "\": "})
                                                       : joined({"\"", text, "\": item ", number, ", \"", part, "\": "});
      error += joined(why);
      return std::nullopt;
    };
    if (part.empty()) {
      error = joined({"\"", text, "\": item ", number, " is empty (expected a ", what, " or a range A-B)"});
      return std::nullopt;
    }
    // Digits only: no sign, space or exponent. A number past the largest is told apart from junk.
    std::uint64_t bounds[2] = {0, 0};
    const std::size_t dash = part.find('-');
    // Without a dash both sides are the whole item, so "7" reads as 7-7. In "1-2-3" the right side
    // keeps a dash and fails the digit check.
    const std::string_view sides[2] = {part.substr(0, dash), dash == std::string_view::npos ? part : part.substr(dash + 1)};
    for (int side = 0; side < 2; ++side) {
      const std::string_view digits = sides[side];
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return fail({"expected a ", what, " or a range A-B"});
      }
      // Digits alone can still pass 64 bits, which from_chars reports as an error; that case and a
      // value above 4294967295 both get the "above the largest" message.
      const std::errc failed = std::from_chars(digits.data(), digits.data() + digits.size(), bounds[side]).ec;
      if (failed != std::errc() || bounds[side] > largest) {
        return fail({digits, " is above the largest ", what, ", 4294967295"});
      }
    }
    if (bounds[1] < bounds[0]) return fail({"the range ends before it starts (expected A-B with A at most B)"});
    ranges.push_back({static_cast<std::uint32_t>(bounds[0]), static_cast<std::uint32_t>(bounds[1])});
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::sort(ranges.begin(), ranges.end(), [](const NumberRange& a, const NumberRange& b) { return a.first < b.first; });
  std::vector<NumberRange> merged;
  for (const NumberRange& range : ranges) {
    // The first test keeps last + 1 from wrapping; once a range reaches the largest value, every
    // later range merges into it.
    if (!merged.empty() && (merged.back().last == largest || range.first <= merged.back().last + 1)) {
      merged.back().last = std::max(merged.back().last, range.last);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

std::optional<std::set<std::uint32_t>> expand(const std::vector<NumberRange>& ranges, std::size_t most,
                                              std::string& error) {
  // Counts in 64 bits, because 0-4294967295 alone holds 2^32 numbers, and refuses before building
  // anything.
  std::uint64_t count = 0;
  for (const NumberRange& range : ranges) count += std::uint64_t{range.last} - range.first + 1;
  if (count > most) {
    error = joined({"too many numbers (", std::to_string(count), "; at most ", std::to_string(most), ")"});
    return std::nullopt;
  }
  std::set<std::uint32_t> out;
  for (const NumberRange& range : ranges) {
    // n is 64-bit, so the loop ends even for a range reaching 4294967295. Inserting at the end is
    // only a hint, which ascending ranges make right.
    for (std::uint64_t n = range.first; n <= range.last; ++n) out.insert(out.end(), static_cast<std::uint32_t>(n));
  }
  return out;
}

std::optional<std::uint64_t> parse_offset(std::string_view text, std::uint64_t clock_hz, std::string& error) {
  const auto expected = [&] {
    error = joined({"expected an offset in cycles, or a time such as 12.5us or 0.8ms, got \"", text, "\""});
    return std::nullopt;
  };
  double per_second = 0.0;
  std::string_view number = text;
  // A suffix counts only with something before it, so "us" alone takes the cycle path and fails
  // there.
  for (const auto& [suffix, scale] : {std::pair{std::string_view("us"), 1e6}, std::pair{std::string_view("ms"), 1e3}}) {
    if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
      per_second = scale;
      number = text.substr(0, text.size() - suffix.size());
    }
  }
  if (per_second == 0.0) {
    std::uint64_t cycles = 0;
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return expected();
    }
    const auto [end, failed] = std::from_chars(number.data(), number.data() + number.size(), cycles);
    if (failed != std::errc{} || end != number.data() + number.size()) {
      error = joined({"offset \"", text, "\" is too large"});
      return std::nullopt;
    }
    return cycles;
  }
  // Digits with at most one point; no sign, no exponent: a time people type.
  if (number.empty() || number.front() == '.' || number.back() == '.' ||
      std::count(number.begin(), number.end(), '.') > 1 ||
      !std::all_of(number.begin(), number.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
    return expected();
  }
  if (clock_hz == 0) {
    error = joined({"offset \"", text, "\" has a unit, but the profile's clock is unknown (give cycles)"});
    return std::nullopt;
  }
  double amount = 0.0;
  std::from_chars(number.data(), number.data() + number.size(), amount);
  // Cycles are time × clock / unit, rounded down: "12.5us" at 1000000000 Hz gives 12500. The small
  // addition keeps floating error just under a whole number from losing a cycle.
  const double cycles = std::floor(amount * static_cast<double>(clock_hz) / per_second + 1e-9);
  // 1.8e19 is below 2^64, so the cast stays in range.
  if (!(cycles < 1.8e19)) {
    error = joined({"offset \"", text, "\" is too large"});
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(cycles);
}

ResolvedWindow::ResolvedWindow(const ProfileReport& report, const Window& window) {
  if (is_whole(window)) return;
  window_ = &window;
  // Offsets on the cropped line sit `crop` cycles later on the shared one.
  const std::uint64_t crop =
      window.shared_clock ? 0 : initial_sample_entry_span(report, cycle_origin(report));
  // An offset that would overflow once the crop is added takes to_'s value at that moment. from_
  // is set first, so it sees to_ before to_ is resolved. For example, crop 100 and from 50 give
  // from_ 150.
  if (window.from) from_ = *window.from > std::numeric_limits<std::uint64_t>::max() - crop ? to_ : *window.from + crop;
  if (window.to) to_ = *window.to > std::numeric_limits<std::uint64_t>::max() - crop ? to_ : *window.to + crop;
}

// Drops steps from another epoch or an unlisted phase, then cuts the sample to [from_, to_). With
// from_ 20 and to_ 40, [10, 50) gives [20, 40) and [10, 15) gives nothing.
std::optional<Placement> ResolvedWindow::clip(const Placement& placed, const ProfileStep& step) const {
  if (window_->epoch && step.epoch != *window_->epoch) return std::nullopt;
  if (!window_->phases.empty() && !window_->phases.contains(step.phase)) return std::nullopt;
  // A zero-length sample is inside when its moment is; any other when some of it is.
  if (placed.start == placed.end) {
    if (placed.start < from_ || placed.start >= to_) return std::nullopt;
    return placed;
  }
  const std::uint64_t start = std::max(placed.start, from_);
  const std::uint64_t end = std::min(placed.end, to_);
  if (start >= end) return std::nullopt;
  return Placement{start, end};
}


}  // namespace norq_profile
