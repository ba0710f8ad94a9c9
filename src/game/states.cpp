#include "game/states.h"

#include <cstring>

#include "base/bytes.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "gfx/video.h"
#include "platform/system.h"

namespace {

constexpr uint32_t SAVE_MAGIC = 0x3056534D;  // "MSV0"

struct States {
    char names[STATES_MAX][STATES_NAME_MAX + 1];
    uint32_t name_count;
    StateDesc descs[STATES_MAX];
    uint32_t desc_count;
    uint32_t desc_of[STATES_MAX];  // index into descs, STATES_NONE for a script state
    uint32_t stack[STATES_STACK_MAX];
    uint32_t stack_size;
    float enter_time[STATES_MAX];
    float active_time[STATES_MAX];
    uint32_t from, to;
    float transition_start;
    uint32_t current;
    uint32_t changes;  // counts the stack's changes (see unchanged)
    bool quit;
    // Game time at the end of the previous iteration and the game time the
    // last frame took (seconds), which a script state's update receives.
    float frame_mark, frame_s;
    StatePrerenderFn prerender;
    float transition_len;  // used while no script host exists
    const StatesScriptHost* host;
};
States g_states;

// The first match wins, so an engine state registered later under the same name does not take over
// slots that are already answered.
const StateDesc* find_desc(const char* name) {
    for (uint32_t i = 0; i < g_states.desc_count; ++i)
        if (strcmp(g_states.descs[i].name, name) == 0) return &g_states.descs[i];
    return nullptr;
}

uint32_t find_state(const char* name) { return states_find(name, strlen(name)); }

// Needs a non-empty stack: with size 0 the unsigned index would wrap around. Callers test the size
// first or rely on their own callers to have done so.
uint32_t top() { return g_states.stack[g_states.stack_size - 1]; }

void add_name(const char* name) {
    if (g_states.name_count >= STATES_MAX) fatal_error("Too many states registered (at most %u)", STATES_MAX);
    // strcpy below has no limit of its own, so the length is checked before a slot is taken.
    if (strlen(name) > STATES_NAME_MAX) fatal_error("State name %s is longer than %u bytes", name, STATES_NAME_MAX);
    uint32_t slot = g_states.name_count++;
    strcpy(g_states.names[slot], name);
    // A script name that repeats an engine state's name is bound to that engine state at once.
    // Otherwise the slot stays with the script host until states_register_cb finds it.
    const StateDesc* d = find_desc(name);
    g_states.desc_of[slot] = d ? (uint32_t)(d - g_states.descs) : STATES_NONE;
}

// Calls a state's callback and returns its result's truth.
bool call_state(uint32_t state, StateCallback cb, float progress = 0, const char* text = nullptr, size_t text_len = 0) {
    if (g_states.desc_of[state] == STATES_NONE) {
        if (!g_states.host) fatal_error("Unable to call state func %s! No script host.", g_states.names[state]);
        // For an update, progress carries the length of the last frame in seconds. Engine updates
        // take no argument and do not get it.
        return g_states.host->call(state, cb, progress, text, text_len);
    }
    const StateDesc* d = &g_states.descs[g_states.desc_of[state]];
    switch (cb) {
        // A missing update or render counts as true, since the loop takes false as a request to
        // quit.
        case STATE_CB_UPDATE: return d->update ? d->update() : true;
        case STATE_CB_RENDER: return d->render ? d->render(progress) : true;
        case STATE_CB_SAVE: log_warning("Skipped save"); return false;
        default: break;
    }
    // Indexed by StateCallback, so the order must match the enum from STATE_CB_INIT (0) to
    // STATE_CB_LOAD (7). Update and render lie beyond the end of the table and have to return in
    // the switch above; save returns there too and only keeps its place here.
    void (*fns[])() = {d->init, d->close, d->preenter, d->enter, d->leave, d->postleave, d->save, d->load};
    if (fns[cb]) fns[cb]();
    return true;
}

void call(uint32_t state, StateCallback cb) { call_state(state, cb); }

// Every change of the stack puts the stack in its new shape first, then
// calls its callbacks, and after each one goes on only while the stack is
// as it left it (mark, from changed()). A callback that changes the stack
// itself has taken over: its change starts from the new shape, and the
// callbacks still due are its own.
uint32_t changed() { return ++g_states.changes; }
bool unchanged(uint32_t mark) { return g_states.changes == mark; }

// The leave callback of the state that was on top, and its time there.
void leave(uint32_t state) {
    call(state, STATE_CB_LEAVE);
    g_states.active_time[state] += time_s() - g_states.enter_time[state];
}

// A transition from the old top to the new one, starting now.
void start_transition(uint32_t from) {
    g_states.from = from;
    g_states.to = top();
    g_states.transition_start = time_s();
}

void present_frame() {
    if (g_states.prerender) g_states.prerender();
    // Headless scripts never open a window; their frames have nothing to show.
    if (video_is_open()) video_present();
}

}  // namespace

