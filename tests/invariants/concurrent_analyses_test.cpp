// The library promises that any number of analyses may run at once on one profile: they only read
// it and keep no state. Run under ThreadSanitizer in CI, this is where a hidden write would show.

#include <norq_profile/norq_profile.hpp>
#include <norq_profile_generate/generate.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace {

using namespace norq_profile;

// Every analysis, each result checked against `expected` (filled on the first call).
struct Results {
  QueryReport by_kernel, by_metadata;
  std::vector<ExchangeBoundary> boundaries;
  ExchangeActivitySummary roles;
  std::vector<phases::PhaseWork> phase_work;
  TileWorkReport tiles;
  ProfileSummary summary;
  CalibrationDatabase calibration;
  ProfileDiff diff;
};

// `summary_threads`: the summary, itself computed on several threads at once, must not differ either.
Results run_all(const ProfileReport& report, const ProfileReport& other, std::size_t rotation,
                unsigned summary_threads) {
  Results r;
  const std::vector<std::function<void()>> analyses = {
      [&] { r.by_kernel = query(report, Query{}); },
      [&] {
        r.by_metadata = query(report, Query{.group_by = GroupBy::Metadata, .metadata_key = "shape", .sample_limit = 5});
      },
      [&] { r.boundaries = exchange_boundaries(report); },
      [&] { r.roles = exchange_activity_summary(report); },
      [&] { r.phase_work = phases::phase_work(report, false); },
      [&] { r.tiles = tile_work(report); },
      [&] { r.summary = profile_summary(report, {.threads = summary_threads}); },
      [&] { r.calibration = calibrate_profiles(std::span(&report, 1), "t", "b"); },
      [&] { r.diff = diff_profiles(report, other); },
  };
  // Each thread takes them in another order, so that different analyses overlap.
  for (std::size_t i = 0; i < analyses.size(); ++i) analyses[(i + rotation) % analyses.size()]();
  return r;
}

TEST(ConcurrentAnalyses, ManyThreadsOnOneProfileGetTheResultsOfOne) {
  const ProfileReport report = generate::generate_profile({.tiles = 12, .steps = 300, .seed = 5});
  const ProfileReport other = generate::generate_profile({.tiles = 12, .steps = 300, .seed = 5, .noise_seed = 6});
  const Results expected = run_all(report, other, 0, 1);

  constexpr std::size_t threads = 4;
  std::vector<Results> got(threads);
  {
    std::vector<std::jthread> running;
    for (std::size_t t = 0; t < threads; ++t) {
      running.emplace_back([&, t] { got[t] = run_all(report, other, t * 2 + 1, 3); });
    }
  }
  for (std::size_t t = 0; t < threads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(got[t].by_kernel, expected.by_kernel);
    EXPECT_EQ(got[t].by_metadata, expected.by_metadata);
    EXPECT_EQ(got[t].boundaries, expected.boundaries);
    EXPECT_EQ(got[t].roles, expected.roles);
    EXPECT_EQ(got[t].phase_work, expected.phase_work);
    EXPECT_EQ(got[t].tiles, expected.tiles);
    EXPECT_EQ(got[t].summary, expected.summary);
    EXPECT_EQ(got[t].calibration, expected.calibration);
    EXPECT_EQ(got[t].diff, expected.diff);
  }
}

}  // namespace
