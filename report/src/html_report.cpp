/*
 * Builds one self-contained HTML page from a profile report, with its style and script inlined.
 * render_html_report runs the analyses once: summary, optional baseline diff, phases sorted by
 * start, boundaries and tile work. It then hands their results to section writers in a fixed
 * order, and each writer appends to the same string through a Page. Tables take their headings and
 * cells from the field descriptions walked by fields::for_each_field, so their labels match the
 * other front ends. Charts are SVG or canvas markup whose data attributes (data-tip, data-t,
 * data-levels and the like) the page script reads for tooltips, zooming, sorting and painting.
 * Shared constants such as row_cap, chart_width and plot_left keep the sections' sizes and x
 * positions consistent.
 */
#include <norq_profile_report/report.hpp>

#include <norq_profile/norq_profile.hpp>

#include "page_assets.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace norq_profile::report {

namespace {

using detail::append_html;
using detail::compact;
using detail::grouped;
using fields::Unit;
using phases::PhaseWork;

// Enough rows for any real program; beyond it the page would stop being quick to open.
constexpr std::size_t row_cap = 5000;
// render_html_report cuts summary.kernels to this many after the baseline diff is taken, so the
// kernels table lists at most twelve while its note still gives the full kernel_count.
constexpr std::size_t top_kernels = 12;
// Width of the SVG viewBox used by the phase timeline, the change chart and the exchange role bar;
// the timeline's plot and the heatmap's canvas are both placed from it with plot_left and
// plot_right, so that a cycle falls at the same x in both.
constexpr double chart_width = 1100.0;

// Colours used both in the SVG shapes and in the legends under them; each legend swatch must use
// the same constant as its shape. slower_colour and after_colour hold the same red.
constexpr std::string_view compute_colour = "#4c78a8";
constexpr std::string_view spread_colour = "#f2a541";
constexpr std::string_view after_colour = "#d1495b";
constexpr std::string_view slower_colour = "#d1495b";
constexpr std::string_view faster_colour = "#59a14f";

// Appends through fmt and escapes the pieces that come from the profile.
class Page {
 public:
  // Keeps only a reference, so the string must outlive the Page; phase_timeline uses a second Page
  // over a local string to build a layer that it appends later.
  explicit Page(std::string& out) : out_(out) {}

  template <typename... Args>
  void put(fmt::format_string<Args...> format, Args&&... args) {
    // Arguments are written exactly as formatted, with no HTML escaping; text() is the call that
    // escapes, so profile strings are passed through text() instead.
    fmt::format_to(std::back_inserter(out_), format, std::forward<Args>(args)...);
  }
  void raw(std::string_view text) { out_.append(text); }
  // Escapes through detail::append_html, for names and values that come from the profile or from
  // the options.
  void text(std::string_view text) { append_html(out_, text); }

 private:
  std::string& out_;
};

// "2.5 ms"; empty when the clock is unknown.
std::string seconds_text(double cycles, std::uint64_t clock_hz) {
  // An empty result lets callers drop the seconds part altogether; time_text and the header check
  // the clock again before joining it.
  if (clock_hz == 0) return {};
  const double seconds = cycles / static_cast<double>(clock_hz);
  // Each unit is chosen by the first threshold the value reaches, with three significant digits:
  // 2,500,000 cycles at 1 GHz is 0.0025 s, below 1 s but at least 1e-3, so the result is "2.5 ms".
  if (seconds >= 1.0) return fmt::format("{:.3g} s", seconds);
  if (seconds >= 1e-3) return fmt::format("{:.3g} ms", seconds * 1e3);
  if (seconds >= 1e-6) return fmt::format("{:.3g} µs", seconds * 1e6);
  return fmt::format("{:.3g} ns", seconds * 1e9);
}

std::string time_text(double cycles, std::uint64_t clock_hz) {
  // The cycle count always comes first; the seconds follow after a middle dot only when the clock
  // frequency is known.
  std::string out = compact(cycles) + " cycles";
  if (clock_hz == 0) return out;
  return out + " · " + seconds_text(cycles, clock_hz);
}

std::string clock_text(std::uint64_t clock_hz) {
  if (clock_hz == 0) return "unknown";
  // 1,500,000,000 Hz gives "1.5 GHz" and 850,000,000 gives "850 MHz"; anything under 1 MHz is
  // printed as whole hertz with digit grouping.
  if (clock_hz >= 1'000'000'000) return fmt::format("{:.4g} GHz", static_cast<double>(clock_hz) / 1e9);
  if (clock_hz >= 1'000'000) return fmt::format("{:.4g} MHz", static_cast<double>(clock_hz) / 1e6);
  return fmt::format("{} Hz", grouped(clock_hz));
}

// A ratio of 0.1234 reads "12.3%"; ratios above 1 or below 0 are printed as they are, not clamped.
std::string percent(double ratio) { return fmt::format("{:.1f}%", ratio * 100.0); }

// A phase is identified by its epoch and the exchange phase that ends it; a missing exchange phase
// means the compute after the last exchange of that epoch. The same pair serves as PhaseKey in the
// heatmap and in the tiles table.
std::string phase_name(std::uint32_t epoch, const std::optional<std::uint32_t>& next_exchange_phase) {
  if (!next_exchange_phase) return fmt::format("epoch {}, after the last exchange", epoch);
  return fmt::format("epoch {}, up to exchange phase {}", epoch, *next_exchange_phase);
}

std::string phase_name(const PhaseWork& phase) { return phase_name(phase.epoch, phase.next_exchange_phase); }

// Tick step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double tick_step(double range, int count) {
  // A zero or negative range would make log10 undefined, so it falls back to a step of one cycle.
  if (range <= 0.0) return 1.0;
  // Example: a range of 1000 with 8 ticks gives rough 125 and power 100; 125 is above 1×100 but
  // not above 2×100, so the step is 200 and five gaps span the range.
  const double rough = range / count;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (rough <= factor * power) return factor * power;
  }
  // Reached when rough exceeds five times its power of ten, e.g. rough 700 with power 100 gives a
  // step of 1000.
  return 10.0 * power;
}

// A headline card; label, value and detail are all escaped, and an empty detail still writes its
// div so that every card has the same structure.
void card(Page& page, std::string_view label, const std::string& value, const std::string& detail_text) {
  page.raw("<div class=\"card\"><div class=\"label\">");
  page.text(label);
  page.raw("</div><div class=\"value\">");
  page.text(value);
  page.raw("</div><div class=\"detail\">");
  page.text(detail_text);
  page.raw("</div></div>");
}


// --- a result's fields in table cells, under the labels every front end uses -----------------

// The people's name of a field, from its description.
template <class Record, class Member>
std::string_view label(Member Record::*member) {
  // Scans every field description of Record on each call and returns the label of the field whose
  // member pointer equals `member`; with no match the result is an empty view.
  std::string_view out;
  fields::for_each_field<Record>([&](const auto& f) {
    // The member pointers can be compared only when their types agree, so the type test must be
    // compile-time or the comparison would not compile for fields of other types.
    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::member_type, Member>) {
      if (f.member == member) out = f.label;
    }
  });
  return out;
}

// bool is arithmetic too, so boolean members count as cell values.
template <class T>
constexpr bool is_scalar_value = std::is_arithmetic_v<T> || std::is_same_v<T, std::string>;

// Numbers, texts and optional ones fit a cell; lists and nested records do not.
template <class Member>
constexpr bool fits_a_cell() {
  using Optional = typename fields::optional_of<Member>::type;
  // optional_of yields void for a member that is not an optional; otherwise the optional's value
  // type decides.
  if constexpr (std::is_void_v<Optional>) {
    return is_scalar_value<Member>;
  } else {
    return is_scalar_value<Optional>;
  }
}

void heading(Page& page, std::string_view name, Unit unit) {
  // Only text columns get a plain heading; every other unit is marked "num" so that it lines up
  // with the numeric cells below it.
  page.raw(unit == Unit::Text ? "<th>" : "<th class=\"num\">");
  page.text(name);
  page.raw("</th>");
}

void open_table(Page& page, std::string_view id) {
  // The id is written unescaped; every caller passes a literal id.
  page.put("<div class=\"table-wrap\"><table class=\"sortable\" id=\"{}\"><thead><tr>", id);
}

void close_head(Page& page) { page.raw("</tr></thead><tbody>"); }

// A dash for an absent value, with an empty data-v so the cell still carries a sort value
// attribute.
void empty_cell(Page& page) { page.raw("<td class=\"num\" data-v=\"\">—</td>"); }

// A share with a bar the width of it, so a column of shares reads as a chart.
void share_cell(Page& page, double ratio, std::string_view after = {}) {
  // data-v keeps the unclamped ratio and the label prints it in full, but the bar width is clamped
  // to 0–100%: a ratio of 1.2 draws a full bar labelled "120.0%".
  page.put("<td class=\"num share\" data-v=\"{}\"><span class=\"bar\"><span style=\"width:{:.1f}%\"></span></span>"
           "<span class=\"pct\">{}</span>",
           ratio, std::clamp(ratio, 0.0, 1.0) * 100.0, percent(ratio));
  page.text(after);
  page.raw("</td>");
}

