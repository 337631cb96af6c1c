/*
 * Tests that profile reports survive every way of writing and reading them: profile_to_json and
 * save_profile on one side, parse_profile, parse_profile_bytes and load_profile on the other, for
 * plain JSON and zstd-compressed files. The reports are built by extreme_profile, by a seeded
 * random generator and by large_profile, which is big enough to span many reader windows.
 * Malformed input comes from valid_document edited by replaced, from damaged large documents and
 * from damaged or misnamed files. Each such case must raise ProfileFormatError whose message gives
 * the name, line and column, the field path and the cause, and that message must not depend on the
 * number of reader threads. Other tests check progress callbacks, named pipes, failed saves and
 * the exact written layout.
 */
#include <norq_profile_io/profile_file.hpp>

#include <gtest/gtest.h>

#include <unistd.h>
#include <zstd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "builders.hpp"
#include "folder_test.hpp"

namespace {

using namespace norq_profile;
using norq_profile::io::load_profile;
using norq_profile::io::parse_profile;
using norq_profile::io::parse_profile_bytes;
using norq_profile::io::profile_to_json;
using norq_profile::io::ProfileFormatError;
using norq_profile::io::save_profile;

// Largest 32-bit value, used as the top edge for every 32-bit field so round trips cover the full
// range.
constexpr std::uint32_t max32 = std::numeric_limits<std::uint32_t>::max();

// Tests that touch files use this fixture, which supplies the helpers they call: file, read_bytes,
// write_bytes and folder_entries. Tests that only work on strings are plain TEST cases.
class ProfileFileTest : public FolderTest {};

// Returns 33 bytes: every control byte from 0x00 to 0x1F, including the NUL that a C-string writer
// would stop at, followed by 0x7F.
std::string all_control_characters() {
  std::string text;
  for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
  text += '\x7f';
  return text;
}

// Every field at its limits, and texts that a writer could get wrong.
ProfileReport extreme_profile() {
  // Five texts: empty, quotes and backslashes, control bytes, multi-byte UTF-8, and a literal
  // backslash-u sequence that the writer must escape rather than pass through as an escape.
  const std::vector<std::string> texts = {
      "",
      "\"quoted\" and \\back\\slashed\\",
      all_control_characters(),
      "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xe2\x80\xa8",
      "/ \\u0041 not an escape",
  };
  // A clock of 18446744073709551615 checks that the writer prints 20-digit values and the reader
  // accepts them without overflow.
  ProfileReport report{.clock_hz = std::numeric_limits<std::uint64_t>::max()};
  // The first tile has the largest id and receives all the samples. The second has id 0 and no
  // samples, so an empty samples array must also round-trip.
  report.tiles.push_back({.physical_tile = max32});
  report.tiles.push_back({.physical_tile = 0});  // a tile without samples
  // The reference is taken only after both push_back calls, because a push_back may reallocate the
  // vector and invalidate it.
  TileProfile& tile = report.tiles.front();
  const StepKind kinds[] = {StepKind::Exchange, StepKind::Compute, StepKind::Synchronization,
                            StepKind::Idle};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // edge alternates with the index: max32 for even i and 0 for odd i. phase and end_cycle take
    // max32 - edge, so every sample holds both extremes. For example, at i = 1, local_index = 0
    // and phase = 4294967295.
    const std::uint32_t edge = i % 2 == 0 ? max32 : 0;
    // The kernel and the metadata value take texts shifted by 1 and 2, so each text appears in
    // several fields. The two metadata entries share a name, and equality after reading proves
    // that repeated names in the array are kept.
    CycleSample sample{.step = {.local_index = edge,
                                .phase = max32 - edge,
                                .epoch = edge,
                                .operation = texts[i],
                                .kind = kinds[i % 4],
                                .kernel = texts[(i + 1) % texts.size()],
                                .metadata = {{.name = texts[i], .value = texts[(i + 2) % texts.size()]},
                                             {.name = texts[i], .value = ""}},
                                .exchange_event_cycles = edge},
                       .start_cycle = edge,
                       .end_cycle = max32 - edge};
    // fanout is tested at 65535 and 0, and paired both ways. The first activity starts after it
    // ends, which must still round-trip. The third activity has every field left at its default.
    sample.step.exchange_activities = {
        {.fanout = 65535, .paired = true, .kind = ExchangeActivityKind::PartnerBusy,
         .start_cycle = max32, .end_cycle = 0},
        {.fanout = 0, .paired = false, .kind = ExchangeActivityKind::Send, .start_cycle = 0,
         .end_cycle = max32},
        {.kind = ExchangeActivityKind::Receive}};
    tile.samples.push_back(sample);
  }
  return report;
}

// The same report goes through memory, a plain file and a compressed file. The suffix ".zst" is
// what makes save_profile compress.
TEST_F(ProfileFileTest, ExtremesRoundTripInMemoryAndThroughJsonAndZstdFiles) {
  const ProfileReport report = extreme_profile();
  const std::string json = profile_to_json(report);
  EXPECT_EQ(parse_profile(json, "extremes.json"), report);
  // The second conversion must give the same bytes, so the output must not depend on anything but
  // the records.
  EXPECT_EQ(profile_to_json(report), json) << "the same records must give the same bytes";

  for (const char* name : {"extremes.json", "extremes.json.zst"}) {
    SCOPED_TRACE(name);
    save_profile(report, file(name));
    EXPECT_EQ(load_profile(file(name)), report);
  }
  // The plain file holds exactly the text that profile_to_json produced.
  EXPECT_EQ(read_bytes(file("extremes.json")), json);
  // The compressed file must be smaller than the JSON, which proves it really was compressed.
  EXPECT_LT(std::filesystem::file_size(file("extremes.json.zst")), json.size());
  // Nothing but the two files: no temporary left behind.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"extremes.json", "extremes.json.zst"}));
}

