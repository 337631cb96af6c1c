#include <norq_profile/calibration.hpp>
#include <norq_profile/metadata_names.hpp>
#include "equals.hpp"
#include "prefetch.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <compare>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace norq_profile {
namespace {

namespace names = metadata_names;

using detail::equals;

// Annotations about how a sample was measured, not what it computed. Told apart by length
// first, since every metadata entry of every compute sample passes through here.
bool is_excluded(std::string_view name) {
  switch (name.size()) {
    case names::value.size():
      return equals(name, names::value);
    case names::reason.size():
      return equals(name, names::reason);
    case names::invocations.size():
      return equals(name, names::invocations);
    case names::useful_cycles.size():
      return equals(name, names::useful_cycles);
    case names::work_estimate_basis.size():
      return equals(name, names::work_estimate_basis);
    case names::uniform_invocations.size():
      static_assert(names::uniform_invocations.size() == names::physical_work_cycles.size());
      return equals(name, names::uniform_invocations) || equals(name, names::physical_work_cycles);
    default:
      return false;
  }
}

using DimensionView = std::pair<std::string_view, std::string_view>;

// A key that points into the profile, so that finding an existing key copies no text.
struct KeyView {
  std::string_view kernel;
  std::span<const DimensionView> dimensions;
};

std::strong_ordering compare(const KeyView& view, const CalibrationKey& key) {
  if (const auto order = view.kernel <=> std::string_view(key.kernel); order != 0) return order;
  return std::lexicographical_compare_three_way(
      view.dimensions.begin(), view.dimensions.end(), key.dimensions.begin(), key.dimensions.end(),
      [](const DimensionView& left, const auto& right) {
        if (const auto order = left.first <=> std::string_view(right.first); order != 0) return order;
        return left.second <=> std::string_view(right.second);
      });
}

struct KeyLess {
  using is_transparent = void;
  bool operator()(const CalibrationKey& left, const CalibrationKey& right) const { return left < right; }
  bool operator()(const KeyView& left, const CalibrationKey& right) const { return compare(left, right) < 0; }
  bool operator()(const CalibrationKey& left, const KeyView& right) const { return compare(right, left) > 0; }
};

// What one scan of a compute sample's metadata tells the calibration.
struct Annotations {
  const ProfileMetadata* invocations = nullptr;  // the first entry of that name
  bool uniform = false;
};

// Fills `out` with the kept entries in name order, the last entry of a repeated name winning,
// and notes the invocation count and uniformity marker on the way.
Annotations scan_metadata(const ProfileStep& step, std::vector<DimensionView>& out) {
  Annotations found;
  out.clear();
  for (const ProfileMetadata& entry : step.metadata) {
    if (is_excluded(entry.name)) {
      if (found.invocations == nullptr && equals(entry.name, names::invocations)) found.invocations = &entry;
      if (equals(entry.name, names::uniform_invocations) && equals(entry.value, names::uniform_true)) found.uniform = true;
      continue;
    }
    // Metadata lists are short: an insertion sort keeps list order among equal names without a
    // scratch buffer, and a later entry then replaces the earlier one in place.
    const DimensionView pair{entry.name, entry.value};
    auto slot = std::lower_bound(out.begin(), out.end(), pair.first,
                                 [](const DimensionView& d, std::string_view name) { return d.first < name; });
    if (slot != out.end() && slot->first == pair.first) {
      slot->second = pair.second;
    } else {
      out.insert(slot, pair);
    }
  }
  return found;
}

// Folds a text in eight bytes at a time. Kernels, names and values are short, and a call of the
// library's general string hash for each of them cost more than the rest of the lookup.
std::uint64_t mix_text(std::uint64_t h, std::string_view text) {
  constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15ULL;
  const char* p = text.data();
  std::size_t left = text.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * multiplier;
    h ^= h >> 29;
  }
  std::uint64_t tail = text.size();  // the length tells "ab" + "c" from "a" + "bc"
  for (std::size_t i = 0; i < left; ++i) tail = tail << 8 | static_cast<unsigned char>(p[i]);
  h = (h ^ tail) * multiplier;
  return h ^ (h >> 32);
}

std::uint64_t hash_of(const KeyView& view) {
  std::uint64_t h = mix_text(0, view.kernel);
  for (const auto& [name, value] : view.dimensions) h = mix_text(mix_text(h, name), value);
  return h;
}

struct Measured {
  CalibrationKey key;
  std::vector<std::uint32_t> cycles;
};

