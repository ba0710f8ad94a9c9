#include "sovra/testkit.h"

extern "C" {
#include <lauxlib.h>
}
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/darray.h"
#include "base/files.h"
#include "base/geometry.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "game/states.h"
#include "gfx/shader.h"
#include "gfx/video.h"
#include "platform/system.h"

namespace {

constexpr uint32_t FIXED_SEED = 1;  // the random generator's seed under -fixed-time

int abs_index(lua_State* L, int idx) { return (idx > 0 || idx <= LUA_REGISTRYINDEX) ? idx : lua_gettop(L) + idx + 1; }

struct Watched {
    char* path;    // relative to the resource folder
    char* module;  // its require name; null for the main script
    int64_t mtime_ns;
    int64_t size;
};

struct Testkit {
    lua_State* L = nullptr;
    DArray shots{};  // uint32_t frame numbers, ascending
    uint32_t next_shot = 0;
    bool watching = false;
    bool scanned = false;
    char* main_script = nullptr;
    char* folder = nullptr;
    DArray scripts{};  // Watched
    bool reloading = false;
};
Testkit g_kit;

[[noreturn]] void bad_flag(const char* flag, const char* what) { fatal_error("%s needs %s", flag, what); }

uint32_t parse_count(const char* flag, const char* text, const char* what) {
    char* end = nullptr;
    if (!text || *text < '0' || *text > '9') bad_flag(flag, what);
    unsigned long v = strtoul(text, &end, 10);
    if (*end || v == 0 || v > UINT32_MAX) bad_flag(flag, what);
    return (uint32_t)v;
}

// "30,120,300": frame numbers in any order; kept sorted without repeats.
void parse_shots(const char* text) {
    if (!text || !*text) bad_flag("-shots", "a list of frame numbers, as in 30,120,300");
    char buf[24];
    for (const char* p = text; *p;) {
        size_t n = strcspn(p, ",");
        if (n == 0 || n >= sizeof buf) bad_flag("-shots", "a list of frame numbers, as in 30,120,300");
        memcpy(buf, p, n);
        buf[n] = 0;
        uint32_t f = parse_count("-shots", buf, "a list of frame numbers, as in 30,120,300");
        uint32_t i = 0;
        while (i < g_kit.shots.size && *static_cast<uint32_t*>(darray_get(&g_kit.shots, i)) < f) ++i;
        if (i == g_kit.shots.size || *static_cast<uint32_t*>(darray_get(&g_kit.shots, i)) != f)
            darray_insert(&g_kit.shots, i, &f);
        p += n;
        if (*p == ',') ++p;
    }
}

// Asks the video system to write the frame after `ended` when it is listed.
void request_shot(uint32_t ended) {
    while (g_kit.next_shot < g_kit.shots.size) {
        uint32_t f = *static_cast<uint32_t*>(darray_get(&g_kit.shots, g_kit.next_shot));
        if (f > ended + 1) return;
        g_kit.next_shot++;
        if (f == ended + 1) {
            char name[32];
            snprintf(name, sizeof name, "frame_%05u.png", f);
            video_screenshot(name);
            return;
        }
    }
}

bool file_stamp(const char* path, int64_t* mtime_ns, int64_t* size) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    *size = (int64_t)st.st_size;
    return true;
}

void watch(const char* path, const char* module) {
    Watched w{STRCLONE(path), module ? STRCLONE(module) : nullptr, 0, 0};
    file_stamp(path, &w.mtime_ns, &w.size);
    darray_append(&g_kit.scripts, &w);
}

// The main script and every ".lua" file of its folder (the module folder,
// relative to the resource folder, which is the working directory).
void scan_scripts() {
    g_kit.scanned = true;
    g_kit.scripts = DARRAY_CREATE(sizeof(Watched), 0);
    watch(g_kit.main_script, nullptr);
    DIR* d = opendir(*g_kit.folder ? g_kit.folder : ".");
    if (!d) return;
    while (dirent* e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (n < 5 || strcmp(e->d_name + n - 4, ".lua") != 0) continue;
        char path[512];
        snprintf(path, sizeof path, "%s%s", g_kit.folder, e->d_name);
        if (strcmp(path, g_kit.main_script) == 0) continue;
        char module[256];
        snprintf(module, sizeof module, "%.*s", (int)(n - 4), e->d_name);
        watch(path, module);
    }
    closedir(d);
}

bool module_loaded(lua_State* L, const char* module) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaded");
    lua_getfield(L, -1, module);
    bool loaded = !lua_isnil(L, -1);
    lua_pop(L, 3);
    return loaded;
}

void check_scripts() {
    if (!g_kit.scanned) scan_scripts();
    for (uint32_t i = 0; i < g_kit.scripts.size; ++i) {
        Watched* w = static_cast<Watched*>(darray_get(&g_kit.scripts, i));
        int64_t m, s;
        if (!file_stamp(w->path, &m, &s) || (m == w->mtime_ns && s == w->size)) continue;
        w->mtime_ns = m;
        w->size = s;
        // A module nothing has required yet is not part of the game.
        if (w->module && !module_loaded(g_kit.L, w->module)) continue;
        testkit_reload_script(g_kit.L, w->path, w->module);
    }
}

