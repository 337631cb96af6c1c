#include "document_reader.hpp"

#include "record_reader.hpp"
#include "tile_splitter.hpp"
#include "tile_workers.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace norq_profile::io::detail {
namespace {

using norq_package::profile::ProfileReport;
using Field = RecordReader::Field;
constexpr int end_of_input = TileSplitter::end_of_input;

// Progress in the input's own bytes: never backwards, and ending at the input's size.
class Progress {
 public:
  Progress(const LoadOptions& options, const DocumentSource& document)
      : callback_(options.progress), document_(document), total_(document.size()) {}

  void at(std::uint64_t document_offset) {
    // Without a size (a pipe) there is nothing to measure against before the end.
    if (!callback_ || !total_) return;
    shown_ = std::max(shown_, std::min(document_.input_used(document_offset), *total_));
    callback_(shown_, *total_);
  }

  void finish(std::uint64_t document_size) {
    if (!callback_) return;
    const std::uint64_t total = std::max(total_.value_or(0), document_.input_used(document_size));
    callback_(total, total);
  }

 private:
  const std::function<void(std::uint64_t, std::uint64_t)>& callback_;
  const DocumentSource& document_;
  std::optional<std::uint64_t> total_;
  std::uint64_t shown_ = 0;
};

// Below this a document is read on the calling thread: threads would cost more than they save.
constexpr std::uint64_t smallest_parallel_document = std::uint64_t{1} << 20;

unsigned threads_for(const LoadOptions& options, const DocumentSource& document) {
  const unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  if (jobs <= 1) return 0;
  if (const auto size = document.expected_size(); size && *size < smallest_parallel_document) return 0;
  return jobs;
}

bool starts_value(int c) { return c != end_of_input && c != ',' && c != ':' && c != ']' && c != '}'; }

// The grammar of the document itself: one object, whose fields the record reader checks and whose
// tiles come one at a time.
class DocumentReader {
 public:
  DocumentReader(DocumentSource& document, std::string_view file_name, const LoadOptions& options,
                 ProfileSink& sink)
      : text_(document, file_name),
        progress_(options, document),
        reader_(text_, file_name, [this](const char* at) { progress_.at(text_.offset_of(at)); }),
        sink_(sink) {
    if (const unsigned threads = threads_for(options, document)) {
      workers_ = std::make_unique<TileWorkers>(threads, file_name);
      // Tiles are read elsewhere: progress follows the bytes as they come in instead.
      text_.on_read([this](std::uint64_t offset) { progress_.at(offset); });
    }
  }

  void read() {
    try {
      read_document();
    } catch (...) {
      // A fault further on in the file than the tiles still being read is not the first.
      if (workers_) workers_->throw_earlier_fault();
      throw;
    }
  }

 private:
  void read_document() {
    progress_.at(0);
    int c = text_.peek_token();
    if (c == end_of_input) reader_.fail_at(Place{}, "the file is empty (expected a norq-profile JSON document)");
    if (c != '{') {
      const std::string_view got = describe_value(static_cast<char>(c));
      if (got.empty()) fail_token(c, 0);
      reader_.fail_at(text_.here(), "expected a JSON object with \"format\": \"norq-profile\", got " + std::string(got));
    }
    // A missing field is told at the start of the object, long gone from the window by then.
    const Place object = text_.place_of(text_.here());
    text_.skip_byte();
    c = text_.peek_token();
    if (c != '}') {
      for (;;) {
        if (c != '"') fail_token(c, 0);
        const Field field = reader_.read_key(text_.take_value(), object);
        c = text_.peek_token();
        if (c != ':') fail_token(c, 0);
        text_.skip_byte();
        c = text_.peek_token();
        if (field == Field::Tiles && c == '[') {
          read_tiles();
        } else {
          if (!starts_value(c)) {
            PathScope scope(reader_.path(), RecordReader::name_of(field));
            fail_value(c);
          }
          reader_.read_value(field, text_.take_value());
        }
        c = text_.peek_token();
        if (c == '}') break;
        if (c != ',') fail_token(c, '{');
        text_.skip_byte();
        c = text_.peek_token();
      }
    }
    text_.skip_byte();
    const std::uint64_t clock_hz = reader_.finish(object);
    if (text_.peek_token() != end_of_input) {
      reader_.fail_in_text(text_.here(), "unexpected content after the end of the document");
    }
    progress_.finish(text_.offset_of(text_.here()));
    sink_.finish(clock_hz);
  }

  void read_tiles() {
    FieldPath& path = reader_.path();
    path.push_field("tiles");
    path.push_index(0);
    text_.skip_byte();
    int c = text_.peek_token();
    if (c != ']') {
      for (std::size_t index = 0;; ++index) {
        path.set_index(index);
        if (!starts_value(c)) fail_value(c);
        if (workers_) {
          SharedSlice tile = text_.take_shared_value();
          const Place start = text_.place_of(tile.slice.data);
          workers_->add(index, std::move(tile), start, sink_);
        } else {
          sink_.tile(reader_.read_tile(text_.take_value()));
        }
        progress_.at(text_.offset_of(text_.here()));
        c = text_.peek_token();
        if (c == ']') break;
        // Whatever stands where the next tile or the end of the list should is named as the next tile.
        path.set_index(index + 1);
        if (c != ',') fail_token(c, '[');
        text_.skip_byte();
        c = text_.peek_token();
      }
    }
    if (workers_) workers_->finish(sink_);
    text_.skip_byte();
    path.pop();
    path.pop();
  }

  // `c`, the next byte, starts no value where one must stand.
  [[noreturn]] void fail_value(int c) {
    if (c == end_of_input) reader_.fail_in_text(text_.here(), unexpected_end_of_file);
    fail_token(c, 0);
  }

  // `c`, the next byte, is not what the grammar allows there. After a value `open` is the innermost
  // open bracket, so that a closing bracket of the wrong kind is told as such; 0 elsewhere.
  [[noreturn]] void fail_token(int c, char open) {
    if (c == end_of_input) reader_.fail_at(text_.here(), unexpected_end_of_file);
    if ((c == '}' || c == ']') && open != 0 && c != (open == '{' ? '}' : ']')) {
      reader_.fail_in_text(text_.here(), wrong_closing_bracket(static_cast<char>(c), open));
    }
    const UnexpectedByte fault = unexpected_byte(text_.lookahead(4));
    if (fault.text_fault) reader_.fail_in_text(text_.here(), fault.what);
    reader_.fail_at(text_.here(), fault.what);
  }

  TileSplitter text_;
  Progress progress_;
  RecordReader reader_;
  ProfileSink& sink_;
  std::unique_ptr<TileWorkers> workers_;  // none: tiles are read here
};

class WholeProfile final : public ProfileSink {
 public:
  void tile(norq_package::profile::TileProfile&& tile) override { report.tiles.push_back(std::move(tile)); }
  void finish(std::uint64_t clock_hz) override { report.clock_hz = clock_hz; }
  ProfileReport report;
};

}  // namespace

void read_document(DocumentSource& document, std::string_view file_name, const LoadOptions& options,
                   ProfileSink& sink) {
  DocumentReader(document, file_name, options, sink).read();
}

ProfileReport read_document(DocumentSource& document, std::string_view file_name, const LoadOptions& options) {
  WholeProfile whole;
  read_document(document, file_name, options, whole);
  return std::move(whole.report);
}

}  // namespace norq_profile::io::detail
