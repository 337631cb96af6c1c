/*
 * Checks the calibration database reader and writer. A database written to JSON must parse back
 * equal and must write again byte for byte. The writer must match a stored CLI output. Each
 * malformed document must fail with a ProfileFormatError whose whole text gives file, line, column
 * and field path. The error table is built from string helpers that splice fields into a fixed
 * valid prefix, so each expected column depends on the exact text those helpers produce. Further
 * tests run the fuzz corpus, then save and load real files to check that databases are told apart
 * from calibration parts.
 */
#include <norq_profile_io/calibration_database_file.hpp>
#include <norq_profile_io/calibration_part_file.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>

namespace {

using namespace norq_profile;

// Largest value a cycle field holds; the wide_cycles case feeds 4294967296, one more than this,
// and expects it refused.
constexpr std::uint32_t max_cycles = std::numeric_limits<std::uint32_t>::max();
// Largest clock_hz and samples value; error texts quote it as 18446744073709551615, and the
// wide_samples case feeds one more.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// Texts that need every kind of escape, and the largest numbers each field takes.
CalibrationDatabase sample_database() {
  // The measurements are listed in the ascending order the reader enforces: kernel first, then
  // dimensions. That puts "add" with no dimensions before "add" with a shape, and both before the
  // "gemm" kernel. The first entry uses samples 1, the smallest accepted, with all cycles 0. The
  // third entry's dimension names are already sorted.
  return {.schema_version = 1,
          .target = "norq21 \"lab\" \\ é",
          .build_id = "",
          .clock_hz = max_u64,
          .measurements = {
              {.key = {.kernel = "add", .dimensions = {}},
               .samples = 1,
               .minimum_cycles = 0,
               .median_cycles = 0,
               .p95_cycles = 0,
               .maximum_cycles = 0},
              {.key = {.kernel = "add", .dimensions = {{"shape", "8x8"}}},
               .samples = max_u64,
               .minimum_cycles = 219,
               .median_cycles = 222,
               .p95_cycles = 229,
               .maximum_cycles = max_cycles},
              {.key = {.kernel = "gemm\t\n\x01\x7f\u0085\u2028",
                       .dimensions = {{"a\"b", "x\\y"}, {"shape", "128x64"}, {"type", "f16"}}},
               .samples = 3,
               .minimum_cycles = 7799,
               .median_cycles = 7799,
               .p95_cycles = 8027,
               .maximum_cycles = 8027}}};
}

// Opens in binary mode so bytes, including line endings, arrive unchanged; a file that cannot be
// opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each database gets two checks: parsing the written text must give an equal struct, and writing
// that parsed struct must reproduce the same bytes. The second database leaves schema_version and
// measurements at their defaults, which covers an empty measurement list.
TEST(CalibrationDatabaseFile, RoundTripsExactly) {
  for (const CalibrationDatabase& database :
       {sample_database(), CalibrationDatabase{.target = "t", .build_id = "b", .clock_hz = 5}}) {
    const std::string json = io::calibration_database_to_json(database);
    // Streaming the JSON into the failure message shows the exact text whenever the comparison
    // fails.
    EXPECT_EQ(io::parse_calibration_database(json, "db.json"), database) << json;
    EXPECT_EQ(io::calibration_database_to_json(io::parse_calibration_database(json, "db.json")), json);
  }
}

// The CLI writes its database with this function; the golden file pins the layout it had before.
TEST(CalibrationDatabaseFile, WritesTheCalibrateCommandsLayout) {
  // NORQ_SOURCE_DIR is a macro the build supplies; the expected output is read from the source
  // tree, not generated.
  const std::string golden = read_file(std::filesystem::path(NORQ_SOURCE_DIR) / "tests/cli/golden/calibrate.json");
  // A missing golden file reads as empty; stopping here gives a clear failure instead of the parse
  // error an empty text raises.
  ASSERT_FALSE(golden.empty());
  // Read then write must reproduce every stored byte, including field order, indentation and the
  // final newline.
  EXPECT_EQ(io::calibration_database_to_json(io::parse_calibration_database(golden, "calibrate.json")), golden);
  // The layout is spelled out: format first, the remaining fields in a fixed order, two-space
  // indent, an empty measurements list written as [] and a trailing newline.
  EXPECT_EQ(io::calibration_database_to_json({.target = "t", .build_id = "b", .clock_hz = 5}),
            "{\n  \"format\": \"norq-calibration-database\",\n  \"schema_version\": 1,\n  \"target\": \"t\",\n"
            "  \"build_id\": \"b\",\n  \"clock_hz\": 5,\n  \"measurements\": []\n}\n");
}

TEST(CalibrationDatabaseFile, ReadsAnyFieldOrderAndSpacing) {
  const std::string json =
      "{\"format\":\"norq-calibration-database\",\"measurements\":[{\"maximum_cycles\":9,\"p95_cycles\":8,"
      "\"median_cycles\":7,\"minimum_cycles\":6,\"samples\":4,\"dimensions\":{\"z\":\"\\u00e9\",\"a\":\"1\"},"
      "\"kernel\":\"k\\u0000\"}],\"clock_hz\":1,\"build_id\":\"b\",\"target\":\"t\",\"schema_version\":1}";
  // The text lists z before a, yet the expected value holds a then z. The kernel keeps its NUL
  // byte, hence std::string with an explicit length of 2. schema_version is left at its default to
  // match the 1 in the text.
  const CalibrationDatabase expected{
      .target = "t",
      .build_id = "b",
      .clock_hz = 1,
      .measurements = {{.key = {.kernel = std::string("k\0", 2), .dimensions = {{"a", "1"}, {"z", "é"}}},
                        .samples = 4,
                        .minimum_cycles = 6,
                        .median_cycles = 7,
                        .p95_cycles = 8,
                        .maximum_cycles = 9}}};
  EXPECT_EQ(io::parse_calibration_database(json, "db.json"), expected);
}

// The bytes a bad text becomes are what every JSON output writes: one U+FFFD per bad sequence.
TEST(CalibrationDatabaseFile, WritesBadUtf8AsReplacementCharacters) {
  // \xff never occurs in UTF-8, and \xe2\x82 is a three-byte sequence cut short. The literal is
  // split after \xff so that the hex escape does not swallow the b.
  const std::string json =
      io::calibration_database_to_json({.target = "a\xff" "b", .build_id = "\xe2\x82", .clock_hz = 1});
  const CalibrationDatabase read = io::parse_calibration_database(json, "db.json");
  // The valid bytes on either side of the bad one survive unchanged, and the two-byte fragment in
  // build_id becomes a single replacement character.
  EXPECT_EQ(read.target, "a\uFFFDb");
  EXPECT_EQ(read.build_id, "\uFFFD");
}

// One rejected document: name becomes the test's suffix, json is the input, and message is the
// exact what() text expected.
struct BadDatabase {
  const char* name;
  std::string json;
  std::string message;

