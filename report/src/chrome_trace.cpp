#include <norq_profile_report/report.hpp>

#include <norq_profile/clock.hpp>
#include <norq_profile/timeline.hpp>
#include <norq_profile/window.hpp>
#include <norq_profile_support/json_text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norq_profile::report {

namespace {

// Offsets times the clock's ten-power scale can exceed 64 bits on a slow clock or a long run.
__extension__ using Wide = unsigned __int128;

constexpr unsigned most_decimals = 6;  // a picosecond: finer than any clock a profile comes from
constexpr std::array<std::uint64_t, most_decimals + 1> powers_of_ten{1, 10, 100, 1'000, 10'000, 100'000, 1'000'000};

// Cycle offsets as decimal microseconds, each the exact time rounded to the nearest step of
// 10^-decimals us. The step is the coarsest power of ten no longer than a cycle, so every offset
// comes back exactly as round(us * clock_hz / 1e6) (for clocks up to 1 THz) while the numbers stay
// short.
class Microseconds {
 public:
  explicit Microseconds(std::uint64_t clock_hz) {
    if (clock_hz == 0) return;  // no clock: the cycle count itself, in whole units
    while (decimals_ < most_decimals && Wide{1'000'000} * powers_of_ten[decimals_] < clock_hz) ++decimals_;
    // Steps per cycle as a fraction in lowest terms keeps the product in 64 bits for any real run.
    const std::uint64_t scale = 1'000'000 * powers_of_ten[decimals_];
    const std::uint64_t common = std::gcd(scale, clock_hz);
    numerator_ = scale / common;
    denominator_ = clock_hz / common;
    fast_limit_ = (std::numeric_limits<std::uint64_t>::max() - denominator_ / 2) / numerator_;
  }

  // The number a reader of the text gets: steps and the power of ten are exact doubles, so their
  // quotient is the double nearest the decimal, as any correct parser returns it.
  double as_read(Wide steps) const {
    return static_cast<double>(steps) / static_cast<double>(powers_of_ten[decimals_]);
  }

  // The time of `cycles` in steps, rounded half up.
  Wide steps(std::uint64_t cycles) const {
    if (cycles <= fast_limit_) return (cycles * numerator_ + denominator_ / 2) / denominator_;
    return (Wide{cycles} * numerator_ + denominator_ / 2) / denominator_;
  }

  // "1924.512": trailing zeros of the fraction dropped, no point for a whole number.
  void append(std::string& out, Wide steps) const {
    const std::uint64_t step_per_us = powers_of_ten[decimals_];
    append_whole(out, steps / step_per_us);
    std::uint64_t fraction = static_cast<std::uint64_t>(steps % step_per_us);
    if (fraction == 0) return;
    unsigned digits = decimals_;
    while (fraction % 10 == 0) fraction /= 10, --digits;
    std::array<char, most_decimals> text{};
    for (unsigned i = digits; i > 0; --i, fraction /= 10) text[i - 1] = static_cast<char>('0' + fraction % 10);
    out.push_back('.');
    out.append(text.data(), digits);
  }

 private:
  static void append_whole(std::string& out, Wide value) {
    std::array<char, 40> text{};
    if (value <= std::numeric_limits<std::uint64_t>::max()) {
      const auto end = std::to_chars(text.data(), text.data() + text.size(), static_cast<std::uint64_t>(value)).ptr;
      out.append(text.data(), end);
      return;
    }
    std::size_t start = text.size();
    for (; value != 0; value /= 10) text[--start] = static_cast<char>('0' + static_cast<int>(value % 10));
    out.append(text.data() + start, text.size() - start);
  }

  unsigned decimals_ = 0;
  std::uint64_t numerator_ = 1;
  std::uint64_t denominator_ = 1;
  std::uint64_t fast_limit_ = std::numeric_limits<std::uint64_t>::max();
};

void append_number(std::string& out, std::uint64_t value) {
  std::array<char, 20> text{};
  out.append(text.data(), std::to_chars(text.data(), text.data() + text.size(), value).ptr);
}

// A duration that viewers add to the start in binary floating point: where the sum of the two
// doubles would pass the end, and so the next slice's start, the duration is written as the end
// less the start in doubles (4.338899999999995 rather than 4.3389), the same time to far below a
// cycle.
void append_duration(std::string& out, const Microseconds& time, Wide start, Wide end) {
  const double from = time.as_read(start);
  const double to = time.as_read(end);
  double length = time.as_read(end - start);
  if (from + length <= to) {
    time.append(out, end - start);
    return;
  }
  // Exact when the start is at least half the end, and then the sum is the end itself.
  length = to - from;
  while (from + length > to) length = std::nextafter(length, 0.0);
  std::array<char, 32> text{};
  out.append(text.data(), std::to_chars(text.data(), text.data() + text.size(), length).ptr);
}

// The text in chunks of at most `limit` bytes, cut only between pieces (one event each), so that a
// chunk longer than `limit` is one piece alone.
class Chunks {
 public:
  Chunks(const TraceSink& sink, std::size_t limit) : sink_(sink), limit_(std::max<std::size_t>(limit, 1)) {
    text_.reserve(std::min(limit_, trace_chunk_bytes) + 512);
  }

  std::string& text() { return text_; }

  // Called after each piece.
  void end_piece() {
    if (text_.size() > limit_ && piece_start_ > 0) {
      sink_(std::string_view(text_).substr(0, piece_start_));
      text_.erase(0, piece_start_);
    }
    if (text_.size() >= limit_) {
      sink_(text_);
      text_.clear();
    }
    piece_start_ = text_.size();
  }

  void finish() {
    if (!text_.empty()) sink_(text_);
    text_.clear();
  }

 private:
  const TraceSink& sink_;
  std::size_t limit_;
  std::string text_;
  std::size_t piece_start_ = 0;
};

struct Track {
  std::uint32_t tid = 0;
  std::uint32_t copy = 1;  // 2 and up when the profile lists the same physical tile again
};

// Tracks keyed by physical tile; a repeated physical tile gets a track of its own so that its
// slices never interleave with the first one's. Made for every tile, so that a filter does not
// move the tracks it keeps.
std::vector<Track> assign_tracks(const ProfileReport& report) {
  std::uint32_t next_free = 0;
  for (const TileProfile& tile : report.tiles) next_free = std::max(next_free, tile.physical_tile);
  std::unordered_map<std::uint32_t, std::uint32_t> seen;
  seen.reserve(report.tiles.size());
  std::vector<Track> tracks;
  tracks.reserve(report.tiles.size());
  for (const TileProfile& tile : report.tiles) {
    const std::uint32_t copy = ++seen[tile.physical_tile];
    tracks.push_back({copy == 1 ? tile.physical_tile : ++next_free, copy});
  }
  return tracks;
}

// Everything that decides whether a sample is on the trace, and where.
struct Selection {
  const TraceOptions& options;
  Timeline timeline;
  ResolvedWindow window;

  bool keeps(const TileProfile& tile) const {
    return options.tiles.empty() || options.tiles.contains(tile.physical_tile);
  }

  // On the cropped line a sample that ends by the crop has nothing left to show.
  std::optional<Placement> place(const CycleSample& sample) const {
    const std::optional<Placement> shared = window.shared(timeline, sample);
    if (!shared || (shared->start < timeline.crop && shared->end <= timeline.crop)) return std::nullopt;
    return Placement{timeline.cropped(shared->start), timeline.cropped(shared->end)};
  }
};

void append_metadata(std::string& out, const ProfileStep& step) {
  out.append(",\"metadata\":{");
  for (std::size_t i = 0; i < step.metadata.size(); ++i) {
    const ProfileMetadata& entry = step.metadata[i];
    if (i > 0) out.push_back(',');
    // Names may repeat; JSON object keys should not, so later ones are numbered.
    std::size_t occurrence = 1;
    for (std::size_t j = 0; j < i; ++j) occurrence += step.metadata[j].name == entry.name;
    if (occurrence == 1) {
      support::append_json_string(out, entry.name);
    } else {
      support::append_json_string(out, fmt::format("{} ({})", entry.name, occurrence));
    }
    out.push_back(':');
    support::append_json_string(out, entry.value);
  }
  out.push_back('}');
}

void append_details(std::string& out, const CycleSample& sample, Placement placed) {
  const ProfileStep& step = sample.step;
  const std::string_view kind = kind_name(sample);
  fmt::format_to(std::back_inserter(out), ",\"cat\":\"{}\",\"args\":{{\"kind\":\"{}\",\"operation\":", kind, kind);
  support::append_json_string(out, step.operation);
  out.append(",\"kernel\":");
  support::append_json_string(out, step.kernel);
  fmt::format_to(std::back_inserter(out), ",\"phase\":{},\"epoch\":{},\"cycles\":{},\"start_offset_cycles\":{}",
                 step.phase, step.epoch, placed.length(), placed.start);
  if (step.exchange_event_cycles != 0) {
    fmt::format_to(std::back_inserter(out), ",\"exchange_event_cycles\":{}", step.exchange_event_cycles);
  }
  if (!step.metadata.empty()) append_metadata(out, step);
  out.push_back('}');
}

}  // namespace

void write_chrome_trace(const ProfileReport& report, const TraceOptions& options, const TraceSink& sink,
                        std::size_t chunk_bytes) {
  const Selection selection{options, make_timeline(report, options.shared_clock),
                            ResolvedWindow(report, options.window)};
  const Microseconds time(report.clock_hz);

  // The metadata comes first, so what is left out is counted before any slice is written.
  std::size_t samples = 0;
  std::size_t left_out = 0;
  std::size_t tiles_left_out = 0;
  for (const TileProfile& tile : report.tiles) {
    samples += tile.samples.size();
    if (!selection.keeps(tile)) {
      ++tiles_left_out;
      left_out += tile.samples.size();
      continue;
    }
    if (selection.timeline.crop == 0 && selection.window.whole()) continue;
    for (const CycleSample& sample : tile.samples) left_out += !selection.place(sample).has_value();
  }

  Chunks chunks(sink, chunk_bytes);
  std::string& out = chunks.text();
  const auto put = std::back_inserter(out);
  out.append("{\"displayTimeUnit\":\"ns\",\"otherData\":{\"generator\":\"norq-profile\",");
  fmt::format_to(put, "\"clock_hz\":{},\"tiles\":{},\"samples\":{},\"time_unit\":\"{}\",\"time_resolution_us\":",
                 report.clock_hz, report.tiles.size(), samples,
                 report.clock_hz == 0 ? "cycles (clock frequency unknown)" : "microseconds");
  time.append(out, 1);
  fmt::format_to(put, ",\"time_line\":\"{}\",\"crop_cycles\":{},\"samples_left_out\":{},\"tile_filter\":",
                 options.shared_clock ? "shared clock" : "cropped", selection.timeline.crop, left_out);
  support::append_json_string(out, options.tiles.empty() ? std::string("all") : number_list_text(options.tiles));
  fmt::format_to(put, ",\"tiles_left_out\":{},\"window\":", tiles_left_out);
  support::append_json_string(out, describe(options.window));
  fmt::format_to(put, ",\"details\":{}}},", options.details);
  out.append("\"traceEvents\":[\n{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":1,\"tid\":0,"
             "\"args\":{\"name\":\"norq profile\"}}");
  chunks.end_piece();

  const std::vector<Track> tracks = assign_tracks(report);
  for (std::size_t index = 0; index < report.tiles.size(); ++index) {
    const TileProfile& tile = report.tiles[index];
    if (!selection.keeps(tile)) continue;
    const Track track = tracks[index];
    if (track.copy == 1) {
      fmt::format_to(put, ",\n{{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":1,\"tid\":{},"
                          "\"args\":{{\"name\":\"tile {}\"}}}}",
                     track.tid, tile.physical_tile);
    } else {
      fmt::format_to(put, ",\n{{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":1,\"tid\":{},"
                          "\"args\":{{\"name\":\"tile {} (listed {} times)\"}}}}",
                     track.tid, tile.physical_tile, track.copy);
    }
    chunks.end_piece();
    fmt::format_to(put, ",\n{{\"ph\":\"M\",\"name\":\"thread_sort_index\",\"pid\":1,\"tid\":{},"
                        "\"args\":{{\"sort_index\":{}}}}}",
                   track.tid, index);
    chunks.end_piece();

    for (const CycleSample& sample : tile.samples) {
      const std::optional<Placement> placed = selection.place(sample);
      if (!placed) continue;
      const ProfileStep& step = sample.step;
      const std::string_view name = !step.kernel.empty()      ? std::string_view(step.kernel)
                                    : !step.operation.empty() ? std::string_view(step.operation)
                                                              : kind_name(sample);
      // Start and end are rounded, the duration is their difference: slices that follow each
      // other on a tile never overlap on the trace.
      const Wide start = time.steps(placed->start);
      const Wide end = time.steps(placed->end);
      out.append(",\n{\"ph\":\"X\",\"name\":");
      support::append_json_string(out, name);
      out.append(",\"pid\":1,\"tid\":");
      append_number(out, track.tid);
      out.append(",\"ts\":");
      time.append(out, start);
      out.append(",\"dur\":");
      append_duration(out, time, start, end);
      if (options.details) append_details(out, sample, *placed);
      out.push_back('}');
      chunks.end_piece();
    }
  }
  out.append("\n]}\n");
  chunks.finish();
}

std::string chrome_trace_json(const ProfileReport& report, const TraceOptions& options) {
  std::string out;
  write_chrome_trace(report, options, [&](std::string_view chunk) { out.append(chunk); });
  return out;
}

}  // namespace norq_profile::report
