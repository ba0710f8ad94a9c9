#include "sovra/bind.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

void bind_error(lua_State* L, const char* fmt, ...) {
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    lua_pushstring(L, msg);
    lua_error(L);
    __builtin_unreachable();
}

void bind_bad_argument(lua_State* L, const char* fn) { bind_error(L, "bad argument provided to %s", fn); }

void bind_wrong_args(lua_State* L, const char* fn) { bind_error(L, "wrong number of arguments provided to %s", fn); }

int bind_nargs(lua_State* L, int lo, int hi, const char* fn) {
    int n = lua_gettop(L);
    if (n < lo || n > hi) bind_wrong_args(L, fn);
    return n;
}

namespace {

bool get_elements(lua_State* L, int idx, int count, float* out) {
    if (!lua_istable(L, idx) || (int)lua_objlen(L, idx) != count) return false;
    for (int i = 0; i < count; ++i) {
        lua_rawgeti(L, idx, i + 1);
        out[i] = (float)lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
    return true;
}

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
        char key[2] = {names[i], 0};
        lua_pushnumber(L, v[i]);
        lua_setfield(L, -2, key);
    }
    luaL_getmetatable(L, mt);
    lua_setmetatable(L, -2);
}

}  // namespace

bool sovra_get_vec2(lua_State* L, int idx, Vec2* out) { return get_elements(L, idx, 2, &out->x); }

bool sovra_get_rect(lua_State* L, int idx, Rect* out) { return get_elements(L, idx, 4, &out->left); }

bool sovra_get_color(lua_State* L, int idx, Color* out) {
    if (!lua_istable(L, idx)) return false;
    static const char* names[4] = {"r", "g", "b", "a"};
    Color c = 0;
    for (int i = 0; i < 4; ++i) {
        lua_getfield(L, idx, names[i]);
        bool ok = lua_isnumber(L, -1);
        double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        if (!ok) return false;
        c |= ((uint32_t)lrintf((float)(v * 255.0)) & 255u) << (8 * i);
    }
    *out = c;
    return true;
}

Vec2 bind_vec2(lua_State* L, int idx, const char* fn) {
    Vec2 v;
    if (!sovra_get_vec2(L, idx, &v)) bind_bad_argument(L, fn);
    return v;
}

Rect bind_rect(lua_State* L, int idx, const char* fn) {
    Rect r;
    if (!sovra_get_rect(L, idx, &r)) bind_bad_argument(L, fn);
    return r;
}

Color bind_color(lua_State* L, int idx, const char* fn) {
    Color c;
    if (!sovra_get_color(L, idx, &c)) bind_bad_argument(L, fn);
    return c;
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
    push_elements(L, v, 2, "_vec2.mt");
}

void sovra_push_rect(lua_State* L, double l, double t, double r, double b) {
    const double v[4] = {l, t, r, b};
    push_elements(L, v, 4, "_rect.mt");
}

void sovra_push_rgba(lua_State* L, double r, double g, double b, double a) {
    const double v[4] = {r, g, b, a};
    push_fields(L, "rgba", v, "_color_rgba.mt");
}

void sovra_push_hsva(lua_State* L, double h, double s, double v, double a) {
    const double c[4] = {h, s, v, a};
    push_fields(L, "hsva", c, "_color_hsva.mt");
}

void bind_set_callback(lua_State* L, int idx, int* ref) {
    if (!lua_isnil(L, idx) && !lua_isfunction(L, idx)) bind_error(L, "wrong callback type");
    if (*ref != LUA_NOREF && *ref != LUA_REFNIL) luaL_unref(L, LUA_REGISTRYINDEX, *ref);
    *ref = LUA_NOREF;
    if (lua_isfunction(L, idx)) {
        lua_pushvalue(L, idx);
        *ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

bool bind_push_callback(lua_State* L, int ref) {
    if (ref == LUA_NOREF || ref == LUA_REFNIL) {
        lua_pushnil(L);
        return false;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    return true;
}

void bind_register_module(lua_State* L, const char* name, const luaL_Reg* reg) {
    luaL_register(L, name, reg);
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
    for (; consts->name; ++consts) {
        lua_pushnumber(L, consts->value);
        lua_setfield(L, -2, consts->name);
    }
}

void bind_new_metatable(lua_State* L, const char* mt, const luaL_Reg* entries) {
    luaL_newmetatable(L, mt);
    if (entries) luaL_register(L, nullptr, entries);
    lua_pop(L, 1);
}