  // Lets gtest print a failing case by its name instead of dumping the struct's bytes.
  friend void PrintTo(const BadDatabase& bad, std::ostream* out) { *out << bad.name; }
};

class CalibrationDatabaseErrors : public testing::TestWithParam<BadDatabase> {};

// A document that parses counts as a failure. Only ProfileFormatError is caught, so any other
// exception escapes and fails the test too.
TEST_P(CalibrationDatabaseErrors, AreLocated) {
  try {
    io::parse_calibration_database(GetParam().json, "db.json");
    FAIL() << "accepted";
  } catch (const io::ProfileFormatError& error) {
    // The message is compared whole, so any change to wording, column counting or field path
    // breaks these cases.
    EXPECT_EQ(error.what(), GetParam().message);
  }
}

// head is 108 characters, so whatever follows it starts at column 109; a repeated "target" placed
// right after it is reported at 1:109.
const std::string head =
    R"({"format": "norq-calibration-database", "schema_version": 1, "target": "t", "build_id": "b", )"
    R"("clock_hz": 5, )";
// `fields` go between the kernel and dimensions and the cycles.
std::string measurement(const std::string& kernel, const std::string& fields = R"("samples": 2)",
                        const std::string& cycles = R"("minimum_cycles": 1, "median_cycles": 2, "p95_cycles": 3, "maximum_cycles": 4)") {
  // The kernel text is spliced in unescaped, so its raw bytes reach the parser as written, which
  // the invalid_utf8 case relies on. The default arguments give a valid measurement with samples 2
  // and cycles 1, 2, 3, 4, so each case changes only the field under test.
  return R"({"kernel": ")" + kernel + R"(", "dimensions": {}, )" + fields + ", " + cycles + "}";
}
// Closes the array and the document after the given measurements. The first measurement starts at
// column 126 (108 for head plus 17 for the array opening), which the measurement_number case
// expects.
std::string with(const std::string& measurements) { return head + R"("measurements": [)" + measurements + "]}"; }

// The lambda at the end turns each case's name into its test name. Repeated keys and out-of-order
// keys both give the same message. A measurement with dimensions must follow the same kernel
// without them, as dimensions_out_of_order shows. clock_negative shows that negative numbers fail
// the integer range check.
INSTANTIATE_TEST_SUITE_P(
    Documents, CalibrationDatabaseErrors,
    testing::Values(
        // The text itself.
        BadDatabase{"empty", "", "db.json:1:1: the file is empty (expected a calibration database)"},
        BadDatabase{"wrong_bracket", R"({"format": "norq-calibration-database"])",
                    "db.json:1:39: invalid JSON: unexpected ']' (expected '}' or more content)"},
        BadDatabase{"missing_comma", R"({"format": "norq-calibration-database" "schema_version": 1})",
                    "db.json:1:40: invalid JSON: unexpected '\"' (a comma, colon, bracket, brace or quote is missing "
                    "or extra)"},
        BadDatabase{"truncated", head + R"("measurements": [)",
                    "db.json:1:126: unexpected end of file (expected the rest of the document; is the file truncated?)"},
        BadDatabase{"trailing", with("") + " x", "db.json:1:129: expected the end of the document after its object"},
        BadDatabase{"invalid_utf8", with(measurement("gemm\xc3(")), "db.json:1:142: invalid UTF-8 (byte 0xC3)"},
        BadDatabase{"array", "[]",
                    "db.json:1:1: expected a JSON object with \"format\": \"norq-calibration-database\" (The JSON element "
                    "does not have the requested type.)"},
        // The document's fields.
        BadDatabase{"part", R"({"format": "norq-calibration-part", "version": 1})",
                    "db.json:1:12: format: expected \"norq-calibration-database\" (is this a calibration database?)"},
        BadDatabase{"schema_version", R"({"format": "norq-calibration-database", "schema_version": 2})",
                    "db.json:1:59: schema_version: schema_version 2 is not supported (expected 1)"},
        BadDatabase{"missing_format",
                    R"({"schema_version": 1, "target": "t", "build_id": "b", "clock_hz": 5, "measurements": []})",
                    "db.json:1:89: missing field \"format\""},
        BadDatabase{"missing_measurements", head.substr(0, head.size() - 2) + "}",
                    "db.json:1:108: missing field \"measurements\""},
        BadDatabase{"repeated_field", head + R"("target": "u", "measurements": []})",
                    "db.json:1:109: target: repeated field \"target\""},
        BadDatabase{"unknown_field", head + R"("measurements": [], "notes": ""})",
                    "db.json:1:129: notes: unknown field \"notes\" (expected format, schema_version, target, build_id, "
                    "clock_hz or measurements)"},
        BadDatabase{"text_number", R"({"format": "norq-calibration-database", "target": 5})",
                    "db.json:1:51: target: expected a string"},
        BadDatabase{"lone_surrogate", R"({"format": "norq-calibration-database", "target": "a\ud800"})",
                    "db.json:1:51: target: invalid JSON string (bad escape sequence)"},
        BadDatabase{"clock_negative", R"({"format": "norq-calibration-database", "clock_hz": -1})",
                    "db.json:1:53: clock_hz: expected an integer from 0 to 18446744073709551615"},
        BadDatabase{"measurements_object", head + R"("measurements": {}})",
                    "db.json:1:125: measurements: expected an array of measurements"},
        // Measurements.
        BadDatabase{"measurement_number", with("1"),
                    "db.json:1:126: measurements[0]: expected an object with kernel, dimensions, samples, "
                    "minimum_cycles, median_cycles, p95_cycles and maximum_cycles"},
        BadDatabase{"unknown_measurement_field", with(measurement("k", R"("samples": 2, "mean_cycles": 2)")),
                    "db.json:1:174: measurements[0].mean_cycles: unknown field \"mean_cycles\" (expected kernel, "
                    "dimensions, samples, minimum_cycles, median_cycles, p95_cycles or maximum_cycles)"},
        BadDatabase{"missing_cycles", with(measurement("k", R"("samples": 2)", R"("minimum_cycles": 1, "median_cycles": 2, "p95_cycles": 3)")),
                    "db.json:1:231: measurements[0]: missing field \"maximum_cycles\""},
        BadDatabase{"repeated_cycles", with(measurement("k", R"("samples": 2, "p95_cycles": 3)")),
                    "db.json:1:232: measurements[0].p95_cycles: repeated field \"p95_cycles\""},
        BadDatabase{"zero_samples", with(measurement("k", R"("samples": 0)")),
                    "db.json:1:171: measurements[0].samples: 0 samples (expected at least 1)"},
        BadDatabase{"wide_samples", with(measurement("k", R"("samples": 18446744073709551616)")),
                    "db.json:1:171: measurements[0].samples: expected an integer from 0 to 18446744073709551615"},
        BadDatabase{"fraction_samples", with(measurement("k", R"("samples": 1.0)")),
                    "db.json:1:171: measurements[0].samples: expected an integer from 0 to 18446744073709551615"},
        BadDatabase{"wide_cycles",
                    with(measurement("k", R"("samples": 2)",
                                     R"("minimum_cycles": 1, "median_cycles": 2, "p95_cycles": 3, "maximum_cycles": 4294967296)")),
                    "db.json:1:250: measurements[0].maximum_cycles: expected an integer from 0 to 4294967295"},
        BadDatabase{"median_below_minimum",
                    with(measurement("k", R"("samples": 2)",
                                     R"("median_cycles": 2, "minimum_cycles": 3, "p95_cycles": 3, "maximum_cycles": 4)")),
                    "db.json:1:191: measurements[0].median_cycles: median_cycles 2 is below minimum_cycles 3 (expected "
                    "minimum_cycles <= median_cycles <= p95_cycles <= maximum_cycles)"},
        BadDatabase{"maximum_below_p95",
                    with(measurement("k", R"("samples": 2)",
                                     R"("minimum_cycles": 1, "median_cycles": 2, "p95_cycles": 5, "maximum_cycles": 4)")),
                    "db.json:1:250: measurements[0].maximum_cycles: maximum_cycles 4 is below p95_cycles 5 (expected "
                    "minimum_cycles <= median_cycles <= p95_cycles <= maximum_cycles)"},
        BadDatabase{"kernels_out_of_order", with(measurement("k") + ", " + measurement("a")),
                    "db.json:1:254: measurements[1]: measurements out of order or repeated (expected ascending "
                    "kernel, then dimensions)"},
        BadDatabase{"repeated_key", with(measurement("k") + ", " + measurement("k")),
                    "db.json:1:254: measurements[1]: measurements out of order or repeated (expected ascending "
                    "kernel, then dimensions)"},
        BadDatabase{"dimensions_out_of_order",
                    with(R"({"kernel": "k", "dimensions": {"shape": "8"}, "samples": 1, "minimum_cycles": 1, )"
                         R"("median_cycles": 1, "p95_cycles": 1, "maximum_cycles": 1}, )" +
                         measurement("k")),
                    "db.json:1:266: measurements[1]: measurements out of order or repeated (expected ascending "
                    "kernel, then dimensions)"},
        BadDatabase{"repeated_dimension",
                    with(R"({"kernel": "k", "dimensions": {"shape": "8", "shape": "8"}, "samples": 1, )"
                         R"("minimum_cycles": 1, "median_cycles": 1, "p95_cycles": 1, "maximum_cycles": 1})"),
                    "db.json:1:171: measurements[0].dimensions.shape: repeated name \"shape\""},
        BadDatabase{"dimension_number", with(R"({"kernel": "k", "dimensions": {"shape": 8}})"),
                    "db.json:1:166: measurements[0].dimensions.shape: expected a string"}),
    [](const testing::TestParamInfo<BadDatabase>& info) { return std::string(info.param.name); });

// The fuzz target's seeds, and the findings kept beside them: valid-* read and write back
// unchanged, broken-* are refused.
TEST(CalibrationDatabaseFile, FuzzCorpusReadsOrFailsCleanly) {
  // The loop covers every entry in the folder, so a seed added there is tested without any change
  // here.
  const auto corpus = std::filesystem::path(NORQ_SOURCE_DIR) / "fuzz/corpus/fuzz_load_database";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().string());
    const std::string text = read_file(entry.path());
    // Any name not starting with valid- is expected to be refused, not only names starting with
    // broken-.
    if (!entry.path().filename().string().starts_with("valid-")) {
      EXPECT_THROW((void)io::parse_calibration_database(text, "seed.json"), io::ProfileFormatError);
      continue;
    }
    const CalibrationDatabase database = io::parse_calibration_database(text, "seed.json");
    const std::string json = io::calibration_database_to_json(database);
    // Only equality after one write and re-read is required, not byte identity with the seed,
    // because seeds need not follow the writer's layout.
    EXPECT_EQ(io::parse_calibration_database(json, "again.json"), database);
  }
}

