// The task scheduler: a pool of worker threads for general work, one "io"
// worker for blocking input and output, timed tasks that run on the thread
// calling async_process (the main thread, once per frame), and a tracker
// that answers whether a task has finished.
//
// Workers start on the first task queued for them. Worker tasks must not
// touch the script interpreter or any main-thread-only module; they hand
// their results back through timed tasks.
#pragma once
#include <cstdint>

using AsyncFn = void (*)(void* arg);

// Creates the mutex table first (the log borrows its lock from it), then the
// queues, record arrays and tracker. Starts no thread.
void async_init();
// Stops and joins the workers, runs the due timed tasks once, releases
// everything and destroys the mutex table last.
void async_close();

uint32_t async_run(AsyncFn fn, void* arg);     // queued on the pool
uint32_t async_run_io(AsyncFn fn, void* arg);  // queued on the io worker
// Runs fn(arg) on the caller of async_process once ms milliseconds passed.
uint32_t async_schedule(AsyncFn fn, uint32_t ms, void* arg);
// Runs every due timed task on the calling thread.
void async_process();
bool async_is_finished(uint32_t id);
// The calling worker's name ("async 0", ..., "io"), or "main".
const char* async_thread_name();

// Number of pool workers for a machine reporting `processors` online
// processors: one less than the processors (at least 1), capped at 10 so
// that every name fits its 7 characters and the thread table (16 entries,
// one of them for "io") never overflows.
uint32_t async_pool_size(long processors);
// Number of workers started so far (pool and io).
uint32_t async_thread_count();