void on_frame(uint32_t ended) {
    request_shot(ended);
    if (g_kit.watching) {
        check_scripts();
        tex_reload_changed();
        shader_reload_changed();
    }
}

// ---- merging a reloaded chunk into the running one ----
//
// The visited table (at index `seen`) maps each new table or function
// already handled to true, so cycles end.

void merge_table(lua_State* L, int seen, int new_t, int old_t);

bool mark_seen(lua_State* L, int seen, int v) {
    lua_pushvalue(L, v);
    lua_rawget(L, seen);
    bool was = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (was) return true;
    lua_pushvalue(L, v);
    lua_pushboolean(L, 1);
    lua_rawset(L, seen);
    return false;
}

// A new function keeps its code; the locals it shares with the chunk's
// other functions take the values the old function of the same place
// saw (tables get the new functions merged in), so the running game's
// state carries on. Upvalue cells are shared by all closures of one chunk
// run, so setting one through this function sets it for all of them.
void map_function(lua_State* L, int seen, int new_f, int old_f) {
    new_f = abs_index(L, new_f);
    // Deeply nested tables and functions end the walk rather than the stack.
    if (!lua_checkstack(L, 8) || mark_seen(L, seen, new_f) || lua_iscfunction(L, new_f)) return;
    bool has_old = old_f != 0 && lua_isfunction(L, old_f) && !lua_iscfunction(L, old_f);
    for (int i = 1;; ++i) {
        const char* name = lua_getupvalue(L, new_f, i);
        if (!name) break;
        int nv = lua_gettop(L);
        int ov = 0;
        if (has_old) {
            for (int j = 1;; ++j) {
                const char* on = lua_getupvalue(L, old_f, j);
                if (!on) break;
                if (strcmp(on, name) == 0) {
                    ov = lua_gettop(L);
                    break;
                }
                lua_pop(L, 1);
            }
        }
        if (lua_isfunction(L, nv)) {
            map_function(L, seen, nv, ov && lua_isfunction(L, ov) ? ov : 0);
        } else if (ov && !lua_rawequal(L, nv, ov) && !lua_isnil(L, ov) && !lua_isfunction(L, ov)) {
            if (lua_istable(L, nv) && lua_istable(L, ov)) merge_table(L, seen, nv, ov);
            lua_pushvalue(L, ov);
            lua_setupvalue(L, new_f, i);
        }
        lua_settop(L, nv - 1);
    }
}

// Functions of the new table replace those of the old one; the old
// table's other values stay; new fields are added.
void merge_table(lua_State* L, int seen, int new_t, int old_t) {
    new_t = abs_index(L, new_t);
    old_t = abs_index(L, old_t);
    if (!lua_checkstack(L, 8) || lua_rawequal(L, new_t, old_t) || mark_seen(L, seen, new_t)) return;
    lua_pushnil(L);
    while (lua_next(L, new_t)) {
        int v = lua_gettop(L);
        lua_pushvalue(L, v - 1);
        lua_rawget(L, old_t);
        int o = lua_gettop(L);
        bool replace = lua_isnil(L, o);
        if (lua_isfunction(L, v)) {
            map_function(L, seen, v, lua_isfunction(L, o) ? o : 0);
            replace = true;
        } else if (lua_istable(L, v) && lua_istable(L, o)) {
            merge_table(L, seen, v, o);
        }
        if (replace) {
            lua_pushvalue(L, v - 1);
            lua_pushvalue(L, v);
            lua_rawset(L, old_t);
        }
        lua_settop(L, v - 1);
    }
}

// Shallow copy of the table at idx.
void copy_table(lua_State* L, int idx) {
    idx = abs_index(L, idx);
    lua_newtable(L);
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -4);
    }
}

// Makes the table at cur hold what the snapshot at snap held, merging the
// chunk's new functions into the old values (merge) or dropping them.
void settle(lua_State* L, int seen, int cur, int snap, bool merge) {
    // Entries the run added or changed.
    lua_newtable(L);
    int changed = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, cur)) {
        lua_pushvalue(L, -2);
        lua_rawget(L, snap);
        if (!lua_rawequal(L, -1, -2)) {
            lua_pushvalue(L, -3);
            lua_pushvalue(L, -3);
            lua_rawset(L, changed);
        }
        lua_pop(L, 2);
    }
    lua_pushnil(L);
    while (lua_next(L, changed)) {
        int v = lua_gettop(L);
        lua_pushvalue(L, v - 1);
        lua_rawget(L, snap);
        int o = lua_gettop(L);
        bool keep_new = merge && (lua_isnil(L, o) || lua_isfunction(L, v));
        if (merge && lua_isfunction(L, v)) map_function(L, seen, v, lua_isfunction(L, o) ? o : 0);
        if (merge && lua_istable(L, v) && lua_istable(L, o)) merge_table(L, seen, v, o);
        if (!keep_new) {
            lua_pushvalue(L, v - 1);
            lua_pushvalue(L, o);
            lua_rawset(L, cur);
        }
        lua_settop(L, v - 1);
    }
    if (!merge) {
        // Entries the run removed come back.
        lua_pushnil(L);
        while (lua_next(L, snap)) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, cur);
        }
    }
    lua_pop(L, 1);
}

