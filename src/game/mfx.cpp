/*
 * Reads a description of named sounds and effects into tables, then plays them on request.
 * Triggering an effect runs its undelayed sub-effects at once and parks delayed ones in a slot
 * array ordered by a heap of due times; mfx_update, meant to be called each frame, runs those that
 * are due and fades the ambient sounds. Sub-effects refer to sounds and other effects by name,
 * looked up when they run, so the description may list them in any order. Everything shares g_mfx,
 * whose names live in one linear allocator until mfx_close, and play calls do nothing while it is
 * not open.
 */
#include "game/mfx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/darray.h"
#include "base/datastruct.h"
#include "base/files.h"
#include "base/geometry.h"
#include "base/log.h"
#include "base/memlin.h"
#include "base/memtrack.h"
#include "base/mml.h"
#include "gfx/particles.h"
#include "platform/system.h"

namespace {

constexpr float DEG_TO_RAD = 0.017453294f;
// Longest path without its terminator; the buffer in load_sound is one byte larger.
constexpr size_t MAX_SOUND_PATH = 127;
// Random sub-effects run their effect at once; a description whose effects
// pick each other in a circle would otherwise recurse without end.
constexpr uint32_t MAX_TRIGGER_DEPTH = 32;

// An event is played anew at each request and keeps no record here. An ambient has at most one
// source, whose loudness mfx_update moves over time.
enum class SoundKind { event, ambient };
// sound and particles act directly; random names another effect, and one of an effect's random
// entries is picked per trigger.
enum class SubKind { sound, particles, random };

// One listed sound, with its settings as read from the description.
struct MfxSound {
    SoundKind kind;
    // Meaningful only while loaded is true.
    SoundHandle handle;
    bool loaded;
    // decay and attack are changes of level per second; trigger is how many seconds after a play
    // request the level keeps rising. Events use volume alone.
    float volume, decay, attack, trigger;
    const char* name;
};

// An effect is the run of subs from first to first + count - 1. That needs its sub-effects to be
// stored side by side, which read_effect ensures by never parsing one effect inside another.
struct MfxEffect {
    uint32_t first, count, random_count;
    // Sum of the weights of the random sub-effects alone, the upper end of the draw in
    // mfx_trigger_ex.
    float total_weight;
};

struct MfxSub {
    SubKind kind;
    const char* name;
    // delay is in seconds, dir_offset in radians; weight counts for random sub-effects only.
    float delay, dir_offset, weight;
    Vec2 pos_offset;
};

// A delayed sub-effect waiting for its time. Slots are marked free and reused instead of removed,
// because the heap refers to them by index.
struct MfxPending {
    bool free;
    float dir;
    Vec2 pos;
    uint32_t sub;
};

// A sounding ambient. mfx_snd_play and mfx_snd_ambient look for an existing record before adding
// one, so each sound has at most one.
struct MfxAmbient {
    SourceHandle source;
    // Fade position, kept within 0 to 1 by mfx_update; the sound's volume and the master volume
    // are multiplied in afterwards.
    float level;
    // Time in seconds of the latest mfx_snd_play, or -100 when started by mfx_snd_ambient.
    float start;
    uint32_t sound;
};

// An effect written inside another one, waiting to be parsed. node is usable only while the
// document exists.
struct InlineEffect {
    MmlNode node;
    const char* name;
};

struct Mfx {
    bool open = false;
    // Holds the names that the records and both indexes point to, so it is dropped after them.
    MemLin strings;
    const char* desc = "";  // path of the description
    const char* prefix = "";
    DArray sounds, effects, subs, pending, ambients;
    Dict sound_index;   // name -> index + 1
    Dict effect_index;  // name -> index + 1
    Heap due;           // (due milliseconds, pending index)
    float master = 1.0f;
    // How many mfx_trigger_ex calls are running inside one another.
    uint32_t depth = 0;
    // Replacement clocks; null means the platform's. This one gives seconds, dt_ms milliseconds.
    MfxClockFn now_s = nullptr;
    MfxClockFn dt_ms = nullptr;
};
Mfx g_mfx;

float now_s() { return g_mfx.now_s ? g_mfx.now_s() : time_s(); }
float dt_ms() { return g_mfx.dt_ms ? g_mfx.dt_ms() : time_dt(); }

// The pointer goes straight into the array, so it must not be kept across an append to the same
// array.
template <typename T> T* item(const DArray& a, uint32_t i) { return static_cast<T*>(darray_get(&a, i)); }

// The added 1 keeps index 0 apart from the null that dict_get gives for a missing name.
void* as_value(uint32_t index) { return reinterpret_cast<void*>((uintptr_t)index + 1); }

// Index of a named sound or effect, or -1 when the description has none.
int64_t lookup(const Dict& d, const char* name) {
    void* v = dict_get(&d, name);
    return v ? (int64_t) reinterpret_cast<uintptr_t>(v) - 1 : -1;
}

void load_sound(MfxSound* s) {
    char path[MAX_SOUND_PATH + 1];
    // snprintf returns the length the whole path would need, so a result above MAX_SOUND_PATH
    // reveals a path that was cut.
    int n = snprintf(path, sizeof path, "%s%s", g_mfx.prefix, s->name);
    // The description comes first: log lines are cut, and the path may be long.
    if (n < 0 || (size_t)n > MAX_SOUND_PATH)
        fatal_error("Sound path in mfx desc %s is longer than %zu characters: %s%s", g_mfx.desc, MAX_SOUND_PATH,
                    g_mfx.prefix, s->name);
    s->handle = sound_load_sample(path);
    s->loaded = true;
    // Events carry their volume on the sample. Ambients get theirs on the source, as it changes
    // while they sound.
    if (s->kind == SoundKind::event) sound_set_volume(s->handle, s->volume * g_mfx.master);
}

// What went wrong while reading a description, for the caller to report.
char g_error[256];

// Returns false so that a reader can set the message and give up in one expression. Formats
// without a %s simply ignore arg.
bool fail(const char* fmt, const char* arg = "") {
    snprintf(g_error, sizeof g_error, fmt, arg);
    return false;
}

// The node's value is the sound's name and its children are settings. Unknown settings are
// skipped, but an unknown type fails the whole description.
bool read_sound(const MmlDocument* doc, MmlNode node, bool load) {
    // Without settings a sound is an event at full volume with no fades.
    MfxSound s{SoundKind::event, 0, false, 1.0f, 0.0f, 0.0f, 0.0f, nullptr};
    s.name = memlin_strclone(&g_mfx.strings, mml_getval_str(doc, node));
    for (MmlNode c = mml_get_first_child(doc, node); c; c = mml_get_next(doc, c)) {
        const char* what = mml_get_name(doc, c);
        if (strcmp(what, "type") == 0) {
            const char* kind = mml_getval_str(doc, c);
            if (strcmp(kind, "event") == 0)
                s.kind = SoundKind::event;
            else if (strcmp(kind, "ambient") == 0)
                s.kind = SoundKind::ambient;
            else
                return fail("Unknow sound type");
        } else if (strcmp(what, "volume") == 0) {
            s.volume = mml_getval_float(doc, c);
        } else if (strcmp(what, "decay") == 0) {
            s.decay = mml_getval_float(doc, c);
        } else if (strcmp(what, "attack") == 0) {
            s.attack = mml_getval_float(doc, c);
        } else if (strcmp(what, "trigger") == 0) {
            s.trigger = mml_getval_float(doc, c);
        }
    }
    // Comes before the append because the array stores a copy, which must already contain the
    // handle.
    if (load) load_sound(&s);
    darray_append(&g_mfx.sounds, &s);
    // A name listed twice keeps its first record.
    dict_insert(&g_mfx.sound_index, s.name, as_value(g_mfx.sounds.size - 1));
    return true;
}

// name is null for an effect from the list, which then uses the node's value, and the prepared
// joined name for an inline one.
bool read_effect(const MmlDocument* doc, MmlNode node, const char* name, DArray* inline_queue) {
    if (!name) name = memlin_strclone(&g_mfx.strings, mml_getval_str(doc, node));
    // first is the current end of subs, where this effect's own entries are about to go.
    MfxEffect e{g_mfx.subs.size, 0, 0, 0.0f};
    uint32_t index = g_mfx.effects.size;
    // Appended with zero counts before the children are read; the loop then updates the stored
    // record through its index.
    darray_append(&g_mfx.effects, &e);
    dict_insert(&g_mfx.effect_index, name, as_value(index));
    for (MmlNode c = mml_get_first_child(doc, node); c; c = mml_get_next(doc, c)) {
        MfxSub sub{SubKind::sound, nullptr, 0.0f, 0.0f, 1.0f, {0.0f, 0.0f}};
        const char* kind = mml_get_name(doc, c);
        if (strcmp(kind, "sound") == 0)
            sub.kind = SubKind::sound;
        else if (strcmp(kind, "particles") == 0)
            sub.kind = SubKind::particles;
        else if (strcmp(kind, "random") == 0)
            sub.kind = SubKind::random;
        else
            return fail("Uknown sub effect type");
        const char* value = mml_getval_str(doc, c);
        // The value "->" means that the effect to pick is written right here, in a child named
        // "e".
        if (sub.kind == SubKind::random && strcmp(value, "->") == 0) {
            MmlNode inner = mml_get_child(doc, c, "e");
            if (!inner) return fail("Inline effect under %s has no e node", name);
            const char* inner_name = mml_getval_str(doc, inner);
            // Space for both names, the colon and the terminator: "boom" and "a" give "boom:a" in
            // 7 bytes.
            size_t len = strlen(name) + 1 + strlen(inner_name) + 1;
            char* joined = static_cast<char*>(memlin_alloc(&g_mfx.strings, len));
            snprintf(joined, len, "%s:%s", name, inner_name);
            InlineEffect q{inner, joined};
            // Queued and not parsed now, since its sub-effects would land in the middle of this
            // effect's run in subs.
            darray_append(inline_queue, &q);
            // No effect has this name yet; the lookup happens at trigger time, after the queue has
            // been worked off.
            sub.name = joined;
        } else {
            sub.name = memlin_strclone(&g_mfx.strings, value);
        }
        // Unknown properties are ignored, the "e" node of an inline effect among them.
        for (MmlNode p = mml_get_first_child(doc, c); p; p = mml_get_next(doc, p)) {
            const char* prop = mml_get_name(doc, p);
            if (strcmp(prop, "delay") == 0)
                sub.delay = mml_getval_float(doc, p);
            else if (strcmp(prop, "dir_offset") == 0)
                sub.dir_offset = mml_getval_float(doc, p) * DEG_TO_RAD;
            else if (strcmp(prop, "pos_offset") == 0)
                sub.pos_offset = mml_getval_vec2(doc, p);
            else if (strcmp(prop, "weight") == 0)
                sub.weight = mml_getval_float(doc, p);
        }
        // sub was filled completely first, as the array takes a copy and the weight is added to
        // the total below.
        darray_append(&g_mfx.subs, &sub);
        MfxEffect* ep = item<MfxEffect>(g_mfx.effects, index);
        if (sub.kind == SubKind::random) {
            ep->random_count++;
            ep->total_weight += sub.weight;
        }
        ep->count++;
    }
    return true;
}

// Linear search over the ambients sounding now; null means the sound has no source.
MfxAmbient* find_ambient(uint32_t sound) {
    for (uint32_t i = 0; i < g_mfx.ambients.size; ++i) {
        MfxAmbient* a = item<MfxAmbient>(g_mfx.ambients, i);
        if (a->sound == sound) return a;
    }
    return nullptr;
}

// The record of a listed sound, or null with a warning naming it.
MfxSound* sound_named(const char* name, uint32_t* index) {
    // A missing name leaves *index unset, so callers must test the result before using it.
    int64_t i = lookup(g_mfx.sound_index, name);
    if (i < 0) {
        log_warning("mfx: no sound named %s", name);
        return nullptr;
    }
    *index = (uint32_t)i;
    return item<MfxSound>(g_mfx.sounds, (uint32_t)i);
}

// Carries out one sub-effect now, whether called straight from a trigger or later from mfx_update.
void run_sub(const MfxSub& sub, Vec2 pos, float dir) {
    switch (sub.kind) {
        // Sounds ignore position and direction.
        case SubKind::sound: mfx_snd_play(sub.name); break;
        case SubKind::particles:
            // The offset is added along the axes and is not turned by dir.
            particles_spawn(sub.name, Vec2{pos.x + sub.pos_offset.x, pos.y + sub.pos_offset.y}, dir + sub.dir_offset);
            break;
        // The chosen effect receives the caller's position and direction unchanged; offsets on a
        // random entry have no influence.
        case SubKind::random: mfx_trigger_ex(sub.name, pos, dir); break;
    }
}

// Stores position and direction as they were at the trigger, without offsets, because run_sub adds
// those when the time comes.
void schedule(uint32_t sub, Vec2 pos, float dir, float delay) {
    // Starts as "append a new slot" and changes only when a freed one is found, so the array grows
    // no larger than the most entries ever waiting at once.
    uint32_t slot = g_mfx.pending.size;
    for (uint32_t i = 0; i < g_mfx.pending.size; ++i)
        if (item<MfxPending>(g_mfx.pending, i)->free) {
            slot = i;
            break;
        }
    MfxPending p{false, dir, pos, sub};
    if (slot == g_mfx.pending.size)
        darray_append(&g_mfx.pending, &p);
    else
        *item<MfxPending>(g_mfx.pending, slot) = p;
    // Absolute time in whole milliseconds, the heap's key: at 2.0 s a delay of 0.25 s is due at
    // 2250.
    int32_t due = (int32_t)lrintf((now_s() + delay) * 1000.0f);
    heap_push(&g_mfx.due, due, reinterpret_cast<void*>((uintptr_t)slot));
}

}  // namespace

