// Task scheduler throughput: queuing and completing small tasks on the pool
// and on the io worker, and scheduling plus running timed tasks.
#include <benchmark/benchmark.h>

#include <atomic>

#include "base/async.h"

namespace {

// Shared by the tasks on the worker threads and the measuring thread. Relaxed order is enough,
// since only the number matters and no other data is published through it.
std::atomic<uint32_t> g_done{0};
void count(void*) { g_done.fetch_add(1, std::memory_order_relaxed); }

// Spins instead of sleeping, so no wake-up delay enters the figures.
void wait_for(uint32_t n) {
    while (g_done.load(std::memory_order_relaxed) < n) {
    }
}

template <uint32_t (*Run)(AsyncFn, void*)>
void queue_and_complete(benchmark::State& state) {
    async_init();
    const uint32_t n = (uint32_t)state.range(0);
    for (auto _ : state) {
        // The reset cannot lose late increments: wait_for has already seen all n tasks of the
        // previous round counted.
        g_done = 0;
        for (uint32_t i = 0; i < n; ++i) Run(count, nullptr);
        wait_for(n);
    }
    state.SetItemsProcessed(state.iterations() * n);
    async_close();
}

void BM_PoolTasks(benchmark::State& state) { queue_and_complete<async_run>(state); }
void BM_IoTasks(benchmark::State& state) { queue_and_complete<async_run_io>(state); }

void BM_TimedTasks(benchmark::State& state) {
    async_init();
    const uint32_t n = (uint32_t)state.range(0);
    for (auto _ : state) {
        g_done = 0;
        for (uint32_t i = 0; i < n; ++i) async_schedule(count, 0, nullptr);
        // One call has to run the whole batch; a remainder ends the benchmark with an error.
        async_process();
        if (g_done != n) state.SkipWithError("timed tasks left over");
    }
    state.SetItemsProcessed(state.iterations() * n);
    async_close();
}

}  // namespace

// Wall-clock time, because the tasks run on other threads whose work the measuring thread's CPU
// time would miss.
BENCHMARK(BM_PoolTasks)->Arg(1000)->Arg(100000)->UseRealTime();
BENCHMARK(BM_IoTasks)->Arg(1000)->Arg(100000)->UseRealTime();
BENCHMARK(BM_TimedTasks)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
