// The binding helper every script module uses: argument reading, the
// fixed error messages, typed userdata, registry callbacks and module
// registration.
#pragma once
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}
#include <cstring>

#include "base/handle.h"
#include "base/types.h"

// Metatable names of the script value types and of every engine handle
// userdata; modules use these, never their own spelling.
constexpr const char* MT_VEC2 = "_vec2.mt";
constexpr const char* MT_RECT = "_rect.mt";
constexpr const char* MT_RGBA = "_color_rgba.mt";
constexpr const char* MT_HSVA = "_color_hsva.mt";
constexpr const char* MT_TEX = "_TexHandle.mt";
constexpr const char* MT_FONT = "_FontHandle.mt";
constexpr const char* MT_SPR = "_SprHandle.mt";
constexpr const char* MT_TILEMAP = "_TilemapHandle.mt";
constexpr const char* MT_ANIM = "_AnimHandle.mt";
constexpr const char* MT_CANVAS = "_CanvasHandle.mt";
constexpr const char* MT_SHADER = "_ShaderHandle.mt";
constexpr const char* MT_SOUND = "_SoundHandle.mt";
constexpr const char* MT_SOURCE = "_SourceHandle.mt";
constexpr const char* MT_CDWORLD = "_CDWorld.mt";
constexpr const char* MT_CDOBJ = "_CDObj.mt";
constexpr const char* MT_TWEAKABLES = "_Tweakables.mt";
constexpr const char* MT_TWVAR = "_TwVar.mt";
constexpr const char* MT_PHYS_WORLD = "_PhysWorld.mt";
constexpr const char* MT_PHYS_BODY = "_PhysBody.mt";
constexpr const char* MT_PHYS_SHAPE = "_PhysShape.mt";
constexpr const char* MT_PHYS_JOINT = "_PhysJoint.mt";

