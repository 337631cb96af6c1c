#include <norq_profile_report/report.hpp>

#include <norq_profile/norq_profile.hpp>

#include "builders.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace norq_profile;
using norq_profile::report::render_html_report;
using norq_profile::report::ReportOptions;

CycleSample compute(std::string kernel, std::uint32_t start, std::uint32_t end) {
  return {.step = {.operation = "op " + kernel, .kind = StepKind::Compute, .kernel = std::move(kernel)},
          .start_cycle = start,
          .end_cycle = end};
}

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
  return {.clock_hz = 1'000'000'000,
          .tiles = {norq_test::tile(0, {compute("copy", 0, 10), exchange(80, 12, 20)}),
                    norq_test::tile(1, {compute("fill", 2, 6), exchange(80, 9, 20)}),
                    norq_test::tile(2, {exchange(80, 0, 20), compute("<b>evil</b>", 20, 30)})}};
}

// The figure with the given id, or "" when the page has none.
std::string_view chart(std::string_view page, std::string_view id) {
  const std::size_t start = page.find("id=\"" + std::string(id) + "\"");
  if (start == std::string_view::npos) return {};
  return page.substr(start, page.find("</figure>", start) - start);
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The heading texts of a table.
std::vector<std::string> headings(std::string_view page, std::string_view id) {
  const std::string_view table = chart(page, id);
  const std::string_view head = table.substr(0, table.find("</thead>"));
  std::vector<std::string> out;
  for (std::size_t end = head.find("</th>"); end != std::string_view::npos; end = head.find("</th>", end + 1)) {
    const std::size_t text = head.rfind('>', end) + 1;
    out.emplace_back(head.substr(text, end - text));
  }
  return out;
}

// The sort values (data-v) of a table's first body row, in column order.
std::vector<std::string> first_row_values(std::string_view page, std::string_view id) {
  const std::string_view table = chart(page, id);
  const std::size_t start = table.find("<tbody><tr");
  const std::string_view row = table.substr(start, table.find("</tr>", start) - start);
  std::vector<std::string> out;
  for (std::size_t at = row.find("data-v=\""); at != std::string_view::npos; at = row.find("data-v=\"", at + 1)) {
    const std::size_t value = at + 8;
    out.emplace_back(row.substr(value, row.find('"', value) - value));
  }
  return out;
}

template <class Record>
std::vector<std::string> labels() {
  std::vector<std::string> out;
  fields::for_each_field<Record>([&](const auto& f) {
    if (f.unit != fields::Unit::Rows && f.unit != fields::Unit::Record) out.emplace_back(f.label);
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
  EXPECT_EQ(count(timeline, "class=\"arrival\""), 1u);
  EXPECT_EQ(count(timeline, "class=\"after-arrival\""), 1u);
  EXPECT_NE(timeline.find("last to arrive: tile 0"), std::string_view::npos);
  // send 0-4 and receive 2-6 of 8 cycles on each of three tiles
  const std::string_view roles = chart(page, "chart-exchange-roles");
  EXPECT_NE(roles.find("send only: 6 cycles"), std::string_view::npos);
  EXPECT_NE(roles.find("send and receive: 6 cycles"), std::string_view::npos);
  EXPECT_NE(roles.find("idle: 6 cycles"), std::string_view::npos);
}

// Cropped by 2 cycles, the tiles spend 59 cycles: 37 in exchanges, 22 computing (copy 8, fill 4,
// the markup kernel 10). The one exchange runs from 0 to 18, its last tile arriving at 10, in a
// profile span of 28.
TEST(HtmlReport, OpensWithWhereTheTileTimeWent) {
  const std::string page = render_html_report(small_profile(), {});
  EXPECT_EQ(page.find("<section"), page.find("<section id=\"summary\">"));

  // Findings first, largest share first, each naming what it is a share of.
  const std::string_view findings = chart(page, "findings-table");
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
  EXPECT_NE(kinds.find("data-v=\"37\">37</td><td class=\"num share\""), std::string_view::npos);
  EXPECT_NE(kinds.find("<tfoot><tr><td></td><td>all kinds</td><td class=\"num\" data-v=\"6\">6</td>"
                       "<td class=\"num\" data-v=\"59\">59</td><td class=\"num\" data-v=\"1\">100.0%</td>"),
            std::string_view::npos)
      << kinds;

  // Compute kernels by work, with their share of all compute work.
  const std::string_view kernels = chart(page, "kernels-table");
  std::size_t previous = 0;
  for (const std::string_view kernel : {"&lt;b&gt;evil&lt;/b&gt;</td>", "copy</td>", "fill</td>"}) {
    const std::size_t found = kernels.find(kernel);
    ASSERT_NE(found, std::string_view::npos) << kernel;
    EXPECT_GT(found, previous) << kernel;
    previous = found;
  }
  for (const std::string_view share : {"45.5%", "36.4%", "18.2%"}) {
    EXPECT_NE(kernels.find(share), std::string_view::npos) << share;
  }
}

// The page speaks the CLI's vocabulary: a result's columns are its fields' labels, in order.
TEST(HtmlReport, ColumnsAreTheFieldLabels) {
  const std::string page = render_html_report(small_profile(), {});
  EXPECT_EQ(headings(page, "boundaries-table"), labels<ExchangeBoundary>());
  EXPECT_EQ(headings(page, "kernels-table"), labels<KernelShare>());
  std::vector<std::string> kinds = headings(page, "kinds-table");
  ASSERT_FALSE(kinds.empty());
  kinds.erase(kinds.begin());  // the colour swatch
  EXPECT_EQ(kinds, labels<KindShare>());
}

TEST(HtmlReport, SelfContainedWellFormedAndEscaped) {
  const std::string page = render_html_report(small_profile(), {.title = "run <7> & \"friends\""});
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  for (const std::string_view external : {"http:", "https:", "src=", "<link", "@import", "url("}) {
    EXPECT_EQ(page.find(external), std::string::npos) << external;
  }
  EXPECT_EQ(page.find("<b>evil"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;evil&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("<h1>run &lt;7&gt; &amp; &quot;friends&quot;</h1>"), std::string::npos);
  EXPECT_EQ(count(page, "<script>"), 1u);
  EXPECT_EQ(count(page, "<svg"), count(page, "</svg>"));
}

TEST(HtmlReport, TablesListBoundariesAndPhases) {
  const std::string page = render_html_report(small_profile(), {});
  const std::string_view boundaries = chart(page, "boundaries-table");
  const std::string_view phases = chart(page, "phases-table");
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
  for (const Case& c : {Case{false, "Times count from the last tile&#39;s entry; the entry period of 2 cycles (2 ns) is "
                                    "cut away"},
                        Case{true, "Shared clock: times count from the first tile&#39;s entry"}}) {
    SCOPED_TRACE(c.statement);
    const std::string page = render_html_report(small_profile(), {.shared_clock = c.shared_clock});
    EXPECT_NE(page.find("<p id=\"time-line\">" + std::string(c.statement)), std::string::npos);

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
  ProfileReport report{.clock_hz = clock_hz};
  for (std::uint32_t t = 0; t < 4; ++t) {
    std::vector<CycleSample> samples;
    std::uint32_t at = t == 3 ? 30 : 0;
    const auto add = [&](const std::string& kernel, double length) {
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
  const std::string_view body = table.substr(table.find("<tbody>"), table.find("</tbody>") - table.find("<tbody>"));
  std::vector<std::vector<std::string>> out;
  for (std::size_t row = body.find("<tr"); row != std::string_view::npos; row = body.find("<tr", row + 1)) {
    const std::string_view cells = body.substr(row, body.find("</tr>", row) - row);
    std::vector<std::string>& texts = out.emplace_back();
    for (std::size_t end = cells.find("</td>"); end != std::string_view::npos; end = cells.find("</td>", end + 1)) {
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
  const ProfileReport changed = run(1.5, 0.5, "<b>new</b>");
  for (const bool shared_clock : {false, true}) {
    SCOPED_TRACE(shared_clock ? "shared clock" : "cropped");
    const std::string page = render_html_report(
        changed, {.shared_clock = shared_clock, .baseline = &base, .baseline_name = "base <1>.json"});
    DiffOptions options;
    options.query.shared_clock = shared_clock;
    const ProfileDiff diff = diff_profiles(base, changed, options);
    ASSERT_EQ(diff.significant_count, 2u);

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

    std::vector<std::string> expected_headings{"kernel"};
    for (const std::string& label : labels<CountChange>()) expected_headings.push_back(label);
    expected_headings.insert(expected_headings.end(), {"p", "samples base", "samples new"});
    EXPECT_EQ(headings(page, "changes-table"), expected_headings);
    const auto table = rows(page, "changes-table");
    ASSERT_EQ(table.size(), 2u);
    std::size_t row = 0;
    for (const GroupChange& group : diff.groups) {
      if (!group.significant) continue;
      ASSERT_LT(row, table.size());
      EXPECT_EQ(table[row++].front(), group.name);
    }
    const GroupChange& gemm = diff.groups.front();
    ASSERT_EQ(gemm.name, "gemm");
    const std::vector<std::string> values = first_row_values(page, "changes-table");
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(values[0], std::to_string(gemm.work_cycles.before));
    EXPECT_EQ(values[1], std::to_string(gemm.work_cycles.after));
    EXPECT_EQ(values[2], std::to_string(gemm.work_cycles.change));
    EXPECT_DOUBLE_EQ(std::stod(values[3]), *gemm.work_cycles.relative_change);
    EXPECT_DOUBLE_EQ(std::stod(values[4]), *gemm.test.p_value);
    EXPECT_EQ(values[5], std::to_string(gemm.sample_count.before));
    EXPECT_EQ(values[6], std::to_string(gemm.sample_count.after));
    std::string grouped_change = "+";
    grouped_change += norq_profile::report::detail::grouped(static_cast<std::uint64_t>(gemm.work_cycles.change));
    EXPECT_EQ(table[0][3], grouped_change);
    EXPECT_EQ(table[1][4].front(), '-');  // copy got faster
    // Each bar is labelled with its change %.
    for (const auto& cells : table) {
      EXPECT_NE(bars.find(std::string(">").append(cells[4]).append("</text>")), std::string_view::npos) << cells[4];
    }

    // Kernels of one run only cannot be tested, and are named apart.
    EXPECT_NE(page.find("Only in this run: &lt;b&gt;new&lt;/b&gt;. Only in the baseline: old."), std::string::npos);

    const SummaryDiff summary = diff_summaries(profile_summary(base, {.shared_clock = shared_clock}),
                                               profile_summary(changed, {.shared_clock = shared_clock}));
    const auto totals = rows(page, "changes-totals-table");
    ASSERT_EQ(totals.size(), 3u);
    EXPECT_EQ(totals[0][0], "span");
    EXPECT_EQ(first_row_values(page, "changes-totals-table")[0], std::to_string(summary.profile_span_cycles.before));
    EXPECT_EQ(first_row_values(page, "changes-totals-table")[1], std::to_string(summary.profile_span_cycles.after));
    const auto kinds = rows(page, "changes-kinds-table");
    ASSERT_EQ(kinds.size(), summary.kinds.size());
    for (std::size_t k = 0; k < kinds.size(); ++k) EXPECT_EQ(kinds[k][0], summary.kinds[k].label);
  }
}

TEST(HtmlReport, SaysPlainlyWhenNothingChanged) {
  const ProfileReport base = run(1.0, 1.0, "fill");
  const ProfileReport faster_clock = run(1.0, 1.0, "fill", 1'500'000'000);
  const struct {
    const ProfileReport* changed;
    bool clocks_differ;
  } cases[] = {{&base, false}, {&faster_clock, true}};
  for (const auto& [changed, clocks_differ] : cases) {
    SCOPED_TRACE(clocks_differ ? "clocks differ" : "the same run");
    const std::string page = render_html_report(*changed, {.baseline = &base});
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
    for (const auto& kind : rows(page, "changes-kinds-table")) EXPECT_EQ(kind.back(), "0.0 pts");
  }
}

// The page summarises: a hundred times the tiles running the same program gives about the same page.
TEST(HtmlReport, SizeFollowsPhasesNotTiles) {
  const ProfileReport small = small_profile();
  ProfileReport large{.clock_hz = small.clock_hz};
  for (std::uint32_t copy = 0; copy < 100; ++copy) {
    for (TileProfile tile : small.tiles) {
      tile.physical_tile += 3 * copy;
      large.tiles.push_back(std::move(tile));
    }
  }
  const std::size_t small_size = render_html_report(small, {}).size();
  const std::size_t large_size = render_html_report(large, {}).size();
  EXPECT_LT(large_size, small_size + small_size / 10) << small_size << " -> " << large_size;
}

}  // namespace