// Two minimal reports: a default one with no tiles, and one with clock 1 and a single tile from
// norq_test::tile(4, {}).
TEST_F(ProfileFileTest, EmptyProfilesRoundTrip) {
  for (const ProfileReport& report :
       {ProfileReport{}, ProfileReport{.clock_hz = 1, .tiles = {norq_test::tile(4, {})}}}) {
    EXPECT_EQ(parse_profile(profile_to_json(report), "empty.json"), report);
    // Both rounds use the same file name, so the second save overwrites the first.
    save_profile(report, file("empty.zst"));
    EXPECT_EQ(load_profile(file("empty.zst")), report);
  }
}

// The layout users see: format and version first, readable kind names, one sample per line.
TEST(ProfileFileFormat, WritesTheDocumentedLayout) {
  // The expected string shows what norq_test::plain(2, Compute, "k", 10, 5) builds: local_index 2,
  // phase 2, epoch 0, operation "operation 2", kernel "k", metadata block=2, and cycles 10 to 5.
  ProfileReport report{.clock_hz = 1330000000,
                       .tiles = {norq_test::tile(3, {norq_test::plain(2, StepKind::Compute, "k", 10, 5)})}};
  report.tiles[0].samples[0].step.exchange_activities = {
      {.fanout = 1, .paired = true, .kind = ExchangeActivityKind::PartnerBusy, .start_cycle = 1,
       .end_cycle = 2}};
  // The layout is fixed. The header fields come first and "tiles":[ ends the first line. Each tile
  // header and each sample gets a line of its own, there are no spaces, keys follow declaration
  // order, and the text ends in a newline.
  EXPECT_EQ(profile_to_json(report),
            "{\"format\":\"norq-profile\",\"version\":1,\"clock_hz\":1330000000,\"tiles\":[\n"
            "{\"physical_tile\":3,\"samples\":[\n"
            "{\"step\":{\"local_index\":2,\"phase\":2,\"epoch\":0,\"operation\":\"operation 2\","
            "\"kind\":\"compute\",\"kernel\":\"k\",\"metadata\":[{\"name\":\"block\",\"value\":\"2\"}],"
            "\"exchange_activities\":[{\"fanout\":1,\"paired\":true,\"kind\":\"partner_busy\","
            "\"start_cycle\":1,\"end_cycle\":2}],\"exchange_event_cycles\":0},"
            "\"start_cycle\":10,\"end_cycle\":5}]}]}\n");
}

// Readers accept any field order after format and version, any whitespace and escaped keys.
TEST(ProfileFileFormat, ReadsFieldsInAnyOrderWithEscapes) {
  const ProfileReport report = parse_profile(
      R"({ "format" : "norq-profile" , "version" : 1 , "tiles" : [ { "samples" : [ { "end_cycle" : 9,
          "start_cycle" : 4, "step" : { "exchange_event_cycles" : 0, "exchange_activities" : [],
          "metadata" : [ { "value" : "\u00e9\ud83d\ude00\/", "name" : "n" } ], "kern\u0065l" : "",
          "kind" : "idle", "operation" : "a\"b", "epoch" : 2, "phase" : 1, "local_index" : 0 } } ],
          "physical_tile" : 5 } ], "clock_hz" : 100 })",
      "any-order.json");
  // Values the document does not set, such as local_index, kernel and the activities, compare
  // equal only if they are 0, empty or the default. The metadata value is the UTF-8 form of the
  // escapes in the source.
  const ProfileReport expected{
      .clock_hz = 100,
      .tiles = {{.physical_tile = 5,
                 .samples = {{.step = {.phase = 1,
                                       .epoch = 2,
                                       .operation = "a\"b",
                                       .kind = StepKind::Idle,
                                       .metadata = {{.name = "n", .value = "\xc3\xa9\xf0\x9f\x98\x80/"}}},
                              .start_cycle = 4,
                              .end_cycle = 9}}}}};
  EXPECT_EQ(report, expected);
}

// Randomly built profiles, fixed seed: whatever the records, loading what was written gives them back.
TEST_F(ProfileFileTest, RandomProfilesRoundTrip) {
  // The seed is fixed so that a failing round can be reproduced exactly.
  std::mt19937_64 random(20240607);
  const std::vector<std::string> pieces = {"a", "kernel", " ", "\"", "\\", "\n", "\t", "\x01",
                                           "\x1f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                           "/", "{", "]", ":", ","};
  // Returns a value in [0, bound) by taking the remainder of a 64-bit draw.
  auto pick = [&](std::uint64_t bound) { return random() % bound; };
  // Each call returns 0 with probability 1/4 and max32 with probability 1/4. Cases 2 and 3 both
  // fall to the default, which returns a truncated random value the other half of the time.
  auto u32 = [&]() -> std::uint32_t {
    switch (pick(4)) {
      case 0: return 0;
      case 1: return max32;
      default: return static_cast<std::uint32_t>(random());
    }
  };
  // Joins 0 to 5 pieces. Every piece is a complete UTF-8 sequence, so the text is always valid
  // UTF-8, yet it mixes JSON punctuation, escapes and control bytes.
  auto text = [&] {
    std::string out;
    for (std::uint64_t n = pick(6); n > 0; --n) out += pieces[pick(pieces.size())];
    return out;
  };
  // 60 rounds with up to 4 tiles, 7 samples per tile, 3 metadata entries and 3 activities each.
  // Any round may contain no tiles at all.
  for (int round = 0; round < 60; ++round) {
    // Half the clocks use all 64 bits; the rest are below 2000000000.
    ProfileReport report{.clock_hz = pick(2) == 0 ? random() : pick(2'000'000'000)};
    for (std::uint64_t t = pick(5); t > 0; --t) {
      // u32() often returns 0 or max32, so physical_tile values may repeat within a report, and
      // the round trip must still hold.
      TileProfile tile{.physical_tile = u32()};
      for (std::uint64_t s = pick(8); s > 0; --s) {
        CycleSample sample{.step = {.local_index = u32(),
                                    .phase = u32(),
                                    .epoch = u32(),
                                    .operation = text(),
                                    .kind = static_cast<StepKind>(pick(4)),
                                    .kernel = text(),
                                    .exchange_event_cycles = u32()},
                           .start_cycle = u32(),
                           .end_cycle = u32()};
        // Metadata entries are built positionally as {name, value}, from two fresh texts.
        for (std::uint64_t m = pick(4); m > 0; --m) sample.step.metadata.push_back({text(), text()});
        for (std::uint64_t a = pick(4); a > 0; --a) {
          // fanout is a random draw cut to 16 bits. The activity kind is one of the values 0 to 2.
          sample.step.exchange_activities.push_back(
              {.fanout = static_cast<std::uint16_t>(random()),
               .paired = pick(2) == 1,
               .kind = static_cast<ExchangeActivityKind>(pick(3)),
               .start_cycle = u32(),
               .end_cycle = u32()});
        }
        tile.samples.push_back(std::move(sample));
      }
      report.tiles.push_back(std::move(tile));
    }
    // The round number appears in any failure so the failing report can be rebuilt from the seed.
    SCOPED_TRACE("round " + std::to_string(round));
    // ASSERT stops at the first failing round instead of reporting every round after it.
    ASSERT_EQ(parse_profile(profile_to_json(report), "random.json"), report);
    // Only rounds 0, 10, 20, 30, 40 and 50 go through a compressed file. The other rounds stay in
    // memory.
    if (round % 10 == 0) {
      save_profile(report, file("random.json.zst"));
      ASSERT_EQ(load_profile(file("random.json.zst")), report);
    }
  }
}

// One valid document, spread over lines so that line and column numbers mean something.
const std::string valid_document =
    R"({"format": "norq-profile", "version": 1, "clock_hz": 1000, "tiles": [
{"physical_tile": 7, "samples": [
{"step": {"local_index": 0, "phase": 1, "epoch": 0, "operation": "op", "kind": "compute", "kernel": "k", "metadata": [{"name": "a", "value": "b"}], "exchange_activities": [{"fanout": 2, "paired": true, "kind": "send", "start_cycle": 0, "end_cycle": 5}], "exchange_event_cycles": 8}, "start_cycle": 10, "end_cycle": 20}
]}
]}
)";

