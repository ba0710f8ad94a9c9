// The binding helper every script module uses: argument reading, the
// fixed error messages, typed userdata, registry callbacks and module
// registration.
#pragma once
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}
#include <cstring>

#include "base/types.h"

// Raises a script error with the formatted text and no position prefix.
[[noreturn]] void bind_error(lua_State* L, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "bad argument provided to <fn>".
[[noreturn]] void bind_bad_argument(lua_State* L, const char* fn);
// "wrong number of arguments provided to <fn>".
[[noreturn]] void bind_wrong_args(lua_State* L, const char* fn);
// Raises "wrong number of arguments provided to <fn>" unless the call has
// between lo and hi arguments; returns the count.
int bind_nargs(lua_State* L, int lo, int hi, const char* fn);

// Value readers: they never raise; false when the value is not of the kind.
bool sovra_get_vec2(lua_State* L, int idx, Vec2* out);
bool sovra_get_rect(lua_State* L, int idx, Rect* out);
bool sovra_get_color(lua_State* L, int idx, Color* out);
// Readers that raise "bad argument provided to <fn>" on failure.
Vec2 bind_vec2(lua_State* L, int idx, const char* fn);
Rect bind_rect(lua_State* L, int idx, const char* fn);
Color bind_color(lua_State* L, int idx, const char* fn);
// Element-wise readers that require a table of numbers (standard errors).
Vec2 bind_check_vec2(lua_State* L, int idx);
Rect bind_check_rect(lua_State* L, int idx);

void sovra_push_vec2(lua_State* L, double x, double y);
void sovra_push_rect(lua_State* L, double l, double t, double r, double b);
void sovra_push_rgba(lua_State* L, double r, double g, double b, double a);
void sovra_push_hsva(lua_State* L, double h, double s, double v, double a);

// Typed userdata: a full userdata holding one T, with a registry
// metatable. bind_check_udata raises the standard argument error naming
// the metatable when the value is something else.
template <typename T>
T* bind_push_udata(lua_State* L, const T& value, const char* mt) {
    T* p = static_cast<T*>(lua_newuserdata(L, sizeof(T)));
    memcpy(static_cast<void*>(p), &value, sizeof(T));
    luaL_getmetatable(L, mt);
    lua_setmetatable(L, -2);
    return p;
}
template <typename T>
T* bind_check_udata(lua_State* L, int idx, const char* mt) {
    return static_cast<T*>(luaL_checkudata(L, idx, mt));
}

// Stores the function at idx as a registry reference in *ref, releasing the
// previous one; nil clears it; anything else raises "wrong callback type".
void bind_set_callback(lua_State* L, int idx, int* ref);
// Pushes the callback of ref (nil when none); true when there is one.
bool bind_push_callback(lua_State* L, int ref);

// Creates (or fills) the global table `name` with the functions of reg.
void bind_register_module(lua_State* L, const char* name, const luaL_Reg* reg);
// Makes require(name) open a module that has no global: adds open to
// package.preload[name]. open builds the module table and returns it.
void bind_preload(lua_State* L, const char* name, lua_CFunction open);
// Sets numeric constants in the table at the top of the stack.
struct BindConst {
    const char* name;
    double value;
};
void bind_set_constants(lua_State* L, const BindConst* consts);
// Creates the registry metatable mt (with its entries, which may be null).
void bind_new_metatable(lua_State* L, const char* mt, const luaL_Reg* entries);