// One value; numbers sort by their exact value.
template <class T>
void value_cell(Page& page, Unit unit, const T& value, bool bars) {
  // The type tests are compile-time and in this order because bool is arithmetic: without its own
  // branch a bool would reach the integer branch and show as 1 or 0.
  if constexpr (std::is_same_v<T, std::string>) {
    page.raw("<td>");
    page.text(value);
    page.raw("</td>");
  } else if constexpr (std::is_same_v<T, bool>) {
    page.put("<td data-v=\"{}\">{}</td>", value ? 1 : 0, value ? "yes" : "no");
  } else if constexpr (std::is_floating_point_v<T>) {
    // Only ratio units become shares; bars are drawn only when the caller asks for them, otherwise
    // the ratio is a plain percentage.
    if (unit == Unit::Ratio && bars) {
      share_cell(page, value);
    } else if (unit == Unit::Ratio) {
      page.put("<td class=\"num\" data-v=\"{}\">{}</td>", value, percent(value));
    } else {
      page.put("<td class=\"num\" data-v=\"{}\">{}</td>", value, compact(value));
    }
  } else {
    // All remaining arithmetic members are written as unsigned 64-bit numbers, both in data-v and
    // in the shown text.
    const auto number = static_cast<std::uint64_t>(value);
    // Tile and index numbers are names, not amounts: no digit grouping.
    const bool name = unit == Unit::Tile || unit == Unit::Index;
    page.put("<td class=\"num\" data-v=\"{}\">{}</td>", number, name ? fmt::to_string(number) : grouped(number));
  }
}

// Which fields a table shows: all that fit a cell, or only those of the table people read first.
enum class Fields : bool { all, brief };

// The headings of the fields of `Record` that fit a cell, in the description's order.
template <class Record>
void field_headings(Page& page, Fields which = Fields::all) {
  // field_headings and field_cells walk the same fields in the same order under the same
  // fits_a_cell and brief tests, so the headings and cells of a table line up; a change to one
  // test must be made in both.
  fields::for_each_field<Record>([&](const auto& f) {
    using Member = typename std::remove_cvref_t<decltype(f)>::member_type;
    if constexpr (fits_a_cell<Member>()) {
      if (which == Fields::all || f.brief) heading(page, f.label, f.unit);
    }
  });
}

template <class Record>
void field_cells(Page& page, const Record& record, bool bars = false, Fields which = Fields::all) {
  fields::for_each_field<Record>([&](const auto& f) {
    using Member = typename std::remove_cvref_t<decltype(f)>::member_type;
    if constexpr (fits_a_cell<Member>()) {
      // Returning from the lambda skips only this field; the walk carries on with the next.
      if (which == Fields::brief && !f.brief) return;
      // A plain member is written directly; an optional one writes its value when present and a
      // dash cell when empty, so every row keeps one cell per heading.
      if constexpr (std::is_void_v<typename fields::optional_of<Member>::type>) {
        value_cell(page, f.unit, f.of(record), bars);
      } else if (const auto& value = f.of(record)) {
        value_cell(page, f.unit, *value, bars);
      } else {
        empty_cell(page);
      }
    }
  });
}

// Closes the table as well as noting the cap, so callers must not close the table again after
// calling it.
void cap_note(Page& page, std::size_t shown, std::size_t total) {
  page.raw("</tbody></table></div>");
  // The note appears only when rows were dropped, e.g. "Showing the first 5,000 of 7,200 rows."
  if (shown < total) page.put("<p class=\"note\">Showing the first {} of {} rows.</p>", grouped(shown), grouped(total));
}

// --- the page --------------------------------------------------------------------------------

void header(Page& page, const ProfileReport& report, const ReportOptions& options, const ProfileSummary& s) {
  page.raw("<header><h1>");
  // The same default title is used in the page's title element, so the two always agree.
  page.text(options.title.empty() ? "norq profile report" : options.title);
  page.raw("</h1><p id=\"time-line\">");
  // The sentence depends on the time line in use: on the shared clock nothing is cut away;
  // otherwise the cropped entry period is given in cycles and, when the clock is known, in
  // seconds.
  if (s.shared_clock) {
    page.text("Shared clock: times count from the first tile's entry, the entry period included.");
  } else {
    const std::string seconds = seconds_text(static_cast<double>(s.crop_cycles), s.clock_hz);
    page.text(fmt::format("Times count from the last tile's entry; the entry period of {} cycles{} is cut away "
                          "(shared clock off).",
                          grouped(s.crop_cycles), seconds.empty() ? std::string() : " (" + seconds + ")"));
  }
  // The window paragraph closes the time-line paragraph and opens its own; the final "</p>"
  // written before the cards closes whichever paragraph is open.
  if (!is_whole(options.window)) {
    page.raw("</p><p id=\"window\">");
    page.text(fmt::format("Window: {}. Samples outside it are left out, those across its edges cut.",
                          describe(options.window)));
  }
  page.raw("</p><div class=\"cards\">");
  std::size_t empty_tiles = 0;
  // Counted from the raw report tiles rather than from the summary, so tiles left out by nothing
  // still count as empty when they have no samples.
  for (const TileProfile& tile : report.tiles) empty_tiles += tile.samples.empty();
  card(page, "Tiles", grouped(s.tile_count),
       empty_tiles == 0 ? std::string("all sampled") : fmt::format("{} without samples", grouped(empty_tiles)));
  // With no tiles the detail stays empty, which avoids dividing by zero for the average.
  card(page, "Samples", grouped(s.sample_count),
       s.tile_count == 0 ? std::string() : fmt::format("{} per tile on average",
                                                       compact(static_cast<double>(s.sample_count) /
                                                               static_cast<double>(s.tile_count))));
  card(page, "Span", compact(static_cast<double>(s.profile_span_cycles)),
       s.clock_hz == 0 ? std::string("cycles, clock unknown")
                       : "cycles · " + seconds_text(static_cast<double>(s.profile_span_cycles), s.clock_hz));
  // The detail repeats the exact frequency in hertz even when the clock is unknown, where it reads
  // "0 Hz".
  card(page, "Clock", clock_text(s.clock_hz), fmt::format("{} Hz", grouped(s.clock_hz)));
  card(page, "Phases", grouped(s.phase_count), "compute between exchanges");
  card(page, "Exchange boundaries", grouped(s.boundary_count), "exchanges across all tiles");
  page.raw("</div></header>\n");
}

// Findings read as sentences ("12.0% of the profile span"); a denominator this page does not
// know yet still gets its label.
std::string denominator_words(std::string_view denominator) {
  // Two denominators have fixed wordings; any other is looked up among ProfileSummary's fields by
  // name, and with no match the raw name is shown.
  if (denominator == "profile_span_cycles") return "the profile span";
  if (denominator == "sampled_tile_cycles") return "the sampled tile cycles";
  std::string out(denominator);
  fields::for_each_field<ProfileSummary>([&](const auto& f) {
    if (f.name == denominator) out = "the " + std::string(f.label);
  });
  return out;
}

void findings_table(Page& page, const ProfileSummary& s) {
  page.raw("<h3>Findings</h3>");
  if (s.findings.empty()) {
    page.raw("<div class=\"empty\">Nothing to report.</div>");
    return;
  }
  // The first heading's label is the Finding label field itself, fetched by member pointer so it
  // stays the same as the other front ends' label.
  open_table(page, "findings-table");
  heading(page, label(&Finding::label), Unit::Text);
  heading(page, label(&Finding::share), Unit::Text);  // the bar and its sentence read left to right
  heading(page, label(&Finding::cycles), Unit::Cycles);
  close_head(page);
  for (const Finding& finding : s.findings) {
    // Each row is tagged with the finding's name through put, which writes it unescaped.
    page.put("<tr data-name=\"{}\"><td>", finding.name);
    page.text(finding.label);
    page.raw("</td>");
    // The share cell gets a trailing phrase, so a finding reads as a sentence such as "12.0% of
    // the profile span".
    share_cell(page, finding.share, " of " + denominator_words(finding.denominator));
    page.put("<td class=\"num\" data-v=\"{}\">", finding.cycles);
    page.text(time_text(static_cast<double>(finding.cycles), s.clock_hz));
    page.raw("</td></tr>");
  }
  page.raw("</tbody></table></div>");
}

// Colours follow the position of a kind in s.kinds, the same in the bar and in the table's
// swatches; a fifth or later kind falls back to grey.
constexpr std::array<std::string_view, 4> kind_colours{"#e15759", "#4c78a8", "#f2a541", "#bab0ac"};

std::string_view kind_colour(std::size_t index) {
  return index < kind_colours.size() ? kind_colours[index] : std::string_view("#888888");
}

