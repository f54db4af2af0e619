// Linked into every executable of the coverage build, and only there: a
// process that aborts (a death test's child, the out-of-memory test's) writes
// its profile first, which the profile runtime otherwise does only at exit,
// so that the abort paths count as covered.
#include <csignal>

extern "C" int __llvm_profile_write_file(void);

namespace {

void write_profile_and_abort(int signal_number) {
  __llvm_profile_write_file();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

const bool installed = std::signal(SIGABRT, write_profile_and_abort) != SIG_ERR;

}  // namespace
