// Persistent key-value store: string keys mapped to string values in one
// file, loaded once, changed in memory and written back in batches. The file
// ("KVS0") is an image of the in-memory hash table and of the string pool
// that holds every key and value; loading checks it, copies it and shifts
// its string references to where the pool now lives.
//
// Numbers are stored as text: integers with "%d", floats with "%f" of a
// 32-bit float; booleans as "1" and "".
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/darray.h"
#include "base/datastruct.h"

void keyval_init(const char* path);
void keyval_close();
bool keyval_is_open();  // between keyval_init and keyval_close

// The returned string lives in the store until the next set, gc or wipe.
const char* keyval_get(const char* key, const char* def);
int32_t keyval_get_int(const char* key, int32_t def);
float keyval_get_float(const char* key, float def);
bool keyval_get_bool(const char* key, bool def);

// Every 32nd set since the last write writes the file.
void keyval_set(const char* key, const char* value);
void keyval_set_int(const char* key, int32_t value);
void keyval_set_float(const char* key, float value);
void keyval_set_bool(const char* key, bool value);

void keyval_flush();
void keyval_gc();
void keyval_wipe();

// --- The file image ---------------------------------------------------------

constexpr uint32_t KEYVAL_MAGIC = 0x3053564B;  // "KVS0"
constexpr uint32_t KEYVAL_TABLE_REC = 16;
constexpr uint32_t KEYVAL_POOL_REC = 24;
constexpr uint32_t KEYVAL_BUCKET_REC = 24;
constexpr uint32_t KEYVAL_HEADER = 16 + KEYVAL_TABLE_REC + KEYVAL_POOL_REC;  // buckets start here
constexpr uint32_t KEYVAL_FLUSH_EVERY = 32;
// The pool base written to files; a reader subtracts whatever base a file
// holds, so files from before, which hold the pool's address, still load.
constexpr uint64_t KEYVAL_FILE_BASE = 0x1000;

// The parts of a checked store file.
struct KeyvalImage {
    uint32_t count;  // live entries
    uint32_t mask;   // bucket count - 1
    uint64_t base;   // pool address the references were written against
    uint32_t used;   // pool bytes in the file
    uint32_t reserved;
    const uint8_t* buckets;  // (mask + 1) records of KEYVAL_BUCKET_REC bytes
    const uint8_t* pool;     // used bytes
};

// Checks a whole store file held in memory: magic, record sizes, a bucket
// count that is a power of two of at least 64 held by the bytes present,
// the pool's sizes, every live bucket's key and value references (inside the
// pool, zero-terminated within it), the live count and the hop bitmaps.
// Returns null when the file can be used, else the message loading ends with.
const char* keyval_check_image(const uint8_t* data, size_t size, KeyvalImage* out);

// Builds a table and its pool from a checked image (the references rebased
// onto the new pool). Both are created here; release them with dict_free
// and darray_free.
void keyval_load_image(const KeyvalImage& img, Dict* table, DArray* pool);
