/*
 * Checks render_html_report by rendering hand-built and generated profiles and searching the
 * returned page text for ids, data- attributes, cell texts and counts. The helpers cut a figure or
 * table out of the page by its id, then pull headings, body rows, sort values (data-v), attributes
 * or base64 levels from it with plain substring searches, so each depends on the exact markup it
 * looks for. Expected figures come either from numbers worked by hand on the fixtures
 * small_profile and run, or from the library functions the page draws on, such as phase_work,
 * tile_work, profile_summary, diff_profiles and diff_summaries, so the page is held to agree with
 * them.
 */
#include <norq_profile_report/report.hpp>

#include <norq_profile/norq_profile.hpp>

#include <norq_profile_generate/generate.hpp>

#include "builders.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace norq_profile;
using norq_profile::report::render_html_report;
using norq_profile::report::ReportOptions;

// The operation text "op <kernel>" is built before kernel is moved into the step, because
// designated initializers run in the order written and operation comes first.
CycleSample compute(std::string kernel, std::uint32_t start, std::uint32_t end) {
  return {.step = {.operation = "op " + kernel, .kind = StepKind::Compute, .kernel = std::move(kernel)},
          .start_cycle = start,
          .end_cycle = end};
}

// Every exchange sample has the same activity within an 8-cycle event: send only 0-2, both 2-4,
// receive only 4-6, idle 6-8, two cycles of each.
CycleSample exchange(std::uint32_t phase, std::uint32_t start, std::uint32_t end) {
  return {.step = {.phase = phase,
                   .operation = "exchange",
                   .kind = StepKind::Exchange,
                   .exchange_activities = {{.kind = ExchangeActivityKind::Send, .start_cycle = 0, .end_cycle = 4},
                                           {.kind = ExchangeActivityKind::Receive, .start_cycle = 2, .end_cycle = 6}},
                   .exchange_event_cycles = 8},
          .start_cycle = start,
          .end_cycle = end};
}

// Three tiles meet at one exchange; tile 0 arrives last. Tile 2 then runs a kernel whose name is markup.
ProfileReport small_profile() {
  // At 1 GHz, tile 0 reaches the exchange at 12, tile 1 at 9 and tile 2 at 0, all leaving at 20;
  // tile 1's first sample starts at 2, the entry that the cropped time line counts from.
  return {.clock_hz = 1'000'000'000,
          .tiles = {norq_test::tile(0, {compute("copy", 0, 10), exchange(80, 12, 20)}),
                    norq_test::tile(1, {compute("fill", 2, 6), exchange(80, 9, 20)}),
                    norq_test::tile(2, {exchange(80, 0, 20), compute("<b>evil</b>", 20, 30)})}};
}

