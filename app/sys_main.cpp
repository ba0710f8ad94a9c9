// The engine entry: scheduler and log around the game's main function, then
// the memory statistics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/zorvek_app.h"
#include "base/async.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "platform/error_screen.h"

namespace {

bool env_is_1(const char* name) {
    const char* v = getenv(name);
    return v && strcmp(v, "1") == 0;
}

// A fatal error keeps the window up with its text, except in a test run
// (-frames, -replay, -fixed-time), where nothing may wait for a person,
// and with ZORVEK_NO_ERROR_SCREEN=1; ZORVEK_ERROR_SCREEN=1 shows it in a
// test run too.
bool wants_error_screen(int argc, char** argv) {
    if (env_is_1("ZORVEK_NO_ERROR_SCREEN")) return false;
    if (env_is_1("ZORVEK_ERROR_SCREEN")) return true;
    for (int i = 1; i < argc; ++i)
        for (const char* flag : {"-frames", "-replay", "-fixed-time"})
            if (strcmp(argv[i], flag) == 0) return false;
    return true;
}

}  // namespace

int sys_main(int argc, char** argv) {
    async_init();                      // creates the mutex table the log takes its lock from
    log_init("zorvek.log", LOG_INFO);  // in the game's own log folder, whatever the executable is named
    if (wants_error_screen(argc, argv)) error_screen_enable();
    int result = zorvek_main(argc, argv);
    log_close();
    async_close();  // destroys the mutex table last; later lines go to standard error

    MemStats stats;
    memtrack_stats(&stats);
    log_info("Memory usage stats:");
    log_info(" Total allocations: %u", stats.n_allocations);
    log_info(" Peak dynamic memory usage: %zuB", stats.peak_bytes);
    if (stats.bytes_allocated != 0) {
        log_info(" Bytes still allocted: %zu", stats.bytes_allocated);
        log_info(" Dumping allocations info to memory.txt");
        // beside the log: the resource folder belongs to the game, not to the engine's reports
        std::string dump = std::string(fs_log_folder()) + "/memory.txt";
        memtrack_dump(dump.c_str());
    }
    return result;
}