TEST(CalibrationDatabaseFile, FilesAreToldApartAndSavedWhole) {
  // The process id in the folder name keeps simultaneous runs apart. The removal at the end is
  // skipped if an exception escapes the test body.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("norq-db-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const CalibrationDatabase database = sample_database();
  // Saving the sample covers escaped and non-ASCII text and the largest numbers through a real
  // file.
  io::save_calibration_database(database, dir / "db.json");
  EXPECT_TRUE(io::is_calibration_database_file(dir / "db.json"));
  EXPECT_EQ(io::load_calibration_database(dir / "db.json"), database);
  // A database must not be taken for a part, although both format names begin with
  // norq-calibration-.
  EXPECT_FALSE(io::is_calibration_part_file(dir / "db.json"));

  // An empty part is enough, since recognition depends only on its format field.
  io::save_calibration_part({}, dir / "part.json");
  EXPECT_FALSE(io::is_calibration_database_file(dir / "part.json"));
  // A format that merely begins with the database name, with spaces around the colon, must still
  // be refused, so detection compares the whole format string.
  std::ofstream(dir / "prefix.json") << R"({ "format" : "norq-calibration-databases"})";
  EXPECT_FALSE(io::is_calibration_database_file(dir / "prefix.json"));
  // A missing file answers false here, while loading the same file below throws.
  EXPECT_FALSE(io::is_calibration_database_file(dir / "missing.json"));
  try {
    io::load_calibration_database(dir / "missing.json");
    ADD_FAILURE() << "loaded a missing file";
  } catch (const io::ProfileFormatError& error) {
    // The message is the path followed by the system's reason text; the expected wording is the
    // POSIX text for a missing file.
    EXPECT_EQ(error.what(), (dir / "missing.json").string() + ": cannot open: No such file or directory");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