// Raises a script error with the formatted text and no position prefix:
// the fixed messages that are not about one argument ("video already
// initialized", "wrong callback type", ...).
[[noreturn]] void bind_error(lua_State* L, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A binding function as its argument errors name it. `bad` and `wrong`
// are the formats of its bad-argument and wrong-count texts, %s standing
// for the name. Most functions use the common forms; a few modules have
// their own ("bad arguments to %s" for both, or a text without the name
// such as "bad layer").
constexpr const char* BIND_BAD_ARGUMENT = "bad argument provided to %s";
constexpr const char* BIND_WRONG_COUNT = "wrong number of arguments provided to %s";
struct BindFn {
    const char* name;
    const char* bad;
    const char* wrong;
    constexpr BindFn(const char* n, const char* b = BIND_BAD_ARGUMENT, const char* w = BIND_WRONG_COUNT)
        : name(n), bad(b), wrong(w) {}
    // A function whose argument errors all read `text` (a format like bad).
    static constexpr BindFn one_text(const char* n, const char* text) { return BindFn(n, text, text); }
};

// Argument errors all have one form: the script position of the call (as
// luaL_where gives it, "main.lua:12: "), the function's fixed text, then
// ": " and what was wrong:
//   main.lua:12: bad argument provided to video.draw_rect: argument 3 must be a rect, got string
// bind_arg_error formats the detail after the bad-argument text,
// bind_wrong_args after the wrong-count text; bind_bad_argument says which
// argument and what it should have been.
[[noreturn]] void bind_arg_error(lua_State* L, const BindFn& fn, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void bind_bad_argument(lua_State* L, const BindFn& fn, int idx, const char* expected);
// The bad-argument text after the position alone, for a call whose fault
// belongs to no single argument; prefer the forms above, which say more.
[[noreturn]] void bind_bad_argument(lua_State* L, const BindFn& fn);
[[noreturn]] void bind_wrong_args(lua_State* L, const BindFn& fn, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Raises "wrong number of arguments provided to <fn>" unless the call has
// between lo and hi arguments; returns the count.
int bind_nargs(lua_State* L, int lo, int hi, const BindFn& fn);
// What the value at idx is, for error details: a number as itself ("16"),
// "vec2", "rect", "rgba" and "hsva" for tables with those metatables, the
// kind of an engine handle ("texture"), else
// the Lua type name ("string", "table", "no value"). The text lives until
// the next call.
const char* bind_describe(lua_State* L, int idx);

// Number readers with the auxiliary library's standard errors.
float bind_float(lua_State* L, int idx);
// A number that must be a Lua number (not a numeric string), else the
// function's bad argument: for arguments that tell overloads apart.
float bind_number(lua_State* L, int idx, const BindFn& fn);
// The number at idx, or def when the call has fewer than idx arguments.
float bind_opt_float(lua_State* L, int idx, float def);
// An integer that saturates at the 32-bit limits, so a far-away cell or
// index stays far away instead of wrapping around into range.
int32_t bind_int32(lua_State* L, int idx);
// An integer from lo to hi; anything else is the function's bad argument
// ("argument 2 must be a layer from 0 to 15, got 16" with what = "a layer").
lua_Integer bind_int_range(lua_State* L, int idx, lua_Integer lo, lua_Integer hi, const char* what, const BindFn& fn);
// A drawing layer, 0 to LAYER_COUNT - 1.
uint32_t bind_layer(lua_State* L, int idx, const BindFn& fn);

// Stack balance at the places where the engine calls into scripts (the
// game's entry points, state, input, collision and http callbacks,
// sovra_call). BIND_STACK_ENTER records the
// stack top; BIND_STACK_LEAVE ends the program with a fatal error naming
// the call unless the top is `delta` values above it. Active in the
// sanitizer build (ZORVEK_STACK_CHECK), where the tests run; elsewhere both
// cost nothing. Not for spans a script error may unwind: only the lines
// after a returning call are checked.
#ifdef ZORVEK_STACK_CHECK
#define BIND_STACK_ENTER(L) const int bind_stack_top_ = lua_gettop(L)
#define BIND_STACK_LEAVE(L, delta, what) bind_stack_check(L, bind_stack_top_ + (delta), what)
#else
#define BIND_STACK_ENTER(L) ((void)0)
#define BIND_STACK_LEAVE(L, delta, what) ((void)0)
#endif
void bind_stack_check(lua_State* L, int want, const char* what);

// Value readers: they never raise; false when the value is not of the kind.
bool sovra_get_vec2(lua_State* L, int idx, Vec2* out);
bool sovra_get_rect(lua_State* L, int idx, Rect* out);
bool sovra_get_color(lua_State* L, int idx, Color* out);
// The colour of four channel values as sovra_get_color packs an rgba table:
// each channel is lrintf(v * 255) & 255, r in the low byte. Every reader of
// script colours packs through this one function, so they agree bit for bit.
Color bind_pack_color(double r, double g, double b, double a);
// Readers that raise the function's bad-argument error on failure.
Vec2 bind_vec2(lua_State* L, int idx, const BindFn& fn);
Rect bind_rect(lua_State* L, int idx, const BindFn& fn);
Color bind_color(lua_State* L, int idx, const BindFn& fn);
// A destination: a vec2 (the top-left corner, read as the rect (x, y, 0, 0)
// so the engine keeps the source's size) or a rect.
bool sovra_get_dest(lua_State* L, int idx, Rect* out);
Rect bind_dest(lua_State* L, int idx, const BindFn& fn);
// The optional tail of the drawing functions, from argument `first` to the
// last: up to max_numbers numbers (Lua numbers, not numeric strings), then
// at most one colour. The numbers read go to numbers[0..] (the others keep
// their values), the colour to *colour; returns how many numbers were read.
// Anything else in the tail is the function's bad argument.
int bind_tail(lua_State* L, int first, int max_numbers, float* numbers, Color* colour, const BindFn& fn);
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
template <typename T> T* bind_push_udata(lua_State* L, const T& value, const char* mt) {
    T* p = static_cast<T*>(lua_newuserdata(L, sizeof(T)));
    memcpy(static_cast<void*>(p), &value, sizeof(T));
    luaL_getmetatable(L, mt);
    lua_setmetatable(L, -2);
    return p;
}
template <typename T> T* bind_check_udata(lua_State* L, int idx, const char* mt) {
    return static_cast<T*>(luaL_checkudata(L, idx, mt));
}

// Engine handles (base/handle.h) as scripts hold them: a full userdata of
// one Handle whose metatable is the kind's. Every binding that takes an
// object reads it with bind_handle, so every kind answers a bad value the
// same way, after the call's position:
//   main.lua:9: bad handle provided to sound.length: sound 3 was freed
//   main.lua:9: bad handle provided to sound.length: sound 3 was freed by sound.close
//   main.lua:9: bad handle provided to sound.length: argument 1 must be a sound, got texture
struct BindHandleKind {
    const char* name;    // the object in messages: "sound", "texture"
    const char* mt;      // the userdata's metatable (MT_SOUND, ...)
    const char* closer;  // the call that frees every object of the kind: "sound.close"
    HandleState (*state)(Handle h);
};
constexpr const char* BIND_BAD_HANDLE = "bad handle provided to %s";
void bind_push_handle(lua_State* L, Handle h, const BindHandleKind& kind);
// The live handle at idx, else the error above.
Handle bind_handle(lua_State* L, int idx, const BindHandleKind& kind, const BindFn& fn);
// The handle at idx when it is of the kind, live or not: for the calls
// documented to take a freed handle quietly (a freed font draws nothing).
Handle bind_handle_any(lua_State* L, int idx, const BindHandleKind& kind, const BindFn& fn);
// The error above for handle h of the kind in state st (not live): for a
// binding that knows more than the table (a reference already given back).
[[noreturn]] void bind_handle_error(lua_State* L, const BindHandleKind& kind, const BindFn& fn, Handle h,
                                    HandleState st);
// The handle at idx when it is of the kind (live or not), else false; raises nothing.
bool bind_is_handle(lua_State* L, int idx, const BindHandleKind& kind, Handle* out);
// Creates the kind's metatable (with its entries, which may be null); its
// "__kind" field holds the name, which argument errors show for it.
void bind_new_handle_metatable(lua_State* L, const BindHandleKind& kind, const luaL_Reg* entries);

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
