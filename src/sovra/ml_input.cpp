// Script modules for input and time.
#include "sovra/ml_input.h"

#include "base/clock.h"
#include "platform/system.h"
#include "sovra/bind.h"
#include "sovra/sovra.h"

namespace {

// --- time ------------------------------------------------------------------

int l_ms_current(lua_State* L) {
    lua_pushnumber(L, time_ms_current());
    return 1;
}
int l_ms(lua_State* L) {
    lua_pushnumber(L, time_ms());
    return 1;
}
int l_s(lua_State* L) {
    // Dividing by 1000.0 keeps the fraction, so 1500 ms reads as 1.5 s.
    lua_pushnumber(L, (double)time_ms() / 1000.0);
    return 1;
}
int l_dt(lua_State* L) {
    lua_pushnumber(L, time_dt());
    return 1;
}
int l_fps(lua_State* L) {
    lua_pushnumber(L, time_fps());
    return 1;
}
// The monotonic clock in microseconds, for measuring within a frame.
int l_us_current(lua_State* L) {
    lua_pushnumber(L, clock_us());
    return 1;
}

// time.set_frame_ms(ms): the least milliseconds per frame (0 to 1000, 0:
// back to back); returns the previous value (the display's frame length
// until a game sets one).
int l_set_frame_ms(lua_State* L) {
    static const BindFn FN("time.set_frame_ms");
    bind_nargs(L, 1, 1, FN);
    // The type test refuses numeric text such as "16", which lua_tonumber on its own would convert
    // without complaint.
    if (lua_type(L, 1) != LUA_TNUMBER) bind_bad_argument(L, FN, 1, "a number of ms");
    double ms = lua_tonumber(L, 1);
    // Written as a negated range so that NaN, which fails both comparisons, is refused along with
    // -1 and 1001.
    if (!(ms >= 0 && ms <= 1000)) bind_bad_argument(L, FN, 1, "a number of ms from 0 to 1000");
    lua_pushnumber(L, time_set_frame_ms(ms));
    return 1;
}

// The null pair ends the list. Registration stops there, so new entries go above it.
const luaL_Reg TIME_FUNCS[] = {
    {"ms_current", l_ms_current},
    {"ms", l_ms},
    {"s", l_s},
    {"dt", l_dt},
    {"fps", l_fps},
    {"us_current", l_us_current},
    {"set_frame_ms", l_set_frame_ms},
    {nullptr, nullptr},
};

// --- key, char, mouse ------------------------------------------------------

Key check_key(lua_State* L) { return (Key)bind_int_range(L, 1, 0, KEY_COUNT - 1, "a key", BindFn("key", "bad key")); }

// F is a template argument, so each query becomes a separate plain lua_CFunction that needs no
// upvalue. check_key runs before F and raises for a code outside 0 to KEY_COUNT - 1, so F is asked
// about codes in that range alone.
template <bool (*F)(Key)> int l_key(lua_State* L) {
    lua_pushboolean(L, F(check_key(L)));
    return 1;
}

// A one-character text (or a number written as one) names its key by the
// first byte; the empty text is code 0. Other values convert as integers.
int32_t check_char(lua_State* L) {
    int t = lua_type(L, 1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        size_t len = 0;
        // lua_tolstring turns a number into text in place, so it works on a copy and argument 1
        // keeps its type.
        lua_pushvalue(L, 1);
        const char* s = lua_tolstring(L, -1, &len);
        // The length is in bytes: the number 65 becomes "65" and is refused, and so is a single
        // character that takes two bytes in UTF-8.
        if (len > 1)
            bind_arg_error(L, BindFn("char", "bad char"), "argument 1 must be one character, got %zu bytes", len);
        // Going through unsigned char keeps bytes above 127 positive: byte 0xE9 gives 233, not
        // -23. The number 7 is read as the text "7" and gives 55. The code must be taken before
        // the pop, which may leave the text free to be collected.
        int32_t code = len == 0 ? 0 : (int32_t)(unsigned char)s[0];
        lua_pop(L, 1);
        return code;
    }
    // lua_tointeger gives 0 for nil, a boolean or a missing argument, so those ask about code 0
    // just as the empty text does.
    lua_Integer v = lua_tointeger(L, 1);
    if (v < INT32_MIN || v > INT32_MAX) return -1;
    return (int32_t)v;
}

template <bool (*F)(int32_t)> int l_char(lua_State* L) {
    lua_pushboolean(L, F(check_char(L)));
    return 1;
}

// Any key by its usual name (key.pressed_name("space")).
uint32_t check_key_name(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    uint32_t code = key_code_by_name(name);
    // Code 0 is the lookup's answer for a name it does not know. Raising here makes a misspelt
    // name show up at once instead of reading as a key that is never pressed.
    if (code == 0) bind_error(L, "unknown key name '%s'", name);
    return code;
}

template <bool (*F)(uint32_t)> int l_key_name(lua_State* L) {
    lua_pushboolean(L, F(check_key_name(L)));
    return 1;
}

// The range check comes before the cast, so the result is a value from 0 to MBTN_COUNT - 1;
// anything else raises.
MouseButton check_button(lua_State* L) {
    return (MouseButton)bind_int_range(L, 1, 0, MBTN_COUNT - 1, "a mouse button", BindFn("mouse", "bad mouse button"));
}

template <bool (*F)(MouseButton)> int l_mouse(lua_State* L) {
    lua_pushboolean(L, F(check_button(L)));
    return 1;
}

int l_mouse_pos(lua_State* L) {
    uint32_t x, y;
    mouse_pos(&x, &y);
    sovra_push_vec2(L, x, y);
    return 1;
}

const luaL_Reg KEY_FUNCS[] = {{"pressed", l_key<key_pressed>},
                              {"down", l_key<key_down>},
                              {"up", l_key<key_up>},
                              {"pressed_name", l_key_name<keycode_pressed>},
                              {"down_name", l_key_name<keycode_down>},
                              {"up_name", l_key_name<keycode_up>},
                              {nullptr, nullptr}};
const luaL_Reg CHAR_FUNCS[] = {
    {"pressed", l_char<char_pressed>}, {"down", l_char<char_down>}, {"up", l_char<char_up>}, {nullptr, nullptr}};
const luaL_Reg MOUSE_FUNCS[] = {{"pressed", l_mouse<mouse_pressed>},
                                {"down", l_mouse<mouse_down>},
                                {"up", l_mouse<mouse_up>},
                                {"pos", l_mouse_pos},
                                {nullptr, nullptr}};

// --- touch -----------------------------------------------------------------

int l_touch_count(lua_State* L) {
    lua_pushnumber(L, touches_count());
    return 1;
}

int l_touch_get(lua_State* L) {
    lua_Integer i = luaL_checkinteger(L, 1);
    const Touch* t = touches_get();
    if (!t || (uint32_t)i >= touches_count()) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 3);
    sovra_push_vec2(L, t->pos.x, t->pos.y);
    lua_setfield(L, -2, "pos");
    sovra_push_vec2(L, t->hit_pos.x, t->hit_pos.y);
    lua_setfield(L, -2, "hit_pos");
    lua_pushnumber(L, t->hit_time);
    lua_setfield(L, -2, "hit_time");
    return 1;
}

