#include "sovra/ml_states.h"

extern "C" {
#include <lauxlib.h>
}
#include <cstring>

#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "gfx/video.h"
#include "platform/system.h"
#include "sovra/bind.h"
#include "sovra/sovra.h"

namespace {

constexpr uint32_t SAVE_MAGIC = 0x3056534D;  // "MSV0"
constexpr uint32_t NONE = UINT32_MAX;

enum Callback : uint32_t { CB_INIT, CB_CLOSE, CB_PREENTER, CB_ENTER, CB_LEAVE, CB_POSTLEAVE, CB_SAVE, CB_LOAD, CB_UPDATE, CB_RENDER };
const char* const CALLBACK_NAMES[] = {"init", "close", "preenter", "enter", "leave", "postleave", "save", "load", "update", "render"};

struct States {
    char names[STATES_MAX][STATES_NAME_MAX + 1];
    uint32_t name_count;
    StateDesc descs[STATES_MAX];
    uint32_t desc_count;
    uint32_t stack[STATES_STACK_MAX];
    uint32_t stack_size;
    float enter_time[STATES_MAX];
    float active_time[STATES_MAX];
    uint32_t from, to;
    float transition_start;
    uint32_t current;
    bool quit;
    StatePrerenderFn prerender;
    int prerender_ref = LUA_NOREF;  // the script's prerender function
    int module_ref = LUA_NOREF;     // the `states` table
    float transition_len;           // used while no script module exists
    // The frame loop reaches a state's callbacks without turning C strings
    // into script strings: each slot keeps its name as a registry string and
    // the engine-registered state that answers for it; the callback names,
    // "storage" and "transition_len" are registry strings too. Pushing a
    // string the interpreter does not hold yet would create it every frame.
    int name_ref[STATES_MAX];
    uint32_t desc_of[STATES_MAX];  // index into descs, NONE for a script state
    int callback_key[CB_RENDER + 1];
    int storage_key = LUA_NOREF;
    int transition_len_key = LUA_NOREF;
};
States g;

lua_State* host() { return sovra_state(); }

uint32_t find_state(const char* name, size_t len) {
    if (len > STATES_NAME_MAX) return NONE;
    for (uint32_t i = 0; i < g.name_count; ++i)
        if (strlen(g.names[i]) == len && memcmp(g.names[i], name, len) == 0) return i;
    return NONE;
}
uint32_t find_state(const char* name) { return find_state(name, strlen(name)); }

const StateDesc* find_desc(const char* name) {
    for (uint32_t i = 0; i < g.desc_count; ++i)
        if (strcmp(g.descs[i].name, name) == 0) return &g.descs[i];
    return nullptr;
}

uint32_t top() { return g.stack[g.stack_size - 1]; }

void add_name(const char* name) {
    if (g.name_count >= STATES_MAX) fatal_error("Too many states registered (at most %u)", STATES_MAX);
    if (strlen(name) > STATES_NAME_MAX) fatal_error("State name %s is longer than %u bytes", name, STATES_NAME_MAX);
    uint32_t slot = g.name_count++;
    strcpy(g.names[slot], name);
    const StateDesc* d = find_desc(name);
    g.desc_of[slot] = d ? (uint32_t)(d - g.descs) : NONE;
    g.name_ref[slot] = LUA_NOREF;
    lua_State* L = host();
    if (L && g.module_ref != LUA_NOREF) {
        lua_pushstring(L, name);
        g.name_ref[slot] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

// Registry references are positive; a slot that holds none (0 before the
// module exists, LUA_NOREF after it closed) pushes the text instead.
void push_ref_or_string(lua_State* L, int ref, const char* text) {
    if (ref > 0)
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    else
        lua_pushstring(L, text);
}

// Pushes states.storage[name of state] (anything, nil included).
void push_storage_entry(lua_State* L, uint32_t state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, g.module_ref);
    push_ref_or_string(L, g.storage_key, "storage");
    lua_gettable(L, -2);
    if (lua_istable(L, -1)) {
        push_ref_or_string(L, g.name_ref[state], g.names[state]);
        lua_gettable(L, -2);
    } else {
        lua_pushnil(L);
    }
    lua_replace(L, -3);
    lua_pop(L, 1);
}

struct CallArgs {
    bool has_progress = false;
    float progress = 0;
    const char* text = nullptr;  // the load callback's data string
    size_t text_len = 0;
    bool keep_result = false;    // leave the save callback's string on the stack
};

// Calls a state's callback and returns its result's truth. With
// keep_result, a string or number returned by a save callback is left on
// the Lua stack as a string and the result is true; otherwise nothing is
// left there and the result is false.
bool call_state(lua_State* L, uint32_t state, Callback cb, const CallArgs& args = {}) {
    const char* name = g.names[state];
    if (g.desc_of[state] != NONE) {
        const StateDesc* d = &g.descs[g.desc_of[state]];
        switch (cb) {
            case CB_UPDATE: return d->update ? d->update() : true;
            case CB_RENDER: return d->render ? d->render(args.progress) : true;
            case CB_SAVE: log_warning("Skipped save"); return false;
            default: break;
        }
        void (*fns[])() = {d->init, d->close, d->preenter, d->enter, d->leave, d->postleave, d->save, d->load};
        if (fns[cb]) fns[cb]();
        return true;
    }
    push_storage_entry(L, state);
    if (!lua_istable(L, -1)) fatal_error("Unable to call state func %s.%s! No such state.", name, CALLBACK_NAMES[cb]);
    push_ref_or_string(L, g.callback_key[cb], CALLBACK_NAMES[cb]);
    lua_gettable(L, -2);
    lua_remove(L, -2);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        // A state without a save function saves no data: nothing is left
        // on the stack, and the caller must know that.
        return !args.keep_result;
    }
    int nargs = 0;
    if (args.has_progress) {
        lua_pushnumber(L, args.progress);
        nargs++;
    }
    if (args.text) {
        lua_pushlstring(L, args.text, args.text_len);
        nargs++;
    }
    lua_call(L, nargs, 1);
    if (args.keep_result) {
        if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
            lua_tostring(L, -1);  // numbers become their string form
            return true;
        }
        lua_pop(L, 1);
        return false;
    }
    bool result = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return result;
}