// Returns valid_document with the first occurrence of from replaced. A pattern that is not there
// is flagged with ADD_FAILURE, which points at the fixture rather than at the parser.
std::string replaced(std::string_view from, std::string_view to) {
  std::string document = valid_document;
  const std::size_t at = document.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "fixture lacks " << from;
  document.replace(at, from.size(), to);
  return document;
}

// One bad input: fault labels the trace, document is the input, and message is the exact text that
// what() must return.
struct Malformed {
  const char* fault;
  std::string document;
  std::string message;
};

// Messages have the form name:line:column: path: cause, with 1-based line and column. Faults found
// below the JSON structure, such as truncation, bad UTF-8, raw control bytes or an input that is
// not an object, carry no field path; truncated_between_tiles also reports tiles[1], the element
// that was expected.
TEST(ProfileFileErrors, EachMalformedDocumentGivesOnePreciseMessage) {
  // The unedited fixture must parse, so each case below fails only because of its own edit.
  ASSERT_NO_THROW(parse_profile(valid_document, "p.json"));
  // find points at the o of "op", so the text ends just after that o, inside the string. The fault
  // is reported at 3:66, the opening quote. Byte faults such as invalid UTF-8 are reported at
  // 3:68, the byte itself.
  const std::string truncated_mid_string = valid_document.substr(0, valid_document.find("op\"") + 1);
  // Dropping the last 3 bytes, the closing bracket, brace and newline, leaves the file ending
  // after the first tile's line. The fault is reported at 5:1, the empty line after it.
  const std::string truncated_between_tiles = valid_document.substr(0, valid_document.size() - 3);
  // A missing field is reported at its object's opening brace: 3:10 is the brace after "step":. A
  // duplicate is reported at its second key (3:41), and an unknown key at that key. Numbers are
  // quoted as written (1.5, 1e3). Kind names are case sensitive. Unknown text is cut to 60
  // characters plus "...".
  const std::vector<Malformed> cases = {
      {"empty", "", "p.json:1:1: the file is empty (expected a norq-profile JSON document)"},
      {"only whitespace", " \n\t", "p.json:1:1: the file is empty (expected a norq-profile JSON document)"},
      {"not an object", "[]", "p.json:1:1: expected a JSON object with \"format\": \"norq-profile\", got an array"},
      {"truncated inside a string", truncated_mid_string,
       "p.json:3:66: invalid JSON: string without its closing quote (is the file truncated?)"},
      {"truncated between tiles", truncated_between_tiles,
       "p.json:5:1: tiles[1]: unexpected end of file (expected the rest of the document; is the file truncated?)"},
      {"trailing text", valid_document + "x", "p.json:6:1: unexpected content after the end of the document"},
      {"trailing document", valid_document + "{}", "p.json:6:1: unexpected content after the end of the document"},
      {"mismatched bracket", replaced("]}\n]}", "]}\n]]"), "p.json:5:2: invalid JSON: unexpected ']' (expected '}' or more content)"},
      {"missing comma", replaced("\"a\", \"value\"", "\"a\" \"value\""),
       "p.json:3:132: tiles[0].samples[0].step.metadata[0]: invalid JSON: unexpected '\"' (a comma, colon, bracket, brace or quote is missing or extra)"},
      {"text followed by a colon", replaced("\"kernel\": \"k\",", "\"kernel\": \"k\" : \"y\","),
       "p.json:3:105: tiles[0].samples[0].step: invalid JSON: unexpected ':' (a comma, colon, bracket, brace or quote is missing or extra)"},
      {"extra comma", replaced("\"end_cycle\": 20}", "\"end_cycle\": 20,}"),
       "p.json:3:319: tiles[0].samples[0]: invalid JSON: unexpected '}' (a comma, colon, bracket, brace or quote is missing or extra)"},
      {"invalid literal", replaced("\"paired\": true", "\"paired\": tru"),
       "p.json:3:197: tiles[0].samples[0].step.exchange_activities[0].paired: invalid JSON literal (expected true, false or null)"},
      {"invalid UTF-8", replaced("\"op\"", "\"o\xff\""), "p.json:3:68: invalid UTF-8 (byte 0xFF)"},
      {"overlong UTF-8", replaced("\"op\"", "\"o\xc0\xaf\""), "p.json:3:68: invalid UTF-8 (byte 0xC0)"},
      {"raw control character", replaced("\"op\"", "\"o\x01\""),
       "p.json:3:68: invalid JSON: control character U+0001 inside a string (expected it escaped, as \\u0001)"},
      {"bad escape", replaced("\"op\"", "\"o\\q\""),
       "p.json:3:66: tiles[0].samples[0].step.operation: invalid JSON string (bad escape sequence or unescaped control character)"},
      {"lone surrogate", replaced("\"op\"", "\"\\ud800\""),
       "p.json:3:66: tiles[0].samples[0].step.operation: invalid JSON string (bad escape sequence or unescaped control character)"},
      {"text is a number", replaced("\"op\"", "7"), "p.json:3:66: tiles[0].samples[0].step.operation: expected a string, got a number"},
      {"samples is an object", replaced("\"samples\": [", "\"samples\": {"),
       "p.json:2:33: tiles[0].samples: expected an array of samples, got an object"},
      {"tile is null", replaced("{\"physical_tile\"", "null, {\"physical_tile\""),
       "p.json:2:1: tiles[0]: expected a tile object, got null"},
      {"paired is a number", replaced("\"paired\": true", "\"paired\": 1"),
       "p.json:3:197: tiles[0].samples[0].step.exchange_activities[0].paired: expected true or false, got a number"},
      {"integer is a boolean", replaced("\"phase\": 1", "\"phase\": true"),
       "p.json:3:38: tiles[0].samples[0].step.phase: expected an integer from 0 to 4294967295, got true"},
      {"negative", replaced("\"phase\": 1", "\"phase\": -1"),
       "p.json:3:38: tiles[0].samples[0].step.phase: expected an integer from 0 to 4294967295, got -1"},
      {"fractional", replaced("\"phase\": 1", "\"phase\": 1.5"),
       "p.json:3:38: tiles[0].samples[0].step.phase: expected an integer from 0 to 4294967295, got 1.5"},
      {"exponent", replaced("\"phase\": 1", "\"phase\": 1e3"),
       "p.json:3:38: tiles[0].samples[0].step.phase: expected an integer from 0 to 4294967295, got 1e3"},
      {"above 32 bits", replaced("\"start_cycle\": 10", "\"start_cycle\": 4294967296"),
       "p.json:3:299: tiles[0].samples[0].start_cycle: expected an integer from 0 to 4294967295, got 4294967296"},
      {"above 64 bits", replaced("\"clock_hz\": 1000", "\"clock_hz\": 18446744073709551616"),
       "p.json:1:54: clock_hz: expected an integer from 0 to 18446744073709551615, got 18446744073709551616"},
      {"fanout above 16 bits", replaced("\"fanout\": 2", "\"fanout\": 65536"),
       "p.json:3:184: tiles[0].samples[0].step.exchange_activities[0].fanout: expected an integer from 0 to 65535, got 65536"},
      {"unknown step kind", replaced("\"compute\"", "\"computee\""),
       "p.json:3:80: tiles[0].samples[0].step.kind: unknown step kind \"computee\" (expected exchange, compute, synchronization or idle)"},
      {"kind in the wrong case", replaced("\"compute\"", "\"Compute\""),
       "p.json:3:80: tiles[0].samples[0].step.kind: unknown step kind \"Compute\" (expected exchange, compute, synchronization or idle)"},
      {"unknown activity kind", replaced("\"send\"", "\"sent\""),
       "p.json:3:211: tiles[0].samples[0].step.exchange_activities[0].kind: unknown exchange activity kind \"sent\" (expected send, receive or partner_busy)"},
      {"missing field", replaced("\"phase\": 1, ", ""),
       "p.json:3:10: tiles[0].samples[0].step.phase: required field is missing"},
      {"duplicate field", replaced("\"phase\": 1", "\"phase\": 1, \"phase\": 2"),
       "p.json:3:41: tiles[0].samples[0].step.phase: duplicate field"},
      {"unknown field", replaced("\"phase\": 1", "\"phaze\": 1"),
       "p.json:3:29: tiles[0].samples[0].step.phaze: unknown field (expected local_index, phase, epoch, operation, kind, kernel, metadata, exchange_activities or exchange_event_cycles)"},
      {"unknown field needing quotes", replaced("{\"name\"", "{\"na me\\n\""),
       "p.json:3:120: tiles[0].samples[0].step.metadata[0].\"na me\\n\": unknown field (expected name or value)"},
      {"wrong format name", replaced("\"norq-profile\"", "\"other\""),
       "p.json:1:12: format: expected \"norq-profile\", got \"other\" (not a norq-profile document)"},
      {"unsupported version", replaced("\"version\": 1", "\"version\": 2"),
       "p.json:1:39: version: unsupported version 2 (expected 1)"},
      {"format not first", replaced("\"format\": \"norq-profile\", ", ""),
       "p.json:1:1: format: required first field is missing (expected \"format\": \"norq-profile\" at the top of the document)"},
      {"version not second", replaced("\"version\": 1, ", ""),
       "p.json:1:1: version: required second field is missing (expected \"version\": 1 after \"format\")"},
      {"missing clock", replaced("\"clock_hz\": 1000, ", ""), "p.json:1:1: clock_hz: required field is missing"},
      {"long unknown text is cut", replaced("\"compute\"", "\"" + std::string(100, 'x') + "\""),
       ("p.json:3:80: tiles[0].samples[0].step.kind: unknown step kind \"" + std::string(60, 'x') +
        "...\" (expected exchange, compute, synchronization or idle)")},
  };
  // Only ProfileFormatError is caught; any other exception escapes and fails the test.
  for (const Malformed& malformed : cases) {
    SCOPED_TRACE(malformed.fault);
    try {
      parse_profile(malformed.document, "p.json");
      ADD_FAILURE() << "accepted";
    } catch (const ProfileFormatError& error) {
      EXPECT_EQ(error.what(), malformed.message);
    }
  }
}