const luaL_Reg TOUCH_FUNCS[] = {{"count", l_touch_count}, {"get", l_touch_get}, {nullptr, nullptr}};

// --- orientation -----------------------------------------------------------

struct OrientInfo {
    // One of the codes that ORIENT_CONSTS publishes to scripts; the two tables must list the same
    // values.
    lua_Integer o;
    // In radians.
    float angle;
    // Two vectors in a row: elements 0 and 1 are the first, 2 and 3 the second, as l_orient_basis
    // returns them.
    float basis[4];
};
// Each basis follows from its angle a as (cos a, -sin a) and (sin a, cos a). For code 4, a is
// three quarters of a turn, with cosine 0 and sine -1, which gives (0, 1) and (-1, 0). Change
// angle and basis together.
constexpr OrientInfo ORIENTS[] = {
    {1, 3.14159265358979f, {-1, 0, 0, -1}},
    {2, 0.0f, {1, 0, 0, 1}},
    {4, 4.71238898038469f, {0, 1, -1, 0}},
    {8, 1.57079632679490f, {0, -1, 1, 0}},
};

// Finds the row for the code in argument 1. The codes are matched whole and not as flags, so 3
// raises even though 1 and 2 both exist. The reference points into the constant table and stays
// valid after the call.
const OrientInfo& check_orientation(lua_State* L) {
    lua_Integer o = luaL_checkinteger(L, 1);
    for (const OrientInfo& i : ORIENTS)
        if (i.o == o) return i;
    bind_arg_error(L, BindFn("orientation", "unknown orientation"), "argument 1 must be 1, 2, 4 or 8, got %lld",
                   (long long)o);
}

int l_orient_current(lua_State* L) {
    lua_pushnumber(L, orientation_current());
    return 1;
}

