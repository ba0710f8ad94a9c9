// Feeds arbitrary bytes to the key-value store's file check. A file that
// passes is loaded and the table is used: every stored key placed by its
// real hash must be found, new keys go in (moving entries and growing the
// table), and nothing may read outside the loaded table and pool.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/darray.h"
#include "base/datastruct.h"
#include "base/memtrack.h"
#include "game/keyval.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KeyvalImage img;
    if (keyval_check_image(data, size, &img)) return 0;
    Dict table;
    DArray pool;
    keyval_load_image(img, &table, &pool);
    const char* base = static_cast<const char*>(pool.data);
    uint32_t live = 0;
    for (uint32_t i = 0; i <= table.mask; ++i) {
        const DictBucket& b = table.buckets[i];
        if (!b.key) continue;
        live++;
        const char* v = static_cast<const char*>(b.value);
        if (b.key < base || b.key >= base + pool.size || v < base || v >= base + pool.size) abort();
        if (dict_hash(b.key) == b.hash && !dict_find(&table, b.key)) abort();
    }
    if (live != table.count) abort();
    char key[32];
    static const char value[] = "v";
    for (int i = 0; i < 100; ++i) {
        snprintf(key, sizeof key, "fuzz%d", i);
        // Keys must outlive the table: give each its own copy.
        char* copy = static_cast<char*>(MEM_ALLOC(strlen(key) + 1));
        strcpy(copy, key);
        if (!dict_insert(&table, copy, const_cast<char*>(value))) MEM_FREE(copy);
    }
    for (int i = 0; i < 100; ++i) {
        snprintf(key, sizeof key, "fuzz%d", i);
        if (!dict_get(&table, key)) abort();
    }
    for (uint32_t i = 0; i <= table.mask; ++i) {
        const DictBucket& b = table.buckets[i];
        if (b.key && b.value == value) MEM_FREE(const_cast<char*>(b.key));
    }
    dict_free(&table);
    darray_free(&pool);
    return 0;
}
