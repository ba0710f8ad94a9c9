/*
 * Lets scripts poll game pads and hear about connections. Polling functions check their arguments,
 * turn button and axis names into indices and ask the platform layer directly. Connection events
 * go the other way: the platform calls a C hook, which finds the script function through the
 * shared g_ps and invokes it. Registration clears that state, so a script has to set its callback
 * again afterwards.
 */
#include "sovra/ml_pad.h"

#include "platform/pads.h"
#include "sovra/bind.h"
#include "sovra/sovra.h"

namespace {

struct PadScript {
    lua_State* L = nullptr;
    // A registry reference; LUA_NOREF while no callback is set.
    int callback = LUA_NOREF;
};
PadScript g_ps;

// A pad number: any integer; one with no pad connected reads as nothing.
uint32_t check_pad(lua_State* L, const BindFn& fn) {
    if (lua_type(L, 1) != LUA_TNUMBER) bind_bad_argument(L, fn, 1, "a pad number");
    int32_t n = bind_int32(L, 1);
    // Numbers below 1 all become 0. A plain cast would turn -1 into 4294967295.
    return n < 1 ? 0 : (uint32_t)n;
}

// Turns the name at idx into an index through by_name, where a negative result means unknown. Only
// real strings are looked up, so a number is refused too. The error lists the accepted names and
// shows the bad name, or a description when the value is not a string.
uint32_t check_name(lua_State* L, int idx, const BindFn& fn, int32_t (*by_name)(const char*), const char* what,
                    const char* names) {
    const char* name = lua_type(L, idx) == LUA_TSTRING ? lua_tostring(L, idx) : nullptr;
    int32_t i = name ? by_name(name) : -1;
    if (i < 0)
        bind_arg_error(L, fn, "argument %d must be a %s (%s), got %s", idx, what, names,
                       name ? name : bind_describe(L, idx));
    return (uint32_t)i;
}

template <bool (*F)(uint32_t, uint32_t)> int l_button(lua_State* L) {
    static const BindFn FNS[] = {"pad.pressed", "pad.down", "pad.released"};
    // F is fixed for each instantiation, so this picks the script name used in its error messages.
    // The order must match FNS.
    const BindFn& fn = FNS[F == pad_pressed ? 0 : F == pad_down ? 1 : 2];
    bind_nargs(L, 2, 2, fn);
    uint32_t pad = check_pad(L, fn);
    lua_pushboolean(L, F(pad, check_name(L, 2, fn, pad_button_by_name, "pad button", pad_button_names())));
    return 1;
}

int l_axis(lua_State* L) {
    static const BindFn FN("pad.axis");
    bind_nargs(L, 2, 2, FN);
    uint32_t pad = check_pad(L, FN);
    lua_pushnumber(L, pad_axis(pad, check_name(L, 2, FN, pad_axis_by_name, "pad axis", pad_axis_names())));
    return 1;
}

int l_count(lua_State* L) {
    lua_pushinteger(L, pad_count());
    return 1;
}

int l_connected(lua_State* L) {
    static const BindFn FN("pad.connected");
    bind_nargs(L, 1, 1, FN);
    lua_pushboolean(L, pad_connected(check_pad(L, FN)));
    return 1;
}

int l_name(lua_State* L) {
    static const BindFn FN("pad.name");
    bind_nargs(L, 1, 1, FN);
    const char* name = pad_name(check_pad(L, FN));
    if (name)
        lua_pushstring(L, name);
    else
        lua_pushnil(L);
    return 1;
}

int l_set_deadzone(lua_State* L) {
    static const BindFn FN("pad.set_deadzone");
    bind_nargs(L, 1, 1, FN);
    float dz = bind_number(L, 1, FN);
    // The negated range also refuses NaN. Both sides are floats, so a script's 0.99 passes as the
    // upper limit.
    if (!(dz >= 0.0f && dz <= 0.99f))
        bind_arg_error(L, FN, "argument 1 must be from 0 to 0.99, got %s", bind_describe(L, 1));
    lua_pushnumber(L, pad_set_deadzone(dz));
    return 1;
}

// pad.rumble(i, low, high, ms): true when the pad took it.
int l_rumble(lua_State* L) {
    static const BindFn FN("pad.rumble");
    bind_nargs(L, 4, 4, FN);
    uint32_t pad = check_pad(L, FN);
    float low = bind_number(L, 2, FN), high = bind_number(L, 3, FN);
    // Checks both strengths by stack index so that the error names the argument at fault: a high
    // of 1.5 is reported as argument 3. NaN fails as well.
    for (int i = 2; i <= 3; ++i) {
        float v = (float)lua_tonumber(L, i);
        if (!(v >= 0.0f && v <= 1.0f)) bind_bad_argument(L, FN, i, "a strength from 0 to 1");
    }
    uint32_t ms = (uint32_t)bind_int_range(L, 4, 0, 60000, "a duration from 0 to 60000 ms", FN);
    lua_pushboolean(L, pad_rumble(pad, low, high, ms));
    return 1;
}

void call_connect(uint32_t pad, bool connected) {
    lua_State* L = g_ps.L;
    if (!L) return;
    BIND_STACK_ENTER(L);
    // A false result still leaves one value on the stack, which the else branch pops.
    if (bind_push_callback(L, g_ps.callback)) {
        lua_pushinteger(L, pad);
        lua_pushboolean(L, connected);
        sovra_invoke(L, 2, 0);
    } else {
        lua_pop(L, 1);
    }
    BIND_STACK_LEAVE(L, 0, "the pad callback");
}

// pad.callback(f): f(i, connected) when a pad connects or goes; nil stops.
int l_callback(lua_State* L) {
    if (lua_type(L, 1) == LUA_TNONE) bind_error(L, "wrong callback type");
    // The interpreter and the reference are stored before the hook is installed, because
    // call_connect reads both.
    g_ps.L = L;
    bind_set_callback(L, 1, &g_ps.callback);
    pads_set_callback(lua_isfunction(L, 1) ? call_connect : nullptr);
    return 0;
}

const luaL_Reg PAD_FUNCS[] = {
    {"count", l_count},
    {"connected", l_connected},
    {"name", l_name},
    {"pressed", l_button<pad_pressed>},
    {"down", l_button<pad_down>},
    {"released", l_button<pad_released>},
    {"axis", l_axis},
    {"set_deadzone", l_set_deadzone},
    {"rumble", l_rumble},
    {"callback", l_callback},
    {nullptr, nullptr},
};

}  // namespace

void ml_pad_register(lua_State* L) {
    // Drops the old interpreter and reference, which mean nothing to a new one, and then removes
    // the hook so that no pad event arrives until a script calls pad.callback.
    g_ps = PadScript{};
    pads_set_callback(nullptr);
    bind_register_module(L, "pad", PAD_FUNCS);
}