void call(uint32_t state, Callback cb) { call_state(host(), state, cb); }

void leave_top() {
    uint32_t t = top();
    call(t, CB_LEAVE);
    g.active_time[t] += time_s() - g.enter_time[t];
}

void push_index(uint32_t state) {
    bool was_empty = g.stack_size == 0;
    uint32_t prev = was_empty ? 0 : top();
    if (!was_empty) leave_top();
    if (g.stack_size >= STATES_STACK_MAX) fatal_error("State stack overflow (at most %u states)", STATES_STACK_MAX);
    g.stack[g.stack_size++] = state;
    call(state, CB_PREENTER);
    if (was_empty) return;
    g.from = prev;
    g.to = state;
    g.transition_start = time_s();
}

void push_multi_index(const uint32_t* states, uint32_t count) {
    bool was_empty = g.stack_size == 0;
    uint32_t prev = was_empty ? 0 : top();
    if (!was_empty) leave_top();
    if (count > STATES_STACK_MAX - g.stack_size) fatal_error("State stack overflow (at most %u states)", STATES_STACK_MAX);
    for (uint32_t i = 0; i < count; ++i) g.stack[g.stack_size++] = states[i];
    if (was_empty) return;
    g.from = prev;
    g.to = top();
    g.transition_start = time_s();
    call(g.to, CB_PREENTER);
}

void replace_index(uint32_t state) {
    uint32_t old = top();
    call(old, CB_LEAVE);
    call(state, CB_PREENTER);
    g.active_time[old] += time_s() - g.enter_time[old];
    g.stack[g.stack_size - 1] = state;
    g.from = old;
    g.to = state;
    g.transition_start = time_s();
}

void pop_count(uint32_t count) {
    uint32_t old = top();
    leave_top();
    g.stack_size -= count;
    if (g.stack_size == 0) {
        log_warning("Stack was just emptied");
        return;
    }
    g.from = old;
    g.to = top();
    g.transition_start = time_s();
    call(g.to, CB_PREENTER);
}

