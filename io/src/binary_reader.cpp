#include "binary_reader.hpp"

#include "binary_format.hpp"
#include "load_error.hpp"

#include <norq_profile_support/utf8.hpp>

#include <profile_generated.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace norq_profile::io::detail {
namespace {

namespace fb = norq_profile::io::binary;
using namespace norq_package::profile;

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t prefix_size = sizeof(flatbuffers::uoffset_t);
// Frames read ahead for decoding at once, whatever the number of threads: chunks are a few MiB, so
// the window stays a small part of the records' memory.
constexpr std::size_t max_batch_bytes = std::size_t{64} << 20;

// One size-prefixed frame as read, prefix included; its buffer is kept for the next frame.
struct RawFrame {
  std::uint64_t offset = 0;  // in the file
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
  std::size_t size = 0;

  void reserve(std::size_t wanted) {
    if (wanted <= capacity) return;
    bytes.reset();  // before the new one: never both at once
    // Not value-initialised: the frame's bytes overwrite it all.
    bytes.reset(new std::uint8_t[wanted]);
    capacity = wanted;
  }
};

// A fault found while decoding a chunk, placed within the chunk; made whole by the reader, which
// knows where the chunk's tiles stand in the file.
struct ChunkFault {
  std::size_t tile = npos;    // in the chunk
  std::size_t sample = npos;  // in the tile's piece
  std::string field;          // under the sample, or under the chunk when no tile
  std::string what;
};

struct DecodedChunk {
  std::vector<TileProfile> tiles;
  bool continues = false;  // the first tile goes on the previous chunk's last
  std::uint64_t samples = 0;
  std::optional<ChunkFault> fault;
  std::exception_ptr error;  // anything else (out of memory)
};

std::string index_text(std::string_view name, std::size_t index) {
  std::string text(name);
  text += '[';
  text += std::to_string(index);
  text += ']';
  return text;
}

// Turns one verified chunk into records, checking what the verifier cannot: every index within its
// table, every enumeration within its list, every text UTF-8, every count adding up. Nothing is
// allocated for a count before it is known to fit the data.
class ChunkDecoder {
 public:
  explicit ChunkDecoder(const fb::Chunk& chunk) : chunk_(chunk) {}