int l_orient_did_change(lua_State* L) {
    Orientation o;
    float a, b;
    // Scripts get either a single nil or three values, so testing the first result is enough to
    // tell whether there was a change.
    if (!orientation_change(&o, &a, &b)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushnumber(L, o);
    lua_pushnumber(L, a);
    lua_pushnumber(L, b);
    return 3;
}

int l_orient_angle(lua_State* L) {
    lua_pushnumber(L, (double)check_orientation(L).angle);
    return 1;
}

int l_orient_basis(lua_State* L) {
    const OrientInfo& i = check_orientation(L);
    sovra_push_vec2(L, i.basis[0], i.basis[1]);
    sovra_push_vec2(L, i.basis[2], i.basis[3]);
    return 2;
}

const luaL_Reg ORIENT_FUNCS[] = {{"current", l_orient_current},
                                 {"did_change", l_orient_did_change},
                                 {"angle", l_orient_angle},
                                 {"basis", l_orient_basis},
                                 {nullptr, nullptr}};

// --- acceleration and runstate ---------------------------------------------

struct Callbacks {
    lua_State* L = nullptr;
    // Registry references to the script functions; LUA_NOREF stands for no callback.
    int background = LUA_NOREF, foreground = LUA_NOREF, shake = LUA_NOREF;
};
// The runstate hooks take no arguments, so the interpreter and the references they need are kept
// here.
Callbacks g_cb;

// Runs the script function behind ref with no arguments and no results. It does nothing while no
// interpreter is recorded, which is the state ml_input_register leaves behind.
void call_ref(int ref) {
    if (!g_cb.L) return;
    BIND_STACK_ENTER(g_cb.L);
    // bind_push_callback leaves one value on the stack even when it returns false, so that branch
    // has to pop it to keep the stack level.
    if (bind_push_callback(g_cb.L, ref))
        sovra_invoke(g_cb.L, 0, 0);
    else
        lua_pop(g_cb.L, 1);
    BIND_STACK_LEAVE(g_cb.L, 0, "a runstate callback");
}
// The reference is read when the event arrives, so a callback replaced by the script takes effect
// without installing the hook again.
void call_background() { call_ref(g_cb.background); }
void call_foreground() { call_ref(g_cb.foreground); }

// A missing argument is not nil here: it is a wrong callback type.
void check_callback_arg(lua_State* L) {
    if (lua_type(L, 1) == LUA_TNONE) bind_error(L, "wrong callback type");
}

int l_shake_callback(lua_State* L) {
    check_callback_arg(L);
    g_cb.L = L;
    bind_set_callback(L, 1, &g_cb.shake);
    acc_shake_cb(nullptr);
    return 0;
}

// Stores the script function first and installs the hook last, so the hook finds both the
// interpreter and the reference in place. Passing nil takes the hook out again.
int l_background_callback(lua_State* L) {
    check_callback_arg(L);
    g_cb.L = L;
    bind_set_callback(L, 1, &g_cb.background);
    runstate_background_cb(lua_isfunction(L, 1) ? call_background : nullptr);
    return 0;
}

int l_foreground_callback(lua_State* L) {
    check_callback_arg(L);
    g_cb.L = L;
    bind_set_callback(L, 1, &g_cb.foreground);
    runstate_foreground_cb(lua_isfunction(L, 1) ? call_foreground : nullptr);
    return 0;
}

const luaL_Reg ACC_FUNCS[] = {{"shake_callback", l_shake_callback}, {nullptr, nullptr}};
const luaL_Reg RUNSTATE_FUNCS[] = {
    {"background_callback", l_background_callback}, {"foreground_callback", l_foreground_callback}, {nullptr, nullptr}};

// These share one table with the functions in KEY_FUNCS. Without the underscore, "up" and "down"
// would replace key.up and key.down. The values are what check_key accepts: key.pressed(key.pause)
// passes 6.
const BindConst KEY_CONSTS[] = {{"_up", 0}, {"_down", 1}, {"_left", 2}, {"_right", 3}, {"a", 4},
                                {"b", 5},   {"pause", 6}, {"quit", 7},  {nullptr, 0}};
const BindConst MOUSE_CONSTS[] = {{"primary", 0}, {"secondary", 1}, {"middle", 2},
                                  {"wheelup", 3}, {"wheeldown", 4}, {nullptr, 0}};
// verbatim: "landscale_right" is the constant's published name; games use it.
const BindConst ORIENT_CONSTS[] = {
    {"landscape_left", 1}, {"landscale_right", 2}, {"portrait", 4}, {"portrait_upside_down", 8}, {nullptr, 0}};

// Adds constants to a module's global table. The table must exist already, so the module has to be
// registered first.
void set_constants(lua_State* L, const char* table, const BindConst* consts) {
    lua_getglobal(L, table);
    bind_set_constants(L, consts);
    lua_pop(L, 1);
}

}  // namespace

void ml_time_register(lua_State* L) { bind_register_module(L, "time", TIME_FUNCS); }

void ml_input_register(lua_State* L) {
    // Forgets callbacks from an earlier registration. The old references are numbers in the
    // registry of the interpreter that made them and mean nothing in another. A runstate hook that
    // is still installed finds L null and returns.
    g_cb = Callbacks{};
    bind_register_module(L, "key", KEY_FUNCS);
    bind_register_module(L, "char", CHAR_FUNCS);
    bind_register_module(L, "mouse", MOUSE_FUNCS);
    bind_register_module(L, "touch", TOUCH_FUNCS);
    // Scripts that look up a field of txtinput get nil instead of an error about indexing a nil
    // global.
    lua_newtable(L);
    lua_setglobal(L, "txtinput");
    set_constants(L, "key", KEY_CONSTS);
    set_constants(L, "mouse", MOUSE_CONSTS);
    bind_register_module(L, "orientation", ORIENT_FUNCS);
    set_constants(L, "orientation", ORIENT_CONSTS);
    bind_register_module(L, "acceleration", ACC_FUNCS);
    bind_register_module(L, "runstate", RUNSTATE_FUNCS);
}