void states_set_script_host(const StatesScriptHost* host) { g_states.host = host; }

uint32_t states_find(const char* name, size_t len) {
    // No registered name is this long, so the search can be skipped.
    if (len > STATES_NAME_MAX) return STATES_NONE;
    // name need not be zero-terminated, as when it points into a save file, so lengths are
    // compared before bytes. With duplicate names the lowest slot is returned.
    for (uint32_t i = 0; i < g_states.name_count; ++i)
        if (strlen(g_states.names[i]) == len && memcmp(g_states.names[i], name, len) == 0) return i;
    return STATES_NONE;
}

uint32_t states_count() { return g_states.name_count; }

const char* states_name(uint32_t slot) { return g_states.names[slot]; }

void states_register_script(const char* name) { add_name(name); }

void states_push_slot(uint32_t state) {
    if (g_states.stack_size >= STATES_STACK_MAX)
        fatal_error("State stack overflow (at most %u states)", STATES_STACK_MAX);
    bool was_empty = g_states.stack_size == 0;
    uint32_t prev = was_empty ? 0 : top();
    g_states.stack[g_states.stack_size++] = state;
    uint32_t mark = changed();
    if (!was_empty) {
        start_transition(prev);
        leave(prev);
        if (!unchanged(mark)) return;
    }
    call(state, STATE_CB_PREENTER);
}

void states_push_multi_slots(const uint32_t* states, uint32_t count) {
    if (count > STATES_STACK_MAX - g_states.stack_size)
        fatal_error("State stack overflow (at most %u states)", STATES_STACK_MAX);
    bool was_empty = g_states.stack_size == 0;
    uint32_t prev = was_empty ? 0 : top();
    for (uint32_t i = 0; i < count; ++i) g_states.stack[g_states.stack_size++] = states[i];
    uint32_t mark = changed();
    if (was_empty) return;
    start_transition(prev);
    leave(prev);
    if (unchanged(mark)) call(top(), STATE_CB_PREENTER);
}

void states_replace_slot(uint32_t state) {
    uint32_t old = top();
    g_states.stack[g_states.stack_size - 1] = state;
    uint32_t mark = changed();
    start_transition(old);
    leave(old);
    if (unchanged(mark)) call(state, STATE_CB_PREENTER);
}

void states_pop_count(uint32_t count) {
    uint32_t old = top();
    g_states.stack_size -= count;
    uint32_t mark = changed();
    if (g_states.stack_size) start_transition(old);
    leave(old);
    if (!unchanged(mark)) return;
    if (g_states.stack_size == 0) {
        log_warning("Stack was just emptied");
        return;
    }
    call(top(), STATE_CB_PREENTER);
}

float states_slot_time(uint32_t state) {
    float t = g_states.active_time[state];
    // During a transition enter_time still holds the start of an earlier stay, so the running part
    // is added only once the state has entered. With 5 s summed up, entry at 10 and now 12, the
    // result is 7.
    if (g_states.stack_size && top() == state && g_states.from == g_states.to)
        t += time_s() - g_states.enter_time[state];
    return t;
}

void states_reset() {
    // The host and the transition length survive a reset. desc_of needs no clearing because
    // add_name writes a slot's entry when it hands the slot out.
    if (g_states.host) g_states.host->reset();
    g_states.name_count = 0;
    g_states.desc_count = 0;
    g_states.stack_size = 0;
    memset(g_states.enter_time, 0, sizeof g_states.enter_time);
    memset(g_states.active_time, 0, sizeof g_states.active_time);
    g_states.from = g_states.to = 0;
    g_states.transition_start = 0;
    g_states.current = 0;
    g_states.quit = false;
    g_states.prerender = nullptr;
}