float state_time(uint32_t state) {
    float t = g.active_time[state];
    if (g.stack_size && top() == state && g.from == g.to) t += time_s() - g.enter_time[state];
    return t;
}

void present_frame() {
    if (g.prerender) g.prerender();
    // Headless scripts never open a window; their frames have nothing to show.
    if (video_is_open()) video_present();
}

void script_prerender() {
    lua_State* L = host();
    lua_rawgeti(L, LUA_REGISTRYINDEX, g.prerender_ref);
    lua_call(L, 0, 0);
}

// Reads the whole file into a tracked block.
uint8_t* read_whole(const char* path, uint32_t* size) {
    FILE* f = file_open(path);
    *size = file_size(f);
    uint8_t* data = (uint8_t*)MEM_ALLOC(*size ? *size : 1);
    if (*size) file_read(f, data, *size);
    file_close(f);
    return data;
}

uint32_t read_u32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// ---- the script module ----

uint32_t check_name(lua_State* L, int idx) {
    size_t len;
    const char* name = luaL_checklstring(L, idx, &len);
    uint32_t s = find_state(name, len);
    if (s == NONE) bind_error(L, "No such state!");
    return s;
}

int l_register(lua_State* L) {
    size_t len;
    const char* name = luaL_checklstring(L, 1, &len);
    if (len > STATES_NAME_MAX) bind_error(L, "State name too long (at most %u bytes)!", STATES_NAME_MAX);
    if (strlen(name) != len) bind_bad_argument(L, "states.register");
    if (g.name_count >= STATES_MAX) bind_error(L, "Too many states (at most %u)!", STATES_MAX);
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
    add_name(name);
    return 0;
}

void check_room(lua_State* L, uint32_t count) {
    if (count > STATES_STACK_MAX - g.stack_size) bind_error(L, "States stack is full (at most %u states)!", STATES_STACK_MAX);
}

int l_push(lua_State* L) {
    uint32_t s = check_name(L, 1);
    check_room(L, 1);
    push_index(s);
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
        states[i] = name ? find_state(name, len) : NONE;
        lua_pop(L, 1);
        if (states[i] == NONE) bind_error(L, "No such state!");
    }
    check_room(L, (uint32_t)n);
    push_multi_index(states, (uint32_t)n);
    return 0;
}

int l_pop(lua_State* L) {
    if (g.stack_size == 0) bind_error(L, "States stack is already empty!");
    pop_count(1);
    return 0;
}

int l_pop_multi(lua_State* L) {
    uint32_t count = (uint32_t)luaL_checkinteger(L, 1);
    if (count > g.stack_size) bind_error(L, "Can't pop that much!");
    // Popping none still calls leave and preenter on the top: there must be one.
    if (g.stack_size == 0) bind_error(L, "States stack is already empty!");
    pop_count(count);
    return 0;
}

int l_replace(lua_State* L) {
    uint32_t s = check_name(L, 1);
    if (g.stack_size == 0) bind_error(L, "Trying to replace the top of empty stack!");
    replace_index(s);
    return 0;
}

int l_prerender_callback(lua_State* L) {
    bind_set_callback(L, 1, &g.prerender_ref);
    g.prerender = g.prerender_ref == LUA_NOREF ? nullptr : script_prerender;
    return 0;
}

int l_size(lua_State* L) {
    lua_pushinteger(L, g.stack_size);
    return 1;
}

int l_top(lua_State* L) {
    if (g.stack_size == 0)
        lua_pushnil(L);
    else
        lua_pushstring(L, g.names[top()]);
    return 1;
}

int l_at(lua_State* L) {
    lua_Integer i = luaL_checkinteger(L, 1);
    if (i < 0 || i >= (lua_Integer)g.stack_size)
        lua_pushnil(L);
    else
        lua_pushstring(L, g.names[g.stack[g.stack_size - 1 - i]]);
    return 1;
}

