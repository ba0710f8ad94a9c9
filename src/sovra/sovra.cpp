#include "sovra/sovra.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
#ifdef ZORVEK_LUAJIT
#include <luajit.h>
#else
#include <lua-bitop.h>
#endif
}
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mempool.h"
#include "base/memtrack.h"
#include "game/http.h"
#include "game/textfield.h"
#include "platform/system.h"
#include "sovra/bind.h"
#include "sovra/fastdraw.h"
#include "sovra/ml_anim.h"
#include "sovra/ml_coldet.h"
#include "sovra/ml_font.h"
#include "sovra/ml_gui.h"
#include "sovra/ml_http.h"
#include "sovra/ml_input.h"
#include "sovra/ml_keyval.h"
#include "sovra/ml_loc.h"
#include "sovra/ml_mfx.h"
#include "sovra/ml_mml.h"
#include "sovra/ml_pad.h"
#include "sovra/ml_particles.h"
#include "sovra/ml_physics.h"
#include "sovra/ml_sound.h"
#include "sovra/ml_sprsheet.h"
#include "sovra/ml_states.h"
#include "sovra/ml_system.h"
#include "sovra/ml_textfield.h"
#include "sovra/ml_tilemap.h"
#include "sovra/ml_tweakables.h"
#include "sovra/ml_uidesc.h"
#include "sovra/ml_vfont.h"
#include "sovra/ml_canvas.h"
#include "sovra/ml_shader.h"
#include "sovra/ml_video.h"
#include "sovra/profiler.h"
#include "sovra/testkit.h"

namespace {

struct Host {
    lua_State* L = nullptr;
    bool pooled = false;
    MemPool pool64, pool80, pool160;
    int argc = 0;
    char** argv = nullptr;
    bool profile = false;
    int traceback_ref = LUA_NOREF;   // the error handler as a registry function: no closure per call
    int run_ref = LUA_NOREF;         // run(f, ...): f called under xpcall with that handler
    int last_error_ref = LUA_NOREF;  // {message}: the last error the handler saw, kept before it traces
    // What the engine called last through sovra_invoke, for the report of
    // an error nothing caught (both may be null).
    const char* callback = nullptr;
    const char* state = nullptr;
    bool closing = false;  // lua_close runs: only finalizers call the engine now
};
Host g_host;

MemPool* pool_for(size_t size) {
    switch (size) {
        case 64: return &g_host.pool64;
        case 80: return &g_host.pool80;
        case 160: return &g_host.pool160;
        default: return nullptr;
    }
}

// The pool that owns block when its size is a pooled size, else null.
MemPool* owning_pool(void* block, size_t size) {
    MemPool* p = pool_for(size);
    return (p && mempool_owns(p, block)) ? p : nullptr;
}

constexpr const char* HOST_CHUNK = SOVRA_HOST_CHUNK;

// Whether the frame at level belongs to the host's protected call (see
// ERROR_HANDLER): its own function, or the xpcall it tail-calls, which is
// the bottom frame then.
bool host_frame(lua_State* L, int level, lua_Debug* ar) {
    if (strcmp(ar->source, HOST_CHUNK) == 0) return true;
    lua_Debug up;
    if (*ar->what != 'C') return false;
    if (!lua_getstack(L, level + 1, &up)) return true;
    lua_getinfo(L, "S", &up);
    return strcmp(up.source, HOST_CHUNK) == 0;
}

// The script call stack from level on, in the interpreter's traceback
// form, cut after a few frames: enough to find the call, short enough for
// one log line. The host's own frames below the script's are left out.
std::string traceback(lua_State* L, int level) {
    constexpr int MAX_FRAMES = 6;
    std::string out = "stack traceback:";
    lua_Debug ar;
    for (int shown = 0; lua_getstack(L, level, &ar); ++level, ++shown) {
        lua_getinfo(L, "Snl", &ar);
        if (host_frame(L, level, &ar)) break;
        if (shown == MAX_FRAMES) {
            out += "\n\t...";
            break;
        }
        out += "\n\t" + std::string(ar.short_src) + ":";
        if (ar.currentline > 0) out += std::to_string(ar.currentline) + ":";
        if (*ar.namewhat)
            out += " in function '" + std::string(ar.name) + "'";
        else if (*ar.what == 'm')
            out += " in main chunk";
        else if (*ar.what == 'C' || *ar.what == 't')  // C functions and tail calls have no source
            out += " ?";
        else
            out += " in function <" + std::string(ar.short_src) + ":" + std::to_string(ar.linedefined) + ">";
    }
    return out;
}

// A fatal error inside an engine call made by a script: after the error
// line, the script file and line that made the call and the call stack.
// Only the main thread runs scripts; a worker's fatal error has no script
// position.
std::thread::id g_main_thread;

void fatal_script_position(const char*) {
    lua_State* L = g_host.L;
    lua_Debug ar;
    if (!L || std::this_thread::get_id() != g_main_thread || !lua_getstack(L, 0, &ar)) return;
    const char* when = g_host.closing ? " (a __gc finalizer, while the interpreter closes)" : "";
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            log_continue("  called from %s:%d%s\n%s", ar.short_src, ar.currentline, when, traceback(L, 0).c_str());
            return;
        }
    }
    log_continue("  called from a script%s\n%s", when, traceback(L, 0).c_str());
}

