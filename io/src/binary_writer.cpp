/*
 * Encodes profile tiles as size-prefixed FlatBuffers frames handed to a write callback: the magic
 * and a header frame at construction, chunk frames as tile() fills the open chunk, and an end
 * frame with totals from finish(). State keeps one builder, reused for every frame, and the open
 * chunk: its texts, already placed in the builder and looked up by content, and its tile, sample,
 * metadata and activity records in plain vectors until close_chunk turns them into one frame. The
 * calls must come in the order constructor, tile() for each tile, then finish().
 * write_binary_profile_file drives that order over a report and reaches commit only once finish
 * has returned.
 */
#include "binary_writer.hpp"

#include "binary_format.hpp"
#include "profile_writer.hpp"

#include <norq_profile_io/compressed_output.hpp>

#include <profile_generated.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace norq_profile::io::detail {

namespace fb = norq_profile::io::binary;
using namespace norq_package::profile;

struct BinaryWriter::State {
  std::function<void(std::string_view)> write;
  // Starts with 4 MiB (1 << 22 bytes) of room; FlatBufferBuilder grows past that when a frame
  // needs more.
  flatbuffers::FlatBufferBuilder builder{std::size_t{1} << 22};

  // The open chunk. Texts are put in the builder as they are first met; the chunk's records wait
  // in plain vectors until it is closed.
  std::deque<std::string> text_store;  // stable, for the keys of text_index
  std::unordered_map<std::string_view, std::uint32_t> text_index;
  // Offsets of the chunk's strings inside the builder; a record's text number is a position in
  // this vector, so numbering starts again at 0 in each chunk.
  std::vector<flatbuffers::Offset<flatbuffers::String>> texts;
  std::size_t text_bytes = 0;
  // Each entry is one piece of a tile: its physical tile, how many of the following samples are
  // its own, and whether it resumes a tile begun in the previous chunk.
  std::vector<fb::Tile> tiles;
  std::vector<fb::Sample> samples;
  std::vector<fb::Metadata> metadata;
  std::vector<fb::Activity> activities;

  std::uint64_t tile_count = 0, sample_count = 0, chunk_count = 0;

  // Clear() drops everything in the builder, the open chunk's strings included, so a frame may
  // only be emitted once those strings are used; finish() closes the chunk before its end frame
  // for this reason.
  void emit(fb::Body type, flatbuffers::Offset<void> body) {
    fb::FinishSizePrefixedFrameBuffer(builder, fb::CreateFrame(builder, type, body));
    write(std::string_view(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()));
    builder.Clear();
  }

  // Index of a text in the open chunk; checked when first met, since later uses are the same bytes.
  std::uint32_t text(std::string_view value, std::size_t sample, std::string_view field,
                     std::size_t entry = std::string_view::npos) {
    // A repeat returns the first index without checking again; e.g. kernels "a", "b", "a" get 0,
    // 1, 0.
    if (const auto found = text_index.find(value); found != text_index.end()) return found->second;
    check_text(value, tile_count, sample, field, entry);
    if (value.size() > max_text_bytes) {
      throw std::invalid_argument("tiles[" + std::to_string(tile_count) + "].samples[" + std::to_string(sample) +
                                  "].step." + std::string(field) + ": a text of " + std::to_string(value.size()) +
                                  " bytes is more than the binary format's " + std::to_string(max_text_bytes) +
                                  " per text");
    }
    const auto index = static_cast<std::uint32_t>(texts.size());
    texts.push_back(builder.CreateString(value.data(), value.size()));
    // The deque keeps its own copy of the text, and that copy backs the map key, so the key does
    // not depend on the caller's string living on.
    text_index.emplace(text_store.emplace_back(value), index);
    text_bytes += value.size();
    return index;
  }

  void close_chunk() {
    // With no tile since the last close nothing is written, so a report without tiles gives no
    // chunk frame and chunk_count stays 0.
    if (tiles.empty()) return;  // nothing since the last chunk
    // Samples name their metadata and activities only by counts, so the three vectors must stay in
    // the order the records were pushed.
    const auto chunk = fb::CreateChunk(builder, builder.CreateVector(texts), builder.CreateVectorOfStructs(tiles),
                                       builder.CreateVectorOfStructs(samples), builder.CreateVectorOfStructs(metadata),
                                       builder.CreateVectorOfStructs(activities));
    emit(fb::Body::Chunk, chunk.Union());
    ++chunk_count;
    text_store.clear();
    text_index.clear();
    texts.clear();
    text_bytes = 0;
    tiles.clear();
    samples.clear();
    metadata.clear();
    activities.clear();
  }
};