int l_time(lua_State* L) {
    int n = lua_gettop(L);
    if (n > 1) bind_error(L, "bad args to states.time");
    float t = 0;
    if (n == 1) {
        size_t len;
        const char* name = luaL_checklstring(L, 1, &len);
        uint32_t s = find_state(name, len);
        if (s != NONE) t = state_time(s);
    } else if (g.stack_size) {
        t = time_s() - g.enter_time[top()] + g.active_time[top()];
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
    g.module_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_setglobal(L, "states");
    for (uint32_t cb = 0; cb <= CB_RENDER; ++cb) {
        lua_pushstring(L, CALLBACK_NAMES[cb]);
        g.callback_key[cb] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_pushliteral(L, "storage");
    g.storage_key = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "transition_len");
    g.transition_len_key = luaL_ref(L, LUA_REGISTRYINDEX);
}

void states_reset() {
    lua_State* L = host();
    for (uint32_t i = 0; i < g.name_count; ++i)
        if (L && g.name_ref[i] > 0) luaL_unref(L, LUA_REGISTRYINDEX, g.name_ref[i]);
    g.name_count = 0;
    g.desc_count = 0;
    g.stack_size = 0;
    memset(g.enter_time, 0, sizeof g.enter_time);
    memset(g.active_time, 0, sizeof g.active_time);
    g.from = g.to = 0;
    g.transition_start = 0;
    g.current = 0;
    g.quit = false;
    g.prerender = nullptr;
    g.prerender_ref = LUA_NOREF;
}

void states_close() {
    if (g.stack_size) log_warning("Closing states subsystem with non-empty stack.");
    // The interpreter closes next; its references go with it.
    g.prerender = nullptr;
    g.prerender_ref = LUA_NOREF;
    g.module_ref = LUA_NOREF;
    for (uint32_t i = 0; i < g.name_count; ++i) g.name_ref[i] = LUA_NOREF;
    for (int& key : g.callback_key) key = LUA_NOREF;
    g.storage_key = LUA_NOREF;
    g.transition_len_key = LUA_NOREF;
}

void states_run() {
    states_loop_enter();
    while (states_loop_step()) {
    }
    states_loop_leave();
}

void states_loop_enter() {
    if (g.stack_size == 0) {
        log_warning("Entering main loop with empty state stack");
        return;
    }
    g.from = g.to = top();
    for (uint32_t i = 0; i < g.name_count; ++i) call(i, CB_INIT);
    g.enter_time[top()] = time_s();
    call(top(), CB_PREENTER);
    call(top(), CB_ENTER);
    g.quit = false;
}

bool states_loop_step() {
    lua_State* L = host();
    bool draw = false;
    if (g.from == g.to) {
        if (g.stack_size) {
            g.current = top();
            if (!call_state(L, g.current, CB_UPDATE)) {
                g.quit = true;
            } else if (g.stack_size) {
                CallArgs a;
                a.has_progress = true;
                if (!call_state(L, g.current, CB_RENDER, a)) g.quit = true;
                draw = true;
            }
        }
    } else {
        float now = time_s();
        float len = states_transition_len();
        // A transition whose end lies more than a second ahead is not animated.
        if (g.transition_start > now || g.transition_start + len > now + 1) len = 0;
        if (len <= 0 || now >= g.transition_start + len) {
            g.enter_time[g.to] = time_s();
            call(g.from, CB_POSTLEAVE);
            call(g.to, CB_ENTER);
            g.from = g.to;
        } else {
            float t = (now - g.transition_start) / len;
            t = t < 0.00001f ? 0.00001f : (t > 0.9999f ? 0.9999f : t);
            CallArgs a;
            a.has_progress = true;
            a.progress = t;
            call_state(L, g.from, CB_RENDER, a);
            a.progress = t - 1;
            call_state(L, g.to, CB_RENDER, a);
            draw = true;
        }
    }
    if (draw) present_frame();

    if (!system_update()) {
        g.quit = true;
        return false;
    }
    if (g.quit) return false;
    if (g.stack_size) return true;
    return g.from != g.to;
}

void states_loop_leave() {
    if (g.stack_size) {
        call(top(), CB_LEAVE);
        call(top(), CB_POSTLEAVE);
    }
    for (uint32_t i = 0; i < g.name_count; ++i) call(i, CB_CLOSE);
}

void states_register_cb(const char* name, const StateDesc* desc) {
    if (g.desc_count >= STATES_MAX) fatal_error("Too many states registered (at most %u)", STATES_MAX);
    add_name(name);
    uint32_t di = g.desc_count++;
    StateDesc* d = &g.descs[di];
    *d = *desc;
    d->name = g.names[g.name_count - 1];
    // The first engine state of a name answers for every slot of that name.
    for (uint32_t i = 0; i < g.name_count; ++i)
        if (g.desc_of[i] == NONE && strcmp(g.names[i], d->name) == 0) g.desc_of[i] = di;
}

void states_push(const char* name) {
    uint32_t s = find_state(name);
    if (s == NONE) fatal_error("No such state: %s", name);
    push_index(s);
}

void states_push_multi(const char** names, uint32_t count) {
    uint32_t states[STATES_STACK_MAX];
    if (count > STATES_STACK_MAX) fatal_error("State stack overflow (at most %u states)", STATES_STACK_MAX);
    for (uint32_t i = 0; i < count; ++i) {
        states[i] = find_state(names[i]);
        if (states[i] == NONE) fatal_error("No such state: %s", names[i]);
    }
    push_multi_index(states, count);
}

void states_replace(const char* name) {
    uint32_t s = find_state(name);
    if (s == NONE) fatal_error("No such state: %s", name);
    if (g.stack_size == 0) fatal_error("Trying to replace the top of empty stack!");
    replace_index(s);
}

void states_pop() { states_pop_multi(1); }

void states_pop_multi(uint32_t count) {
    if (g.stack_size == 0 || count > g.stack_size) fatal_error("Unable to pop %u states from a stack of %u", count, g.stack_size);
    pop_count(count);
}

uint32_t states_size() { return g.stack_size; }

const char* states_at(uint32_t i) { return i < g.stack_size ? g.names[g.stack[g.stack_size - 1 - i]] : nullptr; }

float states_time(const char* name) {
    if (!name) return g.stack_size ? time_s() - g.enter_time[top()] + g.active_time[top()] : 0;
    uint32_t s = find_state(name);
    return s == NONE ? 0 : state_time(s);
}

void states_set_transition_len(float seconds) {
    lua_State* L = host();
    if (L && g.module_ref != LUA_NOREF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, g.module_ref);
        push_ref_or_string(L, g.transition_len_key, "transition_len");
        lua_pushnumber(L, seconds);
        lua_settable(L, -3);
        lua_pop(L, 1);
    }
    g.transition_len = seconds;
}

