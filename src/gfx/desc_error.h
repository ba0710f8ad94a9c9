// Description loaders (sprite sheets, animations, particle systems) parse
// from memory and report what is wrong instead of ending the program, so
// that they can be checked and fuzzed; their init functions turn the
// report into a fatal error. Inside a loader the first problem found
// unwinds to the loader's entry point as a DescError, which never leaves
// the module.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstring>

struct DescError {
    char msg[512];
};

[[noreturn]] inline void desc_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void desc_fail(const char* fmt, ...) {
    DescError e;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(e.msg, sizeof e.msg, fmt, ap);
    va_end(ap);
    throw e;
}

inline void desc_report(const DescError& e, char* err, size_t err_size) {
    if (err && err_size) snprintf(err, err_size, "%s", e.msg);
}
