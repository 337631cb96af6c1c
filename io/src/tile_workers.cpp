/*
 * Reads tiles on worker threads in batches and gives the results back in file order. The main
 * thread fills one open batch in add(), queues it with submit(), and hands on batches only from
 * the front of in_flight_, so a later batch read first still waits its turn. mutex_ guards the
 * queue, stopping_ and each batch's done flag; work_ready_ wakes the workers and work_done_ wakes
 * the main thread. A worker's fault stays in its batch until that batch reaches the front.
 */
#include "tile_workers.hpp"

#include "record_reader.hpp"

#include <utility>

namespace norq_profile::io::detail {
namespace {

// Enough text per hand-over that its cost vanishes, little enough to keep every thread busy.
constexpr std::size_t batch_bytes = std::size_t{1} << 20;
// A batch is queued at whichever limit comes first: 256 tiles of 1 KiB are only 256 KiB, so the
// count closes that batch.
constexpr std::size_t batch_tiles = 256;

// A tile's text, read where its first byte is known to be.
class TileText final : public TextPlaces {
 public:
  void start(const char* data, Place place) {
    data_ = data;
    place_ = place;
  }
  Place place_of(const char* at) const override {
    Place place = place_;
    place.advance({data_, static_cast<std::size_t>(at - data_)});
    return place;
  }

 private:
  const char* data_ = nullptr;
  Place place_;
};

}  // namespace

// With 4 threads, add() waits once 9 batches are queued or read but not yet handed on.
TileWorkers::TileWorkers(unsigned threads, std::string_view file_name)
    : file_name_(file_name), most_in_flight_(2 * std::size_t{threads} + 1) {
  threads_.reserve(threads);
  // A partly built object gets no destructor, so the threads already started are joined here
  // before the exception leaves.
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    stop();
    throw;
  }
}

TileWorkers::~TileWorkers() { stop(); }

void TileWorkers::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void TileWorkers::work() {
  TileText text;
  std::unique_ptr<RecordReader> reader;
  for (;;) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      batch = queue_.front();
      queue_.pop_front();
    }
    try {
      // A reader left by a fault has a stale path: a fresh one for the next batch.
      if (!reader) reader = std::make_unique<RecordReader>(text, file_name_);
      batch->read.reserve(batch->tiles.size());
      for (const Tile& tile : batch->tiles) {
        text.start(tile.text.slice.data, tile.start);
        FieldPath& path = reader->path();
        path.push_field("tiles");
        path.push_index(tile.index);
        batch->read.push_back(reader->read_tile(tile.text.slice));
        path.pop();
        path.pop();
      }
    } catch (...) {
      // The worker goes on to the next batch; the fault is thrown on the main thread when this
      // batch is handed on.
      batch->fault = std::current_exception();
      reader.reset();
    }
    {
      const std::lock_guard lock(mutex_);
      batch->done = true;
    }
    work_done_.notify_all();
  }
}

void TileWorkers::add(std::size_t index, SharedSlice tile, Place start, ProfileSink& sink) {
  if (!open_) open_ = std::make_unique<Batch>();
  open_->bytes += tile.slice.size;
  open_->tiles.push_back({index, std::move(tile), start});
  if (open_->bytes < batch_bytes && open_->tiles.size() < batch_tiles) return;
  submit();
  // Hands on every finished batch at the front, and waits for the oldest only while the limit is
  // reached.
  while (hand_on_oldest(sink, in_flight_.size() >= most_in_flight_)) {
  }
}

void TileWorkers::submit() {
  if (!open_) return;
  // The queue holds a raw pointer while in_flight_ owns the batch, which is freed only after its
  // done flag is set.
  Batch* batch = open_.get();
  in_flight_.push_back(std::move(open_));
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(batch);
  }
  work_ready_.notify_one();
}

bool TileWorkers::hand_on_oldest(ProfileSink& sink, bool wait) {
  if (in_flight_.empty()) return false;
  Batch& batch = *in_flight_.front();
  {
    std::unique_lock lock(mutex_);
    if (wait) {
      work_done_.wait(lock, [&] { return batch.done; });
    } else if (!batch.done) {
      return false;
    }
  }
  // The faulty batch stays in in_flight_; thrown_ keeps throw_earlier_fault() from throwing again.
  if (batch.fault) {
    thrown_ = true;
    std::rethrow_exception(batch.fault);
  }
  for (norq_package::profile::TileProfile& tile : batch.read) sink.tile(std::move(tile));
  // Its windows are let go here, on the thread that reuses them.
  in_flight_.pop_front();
  return true;
}

void TileWorkers::finish(ProfileSink& sink) {
  submit();
  while (hand_on_oldest(sink, true)) {
  }
}

void TileWorkers::throw_earlier_fault() {
  if (thrown_) return;
  submit();
  for (const std::unique_ptr<Batch>& batch : in_flight_) {
    {
      std::unique_lock lock(mutex_);
      work_done_.wait(lock, [&] { return batch->done; });
    }
    if (batch->fault) {
      thrown_ = true;
      std::rethrow_exception(batch->fault);
    }
  }
}

}  // namespace norq_profile::io::detail