float states_transition_len() {
    lua_State* L = host();
    if (!L || g.module_ref == LUA_NOREF) return g.transition_len;
    lua_rawgeti(L, LUA_REGISTRYINDEX, g.module_ref);
    push_ref_or_string(L, g.transition_len_key, "transition_len");
    lua_gettable(L, -2);
    float len = lua_type(L, -1) == LUA_TNUMBER ? (float)lua_tonumber(L, -1) : 0;
    lua_pop(L, 2);
    return len;
}

void states_set_prerender_cb(StatePrerenderFn fn) {
    lua_State* L = host();
    if (L && g.prerender_ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, g.prerender_ref);
    g.prerender_ref = LUA_NOREF;
    g.prerender = fn;
}

void states_save(const char* path) {
    lua_State* L = host();
    // Every state's data is gathered before the file is opened, so a save
    // callback that fails leaves no half-written file behind. The stack is
    // taken as it was when the save began, whatever the callbacks do to it.
    uint32_t stack[STATES_STACK_MAX];
    uint32_t count = g.stack_size;
    memcpy(stack, g.stack, sizeof stack);
    int base = lua_gettop(L);
    luaL_checkstack(L, STATES_STACK_MAX + 2, "states.save");
    for (uint32_t i = 0; i < count; ++i) {
        CallArgs a;
        a.keep_result = true;
        if (!call_state(L, stack[i], CB_SAVE, a)) lua_pushnil(L);
    }
    FILE* f = file_create_atomic(path);
    file_write_uint32(f, SAVE_MAGIC);
    file_write_uint32(f, count);
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = g.names[stack[i]];
        uint32_t name_len = (uint32_t)strlen(name);
        file_write_uint32(f, name_len);
        file_write(f, name, name_len);
        size_t data_len = 0;
        const char* data = lua_isstring(L, base + 1 + (int)i) ? lua_tolstring(L, base + 1 + (int)i, &data_len) : nullptr;
        if (data_len > UINT32_MAX) fatal_error("State %s saved more data than a save file holds", name);
        file_write_uint32(f, (uint32_t)data_len);
        if (data) file_write(f, data, (uint32_t)data_len);
    }
    file_commit_atomic(f, path);
    lua_settop(L, base);
}