// One bar split by kind, the four parts adding up to the whole, and the numbers under it.
void kinds_part(Page& page, const ProfileSummary& s) {
  page.raw("<div><h3>Tile time by step kind</h3><figure class=\"chart\" id=\"chart-kinds\">");
  // With no sampled cycles there are no shares to draw, so the figure holds only a message and the
  // table is skipped.
  if (s.sampled_tile_cycles == 0) {
    page.raw("<div class=\"empty\">No sampled tile cycles.</div></figure></div>");
    return;
  }
  const double w = 540.0;
  page.put("<svg viewBox=\"0 0 {} 40\" role=\"img\" aria-label=\"Tile time by step kind\">", w);
  double at = 0.0;
  for (std::size_t i = 0; i < s.kinds.size(); ++i) {
    const KindShare& kind = s.kinds[i];
    if (kind.tile_cycles == 0) continue;
    // Widths are shares of w, so the parts fill the bar when the shares add up to one; `at`
    // advances by the true width so that later parts stay in place.
    const double width = kind.tile_cycle_share * w;
    page.put("<rect x=\"{:.2f}\" y=\"2\" width=\"{:.2f}\" height=\"36\" fill=\"{}\" data-tip=\"", at,
             std::max(0.8, width), kind_colour(i));
    page.text(fmt::format("{}: {} ({} of {})", kind.kind, time_text(static_cast<double>(kind.tile_cycles), s.clock_hz),
                          percent(kind.tile_cycle_share), label(&ProfileSummary::sampled_tile_cycles)));
    page.raw("\"/>");
    // The percentage is printed inside a part only when the part is over 64 units wide, so labels
    // do not spill over narrow parts.
    if (width > 64) {
      page.put("<text x=\"{:.2f}\" y=\"25\" text-anchor=\"middle\" style=\"fill:#fff\">{}</text>", at + width / 2,
               percent(kind.tile_cycle_share));
    }
    at += width;
  }
  page.raw("</svg></figure>");
  open_table(page, "kinds-table");
  // An empty heading for the swatch column that starts each row.
  page.raw("<th></th>");
  field_headings<KindShare>(page);
  close_head(page);
  double total_share = 0.0;
  for (std::size_t i = 0; i < s.kinds.size(); ++i) {
    page.put("<tr><td><span class=\"swatch\" style=\"background:{}\"></span></td>", kind_colour(i));
    field_cells(page, s.kinds[i], true);
    page.raw("</tr>");
    // The footer's share is this sum, computed rather than fixed at 100%.
    total_share += s.kinds[i].tile_cycle_share;
  }
  page.raw("</tbody><tfoot><tr><td></td><td>all kinds</td>");
  // Footer totals from the summary: all samples, all sampled tile cycles and the summed shares,
  // without bars.
  value_cell(page, Unit::Count, s.sample_count, false);
  value_cell(page, Unit::Cycles, s.sampled_tile_cycles, false);
  value_cell(page, Unit::Ratio, total_share, false);
  page.raw("</tr></tfoot></table></div></div>");
}

void kernels_part(Page& page, const ProfileSummary& s) {
  page.raw("<div><h3>Compute kernels by work</h3>");
  if (s.kernels.empty()) {
    page.raw("<div class=\"empty\">No compute work.</div></div>");
    return;
  }
  // Counts the kernels listed (at most top_kernels) against all kernels, and names the compute
  // work cycles the shares refer to.
  page.put("<p class=\"note\">{} of {} kernels, most work first. Shares are of the {}, {}",
           grouped(s.kernels.size()), grouped(s.kernel_count), label(&ProfileSummary::compute_work_cycles),
           time_text(static_cast<double>(s.compute_work_cycles), s.clock_hz));
  // The exclusion of markers and inactive steps is mentioned only when they took any cycles.
  if (s.marker_cycles > 0) {
    page.put("; markers and inactive steps ({}) are left out of it",
             time_text(static_cast<double>(s.marker_cycles), s.clock_hz));
  }
  page.raw(".</p>");
  open_table(page, "kernels-table");
  field_headings<KernelShare>(page);
  close_head(page);
  for (const KernelShare& kernel : s.kernels) {
    page.raw("<tr>");
    field_cells(page, kernel, true);
    page.raw("</tr>");
  }
  page.raw("</tbody></table></div></div>");
}

// The first thing to read: the headlines, then how the tile time splits by kind and, within
// compute, by kernel. Everything here is one profile_summary.
void summary_section(Page& page, const ProfileSummary& s) {
  page.raw("<section id=\"summary\"><h2>Where the tile time went</h2><p class=\"note\">Tile time adds up every "
           "tile's sampled cycles on the report's time line. Each finding names what it is a share of.</p>");
  findings_table(page, s);
  page.raw("<div class=\"pair\">");
  kinds_part(page, s);
  kernels_part(page, s);
  page.raw("</div></section>\n");
}

// --- what changed since the baseline ----------------------------------------------------------

constexpr std::size_t chart_changes_each_way = 10;
// How many names some_names lists before it summarises the rest as "and N more".
constexpr std::size_t presence_names = 8;

// "+1,234", "-1,234", "0".
std::string signed_grouped(std::int64_t value) {
  // The magnitude is taken in unsigned arithmetic: negating the smallest int64 directly would
  // overflow, while 0 minus its unsigned value is well defined. -1234 gives "-1,234".
  const std::uint64_t magnitude =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return fmt::format("{}{}", value > 0 ? "+" : value < 0 ? "-" : "", grouped(magnitude));
}

// One decimal with its sign; what rounds to zero has none ("0.0", not "-0.0").
std::string signed_tenths(double value) {
  // The "+" flag always prints a sign, so both signed zeros are replaced: -0.04 formats as "-0.0"
  // and becomes "0.0".
  const std::string text = fmt::format("{:+.1f}", value);
  return text == "+0.0" || text == "-0.0" ? "0.0" : text;
}

// The ratio 0.125 gives "+12.5%".
std::string signed_percent(double ratio) { return signed_tenths(ratio * 100.0) + "%"; }

// Tiny p-values read "<0.001": what matters is that they are far below the level.
std::string p_text(double p) { return p < 0.001 ? "<0.001" : fmt::format("{:.3f}", p); }

// More work is slower; the colour and the word follow the sign of the change.
std::string_view tone(std::int64_t change) { return change > 0 ? "slower" : change < 0 ? "faster" : "same"; }

// Headings of a change's fields: base, new, change, change %.
void count_change_headings(Page& page) {
  // Every CountChange field is headed as a number, whatever its own unit, because
  // count_change_cells writes all of them right-aligned.
  fields::for_each_field<CountChange>([&](const auto& f) { heading(page, f.label, Unit::Number); });
}

void count_change_cells(Page& page, const CountChange& change) {
  // The tone is taken once from the absolute change and applied to both the change and the
  // relative cells, so the two always share a colour.
  const std::string_view toned = tone(change.change);
  fields::for_each_field<CountChange>([&](const auto& f) {
    using Member = typename std::remove_cvref_t<decltype(f)>::member_type;
    const Member& value = f.of(change);
    // Cells are chosen by member type: the int64 member is the signed change, the optional double
    // is the relative change (a dash when absent), and the others are plain values.
    if constexpr (std::is_same_v<Member, std::int64_t>) {
      page.put("<td class=\"num {}\" data-v=\"{}\">{}</td>", toned, value, signed_grouped(value));
    } else if constexpr (std::is_same_v<Member, std::optional<double>>) {
      if (value) {
        page.put("<td class=\"num {}\" data-v=\"{}\">{}</td>", toned, *value, signed_percent(*value));
      } else {
        empty_cell(page);
      }
    } else {
      value_cell(page, f.unit, value, false);
    }
  });
}

void changes_totals(Page& page, const SummaryDiff& s) {
  page.raw("<div><h3>Totals</h3>");
  open_table(page, "changes-totals-table");
  heading(page, "measure", Unit::Text);
  count_change_headings(page);
  close_head(page);
  // Every CountChange member of SummaryDiff becomes one row named by its field label; members of
  // other types are skipped at compile time.
  fields::for_each_field<SummaryDiff>([&](const auto& f) {
    using Member = typename std::remove_cvref_t<decltype(f)>::member_type;
    if constexpr (std::is_same_v<Member, CountChange>) {
      page.put("<tr data-name=\"{}\"><td>", f.name);
      page.text(f.label);
      page.raw("</td>");
      count_change_cells(page, f.of(s));
      page.raw("</tr>");
    }
  });
  page.raw("</tbody></table></div></div>");
}

void changes_kinds(Page& page, const SummaryDiff& s) {
  // The heading names the denominator by the label of sampled_tile_cycles, the same wording the
  // summary section uses.
  page.put("<div><h3>Step kinds' shares of the {}</h3>", label(&ProfileSummary::sampled_tile_cycles));
  open_table(page, "changes-kinds-table");
  heading(page, label(&ShareChange::label), Unit::Text);
  heading(page, label(&ShareChange::before_share), Unit::Ratio);
  heading(page, label(&ShareChange::after_share), Unit::Ratio);
  heading(page, label(&ShareChange::share_change), Unit::Ratio);
  close_head(page);
  for (const ShareChange& kind : s.kinds) {
    page.put("<tr data-name=\"{}\"><td>", kind.name);
    page.text(kind.label);
    page.raw("</td>");
    // Both shares are drawn with bars so that the before and after columns read as a pair of
    // charts.
    share_cell(page, kind.before_share);
    share_cell(page, kind.after_share);
    // Percentage points: a change of a share, not relative to it.
    page.put("<td class=\"num\" data-v=\"{}\">{} pts</td></tr>", kind.share_change,
             signed_tenths(kind.share_change * 100.0));
  }
  page.raw("</tbody></table></div></div>");
}

