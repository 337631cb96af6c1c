#include <norq_profile_report/report.hpp>

#include <norq_profile/norq_profile.hpp>

#include "builders.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace norq_profile;
using norq_profile::report::chrome_trace_json;

struct Slice {
  std::string name;
  std::string category;
  double ts = 0;
  double dur = 0;
  std::uint64_t offset = 0;  // the start_offset_cycles argument
  std::uint64_t cycles = 0;  // the cycles argument
  std::string args;          // minified JSON of the arguments
};

// What otherData says about the time line.
struct TimeLine {
  std::string name;
  std::uint64_t crop_cycles = 0;
  std::uint64_t samples = 0;
  std::uint64_t samples_left_out = 0;

  friend bool operator==(const TimeLine&, const TimeLine&) = default;
};

struct Trace {
  std::map<std::int64_t, std::string> track_names;  // tid -> name
  std::map<std::int64_t, std::vector<Slice>> slices;
  std::string other;
  TimeLine time_line;
};

Trace parse(const std::string& json) {
  simdjson::dom::parser parser;
  const simdjson::dom::element document = parser.parse(json);
  Trace trace;
  trace.other = simdjson::minify(document["otherData"]);
  trace.time_line = {std::string(std::string_view(document["otherData"]["time_line"])),
                     std::uint64_t(document["otherData"]["crop_cycles"]), std::uint64_t(document["otherData"]["samples"]),
                     std::uint64_t(document["otherData"]["samples_left_out"])};
  for (const simdjson::dom::element event : document["traceEvents"].get_array()) {
    const std::string_view phase = event["ph"];
    EXPECT_EQ(std::int64_t(event["pid"]), 1);
    const std::int64_t tid = event["tid"];
    if (phase == "M") {
      if (std::string_view(event["name"]) == "thread_name") trace.track_names[tid] = std::string(event["args"]["name"]);
      continue;
    }
    EXPECT_EQ(phase, "X");
    trace.slices[tid].push_back({std::string(std::string_view(event["name"])), std::string(std::string_view(event["cat"])),
                                 double(event["ts"]), double(event["dur"]),
                                 std::uint64_t(event["args"]["start_offset_cycles"]),
                                 std::uint64_t(event["args"]["cycles"]), simdjson::minify(event["args"])});
  }
  return trace;
}

CycleSample step(StepKind kind, std::string operation, std::string kernel, std::uint32_t start, std::uint32_t end) {
  return {.step = {.operation = std::move(operation), .kind = kind, .kernel = std::move(kernel)},
          .start_cycle = start,
          .end_cycle = end};
}

std::string numbered(std::string_view prefix, std::uint32_t n) {
  std::string name(prefix);
  name += std::to_string(n);
  return name;
}

// One microsecond per cycle keeps the expected times exact.
ProfileReport small_profile() {
  CycleSample exchange = step(StepKind::Exchange, "exchange \"x\"", "", 4'294'967'286u, 10);  // wraps
  exchange.step.phase = 3;
  exchange.step.epoch = 1;
  exchange.step.exchange_event_cycles = 12;
  CycleSample gemm = step(StepKind::Compute, "matmul", "gemm", 10, 40);
  gemm.step.metadata = {{"block", "1"}, {"block", "2"}, {"bad\xFF", "v"}};
  return {.clock_hz = 1'000'000,
          .tiles = {norq_test::tile(7, {exchange, gemm}),
                    norq_test::tile(2, {step(StepKind::Compute, "", "", 0, 5), step(StepKind::Idle, "", "", 5, 5)}),
                    norq_test::tile(7, {step(StepKind::Compute, "op", "k", 20, 30)}),
                    norq_test::tile(9, {})}};
}

TEST(ChromeTrace, SmallProfileGivesOneSlicePerSampleOnItsTileTrack) {
  const Trace trace = parse(chrome_trace_json(small_profile(), {.shared_clock = true}));
  EXPECT_EQ(trace.time_line, (TimeLine{.name = "shared clock", .crop_cycles = 0, .samples = 5, .samples_left_out = 0}));
  ASSERT_EQ(trace.track_names.size(), 4u);
  EXPECT_EQ(trace.track_names.at(7), "tile 7");
  EXPECT_EQ(trace.track_names.at(2), "tile 2");
  EXPECT_EQ(trace.track_names.at(9), "tile 9");
  // The second listing of tile 7 gets a track of its own past the largest tile number.
  EXPECT_EQ(trace.track_names.at(10), "tile 7 (listed 2 times)");

  ASSERT_EQ(trace.slices.at(7).size(), 2u);
  const Slice& exchange = trace.slices.at(7)[0];
  EXPECT_EQ(exchange.name, "exchange \"x\"");  // no kernel: named by operation
  EXPECT_EQ(exchange.category, "exchange");
  EXPECT_EQ(exchange.ts, 0.0);   // the origin is this wrapped entry
  EXPECT_EQ(exchange.dur, 20.0);  // across the counter wrap
  EXPECT_EQ(exchange.args,
            R"({"kind":"exchange","operation":"exchange \"x\"","kernel":"","phase":3,"epoch":1,"cycles":20,)"
            R"("start_offset_cycles":0,"exchange_event_cycles":12})");
  const Slice& gemm = trace.slices.at(7)[1];
  EXPECT_EQ(gemm.name, "gemm");
  EXPECT_EQ(gemm.ts, 20.0);
  EXPECT_EQ(gemm.dur, 30.0);
  EXPECT_NE(gemm.args.find(R"j("metadata":{"block":"1","block (2)":"2","bad)j" "\xEF\xBF\xBD" R"j(":"v"})j"),
            std::string::npos)
      << gemm.args;

  ASSERT_EQ(trace.slices.at(2).size(), 2u);
  EXPECT_EQ(trace.slices.at(2)[0].name, "compute");  // neither kernel nor operation
  EXPECT_EQ(trace.slices.at(2)[0].ts, 10.0);
  EXPECT_EQ(trace.slices.at(2)[0].dur, 5.0);
  EXPECT_EQ(trace.slices.at(2)[1].name, "idle");
  EXPECT_EQ(trace.slices.at(2)[1].dur, 0.0);
  ASSERT_EQ(trace.slices.at(10).size(), 1u);
  EXPECT_EQ(trace.slices.at(10)[0].ts, 30.0);
  EXPECT_FALSE(trace.slices.contains(9));
}