StatesParse states_parse_save(const uint8_t* data, size_t size, StatesSaveEntry* entries, uint32_t max,
                              uint32_t* count, const char** why) {
    *count = 0;
    if (size < 4) {
        *why = "shorter than its magic";
        return STATES_PARSE_DAMAGED;
    }
    if (read_u32(data) != SAVE_MAGIC) return STATES_PARSE_NOT_SAVE;
    if (size < 8) {
        *why = "no entry count";
        return STATES_PARSE_DAMAGED;
    }
    uint32_t n = read_u32(data + 4);
    if (n == 0) return STATES_PARSE_NOT_SAVE;
    size_t pos = 8;
    for (uint32_t i = 0; i < n; ++i) {
        StatesSaveEntry e;
        uint32_t* lens[2] = {&e.name_len, &e.data_len};
        const char** ptrs[2] = {&e.name, &e.data};
        for (int k = 0; k < 2; ++k) {
            if (size - pos < 4) {
                *why = "an entry is cut short";
                return STATES_PARSE_DAMAGED;
            }
            *lens[k] = read_u32(data + pos);
            pos += 4;
            if (size - pos < *lens[k]) {
                *why = k == 0 ? "a state name runs past the end of the file" : "a state's data runs past the end of the file";
                return STATES_PARSE_DAMAGED;
            }
            *ptrs[k] = (const char*)data + pos;
            pos += *lens[k];
        }
        if (entries && i < max) entries[i] = e;
    }
    if (pos != size) {
        *why = "bytes follow the last entry";
        return STATES_PARSE_DAMAGED;
    }
    *count = n;
    return STATES_PARSE_OK;
}

bool states_load(const char* path) {
    if (!file_exists(path)) return false;
    uint32_t size;
    uint8_t* data = read_whole(path, &size);
    StatesSaveEntry entries[STATES_STACK_MAX];
    uint32_t count;
    const char* why = "";
    StatesParse r = states_parse_save(data, size, entries, STATES_STACK_MAX, &count, &why);
    if (r == STATES_PARSE_NOT_SAVE) {
        MEM_FREE(data);
        return false;
    }
    if (r == STATES_PARSE_DAMAGED) fatal_error("Damaged state save file %s: %s", path, why);
    if (count > STATES_STACK_MAX - g.stack_size)
        fatal_error("State save file %s holds %u states, the stack has room for %u", path, count, STATES_STACK_MAX - g.stack_size);
    uint32_t states[STATES_STACK_MAX];
    for (uint32_t i = 0; i < count; ++i) {
        states[i] = find_state(entries[i].name, entries[i].name_len);
        if (states[i] == NONE)
            fatal_error("State save file %s names a state that is not registered: %.*s", path,
                        (int)(entries[i].name_len > 64 ? 64 : entries[i].name_len), entries[i].name);
    }
    // The whole file is checked before the stack changes. The data strings
    // move to the interpreter first, so a failing load callback leaks nothing.
    lua_State* L = host();
    int base = lua_gettop(L);
    luaL_checkstack(L, STATES_STACK_MAX + 2, "states.load");
    for (uint32_t i = 0; i < count; ++i) lua_pushlstring(L, entries[i].data, entries[i].data_len);
    MEM_FREE(data);
    // A load callback may push states of its own, so the room is checked
    // again per entry.
    for (uint32_t i = 0; i < count; ++i) {
        if (g.stack_size >= STATES_STACK_MAX)
            fatal_error("State save file %s holds more states than the stack has room for", path);
        g.stack[g.stack_size++] = states[i];
        CallArgs a;
        a.text = lua_tolstring(L, base + 1 + (int)i, &a.text_len);
        call_state(L, states[i], CB_LOAD, a);
    }
    lua_settop(L, base);
    return true;
}

void states_save_db() {
    if (g.stack_size) states_save("states.db");
}
