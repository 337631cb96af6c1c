// Reads tiles on a pool of threads while the document is still being split, and hands them back
// in file order, so that the records and the first fault are those of a reading on one thread.
#pragma once

#include "load_error.hpp"
#include "profile_sink.hpp"
#include "tile_splitter.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norq_profile::io::detail {

class TileWorkers {
 public:
  TileWorkers(unsigned threads, std::string_view file_name);
  // Stops the threads; tiles still queued are dropped.
  ~TileWorkers();
  TileWorkers(const TileWorkers&) = delete;
  TileWorkers& operator=(const TileWorkers&) = delete;

  // Queues tiles[index], whose first byte is at `start` in the document, and hands the tiles read
  // by then to `sink`. Waits while too many are in flight, so memory stays at a few windows.
  // Throws the first fault of the tiles handed on.
  void add(std::size_t index, SharedSlice tile, Place start, ProfileSink& sink);
  // Hands every queued tile to `sink` once read; throws the first fault.
  void finish(ProfileSink& sink);
  // For a fault met further on in the file: throws the fault of a queued tile, which comes first,
  // if there is one. Does nothing once a fault has been thrown.
  void throw_earlier_fault();

 private:
  struct Tile {
    std::size_t index;
    SharedSlice text;
    Place start;
  };
  // Consecutive tiles read by one thread: small tiles cost one hand-over, not one each.
  struct Batch {
    std::vector<Tile> tiles;
    std::size_t bytes = 0;
    std::vector<norq_package::profile::TileProfile> read;
    std::exception_ptr fault;
    bool done = false;
  };

  void work();
  void stop();
  void submit();
  // Hands on the oldest batch once read; `wait` for it, or only if it is already read.
  bool hand_on_oldest(ProfileSink& sink, bool wait);

  std::string file_name_;
  std::size_t most_in_flight_;
  std::unique_ptr<Batch> open_;            // being filled, not yet queued
  std::deque<std::unique_ptr<Batch>> in_flight_;  // queued, in file order; the main thread's
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::deque<Batch*> queue_;  // not yet taken by a thread, under mutex_
  bool stopping_ = false;     // under mutex_
  bool thrown_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace norq_profile::io::detail
