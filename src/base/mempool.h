// Pool of fixed-size items carved from large tracked chunks. Each chunk
// threads its own free list through its free items.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/list.h"

struct MemPool {
    size_t item_size;
    size_t chunk_size;  // a whole multiple of item_size
    ListHead chunks;    // oldest first
};

void mempool_init(MemPool* pool, size_t item_size);
void mempool_init_ex(MemPool* pool, size_t item_size, size_t chunk_size);
void* mempool_alloc(MemPool* pool);
void mempool_free(MemPool* pool, void* item);
void mempool_free_all(MemPool* pool);
void mempool_drop(MemPool* pool);
bool mempool_owns(const MemPool* pool, const void* p);
