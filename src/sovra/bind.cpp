/*
 * Moves values between the Lua stack and the engine's types, and turns unusable script input into
 * Lua errors. Reading has two layers: the sovra_get_ functions answer false for a value of the
 * wrong shape, and the bind_ wrappers over them turn that false into an error naming the argument,
 * with bind_describe saying what was found. Those errors meet in arg_error, which adds the script
 * position and leaves through lua_error, so nothing after such a call runs. Handles pass two
 * checks, first the metatable and then the state of the object. The push functions look metatables
 * up by registry name, so a metatable must be registered before values that carry it are pushed.
 */
#include "sovra/bind.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/log.h"

void bind_error(lua_State* L, const char* fmt, ...) {
    // Longer messages are cut at 511 characters. The stack buffer may be left behind by lua_error
    // because lua_pushstring makes Lua's own copy first.
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    lua_pushstring(L, msg);
    lua_error(L);
    __builtin_unreachable();
}

namespace {

// "<where><text>: <detail>", or "<where><text>" when fmt is null.
[[noreturn]] void arg_error(lua_State* L, const char* text_fmt, const char* name, const char* fmt, va_list ap) {
    char text[160], detail[320];
    snprintf(text, sizeof text, text_fmt, name);
    // Pushes the position as a string, empty when Lua has none, so exactly two strings are on top
    // for the lua_concat below.
    luaL_where(L, 1);
    if (fmt) {
        vsnprintf(detail, sizeof detail, fmt, ap);
        lua_pushfstring(L, "%s: %s", text, detail);
    } else {
        lua_pushstring(L, text);
    }
    lua_concat(L, 2);
    lua_error(L);
    __builtin_unreachable();
}

// Turns a plain argument list into the va_list that arg_error takes, so callers can pass a ready
// detail format or null for none.
[[noreturn]] void text_error(lua_State* L, const char* text_fmt, const char* name, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    arg_error(L, text_fmt, name, fmt, ap);
}

}  // namespace

void bind_arg_error(lua_State* L, const BindFn& fn, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    arg_error(L, fn.bad, fn.name, fmt, ap);
}

void bind_bad_argument(lua_State* L, const BindFn& fn) { text_error(L, fn.bad, fn.name, nullptr); }

void bind_bad_argument(lua_State* L, const BindFn& fn, int idx, const char* expected) {
    bind_arg_error(L, fn, "argument %d must be %s, got %s", idx, expected, bind_describe(L, idx));
}

void bind_wrong_args(lua_State* L, const BindFn& fn, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    arg_error(L, fn.wrong, fn.name, fmt, ap);
}

int bind_nargs(lua_State* L, int lo, int hi, const BindFn& fn) {
    int n = lua_gettop(L);
    if (n >= lo && n <= hi) return n;
    // bind_wrong_args does not return, so these lines work as an if/else chain. With lo 2, hi 3
    // and four arguments the second one raises "got 4, expected 2 or 3".
    if (lo == hi) bind_wrong_args(L, fn, "got %d, expected %d", n, lo);
    if (hi == lo + 1) bind_wrong_args(L, fn, "got %d, expected %d or %d", n, lo, hi);
    bind_wrong_args(L, fn, "got %d, expected %d to %d", n, lo, hi);
}