// Keys by hash, so a sample costs one key comparison instead of a walk down an ordered map;
// the keys are put in order once at the end.
class KeyTable {
 public:
  std::vector<std::uint32_t>& cycles_of(const KeyView& view) {
    if ((measured_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hash_of(view);
    for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.index == empty) {
        CalibrationKey key{.kernel = std::string(view.kernel)};
        for (const auto& [name, value] : view.dimensions) key.dimensions.emplace(name, value);
        slot = {hash, static_cast<std::uint32_t>(measured_.size())};
        measured_.push_back({std::move(key), {}});
        return measured_.back().cycles;
      }
      if (slot.hash == hash && compare(view, measured_[slot.index].key) == 0) return measured_[slot.index].cycles;
    }
  }

  std::vector<Measured>& measured() { return measured_; }

 private:
  static constexpr std::uint32_t empty = ~std::uint32_t{0};
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t index = empty;
  };

  void grow() {
    std::vector<Slot> old(std::move(slots_));
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    for (const Slot& slot : old) {
      if (slot.index == empty) continue;
      std::size_t at = slot.hash & (slots_.size() - 1);
      while (slots_[at].index != empty) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<Measured> measured_;
};

// Digits with an optional leading '+', within 32 bits; anything else is no count at all.
std::uint32_t parse_invocations(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return 1;
  std::uint32_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end != text.data() + text.size()) return 1;
  return count == 0 ? 1 : count;
}

// Only compute steps of a named kernel are calls to calibrate.
bool is_measured(const ProfileStep& step) { return step.kind == StepKind::Compute && !step.kernel.empty(); }

// Every measured call of one profile, by key.
void collect(const ProfileReport& report, KeyTable& table, std::vector<DimensionView>& dimensions) {
  for (const TileProfile& tile : report.tiles) {
    const std::span<const CycleSample> samples = tile.samples;
    for (std::size_t at = 0; at < samples.size(); ++at) {
      if (at + detail::sample_distance < samples.size()) detail::prefetch_sample(samples[at + detail::sample_distance]);
      if (const std::size_t far = at + detail::list_distance; far < samples.size() && is_measured(samples[far].step)) {
        detail::prefetch_list(samples[far].step);
      }
      if (const std::size_t near = at + detail::text_distance; near < samples.size() && is_measured(samples[near].step)) {
        detail::prefetch_texts(samples[near].step);
      }
      const CycleSample& sample = samples[at];
      const ProfileStep& step = sample.step;
      if (!is_measured(step)) continue;
      const Annotations annotations = scan_metadata(step, dimensions);
      const std::uint32_t count =
          annotations.invocations != nullptr ? parse_invocations(annotations.invocations->value) : 1;
      // Merged calls can only be divided back when they all took the same time.
      if (count > 1 && !annotations.uniform) continue;
      const std::uint32_t cycles = duration(sample);
      const std::uint32_t per_call = cycles / count + (cycles % count != 0 ? 1 : 0);
      table.cycles_of(KeyView{step.kernel, dimensions}).push_back(per_call);
    }
  }
}

void sort_by_key(std::vector<Measured>& measured) {
  std::sort(measured.begin(), measured.end(),
            [](const Measured& left, const Measured& right) { return KeyLess{}(left.key, right.key); });
}

// Sums the counts of equal values of two ascending lists.
std::vector<CycleCount> merged_counts(const std::vector<CycleCount>& left, const std::vector<CycleCount>& right) {
  std::vector<CycleCount> out;
  out.reserve(left.size() + right.size());
  auto l = left.begin();
  auto r = right.begin();
  while (l != left.end() || r != right.end()) {
    if (r == right.end() || (l != left.end() && l->cycles < r->cycles)) {
      out.push_back(*l++);
    } else if (l == left.end() || r->cycles < l->cycles) {
      out.push_back(*r++);
    } else {
      out.push_back({l->cycles, l->count + r->count});
      ++l, ++r;
    }
  }
  return out;
}

// Merges two key lists in ascending order into `into`.
void merge_keys(std::vector<CalibrationCounts>& into, std::vector<CalibrationCounts> other) {
  std::vector<CalibrationCounts> out;
  out.reserve(into.size() + other.size());
  auto l = into.begin();
  auto r = other.begin();
  while (l != into.end() || r != other.end()) {
    if (r == other.end() || (l != into.end() && l->key < r->key)) {
      out.push_back(std::move(*l++));
    } else if (l == into.end() || r->key < l->key) {
      out.push_back(std::move(*r++));
    } else {
      l->counts = merged_counts(l->counts, r->counts);
      out.push_back(std::move(*l++));
      ++r;
    }
  }
  into = std::move(out);
}

void check_clock(const CalibrationPart& part, std::uint64_t clock_hz) {
  if (part.profile_count > 0 && part.clock_hz != clock_hz) throw CalibrationError("profile clock frequencies differ");
}

