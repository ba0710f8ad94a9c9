#include "sovra/ml_states.h"

extern "C" {
#include <lauxlib.h>
}
#include <cstring>

#include "base/log.h"
#include "sovra/bind.h"
#include "sovra/sovra.h"
#include "sovra/testkit.h"

namespace {

const char* const CALLBACK_NAMES[] = {"init",      "close", "preenter", "enter",  "leave",
                                      "postleave", "save",  "load",     "update", "render"};

// What the script side holds for the engine's state stack. The frame loop
// reaches a state's callbacks without turning C strings into script
// strings: each slot keeps its name as a registry string; the callback
// names, "storage" and "transition_len" are registry strings too. Pushing
// a string the interpreter does not hold yet would create it every frame.
struct ScriptStates {
    int prerender_ref = LUA_NOREF;  // the script's prerender function
    int module_ref = LUA_NOREF;     // the `states` table
    int name_ref[STATES_MAX];
    int callback_key[STATE_CB_RENDER + 1];
    int storage_key = LUA_NOREF;
    int transition_len_key = LUA_NOREF;
    int call_ref = LUA_NOREF;  // call_callback
};
ScriptStates g_script;

lua_State* host() { return sovra_state(); }

void push_ref(lua_State* L, int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }

// Pushes the slot's name, made a registry string on first use.
void push_name(lua_State* L, uint32_t slot) {
    int& ref = g_script.name_ref[slot];
    if (ref == LUA_NOREF) {
        lua_pushstring(L, states_name(slot));
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    push_ref(L, ref);
}

void push_name_or_nil(lua_State* L, const char* name) {
    if (name)
        lua_pushstring(L, name);
    else
        lua_pushnil(L);
}

// Pushes states.storage[name of state] (anything, nil included).
void push_storage_entry(lua_State* L, uint32_t state) {
    push_ref(L, g_script.module_ref);
    push_ref(L, g_script.storage_key);
    lua_gettable(L, -2);
    if (lua_istable(L, -1)) {
        push_name(L, state);
        lua_gettable(L, -2);
    } else {
        lua_pushnil(L);
    }
    lua_replace(L, -3);
    lua_pop(L, 1);
}

// Pushes the state's callback cb; false (nothing pushed) when it has none.
bool push_callback(lua_State* L, uint32_t state, StateCallback cb) {
    push_storage_entry(L, state);
    if (!lua_istable(L, -1))
        fatal_error("Unable to call state func %s.%s! No such state.", states_name(state), CALLBACK_NAMES[cb]);
    push_ref(L, g_script.callback_key[cb]);
    lua_gettable(L, -2);
    lua_remove(L, -2);
    if (lua_isfunction(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// call_callback(slot, cb, ...) -> found, result: looks the callback up and
// calls it with the arguments after cb. Run under sovra_invoke, so a state
// table whose lookup raises fails like a callback that raises.
int call_callback(lua_State* L) {
    uint32_t state = (uint32_t)lua_tointeger(L, 1);
    StateCallback cb = (StateCallback)lua_tointeger(L, 2);
    if (!push_callback(L, state, cb)) return 0;  // not found, and no result
    lua_replace(L, 1);
    lua_remove(L, 2);
    lua_call(L, lua_gettop(L) - 1, 1);
    lua_pushboolean(L, 1);
    lua_insert(L, -2);
    return 2;
}

// Calls the state's callback cb with nargs arguments pushed below; leaves
// (found, result).
void invoke_callback(lua_State* L, uint32_t state, StateCallback cb, int nargs) {
    int base = lua_gettop(L) - nargs;
    push_ref(L, g_script.call_ref);
    lua_pushinteger(L, state);
    lua_pushinteger(L, cb);
    for (int i = 0; i < 3; ++i) lua_insert(L, base + 1);  // the three below the arguments, in order
    sovra_invoke(L, nargs + 2, 2, CALLBACK_NAMES[cb], states_name(state));
}

bool host_call(uint32_t state, StateCallback cb, float progress, const char* text, size_t text_len) {
    lua_State* L = host();
    BIND_STACK_ENTER(L);
    int nargs = 0;
    if (cb == STATE_CB_RENDER || cb == STATE_CB_UPDATE) {  // progress, or the frame time in seconds
        lua_pushnumber(L, progress);
        nargs++;
    }
    if (text) {
        lua_pushlstring(L, text, text_len);
        nargs++;
    }
    invoke_callback(L, state, cb, nargs);
    bool found = lua_toboolean(L, -2);
    bool result = !found || lua_toboolean(L, -1);  // no such callback: true
    // Returning nothing ends the game like false does, which surprises
    // whoever expected otherwise: say why. Render results count only
    // outside transitions, where progress is exactly 0.
    if (found && lua_isnil(L, -1) && (cb == STATE_CB_UPDATE || (cb == STATE_CB_RENDER && progress == 0)))
        log_warning("State %s: %s returned nothing, so the game ends; it must return true to keep running",
                    states_name(state), CALLBACK_NAMES[cb]);
    lua_pop(L, 2);
    BIND_STACK_LEAVE(L, 0, "a state callback");
    return result;
}

// A string or number returned by the save callback stays on the Lua stack
// as a string. A state without a save function saves no data.
bool host_save(uint32_t state, const char** data, size_t* len) {
    lua_State* L = host();
    BIND_STACK_ENTER(L);
    invoke_callback(L, state, STATE_CB_SAVE, 0);
    lua_remove(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        *data = lua_tolstring(L, -1, len);  // numbers become their string form
        BIND_STACK_LEAVE(L, 1, "a state save callback");
        return true;
    }
    lua_pop(L, 1);
    BIND_STACK_LEAVE(L, 0, "a state save callback");
    return false;
}

int host_keep_begin(uint32_t count) {
    lua_State* L = host();
    luaL_checkstack(L, (int)count + 2, "states");
    return lua_gettop(L);
}

const char* host_keep(const char* data, size_t len) {
    lua_State* L = host();
    lua_pushlstring(L, data, len);
    return lua_tostring(L, -1);
}

void host_keep_end(int mark) { lua_settop(host(), mark); }

// states.transition_len is read and written raw: the frame loop reads it
// outside any protected call.
float host_transition_len() {
    lua_State* L = host();
    push_ref(L, g_script.module_ref);
    push_ref(L, g_script.transition_len_key);
    lua_rawget(L, -2);
    float len = lua_type(L, -1) == LUA_TNUMBER ? (float)lua_tonumber(L, -1) : 0;
    lua_pop(L, 2);
    return len;
}

void host_set_transition_len(float seconds) {
    lua_State* L = host();
    push_ref(L, g_script.module_ref);
    push_ref(L, g_script.transition_len_key);
    lua_pushnumber(L, seconds);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void host_reset() {
    lua_State* L = host();
    for (int& ref : g_script.name_ref) {
        if (L && ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, ref);
        ref = LUA_NOREF;
    }
    g_script.prerender_ref = LUA_NOREF;
}

const StatesScriptHost SCRIPT_HOST = {host_call,     host_save,           host_keep_begin,         host_keep,
                                      host_keep_end, host_transition_len, host_set_transition_len, host_reset};

void script_prerender() {
    lua_State* L = host();
    BIND_STACK_ENTER(L);
    push_ref(L, g_script.prerender_ref);
    sovra_invoke(L, 0, 0, "the prerender callback");
    BIND_STACK_LEAVE(L, 0, "the prerender callback");
}

// ---- the script module ----

// "No such state!", naming the state.
[[noreturn]] void no_such_state(lua_State* L, const char* what) {
    bind_arg_error(L, BindFn("states", "No such state!"), "%s is not registered", what);
}

uint32_t check_name(lua_State* L, int idx) {
    size_t len;
    const char* name = luaL_checklstring(L, idx, &len);
    uint32_t s = states_find(name, len);
    if (s == STATES_NONE) no_such_state(L, lua_pushfstring(L, "\"%s\"", name));
    return s;
}

int l_register(lua_State* L) {
    size_t len;
    const char* name = luaL_checklstring(L, 1, &len);
    if (len > STATES_NAME_MAX) bind_error(L, "State name too long (at most %u bytes)!", STATES_NAME_MAX);
    if (strlen(name) != len) bind_arg_error(L, "states.register", "argument 1 holds a zero byte");
    if (states_count() >= STATES_MAX) bind_error(L, "Too many states (at most %u)!", STATES_MAX);
    if (!lua_istable(L, 2)) bind_bad_argument(L, BindFn("states.register"), 2, "a state table");
    lua_settop(L, 2);
    lua_getfield(L, lua_upvalueindex(1), "storage");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, lua_upvalueindex(1), "storage");
    }
    lua_pushvalue(L, 2);
    lua_setfield(L, -2, name);
    // A reloaded script registers its states again: the names stay, and
    // names new to the registry join once the reload has succeeded.
    if (!testkit_reloading()) states_register_script(name);
    return 0;
}

void check_room(lua_State* L, uint32_t count) {
    if (count > STATES_STACK_MAX - states_size())
        bind_error(L, "States stack is full (at most %u states)!", STATES_STACK_MAX);
}

void check_not_empty(lua_State* L) {
    if (states_size() == 0) bind_error(L, "States stack is already empty!");
}

int l_push(lua_State* L) {
    uint32_t s = check_name(L, 1);
    check_room(L, 1);
    states_push_slot(s);
    return 0;
}

int l_push_multi(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    size_t n = lua_objlen(L, 1);
    if (n > STATES_MULTI_MAX) bind_error(L, "Too many states to push (at most %u)!", STATES_MULTI_MAX);
    uint32_t states[STATES_MULTI_MAX];
    for (size_t i = 0; i < n; ++i) {
        lua_rawgeti(L, 1, (int)i + 1);
        size_t len = 0;
        const char* name = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
        states[i] = name ? states_find(name, len) : STATES_NONE;
        if (states[i] == STATES_NONE)
            no_such_state(L, name ? lua_pushfstring(L, "\"%s\" (entry %d)", name, (int)i + 1)
                                  : lua_pushfstring(L, "entry %d (%s)", (int)i + 1, bind_describe(L, -1)));
        lua_pop(L, 1);
    }
    check_room(L, (uint32_t)n);
    states_push_multi_slots(states, (uint32_t)n);
    return 0;
}

int l_pop(lua_State* L) {
    check_not_empty(L);
    states_pop_count(1);
    return 0;
}

int l_pop_multi(lua_State* L) {
    uint32_t count = (uint32_t)luaL_checkinteger(L, 1);
    if (count > states_size()) bind_error(L, "Can't pop that much!");
    // Popping none still calls leave and preenter on the top: there must be one.
    check_not_empty(L);
    states_pop_count(count);
    return 0;
}

int l_replace(lua_State* L) {
    uint32_t s = check_name(L, 1);
    if (states_size() == 0) bind_error(L, "Trying to replace the top of empty stack!");
    states_replace_slot(s);
    return 0;
}

int l_prerender_callback(lua_State* L) {
    bind_set_callback(L, 1, &g_script.prerender_ref);
    states_set_prerender_cb(g_script.prerender_ref == LUA_NOREF ? nullptr : script_prerender);
    return 0;
}

int l_size(lua_State* L) {
    lua_pushinteger(L, states_size());
    return 1;
}

int l_top(lua_State* L) {
    push_name_or_nil(L, states_at(0));
    return 1;
}

int l_at(lua_State* L) {
    lua_Integer i = luaL_checkinteger(L, 1);
    push_name_or_nil(L, i < 0 || i >= (lua_Integer)states_size() ? nullptr : states_at((uint32_t)i));
    return 1;
}

int l_time(lua_State* L) {
    int n = lua_gettop(L);
    if (n > 1) bind_wrong_args(L, BindFn::one_text("states.time", "bad args to %s"), "got %d, expected 0 or 1", n);
    float t = 0;
    if (n == 1) {
        size_t len;
        const char* name = luaL_checklstring(L, 1, &len);
        uint32_t s = states_find(name, len);
        if (s != STATES_NONE) t = states_slot_time(s);
    } else {
        t = states_time(nullptr);
    }
    lua_pushnumber(L, t);
    return 1;
}

int l_save(lua_State* L) {
    states_save(luaL_checkstring(L, 1));
    return 0;
}

int l_load(lua_State* L) {
    lua_pushboolean(L, states_load(luaL_checkstring(L, 1)));
    return 1;
}

const luaL_Reg STATES_FUNCS[] = {
    {"register", l_register},
    {"push", l_push},
    {"push_multi", l_push_multi},
    {"pop", l_pop},
    {"pop_multi", l_pop_multi},
    {"replace", l_replace},
    {"prerender_callback", l_prerender_callback},
    {"size", l_size},
    {"top", l_top},
    {"at", l_at},
    {"time", l_time},
    {"save", l_save},
    {"load", l_load},
    {nullptr, nullptr},
};

}  // namespace

void ml_states_register(lua_State* L) {
    lua_newtable(L);
    for (const luaL_Reg* r = STATES_FUNCS; r->name; ++r) {
        lua_pushvalue(L, -1);  // each function keeps the module table as upvalue
        lua_pushcclosure(L, r->func, 1);
        lua_setfield(L, -2, r->name);
    }
    lua_pushnumber(L, 0);
    lua_setfield(L, -2, "transition_len");
    lua_pushvalue(L, -1);
    g_script.module_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_setglobal(L, "states");
    for (uint32_t cb = 0; cb <= STATE_CB_RENDER; ++cb) {
        lua_pushstring(L, CALLBACK_NAMES[cb]);
        g_script.callback_key[cb] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_pushliteral(L, "storage");
    g_script.storage_key = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "transition_len");
    g_script.transition_len_key = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, call_callback);
    g_script.call_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    // A new interpreter holds none of the names yet.
    for (int& ref : g_script.name_ref) ref = LUA_NOREF;
    g_script.prerender_ref = LUA_NOREF;
    states_set_script_host(&SCRIPT_HOST);
}
