#include <norq_profile_report/report.hpp>

#include <norq_profile/norq_profile.hpp>

#include "builders.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace norq_profile;
using norq_profile::report::chrome_trace_json;
using norq_profile::report::TraceOptions;

struct Slice {
  std::string name;
  double ts = 0;
  double dur = 0;
  std::string details;  // minified JSON of the category and arguments, when written
};

// What otherData says about what was written and what was left out.
struct Note {
  std::string time_line;
  std::uint64_t crop_cycles = 0;
  std::uint64_t samples = 0;
  std::uint64_t samples_left_out = 0;
  std::string tile_filter;
  std::uint64_t tiles_left_out = 0;

  friend bool operator==(const Note&, const Note&) = default;
};

struct Trace {
  std::map<std::int64_t, std::string> track_names;  // tid -> name
  std::map<std::int64_t, std::vector<Slice>> slices;
  std::string other;
  Note note;
};

Trace parse(const std::string& json) {
  simdjson::dom::parser parser;
  const simdjson::dom::element document = parser.parse(json);
  const simdjson::dom::element other = document["otherData"];
  Trace trace;
  trace.other = simdjson::minify(other);
  trace.note = {std::string(std::string_view(other["time_line"])), std::uint64_t(other["crop_cycles"]),
                std::uint64_t(other["samples"]),  std::uint64_t(other["samples_left_out"]),
                std::string(std::string_view(other["tile_filter"])), std::uint64_t(other["tiles_left_out"])};
  for (const simdjson::dom::element event : document["traceEvents"].get_array()) {
    const std::string_view phase = event["ph"];
    EXPECT_EQ(std::int64_t(event["pid"]), 1);
    const std::int64_t tid = event["tid"];
    if (phase == "M") {
      if (std::string_view(event["name"]) == "thread_name") trace.track_names[tid] = std::string(event["args"]["name"]);
      continue;
    }
    EXPECT_EQ(phase, "X");
    Slice slice{std::string(std::string_view(event["name"])), double(event["ts"]), double(event["dur"]), {}};
    if (event["args"].error() == simdjson::SUCCESS) {
      slice.details = "{\"cat\":" + simdjson::minify(event["cat"]) + ",\"args\":" + simdjson::minify(event["args"]) + "}";
    }
    trace.slices[tid].push_back(std::move(slice));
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

// Tile 7 listed twice, tile 9 without samples, a counter wrap, repeated and malformed metadata.
ProfileReport small_profile(std::uint64_t clock_hz) {
  CycleSample exchange = step(StepKind::Exchange, "exchange \"x\"", "", 4'294'967'286u, 10);  // wraps
  exchange.step.phase = 3;
  exchange.step.epoch = 1;
  exchange.step.exchange_event_cycles = 12;
  CycleSample gemm = step(StepKind::Compute, "matmul", "gemm", 10, 40);
  gemm.step.metadata = {{"block", "1"}, {"block", "2"}, {"bad\xFF", "v"}};
  return {.clock_hz = clock_hz,
          .tiles = {norq_test::tile(7, {exchange, gemm}),
                    norq_test::tile(2, {step(StepKind::Compute, "", "", 0, 5), step(StepKind::Idle, "", "", 5, 5)}),
                    norq_test::tile(7, {step(StepKind::Compute, "op", "k", 20, 30)}),
                    norq_test::tile(9, {})}};
}

// The whole text, one event a line: only what a viewer draws. Offsets 0, 20, 10, 15 and 30 and
// lengths 20, 30, 5, 0 and 10 cycles at 1.85 GHz, to the 0.0001 us that tells cycles apart.
TEST(ChromeTrace, TinyProfileGivesTheCompactText) {
  EXPECT_EQ(
      chrome_trace_json(small_profile(1'850'000'000), {.shared_clock = true}),
      R"({"displayTimeUnit":"ns","otherData":{"generator":"norq-profile","clock_hz":1850000000,"tiles":4,"samples":5,)"
      R"("time_unit":"microseconds","time_resolution_us":0.0001,"time_line":"shared clock","crop_cycles":0,)"
      R"j("samples_left_out":0,"tile_filter":"all","tiles_left_out":0,"window":"the whole run","details":false},"traceEvents":[
{"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"norq profile"}},
{"ph":"M","name":"thread_name","pid":1,"tid":7,"args":{"name":"tile 7"}},
{"ph":"M","name":"thread_sort_index","pid":1,"tid":7,"args":{"sort_index":0}},
{"ph":"X","name":"exchange \"x\"","pid":1,"tid":7,"ts":0,"dur":0.0108},
{"ph":"X","name":"gemm","pid":1,"tid":7,"ts":0.0108,"dur":0.0162},
{"ph":"M","name":"thread_name","pid":1,"tid":2,"args":{"name":"tile 2"}},
{"ph":"M","name":"thread_sort_index","pid":1,"tid":2,"args":{"sort_index":1}},
{"ph":"X","name":"compute","pid":1,"tid":2,"ts":0.0054,"dur":0.0027},
{"ph":"X","name":"idle","pid":1,"tid":2,"ts":0.0081,"dur":0},
{"ph":"M","name":"thread_name","pid":1,"tid":10,"args":{"name":"tile 7 (listed 2 times)"}},
{"ph":"M","name":"thread_sort_index","pid":1,"tid":10,"args":{"sort_index":2}},
{"ph":"X","name":"k","pid":1,"tid":10,"ts":0.0162,"dur":0.0054},
{"ph":"M","name":"thread_name","pid":1,"tid":9,"args":{"name":"tile 9"}},
{"ph":"M","name":"thread_sort_index","pid":1,"tid":9,"args":{"sort_index":3}}
]}
)j");
}

TEST(ChromeTrace, DetailsGiveEverySliceItsSamplesArguments) {
  const Trace trace = parse(chrome_trace_json(small_profile(1'000'000), {.shared_clock = true, .details = true}));
  EXPECT_NE(trace.other.find("\"details\":true"), std::string::npos);
  const Slice& exchange = trace.slices.at(7)[0];
  EXPECT_EQ(exchange.details,
            R"({"cat":"exchange","args":{"kind":"exchange","operation":"exchange \"x\"","kernel":"","phase":3,"epoch":1,)"
            R"("cycles":20,"start_offset_cycles":0,"exchange_event_cycles":12}})");
  // A repeated metadata name is numbered, and bad UTF-8 becomes U+FFFD.
  EXPECT_NE(trace.slices.at(7)[1].details.find(R"j("metadata":{"block":"1","block (2)":"2","bad)j" "\xEF\xBF\xBD" R"j(":"v"})j"),
            std::string::npos)
      << trace.slices.at(7)[1].details;
  EXPECT_EQ(trace.slices.at(2)[1].details,
            R"({"cat":"idle","args":{"kind":"idle","operation":"","kernel":"","phase":0,"epoch":0,"cycles":0,)"
            R"("start_offset_cycles":15}})");
  // Without them a slice is its name, track and times only.
  EXPECT_EQ(parse(chrome_trace_json(small_profile(1'000'000), {.shared_clock = true})).slices.at(7)[0].details, "");
}

TEST(ChromeTrace, UnknownClockWritesCyclesAndSaysSo) {
  const Trace trace = parse(chrome_trace_json(small_profile(0), {.shared_clock = true}));
  EXPECT_NE(trace.other.find("\"time_unit\":\"cycles (clock frequency unknown)\",\"time_resolution_us\":1,"),
            std::string::npos)
      << trace.other;
  EXPECT_EQ(trace.slices.at(7)[1].ts, 20.0);
  EXPECT_EQ(trace.slices.at(7)[1].dur, 30.0);
}

TEST(ChromeTrace, EmptyProfileIsAValidTrace) {
  const Trace none = parse(chrome_trace_json({}));
  EXPECT_EQ(none.note, (Note{.time_line = "cropped", .tile_filter = "all"}));
  EXPECT_TRUE(none.track_names.empty());
  EXPECT_TRUE(none.slices.empty());
  const Trace silent = parse(chrome_trace_json({.clock_hz = 5, .tiles = {norq_test::tile(1, {})}}));
  EXPECT_EQ(silent.track_names.size(), 1u);
  EXPECT_TRUE(silent.slices.empty());
}

// Only the listed tiles get tracks, each where it would be without a filter; otherData says how
// many listings were left out and which tiles were asked for.
TEST(ChromeTrace, TileFilterKeepsTheListedTracksAndNamesWhatItLeftOut) {
  struct Case {
    std::set<std::uint32_t> tiles;
    std::vector<std::int64_t> tracks;  // tids written
    std::string filter;
    std::uint64_t tiles_left_out;
    std::uint64_t samples_left_out;
  };
  const std::vector<Case> cases = {
      {{}, {2, 7, 9, 10}, "all", 0, 0},
      // Both listings of tile 7 go together, the second keeping its own track.
      {{7}, {7, 10}, "7", 2, 2},
      {{2, 9}, {2, 9}, "2,9", 2, 3},
      // Tiles the profile lacks are part of the filter but leave nothing out themselves.
      {{0, 1, 2, 3, 7, 8, 9, 4000}, {2, 7, 9, 10}, "0-3,7-9,4000", 0, 0},
      {{5}, {}, "5", 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const Trace trace = parse(chrome_trace_json(small_profile(1'000'000), {.shared_clock = true, .tiles = c.tiles}));
    EXPECT_EQ(trace.note, (Note{.time_line = "shared clock",
                                .samples = 5,
                                .samples_left_out = c.samples_left_out,
                                .tile_filter = c.filter,
                                .tiles_left_out = c.tiles_left_out}));
    std::vector<std::int64_t> tracks;
    for (const auto& [tid, name] : trace.track_names) tracks.push_back(tid);
    EXPECT_EQ(tracks, c.tracks);
    for (const auto& [tid, slices] : trace.slices) EXPECT_TRUE(trace.track_names.contains(tid)) << tid;
  }
}

// Offsets on the shared clock: tile 7's exchange 0-20 and gemm 20-50, tile 2's compute 10-15 and
// idle at 15, tile 7's second listing 30-40. At 1 MHz a cycle is a microsecond.
TEST(ChromeTrace, WindowCutsSlicesAtItsEdgesAndSaysWhatItCovers) {
  const Window window{.from = 18, .to = 35, .shared_clock = true};
  const Trace trace = parse(chrome_trace_json(small_profile(1'000'000), {.shared_clock = true, .window = window}));
  EXPECT_EQ(trace.note.samples_left_out, 2u);
  EXPECT_NE(trace.other.find("\"window\":\"offsets 18 to 35 on the shared clock\""), std::string::npos) << trace.other;
  ASSERT_EQ(trace.slices.at(7).size(), 2u);
  EXPECT_DOUBLE_EQ(trace.slices.at(7)[0].ts, 18.0);
  EXPECT_DOUBLE_EQ(trace.slices.at(7)[0].dur, 2.0);
  EXPECT_DOUBLE_EQ(trace.slices.at(7)[1].ts, 20.0);
  EXPECT_DOUBLE_EQ(trace.slices.at(7)[1].dur, 15.0);
  ASSERT_EQ(trace.slices.at(10).size(), 1u);
  EXPECT_DOUBLE_EQ(trace.slices.at(10)[0].dur, 5.0);
  EXPECT_FALSE(trace.slices.contains(2));

  const Trace epoch = parse(chrome_trace_json(small_profile(1'000'000), {.shared_clock = true, .window = {.epoch = 1}}));
  EXPECT_EQ(epoch.note.samples_left_out, 4u);
  ASSERT_EQ(epoch.slices.size(), 1u);
  EXPECT_EQ(epoch.slices.at(7)[0].name, "exchange \"x\"");
}

// Long names and metadata, so that single events outgrow the smaller chunk limits.
ProfileReport wordy_profile() {
  ProfileReport profile{.clock_hz = 1'330'000'000};
  for (std::uint32_t t = 0; t < 6; ++t) {
    std::vector<CycleSample> samples;
    for (std::uint32_t s = 0; s < 50; ++s) {
      CycleSample sample = step(StepKind::Compute, std::string(40 + s * 3, 'o'), numbered("kernel ", s % 4),
                                100 * s + t, 100 * s + t + 90);
      sample.step.metadata = {{"shape", std::string(s * 5, 'x')}, {"block", std::to_string(s)}};
      samples.push_back(std::move(sample));
    }
    profile.tiles.push_back(norq_test::tile(t, std::move(samples)));
  }
  return profile;
}

// The string is the concatenation of the streamed chunks, whatever their size; each chunk stays
// within the limit unless it holds a single event.
TEST(ChromeTrace, StreamedInChunksGivesTheSameTextInBoundedPieces) {
  const ProfileReport profile = wordy_profile();
  for (const bool details : {false, true}) {
    const TraceOptions options{.tiles = {0, 2, 3, 5}, .details = details};
    const std::string whole = chrome_trace_json(profile, options);
    for (const std::size_t limit : {std::size_t{1}, std::size_t{7}, std::size_t{300}, std::size_t{4096},
                                    report::trace_chunk_bytes}) {
      SCOPED_TRACE(testing::Message() << "details " << details << ", chunks of " << limit);
      std::string joined;
      std::size_t calls = 0;
      report::write_chrome_trace(
          profile, options,
          [&](std::string_view chunk) {
            ++calls;
            EXPECT_FALSE(chunk.empty());
            // One event a line.
            const std::size_t first_event = chunk.find("\n{");
            const bool one_event = first_event == std::string_view::npos ||
                                   chunk.find("\n{", first_event + 1) == std::string_view::npos;
            EXPECT_TRUE(chunk.size() <= limit || one_event) << chunk.size() << ": " << chunk.substr(0, 80);
            joined.append(chunk);
          },
          limit);
      EXPECT_EQ(joined, whole);
      if (limit < 300) {
        EXPECT_GT(calls, 200u);  // handed over as it is made, not at the end
      }
    }
  }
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
    double ts;
    double dur;
  };
  struct Case {
    bool shared_clock;
    std::set<std::uint32_t> tiles;
    Note note;
    std::vector<Expected> slices;
  };
  const std::vector<Case> cases = {
      // Wholly inside the entry period: left out, whether it ends before the crop, at it, or has
      // no length. Straddling it: starts at 0 with its part after the crop. Empty at the crop: kept.
      {false,
       {},
       {.time_line = "cropped", .crop_cycles = 50, .samples = 7, .samples_left_out = 3, .tile_filter = "all"},
       {{5, "straddle", 0, 30}, {5, "after", 30, 20}, {1, "edge", 0, 0}, {1, "late", 0, 20}}},
      {true,
       {},
       {.time_line = "shared clock", .samples = 7, .tile_filter = "all"},
       {{0, "before", 0, 40},
        {0, "marker", 40, 0},
        {0, "until crop", 40, 10},
        {5, "straddle", 20, 60},
        {5, "after", 80, 20},
        {1, "edge", 50, 0},
        {1, "late", 50, 20}}},
      // The crop is the profile's, whichever tiles are written; the samples left out add up.
      {false,
       {0, 1},
       {.time_line = "cropped",
        .crop_cycles = 50,
        .samples = 7,
        .samples_left_out = 5,
        .tile_filter = "0-1",
        .tiles_left_out = 1},
       {{1, "edge", 0, 0}, {1, "late", 0, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note.time_line + " " + c.note.tile_filter);
    const Trace trace =
        parse(chrome_trace_json(staggered_entries(), {.shared_clock = c.shared_clock, .tiles = c.tiles}));
    EXPECT_EQ(trace.note, c.note);
    // A tile whose samples are all left out keeps its track.
    EXPECT_EQ(trace.track_names.size(), 3 - c.note.tiles_left_out);
    std::vector<Expected> written;
    for (const auto& [tid, slices] : trace.slices) {
      for (const Slice& slice : slices) written.push_back({tid, slice.name, slice.ts, slice.dur});
    }
    const auto key = [](const Expected& e) { return std::tie(e.tile, e.ts, e.name, e.dur); };
    std::vector<Expected> expected = c.slices;
    std::sort(expected.begin(), expected.end(), [&](const Expected& a, const Expected& b) { return key(a) < key(b); });
    std::sort(written.begin(), written.end(), [&](const Expected& a, const Expected& b) { return key(a) < key(b); });
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(key(written[i]), key(expected[i])) << i;
  }
}

// Many tiles whose entries are skewed and whose counters wrap, a third of the samples starting
// where the one before ends.
ProfileReport skewed_profile(std::uint64_t clock_hz) {
  ProfileReport profile{.clock_hz = clock_hz};
  for (std::uint32_t t = 0; t < 24; ++t) {
    std::vector<CycleSample> samples;
    std::uint32_t at = 4'294'000'000u + t * 977u;
    for (std::uint32_t s = 0; s < 150; ++s) {
      const std::uint32_t length = 1 + (s * 7919u + t * 104729u) % 5000u;
      const StepKind kind = s % 4 == 3 ? StepKind::Exchange : StepKind::Compute;
      samples.push_back(step(kind, numbered("op", s % 9), kind == StepKind::Compute ? numbered("k", s % 5) : "",
                             at, at + length));
      at += length + s % 3;
    }
    profile.tiles.push_back(norq_test::tile(1000 + t, std::move(samples)));
  }
  return profile;
}

// The digits after the point of every "ts" in the text, at most.
std::size_t most_start_decimals(const std::string& json) {
  std::size_t most = 0;
  for (std::size_t at = json.find("\"ts\":"); at != std::string::npos; at = json.find("\"ts\":", at + 1)) {
    const std::size_t end = json.find(',', at);
    const std::size_t point = json.find('.', at);
    if (point < end) most = std::max(most, end - point - 1);
  }
  return most;
}

// On either time line and at any clock up to a terahertz, every sample the query sees is a slice
// on its tile's track whose start and end give back its offsets exactly at the clock, with
// starts no longer than the resolution needs; and as a viewer adds them in doubles, no slice ends
// after the next one on its track starts.
TEST(ChromeTrace, TimesGiveBackTheQueryOffsetsToTheCycleAndNeverOverlap) {
  struct Clock {
    std::uint64_t hz;
    std::string resolution;
  };
  const std::vector<Clock> clocks = {{0, "1"},          {1, "1"},         {999'999, "1"},         {1'000'000, "1"},
                                     {1'000'001, "0.1"}, {1'000'000'007, "0.0001"}, {1'330'000'000, "0.0001"},
                                     {1'850'000'000, "0.0001"}, {1'000'000'000'000, "0.000001"}};
  for (const Clock& clock : clocks) {
    const ProfileReport profile = skewed_profile(clock.hz);
    std::size_t sample_count = 0;
    for (const TileProfile& tile : profile.tiles) sample_count += tile.samples.size();
    for (const bool shared_clock : {false, true}) {
      SCOPED_TRACE(testing::Message() << clock.hz << " Hz, " << (shared_clock ? "shared clock" : "cropped"));
      const std::string json = chrome_trace_json(profile, {.shared_clock = shared_clock});
      const Trace trace = parse(json);
      EXPECT_NE(json.find("\"time_resolution_us\":" + clock.resolution + ","), std::string::npos) << trace.other;
      const std::size_t point = clock.resolution.find('.');
      EXPECT_LE(most_start_decimals(json), point == std::string::npos ? 0 : clock.resolution.size() - point - 1);

      const QueryReport query =
          norq_profile::query(profile, {.shared_clock = shared_clock, .sample_limit = sample_count});
      std::map<std::int64_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> seen;  // tile -> start, end
      for (const SampleRecord& sample : query.samples) {
        seen[sample.physical_tile].emplace_back(sample.offset, sample.offset + sample.duration);
      }
      const long double cycles_per_us = clock.hz == 0 ? 1.0L : static_cast<long double>(clock.hz) / 1e6L;
      const auto cycles = [&](double us) { return static_cast<std::uint64_t>(std::llround(us * cycles_per_us)); };
      std::size_t written = 0;
      for (const TileProfile& tile : profile.tiles) {
        auto& expected = seen[tile.physical_tile];
        std::sort(expected.begin(), expected.end());
        const std::vector<Slice>& slices = trace.slices.at(tile.physical_tile);
        ASSERT_EQ(slices.size(), expected.size()) << tile.physical_tile;
        written += slices.size();
        for (std::size_t i = 0; i < slices.size(); ++i) {
          // Samples follow each other on a tile, so profile order is offset order.
          EXPECT_EQ(std::pair(cycles(slices[i].ts), cycles(slices[i].ts + slices[i].dur)), expected[i])
              << tile.physical_tile << " #" << i;
          if (i > 0) {
            EXPECT_LE(slices[i - 1].ts + slices[i - 1].dur, slices[i].ts) << tile.physical_tile << " #" << i;
          }
        }
      }
      EXPECT_EQ(trace.note.samples_left_out, sample_count - written);
      if (shared_clock) {
        EXPECT_EQ(written, sample_count);
      } else {
        EXPECT_GT(trace.note.samples_left_out, 0u);  // the fixture's entries are skewed enough to lose some
      }
    }
  }
}

}  // namespace