void states_close() {
    if (g_states.stack_size) log_warning("Closing states subsystem with non-empty stack.");
    // The interpreter closes next; what the script host holds goes with it.
    g_states.prerender = nullptr;
    g_states.host = nullptr;
}

void states_run() {
    states_loop_enter();
    while (states_loop_step()) {
    }
    states_loop_leave();
}

void states_loop_enter() {
    if (g_states.stack_size == 0) {
        log_warning("Entering main loop with empty state stack");
        return;
    }
    // Drops a transition noted by pushes made before the loop, so the top state starts directly
    // instead of being animated in.
    g_states.from = g_states.to = top();
    g_states.frame_mark = time_s();
    g_states.frame_s = time_dt() / 1000.0f;  // the first frame has no measure yet: the nominal 16 ms
    // Init goes to all registered states in slot order, whether or not they are on the stack.
    for (uint32_t i = 0; i < g_states.name_count; ++i) call(i, STATE_CB_INIT);
    // Taken again after the init callbacks, so that their running time does not count as active
    // time.
    g_states.enter_time[top()] = time_s();
    call(top(), STATE_CB_PREENTER);
    call(top(), STATE_CB_ENTER);
    g_states.quit = false;
}

bool states_loop_step() {
    bool draw = false;
    if (g_states.from == g_states.to) {
        if (g_states.stack_size) {
            g_states.current = top();
            if (!call_state(g_states.current, STATE_CB_UPDATE, g_states.frame_s)) {
                g_states.quit = true;
            } else if (g_states.stack_size) {
                if (!call_state(g_states.current, STATE_CB_RENDER)) g_states.quit = true;
                draw = true;
            }
        }
    } else {
        float now = time_s();
        float len = states_transition_len();
        // A transition whose end lies more than a second ahead is not animated.
        if (g_states.transition_start > now || g_states.transition_start + len > now + 1) len = 0;
        if (len <= 0 || now >= g_states.transition_start + len) {
            // The transition is over before its callbacks run: one that
            // changes the stack starts a transition of its own.
            uint32_t from = g_states.from, to = g_states.to;
            g_states.enter_time[to] = time_s();
            g_states.from = to;
            uint32_t mark = changed();
            call(from, STATE_CB_POSTLEAVE);
            if (unchanged(mark)) call(to, STATE_CB_ENTER);
        } else {
            float t = (now - g_states.transition_start) / len;
            t = t < 0.00001f ? 0.00001f : (t > 0.9999f ? 0.9999f : t);
            call_state(g_states.from, STATE_CB_RENDER, t);
            call_state(g_states.to, STATE_CB_RENDER, t - 1);
            draw = true;
        }
    }
    if (draw) present_frame();

    if (!system_update()) {
        g_states.quit = true;
        return false;
    }
    g_states.frame_s = time_s() - g_states.frame_mark;
    g_states.frame_mark = time_s();
    if (g_states.quit) return false;
    if (g_states.stack_size) return true;
    return g_states.from != g_states.to;
}

void states_loop_leave() {
    if (g_states.stack_size) {
        uint32_t t = top();  // its leave may change the stack
        call(t, STATE_CB_LEAVE);
        call(t, STATE_CB_POSTLEAVE);
    }
    for (uint32_t i = 0; i < g_states.name_count; ++i) call(i, STATE_CB_CLOSE);
}

void states_register_cb(const char* name, const StateDesc* desc) {
    if (g_states.desc_count >= STATES_MAX) fatal_error("Too many states registered (at most %u)", STATES_MAX);
    add_name(name);
    uint32_t di = g_states.desc_count++;
    StateDesc* d = &g_states.descs[di];
    *d = *desc;
    // The caller's name string may go away, so the descriptor points to the registry's copy.
    d->name = g_states.names[g_states.name_count - 1];
    // The first engine state of a name answers for every slot of that name.
    for (uint32_t i = 0; i < g_states.name_count; ++i)
        if (g_states.desc_of[i] == STATES_NONE && strcmp(g_states.names[i], d->name) == 0) g_states.desc_of[i] = di;
}

