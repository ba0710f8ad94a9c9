// The state stack and the main loop: a registry of named states (script
// tables or engine callbacks), a stack of at most 16 of them, transitions
// between states with progress values, per-state active time, saving and
// loading of the stack, and the script module `states`.
#pragma once
#include <cstddef>
#include <cstdint>
extern "C" {
#include <lua.h>
}

constexpr uint32_t STATES_MAX = 32;        // registered states
constexpr uint32_t STATES_NAME_MAX = 15;   // bytes of a name
constexpr uint32_t STATES_STACK_MAX = 16;  // stack depth
constexpr uint32_t STATES_MULTI_MAX = 8;   // names given to states.push_multi

// A state registered by engine code. Any callback may be absent.
struct StateDesc {
    const char* name;
    void (*init)();
    void (*close)();
    void (*preenter)();
    void (*enter)();
    void (*leave)();
    void (*postleave)();
    void (*save)();
    void (*load)();
    bool (*update)();
    bool (*render)(float progress);
};

typedef void (*StatePrerenderFn)();

// Registers the script module `states` and sets states.transition_len = 0.
void ml_states_register(lua_State* L);

void states_reset();
void states_close();
// The main loop: states_loop_enter, states_loop_step while it returns true,
// states_loop_leave.
void states_run();
void states_loop_enter();
bool states_loop_step();
void states_loop_leave();

// Engine operations; the callers keep within the limits above.
void states_register_cb(const char* name, const StateDesc* desc);
void states_push(const char* name);
void states_push_multi(const char** names, uint32_t count);
void states_replace(const char* name);
void states_pop();
void states_pop_multi(uint32_t count);
uint32_t states_size();
// Name of the entry i places below the top (0 = top); null when out of range.
const char* states_at(uint32_t i);
// Active time of the named state, or of the top state when name is null;
// 0 on an empty stack or for an unregistered name.
float states_time(const char* name);
void states_set_transition_len(float seconds);
float states_transition_len();
void states_set_prerender_cb(StatePrerenderFn fn);
void states_save(const char* path);
bool states_load(const char* path);
void states_save_db();

// Save files ("MSV0"): a magic, a count, then per stack entry (bottom
// first) a name and a data string, each as a 32-bit length and its bytes.
enum StatesParse : uint32_t {
    STATES_PARSE_OK,
    STATES_PARSE_NOT_SAVE,  // other magic, or no entries: not loaded
    STATES_PARSE_DAMAGED,   // a length or count the bytes cannot hold
};
struct StatesSaveEntry {
    const char* name;
    uint32_t name_len;
    const char* data;
    uint32_t data_len;
};
// Checks a whole save file held in memory. On success *count receives the
// number of entries and, when entries is not null, up to max entries are
// filled (pointers into data). On damage, why receives the reason.
StatesParse states_parse_save(const uint8_t* data, size_t size, StatesSaveEntry* entries, uint32_t max,
                              uint32_t* count, const char** why);