// The suffix ".zst" decides how a file is read. Compressed bytes in a .json file and plain bytes
// in a .zst file are both refused with a message that names the file.
TEST_F(ProfileFileTest, UnreadableFilesAreRejectedByName) {
  const ProfileReport report = extreme_profile();
  save_profile(report, file("good.json.zst"));
  const std::string compressed = read_bytes(file("good.json.zst"));
  std::string corrupt = compressed;
  // XOR with 0x5a flips four bits of the middle byte. Where zstd notices the damage can vary, so
  // only the prefix "byte " is checked.
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x5a);
  write_bytes(file("corrupt.json.zst"), corrupt);
  // Half of the stream: the message names byte compressed.size() / 2, the offset where the data
  // ran out.
  write_bytes(file("truncated.json.zst"), compressed.substr(0, compressed.size() / 2));
  // Plain JSON in a .zst file fails at byte 0, with zstd's own error name in parentheses.
  write_bytes(file("not-zstd.json.zst"), valid_document);
  // Compressed bytes under a .json name are reported at 1:1 as compressed, not as invalid JSON.
  write_bytes(file("compressed.json"), compressed);
  // Both empty files are refused. The .json one gets a 1:1 position and the .zst one does not,
  // because zstd faults are given as byte offsets.
  write_bytes(file("empty.json.zst"), "");
  write_bytes(file("empty.json"), "");

  struct Case {
    std::string name;
    std::string message_start;
  };
  // Messages begin with the path as file() prints it, so the expected prefixes are built from the
  // same call.
  const auto path = [&](const std::string& name) { return file(name).string(); };
  // The empty name resolves to the folder itself, giving the directory error. The missing file
  // shows the system's error text for a file that does not exist.
  const std::vector<Case> cases = {
      {"missing.json", path("missing.json") + ": cannot open the file: No such file or directory"},
      {"", path("") + ": cannot read the file: it is a directory"},
      {"empty.json", path("empty.json") + ":1:1: the file is empty (expected a norq-profile JSON document)"},
      {"empty.json.zst", path("empty.json.zst") + ": the file is empty (expected a zstd-compressed norq-profile document)"},
      {"corrupt.json.zst", path("corrupt.json.zst") + ": byte "},
      {"truncated.json.zst", path("truncated.json.zst") + ": byte " + std::to_string(compressed.size() / 2) +
                                 ": truncated zstd stream (the file ends inside a compressed frame)"},
      {"not-zstd.json.zst", path("not-zstd.json.zst") + ": byte 0: corrupt zstd stream (Unknown frame descriptor)"},
      {"compressed.json", path("compressed.json") + ":1:1: the file is zstd-compressed (expected its name to end in .zst)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      load_profile(file(c.name));
      ADD_FAILURE() << "accepted";
    } catch (const ProfileFormatError& error) {
      // Only the expected prefix is compared; the full message is streamed when it differs.
      EXPECT_EQ(std::string(error.what()).substr(0, c.message_start.size()), c.message_start)
          << error.what();
    }
  }
}

