#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "base/list.h"
#include "base/memlin.h"
#include "base/mempool.h"
#include "base/memtrack.h"
#include "platform/platform.h"

namespace {

MemStats stats() {
    MemStats s;
    memtrack_stats(&s);
    return s;
}

std::string slurp(const char* path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(MemTrack, CountersFollowAllocReallocFree) {
    MemStats s0 = stats();
    void* a = MEM_ALLOC(100);
    void* b = MEM_CALLOC(10, 10);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(static_cast<char*>(b)[i], 0);
    MemStats s1 = stats();
    EXPECT_EQ(s1.n_allocations, s0.n_allocations + 2);
    // 100 bytes from the first call and 10 x 10 from the second.
    EXPECT_EQ(s1.bytes_allocated, s0.bytes_allocated + 200);
    EXPECT_GE(s1.peak_bytes, s1.bytes_allocated);

    memset(a, 7, 100);
    a = MEM_REALLOC(a, 5000);
    EXPECT_EQ(static_cast<char*>(a)[99], 7);
    MemStats s2 = stats();
    EXPECT_EQ(s2.n_allocations, s1.n_allocations);  // reallocation is not an allocation
    EXPECT_EQ(s2.n_frees, s1.n_frees);
    // Growing from 100 to 5000 bytes adds the difference, 4900, while the counters of allocations
    // and frees stay put.
    EXPECT_EQ(s2.bytes_allocated, s1.bytes_allocated + 4900);
    a = MEM_REALLOC(a, 10);
    EXPECT_GE(stats().peak_bytes, s2.bytes_allocated);  // the peak never decreases

    MEM_FREE(nullptr);  // ignored, not even counted
    EXPECT_EQ(stats().n_frees, s2.n_frees);
    MEM_FREE(a);
    MEM_FREE(b);
    EXPECT_EQ(stats().bytes_allocated, s0.bytes_allocated);
    EXPECT_EQ(stats().n_frees, s0.n_frees + 2);
}

TEST(MemTrack, SwapRemoveKeepsEntriesFindable) {
    size_t base = memtrack_count();
    void* a = MEM_ALLOC(1);
    void* b = MEM_ALLOC(2);
    void* c = MEM_ALLOC(3);
    MEM_FREE(a);  // c moves into a's place
    EXPECT_EQ(memtrack_count(), base + 2);
    char path[] = "/tmp/zorvek-dump-XXXXXX";
    int fd = mkstemp(path);
    // mkstemp is used to get a unique existing file; the dump opens it again by path, so the
    // descriptor is not needed.
    close(fd);
    memtrack_dump(path);
    std::string dump = slurp(path);
    EXPECT_EQ(dump.rfind("Memory allocations dump:\n", 0), 0u);
    // A block's size stands between tabs in the dump, so the sizes 3 and 2 identify c and b.
    size_t pc = dump.find("\t3\t"), pb = dump.find("\t2\t");
    ASSERT_NE(pc, std::string::npos);
    ASSERT_NE(pb, std::string::npos);
    EXPECT_LT(pc, pb);  // the dump lists c before b
    EXPECT_NE(dump.find("08\n"), std::string::npos);
    EXPECT_NE(dump.find("Total memory allocated: "), std::string::npos);
    MEM_FREE(c);
    MEM_FREE(b);
    EXPECT_EQ(memtrack_count(), base);
    remove(path);
}

TEST(MemTrack, FullTableDumpsOnceAndGrows) {
    char dir[] = "/tmp/zorvek-full-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    // The full table writes mem.txt into the current directory, so the test works in a private one
    // and has to return before removing it.
    ASSERT_EQ(chdir(dir), 0);
    std::vector<void*> blocks;
    // Starting from the current count makes the table pass 8192 entries however many blocks were
    // tracked before.
    for (size_t i = memtrack_count(); i < 8192 + 100; ++i) blocks.push_back(MEM_ALLOC(8));
    std::string dump = slurp("mem.txt");
    EXPECT_NE(dump.find(" 8192: "), std::string::npos);
    EXPECT_EQ(dump.find(" 8193: "), std::string::npos);  // written once, when the table was full
    for (void* p : blocks) MEM_FREE(p);
    remove("mem.txt");
    ASSERT_EQ(chdir(old), 0);
    rmdir(dir);
}

TEST(MemTrackDeath, ForeignAndFreedBlocksAreFatal) {
    // The pointer lies inside a local array that the tracker never handed out. Freeing it and
    // reallocating it must both end the process with code 1.
    EXPECT_EXIT(
        {
            char buf[64] = {};
            MEM_FREE(buf + 16);
        },
        testing::ExitedWithCode(1), "not a live tracked block");
    EXPECT_EXIT(
        {
            char buf[64] = {};
            MEM_REALLOC(buf + 16, 10);
        },
        testing::ExitedWithCode(1), "not a live tracked block");
}

TEST(MemPool, ChunkGeometryReuseAndFreeAll) {
    MemPool pool;
    mempool_init(&pool, 24);
    // 1365 items of 24 bytes make exactly 32760, so the chunk has no unused tail and item 1366
    // needs a new one.
    EXPECT_EQ(pool.chunk_size, 32760u);
    std::vector<void*> items;
    // Taken after the init: the first chunk is created by the first allocation.
    size_t before = memtrack_count();
    for (int i = 0; i < 1365; ++i) items.push_back(mempool_alloc(&pool));
    EXPECT_EQ(memtrack_count(), before + 1);
    items.push_back(mempool_alloc(&pool));  // the 1366th opens a second chunk
    EXPECT_EQ(memtrack_count(), before + 2);
    EXPECT_TRUE(mempool_owns(&pool, items[0]));
    EXPECT_TRUE(mempool_owns(&pool, items[1365]));
    int outside = 0;
    EXPECT_FALSE(mempool_owns(&pool, &outside));

    mempool_free(&pool, items[10]);
    EXPECT_EQ(mempool_alloc(&pool), items[10]);  // last in, first out

    // Every item becomes free but both chunks stay allocated, which is why the count below is
    // still two above the start.
    mempool_free_all(&pool);
    // Address order from the oldest chunk, no new chunk until all are full.
    char* prev = static_cast<char*>(mempool_alloc(&pool));
    EXPECT_EQ(prev, items[0]);
    for (int i = 1; i < 1365; ++i) {
        char* p = static_cast<char*>(mempool_alloc(&pool));
        EXPECT_EQ(p, prev + 24);
        prev = p;
    }
    EXPECT_EQ(memtrack_count(), before + 2);
    mempool_drop(&pool);
    EXPECT_EQ(memtrack_count(), before);
}

TEST(MemLin, NewestChunkWithRoomServesAndResets) {
    MemLin lin;
    memlin_init(&lin, 1024);
    size_t before = memtrack_count();
    char* a = static_cast<char*>(memlin_alloc(&lin, 600));
    // The first chunk has 1024 - 600 = 424 bytes left, too few for 1000, so a second chunk opens
    // and keeps 24 spare.
    char* b = static_cast<char*>(memlin_alloc(&lin, 1000));
    EXPECT_EQ(memtrack_count(), before + 2);
    char* c = static_cast<char*>(memlin_alloc(&lin, 400));
    EXPECT_EQ(c, a + 600);  // served from the first chunk, 424 bytes left there
    EXPECT_EQ(memtrack_count(), before + 2);

    char* s = memlin_strclone(&lin, "abc");
    EXPECT_STREQ(s, "abc");
    // The clone needs 4 bytes with its terminator. Both chunks have 24 left, and the newer one is
    // tried first.
    EXPECT_EQ(s, b + 1000);  // the newest chunk still has 24 bytes

    // Giving back every block of a chunk resets it.
    memlin_free(&lin, s, 4);  // the last block: the cursor moves back
    memlin_free(&lin, a, 600);
    memlin_free(&lin, c, 400);
    // A request for all 1024 bytes fits only if the first chunk was fully reset: 600 + 400 given
    // back matches what it had served.
    EXPECT_EQ(memlin_alloc(&lin, 1024), a);
    memlin_free(&lin, b, 1000);
    // The clone was returned earlier, so giving back b empties the second chunk too, and being the
    // newest it serves this request from its start.
    EXPECT_EQ(memlin_alloc(&lin, 10), b);
    memlin_drop(&lin);
    EXPECT_EQ(memtrack_count(), before);

    memlin_init(&lin, 64);
    memlin_alloc(&lin, 0);  // even a zero-byte request creates a chunk
    EXPECT_EQ(memtrack_count(), before + 1);
    memlin_drop(&lin);
}

TEST(List, PushPopRemove) {
    struct Item {
        int v;
        ListHead link;
    };
    ListHead head;
    list_init(&head);
    EXPECT_TRUE(list_empty(&head));
    Item a{1, {}}, b{2, {}}, c{3, {}};
    list_push_back(&head, &a.link);
    list_push_back(&head, &b.link);
    list_push_front(&head, &c.link);  // c a b
    // The list links the embedded heads, not the items; LIST_ENTRY goes back from a link to the
    // item around it by the member's offset.
    EXPECT_EQ(LIST_ENTRY(head.next, Item, link)->v, 3);
    list_remove(&a.link);  // c b
    EXPECT_EQ(LIST_ENTRY(list_pop_back(&head), Item, link)->v, 2);
    EXPECT_EQ(LIST_ENTRY(list_pop_front(&head), Item, link)->v, 3);
    EXPECT_TRUE(list_empty(&head));
}

// A drawing thread's frame: 100 blocks of 64 KiB (the driver's scene memory
// comes in such blocks) written and freed together. Their memory stays
// with the process for the next frame instead of going back to the system.
TEST(PlatformHeap, MemoryFreedByAThreadIsKept) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "glibc's own allocator only";
#else
    plat_keep_freed_memory();
    size_t kept = 0;
    std::thread([&kept] {
        std::vector<void*> blocks;
        for (int i = 0; i < 100; ++i) {
            blocks.push_back(malloc(64 << 10));
            memset(blocks.back(), 1, 64 << 10);
        }
        size_t before = mallinfo2().fordblks;  // free memory while the blocks are in use
        for (void* b : blocks) free(b);
        size_t after = mallinfo2().fordblks;
        kept = after > before ? after - before : 0;
    }).join();
    EXPECT_GE(kept, (size_t)100 * (64 << 10));
#endif
}
