// Windows over generated profiles: a window that covers everything changes nothing, and two
// windows that split the time line share every sample's cycles between them.
#include <norq_profile/norq_profile.hpp>
#include <norq_profile_generate/generate.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

using namespace norq_profile;

// Keyed by group name, so two reports compare equal regardless of group order; a repeated name
// would keep only the last group's work_cycles.
std::map<std::string, std::uint64_t> work_by_group(const QueryReport& report) {
  std::map<std::string, std::uint64_t> out;
  for (const GroupSummary& group : report.groups) out[group.name] = group.work_cycles;
  return out;
}

TEST(WindowSplit, CoveringWindowChangesNothing) {
  const ProfileReport report = generate::generate_profile({.tiles = 12, .steps = 300, .seed = 5});
  // On the shared clock, from 0 on keeps every sample whole.
  const Window all{.from = 0, .shared_clock = true};
  // The same covering window is used for both clock modes; each pass compares a windowed result
  // with the unwindowed one.
  for (const bool shared_clock : {false, true}) {
    SCOPED_TRACE(shared_clock);
    // sample_limit stays the same in both queries, so the window is the only field that differs
    // between them.
    Query q{.group_by = GroupBy::Phase, .shared_clock = shared_clock, .sample_limit = 20};
    const QueryReport plain = query(report, q);
    // Reusing q keeps grouping, clock mode and sample limit identical, leaving only the window
    // changed.
    q.window = all;
    EXPECT_EQ(query(report, q), plain);
    EXPECT_EQ(phases::phase_work_in(report, shared_clock, all), phases::phase_work(report, shared_clock));
    EXPECT_EQ(tile_work(report, {.shared_clock = shared_clock, .window = all}),
              tile_work(report, {.shared_clock = shared_clock}));
    EXPECT_EQ(profile_summary(report, {.shared_clock = shared_clock, .window = all}),
              profile_summary(report, {.shared_clock = shared_clock}));
  }
  // The exchange functions take no clock flag, so they are checked once, outside the loop.
  EXPECT_EQ(exchange_boundaries_in(report, all), exchange_boundaries(report));
  EXPECT_EQ(exchange_activity_summary_in(report, all), exchange_activity_summary(report));
}

TEST(WindowSplit, TwoHalvesShareTheWork) {
  const ProfileReport report = generate::generate_profile({.tiles = 12, .steps = 300, .seed = 6});
  for (const bool shared_clock : {false, true}) {
    SCOPED_TRACE(shared_clock);
    const QueryReport whole = query(report, Query{.shared_clock = shared_clock});
    // The split point is half the span plus 7; a span of 1000 cycles puts it at 507.
    const std::uint64_t middle = whole.profile_span_cycles / 2 + 7;
    // The two windows meet at middle: first sets only to and second only from, so together they
    // cover the whole time line.
    const Window first{.to = middle, .shared_clock = shared_clock};
    const Window second{.from = middle, .shared_clock = shared_clock};
    std::map<std::string, std::uint64_t> sum = work_by_group(query(report, Query{.shared_clock = shared_clock, .window = first}));
    // Names present in only one half enter the sum through operator[] starting at zero.
    for (const auto& [name, work] : work_by_group(query(report, Query{.shared_clock = shared_clock, .window = second}))) {
      sum[name] += work;
    }
    // Map equality also requires that no half produces a group the whole query lacks.
    EXPECT_EQ(sum, work_by_group(whole));

    const TileWorkReport all = tile_work(report, {.shared_clock = shared_clock});
    const TileWorkReport a = tile_work(report, {.shared_clock = shared_clock, .window = first});
    const TileWorkReport b = tile_work(report, {.shared_clock = shared_clock, .window = second});
    // Indexing a and b by t relies on windowed reports listing the same tiles in the same order as
    // the unwindowed one.
    for (std::size_t t = 0; t < all.tiles.size(); ++t) {
      EXPECT_EQ(a.tiles[t].idle_cycles + b.tiles[t].idle_cycles, all.tiles[t].idle_cycles);
      EXPECT_EQ(a.tiles[t].exchange_cycles + b.tiles[t].exchange_cycles, all.tiles[t].exchange_cycles);
    }
    const ProfileSummary sa = profile_summary(report, {.shared_clock = shared_clock, .window = first});
    const ProfileSummary sb = profile_summary(report, {.shared_clock = shared_clock, .window = second});
    const ProfileSummary s = profile_summary(report, {.shared_clock = shared_clock});
    EXPECT_EQ(sa.sampled_tile_cycles + sb.sampled_tile_cycles, s.sampled_tile_cycles);
    // The first window's span ends at the split, while the second keeps the profile's full span.
    EXPECT_EQ(sa.profile_span_cycles, middle);
    EXPECT_EQ(sb.profile_span_cycles, s.profile_span_cycles);

    // Event windows that reach across the split count on both sides, each its own part.
    const ExchangeActivitySummary ea = exchange_activity_summary_in(report, first);
    const ExchangeActivitySummary eb = exchange_activity_summary_in(report, second);
    const ExchangeActivitySummary e = exchange_activity_summary(report);
    EXPECT_EQ(ea.estimated_send_work_cycles + eb.estimated_send_work_cycles, e.estimated_send_work_cycles);
    EXPECT_EQ(ea.estimated_receive_work_cycles + eb.estimated_receive_work_cycles, e.estimated_receive_work_cycles);
    EXPECT_EQ(ea.estimated_idle_work_cycles + eb.estimated_idle_work_cycles, e.estimated_idle_work_cycles);
    // Only at least: a sample that straddles the split is counted in both halves.
    EXPECT_GE(ea.exchange_samples + eb.exchange_samples, e.exchange_samples);
  }
}

}  // namespace
