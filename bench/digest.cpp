/*
 * Prints one 64-bit fingerprint line per analysis result, so two builds can be compared by diffing
 * the output. The `Digest` hash turns numbers, strings and optionals into text and mixes its
 * bytes. `add` walks any result type field by field into that hash, and `digest` wraps one walk.
 * `print_shape` generates small profiles of one shape and fingerprints every analysis on them.
 * `print_digests` runs it for the regular shape, then the irregular one.
 */
#include "digest.hpp"

#include <norq_profile/fields.hpp>
#include <norq_profile/norq_profile.hpp>
#include <norq_profile_generate/generate.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norq_bench {

namespace {

using namespace norq_profile;

// FNV-1a over a text rendering of every field as the result descriptions list them, doubles to
// the last bit.
class Digest {
 public:
  // A 0xff byte ends each piece. Decimal and %a text never contain that byte, so the pieces
  // "1","23" and "12","3" mix different byte streams.
  Digest& operator<<(std::string_view text) {
    for (const char c : text) mix(static_cast<unsigned char>(c));
    mix(0xff);
    return *this;
  }
  // Integers go in as decimal text, so a uint32_t and a uint64_t with the same value add the same
  // bytes.
  Digest& operator<<(std::uint64_t value) { return *this << std::string_view(std::to_string(value)); }
  Digest& operator<<(std::uint32_t value) { return *this << std::uint64_t{value}; }
  Digest& operator<<(double value) {
    char buffer[40];
    // %a writes the double in hexadecimal with its full mantissa, so results that differ only in
    // the last bit still give different digests. Such text fits easily in 40 bytes.
    const int length = std::snprintf(buffer, sizeof buffer, "%a", value);
    return *this << std::string_view(buffer, static_cast<std::size_t>(length));
  }
  template <typename T>
  Digest& operator<<(const std::optional<T>& value) {
    // An empty optional adds the text "none", the same token `add` uses for its own optional
    // branch.
    if (!value) return *this << std::string_view("none");
    return *this << *value;
  }
  std::uint64_t value() const { return hash_; }