BinaryWriter::BinaryWriter(std::function<void(std::string_view)> write) : state_(std::make_unique<State>()) {
  state_->write = std::move(write);
  // The magic goes out as raw bytes ahead of the first frame; it is not itself a frame.
  state_->write(binary_magic);
  State& s = *state_;
  s.emit(fb::Body::Header, fb::CreateHeader(s.builder, binary_major_version, binary_minor_version).Union());
}

BinaryWriter::~BinaryWriter() = default;

void BinaryWriter::tile(const TileProfile& tile) {
  State& s = *state_;
  bool continued = false;
  std::uint32_t piece = 0;  // samples of the tile in the open chunk
  // Captures by reference, so it records `piece` and `continued` as they stand when it is called,
  // not when it was made.
  const auto put_piece = [&] { s.tiles.emplace_back(tile.physical_tile, piece, continued); };
  for (std::size_t i = 0; i < tile.samples.size(); ++i) {
    // A huge tile goes on in the next chunk, so that no chunk outgrows the reader's window.
    if (piece > 0 && (s.samples.size() >= split_tile_samples || s.text_bytes >= split_text_bytes)) {
      // Reached only when this tile already has a sample in the chunk (piece > 0), so no piece is
      // empty; the piece is recorded first, then the chunk closes, and the rest of the tile starts
      // a new piece marked as continued.
      put_piece();
      s.close_chunk();
      continued = true;
      piece = 0;
    }
    const CycleSample& sample = tile.samples[i];
    const ProfileStep& step = sample.step;
    // Texts are numbered in the order they are met, operation before kernel before metadata, which
    // is what makes the same records give the same bytes.
    const std::uint32_t operation = s.text(step.operation, i, "operation");
    const std::uint32_t kernel = s.text(step.kernel, i, "kernel");
    // Called for its checks on the kind; only the kind's number is stored below, never its name.
    step_kind_name(step.kind, s.tile_count, i);
    // Metadata and activities are pushed before the sample that counts them, matching the order of
    // the counts in the sample record.
    for (std::size_t m = 0; m < step.metadata.size(); ++m) {
      const std::uint32_t name = s.text(step.metadata[m].name, i, "name", m);
      s.metadata.emplace_back(name, s.text(step.metadata[m].value, i, "value", m));
    }
    for (std::size_t a = 0; a < step.exchange_activities.size(); ++a) {
      const ProfileExchangeActivity& activity = step.exchange_activities[a];
      activity_kind_name(activity.kind, s.tile_count, i, a);
      s.activities.emplace_back(activity.start_cycle, activity.end_cycle, activity.fanout,
                                static_cast<fb::ActivityKind>(activity.kind), activity.paired);
    }
    s.samples.emplace_back(step.local_index, step.phase, step.epoch, operation, kernel, step.exchange_event_cycles,
                           sample.start_cycle, sample.end_cycle, static_cast<std::uint32_t>(step.metadata.size()),
                           static_cast<std::uint32_t>(step.exchange_activities.size()),
                           static_cast<fb::StepKind>(step.kind));
    ++piece;
  }
  // Runs even for a tile with no samples, which still gets a tile record with a count of 0.
  put_piece();
  ++s.tile_count;
  s.sample_count += tile.samples.size();
  // The ordinary chunk limits are checked only between tiles; the split limits above apply inside
  // a tile.
  if (s.samples.size() >= chunk_samples || s.text_bytes >= chunk_text_bytes) s.close_chunk();
}

void BinaryWriter::finish(std::uint64_t clock_hz) {
  State& s = *state_;
  s.close_chunk();
  // The end record carries the totals gathered along the way, so a reader can check them against
  // what it saw.
  s.emit(fb::Body::End, fb::CreateEnd(s.builder, clock_hz, s.tile_count, s.sample_count, s.chunk_count).Union());
}

void write_binary_profile_file(const ProfileReport& report, const std::filesystem::path& path) {
  // The binary format is written uncompressed.
  CompressedOutput file(path, Compression::None);
  BinaryWriter writer([&](std::string_view bytes) { file.write(bytes); });
  try {
    for (const TileProfile& tile : report.tiles) writer.tile(tile);
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(file.name() + ": cannot write the profile: " + error.what());
  }
  writer.finish(report.clock_hz);
  file.commit();
}

}  // namespace norq_profile::io::detail
