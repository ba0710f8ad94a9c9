#include "sovra/profiler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/darray.h"
#include "base/datastruct.h"
#include "base/files.h"
#include "base/memtrack.h"
#include "sovra/sovra.h"

namespace {

struct Entry {
    char* key;       // "source:line: name", the dictionary's key
    char* location;  // "source:line"
    char* name;      // null when the interpreter gave none
    int32_t calls;
    int32_t depth;
    double time;     // microseconds over outermost activations
    int32_t memory;  // kilobytes over outermost activations
    double start_time;
    int32_t start_memory;
};

// One activation of a profiled function, at its stack level.
struct Open {
    int32_t level;
    Entry* entry;
};

// The open activations of one coroutine, innermost last. fresh: the last
// event of this coroutine pushed the innermost one (used on Lua 5.1).
struct ThreadOpen {
    lua_State* L;
    DArray opens;  // Open
    bool fresh;
};

struct Profiler {
    bool active = false;
    Dict entries;
    DArray threads;       // ThreadOpen
    uint32_t last = 0;    // index of the thread of the previous event
    char* key = nullptr;  // scratch for forming keys
    size_t key_cap = 0;
};
Profiler g_prof;

const char* shown(const char* name) { return name ? name : "?"; }

struct Now {
    double us;
    int32_t kb;
};

void close_from(ThreadOpen* t, int32_t level, Now now);

// The open activations of L. When the previous event came from another
// coroutine that has just died of an error (resume caught it), that
// coroutine's activations end now: none of them will return. It is still
// alive at this point, held by the resume call that is returning.
ThreadOpen* thread_for(lua_State* L, Now now) {
    DArray* ts = &g_prof.threads;
    if (g_prof.last < ts->size) {
        auto* t = static_cast<ThreadOpen*>(darray_get(ts, g_prof.last));
        if (t->L == L) return t;
        if (lua_status(t->L) > LUA_YIELD) close_from(t, 0, now);
    }
    for (uint32_t i = 0; i < ts->size; ++i) {
        auto* t = static_cast<ThreadOpen*>(darray_get(ts, i));
        if (t->L == L) {
            g_prof.last = i;
            return t;
        }
    }
    // Coroutines that have nothing open are forgotten before a new one is
    // added, so the table holds only those in the middle of something.
    for (uint32_t i = ts->size; i-- > 0;) {
        auto* t = static_cast<ThreadOpen*>(darray_get(ts, i));
        if (t->opens.size == 0) {
            darray_free(&t->opens);
            darray_remove_fast(ts, i);
        }
    }
    ThreadOpen t{L, DARRAY_CREATE(sizeof(Open), 16), false};
    darray_append(ts, &t);
    g_prof.last = ts->size - 1;
    return static_cast<ThreadOpen*>(darray_get(ts, g_prof.last));
}

void close_activation(Entry* e, Now now) {
    if (--e->depth == 0) {
        e->time += now.us - e->start_time;
        e->memory += now.kb - e->start_memory;
    }
}

// Closes the open activations at level or above.
void close_from(ThreadOpen* t, int32_t level, Now now) {
    while (t->opens.size > 0) {
        auto* o = static_cast<Open*>(darray_get(&t->opens, t->opens.size - 1));
        if (o->level < level) break;
        close_activation(o->entry, now);
        t->opens.size--;
    }
}

char* form_key(const char* fmt, const char* src, int line, const char* name) {
    int n = snprintf(g_prof.key, g_prof.key_cap, fmt, src, line, name);
    if ((size_t)n >= g_prof.key_cap) {
        MEM_FREE(g_prof.key);
        g_prof.key_cap = (size_t)n + 64;
        g_prof.key = static_cast<char*>(MEM_ALLOC(g_prof.key_cap));
        snprintf(g_prof.key, g_prof.key_cap, fmt, src, line, name);
    }
    return g_prof.key;
}

Entry* entry_for(const lua_Debug* ar) {
    const char* key = form_key("%s:%d: %s", ar->short_src, ar->linedefined, shown(ar->name));
    if (auto* e = static_cast<Entry*>(dict_get(&g_prof.entries, key))) return e;
    auto* e = static_cast<Entry*>(MEM_CALLOC(1, sizeof(Entry)));
    e->key = STRCLONE(key);
    e->location = STRCLONE(form_key("%s:%d%s", ar->short_src, ar->linedefined, ""));
    e->name = ar->name ? STRCLONE(ar->name) : nullptr;
    dict_insert(&g_prof.entries, e->key, e);
    return e;
}

#ifdef ZORVEK_LUAJIT
// LuaJIT levels are stack slots, and a function that ended in a tail call
// reports no return of its own (none at all when the callee is a C
// function): at a call event, whatever is open above the caller has ended,
// and so has whatever the new frame replaced. Returns that lowest level.
int32_t luajit_ended_from(lua_State* L, int32_t level) {
    lua_Debug caller;
    if (!lua_getstack(L, 1, &caller)) return 0;  // called from the host
    int32_t above = (caller.i_ci & 0xffff) + 1;  // lua_getstack keeps the depth in the high bits
    return level < above ? level : above;
}
#endif

void hook(lua_State* L, lua_Debug* ar) {
    if (!g_prof.active) {
        // A coroutine made while profiling inherited the hook.
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    Now now{clock_us(), lua_gc(L, LUA_GCCOUNT, 0)};
    ThreadOpen* t = thread_for(L, now);
    int32_t level = ar->i_ci;
    if (ar->event != LUA_HOOKCALL) {
        // A tail return carries no level (0); the return before it has
        // already closed the frames its tail calls replaced.
        if (ar->event == LUA_HOOKRET) close_from(t, level, now);
        t->fresh = false;
        return;
    }
#ifdef ZORVEK_LUAJIT
    close_from(t, luajit_ended_from(L, level), now);
#else
    if (level <= 1) {
        // Called from the host: nothing of an earlier run is still going.
        close_from(t, 0, now);
    } else {
        if (t->fresh) {
            // The function pushed last is now seen calling from its own
            // level: it was tail-called and took over its caller's level.
            auto* o = static_cast<Open*>(darray_get(&t->opens, t->opens.size - 1));
            if (o->level == level) o->level = level - 1;
        }
        close_from(t, level, now);
    }
#endif
    t->fresh = false;
    lua_getinfo(L, "nS", ar);
    if (strcmp(ar->what, "C") == 0 || strcmp(ar->short_src, "[C]") == 0 || ar->linedefined == 0 ||
        strcmp(ar->source, SOVRA_HOST_CHUNK) == 0)  // the host's protected call is no script's
        return;
    Entry* e = entry_for(ar);
    if (e->depth == 0) {
        e->start_time = now.us;
        e->start_memory = now.kb;
    }
    e->depth++;
    e->calls++;
    Open o{level, e};
    darray_append(&t->opens, &o);
    t->fresh = true;
}

// Prints the 20 largest by field, largest first; equal values in key order.
template <typename T> void print_top(Entry** es, uint32_t n, const char* title, T Entry::*field, bool ms) {
    std::sort(es, es + n, [field](const Entry* a, const Entry* b) {
        if (a->*field != b->*field) return a->*field > b->*field;
        return strcmp(a->key, b->key) < 0;
    });
    printf("%s\n", title);
    for (uint32_t i = 0; i < n && i < 20; ++i) {
        if (ms)
            printf("%s %s \t\t %fms\n", es[i]->location, shown(es[i]->name), (double)(es[i]->*field) / 1000.0);
        else
            printf("%s %s \t\t %d\n", es[i]->location, shown(es[i]->name), (int)(es[i]->*field));
    }
    printf("-----\n");
}

}  // namespace

bool profiler_active() { return g_prof.active; }

void profiler_init(lua_State* L) {
    dict_init(&g_prof.entries);
    g_prof.threads = DARRAY_CREATE(sizeof(ThreadOpen), 4);
    g_prof.last = 0;
    g_prof.active = true;
    lua_sethook(L, hook, LUA_MASKCALL | LUA_MASKRET, 0);
}

void profiler_close(lua_State* L) {
    if (!g_prof.active) return;
    lua_sethook(L, nullptr, 0, 0);
    g_prof.active = false;
    Now now{clock_us(), lua_gc(L, LUA_GCCOUNT, 0)};
    for (uint32_t i = 0; i < g_prof.threads.size; ++i) {
        auto* t = static_cast<ThreadOpen*>(darray_get(&g_prof.threads, i));
        close_from(t, 0, now);
        darray_free(&t->opens);
    }
    darray_free(&g_prof.threads);

    Dict* d = &g_prof.entries;
    Entry** es = MEM_NEW_ARRAY(Entry*, d->count + 1);
    uint32_t n = 0;
    for (uint32_t i = 0; i <= d->mask; ++i)
        if (d->buckets[i].key) es[n++] = static_cast<Entry*>(d->buckets[i].value);
    print_top(es, n, "Top 20 time:", &Entry::time, true);
    print_top(es, n, "Top 20 mem:", &Entry::memory, false);
    print_top(es, n, "Top 20 calls:", &Entry::calls, false);
    fflush(stdout);
    for (uint32_t i = 0; i < n; ++i) {
        MEM_FREE(es[i]->key);
        MEM_FREE(es[i]->location);
        MEM_FREE(es[i]->name);
        MEM_FREE(es[i]);
    }
    MEM_FREE(es);
    dict_free(d);
    MEM_FREE(g_prof.key);
    g_prof.key = nullptr;
    g_prof.key_cap = 0;
}
