#include "base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/files.h"

namespace {

constexpr uint32_t MUTEX_COUNT = 16;
constexpr uint32_t FIRST_FREE_MUTEX = 4;

std::mutex* g_mutexes = nullptr;
uint32_t g_next_mutex = FIRST_FREE_MUTEX;

FILE* g_sink = nullptr;  // null: standard error
uint32_t g_threshold = LOG_INFO;
uint32_t g_log_mutex = 0;
// True between init and close: lines go to the file under a table mutex.
std::atomic<bool> g_log_locked{false};

// Guards standard-error lines before the log opens and after it closes;
// it outlives the mutex table, which is destroyed before the host's last
// lines (the memory statistics) are written.
std::mutex g_stderr_lock;

const char* label(uint32_t level) {
    switch (level) {
        case LOG_ERROR: return "ERROR";
        case LOG_WARNING: return "WARNING";
        case LOG_INFO: return "INFO";
        default: return "???";
    }
}

FatalHook g_fatal_hook = nullptr;
ErrorScreen g_error_screen = nullptr;
char g_log_path[512] = "";

// The text of the fatal error being reported, for the error screen: its
// message and the lines written by the failing thread while the fatal hook
// runs.
char g_fatal_text[8192];
size_t g_fatal_len = 0;
thread_local bool t_fatal_capture = false;

void fatal_text_add(const char* lead, const char* sep, const char* msg) {
    size_t room = sizeof g_fatal_text - g_fatal_len;
    int n = snprintf(g_fatal_text + g_fatal_len, room, "%s%s%s%s", g_fatal_len ? "\n" : "", lead, sep, msg);
    if (n > 0) g_fatal_len += (size_t)n < room ? (size_t)n : room - 1;
}

// One message: "LABEL: message" (or the bare message when unlabelled, for
// text that continues an error line); mirror also copies an error or
// warning to standard error while the log file is open.
void write_line(uint32_t level, bool mirror, bool labelled, const char* fmt, va_list ap) {
    if (level > g_threshold) return;
    char msg[512];
    vsnprintf(msg, sizeof msg, fmt, ap);  // cut at 511 characters
    const char* lead = labelled ? label(level) : "";
    const char* sep = labelled ? ": " : "";
    if (t_fatal_capture) fatal_text_add(lead, sep, msg);
    if (g_log_locked) {
        MutexGuard guard(g_log_mutex);
        // log_close may have run while this thread waited for the lock
        if (g_sink) {
            fprintf(g_sink, "%s%s%s\n", lead, sep, msg);
            // errors and warnings also reach the terminal, not only the log
            if (level > LOG_WARNING || !mirror) return;
        }
    }
    std::lock_guard lock(g_stderr_lock);
    fprintf(stderr, "%s%s%s\n", lead, sep, msg);
}

void check_mutex(uint32_t m) {
    if (!g_mutexes) fatal_error("Mutex %u used without a mutex table", m);
    if (m >= MUTEX_COUNT) fatal_error("Mutex number %u out of range", m);
}

}  // namespace

bool log_init(const char* name, uint32_t threshold) {
    char path[512];
    int n = snprintf(path, sizeof path, "%s/%s", fs_log_folder(), name);
    if (n < 0 || (size_t)n >= sizeof path) return false;
    FILE* f = fopen(path, "w");
    if (!f) return false;
    snprintf(g_log_path, sizeof g_log_path, "%s", path);
    g_sink = f;
    g_threshold = threshold;
    g_log_mutex = mutex_make();
    g_log_locked = true;
    log_info("Log initialized");
    return true;
}

void log_close() {
    log_info("Log closed");
    if (g_log_locked) {
        FILE* f;
        {
            MutexGuard guard(g_log_mutex);
            f = g_sink;
            g_log_locked = false;
            g_sink = nullptr;
        }
        fclose(f);
    }
}

void log_write(uint32_t level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_line(level, true, true, fmt, ap);
    va_end(ap);
}

void log_write_file(uint32_t level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_line(level, false, true, fmt, ap);
    va_end(ap);
}

void log_continue(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_line(LOG_ERROR, true, false, fmt, ap);
    va_end(ap);
}

void log_info(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_line(LOG_INFO, true, true, fmt, ap);
    va_end(ap);
}

void log_warning(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_line(LOG_WARNING, true, true, fmt, ap);
    va_end(ap);
}

void fatal_error_set_hook(FatalHook hook) { g_fatal_hook = hook; }
void fatal_error_set_screen(ErrorScreen screen) { g_error_screen = screen; }

void fatal_error_show_screen(const char* text) {
    if (ErrorScreen screen = g_error_screen) {
        g_error_screen = nullptr;  // an error inside the screen ends plainly
        screen(text);
    }
}

const char* log_path() { return g_log_path; }

void fatal_error(const char* fmt, ...) {
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);  // cut at 511 characters
    va_end(ap);
    log_write(LOG_ERROR, "%s", msg);
    g_fatal_len = 0;
    fatal_text_add("", "", msg);
    if (FatalHook hook = g_fatal_hook) {
        g_fatal_hook = nullptr;  // a fatal error inside the hook ends plainly
        t_fatal_capture = true;
        hook(msg);
        t_fatal_capture = false;
    }
    log_close();
    fflush(stdout);
    fatal_error_show_screen(g_fatal_text);
    _Exit(1);
}

void mutex_table_init() {
    if (g_mutexes) return;
    g_mutexes = new std::mutex[MUTEX_COUNT];
    g_next_mutex = FIRST_FREE_MUTEX;
}

void mutex_table_close() {
    delete[] g_mutexes;
    g_mutexes = nullptr;
}

uint32_t mutex_make() {
    check_mutex(0);
    uint32_t m;
    {
        MutexGuard guard(0);
        m = g_next_mutex;
        if (m < MUTEX_COUNT) g_next_mutex++;
    }
    if (m >= MUTEX_COUNT) fatal_error("Out of mutexes: all %u numbers are handed out", MUTEX_COUNT - FIRST_FREE_MUTEX);
    return m;
}

void mutex_lock(uint32_t m) {
    check_mutex(m);
    g_mutexes[m].lock();
}

void mutex_unlock(uint32_t m) {
    check_mutex(m);
    g_mutexes[m].unlock();
}
