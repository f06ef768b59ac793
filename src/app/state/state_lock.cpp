/*
 * Prints the name of the relocked lock to stderr, then aborts instead of returning to the caller.
 */
#include "src/app/state/state_lock.hpp"

#include <cstdio>
#include <cstdlib>

namespace ulvane::app::state::detail {

void relocked_on_same_thread(const char* name) {
  std::fprintf(stderr, "%s locked again on the thread that holds it (this would deadlock)\n", name);
  std::abort();
}

}  // namespace ulvane::app::state::detail
