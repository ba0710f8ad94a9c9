// Drives the physics script module the way a game does: a fresh script
// state per input, require("physics"), then calls read from the input, each
// in lua_pcall, on the module's functions or as methods of the handles made
// so far. Arguments are mostly of the right type (numbers from a table of
// awkward values, polygons of up to 10 corners, degenerate ones among them,
// chains, option tables) and sometimes of any other type: handles of
// another kind, freed ones, nil, tables. Contact callbacks (begin, end,
// pre-solve) run more calls from the input themselves: they make, destroy
// and step worlds, query them, collect garbage and raise errors. A script
// error is an answer; a crash, a sanitizer report, an abort in Box2D, a
// hang or a leak is a finding. The video system is never opened, so the
// debug draw runs without it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "base/log.h"
#include "sovra/bind.h"
#include "sovra/sovra.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr int KINDS = 4;      // world, body, shape, joint
constexpr int KEEP = 8;       // handles kept of each kind
constexpr int MAX_DEPTH = 3;  // callbacks within callbacks
constexpr int CALLBACKS = 6;  // the prelude's callbacks
const char* const KIND_MT[KINDS] = {MT_PHYS_WORLD, MT_PHYS_BODY, MT_PHYS_SHAPE, MT_PHYS_JOINT};

// The functions with arguments of their own, one letter each: W B S J a
// handle of that kind, n number, v vec2, r rect, t body type, k joint kind,
// p polygon, c chain, o options, f callback, b boolean, i count, l layer,
// x a property value. The others take their object alone, and a value x
// after it when they set a property.
struct Signature {
    const char* name;
    const char* args;
};
const Signature SIGNATURES[] = {
    {"world_new", "vnn"},
    {"world_step", "Wni"},
    {"world_update", "Wn"},
    {"world_set_gravity", "Wv"},
    {"world_set_iterations", "Wii"},
    {"world_on_begin", "Wf"},
    {"world_on_end", "Wf"},
    {"world_on_presolve", "Wf"},
    {"world_ray_cast", "Wvv"},
    {"world_ray_cast_all", "Wvv"},
    {"world_query_box", "Wr"},
    {"world_draw", "Wl"},
    {"world_add_body", "Wtvn"},
    {"world_add_joint", "WkBBo"},
    {"body_set_position", "Bv"},
    {"body_set_velocity", "Bv"},
    {"body_apply_force", "Bvv"},
    {"body_apply_impulse", "Bvv"},
    {"body_apply_torque", "Bn"},
    {"body_apply_angular_impulse", "Bn"},
    {"body_add_circle", "Bvno"},
    {"body_add_box", "Bvnno"},
    {"body_add_polygon", "Bpo"},
    {"body_add_edge", "Bvvo"},
    {"body_add_chain", "Bcbo"},
    {"shape_test_point", "Sv"},
    {"joint_set_target", "Jv"},
};

const double AWKWARD[] = {0,
                          -0.0,
                          1,
                          -1,
                          0.5,
                          2,
                          10,
                          -10,
                          30,
                          100,
                          1e3,
                          -1e4,
                          1e5,
                          1e7,
                          1e9,
                          -1e9,
                          1e9 + 1,
                          2e9,
                          1e30,
                          1e300,
                          -1e300,
                          1e-30,
                          1e-300,
                          1e-3,
                          0.01,
                          4e-3,
                          1e-5,
                          1e-6,
                          1e-38,
                          1e-44,
                          60,
                          1.0 / 60,
                          1.0 / 30,
                          8,
                          9,
                          65535,
                          65536,
                          4096,
                          NaN,
                          INF,
                          -INF,
                          2147483648.0,
                          9007199254740993.0};
const char* const BODY_TYPES[] = {"static", "kinematic", "dynamic", "floating"};
const char* const JOINT_KINDS[] = {"revolute", "distance", "prismatic", "weld", "wheel", "rope", "mouse", "gear"};
// Option fields of every kind of object.
const char* const FIELDS[] = {
    "density",       "friction",    "restitution", "sensor",        "category",  "mask",          "angle",
    "anchor",        "anchor_b",    "axis",        "length",        "collide",   "lower",         "upper",
    "motor_enabled", "motor_speed", "max_motor",   "limit_enabled", "frequency", "damping_ratio", "max_force"};

