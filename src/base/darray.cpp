/*
 * Keeps items packed in one tracked block and moves them with plain byte copies, so items must
 * tolerate being relocated. The adding functions get their room from grown_reserve and
 * darray_reserve, then write past the last item and raise size. Removal lowers size and leaves the
 * block as it is; darray_shrink gives the spare room back.
 */
#include "base/darray.h"

#include <cstring>

#include "base/log.h"
#include "base/memtrack.h"

namespace {

// Reserve that doubles from the current one until it holds need items.
uint32_t grown_reserve(const DArray* a, uint64_t need) {
    // need is computed in 64 bits by the callers, so a size past the 32-bit counter is caught here
    // instead of wrapping.
    if (need > UINT32_MAX)
        fatal_error("DArray of %zu-byte items cannot hold %llu items", a->item_size, (unsigned long long)need);
    // With 16 reserved and 50 needed this goes 16, 32, 64; a need that already fits returns the
    // present reserve.
    uint64_t r = a->reserved ? a->reserved : 1;
    while (r < need) r *= 2;
    return r > UINT32_MAX ? UINT32_MAX : (uint32_t)r;
}

}  // namespace

DArray darray_create(size_t item_size, uint32_t reserve, const char* file, unsigned line) {
    DArray a = {};
    a.item_size = item_size;
    a.file = file;
    a.line = line;
    // 16-byte items start with room for 16, 40-byte items with room for 6.
    if (reserve == 0) reserve = item_size > 256 ? 1 : (uint32_t)(256 / (item_size ? item_size : 1));
    darray_reserve(&a, reserve);
    return a;
}

void darray_free(DArray* a) {
    if (a->reserved) MEM_FREE(a->data);
    *a = DArray{};
}

// Reserves exactly n; the doubling is left to grown_reserve.
void darray_reserve(DArray* a, uint32_t n) {
    if (n <= a->reserved) return;
    size_t bytes = (size_t)n * a->item_size;
    if (bytes == 0) bytes = 1;
    a->data = a->data ? memtrack_realloc(a->data, bytes, a->file, a->line) : memtrack_alloc(bytes, a->file, a->line);
    a->reserved = n;
}

// item must lie outside the array, since growth may move the block before the copy.
void darray_append(DArray* a, const void* item) {
    // A full array doubles (the reserve equals the size here).
    if (a->size == a->reserved) darray_reserve(a, grown_reserve(a, (uint64_t)a->size + 1));
    memcpy(darray_get(a, a->size), item, a->item_size);
    a->size++;
}

void darray_append_many(DArray* a, const void* items, uint32_t n) {
    if (n == 0) return;
    darray_reserve(a, grown_reserve(a, (uint64_t)a->size + n));
    memcpy(darray_get(a, a->size), items, (size_t)n * a->item_size);
    a->size += n;
}

void darray_append_nulls(DArray* a, uint32_t n) {
    if (n == 0) return;
    darray_reserve(a, grown_reserve(a, (uint64_t)a->size + n));
    memset(darray_get(a, a->size), 0, (size_t)n * a->item_size);
    a->size += n;
}

// With index equal to size nothing moves and this is an append.
void darray_insert(DArray* a, uint32_t index, const void* item) {
    if (a->size == a->reserved) darray_reserve(a, grown_reserve(a, (uint64_t)a->size + 1));
    char* at = static_cast<char*>(darray_get(a, index));
    memmove(at + a->item_size, at, (size_t)(a->size - index) * a->item_size);
    memcpy(at, item, a->item_size);
    a->size++;
}

void darray_remove(DArray* a, uint32_t index) {
    char* at = static_cast<char*>(darray_get(a, index));
    memmove(at, at + a->item_size, (size_t)(a->size - index - 1) * a->item_size);
    a->size--;
}

void darray_remove_fast(DArray* a, uint32_t index) {
    // The last item is skipped because memcpy must not copy a range onto itself.
    if (index != a->size - 1) memcpy(darray_get(a, index), darray_get(a, a->size - 1), a->item_size);
    a->size--;
}

void darray_shrink(DArray* a) {
    if (a->size == a->reserved || !a->data) return;
    // An empty array keeps room for one item, so data stays a live block and reserved stays above
    // 0.
    uint32_t n = a->size ? a->size : 1;
    size_t bytes = (size_t)n * a->item_size;
    a->data = memtrack_realloc(a->data, bytes ? bytes : 1, a->file, a->line);
    a->reserved = n;
}
