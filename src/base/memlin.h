// Linear (bump) allocator over tracked chunks, newest chunk first. A chunk
// is reset once every block carved from it has been given back.
#pragma once
#include <cstddef>

struct MemLinChunk;

struct MemLin {
    size_t chunk_size;
    MemLinChunk* chunks;  // newest first
};

void memlin_init(MemLin* lin, size_t chunk_size);
void* memlin_alloc(MemLin* lin, size_t size);
char* memlin_strclone(MemLin* lin, const char* s);
void memlin_free(MemLin* lin, void* block, size_t size);
void memlin_drop(MemLin* lin);
