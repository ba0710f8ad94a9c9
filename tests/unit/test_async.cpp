/*
 * Checks the background workers, the timed tasks and the record of finished task ids. Tasks given
 * to async_run go to a pool and those given to async_run_io to a single io thread, while
 * async_schedule holds a task until async_process is called. Tasks receive a bare pointer, so the
 * journals, jobs and gates on a test's stack must outlive the tasks that use them. Ids count up
 * from 1 across all three kinds, and several tests rely on that to name tasks whose id they did
 * not keep.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/async.h"

namespace {

using namespace std::chrono_literals;

// Records what tasks saw, in the order they ran.
struct Journal {
    // Pool workers may note at the same moment; one lock over both vectors keeps order[i] and
    // threads[i] about the same task.
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::string> threads;
    void note(int v) {
        std::lock_guard g(lock);
        order.push_back(v);
        threads.push_back(async_thread_name());
    }
};

struct Job {
    Journal* journal;
    int value;
};

void nothing(void*) {}

void note_job(void* arg) {
    Job* j = static_cast<Job*>(arg);
    j->journal->note(j->value);
}

// A task that waits until the test opens the gate.
struct Gate {
    // entered tells the test that a worker has taken the task, and open lets that worker go on.
    // Both are atomic because two threads use them without a lock.
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};
// Has no time limit: a gate that is never opened holds its worker for good.
void wait_at_gate(void* arg) {
    Gate* g = static_cast<Gate*>(arg);
    g->entered = true;
    while (!g->open) std::this_thread::sleep_for(1ms);
}

// Gives up after 5000 waits of at least 1 ms. ASSERT_TRUE returns only from this helper, so after
// a failure the calling test still goes on.
void wait_finished(uint32_t id) {
    for (int i = 0; i < 5000 && !async_is_finished(id); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(async_is_finished(id)) << "task " << id << " never finished";
}

class Async : public ::testing::Test {
protected:
    void SetUp() override { async_init(); }
    void TearDown() override {
        if (!closed) async_close();
    }
    // For tests that check the close itself; the flag keeps TearDown from closing a second time.
    void close_now() {
        async_close();
        closed = true;
    }
    bool closed = false;
};

}  // namespace

// The size is one less than the processor count, held between 1 and 10: 8 gives 7, and 12 gives
// 10. Counts outside 1 to 256 give 1, which covers the -1 that sysconf returns on failure.
TEST(AsyncPool, SizeFollowsProcessorsAndIsCapped) {
    struct Case {
        long processors;
        uint32_t workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {8, 7}, {11, 10}, {12, 10}, {16, 10}, {256, 10},
                 {0, 1}, {-1, 1}, {257, 1}};
    for (const Case& c : cases) EXPECT_EQ(async_pool_size(c.processors), c.workers) << c.processors;
}

TEST_F(Async, WorkersStartOnlyWhenFirstNeeded) {
    Journal j;
    EXPECT_EQ(async_thread_count(), 0u);
    async_schedule(nothing, 0, nullptr);  // timed tasks need no worker
    EXPECT_EQ(async_thread_count(), 0u);

    Job io{&j, 1};
    wait_finished(async_run_io(note_job, &io));
    EXPECT_EQ(async_thread_count(), 1u);

    uint32_t pool = async_pool_size(sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<Job> jobs(64, Job{&j, 2});
    uint32_t last = 0;
    for (Job& job : jobs) last = async_run(note_job, &job);
    EXPECT_EQ(async_thread_count(), 1u + pool);
    // Starts at 2, the io task. Id 1 is the timed task, which cannot finish here because
    // async_process is never called.
    for (uint32_t id = 2; id <= last; ++id) wait_finished(id);

    std::lock_guard g(j.lock);
    // The io job was waited for before any pool job was queued, so its note is the first.
    EXPECT_EQ(j.threads[0], "io");
    for (size_t i = 1; i < j.threads.size(); ++i) {
        int n = -1;
        ASSERT_EQ(sscanf(j.threads[i].c_str(), "async %d", &n), 1) << j.threads[i];
        EXPECT_TRUE(n >= 0 && (uint32_t)n < pool) << j.threads[i];
        // "async " takes six characters, which leaves one digit: a pool of at most 10 has numbers
        // 0 to 9. sscanf would accept text after the number, and this check does not.
        EXPECT_LE(j.threads[i].size(), 7u);
    }
    EXPECT_STREQ(async_thread_name(), "main");
}

// The io worker runs its queue in order, also while the shared record
// array grows (and moves) under queued tasks of both queues.
TEST_F(Async, IoQueueIsFifoThroughRecordGrowth) {
    Journal io_j, pool_j;
    Gate gate;
    // With the io worker held at the gate, all 500 io tasks pile up behind it while the other
    // thread adds pool tasks, so the records grow with tasks still waiting.
    async_run_io(wait_at_gate, &gate);
    while (!gate.entered) std::this_thread::sleep_for(1ms);

    const int n = 500;
    std::vector<Job> io_jobs, pool_jobs;
    for (int i = 0; i < n; ++i) io_jobs.push_back({&io_j, i});
    for (int i = 0; i < n; ++i) pool_jobs.push_back({&pool_j, i});
    std::thread other([&] {
        for (Job& job : pool_jobs) async_run(note_job, &job);
    });
    uint32_t last = 0;
    for (Job& job : io_jobs) last = async_run_io(note_job, &job);
    other.join();
    gate.open = true;
    wait_finished(last);
    // The last io task says nothing about the pool, so every id is waited for: the gate task and 2
    // * 500 jobs, 1001 in all.
    for (uint32_t id = 1; id <= 2 * n + 1; ++id) wait_finished(id);

    std::vector<int> expect(n);
    for (int i = 0; i < n; ++i) expect[i] = i;
    EXPECT_EQ(io_j.order, expect);
    std::vector<int> seen = pool_j.order;
    // Pool workers finish in no fixed order, so only the set of values can be compared; the io
    // order above is compared as it stands.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expect);  // every pool task ran exactly once
}

TEST_F(Async, TrackerAnswersForEveryId) {
    EXPECT_TRUE(async_is_finished(0));  // 0 is never a task id
    Gate gate;
    uint32_t first = async_run_io(wait_at_gate, &gate);
    EXPECT_EQ(first, 1u);
    Journal j;
    Job job{&j, 7};
    // The io worker is held, but the pool is free, so task 2 finishes before task 1. Remembering
    // only the largest finished id would then give a wrong answer for task 1.
    uint32_t second = async_run(note_job, &job);
    wait_finished(second);
    EXPECT_FALSE(async_is_finished(first));  // below the largest finished, still running
    EXPECT_FALSE(async_is_finished(second + 1));
    EXPECT_FALSE(async_is_finished(1000));
    gate.open = true;
    wait_finished(first);
    EXPECT_TRUE(async_is_finished(second));
}

TEST_F(Async, TimedTasksRunOnlyInProcessWhenDue) {
    Journal j;
    Job late{&j, 300}, soon{&j, 150}, now{&j, 0};
    // Scheduled in the reverse of their due order, so that the final order shows tasks run by due
    // time and not by when they were added.
    uint32_t late_id = async_schedule(note_job, 300, &late);
    async_schedule(note_job, 150, &soon);
    uint32_t now_id = async_schedule(note_job, 0, &now);
    // Gives a task that is already due the chance to run by itself, which it must not do.
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(j.order.empty());  // nothing runs without async_process
    EXPECT_FALSE(async_is_finished(now_id));

    async_process();
    EXPECT_EQ(j.order, std::vector<int>{0});
    EXPECT_TRUE(async_is_finished(now_id));
    EXPECT_FALSE(async_is_finished(late_id));

    // Both remaining tasks are now overdue, and a single async_process has to run them both.
    std::this_thread::sleep_for(350ms);
    async_process();
    EXPECT_EQ(j.order, (std::vector<int>{0, 150, 300}));
    EXPECT_EQ(j.threads, (std::vector<std::string>{"main", "main", "main"}));
    EXPECT_TRUE(async_is_finished(late_id));
}

// A worker hands its result back through a timed task; the main thread
// sees it at its next async_process.
namespace {
// result lives here and not on the worker's stack, because the timed task reads it after the
// worker function has returned.
struct Handoff {
    Journal* journal;
    Job result;
};
void worker_then_schedule(void* arg) {
    Handoff* h = static_cast<Handoff*>(arg);
    async_schedule(note_job, 0, &h->result);
}
}  // namespace

TEST_F(Async, WorkerResultReachesMainThroughTimedTask) {
    Journal j;
    Handoff h{&j, {&j, 5}};
    wait_finished(async_run(worker_then_schedule, &h));
    // The worker is done, but it has only scheduled the note; nothing is written until the main
    // thread processes.
    EXPECT_TRUE(j.order.empty());
    async_process();
    EXPECT_EQ(j.order, std::vector<int>{5});
    EXPECT_EQ(j.threads[0], "main");
}

TEST_F(Async, CloseLeavesQueuedWorkUnrunAndWarns) {
    Gate gate;
    Journal j;
    Job behind{&j, 1}, timed{&j, 2};
    async_run_io(wait_at_gate, &gate);
    while (!gate.entered) std::this_thread::sleep_for(1ms);
    async_run_io(note_job, &behind);
    async_schedule(note_job, 60000, &timed);

    // The gate opens only after the close has had time to begin. Opened earlier, it would let the
    // io worker move on to the queued job and run it, and the journal would not stay empty.
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.open = true;
    });
    testing::internal::CaptureStderr();
    close_now();
    std::string err = testing::internal::GetCapturedStderr();
    opener.join();

    EXPECT_TRUE(j.order.empty());
    EXPECT_NE(err.find("INFO: Stopping worker threads..."), std::string::npos) << err;
    EXPECT_NE(err.find("INFO: Thread io exiting"), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: Closing scheduler with unfinished tasks!"), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: Closing task state tracker with unfinished tasks!"), std::string::npos) << err;
}

// Looks only for warnings, as the INFO lines of a normal stop are allowed.
TEST_F(Async, CleanCloseIsQuiet) {
    Journal j;
    Job job{&j, 1};
    wait_finished(async_run_io(note_job, &job));
    testing::internal::CaptureStderr();
    close_now();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
}
