#include "game/localization.h"

#include <cstring>

#include "base/darray.h"
#include "base/datastruct.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "base/mml.h"

namespace {

constexpr const char* BASE_FILE = "base.loc";

struct Loc {
    bool collecting = false;
    Dict collected{};  // string (in pool) -> request count
    DArray pool{};
    bool translating = false;
    char* lang_name = nullptr;
    MmlDocument lang{};
    Dict lang_table{};  // source string -> translation, both in lang's pool
};
Loc g_loc;

// Appends s to the pool, keeping the table's keys pointing into it, and
// returns the copy.
const char* pool_copy(const char* s) {
    DArray& p = g_loc.pool;
    uint64_t n = strlen(s) + 1;
    uint64_t need = (uint64_t)p.size + n;
    if (need > UINT32_MAX) fatal_error("Localization pool cannot hold %llu bytes", (unsigned long long)need);
    if (need > p.reserved) {
        uint64_t r = p.reserved ? p.reserved : 1;
        while (r < need) r *= 2;
        uintptr_t before = (uintptr_t)p.data;
        darray_reserve(&p, (uint32_t)(r > UINT32_MAX ? UINT32_MAX : r));
        uintptr_t after = (uintptr_t)p.data;
        if (before != after) {
            Dict& t = g_loc.collected;
            for (uint32_t i = 0; i <= t.mask; ++i)
                if (t.buckets[i].key)
                    t.buckets[i].key = reinterpret_cast<const char*>((uintptr_t)t.buckets[i].key - before + after);
        }
    }
    char* copy = static_cast<char*>(p.data) + p.size;
    darray_append_many(&p, s, (uint32_t)n);
    return copy;
}

void unload_language() {
    if (!g_loc.translating) return;
    g_loc.translating = false;
    MEM_FREE(g_loc.lang_name);
    g_loc.lang_name = nullptr;
    dict_free(&g_loc.lang_table);
    mml_free(&g_loc.lang);
}

void merge_base() {
    MmlDocument doc;
    if (file_exists(BASE_FILE)) {
        char* text = txtfile_read(BASE_FILE);
        bool ok = mml_deserialize(&doc, text, BASE_FILE);
        MEM_FREE(text);
        if (!ok) fatal_error("Can't parse %s", BASE_FILE);
    } else {
        mml_empty(&doc);
        mml_set_name(&doc, mml_root(&doc), "lang");
        mml_setval_str(&doc, mml_root(&doc), "base");
    }
    MmlNode root = mml_root(&doc);
    for (MmlNode c = mml_get_first_child(&doc, root); c; c = mml_get_next(&doc, c))
        dict_delete(&g_loc.collected, mml_get_name(&doc, c));
    const Dict& t = g_loc.collected;
    for (uint32_t i = 0; i <= t.mask; ++i) {
        const char* s = t.buckets[i].key;
        if (!s) continue;
        mml_append(&doc, root, mml_node(&doc, s, s));
    }
    char* text = mml_serialize(&doc);
    txtfile_write(BASE_FILE, text);
    MEM_FREE(text);
    mml_free(&doc);
}

// The collected table exists from the first loc_init that collects until
// loc_close, which merges it into "base.loc".
bool have_collected() { return g_loc.collected.buckets != nullptr; }

}  // namespace

void loc_init(const char* path, bool frozen) {
    (void)path;  // the base strings always go to "base.loc"
    // A further init keeps what was collected so far: those strings were
    // shown and still go to "base.loc" at close, whether collecting goes on
    // or stops here.
    g_loc.collecting = !frozen;
    if (g_loc.collecting && !have_collected()) {
        dict_init(&g_loc.collected);
        g_loc.pool = DARRAY_CREATE(1, 0);
    }
}

void loc_close() {
    if (have_collected()) {
        merge_base();
        dict_free(&g_loc.collected);
        darray_free(&g_loc.pool);
    }
    g_loc.collecting = false;
    unload_language();
}

void loc_select(const char* name) {
    if (g_loc.translating) {
        if (strcmp(g_loc.lang_name, name) == 0) return;
        unload_language();
    }
    if (strcmp(name, "base") == 0) return;
    char* copy = STRCLONE(name);
    char* text = txtfile_read(name);
    bool ok = mml_deserialize(&g_loc.lang, text, name);
    MEM_FREE(text);
    if (!ok) fatal_error("Unable to parse lang %s", name);
    g_loc.lang_name = copy;
    dict_init(&g_loc.lang_table);
    MmlNode root = mml_root(&g_loc.lang);
    for (MmlNode c = mml_get_first_child(&g_loc.lang, root); c; c = mml_get_next(&g_loc.lang, c)) {
        // The document is not changed any more, so its strings stay put.
        const char* value = mml_getval_str(&g_loc.lang, c);
        dict_insert(&g_loc.lang_table, mml_get_name(&g_loc.lang, c), const_cast<char*>(value));
    }
    g_loc.translating = true;
}

const char* loc_str(const char* s) {
    if (g_loc.collecting) {
        if (DictBucket* b = dict_find(&g_loc.collected, s))
            b->value = reinterpret_cast<void*>((uintptr_t)b->value + 1);
        else
            dict_insert(&g_loc.collected, pool_copy(s), reinterpret_cast<void*>((uintptr_t)1));
    }
    if (g_loc.translating) {
        if (void* t = dict_get(&g_loc.lang_table, s)) return static_cast<const char*>(t);
        log_warning("Can't translate string \"%s\"", s);
    }
    return s;
}

uint32_t loc_request_count(const char* s) {
    if (!have_collected()) return 0;
    return (uint32_t)(uintptr_t)dict_get(&g_loc.collected, s);
}