// Several lines of text for the bar's tooltip: kernel name, work cycles before → after with change
// and relative change, the p-value when there is one, and sample counts; it is escaped where it is
// written into data-tip.
std::string change_tip(const GroupChange& row) {
  const CountChange& work = row.work_cycles;
  std::string tip = fmt::format("{}\n{}: {} → {} ({}{})", row.name, label(&GroupChange::work_cycles),
                                grouped(work.before), grouped(work.after), signed_grouped(work.change),
                                work.relative_change ? ", " + signed_percent(*work.relative_change) : std::string());
  if (row.test.p_value) tip += fmt::format("\n{} = {}", label(&RankTest::p_value), p_text(*row.test.p_value));
  tip += fmt::format("\n{}: {} → {}", label(&GroupChange::sample_count), grouped(row.sample_count.before),
                     grouped(row.sample_count.after));
  return tip;
}

// Diverging bars from a zero line: more work to the right, less to the left.
void changes_chart(Page& page, const std::vector<const GroupChange*>& rows) {
  // The largest positive change and the largest magnitude of a negative change; a zero change
  // raises neither.
  std::uint64_t most_slower = 0;
  std::uint64_t most_faster = 0;
  const auto magnitude = [](std::int64_t v) {
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  };
  for (const GroupChange* row : rows) {
    const std::int64_t change = row->work_cycles.change;
    (change > 0 ? most_slower : most_faster) = std::max(change > 0 ? most_slower : most_faster, magnitude(change));
  }
  const double names = 230.0;   // kernel names, right-aligned before the plot
  const double margin = 64.0;   // room for the change % beside the longest bars
  const double left = names + margin;
  const double plot = chart_width - left - margin;
  const double row_height = 24.0;
  const double top = 6.0;
  const double height = top + row_height * static_cast<double>(rows.size()) + 6.0;
  const double total = static_cast<double>(most_slower + most_faster);
  // With every change zero the scale is zero and each bar falls back to the 1.5 minimum length.
  const double scale = total == 0.0 ? 0.0 : plot / total;
  const double zero = left + static_cast<double>(most_faster) * scale;

  page.put("<svg viewBox=\"0 0 {} {}\" role=\"img\" aria-label=\"Significant changes of work cycles\">", chart_width,
           height);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const GroupChange& row = *rows[i];
    const std::int64_t change = row.work_cycles.change;
    const double y = top + row_height * static_cast<double>(i);
    // Bars never shrink below 1.5 units, so a tiny change stays visible and can be hovered.
    const double length = std::max(1.5, static_cast<double>(magnitude(change)) * scale);
    const double x = change > 0 ? zero : zero - length;
    // SVG text does not shorten itself; the tooltip keeps the whole name.
    std::string name = row.name;
    // The cut counts bytes: a name longer than 34 bytes keeps its first 32 followed by an
    // ellipsis.
    if (name.size() > 34) name = name.substr(0, 32) + "…";
    page.put("<text class=\"label\" x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"end\">", names - 8, y + 16);
    page.text(name);
    page.raw("</text>");
    page.put("<rect class=\"{}\" x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"16\" fill=\"{}\" data-tip=\"",
             tone(change), x, y + 4, length, change > 0 ? slower_colour : faster_colour);
    page.text(change_tip(row));
    page.raw("\"/>");
    // The label beside a bar is the relative change, or the signed absolute change when the
    // relative change is absent.
    const std::string relative =
        row.work_cycles.relative_change ? signed_percent(*row.work_cycles.relative_change) : signed_grouped(change);
    page.put("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"{}\">{}</text>", change > 0 ? x + length + 5 : x - 5,
             y + 16, change > 0 ? "start" : "end", relative);
  }
  // The zero line is drawn last, so it lies on top of the bars that start at it.
  page.put("<line class=\"zero\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2:.1f}\"/>", zero, top - 2,
           height - 4);
  page.raw("</svg>");
}

void changes_table(Page& page, const std::vector<const GroupChange*>& rows) {
  open_table(page, "changes-table");
  heading(page, group_by_name(GroupBy::Kernel), Unit::Text);
  count_change_headings(page);
  heading(page, label(&RankTest::p_value), Unit::Probability);
  // One sample count heading per side, each combining the label of sample_count with the label of
  // CountChange's before or after member.
  for (const auto side : {&CountChange::before, &CountChange::after}) {
    heading(page, fmt::format("{} {}", label(&GroupChange::sample_count), label(side)), Unit::Count);
  }
  close_head(page);
  // At most row_cap rows are written; cap_note reports how many were left out.
  const std::size_t shown = std::min(rows.size(), row_cap);
  for (std::size_t i = 0; i < shown; ++i) {
    const GroupChange& row = *rows[i];
    // Each row carries its tone as a class, the same as its change cells.
    page.put("<tr class=\"{}\"><td>", tone(row.work_cycles.change));
    page.text(row.name);
    page.raw("</td>");
    count_change_cells(page, row.work_cycles);
    if (row.test.p_value) {
      page.put("<td class=\"num\" data-v=\"{}\">{}</td>", *row.test.p_value, p_text(*row.test.p_value));
    } else {
      empty_cell(page);
    }
    value_cell(page, Unit::Count, row.sample_count.before, false);
    value_cell(page, Unit::Count, row.sample_count.after, false);
    page.raw("</tr>");
  }
  cap_note(page, shown, rows.size());
}

// "a, b and 3 more"
std::string some_names(const std::vector<std::string_view>& names) {
  // Three names give "a, b and c"; ten give the first eight joined by commas, then " and 2 more",
  // because " and " goes before the last shown name only when every name is shown.
  std::string out;
  const std::size_t shown = std::min(names.size(), presence_names);
  for (std::size_t i = 0; i < shown; ++i) {
    out += i == 0 ? "" : i + 1 == shown && shown == names.size() ? " and " : ", ";
    out += names[i];
  }
  if (shown < names.size()) out += fmt::format(" and {} more", grouped(names.size() - shown));
  return out;
}

// First on the page when there is a baseline: did this run get slower or faster, and where.
void changes_section(Page& page, const ReportOptions& options, const ProfileDiff& d, const SummaryDiff& s) {
  // Used only in the opening sentence; an empty baseline name reads "the baseline".
  const std::string baseline = options.baseline_name.empty() ? std::string("the baseline") : options.baseline_name;
  page.raw("<section id=\"changes\"><h2>What changed since the baseline</h2><p class=\"note\">");
  // d.alpha is printed as a percentage with {:g}: 0.05 reads "5%".
  page.text(fmt::format("This run compared with {}, both on the page's time line. A kernel counts as changed when "
                        "its sample lengths shifted beyond run-to-run noise: a two-sided rank test with p below "
                        "{:g}%. Work cycles are its sample lengths summed over all tiles.",
                        baseline, d.alpha * 100.0));
  page.raw("</p>");
  // The warning appears only when the clock frequencies differ, and names both clocks.
  if (d.clocks_differ) {
    page.raw("<p class=\"note warn\" id=\"changes-clocks\">");
    page.text(fmt::format("The clocks differ (baseline {}, this run {}): everything here is compared in cycles, "
                          "not in time.",
                          clock_text(d.before_clock_hz), clock_text(d.after_clock_hz)));
    page.raw("</p>");
  }
  page.raw("<div class=\"pair\">");
  changes_totals(page, s);
  changes_kinds(page, s);
  page.raw("</div>");

  std::vector<const GroupChange*> significant;
  std::vector<std::string_view> added;
  std::vector<std::string_view> removed;
  std::size_t slower = 0;
  std::size_t faster = 0;
  // One pass collects the added and removed kernel names and the significant rows, counting the
  // significant rows by sign; a significant row with zero change counts as neither slower nor
  // faster.
  for (const GroupChange& row : d.groups) {
    if (row.presence == presences::added) added.push_back(row.name);
    if (row.presence == presences::removed) removed.push_back(row.name);
    if (!row.significant) continue;
    significant.push_back(&row);
    slower += row.work_cycles.change > 0;
    faster += row.work_cycles.change < 0;
  }
  page.put("<h3>Kernels with a significant change</h3>");
  if (significant.empty()) {
    page.raw("<div class=\"empty\" id=\"changes-none\">");
    page.text(fmt::format("Nothing changed significantly: no kernel's sample lengths shifted beyond run-to-run "
                          "noise ({} compared).",
                          d.group_count == 1 ? std::string("1 kernel") : grouped(d.group_count) + " kernels"));
    page.raw("</div>");
  } else {
    page.put("<p class=\"note\">{} of {} kernels changed significantly: {} with more work cycles (slower), {} with "
             "fewer (faster). Largest changes of work cycles first; hover a bar for its numbers.</p>",
             grouped(significant.size()), grouped(d.group_count), grouped(slower), grouped(faster));
    // The largest changes each way, drawn from the most added work down to the most saved.
    std::vector<const GroupChange*> drawn;
    std::size_t more = 0;
    std::size_t less = 0;
    // Takes the first ten rows of each sign in the order d.groups lists them; rows with zero
    // change are never drawn.
    for (const GroupChange* row : significant) {
      const std::int64_t change = row->work_cycles.change;
      if (change > 0 && more < chart_changes_each_way) ++more, drawn.push_back(row);
      if (change < 0 && less < chart_changes_each_way) ++less, drawn.push_back(row);
    }
    // A stable sort by change, largest first: the slower bars come on top, then the faster ones
    // ending with the largest saving, and rows with equal changes keep their order.
    std::stable_sort(drawn.begin(), drawn.end(), [](const GroupChange* a, const GroupChange* b) {
      return a->work_cycles.change > b->work_cycles.change;
    });
    // drawn is empty when every significant change is zero; the chart and its legend are then
    // omitted, but the table is still written.
    if (!drawn.empty()) {
      page.raw("<figure class=\"chart\" id=\"chart-changes\">");
      changes_chart(page, drawn);
      page.raw("</figure>");
      page.put("<div class=\"legend\"><span><span class=\"swatch\" style=\"background:{}\"></span>more work cycles "
               "(slower)</span><span><span class=\"swatch\" style=\"background:{}\"></span>fewer work cycles "
               "(faster)</span></div>",
               slower_colour, faster_colour);
    }
    changes_table(page, significant);
    // The note about no_kernel_text appears only when that catch-all group is among the
    // significant rows.
    if (std::any_of(significant.begin(), significant.end(),
                    [](const GroupChange* row) { return row->name == no_kernel_text; })) {
      page.put("<p class=\"note\">{} gathers the steps that name no kernel: exchanges, synchronizations, idle steps "
               "and such compute steps. Its lengths include the time spent waiting for slower tiles.</p>",
               no_kernel_text);
    }
  }
  // The presence note lists kernels found in only one of the two runs, whether or not they changed
  // significantly.
  if (!added.empty() || !removed.empty()) {
    page.raw("<p class=\"note\" id=\"changes-presence\">");
    if (!added.empty()) page.text(fmt::format("Only in this run: {}. ", some_names(added)));
    if (!removed.empty()) page.text(fmt::format("Only in the baseline: {}.", some_names(removed)));
    page.raw("</p>");
  }
  page.raw("</section>\n");
}