// Traceback of the last error raised under sovra_invoke's protected call.
std::string g_error_traceback;

// Level 0 is this function, level 1 the script handler that called it.
int keep_traceback(lua_State* L) {
    g_error_traceback = traceback(L, 2);
    return 1;  // the error value itself
}

// The error handler of sovra_invoke, and run, which calls a function under
// xpcall with it. On LuaJIT a stack overflow can leave too little stack to
// call a handler from a protected call the host makes (lua_pcall), but not
// from a script's own xpcall: so LuaJIT runs callbacks through run. The
// handler is a script function, which needs less free stack than a C
// function: it keeps the message (which names the last script position)
// before it calls keep_traceback, so the message survives when that call
// cannot run.
constexpr char ERROR_HANDLER[] =
    "local keep, last, xpcall = ...\n"
    "local function handler(m) last[1] = m local t = keep(m) return t end\n"
    "return handler, function(f, ...) return xpcall(f, handler, ...) end";

void make_error_handler(lua_State* L) {
    if (luaL_loadbuffer(L, ERROR_HANDLER, sizeof ERROR_HANDLER - 1, HOST_CHUNK) != 0)
        fatal_error("Unable to create the script error handler: %s", lua_tostring(L, -1));
    lua_pushcfunction(L, keep_traceback);
    lua_createtable(L, 1, 0);
    lua_pushboolean(L, 0);
    lua_rawseti(L, -2, 1);  // the slot exists: storing the message allocates nothing
    lua_pushvalue(L, -1);
    g_host.last_error_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "xpcall");
    lua_call(L, 3, 2);
    g_host.run_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    g_host.traceback_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

// The report of a script error nothing caught: the PANIC line with the
// message, what the engine was calling, and the call stack.
std::string panic_report(const char* msg, const char* note, const std::string& trace) {
    std::string out = std::string("PANIC: unprotected error in call to Lua API (") + (msg ? msg : "?") + ")";
    if (note) out += std::string("\n  (") + note + ")";
    if (g_host.callback && g_host.state)
        out += std::string("\n  while running callback ") + g_host.callback + " of state \"" + g_host.state + "\"";
    else if (g_host.callback)
        out += std::string("\n  while running ") + g_host.callback;
    return out + "\n" + trace;
}

