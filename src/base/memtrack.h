// Accounting allocator: every engine heap block is recorded with the call
// site that made it, so the host can print statistics and list leaks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <source_location>

struct MemStats {
    uint32_t n_allocations;
    uint32_t n_frees;
    size_t bytes_allocated;
    size_t peak_bytes;
};

void* memtrack_alloc(size_t size, const char* file, unsigned line);
void* memtrack_calloc(size_t count, size_t size, const char* file, unsigned line);
void* memtrack_realloc(void* block, size_t size, const char* file, unsigned line);
void memtrack_free(void* block);
void memtrack_stats(MemStats* out);
void memtrack_dump(const char* path);

// Number of live tracked blocks (the table's count).
size_t memtrack_count();

// Call-site recording wrappers used throughout the engine.
#define MEM_ALLOC(size) memtrack_alloc((size), __FILE__, __LINE__)
#define MEM_CALLOC(count, size) memtrack_calloc((count), (size), __FILE__, __LINE__)
#define MEM_REALLOC(block, size) memtrack_realloc((block), (size), __FILE__, __LINE__)
#define MEM_FREE(block) memtrack_free(block)

// Typed forms: MEM_NEW_ARRAY(T, n) allocates n uninitialised Ts.
#define MEM_NEW_ARRAY(T, n) static_cast<T*>(memtrack_alloc(sizeof(T) * (n), __FILE__, __LINE__))