// Passing null for either clock returns that one to the platform's. It works whether or not a
// description is open.
void mfx_set_clock(MfxClockFn now, MfxClockFn dt) {
    g_mfx.now_s = now;
    g_mfx.dt_ms = dt;
}

namespace {

// Every name kept in the strings, an inline effect's joined name too, is
// no longer than the description text, so chunks of the text's size hold
// names of any length.
void open_tables(const char* text, const char* path) {
    memlin_init(&g_mfx.strings, std::max({(size_t)1024, text ? strlen(text) + 1 : 0, strlen(path) + 1}));
    // A copy, so that load_sound can name the description after the caller's string is gone.
    g_mfx.desc = memlin_strclone(&g_mfx.strings, path);
    g_mfx.prefix = "";
    g_mfx.sounds = DARRAY_CREATE(sizeof(MfxSound), 0);
    g_mfx.effects = DARRAY_CREATE(sizeof(MfxEffect), 16);
    g_mfx.subs = DARRAY_CREATE(sizeof(MfxSub), 0);
    g_mfx.pending = DARRAY_CREATE(sizeof(MfxPending), 8);
    g_mfx.ambients = DARRAY_CREATE(sizeof(MfxAmbient), 8);
    dict_init(&g_mfx.sound_index);
    dict_init(&g_mfx.effect_index);
    heap_init(&g_mfx.due);
    // Each opening resets the master volume, so a volume set earlier has to be set again after
    // mfx_init.
    g_mfx.master = 1.0f;
    g_mfx.depth = 0;
    g_mfx.open = true;
}

// Reads the description text (null when unreadable) into the open tables,
// loading each sound when load is set. False with g_error set on failure.
bool read_desc(const char* text, const char* path, bool load) {
    MmlDocument doc;
    // With null text the parser is not called, so an unreadable file and a malformed one give the
    // same message.
    if (!text || !mml_deserialize(&doc, text, path)) return fail("Unable to parse mfx desc %s", path);
    MmlNode root = mml_root(&doc);
    // fail returns false, so the right side records the message and leaves ok false in one step.
    bool ok = strcmp(mml_get_name(&doc, root), "mfx") == 0 || fail("Invalid mfx desc %s", path);
    DArray inline_queue = DARRAY_CREATE(sizeof(InlineEffect), 8);
    for (MmlNode c = ok ? mml_get_first_child(&doc, root) : 0; ok && c; c = mml_get_next(&doc, c)) {
        const char* what = mml_get_name(&doc, c);
        if (strcmp(what, "sounds") == 0) {
            for (MmlNode n = mml_get_first_child(&doc, c); ok && n; n = mml_get_next(&doc, n))
                ok = read_sound(&doc, n, load);
        } else if (strcmp(what, "effects") == 0) {
            for (MmlNode n = mml_get_first_child(&doc, c); ok && n; n = mml_get_next(&doc, n))
                ok = read_effect(&doc, n, nullptr, &inline_queue);
        } else if (strcmp(what, "prefix") == 0) {
            // Applies to sounds read after this point, since they are loaded as they are met. A
            // prefix placed below the sounds does not reach them.
            g_mfx.prefix = memlin_strclone(&g_mfx.strings, mml_getval_str(&doc, c));
        }
    }
    // Inline effects, in the order met; parsing one may queue more.
    for (uint32_t i = 0; ok && i < inline_queue.size; ++i) {
        // Copied out because read_effect may append to the queue and move it.
        InlineEffect q = *item<InlineEffect>(inline_queue, i);
        ok = read_effect(&doc, q.node, q.name, &inline_queue);
    }
    darray_free(&inline_queue);
    // Names were cloned into g_mfx.strings while reading, so nothing in the tables refers to the
    // document any more.
    mml_free(&doc);
    return ok;
}

}  // namespace

