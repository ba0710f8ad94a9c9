/*
 * Holds one process-wide string store whose hash table points into a single pool of
 * zero-terminated text. A set appends fresh copies of key and value to the pool and aims the table
 * at them, so replaced text stays behind until keyval_gc copies the live strings to a new pool.
 * When the pool moves, the table's pointers have to be shifted with it, which pool_make_room does
 * through rebase. Loading checks the raw bytes completely before building anything from them, and
 * writing turns pointers into offsets from a fixed base. Apart from keyval_init, keyval_close and
 * keyval_is_open, calls need an open store and end in fatal_error without one.
 */
#include "game/keyval.h"

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"

namespace {

constexpr const char* ERR_LOAD = "Unable to load keyval file";
constexpr const char* ERR_SIZES = "keyval struct size mismatch";
// Smallest bucket count a file may have; the count must also be a power of two, since mask doubles
// as the bit mask for home buckets.
constexpr uint32_t MIN_BUCKETS = 64;
// One distance for each bit of the 32-bit hop word: an entry sits 0 to 31 buckets after its home.
constexpr uint32_t HOP_RANGE = 32;

// The single store. The table owns its buckets but not the text; keys and values are pointers into
// the pool, so the two are replaced or freed together.
struct Store {
    // Own copy of the path, needed until the last write in keyval_close.
    char* path = nullptr;
    Dict table{};
    DArray pool{};
    // Sets since the last write. Zero makes keyval_flush and keyval_close skip writing.
    uint32_t unsaved = 0;
    bool initialised = false;
    // One mutex number for the life of the process: the table hands out only
    // a dozen, and a store may be opened and closed many times.
    uint32_t mutex = 0;
    bool have_mutex = false;
};
Store g_kv;

// op is the public function's name, so the message tells which call came too early or too late.
void require_init(const char* op) {
    if (!g_kv.initialised) fatal_error("%s called before keyval_init", op);
}

// Shifts every table reference from the pool block at old_base to new_base.
void rebase(uintptr_t old_base, uintptr_t new_base) {
    // The table may hold many buckets; when the reserve grew in place there is nothing to shift.
    if (old_base == new_base) return;
    Dict& t = g_kv.table;
    for (uint32_t i = 0; i <= t.mask; ++i) {
        DictBucket& b = t.buckets[i];
        if (!b.key) continue;
        // Done on integers because the old block may already be released. A key at old_base + 5
        // becomes new_base + 5.
        b.key = reinterpret_cast<const char*>((uintptr_t)b.key - old_base + new_base);
        b.value = reinterpret_cast<void*>((uintptr_t)b.value - old_base + new_base);
    }
}

// Makes room for n more pool bytes, doubling the reserve as appends do, and
// keeps the table's references pointing into the pool.
void pool_make_room(uint64_t n) {
    DArray& p = g_kv.pool;
    // Summed in 64 bits so that the limit test sees the true total instead of a wrapped one.
    uint64_t need = (uint64_t)p.size + n;
    if (need > UINT32_MAX) fatal_error("keyval pool cannot hold %llu bytes", (unsigned long long)need);
    if (need <= p.reserved) return;
    // Doubling starts from 1 for an empty pool, as 0 would never grow. With 100 bytes used, 128
    // reserved and 40 more wanted, need is 140 and the reserve becomes 256.
    uint64_t r = p.reserved ? p.reserved : 1;
    while (r < need) r *= 2;
    // Doubling can step past 32 bits although need itself fits, so the last step stops at the
    // largest size the array can record.
    if (r > UINT32_MAX) r = UINT32_MAX;
    // Taken before the reserve call, since afterwards the old address can no longer be read from
    // the array.
    uintptr_t before = (uintptr_t)p.data;
    darray_reserve(&p, (uint32_t)r);
    rebase(before, (uintptr_t)p.data);
}

// Offset of text inside the pool, or -1 when it lives elsewhere.
int64_t pool_offset(const char* text) {
    const char* base = static_cast<const char*>(g_kv.pool.data);
    // The end is exclusive: an address just past the used bytes does not count as pool text, even
    // when reserve follows it.
    if (!base || text < base || text >= base + g_kv.pool.size) return -1;
    return text - base;
}

// The whole file image of the current table and pool.
void write_file() {
    // Takes the mutex itself, so callers must have released theirs. It leaves unsaved alone; the
    // callers reset it.
    double start = clock_us();
    FILE* f = file_create_atomic(g_kv.path);
    {
        // Held while table and pool are read and written out, so that the buckets and the text
        // they refer to belong to the same moment. Committing the file happens after the release.
        MutexGuard guard(g_kv.mutex);
        const Dict& t = g_kv.table;
        const DArray& p = g_kv.pool;
        uint8_t head[KEYVAL_HEADER];
        put_le32(head + 0, KEYVAL_MAGIC);
        put_le32(head + 4, KEYVAL_TABLE_REC);
        put_le32(head + 8, KEYVAL_POOL_REC);
        put_le32(head + 12, KEYVAL_BUCKET_REC);
        put_le32(head + 16, t.count);
        put_le32(head + 20, t.mask);
        // References are written against a fixed base rather than the
        // pool's address: the same contents make the same file, and no
        // heap address leaves the process. 0 stays the empty bucket.
        const uint64_t base = KEYVAL_FILE_BASE;
        const char* pool = static_cast<const char*>(p.data);
        put_le64(head + 24, 0);  // the buckets' address: no reader needs it
        put_le64(head + 32, base);
        put_le64(head + 40, 1);
        put_le32(head + 48, p.size);
        put_le32(head + 52, p.reserved);
        file_write(f, head, sizeof head);
        // Widened before adding 1, as the bucket count is one more than the mask.
        size_t nb = (size_t)t.mask + 1;
        uint8_t* recs = static_cast<uint8_t*>(MEM_ALLOC(nb * KEYVAL_BUCKET_REC));
        for (size_t i = 0; i < nb; ++i) {
            const DictBucket& b = t.buckets[i];
            uint8_t* r = recs + i * KEYVAL_BUCKET_REC;
            // A key 5 bytes into the pool is written as 0x1005. Since the base is not 0, a key at
            // offset 0 still differs from an empty bucket.
            put_le64(r, b.key ? base + (uint64_t)(b.key - pool) : 0);
            put_le64(r + 8, b.key ? base + (uint64_t)(static_cast<const char*>(b.value) - pool) : 0);
            put_le32(r + 16, b.hash);
            // Written for empty buckets too: the bitmap describes entries homed here, which may
            // all sit in later buckets.
            put_le32(r + 20, b.hop);
        }
        file_write(f, recs, nb * KEYVAL_BUCKET_REC);
        MEM_FREE(recs);
        file_write(f, p.data, p.size);
    }
    file_commit_atomic(f, g_kv.path);
    log_info("keyval db flushed in %ums", (unsigned)((clock_us() - start) / 1000.0));
}

// Fills table and pool from the file, or ends in fatal_error with the path and the reason.
void load_file(const char* path) {
    uint64_t size;
    uint8_t* data = bytes_read_file(path, BYTES_FILE_MAX, &size);
    KeyvalImage img;
    if (const char* err = keyval_check_image(data, size, &img)) {
        MEM_FREE(data);
        fatal_error("%s: %s", path, err);
    }
    // img points into data, so the file bytes may be freed only after the image has been copied.
    keyval_load_image(img, &g_kv.table, &g_kv.pool);
    MEM_FREE(data);
}

}  // namespace

