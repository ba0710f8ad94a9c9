// Leveled log, fatal errors and the mutex table.
#pragma once
#include <cstdint>

enum LogLevel : uint32_t { LOG_ERROR = 0, LOG_WARNING = 1, LOG_INFO = 2 };

// Opens "<log folder>/<name>" for writing (truncating it). Returns false,
// leaving lines on standard error, when the file cannot be created.
bool log_init(const char* name, uint32_t threshold);
void log_close();
// One line "LABEL: message" in the log; while the log is open, ERROR and
// WARNING lines also go to standard error.
void log_write(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// As log_write, without the copy on standard error (for callers that print
// their own form there).
void log_write_file(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Text without a label that continues the error line just written (a
// script position, a traceback), in the log and on standard error.
void log_continue(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes the message as an ERROR line, closes the log and ends the process
// with exit status 1.
[[noreturn]] void fatal_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Called by fatal_error with the message after its ERROR line is written
// and before the log closes (null: none). The script host uses it to add
// the script position; fuzz targets abort there so the fuzzer keeps the
// input. A hook that returns lets fatal_error end the process as usual.
using FatalHook = void (*)(const char* message);
void fatal_error_set_hook(FatalHook hook);

// The error screen (null: none): called once, after the log is closed and
// before the process ends, with the whole error text (the message and the
// lines that continued it, such as the script position and call stack). It
// returns when the player is done with it. fatal_error calls it, and so
// does the script host for a script error nothing caught.
using ErrorScreen = void (*)(const char* text);
void fatal_error_set_screen(ErrorScreen screen);
void fatal_error_show_screen(const char* text);
// The path of the log file opened last, closed or not ("" when none).
const char* log_path();

// Mutex table: 16 mutexes borrowed by number. 0 guards the handing out of
// numbers, 1 to 3 belong to the task scheduler, 4 to 15 are handed out.
void mutex_table_init();
void mutex_table_close();
uint32_t mutex_make();
void mutex_lock(uint32_t m);
void mutex_unlock(uint32_t m);

// RAII form of mutex_lock / mutex_unlock.
struct MutexGuard {
    uint32_t m;
    explicit MutexGuard(uint32_t mm) : m(mm) { mutex_lock(m); }
    ~MutexGuard() { mutex_unlock(m); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
};