const char* bind_describe(lua_State* L, int idx) {
    // Tests the exact type, as lua_isnumber would also accept the string "16" and the message
    // would then hide that a string was passed.
    if (lua_type(L, idx) == LUA_TNUMBER) {
        // A number is shown as itself: "got 16" says more than "got number".
        static thread_local char buf[32];
        snprintf(buf, sizeof buf, "%.14g", lua_tonumber(L, idx));
        return buf;
    }
    if (lua_istable(L, idx) && lua_getmetatable(L, idx)) {
        static const struct {
            const char* mt;
            const char* name;
        } kinds[] = {{MT_VEC2, "vec2"}, {MT_RECT, "rect"}, {MT_RGBA, "rgba"}, {MT_HSVA, "hsva"}};
        for (const auto& k : kinds) {
            luaL_getmetatable(L, k.mt);
            // The value's metatable is now at -2 and the named one at -1. Raw equality compares
            // identity and runs no __eq metamethod.
            bool same = lua_rawequal(L, -1, -2);
            lua_pop(L, 1);
            if (same) {
                lua_pop(L, 1);
                return k.name;
            }
        }
        lua_pop(L, 1);
    }
    if (lua_type(L, idx) == LUA_TUSERDATA && lua_getmetatable(L, idx)) {
        lua_getfield(L, -1, "__kind");
        const char* kind = lua_tostring(L, -1);
        static thread_local char buf[32];
        // The text is copied before the pop because Lua owns the string and may collect it once it
        // is off the stack. Names are cut at 31 characters.
        snprintf(buf, sizeof buf, "%s", kind ? kind : luaL_typename(L, idx));
        lua_pop(L, 2);
        return buf;
    }
    return luaL_typename(L, idx);
}

float bind_float(lua_State* L, int idx) { return (float)luaL_checknumber(L, idx); }

float bind_number(lua_State* L, int idx, const BindFn& fn) {
    if (lua_type(L, idx) != LUA_TNUMBER) bind_bad_argument(L, fn, idx, "a number");
    return (float)lua_tonumber(L, idx);
}

// Only the argument count decides: an explicit nil at idx counts as given and raises the number
// error instead of yielding def.
float bind_opt_float(lua_State* L, int idx, float def) { return lua_gettop(L) >= idx ? bind_float(L, idx) : def; }

int32_t bind_int32(lua_State* L, int idx) {
    lua_Integer v = luaL_checkinteger(L, idx);
    // The limits are compared in the wider type before narrowing, so with a 64-bit lua_Integer
    // 3000000000 becomes 2147483647 rather than a negative number.
    if (v < (lua_Integer)INT32_MIN) return INT32_MIN;
    if (v > (lua_Integer)INT32_MAX) return INT32_MAX;
    return (int32_t)v;
}

lua_Integer bind_int_range(lua_State* L, int idx, lua_Integer lo, lua_Integer hi, const char* what, const BindFn& fn) {
    lua_Integer v = luaL_checkinteger(L, idx);
    if (v < lo || v > hi)
        bind_arg_error(L, fn, "argument %d must be %s from %lld to %lld, got %s", idx, what, (long long)lo,
                       (long long)hi, bind_describe(L, idx));
    return v;
}

uint32_t bind_layer(lua_State* L, int idx, const BindFn& fn) {
    // The range check comes before the cast, so -1 is refused instead of turning into a huge
    // unsigned layer.
    return (uint32_t)bind_int_range(L, idx, 0, LAYER_COUNT - 1, "a layer", fn);
}