// Reports on standard error and in the log and ends the process with
// status 1 at once: no exit handlers or destructors run, so worker threads
// still running cannot turn the exit into an abort. An input recording is
// kept: it replays the run up to the error.
[[noreturn]] void panic_exit(const std::string& report) {
    fprintf(stderr, "%s\n", report.c_str());
    log_write_file(LOG_ERROR, "%s", report.c_str());
    system_run_close();
    log_close();
    fflush(stdout);
    fatal_error_show_screen(report.c_str());
    _Exit(EXIT_FAILURE);
}

// An error outside every protected call.
int sovra_panic(lua_State* L) {
    lua_Debug ar;
    panic_exit(panic_report(lua_tostring(L, -1), nullptr,
                            lua_getstack(L, 0, &ar) ? traceback(L, 0) : "stack traceback: not known"));
}

// A script file for reading: from the game archive when the game is one
// (a relative path names a member), else from the working folder.
FILE* open_script(const char* path) {
    return fs_archive() && path[0] != '/' ? resource_file_open(path) : fopen(path, "rb");
}

// luaL_loadfile, reading a game archive's members through the file lookup.
// The chunk is named as luaL_loadfile names it ("@" and the path), and a
// first line starting with '#' is skipped the same way (its line feed
// kept, so line numbers stay).
int load_chunk(lua_State* L, const char* path) {
    if (!fs_archive() || path[0] == '/') return luaL_loadfile(L, path);
    FILE* f = open_script(path);
    if (!f) {
        lua_pushfstring(L, "cannot open %s", path);
        return LUA_ERRFILE;
    }
    uint64_t size = file_size(f);
    std::string text(size, '\0');
    bool ok = size == 0 || fread(text.data(), 1, size, f) == size;
    fclose(f);
    if (!ok) {
        lua_pushfstring(L, "cannot read %s", path);
        return LUA_ERRFILE;
    }
    size_t start = text[0] == '#' ? text.find('\n') : 0;
    if (start == std::string::npos) start = text.size();
    std::string name = std::string("@") + path;
    return luaL_loadbuffer(L, text.data() + start, text.size() - start, name.c_str());
}

