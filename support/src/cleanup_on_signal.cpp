#include "cleanup_on_signal.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace norq_profile::support::detail {
namespace {

constexpr int kSlots = 64;
constexpr int kFree = 0, kFilling = 1, kActive = 2;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only lock-free atomics and plain data: the handler reads this while anything else may be running.
struct Slot {
  std::atomic<int> state{kFree};
  int dir_fd = -1;
  char name[256] = {};
};

Slot slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void remove_temporaries_and_die(int signal_number) {
  const int saved_errno = errno;
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kActive) ::unlinkat(slot.dir_fd, slot.name, 0);
  }
  // The default action, delivered as soon as this handler returns and unblocks the signal.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal_number : kSignals) {
      struct sigaction current {};
      if (::sigaction(signal_number, nullptr, &current) != 0) continue;
      // A program with its own handler (or ignoring the signal) stays in charge of it.
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction ours {};
      ours.sa_handler = remove_temporaries_and_die;
      sigemptyset(&ours.sa_mask);
      for (const int other : kSignals) sigaddset(&ours.sa_mask, other);
      ours.sa_flags = SA_RESTART;
      ::sigaction(signal_number, &ours, nullptr);
    }
  });
}

}  // namespace

int register_temporary(int dir_fd, std::string_view name) {
  if (name.size() >= sizeof Slot::name) return -1;
  install_handlers();
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) continue;
    slots[i].dir_fd = dir_fd;
    std::memcpy(slots[i].name, name.data(), name.size());
    slots[i].name[name.size()] = '\0';
    slots[i].state.store(kActive, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregister_temporary(int handle) {
  if (handle >= 0 && handle < kSlots) slots[handle].state.store(kFree, std::memory_order_release);
}

}  // namespace norq_profile::support::detail
