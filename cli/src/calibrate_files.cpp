/*
 * Loads a list of profiles and calibration part files on a pool of threads and folds them into one
 * CalibrationPart. Each worker repeatedly claims the next file index from a Shared object, loads
 * that file, records its clock, adds it to a part of its own and reports progress. The first
 * failure, by file index, stops further claims. Once every thread has joined, a failure is
 * rethrown, with the two differing clocks named when it is a CalibrationError. Otherwise the
 * workers' parts are merged into the first one.
 */
#include "calibrate_files.hpp"

#include <norq_profile_io/calibration_part_file.hpp>
#include <norq_profile_io/profile_file.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace norq_cli {

namespace {

using norq_profile::CalibrationError;
using norq_profile::CalibrationPart;

// The failed file's index is kept so that, of several failures, the one of the lowest index wins.
struct Failure {
  std::size_t file = 0;
  std::exception_ptr error;
};

// What the workers share: the next file to take, each file's clock once known, the first failure.
class Shared {
 public:
  // Holds references to the caller's file list and progress function, so both must outlive this
  // object; calibrate_files keeps all three in one scope.
  Shared(const std::vector<std::string>& files,
         const std::function<void(const CalibrationProgress&)>& progress)
      : files_(files), clocks_(files.size()), progress_(progress), start_(std::chrono::steady_clock::now()) {}

  // Hands out 0, 1, 2, … to whichever worker asks, each index once, and nullopt once a failure is
  // recorded or the list is exhausted.
  std::optional<std::size_t> next() {
    if (stop_.load()) return std::nullopt;
    // The counter keeps growing past the end as idle workers ask again; those indexes are refused
    // below rather than used.
    const std::size_t index = next_.fetch_add(1);
    if (index >= files_.size()) return std::nullopt;
    return index;
  }

  // Only files that were actually read get a clock; slots left empty are skipped when a mismatch
  // is looked for.
  void loaded(std::size_t index, std::uint64_t clock_hz) {
    std::lock_guard lock(mutex_);
    clocks_[index] = clock_hz;
  }

  // The callback runs under the mutex, so two calls never overlap, whichever threads finish files.
  void done(std::uint64_t samples) {
    std::lock_guard lock(mutex_);
    report_.files_done += 1;
    report_.file_count = files_.size();
    report_.samples += samples;
    // Seconds since this object was built, so the rate covers every file so far: 30,000,000
    // samples after 2 s is 15 M samples/s.
    report_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (progress_) progress_(report_);
  }

  void fail(std::size_t index, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    // Lowest index wins, so the error thrown does not depend on thread timing: if file 5 fails
    // before file 2, file 2's error is kept.
    if (!failure_ || index < failure_->file) failure_ = Failure{index, std::move(error)};
    // Workers already inside a file finish it; next() then refuses further indexes.
    stop_.store(true);
  }

  // A clock mismatch told with the two files: the first file read and the first that differs.
  [[noreturn]] void rethrow() {
    std::lock_guard lock(mutex_);
    try {
      // Called only after failed() has returned true, so failure_ holds an error.
      std::rethrow_exception(failure_->error);
    } catch (const CalibrationError& error) {
      std::optional<std::size_t> first;
      // Scans in file order, comparing each known clock with the first known one: clocks 1850 MHz
      // for file 0, none for file 1 and 1600 MHz for file 2 name files 0 and 2.
      for (std::size_t i = 0; i < clocks_.size(); ++i) {
        if (!clocks_[i]) continue;
        if (!first) {
          first = i;
        } else if (*clocks_[i] != *clocks_[*first]) {
          throw CalibrationError(fmt::format("{} ({}: {} Hz, {}: {} Hz)", error.what(), files_[*first],
                                             *clocks_[*first], files_[i], *clocks_[i]));
        }
      }
      // No two known clocks differ, so the CalibrationError is passed on unchanged; errors of any
      // other type leave the catch untouched and propagate as they are.
      throw;
    }
  }

  bool failed() {
    std::lock_guard lock(mutex_);
    return failure_.has_value();
  }

 private:
  const std::vector<std::string>& files_;
  // One slot per input file, indexed like files_.
  std::vector<std::optional<std::uint64_t>> clocks_;
  const std::function<void(const CalibrationProgress&)>& progress_;
  std::chrono::steady_clock::time_point start_;
  // Shared by all workers; fetch_add gives each caller a distinct index without the mutex.
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  CalibrationProgress report_;
  std::optional<Failure> failure_;
};

// `load_jobs`: threads that read one profile's tiles, so that the files read at once share the cores.
void work(Shared& shared, const std::vector<std::string>& files, unsigned load_jobs, CalibrationPart& part) {
  // Each worker takes files until next() refuses, so a slow file does not hold up the others.
  while (const auto index = shared.next()) {
    const std::string& file = files[*index];
    try {
      std::uint64_t samples = 0;
      if (norq_profile::io::is_calibration_part_file(file)) {
        const CalibrationPart other = norq_profile::io::load_calibration_part(file);
        // A part built from no profiles carries no clock worth comparing, so none is recorded for
        // it.
        if (other.profile_count > 0) shared.loaded(*index, other.clock_hz);
        norq_profile::merge_parts(part, other);
      } else {
        // Each profile is read with load_jobs threads, so the workers together use about `jobs`
        // threads.
        const norq_profile::ProfileReport report = norq_profile::io::load_profile(file, {.jobs = load_jobs});
        shared.loaded(*index, report.clock_hz);
        // Only profiles add to the sample count shown in progress; part files add 0.
        for (const auto& tile : report.tiles) samples += tile.samples.size();
        norq_profile::add_profile(part, report);
      }
      shared.done(samples);
    } catch (...) {
      // This worker stops here, and the others stop at their next claim.
      shared.fail(*index, std::current_exception());
      return;
    }
  }
}

}  // namespace

CalibrationPart calibrate_files(const std::vector<std::string>& files, unsigned jobs,
                                const std::function<void(const CalibrationProgress&)>& progress) {
  Shared shared(files, progress);
  // Workers are `jobs` clamped to the number of files, and at least one even with no files: 16
  // jobs over 3 files give 3 workers.
  const std::size_t workers = std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(files.size(), 1));
  // The threads left per worker go to reading one profile's tiles: 16 jobs over 3 workers give 16
  // / 3 = 5 load threads each.
  const auto load_jobs = static_cast<unsigned>(std::max<std::size_t>(1, std::max(jobs, 1u) / workers));
  // One part per worker, so workers never write to the same part.
  std::vector<CalibrationPart> parts(workers);
  {
    // The jthreads join as this block ends, before any failure is checked or any part merged.
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
      // w is captured by value, so each thread keeps its own part index.
      threads.emplace_back([&, w] { work(shared, files, load_jobs, parts[w]); });
    }
    // The calling thread works as worker 0 instead of waiting idle.
    work(shared, files, load_jobs, parts[0]);
  }
  if (shared.failed()) shared.rethrow();
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      // Merging two parts can fail on its own, for example over differing clocks; the error goes
      // through fail and rethrow, so a clock mismatch is reported with its two files.
      norq_profile::merge_parts(parts[0], parts[w]);
    } catch (...) {
      shared.fail(0, std::current_exception());
      shared.rethrow();
    }
  }
  // parts[0] now holds every file's contribution.
  return std::move(parts[0]);
}

}  // namespace norq_cli
