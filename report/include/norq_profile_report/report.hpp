// Pictures of a profile: a self-contained HTML report and a Chrome Trace Event export.
#pragma once

#include <norq_package/profile.hpp>
#include <norq_profile/window.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace norq_profile::report {

struct ReportOptions {
  // Keep the period in which the tiles were still entering (no crop of the time line).
  bool shared_clock = false;
  // Page heading; empty gives "norq profile report".
  std::string title;
  // An earlier run of the program to compare with; not copied, so it must outlive the call.
  const norq_package::profile::ProfileReport* baseline = nullptr;
  // How the page names the baseline (its file, say); empty gives "the baseline".
  std::string baseline_name;
  // The stretch of the run the page covers, the same for the baseline; the whole run by default.
  Window window;
};

// One HTML page that needs nothing else: styles, inline SVG charts and a little script for
// tooltips and sortable tables. It opens with where the tile time went (profile_summary's
// findings, step kinds and compute kernels), then the phases and exchanges, all on one time line
// (cropped unless `shared_clock`) that the page names, with a heatmap of every tile's work in
// every phase (tile_work) under the phase timeline, both zoomable. It shows summaries, never the
// individual samples, so its size follows the number of phases, not of samples; tiles beyond the
// heatmap's 320 rows share a row.
//
// With a baseline, the page first says what changed since it: the kernels whose sample lengths
// changed significantly, both ways, by their change of work cycles (the significant rows of
// diff_profiles(*baseline, report) grouped by kernel, on the same time line), and the change of
// the span and of each step kind's share (diff_summaries).
std::string render_html_report(const norq_package::profile::ProfileReport& report,
                               const ReportOptions& options);

struct TraceOptions {
  // Keep the period in which the tiles were still entering (no crop of the time line).
  bool shared_clock = false;
  // Only the tracks of these physical tiles; empty: every tile.
  std::set<std::uint32_t> tiles;
  // Give every slice its sample's kind as category and its kind, operation, kernel, phase, epoch,
  // cycles, offset and metadata as arguments: almost four times the size.
  bool details = false;
  // Only the samples inside this window, cut at its edges; the whole run by default.
  Window window;
};

// Receives the trace in order, a chunk at a time; each chunk is valid only during the call.
using TraceSink = std::function<void(std::string_view)>;

// Chunks handed to a TraceSink are at most this long, unless one event alone is longer.
inline constexpr std::size_t trace_chunk_bytes = std::size_t{64} << 10;

// The profile as Chrome Trace Event JSON (an object with "traceEvents"), as opened by Perfetto's
// UI, chrome://tracing and speedscope. One track per tile, named "tile N" after its physical
// tile and kept in profile order; one complete ("X") slice per sample, named by its kernel, else
// its operation, else its kind. Without `details` a slice holds only its name, track, start and
// duration.
//
// Times are microseconds on the time line every command uses: cropped by default, so a slice
// starts at its sample's query offset. On the cropped line a sample wholly inside the entry
// period is left out, and one that begins before the crop starts at 0 with its length after the
// crop. Start and end are each the exact time rounded to the nearest multiple of a resolution, the
// coarsest power of ten that is at most one cycle (0.0001 us at 1.85 GHz, never below 0.000001
// us): cycles come back as round(us * clock_hz / 1e6), and a slice never ends after the next one
// on its track starts. "otherData" gives the time line, the crop in cycles, the resolution, the
// samples left out and the tiles left out by `tiles` (how many, and the filter as ranges such as
// "0-15,32"). With a clock of 0 Hz the cycle counts are written as microseconds and "otherData"
// says so. Texts that are not valid UTF-8 are written with U+FFFD in place of the bad bytes.
//
// The text goes to `sink` as it is made, in chunks of at most `chunk_bytes` (or one event), so
// memory stays at one chunk whatever the size of the profile.
void write_chrome_trace(const norq_package::profile::ProfileReport& report, const TraceOptions& options,
                        const TraceSink& sink, std::size_t chunk_bytes = trace_chunk_bytes);

// The same text as one string.
std::string chrome_trace_json(const norq_package::profile::ProfileReport& report, const TraceOptions& options = {});

}  // namespace norq_profile::report
