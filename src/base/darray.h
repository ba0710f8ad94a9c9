// Growable array of fixed-size items in one tracked block. Pointers into
// the items are valid only until the next growth.
#pragma once
#include <cstddef>
#include <cstdint>

struct DArray {
    void* data;
    size_t item_size;
    uint32_t size;      // items in use
    uint32_t reserved;  // items that fit in the block
    // Call site the item block is recorded under, kept across growth.
    const char* file;
    uint32_t line;
};

// reserve 0 picks 256 / item_size items (1 for items above 256 bytes).
// file and line default to the caller's.
DArray darray_create(size_t item_size, uint32_t reserve, const char* file = __builtin_FILE(),
                     unsigned line = __builtin_LINE());
#define DARRAY_CREATE(item_size, reserve) darray_create((item_size), (reserve), __FILE__, __LINE__)

// Releases the items; every field becomes 0.
void darray_free(DArray* a);
// Makes room for n items (never shrinks).
void darray_reserve(DArray* a, uint32_t n);
void darray_append(DArray* a, const void* item);
void darray_append_many(DArray* a, const void* items, uint32_t n);
void darray_append_nulls(DArray* a, uint32_t n);
// Inserts at index (index <= size), moving later items up by one.
void darray_insert(DArray* a, uint32_t index, const void* item);
// Removes the item, keeping the order of the rest.
void darray_remove(DArray* a, uint32_t index);
// Moves the last item into index (order not kept).
void darray_remove_fast(DArray* a, uint32_t index);
// Reallocates to exactly size items (at least 1).
void darray_shrink(DArray* a);

// Pointer to item index; no bounds test.
inline void* darray_get(const DArray* a, uint32_t index) {
    return static_cast<char*>(a->data) + (size_t)index * a->item_size;
}
