#include "base/async.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/darray.h"
#include "base/datastruct.h"
#include "base/list.h"
#include "base/log.h"

namespace {

// Numbers of the mutex table that belong to the scheduler.
constexpr uint32_t MUTEX_TRACKER = 1;
constexpr uint32_t MUTEX_TIMED = 2;
constexpr uint32_t MUTEX_THREADS = 3;

constexpr uint32_t MAX_THREADS = 16;
constexpr uint32_t MAX_POOL = 10;  // "async 0" to "async 9": 7 characters each

constexpr int32_t STOP = -1;

struct Queue {
    ListHead tasks;   // FIFO of Task records (their `link`)
    int32_t pending;  // queued tasks; STOP tells the workers to end
    std::mutex lock;
    std::condition_variable wake;
    uint32_t sleepers;  // workers waiting on `wake`
    bool started;
};

struct Task {
    AsyncFn fn;
    uint32_t id;
    void* arg;
    ListHead link;
};

struct TimedTask {
    uint32_t id;
    AsyncFn fn;
    void* arg;
};

struct Worker {
    char name[8];
    std::atomic<bool> running;
    std::thread thread;
    Queue* queue;
};

struct Scheduler {
    Queue pool;
    Queue io;

    // Records of queued tasks, shared by both queues. Every change to the
    // array, its free-slot heap and the list links inside it happens under
    // `storage`, so a pool task and an io task can be queued or taken at
    // the same time.
    std::mutex storage;
    DArray tasks;
    Heap free_tasks;

    // Timed tasks (mutex 2).
    DArray timed;
    Heap free_timed;
    Heap due;  // (due time in ms, slot), soonest on top

    // Task tracker (mutex 1).
    AATree unfinished;
    uint32_t next_id;
    uint32_t smallest_unfinished;  // 0 when none is recorded
    uint32_t largest_finished;

    // Thread table (mutex 3).
    Worker threads[MAX_THREADS];
    uint32_t thread_count;