// What the phase timeline and the tile heatmap show of the time line: [from, to) in cycles. The
// script zooms by moving it; the page starts with the whole time line.
struct View {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// Where the time line ends: the last phase or exchange, or the profile span if that is later.
std::uint64_t time_line_end(const std::vector<PhaseWork>& phases, std::uint64_t span) {
  // Starts from the profile span, so the end is never before it; the exchanges matter because an
  // exchange can finish after the last phase's compute.
  std::uint64_t end = span;
  for (const PhaseWork& phase : phases) {
    end = std::max(end, phase.end);
    if (phase.exchange) end = std::max(end, phase.exchange->last_exit);
  }
  return end;
}

// Left of the plot: the lane names; right of it a margin. The heatmap's canvas is placed by the same
// figures, so that a cycle is at the same x in both.
constexpr double plot_left = 92.0;
// The plot's right margin; the plot width is chart_width less plot_left and plot_right, 992 units.
constexpr double plot_right = 16.0;

// The time line: compute spans (height = tile occupancy, so area follows work) above the
// exchanges, whose arrival spread and time after the last arrival are drawn apart. Every shape
// carries its interval in cycles (data-t), so that the script can lay it out for another view the
// way this code lays it out for the first one.
void phase_timeline(Page& page, const std::vector<PhaseWork>& phases, std::uint64_t end, View view,
                    std::uint64_t clock_hz, std::size_t tile_count) {
  const double left = plot_left;
  const double plot = chart_width - left - plot_right;
  const double compute_top = 10.0;
  const double compute_height = 90.0;
  const double exchange_top = compute_top + compute_height + 12.0;
  const double exchange_height = 30.0;
  const double axis = exchange_top + exchange_height + 8.0;
  const double height = axis + 22.0;
  // The caller guarantees view.to > view.from (see phases_section). Example: a view of 0 to 10,000
  // cycles on 992 units gives a scale of 0.0992 units per cycle.
  const double scale = plot / static_cast<double>(view.to - view.from);
  // Valid only for t at or after view.from, since the subtraction is unsigned; placed clamps its
  // interval to the view before calling it.
  const auto x = [&](std::uint64_t t) { return left + static_cast<double>(t - view.from) * scale; };
  // The interval cut to the view; an interval outside it is kept but not drawn.
  const auto placed = [&](std::uint64_t from, std::uint64_t to) {
    // An interval wholly outside the view is still written, hidden, with its cycles in data-t, so
    // the script can show it when the view moves.
    if (to < view.from || from > view.to) {
      return fmt::format("x=\"{:.2f}\" width=\"0\" display=\"none\" data-t=\"{} {}\"", left, from, to);
    }
    const double x0 = x(std::max(from, view.from));
    const double x1 = x(std::min(to, view.to));
    // Clamped to the view and at least 0.8 units wide, while data-t keeps the unclamped interval.
    return fmt::format("x=\"{:.2f}\" width=\"{:.2f}\" data-t=\"{} {}\"", x0, std::max(0.8, x1 - x0), from, to);
  };

  // The figure carries the plot geometry, the time line's end and the current view, which the
  // script reads to lay out the shapes again after a zoom.
  page.put("<figure class=\"chart\" id=\"chart-phase-timeline\" data-left=\"{}\" data-plot=\"{}\" data-end=\"{}\" "
           "data-from=\"{}\" data-to=\"{}\">",
           left, plot, end, view.from, view.to);
  page.put("<svg viewBox=\"0 0 {} {}\" role=\"img\" aria-label=\"Phase timeline\">", chart_width, height);
  page.put("<text class=\"label\" x=\"4\" y=\"{}\">Compute</text>", compute_top + compute_height / 2 + 4);
  page.put("<text class=\"label\" x=\"4\" y=\"{}\">Exchange</text>", exchange_top + exchange_height / 2 + 4);
  page.put("<g class=\"ticks\" data-top=\"{}\" data-axis=\"{}\">", compute_top, axis);
  const double range = static_cast<double>(view.to - view.from);
  const double step = tick_step(range, 8);
  // Ticks start at the first multiple of the step at or after view.from; the tiny allowance past
  // view.to keeps the last tick when floating point addition lands just beyond it.
  for (double t = std::ceil(static_cast<double>(view.from) / step) * step;
       t <= static_cast<double>(view.to) + step * 1e-9; t += step) {
    const double at = left + (t - static_cast<double>(view.from)) * scale;
    page.put("<line class=\"grid\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\"/>", at, compute_top, axis);
    page.put("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>", at, axis + 14, compact(t));
  }
  page.raw("</g>");
  page.put("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">cycles</text>", chart_width - 4, height - 2);
  page.put("<line class=\"grid\" x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\"/>", left, left + plot,
           compute_top + compute_height);

  // Tiles arrive so skewed that one exchange's arrival spread can cover the previous one's end;
  // the times after the last arrival go on a layer above so that none is hidden.
  std::string after_layer;
  // Writes into after_layer instead of the page, so these shapes are emitted only after the loop.
  Page after(after_layer);
  // Compute, arrival and after-arrival shapes are written for at most row_cap phases; the note at
  // the end reports the rest.
  const std::size_t drawn = std::min(phases.size(), row_cap);
  for (std::size_t i = 0; i < drawn; ++i) {
    const PhaseWork& phase = phases[i];
    if (phase.work_cycles > 0) {
      // Occupancy is capped at 1 and the bar is at least 1.5 units tall; it grows upward from the
      // lane's baseline, hence the y of top + height − bar.
      const double bar = std::max(1.5, std::min(1.0, phase.occupancy) * compute_height);
      std::string tip = fmt::format("{}\ncompute span {}\nwork {} on {} of {} tiles, occupancy {}",
                                    phase_name(phase), time_text(static_cast<double>(phase.span_cycles), clock_hz),
                                    time_text(static_cast<double>(phase.work_cycles), clock_hz),
                                    grouped(phase.active_tiles), grouped(tile_count), percent(phase.occupancy));
      // The tooltip names the phase's first listed kernel.
      if (!phase.kernels.empty()) tip += "\ntop kernel " + phase.kernels.front().kernel;
      page.put("<rect class=\"compute\" {} y=\"{:.2f}\" height=\"{:.2f}\" fill=\"{}\" fill-opacity=\"0.85\" "
               "data-tip=\"",
               placed(phase.start, phase.end), compute_top + compute_height - bar, bar, compute_colour);
      page.text(tip);
      page.raw("\"/>");
    }
    // A phase with no exchange has only the compute shape.
    if (!phase.exchange) continue;
    const ExchangeBoundary& b = *phase.exchange;
    std::string tip = fmt::format(
        "exchange epoch {} phase {}\narrival spread {}\nafter last arrival {}{}\nlast to arrive: tile {}", b.epoch,
        b.phase, time_text(static_cast<double>(b.arrival_spread_cycles), clock_hz),
        time_text(static_cast<double>(b.after_last_arrival_cycles), clock_hz),
        b.scheduled_event_cycles
            ? fmt::format(" (scheduled {})", time_text(static_cast<double>(*b.scheduled_event_cycles), clock_hz))
            : std::string(),
        b.last_arriving_tile);
    // The arrival spread is drawn only when it is longer than zero, while the time after the last
    // arrival is always drawn, at least 0.8 units wide.
    if (b.arrival_spread_cycles > 0) {
      page.put("<rect class=\"arrival\" {} y=\"{}\" height=\"{}\" fill=\"{}\" fill-opacity=\"0.7\" data-tip=\"",
               placed(b.first_entry, b.last_entry), exchange_top, exchange_height, spread_colour);
      page.text(tip);
      page.raw("\"/>");
    }
    after.put("<rect class=\"after-arrival\" {} y=\"{}\" height=\"{}\" fill=\"{}\" data-tip=\"",
              placed(b.last_entry, b.last_exit), exchange_top, exchange_height, after_colour);
    after.text(tip);
    after.raw("\"/>");
  }
  // Appended after all compute and arrival shapes so that it paints above them.
  page.raw(after_layer);
  // What a drag selects, drawn while dragging.
  page.put("<rect class=\"selection\" x=\"{}\" y=\"{}\" width=\"0\" height=\"{}\" display=\"none\"/>", left,
           compute_top, axis - compute_top);
  page.raw("</svg></figure>");
  page.put("<div class=\"legend\"><span><span class=\"swatch\" style=\"background:{}\"></span>compute span "
           "(height = occupancy)</span><span><span class=\"swatch\" style=\"background:{}\"></span>arrival "
           "spread</span><span><span class=\"swatch\" style=\"background:{}\"></span>after the last "
           "arrival</span></div>",
           compute_colour, spread_colour, after_colour);
  if (drawn < phases.size()) {
    page.put("<p class=\"note\">Showing the first {} of {} phases.</p>", grouped(drawn), grouped(phases.size()));
  }
}

// --- the tiles against time -------------------------------------------------------------------

// The heatmap has at most this many rows, so that every row is a pixel or more of its canvas;
// more tiles share a row.
constexpr std::size_t heatmap_rows = 320;
constexpr double heatmap_height = 320.0;  // CSS pixels at most; a row is 1 to 12 of them
constexpr std::size_t top_tiles = 40;
constexpr std::size_t top_imbalanced_phases = 20;

// No work in the phase, then a little work to all of the span, and no compute phase at all. The
// script builds its palette from these, the legend shows them.
constexpr std::string_view heat_none = "#ffffff";
constexpr std::array<std::string_view, 3> heat_scale{"#e8f0f8", "#4c78a8", "#0b2545"};
constexpr std::string_view heat_gap = "#c9ced6";

// One byte per cell: 0 for no work, else the share of the span in 255ths, at least 1, so that a
// little work never reads as none.
std::uint8_t heat_level(std::uint64_t work, std::uint64_t span) {
  // Example: work 300 in a span of 1000 gives 0.3 × 255 = 76.5, rounded to 77. Work 1 in a span of
  // 1,000,000 rounds to 0 and is raised to 1. Work with a zero span, or work longer than its span,
  // gives 255.
  if (work == 0) return 0;
  if (span == 0) return 255;
  const double share = static_cast<double>(work) / static_cast<double>(span);
  return static_cast<std::uint8_t>(std::clamp(std::lround(share * 255.0), 1L, 255L));
}

// "tile 7", "tiles 5–9", "tiles 3, 9, 4, 12 and 6 more": the tiles of rows [from, to) of tile_work.
std::string tiles_text(const std::vector<TileWork>& tiles, std::size_t from, std::size_t to) {
  // Needs a non-empty range [from, to); every heatmap row has at least one tile.
  if (to - from == 1) return fmt::format("tile {}", tiles[from].physical_tile);
  bool consecutive = true;
  for (std::size_t t = from + 1; t < to && consecutive; ++t) {
    // Runs count as consecutive only when each physical tile is one more than the one before it,
    // in profile order.
    consecutive = tiles[t].physical_tile == tiles[t - 1].physical_tile + 1;
  }
  if (consecutive) return fmt::format("tiles {}–{}", tiles[from].physical_tile, tiles[to - 1].physical_tile);
  constexpr std::size_t named = 4;
  std::string out = "tiles ";
  // Names at most four tiles; with exactly four "and" goes before the last, and with six
  // non-consecutive tiles the result is "tiles a, b, c, d and 2 more".
  for (std::size_t t = from; t < std::min(to, from + named); ++t) {
    if (t > from) out += t + 1 == to ? " and " : ", ";
    out += fmt::to_string(tiles[t].physical_tile);
  }
  if (to - from > named) out += fmt::format(" and {} more", grouped(to - from - named));
  return out;
}

using PhaseKey = std::pair<std::uint32_t, std::optional<std::uint32_t>>;

// Tiles down, phases across at their compute spans on the time line, coloured by the share of the
// span the tile spent computing. The cells are one byte each in base64; the script paints them on a
// canvas for the view and looks up what is under the pointer.
void tile_heatmap(Page& page, const std::vector<PhaseWork>& phases, const TileWorkReport& tiles) {
  page.raw("<h3>Tiles over time</h3>");
  const std::size_t tile_count = tiles.tile_count;
  if (phases.empty() || tile_count == 0) {
    page.raw("<div class=\"empty\">No tiles or phases to draw.</div>");
    return;
  }
  // Ceiling division keeps rows at or below heatmap_rows: 1000 tiles give 4 tiles per row and 250
  // rows.
  const std::size_t per_row = (tile_count + heatmap_rows - 1) / heatmap_rows;
  const std::size_t rows = (tile_count + per_row - 1) / per_row;
  const std::size_t columns = std::min(phases.size(), row_cap);
  // The cast truncates: 320 / 250 = 1.28 becomes 1 CSS pixel per row, so those 250 rows take 250
  // pixels.
  const auto row_px = static_cast<std::size_t>(std::clamp(heatmap_height / static_cast<double>(rows), 1.0, 12.0));

  // tile_work lists the phases in phase_work's order, as the page does; the keys make sure.
  std::map<PhaseKey, std::size_t> grid_row;
  for (std::size_t q = 0; q < tiles.phases.size(); ++q) {
    grid_row.emplace(PhaseKey{tiles.phases[q].epoch, tiles.phases[q].next_exchange_phase}, q);
  }
  // Stored column by column: phase p and row r at p × rows + r. A phase missing from tile_work
  // keeps level 0 in every row.
  std::vector<std::uint8_t> levels(columns * rows, 0);
  for (std::size_t p = 0; p < columns; ++p) {
    const auto found = grid_row.find(PhaseKey{phases[p].epoch, phases[p].next_exchange_phase});
    if (found == grid_row.end()) continue;
    const std::uint64_t* work = tiles.phase_tile_work.data() + found->second * tile_count;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::uint64_t* group = work + r * per_row;
      // A row shows its busiest tile; the last row may hold fewer tiles, so its end is clamped to
      // tile_count.
      const std::uint64_t busiest = *std::max_element(group, work + std::min(tile_count, (r + 1) * per_row));
      levels[p * rows + r] = heat_level(busiest, phases[p].span_cycles);
    }
  }

  if (per_row == 1) {
    page.raw("<p class=\"note\" id=\"heatmap-rows\">Each row is one tile, in profile order.");
  } else {
    // Example: 1001 tiles give 4 per row and 251 rows, so the last row holds 1001 − 250 × 4 = 1
    // tile; with 1000 tiles the last row is full and no remark is added.
    const std::size_t last = tile_count - (rows - 1) * per_row;
    page.put("<p class=\"note\" id=\"heatmap-rows\">Each row is {} tiles{}, in profile order: {} tiles do not fit "
             "in {} rows. A row shows the busiest of its tiles (the largest share).",
             per_row, last == per_row ? std::string() : fmt::format(" (the last row {})", last),
             grouped(tile_count), heatmap_rows);
  }
  page.raw(" Columns are the phases at their compute spans, under the timeline above; the colour is the share of "
           "the phase's compute span the tile spent computing. Hover for the tiles, the phase and the share.</p>");

  // The script reads these attributes: row count, tiles per row, the five colours in order (none,
  // the three scale stops, gap) and the base64 levels; the spans, names and row tiles follow.
  page.put("<figure class=\"chart heatmap\" id=\"chart-tile-heatmap\" data-rows=\"{}\" data-tiles-per-row=\"{}\" "
           "data-colours=\"{} {} {} {} {}\" data-levels=\"{}\" data-spans=\"",
           rows, per_row, heat_none, heat_scale[0], heat_scale[1], heat_scale[2], heat_gap, detail::base64(levels));
  // Spans are "start end" pairs separated by spaces, one pair per column, in the same column order
  // as the levels.
  for (std::size_t p = 0; p < columns; ++p) page.put("{}{} {}", p == 0 ? "" : " ", phases[p].start, phases[p].end);
  page.raw("\" data-names=\"");
  // Phase names are separated by "|", escaped, one per column.
  for (std::size_t p = 0; p < columns; ++p) {
    if (p > 0) page.raw("|");
    page.text(phase_name(phases[p]));
  }
  page.raw("\" data-row-tiles=\"");
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) page.raw("|");
    page.text(tiles_text(tiles.tiles, r * per_row, std::min(tile_count, (r + 1) * per_row)));
  }
  // The canvas is one pixel high per row, and CSS stretches it to rows × row_px; the labels name
  // the first and last tile of the report.
  page.put("\"><div class=\"rows\"><span>tile {}</span><span>tile {}</span></div>"
           "<canvas height=\"{}\" style=\"height:{}px\" role=\"img\" aria-label=\"Tiles over time\"></canvas></figure>",
           tiles.tiles.front().physical_tile, tiles.tiles.back().physical_tile, rows, rows * row_px);
  page.put("<div class=\"legend\"><span>0%<span class=\"scale\" style=\"background:linear-gradient(90deg,{},{},{})\">"
           "</span>100% of the phase's compute span computing</span><span><span class=\"swatch\" "
           "style=\"background:{};border:1px solid {}\"></span>no work in the phase</span><span><span class=\"swatch\" "
           "style=\"background:{}\"></span>no compute phase</span></div>",
           heat_scale[0], heat_scale[1], heat_scale[2], heat_none, heat_gap, heat_gap);
}