void push_storage(lua_State* L) {
    lua_getglobal(L, "states");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "storage");
        lua_remove(L, -2);
    }
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
    }
}

// Names the reloaded chunk gave states.register that the registry does not
// hold yet.
void register_new_states(lua_State* L, int storage) {
    lua_pushnil(L);
    while (lua_next(L, storage)) {
        size_t len = 0;
        const char* name = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &len) : nullptr;
        if (name && len <= STATES_NAME_MAX && strlen(name) == len && states_find(name, len) == STATES_NONE &&
            states_count() < STATES_MAX)
            states_register_script(name);
        lua_pop(L, 1);
    }
}

}  // namespace

bool testkit_reloading() { return g_kit.reloading; }

bool testkit_reload_script(lua_State* L, const char* path, const char* module) {
    int base = lua_gettop(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    int globals = lua_gettop(L);
    copy_table(L, globals);
    int gsnap = lua_gettop(L);
    push_storage(L);
    int storage = lua_gettop(L);
    copy_table(L, storage);
    int ssnap = lua_gettop(L);

    g_kit.reloading = true;
    bool ok = luaL_loadfile(L, path) == 0;
    if (ok) {
        int nargs = 0;
        if (module) {
            lua_pushstring(L, module);
            nargs = 1;
        }
        ok = lua_pcall(L, nargs, 1, 0) == 0;
    }
    g_kit.reloading = false;
    if (!ok) {
        const char* msg = lua_tostring(L, -1);
        log_warning("Reload of %s failed, the old code keeps running: %s", path,
                    msg ? msg : "(error object is not a string)");
        lua_pop(L, 1);
        settle(L, 0, globals, gsnap, false);
        settle(L, 0, storage, ssnap, false);
        lua_settop(L, base);
        return false;
    }
    int result = lua_gettop(L);
    lua_newtable(L);
    int seen = lua_gettop(L);
    if (module && lua_istable(L, result)) {
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "loaded");
        lua_getfield(L, -1, module);
        if (lua_istable(L, -1)) merge_table(L, seen, result, lua_gettop(L));
        lua_settop(L, seen);
    }
    settle(L, seen, storage, ssnap, true);
    settle(L, seen, globals, gsnap, true);
    register_new_states(L, storage);
    lua_settop(L, base);
    log_info("Reloaded script %s", path);
    return true;
}

void testkit_start(lua_State* L, int argc, char** argv, const char* script) {
    g_kit = Testkit{};
    g_kit.L = L;
    g_kit.shots = DARRAY_CREATE(sizeof(uint32_t), 0);
    uint32_t frames = 0;
    const char* record = nullptr;
    const char* replay = nullptr;
    bool fixed = false, paced = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(a, "-frames") == 0) {
            frames = parse_count(a, next, "a number of frames, 1 or more");
            ++i;
        } else if (strcmp(a, "-fixed-time") == 0) {
            fixed = true;
        } else if (strcmp(a, "-paced") == 0) {
            paced = true;
        } else if (strcmp(a, "-record") == 0 || strcmp(a, "-replay") == 0) {
            if (!next || !*next || *next == '-') bad_flag(a, "a file name");
            if (strcmp(a, "-record") == 0)
                record = next;
            else
                replay = next;
            ++i;
        } else if (strcmp(a, "-shots") == 0) {
            parse_shots(next);
            ++i;
        }
    }
    if (fixed) {
        system_set_fixed_time(true, paced);
        rand_init(FIXED_SEED);
    }
    system_set_frame_limit(frames);
    if (replay) system_replay(replay);
    if (record) system_record(record);
    g_kit.watching = fs_dev();
    g_kit.main_script = STRCLONE(script);
    char* folder = path_get_folder(script);
    g_kit.folder = STRCLONE(folder ? folder : "");
    MEM_FREE(folder);
    request_shot(0);
    system_set_frame_cb(on_frame);
}

void testkit_stop() {
    system_set_frame_cb(nullptr);
    system_run_close();
    for (uint32_t i = 0; g_kit.scripts.data && i < g_kit.scripts.size; ++i) {
        Watched* w = static_cast<Watched*>(darray_get(&g_kit.scripts, i));
        MEM_FREE(w->path);
        MEM_FREE(w->module);
    }
    darray_free(&g_kit.scripts);
    darray_free(&g_kit.shots);
    MEM_FREE(g_kit.main_script);
    MEM_FREE(g_kit.folder);
    g_kit = Testkit{};
}