    double clock_start_us;
};

// One scheduler per process; g_sched points at it between init and close.
Scheduler g_state;
Scheduler* g_sched = nullptr;
thread_local const char* t_thread_name = nullptr;

// Milliseconds since the scheduler started, read as a signed 32-bit value.
int32_t now_ms() { return (int32_t)(uint32_t)((clock_us() - g_sched->clock_start_us) / 1000.0); }

uint32_t new_task_id() {
    MutexGuard guard(MUTEX_TRACKER);
    uint32_t id = g_sched->next_id++;
    aatree_insert(&g_sched->unfinished, (int32_t)id, (void*)(uintptr_t)1);
    return id;
}

void mark_finished(uint32_t id) {
    MutexGuard guard(MUTEX_TRACKER);
    Scheduler* s = g_sched;
    aatree_remove(&s->unfinished, (int32_t)id);
    if (id > s->largest_finished) s->largest_finished = id;
    if (id == s->smallest_unfinished || s->smallest_unfinished == 0)
        s->smallest_unfinished = aatree_size(&s->unfinished) ? (uint32_t)aatree_min(&s->unfinished, nullptr) : 0;
}

// Smallest free slot of a record array, or a new one at its end. When the
// array grows, its block may move: `moved` receives the old base address
// (null when it did not move).
uint32_t take_slot(DArray* arr, Heap* free_slots, uintptr_t* old_base) {
    if (heap_size(free_slots)) return (uint32_t)heap_pop(free_slots, nullptr);
    uintptr_t before = (uintptr_t)arr->data;
    darray_append_nulls(arr, 1);
    if (old_base) *old_base = (uintptr_t)arr->data != before ? before : 0;
    return arr->size - 1;
}

// After the task array moved from old_base, every list link that pointed
// into the old block is moved by the same distance. Called with `storage`
// held.
void relink_after_move(uintptr_t old_base, uint32_t old_count) {
    Scheduler* s = g_sched;
    uintptr_t old_end = old_base + (uintptr_t)old_count * sizeof(Task);
    intptr_t delta = (intptr_t)((uintptr_t)s->tasks.data - old_base);
    auto fix = [&](ListHead*& p) {
        uintptr_t a = (uintptr_t)p;
        if (a >= old_base && a < old_end) p = (ListHead*)(a + delta);
    };
    for (Queue* q : {&s->pool, &s->io}) {
        fix(q->tasks.next);
        fix(q->tasks.prev);
        for (ListHead* n = q->tasks.next; n != &q->tasks; n = n->next) {
            fix(n->next);
            fix(n->prev);
        }
    }
}

void worker_main(Worker* w) {
    t_thread_name = w->name;
    Queue* q = w->queue;
    Scheduler* s = g_sched;
    for (;;) {
        w->running = true;
        AsyncFn fn;
        void* arg;
        uint32_t id;
        {
            std::unique_lock lock(q->lock);
            while (q->pending == 0) {
                q->sleepers++;
                q->wake.wait(lock);
                q->sleepers--;
            }
            if (q->pending < 1) {
                lock.unlock();
                log_info("Thread %s exiting", w->name);
                w->running = false;
                return;
            }
            {
                std::lock_guard st(s->storage);
                ListHead* node = list_pop_front(&q->tasks);
                Task* t = LIST_ENTRY(node, Task, link);
                fn = t->fn;
                arg = t->arg;
                id = t->id;
                uint32_t slot = (uint32_t)(t - (Task*)s->tasks.data);
                heap_push(&s->free_tasks, (int32_t)slot, nullptr);
            }
            q->pending -= 1;
        }
        fn(arg);
        mark_finished(id);
    }
}

// Called with mutex 3 held.
void start_worker(Queue* q, const char* name) {
    Scheduler* s = g_sched;
    if (s->thread_count >= MAX_THREADS) fatal_error("Unable to create worker thread");
    Worker* w = &s->threads[s->thread_count];
    snprintf(w->name, sizeof w->name, "%s", name);
    w->queue = q;
    w->running = false;
    try {
        w->thread = std::thread(worker_main, w);
    } catch (const std::system_error&) {
        fatal_error("Unable to create worker thread");
    }
    s->thread_count++;
    log_info("Created thread %s", w->name);
}

uint32_t enqueue(Queue* q, AsyncFn fn, void* arg) {
    uint32_t id = new_task_id();
    Scheduler* s = g_sched;
    bool wake;
    {
        std::lock_guard lock(q->lock);
        {
            std::lock_guard st(s->storage);
            uint32_t old_count = s->tasks.size;
            uintptr_t old_base = 0;
            uint32_t slot = take_slot(&s->tasks, &s->free_tasks, &old_base);
            if (old_base) relink_after_move(old_base, old_count);
            Task* t = (Task*)darray_get(&s->tasks, slot);
            t->fn = fn;
            t->id = id;
            t->arg = arg;
            list_push_back(&q->tasks, &t->link);
        }
        q->pending += 1;
        // Busy workers come back for the next task by themselves.
        wake = q->sleepers > 0;
    }
    if (wake) q->wake.notify_one();
    return id;
}

long online_processors() { return sysconf(_SC_NPROCESSORS_ONLN); }

void stop_queue(Queue* q) {
    if (!q->started) return;
    {
        std::lock_guard lock(q->lock);
        q->pending = STOP;
    }
    q->wake.notify_all();
}

}  // namespace

uint32_t async_pool_size(long processors) {
    if (processors < 1 || processors > 256) processors = 1;
    uint32_t n = processors - 1 >= 2 ? (uint32_t)(processors - 1) : 1;
    return n > MAX_POOL ? MAX_POOL : n;
}

void async_init() {
    mutex_table_init();
    Scheduler* s = &g_state;
    for (Queue* q : {&s->pool, &s->io}) {
        list_init(&q->tasks);
        q->pending = 0;
        q->sleepers = 0;
        q->started = false;
    }
    s->tasks = DARRAY_CREATE(sizeof(Task), 0);
    heap_init(&s->free_tasks);
    s->timed = DARRAY_CREATE(sizeof(TimedTask), 0);
    heap_init(&s->free_timed);
    heap_init(&s->due);
    aatree_init(&s->unfinished);
    s->next_id = 1;
    s->smallest_unfinished = 0;
    s->largest_finished = 0;
    s->thread_count = 0;
    s->clock_start_us = clock_us();
    g_sched = s;
}