void states_push(const char* name) {
    uint32_t s = find_state(name);
    if (s == STATES_NONE) fatal_error("No such state: %s", name);
    states_push_slot(s);
}

void states_push_multi(const char** names, uint32_t count) {
    uint32_t states[STATES_STACK_MAX];
    if (count > STATES_STACK_MAX) fatal_error("State stack overflow (at most %u states)", STATES_STACK_MAX);
    for (uint32_t i = 0; i < count; ++i) {
        // All names are resolved before the stack changes, so an unknown one stops the push before
        // a leave callback has run.
        states[i] = find_state(names[i]);
        if (states[i] == STATES_NONE) fatal_error("No such state: %s", names[i]);
    }
    states_push_multi_slots(states, count);
}

void states_replace(const char* name) {
    uint32_t s = find_state(name);
    if (s == STATES_NONE) fatal_error("No such state: %s", name);
    if (g_states.stack_size == 0) fatal_error("Trying to replace the top of empty stack!");
    states_replace_slot(s);
}

void states_pop() { states_pop_multi(1); }

void states_pop_multi(uint32_t count) {
    // The size is tested separately because a count of 0 on an empty stack would pass the second
    // test and still read a top that does not exist.
    if (g_states.stack_size == 0 || count > g_states.stack_size)
        fatal_error("Unable to pop %u states from a stack of %u", count, g_states.stack_size);
    states_pop_count(count);
}

uint32_t states_size() { return g_states.stack_size; }

const char* states_at(uint32_t i) {
    // The range test comes first because the index is unsigned. In a stack of 3, place 0 is
    // element 2 and place 2 is element 0.
    return i < g_states.stack_size ? g_states.names[g_states.stack[g_states.stack_size - 1 - i]] : nullptr;
}

float states_time(const char* name) {
    if (!name) return g_states.stack_size ? time_s() - g_states.enter_time[top()] + g_states.active_time[top()] : 0;
    uint32_t s = find_state(name);
    return s == STATES_NONE ? 0 : states_slot_time(s);
}

void states_set_transition_len(float seconds) {
    if (g_states.host) g_states.host->set_transition_len(seconds);
    // Kept here as well, so that the length stays in force after states_close has removed the
    // host.
    g_states.transition_len = seconds;
}

float states_transition_len() { return g_states.host ? g_states.host->transition_len() : g_states.transition_len; }

void states_set_prerender_cb(StatePrerenderFn fn) { g_states.prerender = fn; }

void states_save(const char* path) {
    // Every state's data is gathered before the file is opened, so a save
    // callback that fails leaves no half-written file behind. The stack is
    // taken as it was when the save began, whatever the callbacks do to it.
    uint32_t stack[STATES_STACK_MAX];
    uint32_t count = g_states.stack_size;
    memcpy(stack, g_states.stack, sizeof stack);
    const char* data[STATES_STACK_MAX] = {};
    size_t data_len[STATES_STACK_MAX] = {};
    const StatesScriptHost* host = g_states.host;
    int mark = host ? host->keep_begin(count) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        // An engine state's save adds no data, so its entry is written with its name and a length
        // of 0.
        if (g_states.desc_of[stack[i]] != STATES_NONE)
            call(stack[i], STATE_CB_SAVE);
        else if (!host || !host->save(stack[i], &data[i], &data_len[i]))
            data[i] = nullptr, data_len[i] = 0;
        if (data_len[i] > UINT32_MAX)
            fatal_error("State %s saved more data than a save file holds", g_states.names[stack[i]]);
    }
    FILE* f = file_create_atomic(path);
    file_write_uint32(f, SAVE_MAGIC);
    file_write_uint32(f, count);
    // One state "menu" without data gives 20 bytes: magic, count, name length 4, the 4 bytes of
    // the name and data length 0.
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = g_states.names[stack[i]];
        uint32_t name_len = (uint32_t)strlen(name);
        file_write_uint32(f, name_len);
        file_write(f, name, name_len);
        file_write_uint32(f, (uint32_t)data_len[i]);
        if (data[i]) file_write(f, data[i], data_len[i]);
    }
    file_commit_atomic(f, path);
    // The data pointers refer to kept values, so these are let go only after the file is written.
    if (host) host->keep_end(mark);
}