namespace {

// The readers run once per drawn sprite: they push every element first
// and pop them together, which saves an interpreter call per element.
bool get_elements(lua_State* L, int idx, int count, float* out) {
    // The exact length tells a vec2 (2) from a rect (4); the metatable is not looked at, so plain
    // tables are accepted too.
    if (!lua_istable(L, idx) || (int)lua_objlen(L, idx) != count) return false;
    // The pushes below would shift what a negative index refers to, so it is made absolute first:
    // with five values on the stack, -1 becomes 5.
    if (idx < 0) idx = lua_gettop(L) + idx + 1;
    for (int i = 0; i < count; ++i) lua_rawgeti(L, idx, i + 1);
    // The first element pushed lies deepest: with count 4, i = 0 reads slot -4 and i = 3 reads
    // slot -1. An element that is not convertible to a number reads as 0.
    for (int i = 0; i < count; ++i) out[i] = (float)lua_tonumber(L, i - count);
    lua_pop(L, count);
    return true;
}

// Unlike get_elements this checks every element but not the length: a missing element is nil and
// raises, while extra ones are ignored.
void check_elements(lua_State* L, int idx, int count, float* out) {
    luaL_checktype(L, idx, LUA_TTABLE);
    for (int i = 0; i < count; ++i) {
        lua_rawgeti(L, idx, i + 1);
        if (!lua_isnumber(L, -1)) luaL_argerror(L, idx, "number expected in table");
        out[i] = (float)lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
}

void push_elements(lua_State* L, const double* v, int count, const char* mt) {
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        lua_pushnumber(L, v[i]);
        lua_rawseti(L, -2, i + 1);
    }
    luaL_getmetatable(L, mt);
    lua_setmetatable(L, -2);
}

void push_fields(lua_State* L, const char* names, const double* v, const char* mt) {
    lua_createtable(L, 0, 4);
    for (int i = 0; i < 4; ++i) {
        // Each letter of names becomes a one-character key, so names must have four letters in the
        // same order as v.
        char key[2] = {names[i], 0};
        lua_pushnumber(L, v[i]);
        lua_setfield(L, -2, key);
    }
    luaL_getmetatable(L, mt);
    lua_setmetatable(L, -2);
}

}  // namespace

void bind_stack_check(lua_State* L, int want, const char* what) {
    int top = lua_gettop(L);
    if (top != want) fatal_error("Script stack unbalanced after %s: top %d where %d was expected", what, top, want);
}

// Writes both elements through a pointer to x, which relies on x and y being adjacent floats in
// that order. The rect reader relies on the same for its four fields from left on.
bool sovra_get_vec2(lua_State* L, int idx, Vec2* out) { return get_elements(L, idx, 2, &out->x); }

bool sovra_get_rect(lua_State* L, int idx, Rect* out) { return get_elements(L, idx, 4, &out->left); }

// lrintf, inline: every drawing call packs a colour, and the library call
// costs more than the rest of the packing. On x86-64 glibc's lrintf is this
// one instruction (rounding in the current mode, 0x8000000000000000 for NaN
// and for what does not fit).
inline long round_float(float f) {
#if defined(__x86_64__)
    return _mm_cvtss_si64(_mm_set_ss(f));
#else
    return lrintf(f);
#endif
}

Color bind_pack_color(double r, double g, double b, double a) {
    const double v[4] = {r, g, b, a};
    Color c = 0;
    // Channels wrap instead of clamping: 2.0 gives 510, and 510 & 255 is 254. In the default
    // rounding mode 0.5 gives 127.5 and rounds to 128, so (1, 0.5, 0, 1) packs to 0xFF0080FF.
    for (int i = 0; i < 4; ++i) c |= ((uint32_t)round_float((float)(v[i] * 255.0)) & 255u) << (8 * i);
    return c;
}

bool sovra_get_color(lua_State* L, int idx, Color* out) {
    if (!lua_istable(L, idx)) return false;
    if (idx < 0) idx = lua_gettop(L) + idx + 1;
    static const char* names[4] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i) lua_getfield(L, idx, names[i]);
    double v[4];
    bool ok = true;
    // Stops at the first channel that is not a number, leaving later entries of v unset; they are
    // read only when ok is still true, and *out is otherwise untouched.
    for (int i = 0; i < 4 && ok; ++i) {
        ok = lua_isnumber(L, i - 4);
        v[i] = lua_tonumber(L, i - 4);
    }
    lua_pop(L, 4);
    if (ok) *out = bind_pack_color(v[0], v[1], v[2], v[3]);
    return ok;
}

Vec2 bind_vec2(lua_State* L, int idx, const BindFn& fn) {
    Vec2 v;
    if (!sovra_get_vec2(L, idx, &v)) bind_bad_argument(L, fn, idx, "a vec2");
    return v;
}

Rect bind_rect(lua_State* L, int idx, const BindFn& fn) {
    Rect r;
    if (!sovra_get_rect(L, idx, &r)) bind_bad_argument(L, fn, idx, "a rect");
    return r;
}

