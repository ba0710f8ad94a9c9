// Linked into every fuzz target: a fatal error reached from an input ends
// with abort(), which libFuzzer reports as a crash and keeps the input for,
// instead of the engine's plain exit, which would lose it.
#include <cstdlib>

#include "base/log.h"

namespace {

void abort_on_fatal(const char*) { abort(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fatal_error_set_hook(abort_on_fatal);
    return 0;
}
