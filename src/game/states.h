// The state stack and the main loop: a registry of named states (engine
// callbacks, or script states answered by the script host), a stack of at
// most 16 of them, transitions between states with progress values,
// per-state active time, and saving and loading of the stack ("MSV0").
//
// States are kept in slots, one per registered name, in registration order.
// A slot is answered by the first engine state (StateDesc) registered under
// its name; any other slot belongs to the script host, which the script
// layer installs (the engine itself never calls an interpreter).
//
// Script callbacks may raise script errors that unwind through these
// functions: every operation that calls a callback keeps no engine
// allocation alive across the call.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t STATES_MAX = 32;        // registered states
constexpr uint32_t STATES_NAME_MAX = 15;   // bytes of a name
constexpr uint32_t STATES_STACK_MAX = 16;  // stack depth
constexpr uint32_t STATES_MULTI_MAX = 8;   // names given to states.push_multi
constexpr uint32_t STATES_NONE = UINT32_MAX;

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

enum StateCallback : uint32_t {
    STATE_CB_INIT,
    STATE_CB_CLOSE,
    STATE_CB_PREENTER,
    STATE_CB_ENTER,
    STATE_CB_LEAVE,
    STATE_CB_POSTLEAVE,
    STATE_CB_SAVE,
    STATE_CB_LOAD,
    STATE_CB_UPDATE,
    STATE_CB_RENDER,
};

// What the script layer provides for the slots no engine state answers.
struct StatesScriptHost {
    // Calls callback cb of the state in slot; render receives progress,
    // update the game time of the last frame in seconds (in progress),
    // load receives text. Returns the result's truth (true when the state
    // has no such callback). Never used for STATE_CB_SAVE.
    bool (*call)(uint32_t slot, StateCallback cb, float progress, const char* text, size_t text_len);
    // Calls the save callback; a string or number it returns is kept (see
    // keep) and its bytes returned. False, keeping nothing, otherwise.
    bool (*save)(uint32_t slot, const char** data, size_t* len);
    // Kept values live until keep_end(mark), mark being what keep_begin
    // returned; keep_begin makes room for count of them.
    int (*keep_begin)(uint32_t count);
    const char* (*keep)(const char* data, size_t len);
    void (*keep_end)(int mark);
    float (*transition_len)();
    void (*set_transition_len)(float seconds);
    // The registry was emptied: drop what is held per slot.
    void (*reset)();
};
// Installed by the script layer once its interpreter is ready; states_close
// removes it.
void states_set_script_host(const StatesScriptHost* host);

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

// Slot operations for the script module, which checks names, counts and
// room first (with its own messages).
uint32_t states_find(const char* name, size_t len);  // STATES_NONE when not registered
uint32_t states_count();                             // registered names
const char* states_name(uint32_t slot);
void states_register_script(const char* name);  // a new slot for a script state
void states_push_slot(uint32_t slot);
void states_push_multi_slots(const uint32_t* slots, uint32_t count);
void states_replace_slot(uint32_t slot);  // the stack is not empty
void states_pop_count(uint32_t count);    // the stack is not empty; count <= size
float states_slot_time(uint32_t slot);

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
// filled (pointers into data). On damage, why receives the reason; for a
// file of another kind (STATES_PARSE_NOT_SAVE with another magic) too, and
// an empty save leaves it as it was.
StatesParse states_parse_save(const uint8_t* data, size_t size, StatesSaveEntry* entries, uint32_t max, uint32_t* count,
                              const char** why);
