#include <norq_profile_report/report.hpp>

#include <norq_profile/norq_profile.hpp>

#include "builders.hpp"

#include <gtest/gtest.h>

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