template <typename T, size_t N> constexpr size_t count_of(const T (&)[N]) { return N; }

struct Fuzz {
    const uint8_t* p;
    size_t n;
    lua_State* L;
    int depth;
    int next[KINDS];                 // the pool slot the next handle of each kind takes
    std::vector<std::string> names;  // the module's functions, sorted
    std::vector<std::string> sigs;   // their arguments

    uint8_t byte() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    double number() {
        uint8_t b = byte();
        if (b < count_of(AWKWARD)) return AWKWARD[b];
        return ((double)b - 148) * (1 + byte() / 8.0);  // an ordinary value of -1200 to 1200
    }
};
Fuzz g;

// Registry slots: the handles kept (an array of KINDS * KEEP), the
// callbacks, the module table, the method caller and the coroutine caller.
int g_pool, g_callbacks, g_module, g_method, g_coroutine;

void push_ref(int ref) { lua_rawgeti(g.L, LUA_REGISTRYINDEX, ref); }

void push_vec(double x, double y) { sovra_push_vec2(g.L, x, y); }

void push_kept(int kind) {
    push_ref(g_pool);
    int kept = std::clamp(g.next[kind], 1, KEEP);  // the slots filled so far
    lua_rawgeti(g.L, -1, kind * KEEP + g.byte() % kept + 1);
    lua_remove(g.L, -2);
}

// Keeps the value at idx when it is a physics handle, in the next slot of
// its kind; tables (ray hits, query results) are searched one level down.
void keep(int idx, int level = 0) {
    lua_State* L = g.L;
    idx = idx < 0 ? lua_gettop(L) + idx + 1 : idx;
    if (lua_type(L, idx) == LUA_TTABLE && level < 2) {
        lua_pushnil(L);
        while (lua_next(L, idx)) {
            keep(-1, level + 1);
            lua_pop(L, 1);
        }
        return;
    }
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return;
    for (int k = 0; k < KINDS; ++k) {
        luaL_getmetatable(L, KIND_MT[k]);
        bool same = lua_rawequal(L, -1, -2);
        lua_pop(L, 1);
        if (!same) continue;
        push_ref(g_pool);
        lua_pushvalue(L, idx);
        lua_rawseti(L, -2, k * KEEP + g.next[k]++ % KEEP + 1);
        lua_pop(L, 1);
        break;
    }
    lua_pop(L, 1);
}

// Corners of a polygon or chain: scattered, on a circle, on a line, or all
// at one point, with now and then an entry that is not a vec2.
void push_corners(uint32_t count) {
    lua_State* L = g.L;
    uint8_t form = g.byte() % 4;
    double cx = g.number(), cy = g.number(), r = g.number();
    lua_createtable(L, (int)count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        double t = 2 * M_PI * i / count;
        switch (form) {
            case 0: push_vec(g.number(), g.number()); break;
            case 1: push_vec(cx + r * cos(t), cy + r * sin(t)); break;
            case 2: push_vec(cx + r * i, cy + r * i * 0.5); break;
            default: push_vec(cx, cy); break;
        }
        if (count <= 10 && g.byte() == 0xFF) {
            lua_pop(L, 1);
            lua_pushnumber(L, g.number());
        }
        lua_rawseti(L, -2, (int)i + 1);
    }
}

void push_any();