Color bind_color(lua_State* L, int idx, const BindFn& fn) {
    Color c;
    if (!sovra_get_color(L, idx, &c)) bind_bad_argument(L, fn, idx, "a colour");
    return c;
}

bool sovra_get_dest(lua_State* L, int idx, Rect* out) {
    Vec2 v;
    // The two readers demand different lengths, so a value can match only one of them.
    if (sovra_get_vec2(L, idx, &v)) {
        *out = Rect{v.x, v.y, 0.0f, 0.0f};
        return true;
    }
    return sovra_get_rect(L, idx, out);
}

Rect bind_dest(lua_State* L, int idx, const BindFn& fn) {
    Rect r;
    if (!sovra_get_dest(L, idx, &r)) bind_bad_argument(L, fn, idx, "a vec2 or rect");
    return r;
}

int bind_tail(lua_State* L, int first, int max_numbers, float* numbers, Color* colour, const BindFn& fn) {
    int n = lua_gettop(L), i = first, count = 0;
    // Stops at the first value that is not a number or when the slots are full, leaving i at the
    // place where a colour may stand.
    for (; i <= n && count < max_numbers && lua_type(L, i) == LUA_TNUMBER; ++i)
        numbers[count++] = (float)lua_tonumber(L, i);
    // The wording follows the slots left: with max_numbers 2 and one number read, a number would
    // still have been accepted here; after two, only a colour.
    if (i <= n && !sovra_get_color(L, i, colour))
        bind_bad_argument(L, fn, i, count < max_numbers ? "a number or colour" : "a colour");
    // Without a colour i is n + 1, and with a colour as the last argument i equals n, so i < n
    // means something follows the colour.
    if (i < n)
        bind_arg_error(L, fn, "argument %d: nothing may follow the colour in argument %d, got %s", i + 1, i,
                       bind_describe(L, i + 1));
    return count;
}

Vec2 bind_check_vec2(lua_State* L, int idx) {
    Vec2 v;
    check_elements(L, idx, 2, &v.x);
    return v;
}

Rect bind_check_rect(lua_State* L, int idx) {
    Rect r;
    check_elements(L, idx, 4, &r.left);
    return r;
}

void sovra_push_vec2(lua_State* L, double x, double y) {
    const double v[2] = {x, y};
    push_elements(L, v, 2, MT_VEC2);
}

void sovra_push_rect(lua_State* L, double l, double t, double r, double b) {
    const double v[4] = {l, t, r, b};
    push_elements(L, v, 4, MT_RECT);
}

void sovra_push_rgba(lua_State* L, double r, double g, double b, double a) {
    const double v[4] = {r, g, b, a};
    push_fields(L, "rgba", v, MT_RGBA);
}

void sovra_push_hsva(lua_State* L, double h, double s, double v, double a) {
    const double c[4] = {h, s, v, a};
    push_fields(L, "hsva", c, MT_HSVA);
}

