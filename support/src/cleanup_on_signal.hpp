// Named temporary files removed when SIGINT, SIGTERM or SIGHUP end the process.
#pragma once

#include <string_view>

namespace norq_profile::support::detail {

// Registers the file `name` in the folder open as `dir_fd` (which must stay open until the file is
// unregistered). On the first registration, handlers are installed for the signals whose action is
// still the default one: they remove every registered file, then let the signal take its default
// effect. Returns a handle for unregister_temporary, or -1 when the registry is full (64 files) or
// the name too long, in which case the file is not protected.
int register_temporary(int dir_fd, std::string_view name);

// Forgets the file of `handle` (-1 does nothing); call it once the file is gone or renamed.
void unregister_temporary(int handle);

}  // namespace norq_profile::support::detail
