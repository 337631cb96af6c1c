/*
 * Runs norq_invariants::check_all over profile reports and expects no faults, printing
 * faults.text() when a check fails. A parameterised suite builds each report with generate_profile
 * from a tuple of tile count, steps per tile, seed and shape, covering both Regular and Irregular
 * shapes. A second test feeds hand-built reports whose shapes the generator does not produce, so
 * the checks are exercised on degenerate input as well.
 */
#include "invariants/invariants.hpp"

#include <norq_profile_generate/generate.hpp>

#include <gtest/gtest.h>

#include <builders.hpp>

#include <tuple>

namespace {

using norq_profile::generate::GenerateOptions;
using norq_profile::generate::generate_profile;
using norq_profile::generate::Shape;

// tiles, steps per tile, seed, shape
class GeneratedProfile
    : public ::testing::TestWithParam<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, Shape>> {};

TEST_P(GeneratedProfile, EveryAnalysisKeepsItsInvariants) {
  // The binding order follows the tuple parameter, and the four values go unchanged into the
  // generator's designated initialiser.
  const auto [tiles, steps, seed, shape] = GetParam();
  const auto report = generate_profile({.tiles = tiles, .steps = steps, .seed = seed, .shape = shape});
  const auto faults = norq_invariants::check_all(report);
  // Streaming faults.text() after the expectation shows every broken invariant only when the
  // report has faults.
  EXPECT_TRUE(faults.empty()) << faults.text();
  // Guards against checks that hold only because there was nothing to check.
  EXPECT_FALSE(norq_profile::exchange_boundaries(report).empty());
  // An empty brace list passes a default Query, so this asks for the profile's default grouping
  // with no window.
  EXPECT_FALSE(norq_profile::query(report, {}).groups.empty());
}

// Each tuple becomes one test instance; the Irregular list includes a tiny case of 3 tiles by 5
// steps, and a single tile of 60 steps is run in both shapes.
INSTANTIATE_TEST_SUITE_P(
    Seeds, GeneratedProfile,
    ::testing::Values(std::tuple{1u, 60u, 1u, Shape::Regular}, std::tuple{2u, 200u, 2u, Shape::Regular},
                      std::tuple{7u, 150u, 3u, Shape::Regular}, std::tuple{16u, 200u, 4u, Shape::Regular},
                      std::tuple{16u, 400u, 1234u, Shape::Regular}, std::tuple{48u, 120u, 99u, Shape::Regular},
                      std::tuple{128u, 40u, 20240611u, Shape::Regular}, std::tuple{1u, 60u, 1u, Shape::Irregular},
                      std::tuple{3u, 5u, 2u, Shape::Irregular}, std::tuple{7u, 150u, 3u, Shape::Irregular},
                      std::tuple{16u, 400u, 1234u, Shape::Irregular}, std::tuple{48u, 120u, 99u, Shape::Irregular},
                      std::tuple{128u, 40u, 20240611u, Shape::Irregular}));

// The checks themselves must hold on the shapes the generator never makes.
TEST(HandBuiltProfile, EdgeShapesKeepTheInvariants) {
  using namespace norq_test;
  // Four reports: a default one with no tiles, three tiles without samples at a zero clock,
  // wrapping counters, and a repeated physical tile.
  const std::vector<norq_profile::ProfileReport> reports = {
      {},
      {.clock_hz = 0, .tiles = {tile(0, {}), tile(1, {}), tile(2, {})}},
      // Counters wrap inside a sample and between tiles; one tile enters long after the other.
      {.clock_hz = 1'500'000'000,
       .tiles = {tile(9, {plain(0, StepKind::Exchange, "", 4'294'967'291u, 5),
                          plain(1, StepKind::Compute, "add", 5, 15)}),
                 tile(3, {plain(1, StepKind::Compute, "add", 2'000'000'000u, 2'000'000'100u),
                          plain(0, StepKind::Exchange, "", 2'000'000'100u, 2'000'000'100u)})}},
      // The same physical tile twice, zero-length and reversed activities.
      {.clock_hz = 1,
       .tiles = {tile(4, {CycleSample{.step = {.kind = StepKind::Exchange,
                                               .exchange_activities = {{.kind = ExchangeActivityKind::Send, .start_cycle = 9, .end_cycle = 3},
                                                                       {.kind = ExchangeActivityKind::Receive, .start_cycle = 0, .end_cycle = 40}},
                                               .exchange_event_cycles = 20},
                                      .start_cycle = 10,
                                      .end_cycle = 50}}),
                 tile(4, {plain(2, StepKind::Compute, "repeat-remainder", 0, 100)})}},
  };
  // An index loop, rather than a range loop, lets the failure message name which report broke (for
  // example "report 2") before the fault text.
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const auto faults = norq_invariants::check_all(reports[i]);
    EXPECT_TRUE(faults.empty()) << "report " << i << ":\n" << faults.text();
  }
}

}  // namespace
