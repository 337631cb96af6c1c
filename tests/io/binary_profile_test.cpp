// The binary profile format (".norq"): round trips to the same records and the same JSON bytes,
// dispatch by content, determinism, and a located error for every kind of damage.
#include <norq_profile_io/profile_file.hpp>

#include "binary_format.hpp"

#include <profile_generated.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "builders.hpp"
#include "folder_test.hpp"

namespace {

using namespace norq_profile;
namespace fb = norq_profile::io::binary;
using norq_profile::io::convert_profile;
using norq_profile::io::load_profile;
using norq_profile::io::parse_profile_bytes;
using norq_profile::io::profile_to_json;
using norq_profile::io::ProfileFormatError;
using norq_profile::io::save_profile;

// Stands for fields pushed to the 32-bit limit, both in the varied profile and in hand-built
// frames.
constexpr std::uint32_t max32 = std::numeric_limits<std::uint32_t>::max();

class BinaryProfileTest : public FolderTest {};

// Texts that repeat and texts that do not, non-ASCII, every enumerator, fields at their limits,
// tiles without samples, over enough samples for several chunks.
ProfileReport varied_profile(std::uint32_t tiles, std::uint32_t samples_per_tile) {
  // A clock just under the 64-bit maximum checks that the field survives without narrowing.
  ProfileReport report{.clock_hz = std::numeric_limits<std::uint64_t>::max() - 5};
  for (std::uint32_t t = 0; t < tiles; ++t) {
    // Tile 1 takes the maximum 32-bit id; the others use t * 3, so tile 2 is 6 and tile 4 is 12.
    TileProfile tile{.physical_tile = t == 1 ? max32 : t * 3};
    // Every fifth tile (t = 4, 9, ...) has no samples; the others have samples_per_tile + t, so
    // with 20 per tile, tile 3 holds 23.
    const std::uint32_t count = t % 5 == 4 ? 0 : samples_per_tile + t;
    for (std::uint32_t s = 0; s < count; ++s) {
      // Even samples use max32 and odd ones use s, so limit values and small values alternate.
      const std::uint32_t edge = s % 2 == 0 ? max32 : s;
      // The kind cycles through all four step kinds; every third kernel is empty and the rest take
      // one of seven repeating texts.
      CycleSample sample = norq_test::plain(s % 11, static_cast<StepKind>(s % 4),
                                            s % 3 == 0 ? "" : "k\xc3\xa9rnel " + std::to_string(s % 7), edge, s);
      sample.step.epoch = t;
      sample.step.local_index = edge;
      sample.step.exchange_event_cycles = s % 4 == 0 ? edge : 0;
      // Every ninth sample gets a metadata value built from t and s, a text that never repeats
      // within the profile.
      if (s % 9 == 0) sample.step.metadata.push_back({.name = "unique", .value = std::to_string(t * 100000 + s)});
      if (s % 4 == 0) {
        // Every fourth sample gets two activities: one at the 16-bit fanout limit, the other
        // taking its kind from s % 3.
        sample.step.exchange_activities = {
            {.fanout = 65535, .paired = true, .kind = ExchangeActivityKind::PartnerBusy, .start_cycle = max32},
            {.fanout = static_cast<std::uint16_t>(s), .kind = static_cast<ExchangeActivityKind>(s % 3),
             .end_cycle = edge}};
      }
      tile.samples.push_back(std::move(sample));
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

TEST_F(BinaryProfileTest, RoundTripsToTheSameRecordsAndTheSameJsonBytes) {
  const std::filesystem::path example = std::filesystem::path(NORQ_SOURCE_DIR) / "examples/example-profile.json";
  // The example file is read from JSON; the others are built in memory, including a profile with
  // no tiles at all.
  const std::vector<std::pair<std::string, ProfileReport>> profiles = {
      {"example", load_profile(example)},
      {"varied", varied_profile(60, 2500)},  // several chunks
      {"empty", ProfileReport{.clock_hz = 0}},
      {"tiles without samples", ProfileReport{.clock_hz = 1, .tiles = {{.physical_tile = 4}, {.physical_tile = 2}}}},
  };
  for (const auto& [name, report] : profiles) {
    SCOPED_TRACE(name);
    save_profile(report, file("a.norq"));
    // Both the file loader and the in-memory byte parser must return exactly the saved records.
    EXPECT_EQ(load_profile(file("a.norq")), report);
    EXPECT_EQ(parse_profile_bytes(read_bytes(file("a.norq")), "a.norq"), report);

    // JSON -> binary -> JSON, plain and compressed, gives the canonical bytes back.
    const std::string json = profile_to_json(report);
    write_bytes(file("in.json"), json);
    // Converting JSON to binary must give the same bytes as saving directly, so the writer's
    // output depends only on the records.
    convert_profile(file("in.json"), file("b.norq"));
    EXPECT_EQ(read_bytes(file("b.norq")), read_bytes(file("a.norq"))) << "a converted file is the saved file";
    convert_profile(file("b.norq"), file("out.json"));
    EXPECT_EQ(read_bytes(file("out.json")), json);
    // The .zst suffix alone makes convert_profile write compressed JSON, which must load back to
    // the same records.
    convert_profile(file("b.norq"), file("out.json.zst"));
    EXPECT_EQ(load_profile(file("out.json.zst")), report);
    // Going from compressed JSON back to binary still reproduces the first saved file byte for
    // byte.
    convert_profile(file("out.json.zst"), file("c.norq"));
    EXPECT_EQ(read_bytes(file("c.norq")), read_bytes(file("a.norq")));
  }
  // Holds only if the example file on disk is already in the byte form profile_to_json produces.
  EXPECT_EQ(read_bytes(example), profile_to_json(profiles.front().second)) << "the example is canonical JSON";
}

// A tile too large for one chunk goes on over several; it reads back whole.
TEST_F(BinaryProfileTest, ATileLargerThanAChunkReadsBackWhole) {
  // The oversized tile sits between two small tiles, so the split happens in the middle of the
  // profile, not at an end.
  ProfileReport report{.clock_hz = 7};
  report.tiles.push_back(norq_test::tile(3, {norq_test::plain(1, StepKind::Compute, "before", 0, 1)}));
  TileProfile& big = report.tiles.emplace_back(TileProfile{.physical_tile = 9});
  // More than twice io::detail::split_tile_samples samples, so this tile must span at least three
  // chunks.
  for (std::uint32_t s = 0; s < io::detail::split_tile_samples * 2 + 10; ++s) {
    big.samples.push_back(norq_test::sample(static_cast<StepKind>(s % 4), s, s + 1));
  }
  report.tiles.push_back(norq_test::tile(4, {norq_test::plain(2, StepKind::Idle, "after", 5, 6)}));
  save_profile(report, file("big.norq"));
  // Loaded with one and three jobs, so the pieces rejoin whether the chunks are read in order or
  // in parallel.
  for (const unsigned jobs : {1u, 3u}) EXPECT_EQ(load_profile(file("big.norq"), {.jobs = jobs}), report);
}

TEST_F(BinaryProfileTest, AnyNumberOfThreadsGivesTheSameRecordsAndBytes) {
  const ProfileReport report = varied_profile(80, 3000);
  // Saving twice and comparing bytes checks that writing is deterministic.
  save_profile(report, file("one.norq"));
  save_profile(report, file("two.norq"));
  EXPECT_EQ(read_bytes(file("one.norq")), read_bytes(file("two.norq")));
  // Each job count, including 0, must yield the same records as the report that was saved.
  for (const unsigned jobs : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(jobs);
    EXPECT_EQ(load_profile(file("one.norq"), {.jobs = jobs}), report);
  }
}

// The magic decides, whatever the name; the suffix decides what is written.
TEST_F(BinaryProfileTest, TheContentTellsTheFormatAndTheSuffixNamesTheOutput) {
  const ProfileReport report = varied_profile(3, 20);
  save_profile(report, file("p.norq"));
  save_profile(report, file("p.json"));
  save_profile(report, file("p.json.zst"));
  // The binary file is recognised by its leading magic; the .json file must be exactly the
  // canonical JSON text.
  EXPECT_TRUE(read_bytes(file("p.norq")).starts_with(io::detail::binary_magic));
  EXPECT_EQ(read_bytes(file("p.json")), profile_to_json(report));

  // Copies whose suffix contradicts their content; loading must detect the format from the bytes.
  std::filesystem::copy_file(file("p.norq"), file("renamed.json"));
  std::filesystem::copy_file(file("p.norq"), file("renamed.json.zst"));
  std::filesystem::copy_file(file("p.json"), file("text.norq"));
  for (const char* name : {"renamed.json", "renamed.json.zst", "text.norq", "p.json.zst"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(load_profile(file(name)), report);
  }
  // A .zst file is still zstd-compressed JSON, not a binary file compressed.
  EXPECT_THROW(load_profile(file("p.norq.zst")), ProfileFormatError);
  // Given the name "x", which has no suffix, the parser must recognise compressed JSON from the
  // bytes alone.
  EXPECT_EQ(parse_profile_bytes(read_bytes(file("p.json.zst")), "x"), report);
}

TEST_F(BinaryProfileTest, ProgressRunsForwardToTheSizeOfTheFileAndPipesAreRead) {
  // The profile is large enough to produce several progress calls.
  const ProfileReport report = varied_profile(40, 4000);
  save_profile(report, file("p.norq"));
  const std::uint64_t total = std::filesystem::file_size(file("p.norq"));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  EXPECT_EQ(load_profile(file("p.norq"), {.progress = [&](std::uint64_t done, std::uint64_t all) {
                                            calls.emplace_back(done, all);
                                          }}),
            report);
  // The first call reports 0 of the file size, the last reports the full size, and done never goes
  // backwards.
  ASSERT_GT(calls.size(), 3u);
  EXPECT_EQ(calls.front(), std::make_pair(std::uint64_t{0}, total));
  EXPECT_EQ(calls.back(), std::make_pair(total, total));
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);

  // A named pipe has no file size known in advance; the writer runs on its own thread because
  // opening a FIFO for writing blocks until a reader opens it.
  ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0600), 0);
  const std::string bytes = read_bytes(file("p.norq"));
  std::thread writer([&] { std::ofstream(file("pipe"), std::ios::binary) << bytes; });
  calls.clear();
  EXPECT_EQ(load_profile(file("pipe"), {.progress = [&](std::uint64_t done, std::uint64_t all) {
                                          calls.emplace_back(done, all);
                                        }}),
            report);
  writer.join();
  // For the pipe, only one progress call is expected, giving the byte total once reading ends.
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{total, total}}));
}