void mfx_init(const char* path) {
    // A second init replaces the first: sounding ambients stop and delayed sub-effects are
    // dropped.
    if (g_mfx.open) mfx_close();
    // A missing file becomes null text and fails inside read_desc, with the message built there.
    char* text = file_exists(path) ? txtfile_read(path) : nullptr;
    open_tables(text, path);
    bool ok = read_desc(text, path, true);
    if (text) MEM_FREE(text);
    if (!ok) fatal_error("%s", g_error);
}

// Runs the same reading as mfx_init but loads no samples, then closes again. A description that
// was open is closed as well, and stays closed.
const char* mfx_check_desc(const char* text, const char* path) {
    if (g_mfx.open) mfx_close();
    open_tables(text, path);
    bool ok = read_desc(text, path, false);
    mfx_close();
    // The message lies in a shared buffer outside g_mfx, so it survives mfx_close but is
    // overwritten by the next failure.
    return ok ? nullptr : g_error;
}

void mfx_close() {
    if (!g_mfx.open) return;
    // Sources are stopped before the samples they play are freed below.
    for (uint32_t i = 0; i < g_mfx.ambients.size; ++i) sound_stop(item<MfxAmbient>(g_mfx.ambients, i)->source);
    for (uint32_t i = 0; i < g_mfx.sounds.size; ++i) {
        MfxSound* s = item<MfxSound>(g_mfx.sounds, i);
        // Sounds read without loading have no sample to release.
        if (s->loaded) sound_free(s->handle);
    }
    darray_free(&g_mfx.sounds);
    darray_free(&g_mfx.effects);
    darray_free(&g_mfx.subs);
    darray_free(&g_mfx.pending);
    darray_free(&g_mfx.ambients);
    dict_free(&g_mfx.sound_index);
    dict_free(&g_mfx.effect_index);
    heap_free(&g_mfx.due);
    // Dropped after the dictionaries, whose keys point into this memory.
    memlin_drop(&g_mfx.strings);
    g_mfx.prefix = "";
    g_mfx.open = false;
}