  void decode(DecodedChunk& out) {
    const auto* tiles = chunk_.tiles();
    const auto* samples = chunk_.samples();
    const auto* metadata = chunk_.metadata();
    const auto* activities = chunk_.activities();
    const std::size_t sample_total = samples != nullptr ? samples->size() : 0;
    const std::size_t metadata_total = metadata != nullptr ? metadata->size() : 0;
    const std::size_t activity_total = activities != nullptr ? activities->size() : 0;
    if (tiles == nullptr || tiles->size() == 0) return fail(out, {npos, npos, "tiles", "a chunk without tiles"});

    std::uint64_t declared = 0;
    for (std::size_t t = 0; t < tiles->size(); ++t) {
      const fb::Tile& tile = *tiles->Get(static_cast<flatbuffers::uoffset_t>(t));
      if (tile.continued() && t > 0) {
        return fail(out, {t, npos, "", "only a chunk's first tile may continue the previous chunk's last tile"});
      }
      declared += tile.sample_count();
    }
    out.continues = tiles->Get(0)->continued();
    if (declared != sample_total) {
      return fail(out, {npos, npos, "samples",
                        "the tiles' sample counts add up to " + std::to_string(declared) + ", the chunk holds " +
                            std::to_string(sample_total) + " samples"});
    }
    if (!read_texts(out)) return;

    out.samples = declared;
    out.tiles.resize(tiles->size());
    std::size_t next_sample = 0, next_metadata = 0, next_activity = 0;
    for (std::size_t t = 0; t < tiles->size(); ++t) {
      const fb::Tile& source = *tiles->Get(static_cast<flatbuffers::uoffset_t>(t));
      TileProfile& tile = out.tiles[t];
      tile.physical_tile = source.physical_tile();
      tile.samples.resize(source.sample_count());
      for (std::size_t s = 0; s < tile.samples.size(); ++s) {
        const fb::Sample& from = *samples->Get(static_cast<flatbuffers::uoffset_t>(next_sample++));
        CycleSample& sample = tile.samples[s];
        ProfileStep& step = sample.step;
        const auto fault = [&](std::string field, std::string what) {
          fail(out, {t, s, std::move(field), std::move(what)});
        };
        step.local_index = from.local_index();
        step.phase = from.phase();
        step.epoch = from.epoch();
        if (!text(from.operation(), step.operation)) return fault("step.operation", bad_text(from.operation()));
        if (!text(from.kernel(), step.kernel)) return fault("step.kernel", bad_text(from.kernel()));
        const auto kind = static_cast<std::uint8_t>(from.kind());
        if (kind > static_cast<std::uint8_t>(fb::StepKind::MAX)) {
          return fault("step.kind", "unknown step kind " + std::to_string(kind) +
                                        " (expected 0 to 3: exchange, compute, synchronization or idle)");
        }
        step.kind = static_cast<StepKind>(kind);
        step.exchange_event_cycles = from.exchange_event_cycles();
        sample.start_cycle = from.start_cycle();
        sample.end_cycle = from.end_cycle();

        if (from.metadata_count() > metadata_total - next_metadata) {
          return fault("step.metadata", "the sample claims " + std::to_string(from.metadata_count()) +
                                            " entries, the chunk has " + std::to_string(metadata_total - next_metadata) +
                                            " left");
        }
        step.metadata.resize(from.metadata_count());
        for (std::size_t m = 0; m < step.metadata.size(); ++m) {
          const fb::Metadata& entry = *metadata->Get(static_cast<flatbuffers::uoffset_t>(next_metadata++));
          if (!text(entry.name(), step.metadata[m].name)) {
            return fault("step." + index_text("metadata", m) + ".name", bad_text(entry.name()));
          }
          if (!text(entry.value(), step.metadata[m].value)) {
            return fault("step." + index_text("metadata", m) + ".value", bad_text(entry.value()));
          }
        }

        if (from.activity_count() > activity_total - next_activity) {
          return fault("step.exchange_activities",
                       "the sample claims " + std::to_string(from.activity_count()) + " activities, the chunk has " +
                           std::to_string(activity_total - next_activity) + " left");
        }
        step.exchange_activities.resize(from.activity_count());
        for (std::size_t a = 0; a < step.exchange_activities.size(); ++a) {
          const fb::Activity& entry = *activities->Get(static_cast<flatbuffers::uoffset_t>(next_activity++));
          ProfileExchangeActivity& activity = step.exchange_activities[a];
          const auto activity_kind = static_cast<std::uint8_t>(entry.kind());
          if (activity_kind > static_cast<std::uint8_t>(fb::ActivityKind::MAX)) {
            return fault("step." + index_text("exchange_activities", a) + ".kind",
                         "unknown exchange activity kind " + std::to_string(activity_kind) +
                             " (expected 0 to 2: send, receive or partner_busy)");
          }
          activity.kind = static_cast<ExchangeActivityKind>(activity_kind);
          activity.fanout = entry.fanout();
          activity.paired = entry.paired();
          activity.start_cycle = entry.start_cycle();
          activity.end_cycle = entry.end_cycle();
        }
      }
    }
    if (next_metadata != metadata_total) {
      return fail(out, {npos, npos, "metadata",
                        "the samples claim " + std::to_string(next_metadata) + " entries, the chunk holds " +
                            std::to_string(metadata_total)});
    }
    if (next_activity != activity_total) {
      return fail(out, {npos, npos, "activities",
                        "the samples claim " + std::to_string(next_activity) + " activities, the chunk holds " +
                            std::to_string(activity_total)});
    }
  }

 private:
  // Every text once, checked as the JSON reader checks its strings.
  bool read_texts(DecodedChunk& out) {
    const auto* texts = chunk_.texts();
    if (texts == nullptr) return true;
    texts_.reserve(texts->size());
    for (std::size_t i = 0; i < texts->size(); ++i) {
      const flatbuffers::String* text = texts->Get(static_cast<flatbuffers::uoffset_t>(i));
      const std::string_view value = text->string_view();
      if (const std::size_t bad = support::invalid_utf8_at(value); bad != npos) {
        fail(out, {npos, npos, index_text("texts", i),
                   "text is not valid UTF-8 (at byte " + std::to_string(bad) + " of the text)"});
        return false;
      }
      texts_.emplace_back(value);
    }
    return true;
  }