// The phase timeline and, under it on the same time line, the tiles; one view for both.
void phases_section(Page& page, const std::vector<PhaseWork>& phases, const TileWorkReport& tiles,
                    std::uint64_t span, std::uint64_t clock_hz, std::size_t tile_count, std::uint64_t window_from) {
  page.raw("<section id=\"phases\"><h2>Phase timeline</h2><p class=\"note\">Each phase is the compute "
           "that leads up to an exchange. Upper lane: compute span, bar height = share of all tiles "
           "busy (occupancy), so the area shows the work. Lower lane: the exchange, split into the "
           "arrival spread (tiles waiting for the last one) and the time after the last arrival. "
           "Hover for numbers and the last tile to arrive.</p>");
  if (phases.empty()) {
    page.raw("<figure class=\"chart\" id=\"chart-phase-timeline\"><div class=\"empty\">No compute phases or "
             "exchanges in this profile.</div></figure></section>\n");
    return;
  }
  // At least 1, so that a view with from ≤ end − 1 and to = end is never empty and the timeline's
  // scale never divides by zero.
  const std::uint64_t end = std::max<std::uint64_t>(time_line_end(phases, span), 1);
  // A window's page opens on the window: nothing lies before its start.
  const View view{.from = std::min(window_from, end - 1), .to = end};
  // Both inputs are bounded by 0 and the time line's end, and start with the opening view.
  page.put("<div class=\"zoom\" id=\"timeline-zoom\"><span>Drag across the timeline to zoom in, or show cycles"
           "</span><label>from <input type=\"number\" id=\"zoom-from\" min=\"0\" max=\"{0}\" step=\"1\" value=\"{1}\">"
           "</label><label>to <input type=\"number\" id=\"zoom-to\" min=\"0\" max=\"{0}\" step=\"1\" value=\"{2}\">"
           "</label><button type=\"button\" id=\"zoom-apply\">Zoom</button><button type=\"button\" id=\"zoom-reset\">"
           "Reset</button><span id=\"zoom-range\"></span></div>",
           end, view.from, view.to);
  phase_timeline(page, phases, end, view, clock_hz, tile_count);
  tile_heatmap(page, phases, tiles);
  page.raw("</section>\n");
}