// A failed save or conversion leaves no file, and an existing one as it was.
TEST_F(BinaryProfileTest, FailuresLeaveNoOutputBehind) {
  ProfileReport bad = varied_profile(2, 5);
  // Invalid UTF-8 in one kernel makes the save fail; the expected message puts it at byte 4 of the
  // text.
  bad.tiles[1].samples[3].step.kernel = "bad \xff";
  // A file already in place holding "old", to check that a failed write leaves it untouched.
  write_bytes(file("old.norq"), "old");
  try {
    save_profile(bad, file("old.norq"));
    ADD_FAILURE() << "saved";
  } catch (const std::invalid_argument& error) {
    // The message gives the target path, then the field path down to the kernel, then the byte
    // within the text.
    EXPECT_STREQ(error.what(), (file("old.norq").string() +
                                ": cannot write the profile: tiles[1].samples[3].step.kernel: text is not valid "
                                "UTF-8 (at byte 4)")
                                   .c_str());
  }
  save_profile(varied_profile(2, 5), file("good.norq"));
  std::string truncated = read_bytes(file("good.norq"));
  // Cutting the last 3 bytes damages the final record.
  truncated.resize(truncated.size() - 3);
  write_bytes(file("truncated.norq"), truncated);
  // Three failing conversions: onto an existing file, onto a new file, and from a source that does
  // not exist.
  EXPECT_THROW(convert_profile(file("truncated.norq"), file("old.norq")), ProfileFormatError);
  EXPECT_THROW(convert_profile(file("truncated.norq"), file("new.json")), ProfileFormatError);
  EXPECT_THROW(convert_profile(file("missing.json"), file("new.norq")), ProfileFormatError);
  EXPECT_EQ(read_bytes(file("old.norq")), "old");
  // Only these three files remain, so neither new.json nor new.norq, nor any other file, is left
  // behind.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"good.norq", "old.norq", "truncated.norq"}));

  // Converting a file onto itself reads it whole before it is replaced.
  convert_profile(file("good.norq"), file("good.norq"));
  // After converting the file onto itself, it still holds the original records.
  EXPECT_EQ(load_profile(file("good.norq")), varied_profile(2, 5));
}