  bool text(std::uint32_t index, std::string& into) const {
    if (index >= texts_.size()) return false;
    into = texts_[index];
    return true;
  }

  std::string bad_text(std::uint32_t index) const {
    return "text index " + std::to_string(index) + " is out of range (the chunk has " + std::to_string(texts_.size()) +
           " texts)";
  }

  static void fail(DecodedChunk& out, ChunkFault fault) {
    out.fault = std::move(fault);
    out.tiles.clear();
  }

  const fb::Chunk& chunk_;
  std::vector<std::string> texts_;
};

// Runs `work(i)`, which must not throw, for i in [0, count) on up to `jobs` threads, this one
// included. This one first runs `meanwhile`, whose exception is handed back once the work is done.
template <typename Work, typename Meanwhile>
std::exception_ptr run_parallel(std::size_t count, unsigned jobs, Work&& work, Meanwhile&& meanwhile) {
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  std::vector<std::thread> threads;
  const std::size_t extra = count == 0 ? 0 : std::min<std::size_t>(jobs, count) - 1;
  threads.reserve(extra);
  try {
    for (std::size_t k = 0; k < extra; ++k) threads.emplace_back(worker);
  } catch (const std::system_error&) {
    // Fewer threads do the same work.
  }
  std::exception_ptr error;
  try {
    meanwhile();
  } catch (...) {
    error = std::current_exception();
  }
  worker();
  for (std::thread& thread : threads) thread.join();
  return error;
}

// Frames read ahead: chunks to decode, and the end record if it came.
struct Batch {
  std::vector<RawFrame> frames;
  std::size_t chunks = 0;
  bool ends = false;  // frames[chunks] is the end record
};

class BinaryReader {
 public:
  BinaryReader(ByteSource& input, std::string_view file_name, const LoadOptions& options, ProfileSink& sink)
      : input_(input),
        name_(file_name),
        options_(options),
        sink_(sink),
        total_(input.size()),
        jobs_(options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency())) {}

  void read() {
    if (options_.progress && total_) options_.progress(0, *total_);
    RawFrame frame;
    if (!next_frame(frame)) fail(binary_magic.size(), "truncated file (the header record is missing)");
    const fb::Frame& first = verified(frame);
    const fb::Header* header = first.body_as_Header();
    if (header == nullptr) fail(frame.offset, "expected the header record, got " + body_name(first.body_type()));
    if (header->major_version() != binary_major_version) {
      fail(frame.offset, "binary format version " + std::to_string(header->major_version()) + "." +
                             std::to_string(header->minor_version()) +
                             (header->major_version() > binary_major_version
                                  ? " is newer than this norq-profile reads (" + std::to_string(binary_major_version) +
                                        ".x); use a newer norq-profile"
                                  : " is not one this norq-profile reads (expected " +
                                        std::to_string(binary_major_version) + ".x)"));
    }

    // Chunks are decoded a batch at a time in parallel while the next batch is read; the batches'
    // buffers are kept, so the window stays at a few chunks whatever the file's size.
    const std::size_t batch_chunks = std::size_t{2} * jobs_;
    Batch current{std::vector<RawFrame>(batch_chunks + 1)}, ahead{std::vector<RawFrame>(batch_chunks + 1)};
    std::vector<DecodedChunk> decoded(batch_chunks);
    read_batch(current);
    for (;;) {
      const std::exception_ptr read_error = run_parallel(
          current.chunks, jobs_,
          [&](std::size_t i) {
            decoded[i] = DecodedChunk{};
            try {
              ChunkDecoder(*fb::GetSizePrefixedFrame(current.frames[i].bytes.get())->body_as_Chunk())
                  .decode(decoded[i]);
            } catch (...) {
              decoded[i].error = std::current_exception();
            }
          },
          [&] {
            if (!current.ends) read_batch(ahead);
          });
      // A fault in this batch comes before one met reading the next.
      for (std::size_t i = 0; i < current.chunks; ++i) take(current.frames[i].offset, decoded[i]);
      if (current.ends) return finish(current.frames[current.chunks]);
      if (read_error) std::rethrow_exception(read_error);
      std::swap(current, ahead);
    }
  }