const char* keyval_check_image(const uint8_t* data, size_t size, KeyvalImage* out) {
    // The first 16 bytes are tested before the full header length, so a file with other record
    // sizes is reported as a size mismatch even when it is shorter than KEYVAL_HEADER.
    if (size < 16 || le32(data) != KEYVAL_MAGIC) return ERR_LOAD;
    if (le32(data + 4) != KEYVAL_TABLE_REC || le32(data + 8) != KEYVAL_POOL_REC || le32(data + 12) != KEYVAL_BUCKET_REC)
        return ERR_SIZES;
    if (size < KEYVAL_HEADER) return ERR_LOAD;
    KeyvalImage img;
    img.count = le32(data + 16);
    img.mask = le32(data + 20);
    img.base = le64(data + 32);
    uint64_t item_size = le64(data + 40);
    img.used = le32(data + 48);
    img.reserved = le32(data + 52);
    // In 64 bits a mask of 0xFFFFFFFF gives 2^32 buckets instead of wrapping to 0, and the byte
    // count below cannot overflow either.
    uint64_t nb = (uint64_t)img.mask + 1;
    if (item_size != 1 || nb < MIN_BUCKETS || (nb & (nb - 1)) != 0) return ERR_LOAD;
    // avail counts the bytes not yet claimed, first by the buckets and then by the pool. Bytes
    // left over after the pool are accepted.
    uint64_t avail = size - KEYVAL_HEADER;
    if (nb * KEYVAL_BUCKET_REC > avail) return ERR_LOAD;
    avail -= nb * KEYVAL_BUCKET_REC;
    if (img.used > avail || img.reserved < img.used) return ERR_LOAD;
    img.buckets = data + KEYVAL_HEADER;
    img.pool = img.buckets + nb * KEYVAL_BUCKET_REC;
    // Every offset below used reaches a terminator when the last pool byte
    // is one.
    const bool terminated = img.used > 0 && img.pool[img.used - 1] == 0;
    uint64_t live = 0;
    for (uint64_t i = 0; i < nb; ++i) {
        const uint8_t* r = img.buckets + i * KEYVAL_BUCKET_REC;
        uint64_t key = le64(r), value = le64(r + 8);
        uint32_t hop = le32(r + 20);
        // Each hop bit names an entry homed here.
        for (uint32_t bits = hop; bits; bits &= bits - 1) {
            // The bit number is the distance from home. A hop of binary 101 in bucket i names the
            // entries in buckets i and i + 2, wrapping at the table's end.
            uint32_t d = (uint32_t)__builtin_ctz(bits);
            const uint8_t* e = img.buckets + ((i + d) & img.mask) * KEYVAL_BUCKET_REC;
            // The named bucket must be occupied and its hash must lead back to bucket i.
            if (le64(e) == 0 || (le32(e + 16) & img.mask) != i) return ERR_LOAD;
        }
        if (key == 0) continue;
        live++;
        // The subtraction is unsigned, so a reference below the base wraps to a huge number and
        // fails the same test as one beyond the pool.
        if (!terminated || key - img.base >= img.used || value - img.base >= img.used) return ERR_LOAD;
        // ... and each entry is named by its home's hop bitmap.
        uint32_t home = le32(r + 16) & img.mask;
        // The mask handles entries that wrapped around the end: with 64 buckets, home 62 and i 1,
        // the distance is (1 - 62) & 63 = 3.
        uint32_t d = (uint32_t)((i - home) & img.mask);
        if (d >= HOP_RANGE || !(le32(img.buckets + (uint64_t)home * KEYVAL_BUCKET_REC + 20) & (1u << d)))
            return ERR_LOAD;
    }
    // Compared last, once the scan has counted the occupied buckets. *out is written only after
    // this, so a refused file leaves it unchanged.
    if (live != img.count) return ERR_LOAD;
    *out = img;
    return nullptr;
}