TEST(ChromeTrace, UnknownClockWritesCyclesAndSaysSo) {
  ProfileReport profile = small_profile();
  profile.clock_hz = 0;
  const Trace trace = parse(chrome_trace_json(profile, {.shared_clock = true}));
  EXPECT_NE(trace.other.find("\"time_unit\":\"cycles (clock frequency unknown)\""), std::string::npos);
  EXPECT_EQ(trace.slices.at(7)[1].ts, 20.0);
  EXPECT_EQ(trace.slices.at(7)[1].dur, 30.0);
}

TEST(ChromeTrace, EmptyProfileIsAValidTrace) {
  const Trace none = parse(chrome_trace_json({}));
  EXPECT_EQ(none.time_line, (TimeLine{.name = "cropped", .crop_cycles = 0, .samples = 0, .samples_left_out = 0}));
  EXPECT_TRUE(none.track_names.empty());
  EXPECT_TRUE(none.slices.empty());
  const Trace silent = parse(chrome_trace_json({.clock_hz = 5, .tiles = {norq_test::tile(1, {})}}));
  EXPECT_EQ(silent.track_names.size(), 1u);
  EXPECT_TRUE(silent.slices.empty());
}

// Tile 0 enters at 100, tile 5 at 120 and tile 1 at 150: the crop is 50 cycles. One cycle is a
// microsecond.
ProfileReport staggered_entries() {
  return {.clock_hz = 1'000'000,
          .tiles = {norq_test::tile(0, {step(StepKind::Compute, "before", "", 100, 140),
                                        step(StepKind::Idle, "marker", "", 140, 140),
                                        step(StepKind::Synchronization, "until crop", "", 140, 150)}),
                    norq_test::tile(5, {step(StepKind::Compute, "straddle", "", 120, 180),
                                        step(StepKind::Exchange, "after", "", 180, 200)}),
                    norq_test::tile(1, {step(StepKind::Idle, "edge", "", 150, 150),
                                        step(StepKind::Compute, "late", "", 150, 170)})}};
}

