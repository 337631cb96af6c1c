// Comparisons of generated runs of one program: a kernel made slower is found, with the right
// sign and size, and runs that differ only by noise show no more change than the test's level.
#include <norq_profile/norq_profile.hpp>
#include <norq_profile_generate/generate.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

using namespace norq_profile;

ProfileReport run(std::uint64_t noise_seed, std::string slow_kernel = {}, double slow_factor = 1.0) {
  return generate::generate_profile({.tiles = 24,
                                     .steps = 500,
                                     .seed = 7,
                                     .noise_seed = noise_seed,
                                     .slow_kernel = std::move(slow_kernel),
                                     .slow_factor = slow_factor});
}

TEST(DiffPairs, FindsTheKernelMadeSlower) {
  const ProfileReport before = run(1);
  for (const std::string_view kernel : generate::generated_kernel_names()) {
    for (const double factor : {1.25, 0.8}) {
      SCOPED_TRACE(testing::Message() << kernel << " x" << factor);
      const ProfileDiff diff = diff_profiles(before, run(2, std::string(kernel), factor));
      // The largest significant change; noise may move the unattributed steps more, but not
      // significantly.
      const auto found = std::find_if(diff.groups.begin(), diff.groups.end(),
                                      [](const GroupChange& row) { return row.significant; });
      ASSERT_NE(found, diff.groups.end());
      const GroupChange& top = *found;
      EXPECT_EQ(top.name, kernel);
      EXPECT_EQ(top.work_cycles.change > 0, factor > 1.0);
      // The typical sample scales by the factor, give or take the runs' noise.
      ASSERT_TRUE(top.p50_cycles.relative_change);
      EXPECT_NEAR(*top.p50_cycles.relative_change, factor - 1.0, 0.06);
      EXPECT_EQ(*top.test.probability_longer > 0.5, factor > 1.0);
    }
  }
}

TEST(DiffPairs, NoiseAloneStaysWithinTheLevel) {
  // Fixed seeds: the same pairs every run. At alpha 0.05 about one test in twenty may come out
  // significant by chance; allow twice that before calling it a fault.
  std::size_t tests = 0;
  std::size_t significant = 0;
  std::ostringstream found;
  for (const std::uint64_t seed : {1u, 3u, 5u, 7u}) {
    const ProfileDiff diff = diff_profiles(run(seed), run(seed + 1));
    for (const GroupChange& row : diff.groups) {
      if (!row.test.p_value) continue;
      ++tests;
      if (row.significant) {
        ++significant;
        found << " seed " << seed << " " << row.name << " p=" << *row.test.p_value << ";";
      }
    }
  }
  ASSERT_GT(tests, 20u);
  EXPECT_LE(static_cast<double>(significant), 0.1 * static_cast<double>(tests))
      << significant << " of " << tests << " tests significant:" << found.str();
}

}  // namespace