// Relies on keyval_check_image having accepted img: nothing is range-checked again here.
void keyval_load_image(const KeyvalImage& img, Dict* table, DArray* pool) {
    // The stored reserve is kept unless it is far beyond what the pool holds
    // (a compacted pool keeps its former size as reserve).
    uint64_t cap = 2ull * img.used + 256;
    uint32_t reserve = img.reserved <= cap ? img.reserved : (uint32_t)cap;
    *pool = DARRAY_CREATE(1, reserve ? reserve : 1);
    darray_append_many(pool, img.pool, img.used);
    // Read after the append, when the pool block has its final address for the references below.
    char* base = static_cast<char*>(pool->data);
    uint64_t nb = (uint64_t)img.mask + 1;
    table->count = img.count;
    table->mask = img.mask;
    // Zeroed memory makes the buckets skipped below read as empty.
    table->buckets = static_cast<DictBucket*>(MEM_CALLOC(nb, sizeof(DictBucket)));
    for (uint64_t i = 0; i < nb; ++i) {
        const uint8_t* r = img.buckets + i * KEYVAL_BUCKET_REC;
        DictBucket& b = table->buckets[i];
        // Copied before the empty test, because an empty bucket can still be home to entries
        // further on and lookups would lose them.
        b.hop = le32(r + 20);
        uint64_t key = le64(r);
        if (!key) continue;
        b.key = base + (key - img.base);
        b.value = base + (le64(r + 8) - img.base);
        b.hash = le32(r + 16);
    }
}