// Progress counts the file's own bytes, compressed ones for .zst (read once, never sized first):
// forward only, from 0 to the file's size. A pipe has no size to count against until it ends.
TEST_F(ProfileFileTest, ProgressRunsForwardToTheSizeOfTheFile) {
  // Three tiles of 20000 samples each give enough data for many progress calls.
  ProfileReport report{.clock_hz = 1};
  for (std::uint32_t t = 0; t < 3; ++t) {
    TileProfile tile{.physical_tile = t};
    for (std::uint32_t s = 0; s < 20000; ++s) {
      tile.samples.push_back(norq_test::sample(StepKind::Compute, s, s + 1));
    }
    report.tiles.push_back(std::move(tile));
  }
  const std::string json = profile_to_json(report);
  save_profile(report, file("big.json"));
  save_profile(report, file("big.json.zst"));
  // Creates a named pipe readable and writable only by the owner. It has no size to report.
  ASSERT_EQ(::mkfifo(file("pipe.json").c_str(), 0600), 0);

  for (const char* name : {"big.json", "big.json.zst", "pipe.json"}) {
    SCOPED_TRACE(name);
    const bool pipe = std::string(name) == "pipe.json";
    std::thread writer;
    // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
    // thread. The temporary stream closes at the end of the statement, which gives the reader its
    // end of file.
    if (pipe) writer = std::thread([&] { std::ofstream(file(name), std::ios::binary) << json; });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // Records every (done, total) pair in the order the callback sees it.
    const ProfileReport loaded = load_profile(file(name), {.progress = [&](std::uint64_t done, std::uint64_t total) {
                                                 calls.emplace_back(done, total);
                                               }});
    // load_profile returns only after reading to end of file, so by then the writer has finished
    // and join does not wait long.
    if (pipe) writer.join();
    EXPECT_EQ(loaded, report);
    if (pipe) {
      // Without a size, the pipe gets exactly one call, at the end, with done and total both equal
      // to the number of bytes read.
      EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{json.size(), json.size()}}));
      continue;
    }
    // For big.json.zst this is the compressed size, because progress counts the file's own bytes.
    const std::uint64_t total = std::filesystem::file_size(file(name));
    // More than 5 calls show that progress is reported during the read, not only at the end.
    ASSERT_GT(calls.size(), 5u) << "large tiles report progress while they are read";
    // Progress starts at (0, total), ends at (total, total), done never decreases, and total never
    // changes.
    EXPECT_EQ(calls.front(), std::make_pair(std::uint64_t{0}, total));
    EXPECT_EQ(calls.back(), std::make_pair(total, total));
    for (std::size_t i = 1; i < calls.size(); ++i) {
      EXPECT_LE(calls[i - 1].first, calls[i].first);
      EXPECT_EQ(calls[i].second, total);
    }
  }
}