// io.open for a game in an archive: a file opened for reading by a
// relative path comes from the archive when it holds it (as an in-memory
// copy, reopened by the interpreter's own io.open so the script gets an
// ordinary file); everything else is the interpreter's io.open, whose
// relative paths lead into the user folder.
int archive_io_open(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    FILE* f = path[0] != '/' && !strpbrk(mode, "wa+") ? resource_file_open(path) : nullptr;
    lua_pushvalue(L, lua_upvalueindex(1));
    if (f) {
        lua_pushfstring(L, "/proc/self/fd/%d", fileno(f));
        lua_pushstring(L, mode);
        lua_call(L, 2, 2);
        fclose(f);
        return 2;
    }
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// A game in an archive has no folder to stand in: the working folder is
// the user folder (relative writes land there), io.open reads members, and
// -fsdev, which needs a game folder (development files and hot reload),
// is refused with one warning.
void enter_archive(lua_State* L) {
    if (chdir(fs_user_folder()) != 0) log_warning("Unable to chdir to %s", fs_user_folder());
    lua_getglobal(L, "io");
    lua_getfield(L, -1, "open");
    lua_pushcclosure(L, archive_io_open, 1);
    lua_setfield(L, -2, "open");
    lua_pop(L, 1);
}

void refuse_dev_for_archive() {
    if (!fs_archive() || !fs_dev()) return;
    fs_set_dev(false);
    log_warning("-fsdev (development files and hot reload) needs a game folder: %s is an archive, so it is ignored",
                fs_resource_folder());
}

// Which interpreter wrote a compiled chunk, from its first bytes; null for
// source text.
const char* bytecode_maker(const char* path) {
    char head[5] = {};
    FILE* f = open_script(path);
    size_t n = f ? fread(head, 1, sizeof head, f) : 0;
    if (f) fclose(f);
    if (n == 5 && memcmp(head, "\x1bLua\x51", 5) == 0) return "Lua 5.1";
    if (n >= 3 && memcmp(head, "\x1bLJ", 3) == 0) return "LuaJIT";
    if (n >= 1 && head[0] == '\x1b') return "an unknown interpreter";
    return nullptr;
}

bool readable(const char* path) {
    FILE* f = open_script(path);
    if (f) fclose(f);
    return f != nullptr;
}

// luaL_loadfile for the host's scripts. Compiled chunks are
// interpreter-specific: one this interpreter cannot load gives way to the
// source file beside it (".lua" in place of ".lc") with a warning naming
// both; without that file the error names the compiled file and the
// interpreter that wrote it.
int load_script(lua_State* L, const char* path) {
    int rc = load_chunk(L, path);
    const char* maker = rc == 0 || rc == LUA_ERRMEM ? nullptr : bytecode_maker(path);
    if (!maker) return rc;
    char* src = path_change_ext(path, "lua");
    if (src && strcmp(src, path) != 0 && readable(src)) {
        log_warning("%s was compiled by %s and cannot be loaded by %s (%s); loading %s instead", path, maker,
                    sovra_interpreter(), lua_tostring(L, -1), src);
        lua_pop(L, 1);
        rc = load_chunk(L, src);
    } else {
        const char* why = lua_tostring(L, -1);
        lua_pushfstring(L, "%s was compiled by %s and cannot be loaded by %s (%s), and there is no %s beside it", path,
                        maker, sovra_interpreter(), why ? why : "?", src ? src : "source file");
        lua_remove(L, -2);
    }
    memtrack_free(src);
    return rc;
}

// require's searcher for script files (package.loaders[2]): the
// interpreter's own walk over package.path, loading with load_script.
int search_script(lua_State* L) {
    const char* name = luaL_gsub(L, luaL_checkstring(L, 1), ".", "/");
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "path");
    const char* path = lua_tostring(L, -1);
    if (!path) return luaL_error(L, LUA_QL("package.path") " must be a string");
    int base = lua_gettop(L);
    for (const char* p = path; *p;) {
        if (*p == ';') {
            ++p;
            continue;
        }
        const char* end = strchr(p, ';');
        if (!end) end = p + strlen(p);
        luaL_checkstack(L, 3, "too many entries in package.path");
        lua_pushlstring(L, p, end - p);
        const char* file = luaL_gsub(L, lua_tostring(L, -1), "?", name);
        lua_remove(L, -2);
        p = end;
        if (readable(file)) {
            if (load_script(L, file) != 0)
                return luaL_error(L, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s", lua_tostring(L, 1),
                                  file, lua_tostring(L, -1));
            return 1;
        }
        lua_pushfstring(L, "\n\tno file " LUA_QS, file);
        lua_remove(L, -2);
    }
    lua_concat(L, lua_gettop(L) - base);
    return 1;
}

void install_script_searcher(lua_State* L) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaders");
    lua_pushcfunction(L, search_script);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
}

#ifndef ZORVEK_LUAJIT
// print writing every byte of each string, zero bytes included, as LuaJIT's
// does (Lua 5.1's own stops at the first zero byte).
int print_all_bytes(lua_State* L) {
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        if (!s) return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
        if (i > 1) fputc('\t', stdout);
        fwrite(s, 1, len, stdout);
        lua_pop(L, 1);
    }
    fputc('\n', stdout);
    return 0;
}
#endif