// Files no writer makes, built frame by frame.
struct ChunkParts {
  // By default the chunk has four texts and one tile of 2 samples that continues no earlier tile;
  // the two samples claim one metadata entry each and only the second has an activity, so the
  // error cases below change one part of a sound chunk.
  std::vector<std::string> texts{"op", "kern", "name", "value"};
  std::vector<fb::Tile> tiles{fb::Tile(7, 2, false)};
  std::vector<fb::Sample> samples{
      fb::Sample(1, 2, 3, 0, 1, 0, 10, 20, 1, 0, fb::StepKind::Compute),
      fb::Sample(4, 5, 6, 0, 3, 64, 20, 30, 1, 1, fb::StepKind::Exchange)};
  std::vector<fb::Metadata> metadata{fb::Metadata(2, 3), fb::Metadata(3, 2)};
  std::vector<fb::Activity> activities{fb::Activity(0, 9, 2, fb::ActivityKind::Send, true)};
};

// Builds one size-prefixed Frame whose body is the union returned by make, and returns its bytes;
// make receives the builder.
template <typename Make>
std::string frame(Make&& make) {
  flatbuffers::FlatBufferBuilder builder;
  const auto [type, body] = make(builder);
  fb::FinishSizePrefixedFrameBuffer(builder, fb::CreateFrame(builder, type, body));
  return {reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()};
}