// One value of the type the letter asks for.
void push_typed(char type) {
    lua_State* L = g.L;
    switch (type) {
        case 'W': push_kept(0); break;
        case 'B': push_kept(1); break;
        case 'S': push_kept(2); break;
        case 'J': push_kept(3); break;
        case 'n': lua_pushnumber(L, g.number()); break;
        case 'v': {
            double x = g.number();
            push_vec(x, g.number());
            break;
        }
        case 'r': {
            double a = g.number(), b = g.number(), c = g.number();
            sovra_push_rect(L, a, b, c, g.number());
            break;
        }
        case 't': lua_pushstring(L, BODY_TYPES[g.byte() % count_of(BODY_TYPES)]); break;
        case 'k': lua_pushstring(L, JOINT_KINDS[g.byte() % count_of(JOINT_KINDS)]); break;
        case 'p': push_corners(g.byte() % 11); break;
        case 'c': {
            // Not 4096: a long chain under big shapes of many fixtures makes
            // Box2D's pair finding take minutes a step (it scans a body's
            // contacts for each new pair), which is its cost, not a fault.
            static const uint32_t COUNTS[] = {0, 1, 2, 3, 4, 7, 16, 40, 4097};
            push_corners(COUNTS[g.byte() % count_of(COUNTS)]);
            break;
        }
        case 'o': {
            lua_newtable(L);
            for (uint8_t i = 0, m = g.byte() % 5; i < m; ++i) {
                const char* field = FIELDS[g.byte() % count_of(FIELDS)];
                push_typed("nvbx?"[g.byte() % 5]);
                lua_setfield(L, -2, field);
            }
            break;
        }
        case 'f': {
            uint8_t b = g.byte() % (CALLBACKS + 1);
            if (b == CALLBACKS) {
                lua_pushnil(L);
                break;
            }
            push_ref(g_callbacks);
            lua_rawgeti(L, -1, b + 1);
            lua_remove(L, -2);
            break;
        }
        case 'b': lua_pushboolean(L, g.byte() & 1); break;
        case 'i': {
            static const double COUNTS[] = {1, 2, 3, 8, 9, 100, 101, 0, -1, 1.5, NaN, INF, 2147483648.0};
            lua_pushnumber(L, COUNTS[g.byte() % count_of(COUNTS)]);
            break;
        }
        case 'l': lua_pushnumber(L, (double)(g.byte() % 20) - 2); break;
        case 'x': {
            uint8_t b = g.byte() % 3;
            if (b == 0)
                lua_pushnumber(L, g.number());
            else if (b == 1)
                lua_pushboolean(L, g.byte() & 1);
            else
                push_typed('t');
            break;
        }
        default: push_any(); break;
    }
}

// A value of any type: often a handle of some kind, or the wrong thing.
void push_any() {
    lua_State* L = g.L;
    switch (g.byte() % 8) {
        case 0: lua_pushnil(L); break;
        case 1: lua_newtable(L); break;
        case 2: lua_pushstring(L, "1"); break;
        case 3: push_typed('v'); break;
        case 4: push_typed('f'); break;
        default: push_kept(g.byte() % KINDS); break;
    }
}

void run_ops(int count);

// The callbacks' work: keeps the shapes they are given, runs a few calls,
// then returns a value (or raises an error) the input picks.
int l_callback(lua_State* L) {
    lua_State* caller = g.L;
    g.L = L;  // a coroutine's callbacks run on its own stack
    for (int i = 1; i <= lua_gettop(L); ++i) keep(i);
    if (g.depth < MAX_DEPTH) {
        ++g.depth;
        run_ops(g.byte() % 4);
        --g.depth;
    }
    g.L = caller;
    switch (g.byte() % 5) {
        case 0: lua_pushboolean(L, 0); return 1;
        case 1: lua_pushboolean(L, 1); return 1;
        case 2: lua_pushnumber(L, 0); return 1;
        case 3: return luaL_error(L, "a callback failed");
        default: return 0;
    }
}

// Callbacks as scripts write them: plain, failing after the work, failing
// with a value that is not a string, refusing every contact, and yielding;
// then the caller of methods and the caller in a coroutine.
const char PRELUDE[] =
    "local run = ...\n"
    "return {\n"
    "  function(...) return run(...) end,\n"
    "  function(...) run(...); error('callback error') end,\n"
    "  function(...) run(...); error({}) end,\n"
    "  function() return false end,\n"
    "  run,\n"
    "  function(...) return coroutine.yield(...) end,\n"
    "}, function(name, self, ...) return self[name](self, ...) end,\n"
    "function(f, ...) return coroutine.wrap(f)(...) end\n";

