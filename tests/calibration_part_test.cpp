// Calibration in parts: any split, added and merged in any order, gives calibrate_profiles' result.
#include "builders.hpp"

#include <norq_profile/norq_profile.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>

namespace {

using namespace norq_test;

// Profiles with few kernels and shapes, so keys repeat across profiles and values within keys,
// plus merged calls (uniform or not) and steps calibration ignores.
ProfileReport random_profile(std::mt19937_64& random, std::uint64_t clock_hz) {
  const char* kernels[] = {"gemm", "norm", "add", ""};
  const char* shapes[] = {"8x8", "16x16", "32x8"};
  ProfileReport report{.clock_hz = clock_hz, .tiles = {}};
  // Between 1 and 4 tiles, numbered from 0.
  const std::size_t tiles = 1 + random() % 4;
  for (std::size_t t = 0; t < tiles; ++t) {
    TileProfile& tile = report.tiles.emplace_back(TileProfile{.physical_tile = static_cast<std::uint32_t>(t)});
    // A random 32-bit start lets the unsigned counters wrap past 2^32 inside a tile, so an end
    // cycle can be below its start cycle.
    std::uint32_t at = static_cast<std::uint32_t>(random());  // counters wrap
    const std::size_t samples = random() % 40;
    for (std::size_t i = 0; i < samples; ++i) {
      // One sample in five takes up to 2999 cycles and the rest under 40, so each key collects
      // both repeated short values and rare long ones.
      const std::uint32_t length = static_cast<std::uint32_t>(random() % 5 == 0 ? random() % 3000 : random() % 40);
      // About one sample in six is an exchange. The empty kernel is one of the four choices, so
      // the samples without a kernel get a key of their own.
      CycleSample s = plain(0, random() % 6 == 0 ? StepKind::Exchange : StepKind::Compute, kernels[random() % 4], at,
                            at + length);
      s.step.metadata = {{.name = "shape", .value = shapes[random() % 3]}};
      // Some samples say they stand for 1 to 4 merged calls, and some of those are also marked
      // uniform.
      if (random() % 4 == 0) s.step.metadata.push_back({.name = "invocations", .value = std::to_string(1 + random() % 4)});
      if (random() % 3 == 0) s.step.metadata.push_back({.name = "uniformInvocations", .value = "true"});
      tile.samples.push_back(std::move(s));
      // Leaves a gap of 0 to 6 cycles before the next sample, so the samples of a tile never
      // overlap.
      at += length + static_cast<std::uint32_t>(random() % 7);
    }
  }
  return report;
}

TEST(CalibrationPart, AnySplitAndOrderGivesTheWholeCalibration) {
  // A fixed seed makes any failure repeatable from the round number that the assertion prints.
  std::mt19937_64 random(20261212);
  for (int round = 0; round < 300; ++round) {
    std::vector<ProfileReport> reports(1 + random() % 7);
    for (ProfileReport& report : reports) report = random_profile(random, 1'000'000'000);
    // The reference result is calibrated from all the profiles at once.
    const CalibrationDatabase expected = calibrate_profiles(reports, "target", "build");

    // Profiles dealt into parts in a shuffled order, the parts merged in another.
    std::vector<std::size_t> order(reports.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    // From 1 part up to one part per profile. Profiles are dealt to parts at random, so some parts
    // may stay empty and the merges also cover empty parts.
    std::vector<CalibrationPart> parts(1 + random() % reports.size());
    for (std::size_t index : order) add_profile(parts[random() % parts.size()], reports[index]);
    std::shuffle(parts.begin(), parts.end(), random);
    while (parts.size() > 1) {
      const std::size_t from = random() % parts.size();
      // Draws from the size-1 other slots and steps past from, so into never equals from: with 3
      // parts and from 1, a draw of 1 becomes 2.
      std::size_t into = random() % (parts.size() - 1);
      if (into >= from) ++into;
      merge_parts(parts[into], parts[from]);
      // The source part is erased only after merge_parts has read it.
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(from));
    }
    ASSERT_EQ(finish_calibration(parts.front(), "target", "build"), expected) << "round " << round;
  }
}

TEST(CalibrationPart, KeepsDistinctValuesWithCounts) {
  CalibrationPart part;
  add_profile(part, {.clock_hz = 5,
                     .tiles = {tile(0, {plain(0, StepKind::Compute, "k", 0, 10), plain(0, StepKind::Compute, "k", 10, 20),
                                        plain(0, StepKind::Compute, "k", 20, 50)})}});
  ASSERT_EQ(part.keys.size(), 1u);
  // Each distinct cycle count is kept once with the number of samples that had it: 0-10 and 10-20
  // both give 10, and 20-50 gives 30.
  EXPECT_EQ(part.keys[0].counts, (std::vector<CycleCount>{{10, 2}, {30, 1}}));
  EXPECT_EQ(part.profile_count, 1u);
  EXPECT_EQ(part.clock_hz, 5u);
}

TEST(CalibrationPart, ClockAndEmptinessFailWithTheCalibrationMessages) {
  const ProfileReport slow{.clock_hz = 1, .tiles = {tile(0, {plain(0, StepKind::Compute, "k", 0, 10)})}};
  const ProfileReport fast{.clock_hz = 2, .tiles = {tile(0, {plain(0, StepKind::Compute, "k", 0, 10)})}};
  CalibrationPart part;
  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the
  // CalibrationError type.
  EXPECT_THROW(
      {
        try {
          (void)finish_calibration(part, "t", "b");
        } catch (const CalibrationError& error) {
          EXPECT_STREQ(error.what(), "at least one profile is required");
          throw;
        }
      },
      CalibrationError);
  add_profile(part, slow);
  // A snapshot taken after one good profile, to show that a refused profile or part changes
  // nothing.
  const CalibrationPart before = part;
  CalibrationPart other;
  add_profile(other, fast);
  // Adding a profile with another clock and merging a part with another clock must fail in the
  // same way.
  for (auto attempt : {std::function<void()>([&] { add_profile(part, fast); }),
                       std::function<void()>([&] { merge_parts(part, other); })}) {
    try {
      attempt();
      ADD_FAILURE() << "a second clock was accepted";
    } catch (const CalibrationError& error) {
      EXPECT_STREQ(error.what(), "profile clock frequencies differ");
    }
    EXPECT_EQ(part, before);  // nothing half-added
  }
  merge_parts(part, CalibrationPart{});  // an empty part has no clock to disagree with
  EXPECT_EQ(part, before);
}

}  // namespace
