/*
 * Writes profiles as JSON text, checking each record so that no file is written that the readers
 * would refuse. JsonProfileWriter appends to a caller's string and must be called as begin, then
 * tile for each tile in order, then end: begin writes format, version and clock_hz and opens the
 * tiles array, and end closes it. Between samples, a drain callback, when given, is handed the
 * string once it holds a full chunk, so the text can go to a file instead of piling up.
 * write_profile_json runs one writer over a whole report, and write_profile_file chooses binary or
 * JSON by the suffix, streaming JSON chunks into a CompressedOutput that it commits only after the
 * last write.
 */
#include "profile_writer.hpp"

#include "binary_writer.hpp"

#include <norq_profile/names.hpp>
#include <norq_profile_io/compressed_output.hpp>
#include <norq_profile_support/json_text.hpp>
#include <norq_profile_support/utf8.hpp>

#include <charconv>
#include <stdexcept>

namespace norq_profile::io::detail {
namespace {

using namespace norq_package::profile;

// 1 << 20 = 1,048,576 bytes; it is tested only after each whole sample, so a chunk can pass it by
// up to one sample's text.
constexpr std::size_t drain_threshold = std::size_t{1} << 20;

// Where a record is, for the message that refuses it.
std::string sample_place(std::size_t tile, std::size_t sample) {
  // For example, sample_place(3, 17) gives "tiles[3].samples[17].step.", and callers append the
  // field name to it.
  return "tiles[" + std::to_string(tile) + "].samples[" + std::to_string(sample) + "].step.";
}

}  // namespace

// invalid_utf8_at gives the offset of the first bad byte, or npos when the whole text is valid
// UTF-8.
void check_text(std::string_view value, std::size_t tile, std::size_t sample, std::string_view field,
                std::size_t entry) {
  // A malformed text would be written with replacement characters, and read back different.
  if (const std::size_t bad = support::invalid_utf8_at(value); bad != std::string_view::npos) {
    std::string where = sample_place(tile, sample);
    // Metadata texts put the entry between the step and the field, e.g.
    // "tiles[0].samples[2].step.metadata[1].value".
    if (entry != std::string_view::npos) where += "metadata[" + std::to_string(entry) + "].";
    throw std::invalid_argument(where + std::string(field) + ": text is not valid UTF-8 (at byte " +
                                std::to_string(bad) + ")");
  }
}

std::string_view step_kind_name(StepKind kind, std::size_t t, std::size_t s) {
  // The enum's value indexes the names table; a value outside it, such as one cast from a stray
  // integer, is refused instead of being read past the table's end.
  const auto index = static_cast<std::size_t>(kind);
  if (index < step_kind_names.size()) return step_kind_names[index];
  throw std::invalid_argument(sample_place(t, s) + "kind: step kind value " + std::to_string(index) +
                              " is not one of exchange, compute, synchronization or idle");
}

std::string_view activity_kind_name(ExchangeActivityKind kind, std::size_t t, std::size_t s, std::size_t a) {
  const auto index = static_cast<std::size_t>(kind);
  if (index < exchange_activity_kind_names.size()) return exchange_activity_kind_names[index];
  throw std::invalid_argument(sample_place(t, s) + "exchange_activities[" + std::to_string(a) +
                              "].kind: exchange activity kind value " + std::to_string(index) +
                              " is not one of send, receive or partner_busy");
}

void JsonProfileWriter::begin(std::uint64_t clock_hz) {
  // format and version go first, the order in which the JSON reader requires the header fields.
  out_ += "{\"format\":\"norq-profile\",\"version\":1,\"clock_hz\":";
  number(clock_hz);
  out_ += ",\"tiles\":[";
}

void JsonProfileWriter::tile(const TileProfile& tile) {
  // tiles_ counts the tiles already written: the first tile follows a bare newline, each later one
  // a comma and newline.
  out_ += tiles_ == 0 ? "\n" : ",\n";
  out_ += "{\"physical_tile\":";
  number(tile.physical_tile);
  out_ += ",\"samples\":[";
  for (std::size_t s = 0; s < tile.samples.size(); ++s) {
    out_ += s == 0 ? "\n" : ",\n";
    write_sample(tile.samples[s], s);
    // A drain that leaves the text in place is called again after every later sample, because the
    // size stays over the threshold.
    if (drain_ != nullptr && out_.size() >= drain_threshold) (*drain_)(out_);
  }
  out_ += "]}";
  // Incremented only after the tile is written, so while its samples are written tiles_ is that
  // tile's own index for error messages.
  ++tiles_;
}

void JsonProfileWriter::end() { out_ += "]}\n"; }

void JsonProfileWriter::number(std::uint64_t value) {
  // A uint64 has at most 20 decimal digits, so 24 bytes always hold the result and result.ptr
  // marks its end.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, result.ptr);
}

void JsonProfileWriter::text(std::string_view value, std::size_t sample, std::string_view field, std::size_t entry) {
  // The check comes before the append, so a refused text is not written; the fields already
  // appended for this sample stay in out_.
  check_text(value, tiles_, sample, field, entry);
  support::append_json_string(out_, value);
}

void JsonProfileWriter::write_sample(const CycleSample& sample, std::size_t s) {
  // This tile's index, taken once for the kind messages, as tiles_ is not bumped until the tile
  // ends.
  const std::size_t t = tiles_;
  const ProfileStep& step = sample.step;
  out_ += "{\"step\":{\"local_index\":";
  number(step.local_index);
  out_ += ",\"phase\":";
  number(step.phase);
  out_ += ",\"epoch\":";
  number(step.epoch);
  out_ += ",\"operation\":";
  text(step.operation, s, "operation");
  out_ += ",\"kind\":\"";
  out_ += step_kind_name(step.kind, t, s);
  out_ += "\",\"kernel\":";
  text(step.kernel, s, "kernel");
  out_ += ",\"metadata\":[";
  for (std::size_t m = 0; m < step.metadata.size(); ++m) {
    if (m > 0) out_ += ',';
    out_ += "{\"name\":";
    text(step.metadata[m].name, s, "name", m);
    out_ += ",\"value\":";
    text(step.metadata[m].value, s, "value", m);
    out_ += '}';
  }
  out_ += "],\"exchange_activities\":[";
  for (std::size_t a = 0; a < step.exchange_activities.size(); ++a) {
    const ProfileExchangeActivity& activity = step.exchange_activities[a];
    if (a > 0) out_ += ',';
    out_ += "{\"fanout\":";
    number(activity.fanout);
    // The boolean is written as a literal, together with the opening quote of the kind string that
    // follows.
    out_ += activity.paired ? ",\"paired\":true,\"kind\":\"" : ",\"paired\":false,\"kind\":\"";
    out_ += activity_kind_name(activity.kind, t, s, a);
    out_ += "\",\"start_cycle\":";
    number(activity.start_cycle);
    out_ += ",\"end_cycle\":";
    number(activity.end_cycle);
    out_ += '}';
  }
  out_ += "],\"exchange_event_cycles\":";
  number(step.exchange_event_cycles);
  out_ += "},\"start_cycle\":";
  number(sample.start_cycle);
  out_ += ",\"end_cycle\":";
  number(sample.end_cycle);
  out_ += '}';
}

void write_profile_json(const ProfileReport& report, std::string& out, const std::function<void(std::string&)>* drain) {
  JsonProfileWriter writer(out, drain);
  writer.begin(report.clock_hz);
  for (const TileProfile& tile : report.tiles) writer.tile(tile);
  writer.end();
}

// An exact comparison of the suffix: only ".norq" selects the binary format.
bool is_binary_profile_path(const std::filesystem::path& path) { return path.extension() == ".norq"; }

void write_profile_file(const ProfileReport& report, const std::filesystem::path& path) {
  if (is_binary_profile_path(path)) {
    write_binary_profile_file(report, path);
    return;
  }
  // Profiles are read back plain or zstd-compressed only, so no other suffix compresses them.
  CompressedOutput file(path, path.extension() == ".zst" ? Compression::Zstd : Compression::None);
  // Each chunk goes to the file and the string is emptied, so memory holds at most about one chunk
  // plus one sample.
  const std::function<void(std::string&)> drain = [&](std::string& text) {
    file.write(text);
    text.clear();
  };
  std::string chunk;
  try {
    write_profile_json(report, chunk, &drain);
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(file.name() + ": cannot write the profile: " + error.what());
  }
  // The text the last drain left behind, which includes the closing "]}\n" written by end.
  file.write(chunk);
  // Committed only once every byte has been written; any exception thrown above leaves this call
  // unreached.
  file.commit();
}

}  // namespace norq_profile::io::detail
