#include "commands.hpp"
#include "output.hpp"

#include <csignal>

int main(int argc, char** argv) {
  // A reader that goes away (`norq-profile ... | head -1`) then shows up as EPIPE, which ends the
  // command quietly, instead of killing it.
  std::signal(SIGPIPE, SIG_IGN);
  return norq_cli::close_standard_output(norq_cli::run(argc, argv));
}