TEST(ChromeTrace, EntryPeriodIsCutAwayUnlessTheClockIsShared) {
  struct Expected {
    std::int64_t tile;
    std::string name;
    std::uint64_t offset;
    std::uint64_t cycles;
  };
  struct Case {
    bool shared_clock;
    TimeLine time_line;
    std::vector<Expected> slices;
  };
  const std::vector<Case> cases = {
      // Wholly inside the entry period: left out, whether it ends before the crop, at it, or has
      // no length. Straddling it: starts at 0 with its part after the crop. Empty at the crop: kept.
      {false,
       {.name = "cropped", .crop_cycles = 50, .samples = 7, .samples_left_out = 3},
       {{5, "straddle", 0, 30}, {5, "after", 30, 20}, {1, "edge", 0, 0}, {1, "late", 0, 20}}},
      {true,
       {.name = "shared clock", .crop_cycles = 0, .samples = 7, .samples_left_out = 0},
       {{0, "before", 0, 40},
        {0, "marker", 40, 0},
        {0, "until crop", 40, 10},
        {5, "straddle", 20, 60},
        {5, "after", 80, 20},
        {1, "edge", 50, 0},
        {1, "late", 50, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time_line.name);
    const Trace trace = parse(chrome_trace_json(staggered_entries(), {.shared_clock = c.shared_clock}));
    EXPECT_EQ(trace.time_line, c.time_line);
    EXPECT_EQ(trace.track_names.size(), 3u);  // a tile whose samples are all left out keeps its track
    std::vector<Expected> written;
    for (const auto& [tid, slices] : trace.slices) {
      for (const Slice& slice : slices) {
        EXPECT_EQ(slice.ts, static_cast<double>(slice.offset)) << slice.name;
        EXPECT_EQ(slice.dur, static_cast<double>(slice.cycles)) << slice.name;
        written.push_back({tid, slice.name, slice.offset, slice.cycles});
      }
    }
    const auto key = [](const Expected& e) { return std::tie(e.tile, e.offset, e.name, e.cycles); };
    std::vector<Expected> expected = c.slices;
    std::sort(expected.begin(), expected.end(), [&](const Expected& a, const Expected& b) { return key(a) < key(b); });
    std::sort(written.begin(), written.end(), [&](const Expected& a, const Expected& b) { return key(a) < key(b); });
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(key(written[i]), key(expected[i])) << i;
  }
}

// A realistic clock and many tiles whose entries are skewed and whose counters wrap: on either
// time line every sample the query sees is a slice at the query's offset, converted with the clock,
// in profile order on its tile's track.
TEST(ChromeTrace, SlicesSitAtTheQueryOffsetsOnARealClock) {
  ProfileReport profile{.clock_hz = 1'850'000'000};
  std::size_t sample_count = 0;
  for (std::uint32_t t = 0; t < 40; ++t) {
    std::vector<CycleSample> samples;
    std::uint32_t at = 4'294'000'000u + t * 977u;
    for (std::uint32_t s = 0; s < 200; ++s) {
      const std::uint32_t length = 1 + (s * 7919u + t * 104729u) % 5000u;
      const StepKind kind = s % 4 == 3 ? StepKind::Exchange : StepKind::Compute;
      samples.push_back(step(kind, numbered("op", s % 9), kind == StepKind::Compute ? numbered("k", s % 5) : "",
                             at, at + length));
      at += length + s % 3;
    }
    sample_count += samples.size();
    profile.tiles.push_back(norq_test::tile(1000 + t, std::move(samples)));
  }
  const double us_per_cycle = 1e6 / 1.85e9;
  for (const bool shared_clock : {false, true}) {
    SCOPED_TRACE(shared_clock ? "shared clock" : "cropped");
    Trace trace = parse(chrome_trace_json(profile, {.shared_clock = shared_clock}));
    const QueryReport query =
        norq_profile::query(profile, {.shared_clock = shared_clock, .sample_limit = sample_count});
    std::map<std::int64_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> seen;  // tile -> offset, cycles
    for (const SampleRecord& sample : query.samples) seen[sample.physical_tile].emplace_back(sample.offset, sample.duration);

    std::size_t written = 0;
    for (const TileProfile& tile : profile.tiles) {
      ASSERT_EQ(trace.track_names.at(tile.physical_tile), "tile " + std::to_string(tile.physical_tile));
      auto& expected = seen[tile.physical_tile];
      std::sort(expected.begin(), expected.end());
      const std::vector<Slice>& slices = trace.slices[tile.physical_tile];
      ASSERT_EQ(slices.size(), expected.size()) << tile.physical_tile;
      written += slices.size();
      for (std::size_t i = 0; i < slices.size(); ++i) {
        // Samples follow each other on a tile, so profile order is offset order.
        EXPECT_EQ(std::pair(slices[i].offset, slices[i].cycles), expected[i]) << tile.physical_tile << " #" << i;
        EXPECT_DOUBLE_EQ(slices[i].ts, static_cast<double>(expected[i].first) * us_per_cycle);
        EXPECT_DOUBLE_EQ(slices[i].dur, static_cast<double>(expected[i].second) * us_per_cycle);
      }
    }
    EXPECT_EQ(trace.time_line.samples_left_out, sample_count - written);
    if (shared_clock) {
      EXPECT_EQ(written, sample_count);
    } else {
      EXPECT_GT(trace.time_line.samples_left_out, 0u);  // the fixture's entries are skewed enough to lose some
    }
  }
}

}  // namespace