// Registers the script modules in the host's fixed order. Modules join this
// list at their own position as they are built.
void register_modules(lua_State* L) {
    luaL_openlibs(L);  // base, package, table, io, os, string, math, debug (LuaJIT: bit, jit too)
#ifndef ZORVEK_LUAJIT
    lua_register(L, "print", print_all_bytes);
    lua_pushcfunction(L, luaopen_bit);
    lua_pushstring(L, "bit");
    lua_call(L, 1, 0);
#endif
    install_script_searcher(L);
    // (string UTF-8 functions, vec2, rect, colours, lerp/smoothstep/clamp/hash,
    //  rand, log, file, mml, states, time ... anim join here in this order.)
    ml_string_utf8_register(L);  // 3: UTF-8 functions of the string table
    ml_vec2_register(L);         // 4: "_vec2.mt", vec2 ...
    ml_rect_register(L);         // 5: "_rect.mt", rect ...
    ml_color_register(L);        // 6: colour metatables, rgba, hsva ...
    ml_math_register(L);         // 7: lerp, smoothstep, clamp, hash
    ml_rand_register(L);         // 8: rand, seeded with the current time
    ml_log_register(L);          // 9: log
    ml_file_register(L);         // 10: file
    ml_mml_register(L);          // 11: mml
    ml_states_register(L);       // 12: states, with states.transition_len = 0
    ml_time_register(L);         // 13: time
    ml_tex_register(L);          // 13: "_TexHandle.mt", tex
    ml_font_register(L);         // 13: "_FontHandle.mt", font
    ml_vfont_register(L);        // 13: vfont
    ml_textfield_register(L);    // 13: textfield, "_TextField.mt"
    ml_video_register(L);        // 13: video
    ml_canvas_register(L);       // canvas, "_CanvasHandle.mt", video.set_target
    ml_shader_register(L);       // shader, "_ShaderHandle.mt", video.set_layer_shader
    ml_sound_register(L);        // 13: sound, "_SoundHandle.mt", "_SourceHandle.mt"
    ml_input_register(L);        // 13: key, char, mouse, touch, txtinput, orientation, acceleration, runstate
    ml_pad_register(L);          // 13: pad
    ml_gui_register(L);          // 13: gui
    ml_particles_register(L);    // 13: particles
    ml_tilemap_register(L);      // 13: "_TilemapHandle.mt", tilemap
    ml_sprsheet_register(L);     // 14: sprsheet, "_SprHandle.mt"
    ml_mfx_register(L);          // 15: mfx
    ml_coldet_register(L);       // 16: coldet, cdobj, "_CDWorld.mt", "_CDObj.mt"
    ml_keyval_register(L);       // 17: keyval
    lua_pushnil(L);
    lua_setglobal(L, "gamecenter");
    ml_os_register(L);    // 19: os additions
    ml_loc_register(L);   // 20: loc
    ml_anim_register(L);  // 21: anim
    // Modules without a global, opened by require(name) through
    // package.preload (bind_preload): http, uidesc, tweakables.
    ml_http_register(L);
    ml_uidesc_register(L);
    ml_tweakables_register(L);
    ml_physics_register(L);
    // LuaJIT: the hot drawing calls of `video` and `sprsheet` take the compiled path.
    fastdraw_register(L);
}

// Whether the program argument arg named the game folder (res).
bool names_game_folder(const char* arg, const char* res) {
    char* a = realpath(arg, nullptr);
    char* r = realpath(res, nullptr);
    bool same = a && r && strcmp(a, r) == 0;
    free(a);
    free(r);
    return same;
}

// The global `arg` as the standalone interpreter sets it: arg[0] the main
// script, arg[1], arg[2], ... the program arguments after the game folder
// (after the program when none was given), arg[-1] the program.
void set_arg(lua_State* L, const char* script) {
    int first = 1;
    if (g_host.argc > 1 && names_game_folder(g_host.argv[1], fs_resource_folder())) first = 2;
    lua_createtable(L, g_host.argc > first ? g_host.argc - first : 0, 2);
    lua_pushstring(L, script);
    lua_rawseti(L, -2, 0);
    if (g_host.argc > 0) {
        lua_pushstring(L, g_host.argv[0]);
        lua_rawseti(L, -2, -1);
    }
    for (int i = first; i < g_host.argc; ++i) {
        lua_pushstring(L, g_host.argv[i]);
        lua_rawseti(L, -2, i - first + 1);
    }
    lua_setglobal(L, "arg");
}