// The value at `index` of the ascending list the counts stand for.
std::uint32_t value_at(const std::vector<CycleCount>& counts, std::uint64_t index) {
  for (const CycleCount& entry : counts) {
    if (index < entry.count) return entry.cycles;
    index -= entry.count;
  }
  return counts.empty() ? 0 : counts.back().cycles;
}

}  // namespace

CalibrationDatabase calibrate_profiles(std::span<const ProfileReport> reports, std::string_view target,
                                       std::string_view build_id) {
  if (reports.empty()) throw CalibrationError("at least one profile is required");
  const std::uint64_t clock_hz = reports.front().clock_hz;
  for (const ProfileReport& report : reports) {
    if (report.clock_hz != clock_hz) throw CalibrationError("profile clock frequencies differ");
  }

  KeyTable table;
  std::vector<DimensionView> dimensions;  // reused for every sample
  for (const ProfileReport& report : reports) collect(report, table, dimensions);

  std::vector<Measured>& measured = table.measured();
  sort_by_key(measured);
  CalibrationDatabase database{.schema_version = 1,
                               .target = std::string(target),
                               .build_id = std::string(build_id),
                               .clock_hz = clock_hz};
  database.measurements.reserve(measured.size());
  for (Measured& entry : measured) {
    // Four order statistics need no full sort: select the median, then the 95th percentile among
    // the values above it; the extremes lie at either end of those parts.
    std::vector<std::uint32_t>& values = entry.cycles;
    const std::size_t last = values.size() - 1;
    const auto at = [&](std::size_t percentage) { return values.begin() + static_cast<std::ptrdiff_t>(last * percentage / 100); };
    std::nth_element(values.begin(), at(50), values.end());
    const std::uint32_t median = *at(50);
    const std::uint32_t minimum = *std::min_element(values.begin(), at(50) + 1);
    std::nth_element(at(50), at(95), values.end());
    const std::uint32_t p95 = *at(95);
    const std::uint32_t maximum = *std::max_element(at(95), values.end());
    database.measurements.push_back({.key = std::move(entry.key),
                                     .samples = values.size(),
                                     .minimum_cycles = minimum,
                                     .median_cycles = median,
                                     .p95_cycles = p95,
                                     .maximum_cycles = maximum});
  }
  return database;
}

void add_profile(CalibrationPart& part, const ProfileReport& report) {
  check_clock(part, report.clock_hz);
  KeyTable table;
  std::vector<DimensionView> dimensions;
  collect(report, table, dimensions);
  std::vector<Measured>& measured = table.measured();
  sort_by_key(measured);

  std::vector<CalibrationCounts> added;
  added.reserve(measured.size());
  for (Measured& entry : measured) {
    std::vector<std::uint32_t>& values = entry.cycles;
    std::sort(values.begin(), values.end());
    CalibrationCounts counts{.key = std::move(entry.key), .counts = {}};
    for (std::size_t i = 0; i < values.size();) {
      std::size_t j = i + 1;
      while (j < values.size() && values[j] == values[i]) ++j;
      counts.counts.push_back({values[i], j - i});
      i = j;
    }
    added.push_back(std::move(counts));
  }
  merge_keys(part.keys, std::move(added));
  part.clock_hz = report.clock_hz;
  part.profile_count += 1;
}

void merge_parts(CalibrationPart& part, const CalibrationPart& other) {
  if (other.profile_count == 0) return;
  check_clock(part, other.clock_hz);
  merge_keys(part.keys, other.keys);
  part.clock_hz = other.clock_hz;
  part.profile_count += other.profile_count;
}

CalibrationDatabase finish_calibration(const CalibrationPart& part, std::string_view target,
                                       std::string_view build_id) {
  if (part.profile_count == 0) throw CalibrationError("at least one profile is required");
  CalibrationDatabase database{.schema_version = 1,
                               .target = std::string(target),
                               .build_id = std::string(build_id),
                               .clock_hz = part.clock_hz};
  database.measurements.reserve(part.keys.size());
  for (const CalibrationCounts& entry : part.keys) {
    std::uint64_t samples = 0;
    for (const CycleCount& count : entry.counts) samples += count.count;
    if (samples == 0) continue;
    const std::uint64_t last = samples - 1;
    database.measurements.push_back({.key = entry.key,
                                     .samples = samples,
                                     .minimum_cycles = entry.counts.front().cycles,
                                     .median_cycles = value_at(entry.counts, last * 50 / 100),
                                     .p95_cycles = value_at(entry.counts, last * 95 / 100),
                                     .maximum_cycles = entry.counts.back().cycles});
  }
  return database;
}

}  // namespace norq_profile