// One call: a function of the module, or the same as a method of its first
// argument, with the arguments of its signature (some left off, some of
// the wrong type, now and then one too many).
void call_one() {
    lua_State* L = g.L;
    const size_t fn = g.byte() % g.names.size();
    const std::string& sig = g.sigs[fn];
    uint8_t form = g.byte();
    int base = lua_gettop(L);
    bool method = form & 1, coroutine = (form & 0xE0) == 0xE0;
    if (coroutine) push_ref(g_coroutine);
    if (method) {
        push_ref(g_method);
        lua_pushstring(L, g.names[fn].c_str() + g.names[fn].find('_') + 1);
    } else {
        push_ref(g_module);
        lua_getfield(L, -1, g.names[fn].c_str());
        lua_remove(L, -2);
    }
    size_t nargs = sig.size();
    if (form & 2) nargs -= std::min<size_t>(nargs, g.byte() % 3);  // optional ones left off
    for (size_t i = 0; i < nargs; ++i) {
        if (g.byte() >= 0xF0)
            push_any();
        else
            push_typed(sig[i]);
    }
    if ((form & 0x1C) == 0x1C) {
        push_any();
        ++nargs;
    }
    if (lua_pcall(L, (int)nargs + (method ? 1 : 0) + (coroutine ? 1 : 0), LUA_MULTRET, 0) == 0)
        for (int i = base + 1; i <= lua_gettop(L); ++i) keep(i);
    lua_settop(L, base);
}

// require("physics") afresh; the module table's registry reference.
int require_physics() {
    lua_State* L = g.L;
    if (luaL_dostring(L, "package.loaded.physics = nil return require('physics')")) abort();
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

void run_ops(int count) {
    lua_State* L = g.L;
    for (int i = 0; i < count && g.n; ++i) {
        lua_checkstack(L, 64);
        switch (g.byte() % 16) {
            case 0:  // forgets a kept handle, then collects: its userdata goes
                push_ref(g_pool);
                lua_pushnil(L);
                lua_rawseti(L, -2, g.byte() % (KINDS * KEEP) + 1);
                lua_pop(L, 1);
                lua_gc(L, LUA_GCCOLLECT, 0);
                break;
            case 1:  // opens the module again, as a script clearing package.loaded does
                luaL_unref(L, LUA_REGISTRYINDEX, g_module);
                g_module = require_physics();
                break;
            default: call_one(); break;
        }
    }
}

// Reads the signature of each function of the module table at the top.
void read_module() {
    lua_State* L = g.L;
    g.names.clear();
    g.sigs.clear();
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        g.names.push_back(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    std::sort(g.names.begin(), g.names.end());
    static const char KIND_LETTER[] = {'W', 'B', 'S', 'J'};
    static const char* const PREFIX[] = {"world_", "body_", "shape_", "joint_"};
    for (const std::string& name : g.names) {
        std::string sig;
        for (const Signature& s : SIGNATURES)
            if (name == s.name) sig = s.args;
        for (int k = 0; k < KINDS && sig.empty(); ++k)
            if (name.rfind(PREFIX[k], 0) == 0)
                sig = std::string(1, KIND_LETTER[k]) + (name.find("_set_") != std::string::npos ? "x" : "");
        g.sigs.push_back(sig);
    }
}

void abort_on_fatal(const char*) { abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sovra_init();
    fatal_error_set_hook(abort_on_fatal);  // a fatal error is a finding
    lua_State* L = sovra_state();
    g.p = data;
    g.n = size;
    g.L = L;
    g.depth = 0;
    std::fill(g.next, g.next + KINDS, 0);

    g_module = require_physics();
    if (g.names.empty()) {
        push_ref(g_module);
        read_module();
        lua_pop(L, 1);
    }
    lua_createtable(L, KINDS * KEEP, 0);
    g_pool = luaL_ref(L, LUA_REGISTRYINDEX);
    if (luaL_loadbuffer(L, PRELUDE, sizeof PRELUDE - 1, "=fuzz")) abort();
    lua_pushcfunction(L, l_callback);
    if (lua_pcall(L, 1, 3, 0)) abort();
    g_coroutine = luaL_ref(L, LUA_REGISTRYINDEX);
    g_method = luaL_ref(L, LUA_REGISTRYINDEX);
    g_callbacks = luaL_ref(L, LUA_REGISTRYINDEX);

    while (g.n) run_ops(1);
    sovra_close();
    return 0;
}