// A profile that could not be read back is refused, and a failed save leaves the old file alone.
TEST_F(ProfileFileTest, UnwritableProfilesLeaveNoFileBehind) {
  // A file with known contents, which must survive the failed save below.
  write_bytes(file("kept.json"), "old contents");
  ProfileReport report{.tiles = {norq_test::tile(1, {norq_test::sample(StepKind::Idle, 0, 1)})}};
  // The writer reports the offset 4: the bytes b, a, d and the space sit at 0 to 3, and 0xFF is at
  // byte 4.
  report.tiles[0].samples[0].step.metadata = {{.name = "ok", .value = "bad \xff text"}};
  try {
    save_profile(report, file("kept.json"));
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()),
              file("kept.json").string() +
                  ": cannot write the profile: tiles[0].samples[0].step.metadata[0].value: text "
                  "is not valid UTF-8 (at byte 4)");
  }
  // After the refusal the old contents are intact and the folder holds no other entry.
  EXPECT_EQ(read_bytes(file("kept.json")), "old contents");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"kept.json"});

  // A StepKind value of 9 is not one of the named kinds, so conversion to JSON must be refused.
  ProfileReport bad_kind{.tiles = {norq_test::tile(1, {norq_test::sample(static_cast<StepKind>(9), 0, 1)})}};
  EXPECT_THROW(profile_to_json(bad_kind), std::invalid_argument);

  try {
    // A missing parent folder gives std::runtime_error with the system's error text, which is a
    // different type from the invalid_argument above.
    save_profile(ProfileReport{}, file("no-such-folder/out.json"));
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              file("no-such-folder/out.json").string() +
                  ": cannot create: No such file or directory");
  }
}

// Saving over an existing file replaces its contents completely, and the new file reads back equal
// to the report.
TEST_F(ProfileFileTest, SavingReplacesAnExistingFile) {
  write_bytes(file("profile.json"), "old contents");
  const ProfileReport report = extreme_profile();
  save_profile(report, file("profile.json"));
  EXPECT_EQ(load_profile(file("profile.json")), report);
}

// Large enough that the reader moves its window many times: many tiles that straddle its edges,
// and one tile larger than the window itself.
ProfileReport large_profile() {
  // Tile 1 has 45000 samples. Tiles 2 to 39 have 1500 + 37·t samples each, for example 1574 for t
  // = 2 and 2943 for t = 39.
  ProfileReport report{.clock_hz = 1330000000};
  const auto add_tile = [&](std::uint32_t physical, std::uint32_t samples) {
    TileProfile tile{.physical_tile = physical};
    tile.samples.reserve(samples);
    for (std::uint32_t s = 0; s < samples; ++s) {
      // Sample s has local index s % 97, is Exchange when s % 5 == 0 and Compute otherwise, uses
      // kernel name s % 13, and runs from 7s to 7s + 5. For example, s = 10 gives index 10,
      // Exchange, "kernel number 10" and cycles 70 to 75.
      CycleSample sample = norq_test::plain(s % 97, s % 5 == 0 ? StepKind::Exchange : StepKind::Compute,
                                            "kernel number " + std::to_string(s % 13), s * 7, s * 7 + 5);
      // A value of s % 40 bytes makes the sample lines differ in length. The name contains a
      // two-byte character, so lines are not pure ASCII.
      sample.step.metadata.push_back({.name = "caf\xc3\xa9 note", .value = std::string(s % 40, 'v')});
      // Every fifth sample has one Send activity. It is paired when s is even, which here means s
      // % 10 == 0.
      if (s % 5 == 0) {
        sample.step.exchange_activities = {
            {.fanout = 3, .paired = s % 2 == 0, .kind = ExchangeActivityKind::Send, .start_cycle = 1,
             .end_cycle = 9}};
      }
      tile.samples.push_back(std::move(sample));
    }
    report.tiles.push_back(std::move(tile));
  };
  add_tile(1, 45000);  // about 14 MB
  for (std::uint32_t t = 2; t < 40; ++t) add_tile(t, 1500 + 37 * t);
  return report;
}

// A 1-based line and column.
struct Place {
  std::size_t line, column;
};

// Compresses at level 1 into a buffer of ZSTD_compressBound size, then shrinks it to the size
// returned. The reader is thereby tested on a stream that save_profile did not write.
std::string zstd_compressed(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1));
  return out;
}

// Line and column of a byte of an ASCII document.
Place place_of(const std::string& text, std::size_t offset) {
  const std::size_t line_start = text.rfind('\n', offset - 1);
  return {static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n')) + 1,
          offset - (line_start == std::string::npos ? 0 : line_start + 1) + 1};
}

TEST_F(ProfileFileTest, LargeProfilesRoundTripThroughEveryEntryPoint) {
  const ProfileReport report = large_profile();
  const std::string json = profile_to_json(report);
  // More than 30 MiB (31457280 bytes), so the reader must move its window many times.
  ASSERT_GT(json.size(), std::size_t{30} << 20);
  EXPECT_EQ(parse_profile(json, "large.json"), report);
  // parse_profile_bytes also accepts uncompressed bytes.
  EXPECT_EQ(parse_profile_bytes(json, "large.json"), report);
  for (const char* name : {"large.json", "large.json.zst"}) {
    SCOPED_TRACE(name);
    save_profile(report, file(name));
    EXPECT_EQ(load_profile(file(name)), report);
  }
  // The compressed file's bytes, read back, parse to the same report as the file.
  EXPECT_EQ(parse_profile_bytes(read_bytes(file("large.json.zst")), "large.json.zst"), report);
}