 private:
  void read_batch(Batch& batch) {
    batch.chunks = 0;
    batch.ends = false;
    std::size_t bytes = 0;
    while (batch.chunks + 1 < batch.frames.size() && bytes < max_batch_bytes) {
      RawFrame& raw = batch.frames[batch.chunks];
      if (!next_frame(raw)) fail(offset_, "truncated file (the end record is missing)");
      const fb::Body type = verified(raw).body_type();
      if (type == fb::Body::End) {
        batch.ends = true;
        return;
      }
      if (type != fb::Body::Chunk) fail(raw.offset, "expected a chunk or the end record, got " + body_name(type));
      bytes += raw.size;
      ++batch.chunks;
    }
  }

  // Reads the next frame whole; false at the end of the input, where a frame would start.
  bool next_frame(RawFrame& frame) {
    frame.offset = offset_;
    std::uint8_t prefix[prefix_size];
    const std::size_t got = read_fully(prefix, prefix_size);
    if (got == 0) return false;
    if (got < prefix_size) fail(offset_, "truncated file (the file ends inside a frame's size)");
    const flatbuffers::uoffset_t size = flatbuffers::GetPrefixedSize(prefix);
    if (size > FLATBUFFERS_MAX_BUFFER_SIZE - prefix_size) {
      fail(offset_, "corrupt frame: its size " + std::to_string(size) + " is beyond any FlatBuffer's");
    }
    // A size the file cannot hold is told before anything is allocated for it.
    if (total_ && size > *total_ - std::min(*total_, offset_ + prefix_size)) {
      fail(offset_, "truncated file (a frame of " + std::to_string(size) + " bytes, " +
                        std::to_string(*total_ - std::min(*total_, offset_ + prefix_size)) + " bytes left)");
    }
    frame.reserve(prefix_size + size);
    std::copy(prefix, prefix + prefix_size, frame.bytes.get());
    if (read_fully(frame.bytes.get() + prefix_size, size) < size) {
      fail(offset_, "truncated file (the file ends inside a frame of " + std::to_string(size) + " bytes)");
    }
    frame.size = prefix_size + size;
    offset_ += frame.size;
    show_progress();
    return true;
  }

