// Pictures of a profile: a self-contained HTML report and a Chrome Trace Event export.
#pragma once

#include <norq_package/profile.hpp>

#include <string>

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
};

// One HTML page that needs nothing else: styles, inline SVG charts and a little script for
// tooltips and sortable tables. It opens with where the tile time went (profile_summary's
// findings, step kinds and compute kernels), then the phases and exchanges, all on one time line
// (cropped unless `shared_clock`) that the page names. It shows summaries, never the individual
// samples, so its size follows the number of phases, not of samples.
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
};

// The profile as Chrome Trace Event JSON (an object with "traceEvents"), as opened by Perfetto's
// UI, chrome://tracing and speedscope. One track per tile, named "tile N" after its physical
// tile and kept in profile order; one complete ("X") slice per sample, named by its kernel, else
// its operation, else its kind, with kind, operation, kernel, phase, epoch and metadata as
// arguments.
//
// Times are microseconds on the time line every command uses: cropped by default, so a slice
// starts at its sample's query offset. On the cropped line a sample wholly inside the entry
// period is left out, and one that begins before the crop starts at 0 with its length after the
// crop; "otherData" gives the time line, the crop in cycles and how many samples were left out.
// With a clock of 0 Hz the cycle counts are written as microseconds and "otherData" says so.
// Texts that are not valid UTF-8 are written with U+FFFD in place of the bad bytes.
std::string chrome_trace_json(const norq_package::profile::ProfileReport& report, const TraceOptions& options = {});

}  // namespace norq_profile::report
