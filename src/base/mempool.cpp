/*
 * Serves equal-sized items from chunks whose free items form a linked list of indices, so taking
 * or returning an item needs no heap call while a chunk has room. Allocation pops from the first
 * chunk with a free item and adds a chunk when all are full; freeing finds the chunk by address
 * and pushes the item back. The links live inside the free items themselves, so a freed item's
 * first four bytes are overwritten.
 */
#include "base/mempool.h"

#include "base/log.h"
#include "base/memtrack.h"

namespace {

struct Chunk {
    char* items;
    int32_t first_free;  // -1 when full
    ListHead link;
};

void thread_free_list(const MemPool* pool, Chunk* c) {
    size_t n = pool->chunk_size / pool->item_size;
    for (size_t i = 0; i < n; ++i) {
        int32_t next = (i + 1 < n) ? (int32_t)(i + 1) : -1;
        *reinterpret_cast<int32_t*>(c->items + i * pool->item_size) = next;
    }
    c->first_free = n ? 0 : -1;
}

Chunk* chunk_holding(const MemPool* pool, const void* p) {
    const char* cp = static_cast<const char*>(p);
    for (ListHead* n = pool->chunks.next; n != &pool->chunks; n = n->next) {
        Chunk* c = LIST_ENTRY(n, Chunk, link);
        if (cp >= c->items && cp < c->items + pool->chunk_size) return c;
    }
    return nullptr;
}

}  // namespace

void mempool_init_ex(MemPool* pool, size_t item_size, size_t chunk_size) {
    // A free item must hold the int32_t index of the next free one.
    if (item_size < 4) fatal_error("Pool item size %zu is below 4 bytes", item_size);
    pool->item_size = item_size;
    // Rounding down keeps a partial item out of the chunk: 32768 bytes with 24-byte items become
    // 32760, which is 1365 items.
    pool->chunk_size = chunk_size - chunk_size % item_size;
    if (pool->chunk_size == 0) fatal_error("Pool chunk size %zu holds no %zu-byte item", chunk_size, item_size);
    list_init(&pool->chunks);
}

void mempool_init(MemPool* pool, size_t item_size) { mempool_init_ex(pool, item_size, 0x8000); }

void* mempool_alloc(MemPool* pool) {
    Chunk* c = nullptr;
    for (ListHead* n = pool->chunks.next; n != &pool->chunks; n = n->next) {
        Chunk* cand = LIST_ENTRY(n, Chunk, link);
        if (cand->first_free != -1) {
            c = cand;
            break;
        }
    }
    if (!c) {
        c = static_cast<Chunk*>(memtrack_alloc(sizeof(Chunk) + pool->chunk_size, __FILE__, __LINE__));
        c->items = reinterpret_cast<char*>(c + 1);
        thread_free_list(pool, c);
        list_push_back(&pool->chunks, &c->link);
    }
    char* item = c->items + (size_t)c->first_free * pool->item_size;
    // The link must be read before the caller gets the item and writes over it.
    c->first_free = *reinterpret_cast<int32_t*>(item);
    return item;
}

void mempool_free(MemPool* pool, void* item) {
    Chunk* c = chunk_holding(pool, item);
    if (!c) fatal_error("mempool_free of an item the pool does not own");
    size_t k = (size_t)(static_cast<char*>(item) - c->items) / pool->item_size;
    *static_cast<int32_t*>(item) = c->first_free;
    c->first_free = (int32_t)k;
}

// Relinks every item but keeps the chunks for reuse; pointers handed out earlier must no longer be
// used.
void mempool_free_all(MemPool* pool) {
    for (ListHead* n = pool->chunks.next; n != &pool->chunks; n = n->next)
        thread_free_list(pool, LIST_ENTRY(n, Chunk, link));
}

void mempool_drop(MemPool* pool) {
    while (!list_empty(&pool->chunks)) memtrack_free(LIST_ENTRY(list_pop_back(&pool->chunks), Chunk, link));
}

bool mempool_owns(const MemPool* pool, const void* p) { return chunk_holding(pool, p) != nullptr; }