void keyval_init(const char* path) {
    // Opening again closes the current store first, which also writes its unsaved sets.
    if (g_kv.initialised) keyval_close();
    g_kv.path = STRCLONE(path);
    g_kv.unsaved = 0;
    // A missing file means a new, empty store; the file appears with the first write.
    if (file_exists(path)) {
        load_file(path);
    } else {
        dict_init(&g_kv.table);
        g_kv.pool = DARRAY_CREATE(1, 0);
    }
    g_kv.initialised = true;
    if (!g_kv.have_mutex) {
        g_kv.mutex = mutex_make();
        g_kv.have_mutex = true;
    }
}

bool keyval_is_open() { return g_kv.initialised; }

void keyval_close() {
    if (!g_kv.initialised) return;
    if (g_kv.unsaved) {
        // Compacting first keeps replaced strings out of the file. Both calls need the store still
        // marked open and its path still present.
        keyval_gc();
        keyval_flush();
    }
    {
        MutexGuard guard(g_kv.mutex);
        dict_free(&g_kv.table);
        darray_free(&g_kv.pool);
    }
    MEM_FREE(g_kv.path);
    g_kv.path = nullptr;
    g_kv.initialised = false;
}

const char* keyval_get(const char* key, const char* def) {
    require_init("keyval_get");
    MutexGuard guard(g_kv.mutex);
    void* v = dict_get(&g_kv.table, key);
    // Only a missing key gives def, which is returned as passed. A stored empty string is returned
    // as an empty string.
    return v ? static_cast<const char*>(v) : def;
}

int32_t keyval_get_int(const char* key, int32_t def) {
    require_init("keyval_get_int");
    const char* v = static_cast<const char*>(dict_get(&g_kv.table, key));
    if (!v) return def;
    // Text that does not start with a number leaves this 0 in place; def stands for a missing key,
    // not for unreadable text.
    int32_t r = 0;
    sscanf(v, "%d", &r);
    return r;
}

float keyval_get_float(const char* key, float def) {
    require_init("keyval_get_float");
    const char* v = static_cast<const char*>(dict_get(&g_kv.table, key));
    if (!v) return def;
    // As with integers, text that is no number reads as 0 rather than def.
    float r = 0;
    sscanf(v, "%f", &r);
    return r;
}

bool keyval_get_bool(const char* key, bool def) {
    require_init("keyval_get_bool");
    const char* v = static_cast<const char*>(dict_get(&g_kv.table, key));
    // The first byte decides: "" is false and any other text is true, the text "0" included.
    return v ? v[0] != 0 : def;
}

// Appends even when the key exists, so repeated sets grow the pool until keyval_gc runs.
void keyval_set(const char* key, const char* value) {
    require_init("keyval_set");
    bool write_now;
    {
        // This scope ends before write_file is called, as that takes the same mutex.
        MutexGuard guard(g_kv.mutex);
        size_t kn = strlen(key) + 1, vn = strlen(value) + 1;
        // Key or value may be strings of the pool itself, which can move.
        int64_t koff = pool_offset(key), voff = pool_offset(value);
        // One call makes room for both strings, so neither append below moves the pool and kcopy
        // stays valid. It runs after the offsets are taken, since it may release the block key or
        // value point into.
        pool_make_room((uint64_t)kn + vn);
        char* base = static_cast<char*>(g_kv.pool.data);
        if (koff >= 0) key = base + koff;
        if (voff >= 0) value = base + voff;
        char* kcopy = base + g_kv.pool.size;
        darray_append_many(&g_kv.pool, key, (uint32_t)kn);
        char* vcopy = base + g_kv.pool.size;
        darray_append_many(&g_kv.pool, value, (uint32_t)vn);
        dict_set(&g_kv.table, kcopy, vcopy);
        g_kv.unsaved += 1;
        // Decided under the mutex, acted on after its release.
        write_now = g_kv.unsaved >= KEYVAL_FLUSH_EVERY;
    }
    if (write_now) {
        write_file();
        MutexGuard guard(g_kv.mutex);
        g_kv.unsaved = 0;
    }
}