// Tiles and header fields that are not laid out as the writer lays them out (escapes, other field
// order, spacing) read the same wherever they are in a document that the reader sees a window at a time.
TEST(ProfileFileFormat, TilesInAnyLayoutReadTheSameInALargeDocument) {
  const ProfileReport report = large_profile();
  std::string json = profile_to_json(report);
  // Edits the first match of from after the given tile's header. A failed ASSERT returns only from
  // this lambda, and the test goes on.
  const auto replace_in_tile = [&](std::uint32_t physical, const std::string& from, const std::string& to) {
    const std::size_t tile_at = json.find("{\"physical_tile\":" + std::to_string(physical) + ",");
    ASSERT_NE(tile_at, std::string::npos);
    const std::size_t at = json.find(from, tile_at);
    ASSERT_NE(at, std::string::npos);
    json.replace(at, from.size(), to);
  };
  // The edit is inside tile 1, the one larger than the window: an escaped digit in a kernel name.
  replace_in_tile(1, "\"kernel\":\"kernel number 3\"", "\"kernel\":\"kernel number \\u0033\"");
  // The edit is in tile 20: an escaped key, with a space, a newline and a tab before the value.
  replace_in_tile(20, "\"end_cycle\":", "\"end_\\u0063ycle\" :\n\t");
  // The edit is in the first sample of tile 39: local_index and phase are swapped, with extra
  // spaces.
  replace_in_tile(39, "{\"step\":{\"local_index\":0,\"phase\":0,",
                  "{\"step\":{\"phase\":0, \"local_index\":0 ,");
  // A header field after the tiles, and a key with an escape.
  json.erase(json.find("\"clock_hz\":"), std::string_view("\"clock_hz\":1330000000,").size());
  // rfind finds the final "]}", which closes the tiles and the document. The clock, with an
  // escaped key, now comes after all the tiles, and it must still be read.
  json.replace(json.rfind("]}"), 2, "], \"cl\\u006fck_hz\" : 1330000000}");
  EXPECT_EQ(parse_profile(json, "layouts.json"), report);
}