// Defaults to version 1.0; the error cases pass other versions.
std::string header_frame(std::uint16_t major = 1, std::uint16_t minor = 0) {
  return frame([&](auto& b) { return std::pair(fb::Body::Header, fb::CreateHeader(b, major, minor).Union()); });
}

std::string chunk_frame(const ChunkParts& parts) {
  return frame([&](auto& b) {
    std::vector<flatbuffers::Offset<flatbuffers::String>> texts;
    for (const std::string& text : parts.texts) texts.push_back(b.CreateString(text));
    const auto chunk = fb::CreateChunk(b, b.CreateVector(texts), b.CreateVectorOfStructs(parts.tiles),
                                       b.CreateVectorOfStructs(parts.samples), b.CreateVectorOfStructs(parts.metadata),
                                       b.CreateVectorOfStructs(parts.activities));
    return std::pair(fb::Body::Chunk, chunk.Union());
  });
}

// The end record's claimed totals come first, so each case can state wrong counts; the clock
// defaults to 5.
std::string end_frame(std::uint64_t tiles, std::uint64_t samples, std::uint64_t chunks, std::uint64_t clock = 5) {
  return frame(
      [&](auto& b) { return std::pair(fb::Body::End, fb::CreateEnd(b, clock, tiles, samples, chunks).Union()); });
}

// Places the binary magic before the frames, as a saved file has it.
std::string with_magic(const std::string& frames) { return std::string(io::detail::binary_magic) + frames; }