void mfx_trigger(const char* name) { mfx_trigger_ex(name, Vec2{0.0f, 0.0f}, 0.0f); }

// Picks at most one random sub-effect by weight, then goes through the effect's list in order,
// running or scheduling the picked one and all that are not random.
void mfx_trigger_ex(const char* name, Vec2 pos, float dir) {
    if (!g_mfx.open) return;
    int64_t index = lookup(g_mfx.effect_index, name);
    if (index < 0) {
        log_warning("mfx: no effect named %s", name);
        return;
    }
    // Entries that were already started further up the chain still finish; only the deeper effect
    // is skipped.
    if (g_mfx.depth >= MAX_TRIGGER_DEPTH) {
        log_warning("mfx: effect %s nests more than %u random effects deep", name, MAX_TRIGGER_DEPTH);
        return;
    }
    const MfxEffect e = *item<MfxEffect>(g_mfx.effects, (uint32_t)index);
    int64_t chosen = -1;
    if (e.random_count > 0) {
        // Weighted draw: with weights 1 and 3 and r = 2.5, the running sum is 1, then 4, so the
        // second is chosen. Over many triggers it is picked about three times as often.
        float r = rand_float_range(0.0f, e.total_weight);
        float sum = 0.0f;
        for (uint32_t i = 0; i < e.count; ++i) {
            const MfxSub* s = item<MfxSub>(g_mfx.subs, e.first + i);
            if (s->kind != SubKind::random) continue;
            sum += s->weight;
            if (sum >= r) {
                // Kept as an index into subs, not as a position within the effect, to match si
                // below.
                chosen = e.first + i;
                break;
            }
        }
    }
    // Counts just the direct nesting. A delayed sub-effect is started from mfx_update, outside
    // this call, so its chain counts from zero again.
    ++g_mfx.depth;
    for (uint32_t i = 0; i < e.count; ++i) {
        uint32_t si = e.first + i;
        const MfxSub sub = *item<MfxSub>(g_mfx.subs, si);
        if (sub.kind == SubKind::random && (int64_t)si != chosen) continue;
        // Exactly zero means now; any other delay goes through the heap and waits for an
        // mfx_update.
        if (sub.delay == 0.0f)
            run_sub(sub, pos, dir);
        else
            schedule(si, pos, dir, sub.delay);
    }
    --g_mfx.depth;
}