// The tiles the others waited for most, and the phases whose work was spread least evenly.
void tiles_section(Page& page, const TileWorkReport& tiles, const std::vector<PhaseWork>& phases) {
  page.raw("<section id=\"tiles\"><h2>Tiles</h2>");
  if (tiles.tiles.empty()) {
    page.raw("<div class=\"empty\">No tiles.</div></section>\n");
    return;
  }
  page.put("<p class=\"note\">The tiles the others waited for: those that arrived last at the most of the {} "
           "exchange boundaries first, then by how late they were and by their largest work ratio (their work over "
           "the phase's mean per active tile; 1 is an even share). Click a heading to sort.</p>",
           grouped(tiles.boundary_count));
  std::vector<const TileWork*> order;
  order.reserve(tiles.tiles.size());
  for (const TileWork& tile : tiles.tiles) order.push_back(&tile);
  // Descending by late count, then late spread, then largest work ratio; a missing ratio counts as
  // −1 so it sorts after any real ratio, and the stable sort keeps profile order among full ties.
  std::stable_sort(order.begin(), order.end(), [](const TileWork* a, const TileWork* b) {
    return std::tuple(a->late_count, a->late_spread_cycles, a->max_work_ratio.value_or(-1.0)) >
           std::tuple(b->late_count, b->late_spread_cycles, b->max_work_ratio.value_or(-1.0));
  });
  // The worst phase sorts by time, not by its words.
  std::map<PhaseKey, std::size_t> time_order;
  for (std::size_t p = 0; p < phases.size(); ++p) {
    time_order.emplace(PhaseKey{phases[p].epoch, phases[p].next_exchange_phase}, p);
  }

  open_table(page, "tiles-table");
  field_headings<TileWork>(page, Fields::brief);
  heading(page, label(&TileWork::worst_phase), Unit::Text);
  close_head(page);
  const std::size_t shown = std::min(order.size(), top_tiles);
  for (std::size_t i = 0; i < shown; ++i) {
    const TileWork& tile = *order[i];
    page.raw("<tr>");
    field_cells(page, tile, false, Fields::brief);
    if (tile.worst_phase) {
      const auto found = time_order.find(PhaseKey{tile.worst_phase->epoch, tile.worst_phase->next_exchange_phase});
      // The sort value is the phase's position in time; a worst phase not among the phases sorts
      // after all of them.
      page.put("<td data-v=\"{}\">", found == time_order.end() ? phases.size() : found->second);
      page.text(phase_name(tile.worst_phase->epoch, tile.worst_phase->next_exchange_phase));
      page.raw("</td>");
    } else {
      empty_cell(page);
    }
    page.raw("</tr>");
  }
  cap_note(page, shown, order.size());

  std::vector<const PhaseBalance*> imbalanced;
  for (const PhaseBalance& phase : tiles.phases) {
    // Phases with no active tiles are left out, so an all-idle profile shows the "no compute work"
    // message.
    if (phase.active_tiles > 0) imbalanced.push_back(&phase);
  }
  // Largest saving first; ties keep the order of tiles.phases.
  std::stable_sort(imbalanced.begin(), imbalanced.end(), [](const PhaseBalance* a, const PhaseBalance* b) {
    return a->balanced_saving_cycles > b->balanced_saving_cycles;
  });
  page.put("<h3>Most imbalanced phases</h3><p class=\"note\">By {}: how much sooner the phase's busiest tile would "
           "have finished with the phase's work spread evenly over its active tiles.</p>",
           label(&PhaseBalance::balanced_saving_cycles));
  if (imbalanced.empty()) {
    page.raw("<div class=\"empty\">No phase did compute work.</div></section>\n");
    return;
  }
  open_table(page, "imbalance-table");
  field_headings<PhaseBalance>(page);
  close_head(page);
  const std::size_t listed = std::min(imbalanced.size(), top_imbalanced_phases);
  for (std::size_t i = 0; i < listed; ++i) {
    page.raw("<tr>");
    field_cells(page, *imbalanced[i]);
    page.raw("</tr>");
  }
  cap_note(page, listed, imbalanced.size());
  page.raw("</section>\n");
}