// Reads the bytes both through a file and through parse_profile_bytes, reporting any disagreement,
// and returns either "(loaded)" or the error without its path prefix.
std::string message_for(const std::string& bytes, unsigned jobs = 1) {
  // Through a file, as users meet it; parse_profile_bytes gives the same.
  const auto path = std::filesystem::temp_directory_path() / ("norq_binary_fault_" + std::to_string(getpid()) + ".norq");
  std::ofstream(path, std::ios::binary) << bytes;
  std::string message = "(loaded)";
  try {
    load_profile(path, {.jobs = jobs});
  } catch (const ProfileFormatError& error) {
    message = error.what();
  }
  std::filesystem::remove(path);
  try {
    parse_profile_bytes(bytes, path.string());
    // Parsing succeeded; if loading failed, that mismatch is returned labelled.
    return message == "(loaded)" ? message : "parsed, but loading said: " + message;
  } catch (const ProfileFormatError& error) {
    // Both failed, but with different texts; both are returned so the difference can be seen.
    if (message != error.what()) return "load and parse differ: " + message + " / " + error.what();
  }
  const std::string prefix = path.string() + ": ";
  // Removing the temporary path lets the expected strings begin at "byte N:".
  return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

TEST(BinaryProfileErrors, EachDamageGivesOneLocatedMessage) {
  const std::string header = header_frame();
  // The expected messages put the header at byte 8, the magic's length, so the chunk starts after
  // 8 bytes plus the header frame.
  const std::uint64_t chunk_at = io::detail::binary_magic.size() + header.size();
  const std::string good_chunk = chunk_frame({});
  const std::uint64_t end_at = chunk_at + good_chunk.size();
  const std::string at_chunk = "byte " + std::to_string(chunk_at) + ": ";
  const std::string at_end = "byte " + std::to_string(end_at) + ": ";
  // The end record claims 1 tile, 2 samples and 1 chunk, which matches the default ChunkParts.
  const auto with_chunk = [&](const ChunkParts& parts) {
    return with_magic(header + chunk_frame(parts) + end_frame(1, 2, 1));
  };
  // Starts from the sound default parts and applies a single edit.
  const auto changed = [](auto change) {
    ChunkParts parts;
    change(parts);
    return parts;
  };
  // Guards the cases below: each failure must come from its own edit, not from a fault in the base
  // file.
  ASSERT_EQ(message_for(with_chunk({})), "(loaded)") << "the unchanged file is sound";

  struct Case {
    std::string name, bytes, expected;
  };
  const std::vector<Case> cases = {
      {"only the magic", with_magic(""), "byte 8: truncated file (the header record is missing)"},
      {"no end record", with_magic(header + good_chunk),
       "byte " + std::to_string(end_at) + ": truncated file (the end record is missing)"},
      {"cut inside a chunk", with_magic(header + good_chunk.substr(0, 40)),
       at_chunk + "truncated file (a frame of " + std::to_string(good_chunk.size() - 4) + " bytes, 36 bytes left)"},
      {"cut inside a size", with_magic(header + good_chunk.substr(0, 2)),
       at_chunk + "truncated file (the file ends inside a frame's size)"},
      {"newer major version", with_magic(header_frame(2, 3) + good_chunk + end_frame(1, 2, 1)),
       "byte 8: binary format version 2.3 is newer than this norq-profile reads (1.x); use a newer norq-profile"},
      {"first record not a header", with_magic(good_chunk + end_frame(1, 2, 1)),
       "byte 8: expected the header record, got a chunk"},
      {"second header", with_magic(header + header + end_frame(0, 0, 0)),
       at_chunk + "expected a chunk or the end record, got a second header record"},
      {"text index out of range", with_chunk(changed([](ChunkParts& p) {
         // The fifth Sample argument is the kernel's text index; 9 is past the 4 texts.
         p.samples[1] = fb::Sample(4, 5, 6, 0, 9, 64, 20, 30, 1, 1, fb::StepKind::Exchange);
       })),
       at_chunk + "tiles[0].samples[1].step.kernel: text index 9 is out of range (the chunk has 4 texts)"},
      {"metadata text out of range", with_chunk(changed([](ChunkParts& p) { p.metadata[1] = fb::Metadata(3, 4); })),
       at_chunk + "tiles[0].samples[1].step.metadata[0].value: text index 4 is out of range (the chunk has 4 texts)"},
      {"unknown step kind", with_chunk(changed([](ChunkParts& p) {
         // Kind 7 lies outside the four step kinds numbered 0 to 3.
         p.samples[1] = fb::Sample(4, 5, 6, 0, 1, 64, 20, 30, 1, 1, static_cast<fb::StepKind>(7));
       })),
       at_chunk + "tiles[0].samples[1].step.kind: unknown step kind 7 (expected 0 to 3: exchange, compute, "
                  "synchronization or idle)"},
      {"unknown activity kind", with_chunk(changed([](ChunkParts& p) {
         // Kind 3 lies outside the three activity kinds numbered 0 to 2.
         p.activities[0] = fb::Activity(0, 9, 2, static_cast<fb::ActivityKind>(3), true);
       })),
       at_chunk + "tiles[0].samples[1].step.exchange_activities[0].kind: unknown exchange activity kind 3 (expected "
                  "0 to 2: send, receive or partner_busy)"},
      {"invalid UTF-8", with_chunk(changed([](ChunkParts& p) { p.texts[2] = "na\xc3"; })),
       at_chunk + "chunk 0: texts[2]: text is not valid UTF-8 (at byte 2 of the text)"},
      {"tiles claim more samples", with_chunk(changed([](ChunkParts& p) { p.tiles[0] = fb::Tile(7, 3, false); })),
       at_chunk + "chunk 0: samples: the tiles' sample counts add up to 3, the chunk holds 2 samples"},
      {"a sample claims more metadata", with_chunk(changed([](ChunkParts& p) {
         // A metadata count of max32 on the first sample, which has only 2 entries available in
         // the chunk.
         p.samples[0] = fb::Sample(1, 2, 3, 0, 1, 0, 10, 20, max32, 0, fb::StepKind::Compute);
       })),
       at_chunk + "tiles[0].samples[0].step.metadata: the sample claims 4294967295 entries, the chunk has 2 left"},
      {"metadata left over", with_chunk(changed([](ChunkParts& p) { p.metadata.emplace_back(0, 0); })),
       at_chunk + "chunk 0: metadata: the samples claim 2 entries, the chunk holds 3"},
      {"no tiles", with_chunk(changed([](ChunkParts& p) {
         // Samples are cleared along with tiles, so the only fault left is the missing tile list.
         p.tiles.clear();
         p.samples.clear();
       })),
       at_chunk + "chunk 0: tiles: a chunk without tiles"},
      {"continues nothing", with_chunk(changed([](ChunkParts& p) { p.tiles[0] = fb::Tile(7, 2, true); })),
       at_chunk + "tiles[0]: the chunk's first tile continues a tile, but no tile came before"},
      {"end claims other tiles", with_magic(header + good_chunk + end_frame(2, 2, 1)),
       at_end + "wrong counts: the end record claims 2 tiles, the file holds 1"},
      {"end claims other samples", with_magic(header + good_chunk + end_frame(1, 3, 1)),
       at_end + "wrong counts: the end record claims 3 samples, the file holds 2"},
      {"content after the end", with_magic(header + good_chunk + end_frame(1, 2, 1) + "x"),
       "byte " + std::to_string(end_at + end_frame(1, 2, 1).size()) + ": unexpected content after the end record"},
      {"frame size beyond the file", with_magic(header + std::string("\0\0\0\x10", 4) + good_chunk),
       at_chunk + "truncated file (a frame of 268435456 bytes, " + std::to_string(good_chunk.size()) +
           " bytes left)"},
      {"frame too small", with_magic(header + std::string("\x03\0\0\0abc", 7)),
       at_chunk + "corrupt frame (3 bytes, too short for a norq-profile record)"},
      {"record without content", with_magic(header + frame([](auto&) {
                                   // A null body offset gives a frame with a Chunk type but no
                                   // content.
                                   return std::pair(fb::Body::Chunk, flatbuffers::Offset<void>());
                                 })),
       at_chunk + "corrupt frame (a record without its content)"},
      {"frame size beyond any", with_magic(header + std::string("\xff\xff\xff\xff", 4) + good_chunk),
       at_chunk + "corrupt frame: its size 4294967295 is beyond any FlatBuffer's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_for(c.bytes), c.expected);
  }

  // Damage to the layout itself is found by the verifier before any value is read.
  std::string offsets = good_chunk;
  // Byte 4 is the first byte after the 4-byte size prefix.
  offsets[4] = '\xf0';  // the root offset
  EXPECT_EQ(message_for(with_magic(header + offsets)),
            at_chunk + "corrupt frame (its FlatBuffers layout does not verify: offsets or sizes out of bounds)");
  std::string identifier = good_chunk;
  // Byte 8 follows the size prefix and root offset, which is where a FlatBuffers file identifier
  // sits.
  identifier[8] = 'X';
  EXPECT_EQ(message_for(with_magic(header + identifier)),
            at_chunk + "corrupt frame (it lacks the \"NQPF\" identifier of a norq-profile record)");
  // Without the magic a file is JSON, and told as such.
  std::string no_magic = with_chunk({});
  // Changing one byte of the magic makes the file read as JSON, and the error gives a line and
  // column.
  no_magic[1] = 'X';
  EXPECT_TRUE(message_for(no_magic).ends_with(".norq:1:1: invalid UTF-8 (byte 0x89)")) << message_for(no_magic);
}

// Faults far into a file name the tile and sample in the whole profile, the same whatever the
// number of threads, and the first in the file wins.
TEST(BinaryProfileErrors, FaultsNameTheirPlaceInTheWholeProfileForAnyThreads) {
  std::string frames = header_frame();
  std::uint64_t offset = io::detail::binary_magic.size() + frames.size();
  std::uint64_t fault_at = 0;
  // Twelve chunks of two one-sample tiles each, so chunk c holds tiles 2c and 2c + 1.
  for (int c = 0; c < 12; ++c) {
    ChunkParts parts;
    parts.tiles = {fb::Tile(c, 1, false), fb::Tile(c + 100, 1, false)};
    // Chunks 5 and 9 both get a bad kind on their second sample; chunk 5's fault lands in tile 2 *
    // 5 + 1 = 11, at sample 0.
    if (c == 5 || c == 9) parts.samples[1] = fb::Sample(4, 5, 6, 0, 1, 64, 20, 30, 1, 1, static_cast<fb::StepKind>(4));
    const std::string chunk = chunk_frame(parts);
    if (c == 5) fault_at = offset;
    offset += chunk.size();
    frames += chunk;
  }
  // 12 chunks of 2 tiles and 2 samples give the claimed 24 tiles, 24 samples and 12 chunks.
  const std::string bytes = with_magic(frames + end_frame(24, 24, 12));
  // With several jobs, chunk 9 may be checked before chunk 5, yet the message must still name the
  // earlier fault.
  for (const unsigned jobs : {1u, 2u, 7u}) {
    SCOPED_TRACE(jobs);
    EXPECT_EQ(message_for(bytes, jobs),
              "byte " + std::to_string(fault_at) +
                  ": tiles[11].samples[0].step.kind: unknown step kind 4 (expected 0 to 3: exchange, compute, "
                  "synchronization or idle)");
  }

  // A tile over two chunks: the second piece's samples count on from the first's.
  ChunkParts first, second;
  first.tiles = {fb::Tile(3, 1, false), fb::Tile(5, 1, false)};
  // The second chunk continues tile 5 with 2 samples, so that tile's samples number 0 from the
  // first chunk and 1 and 2 from the second.
  second.tiles = {fb::Tile(5, 2, true)};
  // The activity belongs to the chunk's second sample, which is sample 2 of tile 1 in the whole
  // profile.
  second.activities[0] = fb::Activity(0, 9, 2, static_cast<fb::ActivityKind>(9), false);
  const std::string head = header_frame();
  const std::string one = chunk_frame(first);
  const std::uint64_t second_at = io::detail::binary_magic.size() + head.size() + one.size();
  EXPECT_EQ(message_for(with_magic(head + one + chunk_frame(second) + end_frame(2, 4, 2))),
            "byte " + std::to_string(second_at) +
                ": tiles[1].samples[2].step.exchange_activities[0].kind: unknown exchange activity kind 9 (expected 0 "
                "to 2: send, receive or partner_busy)");
  // With a valid kind the same frames parse, and tile 5 rejoins as one tile of 3 samples.
  second.activities[0] = fb::Activity(0, 9, 2, fb::ActivityKind::Send, false);
  ProfileReport joined;
  EXPECT_NO_THROW(joined = parse_profile_bytes(with_magic(head + one + chunk_frame(second) + end_frame(2, 4, 2)), "x"));
  ASSERT_EQ(joined.tiles.size(), 2u);
  EXPECT_EQ(joined.tiles[1].samples.size(), 3u);
  // A continuation that names physical tile 6 after tile 5 is rejected at the second chunk.
  second.tiles = {fb::Tile(6, 2, true)};
  EXPECT_EQ(message_for(with_magic(head + one + chunk_frame(second) + end_frame(2, 4, 2))),
            "byte " + std::to_string(second_at) +
                ": tiles[1]: the chunk's first tile continues tile 5, with another physical_tile");
}

// The fuzz target's seeds (and any input that once broke it), read as the target reads them.
TEST(BinaryProfileErrors, FuzzCorpusLoadsOrFailsCleanly) {
  const auto corpus = std::filesystem::path(NORQ_SOURCE_DIR) / "fuzz/corpus/fuzz_load_binary";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().string());
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    // Each corpus file has the magic prepended before parsing.
    const std::string bytes = with_magic({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    // Files named "valid-" must parse and then round-trip through JSON; every other file must fail
    // with ProfileFormatError and no other exception.
    if (entry.path().filename().string().starts_with("valid-")) {
      ProfileReport report;
      EXPECT_NO_THROW(report = parse_profile_bytes(bytes, "seed.norq"));
      EXPECT_EQ(parse_profile_bytes(profile_to_json(report), "again.json"), report);
    } else {
      EXPECT_THROW(parse_profile_bytes(bytes, "seed.norq"), ProfileFormatError);
    }
  }
  // Stops a missing or empty corpus folder from letting the test pass with nothing checked.
  EXPECT_GT(files, 0u);
}

}  // namespace