uint32_t async_run(AsyncFn fn, void* arg) {
    {
        MutexGuard guard(MUTEX_THREADS);
        Queue* q = &g_sched->pool;
        if (!q->started) {
            uint32_t n = async_pool_size(online_processors());
            for (uint32_t i = 0; i < n; ++i) {
                char name[24];  // the pool size cap keeps the name within a worker's 8 bytes
                snprintf(name, sizeof name, "async %u", i);
                start_worker(q, name);
            }
            q->started = true;
        }
    }
    return enqueue(&g_sched->pool, fn, arg);
}

uint32_t async_run_io(AsyncFn fn, void* arg) {
    {
        MutexGuard guard(MUTEX_THREADS);
        Queue* q = &g_sched->io;
        if (!q->started) {
            start_worker(q, "io");
            q->started = true;
        }
    }
    return enqueue(&g_sched->io, fn, arg);
}

uint32_t async_schedule(AsyncFn fn, uint32_t ms, void* arg) {
    uint32_t id = new_task_id();
    Scheduler* s = g_sched;
    MutexGuard guard(MUTEX_TIMED);
    uint32_t slot = take_slot(&s->timed, &s->free_timed, nullptr);
    TimedTask* t = (TimedTask*)darray_get(&s->timed, slot);
    t->id = id;
    t->fn = fn;
    t->arg = arg;
    heap_push(&s->due, (int32_t)((uint32_t)now_ms() + ms), (void*)(uintptr_t)slot);
    return id;
}

void async_process() {
    Scheduler* s = g_sched;
    mutex_lock(MUTEX_TIMED);
    int32_t now = now_ms();
    while (heap_size(&s->due) && !(now < heap_peek(&s->due, nullptr))) {
        void* value = nullptr;
        heap_pop(&s->due, &value);
        uint32_t slot = (uint32_t)(uintptr_t)value;
        TimedTask task = *(TimedTask*)darray_get(&s->timed, slot);
        mutex_unlock(MUTEX_TIMED);
        task.fn(task.arg);
        mutex_lock(MUTEX_TIMED);
        heap_push(&s->free_timed, (int32_t)slot, nullptr);
        // The tracker's lock is never held together with another one.
        mutex_unlock(MUTEX_TIMED);
        mark_finished(task.id);
        mutex_lock(MUTEX_TIMED);
    }
    mutex_unlock(MUTEX_TIMED);
}

bool async_is_finished(uint32_t id) {
    MutexGuard guard(MUTEX_TRACKER);
    Scheduler* s = g_sched;
    if (id < s->smallest_unfinished) return true;
    return id <= s->largest_finished && !aatree_find(&s->unfinished, (int32_t)id);
}

const char* async_thread_name() { return t_thread_name ? t_thread_name : "main"; }

uint32_t async_thread_count() {
    MutexGuard guard(MUTEX_THREADS);
    return g_sched->thread_count;
}

void async_close() {
    Scheduler* s = g_sched;
    log_info("Stopping worker threads...");
    {
        MutexGuard guard(MUTEX_THREADS);
        stop_queue(&s->io);
        stop_queue(&s->pool);
        for (uint32_t i = 0; i < s->thread_count; ++i) {
            try {
                s->threads[i].thread.join();
            } catch (const std::system_error&) {
                fatal_error("Unable to join thread %s", s->threads[i].name);
            }
        }
    }
    async_process();
    if (heap_size(&s->due)) log_warning("Closing scheduler with unfinished tasks!");

    heap_free(&s->due);
    heap_free(&s->free_timed);
    darray_free(&s->timed);
    heap_free(&s->free_tasks);
    darray_free(&s->tasks);

    mutex_lock(MUTEX_TRACKER);
    if (aatree_size(&s->unfinished)) log_warning("Closing task state tracker with unfinished tasks!");
    aatree_free(&s->unfinished);
    mutex_unlock(MUTEX_TRACKER);

    s->thread_count = 0;  // the joined thread objects are reused by the next init
    g_sched = nullptr;
    mutex_table_close();
}