// First runs the delayed sub-effects that are due, then moves each ambient's level, so an ambient
// started by one of them gets its first step in the same call.
void mfx_update() {
    if (!g_mfx.open) return;
    int32_t now = (int32_t)lrintf(now_s() * 1000.0f);
    // Sub-effects scheduled while this update runs wait for the next one,
    // even when already due, so a chain of tiny delays cannot spin here.
    uint32_t budget = heap_size(&g_mfx.due);
    while (budget > 0 && heap_size(&g_mfx.due) > 0) {
        void* v;
        // The heap hands out the earliest time first, so the first entry still in the future ends
        // the loop.
        if (heap_peek(&g_mfx.due, &v) > now) break;
        heap_pop(&g_mfx.due, &v);
        --budget;
        uint32_t slot = (uint32_t) reinterpret_cast<uintptr_t>(v);
        MfxPending p = *item<MfxPending>(g_mfx.pending, slot);
        // The entry is copied and its slot released before it runs, because run_sub may schedule
        // more, which can reuse this slot or move the array.
        item<MfxPending>(g_mfx.pending, slot)->free = true;
        run_sub(*item<MfxSub>(g_mfx.subs, p.sub), p.pos, p.dir);
    }

    // Turned into seconds to match attack and decay, which are given per second.
    float dt = dt_ms() / 1000.0f;
    float t = now_s();
    uint32_t i = 0;
    while (i < g_mfx.ambients.size) {
        MfxAmbient* a = item<MfxAmbient>(g_mfx.ambients, i);
        const MfxSound* s = item<MfxSound>(g_mfx.sounds, a->sound);
        // True for trigger seconds after the last play request, during which the level rises;
        // afterwards it falls. With attack 2 and a frame of 0.016 s it gains 0.032, reaching 1
        // after half a second.
        if (s->trigger > t - a->start)
            a->level += s->attack * dt;
        else
            a->level -= s->decay * dt;
        a->level = math_clamp(0.0f, 1.0f, a->level);
        float gain = a->level * s->volume * g_mfx.master;
        // Below a hundredth the source is ended instead of being kept inaudible. i stays put in
        // this branch, so the record moved into its place is not skipped.
        if (gain < 0.01f) {
            sound_stop(a->source);
            darray_remove_fast(&g_mfx.ambients, i);  // the moved record is handled next
        } else {
            sound_set_src_volume(a->source, gain);
            ++i;
        }
    }
}

