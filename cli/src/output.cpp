#include "output.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>

#include <unistd.h>

namespace norq_cli {
namespace {

constexpr std::uint64_t kProgressThreshold = 8u << 20;  // smaller files load faster than a glance

}  // namespace

int close_standard_output(int status) {
  // Text still in stdio's buffer is written only here, and a closing error would go unseen. A
  // standard output closed from the start (EBADF) is fine when nothing was written to it.
  int error = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    error = errno != 0 ? errno : EIO;
  } else if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) {
    error = errno;
  }
  if (error == 0 || error == EPIPE || status != 0) return status;
  std::fprintf(stderr, "norq-profile: standard output: cannot write: %s\n", std::strerror(error));
  return 2;
}

bool colour_wanted(const std::string& output) {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && no_colour[0] != '\0') return false;
  return (output.empty() || output == "-") && ::isatty(STDOUT_FILENO) == 1;
}

LoadProgress::LoadProgress(std::string file) : file_(std::move(file)), terminal_(::isatty(STDERR_FILENO) == 1) {}

LoadProgress::~LoadProgress() {
  if (shown_ >= 0) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
}

std::function<void(std::uint64_t, std::uint64_t)> LoadProgress::callback() {
  if (!terminal_) return {};
  return [this](std::uint64_t done, std::uint64_t total) {
    if (total < kProgressThreshold) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == shown_) return;
    shown_ = percent;
    std::fputs(fmt::format("\rloading {}: {:3d}% of {:.1f} MB", file_, percent, static_cast<double>(total) / 1e6).c_str(),
               stderr);
    std::fflush(stderr);
  };
}

}  // namespace norq_cli