// folder ends with '/'; res (the shell's choice) does not.
bool is_resource_folder(const char* folder, const char* res) {
    size_t n = strlen(res);
    return text_ends_with(folder, "Resources/") || (strncmp(folder, res, n) == 0 && strcmp(folder + n, "/") == 0);
}

// The working folder for the run: the resource folder is the first folder
// up from the script that ends in "Resources/" or is the folder the shell
// chose (which may have any name when it was given explicitly); a game
// archive has none (enter_archive).
void enter_game_folder(lua_State* L, const char* path, const char* script) {
    const char* res = fs_resource_folder();
    // verbatim: "figure outwhere" is the message as games and tools know it.
    if (!*res) fatal_error("Something horrible happened while trying to figure outwhere bundle resources are kept!");
    if (fs_archive()) {
        if (!resource_exists(script)) fatal_error("%s: no %s in the archive", res, path);
        enter_archive(L);
        return;
    }
    char* abs = resource_path(script);
    if (!abs) fatal_error("Unable to find the main script %s (nor its compiled twin) in %s", path, res);
    char* folder = path_get_folder(abs);
    memtrack_free(abs);
    while (!folder || !is_resource_folder(folder, res)) {
        if (!folder || !path_pop(folder))
            fatal_error("Something horrible happened while trying to figure outwhere bundle resources are kept!");
    }
    if (chdir(folder) != 0) log_warning("Unable to chdir to %s", folder);
    memtrack_free(folder);
}

}  // namespace

void* sovra_alloc(void*, void* block, size_t old_size, size_t new_size) {
    if (new_size == 0) {
        if (!block) return nullptr;
        if (MemPool* p = owning_pool(block, old_size))
            mempool_free(p, block);
        else
            free(block);
        return nullptr;
    }
    if (!block) {
        if (MemPool* p = pool_for(new_size)) return mempool_alloc(p);
        return malloc(new_size);
    }
    if (MemPool* p = owning_pool(block, old_size)) {
        void* nb = malloc(new_size);
        if (!nb) return nullptr;
        memcpy(nb, block, old_size < new_size ? old_size : new_size);
        mempool_free(p, block);
        return nb;
    }
    return realloc(block, new_size);
}

bool sovra_pooled() { return g_host.pooled; }

const char* sovra_interpreter() {
#ifdef ZORVEK_LUAJIT
    return "LuaJIT";
#else
    return "Lua 5.1";
#endif
}

bool sovra_pool_owns(size_t size, const void* block) {
    MemPool* p = pool_for(size);
    return g_host.pooled && p && mempool_owns(p, block);
}

void sovra_init() { sovra_init_ex(false); }

void sovra_init_ex(bool pooled) {
    if (pooled) {
        mempool_init_ex(&g_host.pool64, 64, 0x20000);
        mempool_init_ex(&g_host.pool80, 80, 0x20000);
        mempool_init_ex(&g_host.pool160, 160, 0x40000);
        g_host.L = lua_newstate(sovra_alloc, nullptr);
        // Some interpreter builds (64-bit LuaJIT without GC64) accept no
        // allocator of the host's: that is a build the pooled mode cannot use.
        if (!g_host.L)
            fatal_error("%s refused the pooled allocator (lua_newstate failed); create the interpreter without pools",
                        sovra_interpreter());
        lua_atpanic(g_host.L, sovra_panic);
        g_host.pooled = true;
    } else {
        g_host.L = luaL_newstate();
        lua_atpanic(g_host.L, sovra_panic);
    }
    if (!g_host.L) fatal_error("Unable to create the script interpreter");
    g_main_thread = std::this_thread::get_id();
    fatal_error_set_hook(fatal_script_position);
    register_modules(g_host.L);
    make_error_handler(g_host.L);  // with the base library's xpcall
    states_reset();
}

void sovra_params(int argc, char** argv) {
    g_host.argc = argc;
    g_host.argv = argv;
}