// A fault deep in a large file is named at its exact line and column, plain or compressed.
TEST_F(ProfileFileTest, FaultsFarIntoALargeFileNameTheirExactPlace) {
  const ProfileReport report = large_profile();
  const std::string json = profile_to_json(report);
  std::string broken = json;
  // Physical tile 33 is at index 32, because large_profile numbers its tiles from 1.
  const std::size_t tile_at = broken.find("{\"physical_tile\":33,");
  // Skips the tile header line and the first sample line, then breaks the next "compute" value,
  // which is in the second or a later sample of tile 33.
  const std::size_t kind_at = broken.find("\"compute\"", broken.find("\n", broken.find("\n", tile_at) + 1));
  // Replaces the 9 bytes of the quoted kind with a 10-byte unknown kind.
  broken.replace(kind_at, 9, "\"computee\"");
  // The kind comes before the metadata on its line, so every byte before it on that line is ASCII,
  // and byte columns equal character columns.
  const Place place = place_of(broken, kind_at);
  // Newlines between the tile header and the fault: one ends the header line, and one ends each
  // earlier sample. A fault in sample 1 therefore gives 2 - 1 = 1.
  const std::size_t sample =
      static_cast<std::size_t>(std::count(broken.begin() + tile_at, broken.begin() + kind_at, '\n')) - 1;
  const std::string expected = ":" + std::to_string(place.line) + ":" + std::to_string(place.column) +
                               ": tiles[32].samples[" + std::to_string(sample) +
                               "].step.kind: unknown step kind \"computee\" (expected exchange, "
                               "compute, synchronization or idle)";
  write_bytes(file("broken.json"), broken);
  // Returns what() of the ProfileFormatError thrown by load, or "accepted" if nothing was thrown.
  const auto message = [](auto&& load) -> std::string {
    try {
      load();
    } catch (const ProfileFormatError& error) {
      return error.what();
    }
    return "accepted";
  };
  // From memory or from a file, the message differs only in the name at its start.
  EXPECT_EQ(message([&] { parse_profile(broken, "p.json"); }), "p.json" + expected);
  EXPECT_EQ(message([&] { load_profile(file("broken.json")); }), file("broken.json").string() + expected);

  // Compressed, with progress on: the one pass that decompresses the file also names the fault.
  const std::string compressed = zstd_compressed(broken);
  write_bytes(file("broken.json.zst"), compressed);
  std::vector<std::uint64_t> totals;
  EXPECT_EQ(message([&] {
              load_profile(file("broken.json.zst"),
                           {.progress = [&](std::uint64_t, std::uint64_t total) { totals.push_back(total); }});
            }),
            file("broken.json.zst").string() + expected);
  // Progress was reported, and every total is the compressed size, even though loading fails.
  EXPECT_FALSE(totals.empty());
  EXPECT_EQ(std::count(totals.begin(), totals.end(), compressed.size()), static_cast<std::ptrdiff_t>(totals.size()));
  // Compressed bytes in memory name the same line and column as the plain text does.
  EXPECT_EQ(message([&] { parse_profile_bytes(compressed, "p.json.zst"); }), "p.json.zst" + expected);

  // On one line, columns run far past the window that holds the text, and count characters.
  std::string one_line = broken;
  std::erase(one_line, '\n');
  const std::size_t one_line_kind_at = one_line.find("\"computee\"");
  // Counts the bytes that are not UTF-8 continuation bytes (top bits 10), so each character counts
  // once. The earlier two-byte character in the metadata makes this differ from the byte count.
  const auto characters = std::count_if(one_line.begin(), one_line.begin() + one_line_kind_at,
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  // find(": ") skips the ":line:column" part of expected and keeps the field path and the cause.
  EXPECT_EQ(message([&] { parse_profile(one_line, "p.json"); }),
            "p.json:1:" + std::to_string(characters + 1) + expected.substr(expected.find(": ")));

  // A missing field is named at the start of the object, read long before.
  std::string no_clock = json;
  no_clock.erase(no_clock.find("\"clock_hz\":"), std::string_view("\"clock_hz\":1330000000,").size());
  // The absence shows only after the whole object is read, yet it is reported at 1:1, where the
  // root object starts.
  EXPECT_EQ(message([&] { parse_profile(no_clock, "p.json"); }), "p.json:1:1: clock_hz: required field is missing");

  // Cut after a tile, far from the start: the file ends inside "tiles".
  const std::size_t cut = json.find("{\"physical_tile\":30,");
  // The cut falls at the start of tile 30's line, so the end of file is at column 1 of that line.
  const std::string truncated = message([&] { parse_profile(json.substr(0, cut), "t.json"); });
  EXPECT_TRUE(truncated.starts_with("t.json:" + std::to_string(place_of(json, cut).line) + ":1: ")) << truncated;
  EXPECT_TRUE(truncated.ends_with("unexpected end of file (expected the rest of the document; is the file truncated?)"))
      << truncated;
}

// However many threads read the tiles, the records are the same, and so is the error of a faulty
// file: the first fault in the file, wherever the other threads had got to.
TEST_F(ProfileFileTest, AnyNumberOfThreadsReadsTheSameRecordsAndTheSameFirstFault) {
  const ProfileReport report = large_profile();
  const std::string json = profile_to_json(report);
  // One thread, two, three, and more threads than usual, all over the same files.
  const std::vector<unsigned> jobs = {1, 2, 3, 8};
  save_profile(report, file("p.json"));
  save_profile(report, file("p.json.zst"));
  for (const unsigned count : jobs) {
    SCOPED_TRACE(count);
    // Both the plain and the compressed file must give the original report for every job count.
    EXPECT_EQ(load_profile(file("p.json"), {.jobs = count}), report);
    EXPECT_EQ(load_profile(file("p.json.zst"), {.jobs = count}), report);
  }

  const auto tile_at = [&](const std::string& text, std::uint32_t physical) {
    return text.find("{\"physical_tile\":" + std::to_string(physical) + ",");
  };
  // Breaks the first "compute" value after the given tile's header. Physical tile p sits at index
  // p - 1.
  const auto break_kind = [&](std::string& text, std::uint32_t physical) {
    text.replace(text.find("\"compute\"", tile_at(text, physical)), 9, "\"computee\"");
  };
  // path is a substring that the message must contain, so it identifies which fault was reported.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string path;  // of the fault that must be told
  };
  // Each case has two faults, or one fault at a known spot. The fault earliest in the file must
  // win, even when a later one is damaged first or lies in a tile a thread may reach sooner.
  const std::vector<Case> cases = {
      {"two faulty tiles", [&](std::string& t) { break_kind(t, 33); break_kind(t, 5); }, "tiles[4].samples["},
      {"a faulty tile, then content after the document",
       [&](std::string& t) { break_kind(t, 38); t += "x"; }, "tiles[37].samples["},
      {"a faulty tile, then a tile that is no object",
       [&](std::string& t) {
         // Tile 36's whole text, up to tile 37's header, becomes "7,", so a number stands where a
         // tile object is expected. It is reported as tiles[35].
         const std::size_t at = tile_at(t, 36);
         t.replace(at, tile_at(t, 37) - at, "7,\n");
         break_kind(t, 12);
       },
       "tiles[11].samples["},
      {"a tile that is no object", [&](std::string& t) {
         // The same replacement without other damage, so this number is the only fault.
         const std::size_t at = tile_at(t, 36);
         t.replace(at, tile_at(t, 37) - at, "7,\n");
       }, "tiles[35]: expected a tile object"},
      {"a file cut inside a tile", [&](std::string& t) { t.resize(tile_at(t, 25) + 5000); }, "is the file truncated?"},
      {"content after the document", [&](std::string& t) { t += "]"; }, "unexpected content after the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string broken = json;
    c.damage(broken);
    write_bytes(file("broken.json"), broken);
    // Each damaged text is also checked as a stream compressed here, not by save_profile.
    write_bytes(file("broken.json.zst"), zstd_compressed(broken));
    for (const char* name : {"broken.json", "broken.json.zst"}) {
      std::vector<std::string> messages;
      // Collects one message for each job count, in the order of jobs.
      for (const unsigned count : jobs) {
        try {
          load_profile(file(name), {.jobs = count});
          messages.push_back("accepted");
        } catch (const ProfileFormatError& error) {
          messages.push_back(error.what());
        }
      }
      // The one-thread message must name the intended fault, and every other count must give
      // exactly that message.
      EXPECT_NE(messages.front().find(c.path), std::string::npos) << messages.front();
      for (const std::string& message : messages) EXPECT_EQ(message, messages.front());
    }
  }
}

TEST_F(ProfileFileTest, BytesInMemoryMayBeCompressed) {
  const ProfileReport report = extreme_profile();
  save_profile(report, file("x.json.zst"));
  const std::string compressed = read_bytes(file("x.json.zst"));
  // The bytes and the plain JSON both parse to the report.
  EXPECT_EQ(parse_profile_bytes(compressed, "x.json.zst"), report);
  EXPECT_EQ(parse_profile_bytes(profile_to_json(report), "x.json"), report);

  std::string corrupt = compressed;
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x5a);
  // The name "m" has no suffix, yet truncated or damaged compressed bytes still give zstd errors,
  // so these cases show the compression is found from the bytes. Empty input gets the JSON message
  // at 1:1. In the last case, 1:12 is the column of the number 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "m:1:1: the file is empty (expected a norq-profile JSON document)"},
      {compressed.substr(0, compressed.size() / 2),
       "m: byte " + std::to_string(compressed.size() / 2) +
           ": truncated zstd stream (the file ends inside a compressed frame)"},
      {corrupt, "m: byte "},
      {"{\"format\": 1}", "m:1:12: format: expected the text \"norq-profile\", got a number"},
  };
  // Only the start of each message is compared, since the byte named in a corrupt stream can vary.
  for (const auto& [bytes, message_start] : cases) {
    SCOPED_TRACE(message_start);
    try {
      parse_profile_bytes(bytes, "m");
      ADD_FAILURE() << "accepted";
    } catch (const ProfileFormatError& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, message_start.size()), message_start) << error.what();
    }
  }
}

// A pipe cannot be read twice; it is still read completely and checked like a file.
TEST_F(ProfileFileTest, ProfilesAreReadFromPipes) {
  // A large profile sent through a named pipe must be read completely, without seeking back or
  // asking for a size.
  const ProfileReport report = large_profile();
  const std::string json = profile_to_json(report);
  ASSERT_EQ(::mkfifo(file("pipe.json").c_str(), 0600), 0);
  // The writer thread blocks until load_profile opens the pipe, then closes it when the statement
  // ends.
  std::thread writer([&] { std::ofstream(file("pipe.json"), std::ios::binary) << json; });
  ProfileReport loaded;
  EXPECT_NO_THROW(loaded = load_profile(file("pipe.json")));
  writer.join();
  EXPECT_EQ(loaded, report);
}

}  // namespace