float mfx_snd_volume() { return g_mfx.master; }

// Events get the new volume on their samples at once; sounding ambients follow at the next
// mfx_update, which multiplies the master in.
void mfx_snd_set_volume(float volume) {
    g_mfx.master = volume;
    if (!g_mfx.open) return;
    for (uint32_t i = 0; i < g_mfx.sounds.size; ++i) {
        MfxSound* s = item<MfxSound>(g_mfx.sounds, i);
        if (s->loaded && s->kind == SoundKind::event) sound_set_volume(s->handle, s->volume * g_mfx.master);
    }
}

// Returns the source for an event. An ambient gives 0 even when it was started, since its source
// is managed here.
SourceHandle mfx_snd_play(const char* name) {
    if (!g_mfx.open) return 0;
    uint32_t index;
    MfxSound* s = sound_named(name, &index);
    if (!s) return 0;
    if (!s->loaded) load_sound(s);
    if (s->kind == SoundKind::event) return sound_play_default(s->handle);
    if (MfxAmbient* a = find_ambient(index)) {
        // Already sounding: the request restarts the rising phase from the present level instead
        // of adding a second source.
        a->start = now_s();
        return 0;
    }
    // With the master volume this low no source is started, and the request is not remembered for
    // later.
    if (g_mfx.master > 0.01f) {
        SourceHandle src = sound_play(s->handle, true);
        if (src) {
            // Begins silent to match level 0; mfx_update brings it up at the attack rate.
            sound_set_src_volume(src, 0.0f);
            MfxAmbient a{src, 0.0f, now_s(), index};
            darray_append(&g_mfx.ambients, &a);
        }
    }
    return 0;
}