bool sovra_run_script(const char* path) {
    lua_State* L = g_host.L;
    char* script = path_change_ext(path, "lc");
    if (!script || !file_exists(script)) {
        memtrack_free(script);
        script = STRCLONE(path);
    }
    // The resource folder is the first folder up from the script that ends
    // in "Resources/" or is the folder the shell chose (which may have any
    // name when it was given explicitly).
    enter_game_folder(L, path, script);

    char* module_folder = path_get_folder(script);
    const char* mf = module_folder ? module_folder : "";
    log_info("module_path = %s", mf);
    lua_getglobal(L, "package");
    // A folder module is its folder's init script.
    lua_pushfstring(L, "./%s?.lc;./%s?.lua;./%s?/init.lc;./%s?/init.lua", mf, mf, mf, mf);
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);
    memtrack_free(module_folder);

    if (g_host.argv) {
        lua_createtable(L, g_host.argc, 0);
        for (int i = 0; i < g_host.argc; ++i) {
            const char* a = g_host.argv[i];
            if (strcmp(a, "-fsdev") == 0) fs_set_dev(true);
            if (strcmp(a, "-profile") == 0) g_host.profile = true;
            lua_pushstring(L, a);
            lua_rawseti(L, -2, i + 1);
        }
    } else {
        lua_pushnil(L);
    }
    lua_setglobal(L, "argv");
    refuse_dev_for_archive();
    set_arg(L, script);
    if (g_host.profile && !profiler_active()) {
#ifdef ZORVEK_LUAJIT
        // Compiled code calls no hooks: the profiler sees every call only
        // when the interpreter runs everything itself.
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
#endif
        profiler_init(L);
    }
    // -frames, -fixed-time, -record, -replay, -shots and hot reload.
    testkit_start(L, g_host.argv ? g_host.argc : 0, g_host.argv, script);

    bool ok = true;
    if (load_script(L, script) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const char* msg = lua_tostring(L, -1);
        if (!msg) msg = "(error object is not a string)";
        log_warning("error in lua script:\n%s\n", msg);
        printf("An error occured:\n%s\n", msg);  // verbatim: "occured"
        fflush(stdout);
        lua_pop(L, 1);
        ok = false;
    }
    memtrack_free(script);
    return ok;
}

void sovra_invoke(lua_State* L, int nargs, int nresults, const char* callback, const char* state) {
    lua_Debug ar;
    if (lua_getstack(L, 0, &ar)) {  // a script is running: its error goes back to it
        lua_call(L, nargs, nresults);
        return;
    }
    g_host.callback = callback;
    g_host.state = state;
    int base = lua_gettop(L) - nargs;  // the function's place
    g_error_traceback.clear();
#ifdef ZORVEK_LUAJIT
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_host.run_ref);
    lua_insert(L, base);
    bool failed = lua_pcall(L, nargs + 1, LUA_MULTRET, 0) != 0;  // run's own failure: the message alone
    if (!failed && !lua_toboolean(L, base)) {                    // xpcall's false, message
        failed = true;
        lua_settop(L, base + 1);
    } else if (!failed && nresults != LUA_MULTRET) {
        lua_settop(L, base + nresults);  // true, then the results
    }
#else
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_host.traceback_ref);
    lua_insert(L, base);
    bool failed = lua_pcall(L, nargs, nresults, base) != 0;
#endif
    if (failed) {
        if (!g_error_traceback.empty()) panic_exit(panic_report(lua_tostring(L, -1), nullptr, g_error_traceback));
        // The handler could not trace the call stack (no stack was left):
        // the message it kept first still names the last script position.
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_host.last_error_ref);
        lua_rawgeti(L, -1, 1);
        panic_exit(panic_report(lua_isstring(L, -1) ? lua_tostring(L, -1) : lua_tostring(L, -3),
                                "error in error handling: no room was left to trace the call stack, most likely a "
                                "stack overflow, such as a function that calls itself without end",
                                "stack traceback: not known"));
    }
    lua_remove(L, base);  // the handler, or run's true
    g_host.callback = g_host.state = nullptr;
}