  std::size_t read_fully(std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
      const std::size_t n = input_.read(reinterpret_cast<char*>(into) + got, count - got);
      if (n == 0) break;
      got += n;
    }
    return got;
  }

  const fb::Frame& verified(const RawFrame& frame) {
    // The size prefix, the root offset and the identifier, before the identifier is looked at.
    constexpr std::size_t smallest = prefix_size + sizeof(flatbuffers::uoffset_t) + flatbuffers::kFileIdentifierLength;
    if (frame.size < smallest) {
      fail(frame.offset, "corrupt frame (" + std::to_string(frame.size - prefix_size) +
                             " bytes, too short for a norq-profile record)");
    }
    flatbuffers::Verifier verifier(frame.bytes.get(), frame.size);
    if (!fb::SizePrefixedFrameBufferHasIdentifier(frame.bytes.get())) {
      fail(frame.offset, "corrupt frame (it lacks the \"NQPF\" identifier of a norq-profile record)");
    }
    if (!fb::VerifySizePrefixedFrameBuffer(verifier)) {
      fail(frame.offset, "corrupt frame (its FlatBuffers layout does not verify: offsets or sizes out of bounds)");
    }
    const fb::Frame& verified = *fb::GetSizePrefixedFrame(frame.bytes.get());
    // The verifier lets a union's value be absent.
    if (verified.body() == nullptr) fail(frame.offset, "corrupt frame (a record without its content)");
    return verified;
  }

  static std::string body_name(fb::Body body) {
    switch (body) {
      case fb::Body::Header: return "a second header record";
      case fb::Body::Chunk: return "a chunk";
      case fb::Body::End: return "the end record";
      default: return "a record of unknown type " + std::to_string(static_cast<unsigned>(body));
    }
  }

  // Hands a decoded chunk's tiles on; the last one waits, since the next chunk may continue it.
  void take(std::uint64_t offset, DecodedChunk& chunk) {
    if (chunk.error) std::rethrow_exception(chunk.error);
    if (chunk.fault) {
      const ChunkFault& fault = *chunk.fault;
      std::string path;
      if (fault.tile != npos) {
        // The chunk's first tile is the waiting one when it continues it.
        const bool onto_pending = chunk.continues && pending_;
        path = index_text("tiles", tiles_done_ + (pending_ && !onto_pending ? 1 : 0) + fault.tile);
        if (fault.sample != npos) {
          path += '.';
          path += index_text("samples", fault.sample + (fault.tile == 0 && onto_pending ? pending_->samples.size() : 0));
        }
        if (!fault.field.empty()) {
          path += '.';
          path += fault.field;
        }
      } else {
        path = "chunk " + std::to_string(chunks_) + ": " + fault.field;
      }
      fail(offset, path + ": " + fault.what);
    }
    ++chunks_;
    samples_ += chunk.samples;
    std::size_t first = 0;
    if (chunk.continues) {
      if (!pending_ || pending_->physical_tile != chunk.tiles.front().physical_tile) {
        fail(offset, index_text("tiles", tiles_done_) + ": the chunk's first tile continues " +
                         (pending_ ? "tile " + std::to_string(pending_->physical_tile) + ", with another physical_tile"
                                   : std::string("a tile, but no tile came before")));
      }
      auto& into = pending_->samples;
      auto& from = chunk.tiles.front().samples;
      into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
      first = 1;
    }
    for (std::size_t t = first; t < chunk.tiles.size(); ++t) {
      if (pending_) {
        sink_.tile(std::move(*pending_));
        ++tiles_done_;
      }
      pending_ = std::move(chunk.tiles[t]);
    }
    chunk.tiles.clear();
  }

  void finish(const RawFrame& frame) {
    const fb::End& end = *fb::GetSizePrefixedFrame(frame.bytes.get())->body_as_End();
    if (pending_) {
      sink_.tile(std::move(*pending_));
      pending_.reset();
      ++tiles_done_;
    }
    const auto check = [&](std::string_view what, std::uint64_t claimed, std::uint64_t held) {
      if (claimed != held) {
        fail(frame.offset, "wrong counts: the end record claims " + std::to_string(claimed) + " " + std::string(what) +
                               ", the file holds " + std::to_string(held));
      }
    };
    check("tiles", end.tile_count(), tiles_done_);
    check("samples", end.sample_count(), samples_);
    check("chunks", end.chunk_count(), chunks_);
    std::uint8_t extra;
    if (read_fully(&extra, 1) != 0) fail(offset_, "unexpected content after the end record");
    sink_.finish(end.clock_hz());
    if (options_.progress) {
      const std::uint64_t total = std::max(total_.value_or(0), offset_);
      options_.progress(total, total);
    }
  }

  void show_progress() {
    // Without a size (a pipe) there is nothing to measure against before the end.
    if (options_.progress && total_) options_.progress(std::min(offset_, *total_), *total_);
  }

  [[noreturn]] void fail(std::uint64_t offset, std::string_view what) const {
    fail_file(name_, "byte " + std::to_string(offset) + ": " + std::string(what));
  }

  ByteSource& input_;
  std::string_view name_;
  const LoadOptions& options_;
  ProfileSink& sink_;
  std::optional<std::uint64_t> total_;
  unsigned jobs_;
  std::uint64_t offset_ = binary_magic.size();
  std::optional<TileProfile> pending_;
  std::uint64_t tiles_done_ = 0;  // handed to the sink
  std::uint64_t samples_ = 0, chunks_ = 0;
};

}  // namespace

void read_binary(ByteSource& input, std::string_view file_name, const LoadOptions& options, ProfileSink& sink) {
  BinaryReader(input, file_name, options, sink).read();
}

}  // namespace norq_profile::io::detail