void exchange_section(Page& page, const ExchangeActivitySummary& s, std::uint64_t clock_hz) {
  page.raw("<section id=\"exchange\"><h2>Exchange roles</h2><p class=\"note\">How the scheduled event windows "
           "of the exchange steps that describe their activity split up, summed over all tiles. "
           "Partner-busy cycles may overlap sending or receiving. The boundary totals below add up the "
           "boundaries with a scheduled window, measured on the shared clock.</p>");
  page.raw("<figure class=\"chart\" id=\"chart-exchange-roles\">");
  // Subtraction that stops at zero: a send of 100 cycles with 30 simultaneous leaves 70 for "send
  // only", and a simultaneous figure above the send figure leaves 0.
  const auto less = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  struct Segment {
    std::string_view name;
    std::uint64_t cycles;
    std::string_view colour;
  };
  // Send only, send and receive, and receive only split the sending and receiving time without
  // counting the overlap twice; partner busy and idle are added as they are, and the shares are of
  // the sum of all five.
  const Segment segments[] = {
      {"send only", less(s.estimated_send_work_cycles, s.estimated_simultaneous_work_cycles), "#4c78a8"},
      {"send and receive", s.estimated_simultaneous_work_cycles, "#8e6bbf"},
      {"receive only", less(s.estimated_receive_work_cycles, s.estimated_simultaneous_work_cycles), "#59a14f"},
      {"partner busy", s.estimated_partner_busy_work_cycles, "#e15759"},
      {"idle", s.estimated_idle_work_cycles, "#bab0ac"},
  };
  std::uint64_t total = 0;
  for (const Segment& segment : segments) total += segment.cycles;
  // When every segment is zero there is no bar and no legend; the statistics below are written
  // either way.
  if (total == 0) {
    page.raw("<div class=\"empty\">No exchange step describes its activity.</div></figure>");
  } else {
    const double w = chart_width;
    page.put("<svg viewBox=\"0 0 {} 44\" role=\"img\" aria-label=\"Exchange role split\">", w);
    double at = 0.0;
    for (const Segment& segment : segments) {
      if (segment.cycles == 0) continue;
      const double share = static_cast<double>(segment.cycles) / static_cast<double>(total);
      page.put("<rect x=\"{:.2f}\" y=\"4\" width=\"{:.2f}\" height=\"36\" fill=\"{}\" data-tip=\"", at,
               std::max(0.8, share * w), segment.colour);
      page.text(fmt::format("{}: {} ({})", segment.name, time_text(static_cast<double>(segment.cycles), clock_hz),
                            percent(share)));
      page.raw("\"/>");
      // A share is printed inside its segment only when the segment is over 70 units wide.
      if (share * w > 70) {
        page.put("<text x=\"{:.2f}\" y=\"27\" text-anchor=\"middle\" style=\"fill:#fff\">{}</text>",
                 at + share * w / 2, percent(share));
      }
      at += share * w;
    }
    page.raw("</svg></figure><div class=\"legend\">");
    // The legend lists all five segments, including those with zero cycles that the bar leaves
    // out.
    for (const Segment& segment : segments) {
      page.put("<span><span class=\"swatch\" style=\"background:{}\"></span>{} <span class=\"figure\">{}</span></span>",
               segment.colour, segment.name, compact(static_cast<double>(segment.cycles)));
    }
    page.raw("</div>");
  }
  using S = ExchangeActivitySummary;
  // Each entry is labelled through label(), so the wording comes from the field descriptions of
  // ExchangeActivitySummary; one helper shows times, the other counts.
  const auto cycles = [&](std::uint64_t S::*member) {
    page.raw("<div><dt>");
    page.text(label(member));
    page.raw("</dt><dd>");
    page.text(time_text(static_cast<double>(s.*member), clock_hz));
    page.raw("</dd></div>");
  };
  const auto count = [&](std::size_t S::*member) {
    page.raw("<div><dt>");
    page.text(label(member));
    page.raw("</dt><dd>");
    page.text(grouped(s.*member));
    page.raw("</dd></div>");
  };
  page.raw("<dl class=\"stats\">");
  count(&S::exchange_samples);
  count(&S::described_samples);
  count(&S::send_intervals);
  count(&S::receive_intervals);
  count(&S::partner_busy_intervals);
  cycles(&S::measured_phase_cycles);
  cycles(&S::scheduled_event_cycles);
  cycles(&S::arrival_wait_cycles);
  cycles(&S::phase_boundary_cycles);
  page.raw("</dl></section>\n");
}

// The boundaries as phase_work carries them, so their figures are those of every other output
// on this time line; listed in the order they finished, as exchange_boundaries lists them.
std::vector<ExchangeBoundary> boundaries_of(const std::vector<PhaseWork>& phases) {
  // Copies only the phases that end in an exchange, so phases with no exchange add no row.
  std::vector<ExchangeBoundary> out;
  out.reserve(phases.size());
  for (const PhaseWork& phase : phases) {
    if (phase.exchange) out.push_back(*phase.exchange);
  }
  // Ties on last_exit are broken by epoch and phase, so the order does not depend on the input
  // order.
  std::sort(out.begin(), out.end(), [](const ExchangeBoundary& a, const ExchangeBoundary& b) {
    return std::tie(a.last_exit, a.epoch, a.phase) < std::tie(b.last_exit, b.epoch, b.phase);
  });
  return out;
}

void boundaries_table(Page& page, const std::vector<ExchangeBoundary>& boundaries) {
  page.raw("<section id=\"boundaries\"><h2>Exchange boundaries</h2><p class=\"note\">Every exchange as the whole "
           "processor sees it, in the order it finished; times in cycles on the report's time line. Click a "
           "heading to sort.</p>");
  if (boundaries.empty()) {
    page.raw("<div class=\"empty\">No exchange boundaries.</div></section>\n");
    return;
  }
  open_table(page, "boundaries-table");
  field_headings<ExchangeBoundary>(page);
  close_head(page);
  const std::size_t shown = std::min(boundaries.size(), row_cap);
  for (std::size_t i = 0; i < shown; ++i) {
    page.raw("<tr>");
    field_cells(page, boundaries[i]);
    page.raw("</tr>");
  }
  cap_note(page, shown, boundaries.size());
  page.raw("</section>\n");
}

void phases_table(Page& page, const std::vector<PhaseWork>& phases) {
  page.raw("<section id=\"phase-list\"><h2>Phases</h2><p class=\"note\">Compute work per phase in time order. "
           "Late unattributed: cycles between the last tile's last counted work and its arrival at the exchange. "
           "Exposed preparation: from the previous exchange's end to the last arrival at this one.</p>");
  if (phases.empty()) {
    page.raw("<div class=\"empty\">No phases.</div></section>\n");
    return;
  }
  open_table(page, "phases-table");
  // A leading top-kernel column and a trailing last-arriving-tile column surround the PhaseWork
  // fields, in the same order as the cells written below.
  heading(page, "top kernel", Unit::Text);
  field_headings<PhaseWork>(page);
  heading(page, label(&ExchangeBoundary::last_arriving_tile), Unit::Tile);
  close_head(page);
  const std::size_t shown = std::min(phases.size(), row_cap);
  for (std::size_t i = 0; i < shown; ++i) {
    const PhaseWork& p = phases[i];
    page.raw("<tr><td>");
    page.text(p.kernels.empty() ? std::string_view("—") : std::string_view(p.kernels.front().kernel));
    page.raw("</td>");
    field_cells(page, p);
    // The last arriving tile comes from the phase's exchange; a phase with no exchange gets a
    // dash.
    if (p.exchange) {
      value_cell(page, Unit::Tile, p.exchange->last_arriving_tile, false);
    } else {
      empty_cell(page);
    }
    page.raw("</tr>");
  }
  cap_note(page, shown, phases.size());
  page.raw("</section>\n");
}

}  // namespace

std::string render_html_report(const ProfileReport& report, const ReportOptions& options) {
  // Every phase comes with the summary (busiest first), so the phases are analysed once.
  ProfileSummary summary = profile_summary(
      report, {.shared_clock = options.shared_clock, .top = std::numeric_limits<std::size_t>::max(), .window = options.window});
  // Both stay empty without a baseline, and changes_section is then skipped.
  std::optional<ProfileDiff> change;
  std::optional<SummaryDiff> summary_change;
  if (options.baseline != nullptr) {
    // Its lists are not compared, only its totals, kinds and findings.
    summary_change = diff_summaries(
        profile_summary(*options.baseline, {.shared_clock = options.shared_clock, .top = 0, .window = options.window}),
        summary);
    // The baseline is read on the same clock and window as this run, so the two profiles are
    // compared on one time line.
    DiffOptions diff_options;
    diff_options.query.shared_clock = options.shared_clock;
    diff_options.query.window = options.window;
    change = diff_profiles(*options.baseline, report, diff_options);
  }
  // The cut comes after the baseline's summary diff was taken, so it affects only the kernels
  // table.
  if (summary.kernels.size() > top_kernels) summary.kernels.resize(top_kernels);
  // Moved out of the summary and sorted into time order, with epoch and exchange phase breaking
  // ties; every later user of `phases` depends on that order, and summary.busiest_phases must not
  // be read after this line.
  std::vector<PhaseWork> phases = std::move(summary.busiest_phases);
  std::sort(phases.begin(), phases.end(), [](const PhaseWork& a, const PhaseWork& b) {
    return std::tie(a.start, a.epoch, a.next_exchange_phase) < std::tie(b.start, b.epoch, b.next_exchange_phase);
  });
  // Taken from the sorted phases, then put into finishing order by boundaries_of.
  const std::vector<ExchangeBoundary> boundaries = boundaries_of(phases);
  const TileWorkReport tiles = tile_work(report, {.shared_clock = options.shared_clock, .window = options.window});

  std::string out;
  // A size guess: 64 KiB for the fixed parts, about 1500 bytes per drawn phase and 500 per
  // boundary row, and the base64 heatmap levels at 4/3 byte per cell.
  out.reserve(64 * 1024 + std::min(phases.size(), row_cap) * 1500 + std::min(boundaries.size(), row_cap) * 500 +
              std::min(phases.size(), row_cap) * std::min(tiles.tile_count, heatmap_rows) * 4 / 3);
  Page page(out);
  page.raw("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>");
  page.text(options.title.empty() ? "norq profile report" : options.title);
  page.raw("</title><style>");
  // Style and script are inlined, so the page needs no other file to open.
  page.raw(detail::page_style);
  page.raw("</style></head><body><main>\n");
  header(page, report, options, summary);
  // With a baseline the changes come first, before the summary.
  if (change) changes_section(page, options, *change, *summary_change);
  summary_section(page, summary);
  phases_section(page, phases, tiles, summary.profile_span_cycles, summary.clock_hz, summary.tile_count,
                 options.window.from.value_or(0));
  tiles_section(page, tiles, phases);
  exchange_section(page, summary.exchange, summary.clock_hz);
  boundaries_table(page, boundaries);
  phases_table(page, phases);
  page.raw("<footer>Made by norq-profile. Open the trace export in a timeline viewer for individual samples."
           "</footer></main><div id=\"tip\" hidden></div><script>");
  page.raw(detail::page_script);
  page.raw("</script></body></html>\n");
  return out;
}

}  // namespace norq_profile::report