// Holds an ambient at a level chosen by the caller, with no rising phase: repeated calls keep it
// up, and once they stop it fades at its decay rate.
void mfx_snd_ambient(const char* name, float level) {
    if (!g_mfx.open) return;
    uint32_t index;
    MfxSound* s = sound_named(name, &index);
    if (!s) return;
    if (s->loaded) {
        if (MfxAmbient* a = find_ambient(index)) {
            // Raises and never lowers, so with several callers the loudest wins: at level 0.6 a
            // request for 0.4 changes nothing. The source hears of it at the next mfx_update.
            if (level > a->level) a->level = level;
            return;
        }
    } else {
        load_sound(s);
    }
    // Tests the product too, so a request too quiet to hear takes no source.
    if (g_mfx.master > 0.01f && g_mfx.master * level > 0.01f) {
        SourceHandle src = sound_play(s->handle, true);
        if (src) {
            sound_set_src_volume(src, g_mfx.master * level);
            // A start of -100 lies long before the clock's zero, so a trigger time below 100
            // seconds counts as over and the level falls from the first update.
            MfxAmbient a{src, level, -100.0f, index};
            darray_append(&g_mfx.ambients, &a);
        }
    }
}

uint32_t mfx_ambient_count() { return g_mfx.open ? g_mfx.ambients.size : 0; }

// Gives -1 when nothing is open, the name is unknown or the sound is not playing, which no real
// level can be mistaken for.
float mfx_ambient_level(const char* name) {
    if (!g_mfx.open) return -1.0f;
    int64_t i = lookup(g_mfx.sound_index, name);
    if (i < 0) return -1.0f;
    MfxAmbient* a = find_ambient((uint32_t)i);
    return a ? a->level : -1.0f;
}

uint32_t mfx_pending_count() {
    if (!g_mfx.open) return 0;
    uint32_t n = 0;
    // Free slots stay in the array, so its size alone would count entries that have already run.
    for (uint32_t i = 0; i < g_mfx.pending.size; ++i)
        if (!item<MfxPending>(g_mfx.pending, i)->free) ++n;
    return n;
}