void bind_set_callback(lua_State* L, int idx, int* ref) {
    // Checked before the old reference is released, so a wrong type leaves the current callback in
    // place.
    if (!lua_isnil(L, idx) && !lua_isfunction(L, idx)) bind_error(L, "wrong callback type");
    if (*ref != LUA_NOREF && *ref != LUA_REFNIL) luaL_unref(L, LUA_REGISTRYINDEX, *ref);
    *ref = LUA_NOREF;
    if (lua_isfunction(L, idx)) {
        // luaL_ref pops the value it stores, so a copy is pushed and the argument itself stays on
        // the stack.
        lua_pushvalue(L, idx);
        *ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

bool bind_push_callback(lua_State* L, int ref) {
    if (ref == LUA_NOREF || ref == LUA_REFNIL) {
        // One value is pushed in both cases, so the caller's stack grows by one whatever the
        // result.
        lua_pushnil(L);
        return false;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    return true;
}

void bind_register_module(lua_State* L, const char* name, const luaL_Reg* reg) {
    luaL_register(L, name, reg);
    // luaL_register leaves the module table on the stack; popping it keeps the call balanced.
    lua_pop(L, 1);
}

void bind_preload(lua_State* L, const char* name, lua_CFunction open) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, open);
    lua_setfield(L, -2, name);
    lua_pop(L, 2);
}

void bind_set_constants(lua_State* L, const BindConst* consts) {
    // The array ends at an entry whose name is null. The target table stays on top of the stack
    // afterwards.
    for (; consts->name; ++consts) {
        lua_pushnumber(L, consts->value);
        lua_setfield(L, -2, consts->name);
    }
}

void bind_new_metatable(lua_State* L, const char* mt, const luaL_Reg* entries) {
    // If mt is already registered, luaL_newmetatable pushes the existing table, and the entries
    // are then added to that one.
    luaL_newmetatable(L, mt);
    if (entries) luaL_register(L, nullptr, entries);
    lua_pop(L, 1);
}

void bind_push_handle(lua_State* L, Handle h, const BindHandleKind& kind) { bind_push_udata(L, h, kind.mt); }

bool bind_is_handle(lua_State* L, int idx, const BindHandleKind& kind, Handle* out) {
#ifdef ZORVEK_LUAJIT
    // One call into the interpreter instead of five: every handle read
    // comes this way.
    void* p = luaL_testudata(L, idx, kind.mt);
    if (!p) return false;
#else
    void* p = lua_touserdata(L, idx);
    if (!p || !lua_getmetatable(L, idx)) return false;
    luaL_getmetatable(L, kind.mt);
    // Comparing metatables is what proves the userdata holds a Handle of this kind; without it the
    // copy below could read another type's bytes.
    bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    if (!same) return false;
#endif
    memcpy(out, p, sizeof(Handle));
    return true;
}

Handle bind_handle_any(lua_State* L, int idx, const BindHandleKind& kind, const BindFn& fn) {
    Handle h;
    if (!bind_is_handle(L, idx, kind, &h))
        text_error(L, BIND_BAD_HANDLE, fn.name, "argument %d must be a%s %s, got %s", idx,
                   strchr("aeiou", kind.name[0]) ? "n" : "", kind.name, bind_describe(L, idx));
    return h;
}

void bind_handle_error(lua_State* L, const BindHandleKind& kind, const BindFn& fn, Handle h, HandleState st) {
    switch (st) {
    // text_error never returns, so no case falls into the next. Both live and never end at the
    // "does not exist" message.
    case HandleState::freed: text_error(L, BIND_BAD_HANDLE, fn.name, "%s %u was freed", kind.name, handle_slot(h));
    case HandleState::closed:
        text_error(L, BIND_BAD_HANDLE, fn.name, "%s %u was freed by %s", kind.name, handle_slot(h), kind.closer);
    case HandleState::live:
    case HandleState::never: break;
    }
    text_error(L, BIND_BAD_HANDLE, fn.name, "%s %u does not exist", kind.name, handle_slot(h));
}

Handle bind_handle(lua_State* L, int idx, const BindHandleKind& kind, const BindFn& fn) {
    // The kind must be settled before the state is asked for, since kind.state would otherwise be
    // given a handle belonging to another kind.
    Handle h = bind_handle_any(L, idx, kind, fn);
    HandleState st = kind.state(h);
    if (st != HandleState::live) bind_handle_error(L, kind, fn, h, st);
    return h;
}

void bind_new_handle_metatable(lua_State* L, const BindHandleKind& kind, const luaL_Reg* entries) {
    luaL_newmetatable(L, kind.mt);
    if (entries) luaL_register(L, nullptr, entries);
    // Set after the entries, so the kind's name replaces any "__kind" among them; bind_describe
    // reads this field.
    lua_pushstring(L, kind.name);
    lua_setfield(L, -2, "__kind");
    lua_pop(L, 1);
}
