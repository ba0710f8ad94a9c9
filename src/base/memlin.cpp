/*
 * Carves blocks out of large chunks by moving a cursor forward. Allocation takes the first chunk
 * in the list with enough room left and puts a new one in front when none has it. Freeing finds
 * the owning chunk by address and relies on the caller to pass the same size as at allocation,
 * since blocks carry no header.
 */
#include "base/memlin.h"

#include <cstring>

#include "base/log.h"
#include "base/memtrack.h"

struct MemLinChunk {
    char* start;
    char* cursor;
    size_t freed;
    MemLinChunk* next;
};

void memlin_init(MemLin* lin, size_t chunk_size) {
    lin->chunk_size = chunk_size;
    lin->chunks = nullptr;
}

void* memlin_alloc(MemLin* lin, size_t size) {
    if (size > lin->chunk_size)
        fatal_error("memlin_alloc of %zu bytes exceeds the chunk size %zu", size, lin->chunk_size);
    MemLinChunk* c = lin->chunks;
    while (c && lin->chunk_size - (size_t)(c->cursor - c->start) < size) c = c->next;
    if (!c) {
        c = static_cast<MemLinChunk*>(memtrack_alloc(sizeof(MemLinChunk) + lin->chunk_size, __FILE__, __LINE__));
        c->start = c->cursor = reinterpret_cast<char*>(c + 1);
        c->freed = 0;
        c->next = lin->chunks;
        lin->chunks = c;
    }
    void* r = c->cursor;
    c->cursor += size;
    return r;
}

char* memlin_strclone(MemLin* lin, const char* s) {
    size_t n = strlen(s) + 1;
    char* r = static_cast<char*>(memlin_alloc(lin, n));
    memcpy(r, s, n);
    return r;
}

void memlin_free(MemLin* lin, void* block, size_t size) {
    char* b = static_cast<char*>(block);
    MemLinChunk* c = lin->chunks;
    while (c && !(b >= c->start && b < c->cursor)) c = c->next;
    if (!c) fatal_error("memlin_free of a block the allocator does not hold");
    // Only the topmost block can pull the cursor back; others are just counted. With blocks of 16
    // and 8 bytes, freeing the 16 sets freed to 16, then freeing the 8 moves the cursor to 16, so
    // the two match and the chunk restarts.
    if (b + size == c->cursor)
        c->cursor = b;
    else
        c->freed += size;
    if (c->freed == (size_t)(c->cursor - c->start)) {
        c->cursor = c->start;
        c->freed = 0;
    }
}

void memlin_drop(MemLin* lin) {
    while (lin->chunks) {
        MemLinChunk* next = lin->chunks->next;
        memtrack_free(lin->chunks);
        lin->chunks = next;
    }
}