namespace {
void call_global(const char* name) {
    lua_State* L = g_host.L;
    BIND_STACK_ENTER(L);
    lua_getglobal(L, name);
    if (lua_isfunction(L, -1))
        sovra_invoke(L, 0, 0, name);
    else
        lua_pop(L, 1);
    BIND_STACK_LEAVE(L, 0, name);
}
}  // namespace

void sovra_game_init() { call_global("game_init"); }
void sovra_game_close() { call_global("game_close"); }

// A main script that failed to load or run does not stop the start-up, but
// the run ends with status 1: a failure is not reported as success.
int sovra_run(const char* path) {
    bool ok = sovra_run_script(path);
    sovra_game_init();
    states_run();
    sovra_game_close();
    return ok ? 0 : 1;
}

int sovra_run_file(const char* path) {
    sovra_init_ex(false);
    bool ok = sovra_run_script(path);
    sovra_close();
    return ok ? 0 : 1;
}

void sovra_close() {
    // Pending HTTP results call their scripts: the interpreter must still
    // be whole.
    http_close();
    testkit_stop();
    states_close();
    if (g_host.L && profiler_active()) profiler_close(g_host.L);
    // Finalizers run inside lua_close: a fatal error in an engine call one
    // makes still names the call.
    g_host.closing = true;
    if (g_host.L) lua_close(g_host.L);
    g_host.closing = false;
    fatal_error_set_hook(nullptr);
    g_host.L = nullptr;
    g_host.traceback_ref = g_host.run_ref = g_host.last_error_ref = LUA_NOREF;
    textfield_close();  // the fields scripts held
    if (g_host.pooled) {
        mempool_drop(&g_host.pool160);
        mempool_drop(&g_host.pool80);
        mempool_drop(&g_host.pool64);
        g_host.pooled = false;
    }
}

lua_State* sovra_state() { return g_host.L; }

double sovra_call(const char* name, const char* fmt, ...) {
    lua_State* L = g_host.L;
    BIND_STACK_ENTER(L);
    lua_getglobal(L, name);
    if (!lua_isfunction(L, -1)) fatal_error("Unable to call %s - no such function", name);
    va_list ap;
    va_start(ap, fmt);
    int n = 0;
    for (const char* c = fmt; *c; ++c, ++n) {
        switch (*c) {
            case 'd': lua_pushinteger(L, va_arg(ap, int32_t)); break;
            case 'u': lua_pushinteger(L, (lua_Integer)va_arg(ap, uint32_t)); break;
            case 'f': lua_pushnumber(L, va_arg(ap, double)); break;
            case 's': lua_pushstring(L, va_arg(ap, const char*)); break;
            default: va_end(ap); fatal_error("Unknown sovra_call fmt type %c", *c);
        }
    }
    va_end(ap);
    sovra_invoke(L, n, 1, name);
    double r = lua_tonumber(L, -1);
    lua_pop(L, 1);
    BIND_STACK_LEAVE(L, 0, "sovra_call");
    return r;
}

void sovra_gc_step(unsigned budget_ms) {
    lua_State* L = g_host.L;
    uint32_t deadline = (uint32_t)(clock_us() / 1000.0) + budget_ms;
    for (;;) {
        int before = lua_gc(L, LUA_GCCOUNTB, 0) + lua_gc(L, LUA_GCCOUNT, 0) * 1024;
        lua_gc(L, LUA_GCSTEP, 0);
        int after = lua_gc(L, LUA_GCCOUNTB, 0) + lua_gc(L, LUA_GCCOUNT, 0) * 1024;
        if (after >= before) break;
        if ((int32_t)((uint32_t)(clock_us() / 1000.0) - deadline) >= 0) break;
    }
}

void sovra_gc_full() { lua_gc(g_host.L, LUA_GCCOLLECT, 0); }