 private:
  // Xor then multiply, as FNV-1a does; the product wraps modulo 2^64 because hash_ is unsigned.
  void mix(unsigned byte) {
    hash_ ^= byte;
    hash_ *= 0x100000001b3ULL;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Every field of a described record in order, lists with their length, so that no two results
// share a rendering.
template <class T>
void add(Digest& d, const T& value) {
  // Branches are picked at compile time. A described record recurses into each field in its listed
  // order, so nested records flatten depth first.
  if constexpr (fields::Described<T>) {
    fields::for_each_field<T>([&](const auto& field) { add(d, field.of(value)); });
  } else if constexpr (fields::is_optional_v<T>) {
    if (value) {
      add(d, *value);
    } else {
      d << std::string_view("none");
    }
  } else if constexpr (fields::is_list_v<T>) {
    // The length goes first, so [[1],[2]] and [[1,2]] add different streams even though they hold
    // the same elements.
    d << std::uint64_t{value.size()};
    for (const auto& element : value) add(d, element);
  } else if constexpr (std::is_same_v<T, Dimensions>) {
    d << std::uint64_t{value.size()};
    // Each name is followed directly by its text, after the count of pairs.
    for (const auto& [name, text] : value) d << name << text;
  } else if constexpr (std::is_same_v<T, bool>) {
    // Checked before the general integral case, so a bool adds "1" or "0".
    d << std::uint64_t{value ? 1u : 0u};
  } else if constexpr (std::is_integral_v<T>) {
    // Signed values are converted modulo 2^64, so -1 adds the digits of 18446744073709551615.
    d << static_cast<std::uint64_t>(value);
  } else {
    // Whatever remains (strings, doubles, uint64_t) goes to a Digest overload, and must have one
    // for the template to compile.
    d << value;
  }
}

// A fresh hash for each result, so every printed line depends on that result alone.
template <class T>
std::uint64_t digest(const T& result) {
  Digest d;
  add(d, result);
  return d.value();
}

// Pairs a label for the output line with the query it runs.
struct Named {
  const char* name;
  Query query;
};

// Every analysis's digest on small profiles of one shape; the irregular shape's lines are named
// after it.
void print_shape(generate::Shape shape, const std::vector<Named>& queries) {
  // Regular-shape labels carry no prefix; irregular ones start with the shape's name and a slash.
  const std::string prefix = shape == generate::Shape::Regular ? "" : std::string(generate::shape_name(shape)) + "/";
  // Three tile counts times two seeds gives six profiles of 600 steps per shape.
  for (const std::uint32_t tiles : {1u, 7u, 64u}) {
    for (const std::uint64_t seed : {1u, 2u}) {
      const ProfileReport report =
          generate::generate_profile({.tiles = tiles, .steps = 600, .seed = seed, .shape = shape});
      auto line = [&](std::string_view name, std::uint64_t value) {
        const std::string what = prefix + std::string(name);
        // Tile count, seed, label padded to 28 columns, then the digest as 16 hex digits.
        std::printf("%3u tiles seed %llu %-28s %016llx\n", tiles, static_cast<unsigned long long>(seed), what.c_str(),
                    static_cast<unsigned long long>(value));
      };
      for (const Named& named : queries) line(std::string("query/") + named.name, digest(query(report, named.query)));
      line("exchange_boundaries", digest(exchange_boundaries(report)));
      line("exchange_activity_summary", digest(exchange_activity_summary(report)));
      line("phase_work/shared_clock", digest(phases::phase_work(report, true)));
      line("phase_work/cropped", digest(phases::phase_work(report, false)));
      line("calibrate_profiles", digest(calibrate_profiles(std::span(&report, 1), "t", "b")));
      line("profile_summary/cropped", digest(profile_summary(report, {.shared_clock = false, .top = 5})));
      line("profile_summary/shared_clock", digest(profile_summary(report, {.shared_clock = true, .top = 1000})));
      line("tile_work/cropped", digest(tile_work(report)));
      line("tile_work/shared_clock", digest(tile_work(report, {.shared_clock = true})));
      // Against the other seed's profile, and against itself.
      const ProfileReport other =
          generate::generate_profile({.tiles = tiles, .steps = 600, .seed = 3 - seed, .shape = shape});
      line("diff_profiles/by_kernel", digest(diff_profiles(report, other)));
      line("diff_profiles/by_phase", digest(diff_profiles(
                                         report, other, {.query = {.group_by = GroupBy::Phase}, .alpha = 0.01})));
      line("diff_profiles/itself", digest(diff_profiles(report, report, {.order_by = SortBy::Name})));
      line("diff_summaries", digest(diff_summaries(profile_summary(report), profile_summary(other))));
      // A window cutting through the middle of the run, with a phase selection.
      const std::uint64_t middle = query(report, Query{.limit = 0}).profile_span_cycles / 2;
      const Window window{.phases = {0, 1, 2, 3, 5, 8}, .from = middle / 2, .to = middle + 777};
      line("window/query", digest(query(report, Query{.group_by = GroupBy::Operation, .window = window})));
      line("window/boundaries", digest(exchange_boundaries_in(report, window)));
      line("window/exchange_activity", digest(exchange_activity_summary_in(report, window)));
      line("window/phase_work", digest(phases::phase_work_in(report, false, window)));
      line("window/tile_work", digest(tile_work(report, {.window = window})));
    }
  }
}

}  // namespace

// Always returns 0, which main returns as the exit status.
int print_digests() {
  const std::vector<Named> queries{
      {"default", Query{}},
      {"by_kind", Query{.group_by = GroupBy::Kind, .sort_by = SortBy::Name}},
      {"by_operation", Query{.group_by = GroupBy::Operation, .sort_by = SortBy::WorkCycles, .sample_limit = 7}},
      {"compute_by_operation", Query{.group_by = GroupBy::Operation, .kind = StepKind::Compute}},
      {"by_phase", Query{.group_by = GroupBy::Phase, .sort_by = SortBy::MaximumCycles, .limit = 40}},
      {"by_tile", Query{.group_by = GroupBy::Tile, .sort_by = SortBy::Samples, .shared_clock = true}},
      {"by_metadata", Query{.group_by = GroupBy::Metadata, .metadata_key = "shape", .sample_limit = 50}},
      {"by_block", Query{.group_by = GroupBy::Metadata, .metadata = {{"block", std::nullopt}},
                         .metadata_key = "block", .sample_limit = 1000000}},
      {"kernel_filter", Query{.kernel = "gemm-f16", .operation_contains = "matmul", .phases = {0, 2, 4}}},
      {"tiles_useful", Query{.group_by = GroupBy::Kernel, .tiles = {0, 3, 5}, .sample_limit = 20}},
      {"at_offset", Query{.at_offset = 40000, .sample_limit = 3}},
  };
  // The regular shape's lines as they always were, then the irregular shape's.
  print_shape(generate::Shape::Regular, queries);
  print_shape(generate::Shape::Irregular, queries);
  return 0;
}

}  // namespace norq_bench