StatesParse states_parse_save(const uint8_t* data, size_t size, StatesSaveEntry* entries, uint32_t max, uint32_t* count,
                              const char** why) {
    *count = 0;
    ByteReader r = ByteReader::over(data, size);
    auto damaged = [&](const char* reason) {
        *why = reason;
        return STATES_PARSE_DAMAGED;
    };
    uint32_t magic = r.u32();
    if (r.failed()) return damaged("shorter than its magic");
    if (magic != SAVE_MAGIC) {
        *why = "it does not start with MSV0";
        return STATES_PARSE_NOT_SAVE;
    }
    uint32_t n = r.u32();
    if (r.failed()) return damaged("no entry count");
    if (n == 0) return STATES_PARSE_NOT_SAVE;
    for (uint32_t i = 0; i < n; ++i) {
        StatesSaveEntry e;
        uint32_t* lens[2] = {&e.name_len, &e.data_len};
        const char** ptrs[2] = {&e.name, &e.data};
        for (int k = 0; k < 2; ++k) {
            *lens[k] = r.u32();
            if (r.failed()) return damaged("an entry is cut short");
            *ptrs[k] = reinterpret_cast<const char*>(r.bytes(*lens[k]));
            if (r.failed())
                return damaged(k == 0 ? "a state name runs past the end of the file"
                                      : "a state's data runs past the end of the file");
        }
        if (entries && i < max) entries[i] = e;
    }
    if (r.remaining()) return damaged("bytes follow the last entry");
    *count = n;
    return STATES_PARSE_OK;
}

bool states_load(const char* path) {
    if (!file_exists(path)) return false;
    uint64_t size;
    uint8_t* data = bytes_read_file(path, BYTES_FILE_MAX, &size);
    StatesSaveEntry entries[STATES_STACK_MAX];
    uint32_t count;
    const char* why = "";
    StatesParse r = states_parse_save(data, size, entries, STATES_STACK_MAX, &count, &why);
    if (r == STATES_PARSE_NOT_SAVE) {
        // A file of another kind: say so, since the game's next save would
        // replace it. An empty save (a count of 0) needs no word.
        if (*why) log_warning("%s is no state save file (%s): nothing loaded", path, why);
        MEM_FREE(data);
        return false;
    }
    if (r == STATES_PARSE_DAMAGED) fatal_error("Damaged state save file %s: %s", path, why);
    if (count > STATES_STACK_MAX - g_states.stack_size)
        fatal_error("State save file %s holds %u states, the stack has room for %u", path, count,
                    STATES_STACK_MAX - g_states.stack_size);
    uint32_t states[STATES_STACK_MAX];
    for (uint32_t i = 0; i < count; ++i) {
        states[i] = states_find(entries[i].name, entries[i].name_len);
        if (states[i] == STATES_NONE)
            fatal_error("State save file %s names a state that is not registered: %.*s", path,
                        (int)(entries[i].name_len > 64 ? 64 : entries[i].name_len), entries[i].name);
    }
    // The whole file is checked before the stack changes. The data strings
    // move to the script host first, so a failing load callback leaks nothing.
    const StatesScriptHost* host = g_states.host;
    int mark = host ? host->keep_begin(count) : 0;
    const char* text[STATES_STACK_MAX];
    for (uint32_t i = 0; i < count; ++i)
        text[i] = host ? host->keep(entries[i].data, entries[i].data_len) : entries[i].data;
    if (host) MEM_FREE(data);
    // A load callback may push states of its own, so the room is checked
    // again per entry.
    for (uint32_t i = 0; i < count; ++i) {
        if (g_states.stack_size >= STATES_STACK_MAX)
            fatal_error("State save file %s holds more states than the stack has room for", path);
        g_states.stack[g_states.stack_size++] = states[i];
        call_state(states[i], STATE_CB_LOAD, 0, text[i], entries[i].data_len);
    }
    if (host)
        host->keep_end(mark);
    else
        MEM_FREE(data);
    return true;
}

void states_save_db() {
    // A file with a count of 0 would be refused when loading, so with an empty stack an existing
    // file is left as it is.
    if (g_states.stack_size) states_save("states.db");
}