// The figure with the given id, or "" when the page has none.
std::string_view chart(std::string_view page, std::string_view id) {
  // Returns the text from the id attribute up to the next "</figure>", so the part of the opening
  // tag before the id is not included.
  const std::size_t start = page.find("id=\"" + std::string(id) + "\"");
  if (start == std::string_view::npos) return {};
  // When no "</figure>" follows, find gives npos and substr stops at the end of the page.
  return page.substr(start, page.find("</figure>", start) - start);
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  // The search resumes one character past each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The heading texts of a table.
std::vector<std::string> headings(std::string_view page, std::string_view id) {
  const std::string_view table = chart(page, id);
  // Only the part before "</thead>" is searched, so body cells never count as headings.
  const std::string_view head = table.substr(0, table.find("</thead>"));
  std::vector<std::string> out;
  for (std::size_t end = head.find("</th>"); end != std::string_view::npos; end = head.find("</th>", end + 1)) {
    // The text is whatever lies between the last '>' before "</th>" and "</th>", so a heading
    // wrapped in an inner tag still gives just its words.
    const std::size_t text = head.rfind('>', end) + 1;
    out.emplace_back(head.substr(text, end - text));
  }
  return out;
}

// The sort values (data-v) of a table's first body row, in column order.
std::vector<std::string> first_row_values(std::string_view page, std::string_view id) {
  const std::string_view table = chart(page, id);
  // The first row is the "<tr" right after "<tbody>", which may carry attributes.
  const std::size_t start = table.find("<tbody><tr");
  const std::string_view row = table.substr(start, table.find("</tr>", start) - start);
  std::vector<std::string> out;
  // Cells without a data-v attribute are skipped, so an index into the result counts only cells
  // that have sort values, not columns.
  for (std::size_t at = row.find("data-v=\""); at != std::string_view::npos; at = row.find("data-v=\"", at + 1)) {
    // 8 is the length of data-v=" so value points at the first character of the value.
    const std::size_t value = at + 8;
    out.emplace_back(row.substr(value, row.find('"', value) - value));
  }
  return out;
}

// Collects the labels of Record's fields in declaration order, leaving out fields whose unit is
// Rows or Record; with brief_only, only fields marked brief are kept. The tables' headings are
// compared against this list.
template <class Record>
std::vector<std::string> labels(bool brief_only = false) {
  std::vector<std::string> out;
  fields::for_each_field<Record>([&](const auto& f) {
    if (f.unit != fields::Unit::Rows && f.unit != fields::Unit::Record && (f.brief || !brief_only)) {
      out.emplace_back(f.label);
    }
  });
  return out;
}

TEST(HtmlReport, EveryChartIsDrawn) {
  const std::string page = render_html_report(small_profile(), {});
  for (const std::string_view id : {"chart-kinds", "chart-phase-timeline", "chart-exchange-roles"}) {
    const std::string_view figure = chart(page, id);
    ASSERT_FALSE(figure.empty()) << id;
    EXPECT_NE(figure.find("<svg"), std::string_view::npos) << id;
    EXPECT_NE(figure.find("<rect"), std::string_view::npos) << id;
  }
  // The exchange shows both parts, and hovering names the last tile to arrive.
  const std::string_view timeline = chart(page, "chart-phase-timeline");
  // The one exchange gives exactly one rectangle for the arrival part and one for the part after
  // the last arrival.
  EXPECT_EQ(count(timeline, "class=\"arrival\""), 1u);
  EXPECT_EQ(count(timeline, "class=\"after-arrival\""), 1u);
  EXPECT_NE(timeline.find("last to arrive: tile 0"), std::string_view::npos);
  // The script zooms from the whole time line, and lays each shape out again from its cycles: the
  // exchange's time after the last arrival is 10 to 18.
  EXPECT_NE(timeline.find("data-end=\"28\" data-from=\"0\" data-to=\"28\""), std::string_view::npos);
  const std::size_t after = timeline.find("<rect class=\"after-arrival\"");
  const std::string_view after_arrival = timeline.substr(after, timeline.find("/>", after) - after);
  // Tile 0 arrives last at 12 and the exchange ends at 20; shifted by 2 these become 10 and 18.
  EXPECT_NE(after_arrival.find("data-t=\"10 18\""), std::string_view::npos) << after_arrival;
  // send 0-4 and receive 2-6 of 8 cycles on each of three tiles
  const std::string_view roles = chart(page, "chart-exchange-roles");
  // Each of the three tiles spends 2 cycles in each role, so every role shows 3 × 2 = 6 cycles.
  EXPECT_NE(roles.find("send only: 6 cycles"), std::string_view::npos);
  EXPECT_NE(roles.find("send and receive: 6 cycles"), std::string_view::npos);
  EXPECT_NE(roles.find("idle: 6 cycles"), std::string_view::npos);
}

// Cropped by 2 cycles, the tiles spend 59 cycles: 37 in exchanges, 22 computing (copy 8, fill 4,
// the markup kernel 10). The one exchange runs from 0 to 18, its last tile arriving at 10, in a
// profile span of 28.
TEST(HtmlReport, OpensWithWhereTheTileTimeWent) {
  const std::string page = render_html_report(small_profile(), {});
  // The summary must be the first section on the page when no baseline is given.
  EXPECT_EQ(page.find("<section"), page.find("<section id=\"summary\">"));

  // Findings first, largest share first, each naming what it is a share of.
  const std::string_view findings = chart(page, "findings-table");
  // Each row is searched only after the previous match, so the rows must appear in this order; the
  // ++at keeps the two identical last strings from matching the same place.
  std::size_t at = 0;
  for (const std::string_view row :
       {"<td>tile time in exchange steps</td>", "62.7%</span> of the sampled tile cycles",  // exchange
        "35.7%</span> of the profile span",                                                // arrival spreads
        "28.6%</span> of the profile span",                                                // after last arrivals
        "0.0%</span> of the sampled tile cycles", "0.0%</span> of the sampled tile cycles"}) {
    at = findings.find(row, at);
    ASSERT_NE(at, std::string_view::npos) << row;
    ++at;
  }
  EXPECT_LT(page.find("id=\"findings-table\""), page.find("id=\"kinds-table\""));

  // The kinds add up to the whole.
  const std::string_view kinds = chart(page, "kinds-table");
  // The exchange kind's row has 37 cycles in both its sort value and its text.
  EXPECT_NE(kinds.find("data-v=\"37\">37</td><td class=\"num share\""), std::string_view::npos);
  // The footer adds up 6 samples (two per tile) and 59 cycles, with a share stored as 1 and shown
  // as 100.0%.
  EXPECT_NE(kinds.find("<tfoot><tr><td></td><td>all kinds</td><td class=\"num\" data-v=\"6\">6</td>"
                       "<td class=\"num\" data-v=\"59\">59</td><td class=\"num\" data-v=\"1\">100.0%</td>"),
            std::string_view::npos)
      << kinds;

  // Compute kernels by work, with their share of all compute work.
  const std::string_view kernels = chart(page, "kernels-table");
  std::size_t previous = 0;
  // Kernels come by work, largest first: the markup kernel 10, copy 8, fill 4; the markup kernel's
  // name must appear escaped.
  for (const std::string_view kernel : {"&lt;b&gt;evil&lt;/b&gt;</td>", "copy</td>", "fill</td>"}) {
    const std::size_t found = kernels.find(kernel);
    ASSERT_NE(found, std::string_view::npos) << kernel;
    EXPECT_GT(found, previous) << kernel;
    previous = found;
  }
  // 10/22 = 45.5%, 8/22 = 36.4%, 4/22 = 18.2% of all compute work.
  for (const std::string_view share : {"45.5%", "36.4%", "18.2%"}) {
    EXPECT_NE(kernels.find(share), std::string_view::npos) << share;
  }
}

// The page speaks the CLI's vocabulary: a result's columns are its fields' labels, in order.
TEST(HtmlReport, AWindowedPageSaysSoAndCountsOnlyTheWindow) {
  const ProfileReport report = generate::generate_profile({.tiles = 6, .steps = 300, .seed = 3});
  // Phases 2, 3 and 4 of epoch 1, which the page must print as the range "2-4".
  const Window window{.epoch = 1, .phases = {2, 3, 4}};
  const std::string page = render_html_report(report, {.window = window});
  EXPECT_NE(page.find("<p id=\"window\">Window: epoch 1, phases 2-4. Samples outside it are left out"),
            std::string::npos);
  // The Samples card must show profile_summary's count under the same window, and that count must
  // be smaller than 6 × 300 so that a count taken without the window would not match it.
  const ProfileSummary summary = profile_summary(report, {.window = window});
  ASSERT_LT(summary.sample_count, 6u * 300u);
  const std::string samples_card = "<div class=\"label\">Samples</div><div class=\"value\">" +
                                   std::to_string(summary.sample_count) + "</div>";
  EXPECT_NE(page.find(samples_card), std::string::npos);
  // Without a window the window paragraph is absent.
  EXPECT_EQ(render_html_report(report, {}).find("<p id=\"window\">"), std::string::npos);
}

TEST(HtmlReport, ColumnsAreTheFieldLabels) {
  const std::string page = render_html_report(small_profile(), {});
  EXPECT_EQ(headings(page, "boundaries-table"), labels<ExchangeBoundary>());
  EXPECT_EQ(headings(page, "kernels-table"), labels<KernelShare>());
  std::vector<std::string> kinds = headings(page, "kinds-table");
  ASSERT_FALSE(kinds.empty());
  kinds.erase(kinds.begin());  // the colour swatch
  EXPECT_EQ(kinds, labels<KindShare>());
  // The tiles table shows only the brief fields and ends with a "worst phase" column of its own.
  std::vector<std::string> tiles = labels<TileWork>(true);
  tiles.emplace_back("worst phase");
  EXPECT_EQ(headings(page, "tiles-table"), tiles);
  EXPECT_EQ(headings(page, "imbalance-table"), labels<PhaseBalance>());
}

TEST(HtmlReport, SelfContainedWellFormedAndEscaped) {
  // A title holding <, >, & and a double quote checks that all four are escaped in the heading.
  const std::string page = render_html_report(small_profile(), {.title = "run <7> & \"friends\""});
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  // None of these strings may appear anywhere, so the page neither loads nor links anything from
  // outside.
  for (const std::string_view external : {"http:", "https:", "src=", "<link", "@import", "url("}) {
    EXPECT_EQ(page.find(external), std::string::npos) << external;
  }
  EXPECT_EQ(page.find("<b>evil"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;evil&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("<h1>run &lt;7&gt; &amp; &quot;friends&quot;</h1>"), std::string::npos);
  // The script sits in a single block, and every svg element is closed.
  EXPECT_EQ(count(page, "<script>"), 1u);
  EXPECT_EQ(count(page, "<svg"), count(page, "</svg>"));
}

TEST(HtmlReport, TablesListBoundariesAndPhases) {
  const std::string page = render_html_report(small_profile(), {});
  const std::string_view boundaries = chart(page, "boundaries-table");
  const std::string_view phases = chart(page, "phases-table");
  // Only the text before "</table>" is counted, and only rows written exactly as "<tr>".
  EXPECT_EQ(count(boundaries.substr(0, boundaries.find("</table>")), "<tr>"), 2u);  // heading + one exchange
  EXPECT_EQ(count(phases.substr(0, phases.find("</table>")), "<tr>"), 3u);  // heading + exchange phase + trailing
  EXPECT_NE(page.find("class=\"sortable\""), std::string::npos);
}

// The page names its time line, and its boundaries are phase_work's on that line, so every
// output shows the same figures for the same exchange.
TEST(HtmlReport, NamesItsTimeLineAndShowsTheBoundariesOnIt) {
  struct Case {
    bool shared_clock;
    std::string_view statement;
  };
  // Cropped, the page names the 2-cycle entry period, which at 1 GHz is 2 ns; the apostrophe is
  // escaped as &#39;.
  for (const Case& c : {Case{false, "Times count from the last tile&#39;s entry; the entry period of 2 cycles (2 ns) is "
                                    "cut away"},
                        Case{true, "Shared clock: times count from the first tile&#39;s entry"}}) {
    SCOPED_TRACE(c.statement);
    const std::string page = render_html_report(small_profile(), {.shared_clock = c.shared_clock});
    EXPECT_NE(page.find("<p id=\"time-line\">" + std::string(c.statement)), std::string::npos);

    // The expected boundary row is phase_work's first exchange on the same time line; the last
    // value, 8, is the fixture's exchange_event_cycles.
    const std::vector<phases::PhaseWork> phases = phases::phase_work(small_profile(), c.shared_clock);
    ASSERT_TRUE(phases.front().exchange);
    const ExchangeBoundary& b = *phases.front().exchange;
    const std::vector<std::string> expected = {
        std::to_string(b.epoch), std::to_string(b.phase), std::to_string(b.first_entry),
        std::to_string(b.last_entry), std::to_string(b.last_exit), std::to_string(b.last_arriving_tile),
        std::to_string(b.arrival_spread_cycles), std::to_string(b.after_last_arrival_cycles), "8"};
    EXPECT_EQ(first_row_values(page, "boundaries-table"), expected);
  }
  // Tile 1 enters 2 cycles late: the last arrival (tile 0 at 12) is at 10 unless the clock is shared.
  EXPECT_EQ(phases::phase_work(small_profile(), false).front().exchange->last_entry, 10u);
  EXPECT_EQ(phases::phase_work(small_profile(), true).front().exchange->last_entry, 12u);
}

TEST(HtmlReport, EmptyProfilesSayThereIsNothingToDraw) {
  // Both a default report and one tile with no samples and a zero clock rate must give a complete
  // page with no shapes, the two empty-chart notes and an unknown clock.
  for (const ProfileReport& profile : {ProfileReport{}, ProfileReport{.clock_hz = 0, .tiles = {norq_test::tile(3, {})}}}) {
    const std::string page = render_html_report(profile, {});
    EXPECT_TRUE(page.ends_with("</html>\n"));
    EXPECT_EQ(page.find("<rect"), std::string::npos);
    EXPECT_NE(page.find("No compute phases or exchanges"), std::string::npos);
    EXPECT_NE(page.find("No exchange step describes its activity"), std::string::npos);
    EXPECT_NE(page.find("Clock</div><div class=\"value\">unknown"), std::string::npos);
  }
}

// --- comparison with a baseline ---

// Four tiles run gemm, copy and fill eight times each, then `last` once; gemm's and copy's lengths
// are scaled. Tile 3 enters 30 cycles late, so the cropped and the shared time lines differ.
ProfileReport run(double gemm, double copy, std::string last, std::uint64_t clock_hz = 1'000'000'000) {
  // Each tile runs its samples back to back from 0, tile 3 from 30; 8 rounds of gemm, copy and
  // fill and the final kernel make 25 samples per tile.
  ProfileReport report{.clock_hz = clock_hz};
  for (std::uint32_t t = 0; t < 4; ++t) {
    std::vector<CycleSample> samples;
    std::uint32_t at = t == 3 ? 30 : 0;
    const auto add = [&](const std::string& kernel, double length) {
      // The scaled length is truncated: tile 1 in round 2 with gemm at 1.5 gets (100 + 6 + 1) ×
      // 1.5 = 160.5, so 160 cycles.
      const auto end = at + static_cast<std::uint32_t>(length);
      samples.push_back(compute(kernel, at, end));
      at = end;
    };
    for (std::uint32_t i = 0; i < 8; ++i) {
      add("gemm", (100 + 3 * i + t) * gemm);
      add("copy", (50 + 2 * i + t) * copy);
      add("fill", 20 + i + t);
    }
    add(last, 40);
    report.tiles.push_back(norq_test::tile(t, std::move(samples)));
  }
  return report;
}

// The table's rows, each the texts of its cells.
std::vector<std::vector<std::string>> rows(std::string_view page, std::string_view id) {
  const std::string_view table = chart(page, id);
  // Only the body is searched, so heading rows and footers are left out.
  const std::string_view body = table.substr(table.find("<tbody>"), table.find("</tbody>") - table.find("<tbody>"));
  std::vector<std::vector<std::string>> out;
  // Rows are found by "<tr" so rows with attributes are counted too.
  for (std::size_t row = body.find("<tr"); row != std::string_view::npos; row = body.find("<tr", row + 1)) {
    const std::string_view cells = body.substr(row, body.find("</tr>", row) - row);
    std::vector<std::string>& texts = out.emplace_back();
    for (std::size_t end = cells.find("</td>"); end != std::string_view::npos; end = cells.find("</td>", end + 1)) {
      // As in headings, a cell's text is what follows the last '>' before "</td>".
      const std::size_t text = cells.rfind('>', end) + 1;
      texts.emplace_back(cells.substr(text, end - text));
    }
  }
  return out;
}

// The changed kernels are diff_profiles' significant rows, both ways, with its figures, on the
// page's time line; the totals and kind shares are diff_summaries'.
TEST(HtmlReport, OpensWithWhatChangedSinceTheBaseline) {
  const ProfileReport base = run(1.0, 1.0, "old");
  // gemm gets 1.5 times longer and copy half as long, fill is unchanged, and the final kernel
  // differs by name, so each run has one kernel the other lacks.
  const ProfileReport changed = run(1.5, 0.5, "<b>new</b>");
  for (const bool shared_clock : {false, true}) {
    SCOPED_TRACE(shared_clock ? "shared clock" : "cropped");
    const std::string page = render_html_report(
        changed, {.shared_clock = shared_clock, .baseline = &base, .baseline_name = "base <1>.json"});
    DiffOptions options;
    options.query.shared_clock = shared_clock;
    const ProfileDiff diff = diff_profiles(base, changed, options);
    ASSERT_EQ(diff.significant_count, 2u);

    // With a baseline the changes section comes first, ahead of the summary.
    EXPECT_EQ(page.find("<section"), page.find("<section id=\"changes\">"));
    EXPECT_LT(page.find("<section id=\"changes\">"), page.find("<section id=\"summary\">"));
    EXPECT_NE(page.find("This run compared with base &lt;1&gt;.json"), std::string::npos);
    EXPECT_EQ(page.find("id=\"changes-none\""), std::string::npos);
    EXPECT_EQ(page.find("id=\"changes-clocks\""), std::string::npos);

    // More work to the right in one colour, less to the left in another, most added work first.
    const std::string_view bars = chart(page, "chart-changes");
    EXPECT_EQ(count(bars, "<rect class=\"slower\""), 1u);
    EXPECT_EQ(count(bars, "<rect class=\"faster\""), 1u);
    EXPECT_LT(bars.find(">gemm</text>"), bars.find(">copy</text>"));

    // The change table's headings are "kernel", then CountChange's labels, then the p value and
    // both sample counts.
    std::vector<std::string> expected_headings{"kernel"};
    for (const std::string& label : labels<CountChange>()) expected_headings.push_back(label);
    expected_headings.insert(expected_headings.end(), {"p", "samples base", "samples new"});
    EXPECT_EQ(headings(page, "changes-table"), expected_headings);
    const auto table = rows(page, "changes-table");
    ASSERT_EQ(table.size(), 2u);
    std::size_t row = 0;
    // The table lists diff_profiles' significant groups in the order of diff.groups.
    for (const GroupChange& group : diff.groups) {
      if (!group.significant) continue;
      ASSERT_LT(row, table.size());
      EXPECT_EQ(table[row++].front(), group.name);
    }
    const GroupChange& gemm = diff.groups.front();
    ASSERT_EQ(gemm.name, "gemm");
    const std::vector<std::string> values = first_row_values(page, "changes-table");
    // The kernel cell has no sort value, so values[0] is the work before and the seven values run
    // before, after, change, relative change, p, samples base, samples new.
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(values[0], std::to_string(gemm.work_cycles.before));
    EXPECT_EQ(values[1], std::to_string(gemm.work_cycles.after));
    EXPECT_EQ(values[2], std::to_string(gemm.work_cycles.change));
    EXPECT_DOUBLE_EQ(std::stod(values[3]), *gemm.work_cycles.relative_change);
    EXPECT_DOUBLE_EQ(std::stod(values[4]), *gemm.test.p_value);
    EXPECT_EQ(values[5], std::to_string(gemm.sample_count.before));
    EXPECT_EQ(values[6], std::to_string(gemm.sample_count.after));
    std::string grouped_change = "+";
    // The shown change cell is the fourth text (kernel, before, after, change): a plus sign and
    // the change with its digits grouped.
    grouped_change += norq_profile::report::detail::grouped(static_cast<std::uint64_t>(gemm.work_cycles.change));
    EXPECT_EQ(table[0][3], grouped_change);
    // The fifth cell is the relative change, negative for copy because it halved.
    EXPECT_EQ(table[1][4].front(), '-');  // copy got faster
    // Each bar is labelled with its change %.
    for (const auto& cells : table) {
      // Every bar must carry its row's relative change text as its label.
      EXPECT_NE(bars.find(std::string(">").append(cells[4]).append("</text>")), std::string_view::npos) << cells[4];
    }

    // Kernels of one run only cannot be tested, and are named apart.
    EXPECT_NE(page.find("Only in this run: &lt;b&gt;new&lt;/b&gt;. Only in the baseline: old."), std::string::npos);

    // The totals and kind rows are checked against diff_summaries of both summaries on the same
    // time line.
    const SummaryDiff summary = diff_summaries(profile_summary(base, {.shared_clock = shared_clock}),
                                               profile_summary(changed, {.shared_clock = shared_clock}));
    const auto totals = rows(page, "changes-totals-table");
    ASSERT_EQ(totals.size(), 3u);
    EXPECT_EQ(totals[0][0], "span");
    // The span row's first two sort values are the span before and after.
    EXPECT_EQ(first_row_values(page, "changes-totals-table")[0], std::to_string(summary.profile_span_cycles.before));
    EXPECT_EQ(first_row_values(page, "changes-totals-table")[1], std::to_string(summary.profile_span_cycles.after));
    const auto kinds = rows(page, "changes-kinds-table");
    ASSERT_EQ(kinds.size(), summary.kinds.size());
    for (std::size_t k = 0; k < kinds.size(); ++k) EXPECT_EQ(kinds[k][0], summary.kinds[k].label);
  }
}

TEST(HtmlReport, SaysPlainlyWhenNothingChanged) {
  const ProfileReport base = run(1.0, 1.0, "fill");
  // The same cycles at 1.5 GHz: nothing changes in cycles, but the clocks differ.
  const ProfileReport faster_clock = run(1.0, 1.0, "fill", 1'500'000'000);
  const struct {
    const ProfileReport* changed;
    bool clocks_differ;
  } cases[] = {{&base, false}, {&faster_clock, true}};
  for (const auto& [changed, clocks_differ] : cases) {
    SCOPED_TRACE(clocks_differ ? "clocks differ" : "the same run");
    const std::string page = render_html_report(*changed, {.baseline = &base});
    // The three kernels are gemm, copy and fill; the last kernel is fill in both runs, so no
    // kernel is in one run only and the presence note is absent.
    EXPECT_NE(page.find("<div class=\"empty\" id=\"changes-none\">Nothing changed significantly: no kernel&#39;s "
                        "sample lengths shifted beyond run-to-run noise (3 kernels compared).</div>"),
              std::string::npos);
    EXPECT_NE(page.find("This run compared with the baseline,"), std::string::npos);
    EXPECT_TRUE(chart(page, "chart-changes").empty());
    EXPECT_TRUE(chart(page, "changes-table").empty());
    EXPECT_EQ(page.find("id=\"changes-presence\""), std::string::npos);
    EXPECT_EQ(page.find("<p class=\"note warn\" id=\"changes-clocks\">The clocks differ (baseline 1 GHz, this run "
                        "1.5 GHz): everything here is compared in cycles, not in time.</p>") != std::string::npos,
              clocks_differ);
    // With identical cycles every kind's share moves by 0.0 points.
    for (const auto& kind : rows(page, "changes-kinds-table")) EXPECT_EQ(kind.back(), "0.0 pts");
  }
}

// The page summarises: past the heatmap's rows and the tile table's rows, a hundred times the tiles
// running the same program give about the same page.
TEST(HtmlReport, SizeFollowsPhasesNotTiles) {
  const ProfileReport small = small_profile();
  const auto copies = [&](std::uint32_t count) {
    ProfileReport out{.clock_hz = small.clock_hz};
    for (std::uint32_t copy = 0; copy < count; ++copy) {
      for (TileProfile tile : small.tiles) {
        // Shifting each copy's tile numbers by 3 keeps all numbers distinct: copy 1 has tiles 3, 4
        // and 5.
        tile.physical_tile += 3 * copy;
        out.tiles.push_back(std::move(tile));
      }
    }
    return out;
  };
  // 120 copies give 360 tiles, already more than the heatmap's 320 rows, so the 12,000-copy page
  // must be under 10% larger.
  const std::size_t medium_size = render_html_report(copies(120), {}).size();
  const std::size_t large_size = render_html_report(copies(12'000), {}).size();
  EXPECT_LT(large_size, medium_size + medium_size / 10) << medium_size << " -> " << large_size;
}

// --- the tiles against time ---

// The value of a data- attribute of the element that starts `element`.
std::string attribute(std::string_view element, std::string_view name) {
  // Only the opening tag, up to the first '>', is searched, and an absent attribute gives an empty
  // string.
  const std::string_view tag = element.substr(0, element.find('>'));
  // The leading space and the trailing =" make the key match a whole attribute name, not the end
  // or start of a longer one.
  const std::string key = " data-" + std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t value = at + key.size();
  return std::string(tag.substr(value, tag.find('"', value) - value));
}

// Standard base64 decoding that stops at the first '=' padding character and drops any leftover
// bits.
std::vector<std::uint8_t> from_base64(std::string_view text) {
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    // A byte is emitted whenever 8 or more bits are pending: "AP8=" gives 0x00 after "P" and 0xFF
    // after "8", leaving 2 bits unused.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
  // The result always starts with one string, so empty text gives one empty field and "a||b" gives
  // "a", "" and "b".
  std::vector<std::string> out(1);
  for (const char c : text) {
    if (c == separator) {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// A generated program on `tiles` tiles, numbered `stride` apart.
ProfileReport generated(std::uint32_t tiles, std::uint32_t stride, std::uint32_t steps = 30) {
  ProfileReport report = generate::generate_profile({.tiles = tiles, .steps = steps, .seed = 3});
  // Renumbers the tiles in profile order: a stride of 3 gives 0, 3, 6 and so on.
  for (std::uint32_t t = 0; t < report.tiles.size(); ++t) report.tiles[t].physical_tile = t * stride;
  return report;
}

// Each cell is the share of the phase's compute span its tiles spent computing, from tile_work's
// grid; with more tiles than rows a row takes the busiest of a run of tiles in profile order.
TEST(HtmlReport, HeatmapShowsTileWorkOverTheComputeSpans) {
  // 321 tiles over at most 320 rows need 2 per row, so 161 rows with 1 tile in the last; 1001
  // tiles need 4 per row, so 251 rows, the last holding only tile 1000, numbered 3000.
  const struct Case {
    std::string_view name;
    ProfileReport profile;
    std::size_t per_row;
    std::size_t rows;
    std::string_view note;
    std::string_view first_row;
    std::string_view last_row;
  } cases[] = {
      {"three tiles", small_profile(), 1, 3, "Each row is one tile", "tile 0", "tile 2"},
      {"as many tiles as rows", generated(320, 1), 1, 320, "Each row is one tile", "tile 0", "tile 319"},
      {"one tile too many", generated(321, 1), 2, 161, "Each row is 2 tiles (the last row 1), in profile order: 321",
       "tiles 0–1", "tile 320"},
      {"tiles numbered apart", generated(1001, 3), 4, 251, "Each row is 4 tiles (the last row 1)",
       "tiles 0, 3, 6 and 9", "tile 3000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = render_html_report(c.profile, {});
    const std::string_view figure = chart(page, "chart-tile-heatmap");
    ASSERT_FALSE(figure.empty());
    EXPECT_EQ(attribute(figure, "tiles-per-row"), std::to_string(c.per_row));
    ASSERT_EQ(attribute(figure, "rows"), std::to_string(c.rows));
    EXPECT_NE(chart(page, "heatmap-rows").find(c.note), std::string_view::npos) << chart(page, "heatmap-rows");
    const std::vector<std::string> row_tiles = split(attribute(figure, "row-tiles"), '|');
    ASSERT_EQ(row_tiles.size(), c.rows);
    EXPECT_EQ(row_tiles.front(), c.first_row);
    EXPECT_EQ(row_tiles.back(), c.last_row);

    const TileWorkReport tiles = tile_work(c.profile);
    // The heatmap is checked against the cropped time line, the renderer's default.
    const std::vector<phases::PhaseWork> phases = phases::phase_work(c.profile, false);
    ASSERT_EQ(tiles.phases.size(), phases.size());
    // Each phase gives its start and end, so there are two numbers per phase.
    const std::vector<std::string> spans = split(attribute(figure, "spans"), ' ');
    ASSERT_EQ(spans.size(), 2 * phases.size());
    // One byte per phase and row, phase by phase.
    const std::vector<std::uint8_t> levels = from_base64(attribute(figure, "levels"));
    ASSERT_EQ(levels.size(), phases.size() * c.rows);
    std::size_t worked = 0;
    for (std::size_t p = 0; p < phases.size(); ++p) {
      ASSERT_EQ(tiles.phases[p].epoch, phases[p].epoch);
      ASSERT_EQ(tiles.phases[p].next_exchange_phase, phases[p].next_exchange_phase);
      EXPECT_EQ(spans[2 * p], std::to_string(phases[p].start));
      EXPECT_EQ(spans[2 * p + 1], std::to_string(phases[p].end));
      for (std::size_t r = 0; r < c.rows; ++r) {
        std::uint64_t busiest = 0;
        // A row covers tiles r × per_row up to but excluding (r + 1) × per_row, cut at the tile
        // count: with 2 per row, row 160 holds only tile 320.
        for (std::size_t t = r * c.per_row; t < std::min(tiles.tile_count, (r + 1) * c.per_row); ++t) {
          // tile_work's grid is stored phase by phase, tile_count entries per phase.
          busiest = std::max(busiest, tiles.phase_tile_work[p * tiles.tile_count + t]);
        }
        const int level = levels[p * c.rows + r];
        if (busiest == 0) {
          EXPECT_EQ(level, 0) << "phase " << p << " row " << r;
          continue;
        }
        ++worked;
        // A share above the span counts as full, and any work at all gets at least level 1.
        const double share = static_cast<double>(busiest) / static_cast<double>(phases[p].span_cycles);
        EXPECT_GE(level, 1);
        // The level must be the share scaled to 255 and rounded, within half a step.
        EXPECT_NEAR(level / 255.0, std::min(share, 1.0), 0.5 / 255.0 + 1e-9) << "phase " << p << " row " << r;
      }
    }
    // At least one busy cell keeps the loop from passing with every cell empty.
    EXPECT_GT(worked, 0u);
  }
}

// Beside the heatmap: the tiles the others waited for most, and the phases spread least evenly,
// each capped with a note of what is left out.
TEST(HtmlReport, TileTablesPutTheLateTilesAndTheImbalancedPhasesFirst) {
  const ProfileReport profile = generated(64, 1, 300);
  const std::string page = render_html_report(profile, {});
  const TileWorkReport tiles = tile_work(profile);

  const auto late = rows(page, "tiles-table");
  // The tiles table is capped at 40 of the 64 tiles, with a note saying so.
  ASSERT_EQ(late.size(), 40u);
  EXPECT_NE(page.find("Showing the first 40 of 64 rows."), std::string::npos);
  std::vector<const TileWork*> expected;
  for (const TileWork& tile : tiles.tiles) expected.push_back(&tile);
  // Expected order: most late arrivals first, then the largest late spread; stable_sort keeps the
  // remaining ties in profile order.
  std::stable_sort(expected.begin(), expected.end(), [](const TileWork* a, const TileWork* b) {
    return std::pair(a->late_count, a->late_spread_cycles) > std::pair(b->late_count, b->late_spread_cycles);
  });
  // The 40th tile must arrive late less often than the first, so the order is not all ties.
  ASSERT_GT(expected.front()->late_count, expected[39]->late_count);
  // Ties go by the largest work ratio, so the order is checked by what it is sorted on.
  using norq_profile::report::detail::grouped;
  for (std::size_t i = 0; i < late.size(); ++i) {
    // Cells 5 and 6 hold the late count and the late spread, shown with their digits grouped.
    EXPECT_EQ(late[i][5], grouped(expected[i]->late_count)) << i;
    EXPECT_EQ(late[i][6], grouped(expected[i]->late_spread_cycles)) << i;
  }
  // Every column of the first row, the worst phase in words.
  const std::vector<std::string> first = first_row_values(page, "tiles-table");
  const TileWork& top = *expected.front();
  EXPECT_EQ(first[0], std::to_string(top.physical_tile));
  EXPECT_EQ(first[1], std::to_string(top.compute_cycles));
  EXPECT_EQ(first[5], std::to_string(top.late_count));
  EXPECT_EQ(first[6], std::to_string(top.late_spread_cycles));
  // Among the sort values, index 9 is the largest work ratio.
  EXPECT_DOUBLE_EQ(std::stod(first[9]), *top.max_work_ratio);
  ASSERT_TRUE(top.worst_phase);
  // The last cell names the worst phase in words, starting with its epoch.
  EXPECT_TRUE(late[0].back().starts_with("epoch " + std::to_string(top.worst_phase->epoch) + ", "));

  std::vector<double> savings;
  for (const PhaseBalance& phase : tiles.phases) {
    // Only phases with active tiles are expected in the imbalance table, ranked by their saving if
    // balanced, largest first.
    if (phase.active_tiles > 0) savings.push_back(phase.balanced_saving_cycles);
  }
  std::sort(savings.rbegin(), savings.rend());
  ASSERT_GT(savings.size(), 20u);
  EXPECT_EQ(rows(page, "imbalance-table").size(), 20u);
  EXPECT_NE(page.find("Showing the first 20 of " + std::to_string(savings.size()) + " rows."), std::string::npos);
  // The first row's last sort value is the largest saving.
  EXPECT_DOUBLE_EQ(std::stod(first_row_values(page, "imbalance-table").back()), savings.front());

  // Three tiles fit without a note.
  const std::string small = render_html_report(small_profile(), {});
  // With three tiles the table has all three rows and no note.
  EXPECT_EQ(rows(small, "tiles-table").size(), 3u);
  EXPECT_EQ(small.find("Showing the first"), std::string::npos);
}

}  // namespace