void keyval_set_int(const char* key, int32_t value) {
    // The longest value, -2147483648, takes 11 characters and a terminator.
    char buf[16];
    snprintf(buf, sizeof buf, "%d", value);
    keyval_set(key, buf);
}

void keyval_set_float(const char* key, float value) {
    // The largest floats need 39 digits before the point, which with sign, point, six decimals and
    // terminator fits. Six decimals also mean that 0.0000001 is stored as "0.000000" and reads
    // back as 0.
    char buf[64];
    snprintf(buf, sizeof buf, "%f", (double)value);
    keyval_set(key, buf);
}

void keyval_set_bool(const char* key, bool value) { keyval_set(key, value ? "1" : ""); }

void keyval_flush() {
    require_init("keyval_flush");
    if (!g_kv.unsaved) return;
    write_file();
    g_kv.unsaved = 0;
}

// Rebuilds the pool with live strings only, in three passes: keys become offsets, values become
// offsets, then both become pointers into the new pool. Until the last pass ends the table cannot
// be searched, so the mutex covers all of it.
void keyval_gc() {
    require_init("keyval_gc");
    MutexGuard guard(g_kv.mutex);
    Dict& t = g_kv.table;
    DArray fresh = DARRAY_CREATE(1, g_kv.pool.size);
    // Offsets (plus one, so that none reads as an empty bucket) first: the
    // new pool holds every live string, but stay correct even if it had to
    // move while filling.
    for (uint32_t i = 0; i <= t.mask; ++i) {
        DictBucket& b = t.buckets[i];
        if (!b.key) continue;
        // With keys "a" and "bc", the stored numbers are 1 and 3; the last pass subtracts 1 to
        // reach bytes 0 and 2.
        uintptr_t off = (uintptr_t)fresh.size + 1;
        darray_append_many(&fresh, b.key, (uint32_t)strlen(b.key) + 1);
        b.key = reinterpret_cast<const char*>(off);
    }
    for (uint32_t i = 0; i <= t.mask; ++i) {
        DictBucket& b = t.buckets[i];
        if (!b.key) continue;
        const char* v = static_cast<const char*>(b.value);
        // No extra one here: emptiness is judged by the key, so a value offset of 0 is harmless.
        uintptr_t off = fresh.size;
        darray_append_many(&fresh, v, (uint32_t)strlen(v) + 1);
        b.value = reinterpret_cast<void*>(off);
    }
    char* base = static_cast<char*>(fresh.data);
    for (uint32_t i = 0; i <= t.mask; ++i) {
        DictBucket& b = t.buckets[i];
        if (!b.key) continue;
        b.key = base + ((uintptr_t)b.key - 1);
        b.value = base + (uintptr_t)b.value;
    }
    // The old pool is the source of the copies above, so it goes only after the last string is
    // taken.
    darray_free(&g_kv.pool);
    g_kv.pool = fresh;
}

void keyval_wipe() {
    require_init("keyval_wipe");
    MutexGuard guard(g_kv.mutex);
    // All-zero buckets are empty ones with clear hop bitmaps. The bucket count stays as it was.
    memset(static_cast<void*>(g_kv.table.buckets), 0, ((size_t)g_kv.table.mask + 1) * sizeof(DictBucket));
    g_kv.table.count = 0;
    // The block and its reserve are kept, so later sets overwrite the old text in place.
    g_kv.pool.size = 0;
}
