/*
 * Puts a small header before each heap block and records the block in a table, with the header
 * holding the block's table position. Freeing or resizing goes from the pointer to the header to
 * the entry without a search, and both must agree before anything is changed. The table stays
 * dense: a freed entry's slot is filled by the last one, whose header is updated to match. One
 * mutex guards the table, the statistics and the header positions.
 */
#include "base/memtrack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.h"

namespace {

constexpr size_t TABLE_SIZE = 8192;

struct Entry {
    void* block;  // the system block (header address)
    size_t size;
    const char* file;
    uint32_t line;
};

struct Header {
    uint32_t pos;
    uint32_t check;  // bitwise complement of pos
};
static_assert(sizeof(Header) == 8);

// The table starts with the fixed 8192 entries. When it is full the dump
// goes to "mem.txt" once and the table grows from then on, so no entry is
// ever written past its storage.
Entry g_fixed[TABLE_SIZE];
Entry* g_table = g_fixed;
size_t g_capacity = TABLE_SIZE;
size_t g_count = 0;
bool g_full_dumped = false;
MemStats g_stats = {};
std::mutex g_lock;

// Functions ending in _locked expect the caller to hold g_lock; std::mutex is not recursive, so
// they must not take it again.
void dump_locked(const char* path) {
    FILE* f = fopen(path, "w");
    if (!f) return;
    fputs("Memory allocations dump:\n", f);
    for (size_t i = 0; i < g_count; ++i)
        fprintf(f, " %u: %s:%u:\t%zu\t%p08\n", (unsigned)(i + 1), g_table[i].file, g_table[i].line, g_table[i].size,
                g_table[i].block);
    fprintf(f, "Total memory allocated: %zu bytes\n", g_stats.bytes_allocated);
    fclose(f);
}

void grow_table_locked() {
    if (!g_full_dumped) {
        g_full_dumped = true;
        dump_locked("mem.txt");
    }
    size_t cap = g_capacity * 2;
    auto* t = static_cast<Entry*>(malloc(cap * sizeof(Entry)));
    if (!t) fatal_error("Out of memory growing the allocation table");
    memcpy(t, g_table, g_count * sizeof(Entry));
    // The first table is static storage and must not go to free.
    if (g_table != g_fixed) free(g_table);
    g_table = t;
    g_capacity = cap;
}

void note_size_locked(size_t size) {
    g_stats.bytes_allocated += size;
    if (g_stats.bytes_allocated > g_stats.peak_bytes) g_stats.peak_bytes = g_stats.bytes_allocated;
}

// Finds the header of a caller's block and checks that it names a live
// entry for this very block; anything else is a foreign or stale pointer.
Header* header_of_locked(void* block, const char* what) {
    auto* h = reinterpret_cast<Header*>(static_cast<char*>(block) - sizeof(Header));
    // The range test must come before the table lookup, because pos is only a number read from
    // memory until then.
    if (h->check != ~h->pos || h->pos >= g_count || g_table[h->pos].block != h)
        fatal_error("%s of a block that is not a live tracked block (%p)", what, block);
    return h;
}

void* out_of_memory(size_t size) { fatal_error("Out of memory allocating %zu bytes", size); }

}  // namespace

void* memtrack_alloc(size_t size, const char* file, unsigned line) {
    if (size > SIZE_MAX - sizeof(Header)) out_of_memory(size);
    auto* h = static_cast<Header*>(malloc(size + sizeof(Header)));
    if (!h) out_of_memory(size);
    std::lock_guard lock(g_lock);
    if (g_count == g_capacity) grow_table_locked();
    size_t pos = g_count++;
    g_table[pos] = {h, size, file, line};
    note_size_locked(size);
    g_stats.n_allocations++;
    // The header is filled in before the lock is released, since a free on another thread may move
    // this entry and rewrite its position.
    h->pos = (uint32_t)pos;
    h->check = ~(uint32_t)pos;
    return h + 1;
}

void* memtrack_calloc(size_t count, size_t size, const char* file, unsigned line) {
    // Dividing first detects a product that would wrap and give a block too small for the caller.
    if (size != 0 && count > SIZE_MAX / size) out_of_memory(SIZE_MAX);
    void* p = memtrack_alloc(count * size, file, line);
    memset(p, 0, count * size);
    return p;
}

void* memtrack_realloc(void* block, size_t size, const char* file, unsigned line) {
    if (!block) fatal_error("memtrack_realloc needs a block");
    if (size > SIZE_MAX - sizeof(Header)) out_of_memory(size);
    std::lock_guard lock(g_lock);
    Header* h = header_of_locked(block, "Reallocation");
    // The position is copied out because realloc may release the old header. The block keeps its
    // table slot, and the allocation and free counts do not change.
    uint32_t pos = h->pos;
    auto* nh = static_cast<Header*>(realloc(h, size + sizeof(Header)));
    if (!nh) out_of_memory(size);
    g_stats.bytes_allocated -= g_table[pos].size;
    note_size_locked(size);
    g_table[pos] = {nh, size, file, line};
    return nh + 1;
}

void memtrack_free(void* block) {
    if (!block) return;
    std::lock_guard lock(g_lock);
    Header* h = header_of_locked(block, "Free");
    uint32_t p = h->pos;
    size_t size = g_table[p].size;
    // With five entries, freeing position 1 copies entry 4 into slot 1 and sets the count to 4;
    // the moved block's header must then say 1. When the last entry itself is freed, there is
    // nothing to move and the header is left alone.
    g_table[p] = g_table[g_count - 1];
    g_count--;
    auto* moved = static_cast<Header*>(g_table[p].block);
    if (p < g_count) {
        moved->pos = p;
        moved->check = ~p;
    }
    h->check = h->pos;  // poison: a second free of this block is caught
    free(h);
    g_stats.bytes_allocated -= size;
    g_stats.n_frees++;
}

void memtrack_stats(MemStats* out) {
    std::lock_guard lock(g_lock);
    *out = g_stats;
}

void memtrack_dump(const char* path) {
    std::lock_guard lock(g_lock);
    dump_locked(path);
}

size_t memtrack_count() {
    std::lock_guard lock(g_lock);
    return g_count;
}
