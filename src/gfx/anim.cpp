/*
 * Loads a description text into one memory block and plays instances of it. anim_parse measures
 * the document, then fills the block with names, descriptions, sequences and frame bytes, and
 * enters animations and sequences in a dictionary that later lookups go through. Instances come
 * from a pool and keep pointers into the block, so closing or loading again invalidates them.
 * anim_frame picks the frame for a time and moves the instance along its chain of sequences as it
 * does so.
 */
#include "gfx/anim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/datastruct.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mempool.h"
#include "base/memtrack.h"
#include "base/mml.h"
#include "gfx/desc_error.h"
#include "platform/system.h"

namespace {

struct Anims {
    bool open = false;
    MemPool pool{};
    Dict names{};  // name -> AnimDesc, "anim$seq" -> AnimSeq
    void* block = nullptr;
    const AnimDesc* descs = nullptr;  // the descriptions inside block
    uint32_t desc_count = 0;
};
Anims g_anims;

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// An upper bound for read_frames, which splits at the same characters: "1 2 x 4" counts 4 tokens
// though only 2 are read.
uint32_t count_tokens(const char* s) {
    uint32_t n = 0;
    while (*s) {
        while (*s && is_ws(*s)) ++s;
        if (!*s) break;
        ++n;
        while (*s && !is_ws(*s)) ++s;
    }
    return n;
}

// Reads whitespace-separated numbers into out (room for count_tokens);
// stops at the first token that does not start with a number.
uint32_t read_frames(const char* s, uint8_t* out) {
    uint32_t n = 0;
    while (*s) {
        while (*s && is_ws(*s)) ++s;
        if (!*s) break;
        char* end = nullptr;
        unsigned long v = strtoul(s, &end, 10);
        if (end == s) break;
        // Values wrap to a byte: 300 is stored as 44.
        out[n++] = (uint8_t)(v % 256);
        while (*s && !is_ws(*s)) ++s;
    }
    return n;
}

// A bump cursor over the one block that holds every description.
struct Cursor {
    char* p;
    void* take(size_t n) {
        void* r = p;
        p += n;
        return r;
    }
};

AnimSeq* find_seq(const char* anim, const char* seq) {
    size_t la = strlen(anim), ls = strlen(seq);
    char small[256];
    // The 2 extra bytes are the '$' and the terminator: "hero" and "run" need 4 + 3 + 2 = 9. Keys
    // of up to 256 bytes avoid an allocation.
    char* key = la + ls + 2 <= sizeof small ? small : static_cast<char*>(MEM_ALLOC(la + ls + 2));
    memcpy(key, anim, la);
    key[la] = '$';
    memcpy(key + la + 1, seq, ls + 1);
    AnimSeq* s = static_cast<AnimSeq*>(dict_get(&g_anims.names, key));
    if (key != small) MEM_FREE(key);
    return s;
}

}  // namespace

namespace {

// What a parse holds besides the module state, released whether it ends
// well or not.
struct Scratch {
    MmlDocument doc;
    bool doc_open = false;
    const char** next_names = nullptr;
};

// Makes two passes over the same nodes. The cursors check no bounds, so whatever the second pass
// takes must have been counted under the same condition in the first. What is held when a failure
// cuts it short is in g_anims or sc, where anim_parse releases it.
void parse_anims(const char* text, const char* path, Scratch& sc) {
    MmlDocument& doc = sc.doc;
    if (!mml_deserialize(&doc, text, path)) desc_fail("Unable to parse anim desc %s", path);
    sc.doc_open = true;
    MmlNode root = mml_root(&doc);
    if (strcmp(mml_get_name(&doc, root), "anims") != 0) desc_fail("Invalid anim desc %s", path);

    // First pass: sizes of names and keys, descriptions, sequences, frames.
    size_t name_bytes = 0;
    uint32_t n_anims = 0, n_seqs = 0;
    size_t n_frames = 0;
    for (MmlNode a = mml_get_first_child(&doc, root); a; a = mml_get_next(&doc, a)) {
        ++n_anims;
        size_t la = strlen(mml_getval_str(&doc, a));
        name_bytes += la + 1;
        for (MmlNode c = mml_get_first_child(&doc, a); c; c = mml_get_next(&doc, c)) {
            if (strcmp(mml_get_name(&doc, c), "seq") != 0) continue;
            ++n_seqs;
            name_bytes += la + 1 + strlen(mml_getval_str(&doc, c)) + 1;
            // Every "frames" child is read, so every one is counted.
            for (MmlNode f = mml_get_first_child(&doc, c); f; f = mml_get_next(&doc, f))
                if (strcmp(mml_get_name(&doc, f), "frames") == 0) n_frames += count_tokens(mml_getval_str(&doc, f));
        }
    }
    // Rounded up to a multiple of 8, so that the structures behind the names, which hold pointers,
    // start aligned: 14 becomes 21 & ~7 = 16. The frames are bytes and can go last without
    // padding.
    size_t names_size = (name_bytes + 7) & ~(size_t)7;
    size_t total = names_size + sizeof(AnimDesc) * n_anims + sizeof(AnimSeq) * n_seqs + n_frames;
    g_anims.block = MEM_ALLOC(total ? total : 1);
    Cursor names{static_cast<char*>(g_anims.block)};
    Cursor descs{names.p + names_size};
    Cursor seqs{descs.p + sizeof(AnimDesc) * n_anims};
    Cursor frames{seqs.p + sizeof(AnimSeq) * n_seqs};
    g_anims.open = true;
    g_anims.descs = reinterpret_cast<const AnimDesc*>(descs.p);
    g_anims.desc_count = n_anims;

    // Names of "play." targets, kept until the animation's children are read.
    sc.next_names = static_cast<const char**>(MEM_CALLOC(n_seqs ? n_seqs : 1, sizeof(const char*)));
    // Indexed by a sequence's position within its animation; sized for the sequences of the whole
    // file, it fits the largest animation and is reused for each.
    const char** next_names = sc.next_names;

    for (MmlNode a = mml_get_first_child(&doc, root); a; a = mml_get_next(&doc, a)) {
        const char* aname_src = mml_getval_str(&doc, a);
        size_t la = strlen(aname_src);
        char* aname = static_cast<char*>(names.take(la + 1));
        memcpy(aname, aname_src, la + 1);
        // The sequences pointer is the cursor's position before any child is read. Only this
        // animation takes sequences until its children are done, so they end up adjacent and can
        // be indexed.
        AnimDesc* d = static_cast<AnimDesc*>(descs.take(sizeof(AnimDesc)));
        *d = AnimDesc{0, nullptr, reinterpret_cast<AnimSeq*>(seqs.p), 0};
        if (!dict_insert(&g_anims.names, aname, d)) desc_fail("Anim %s already exists.", aname);
        const char* start_name = nullptr;
        bool have_fps = false;
        for (MmlNode c = mml_get_first_child(&doc, a); c; c = mml_get_next(&doc, c)) {
            const char* cn = mml_get_name(&doc, c);
            if (strcmp(cn, "seq") == 0) {
                const char* sname = mml_getval_str(&doc, c);
                size_t ls = strlen(sname);
                char* key = static_cast<char*>(names.take(la + 1 + ls + 1));
                snprintf(key, la + 1 + ls + 1, "%s$%s", aname, sname);
                AnimSeq* s = static_cast<AnimSeq*>(seqs.take(sizeof(AnimSeq)));
                *s = AnimSeq{reinterpret_cast<uint8_t*>(frames.p), 0, 0, nullptr};
                uint32_t si = d->sequence_count++;
                const char* finish = nullptr;
                for (MmlNode f = mml_get_first_child(&doc, c); f; f = mml_get_next(&doc, f)) {
                    const char* fn = mml_get_name(&doc, f);
                    if (strcmp(fn, "frames") == 0) {
                        uint32_t got = read_frames(mml_getval_str(&doc, f), s->frames + s->frame_count);
                        s->frame_count += got;
                    } else if (strcmp(fn, "on_finish") == 0) {
                        finish = mml_getval_str(&doc, f);
                    }
                }
                // Frames read stay within the tokens counted in the first
                // pass; the cursor moves past the whole count of this seq.
                for (MmlNode f = mml_get_first_child(&doc, c); f; f = mml_get_next(&doc, f))
                    if (strcmp(mml_get_name(&doc, f), "frames") == 0)
                        frames.take(count_tokens(mml_getval_str(&doc, f)));
                // anim_frame takes a remainder by the count for a loop and subtracts 1 from it for
                // a stop, so an empty sequence must not get through.
                if (s->frame_count == 0) desc_fail("Seq %s has no frames", key);
                if (!finish) desc_fail("Seq %s has no on_finish", key);
                if (strcmp(finish, "stop") == 0)
                    s->on_finish = ANIM_STOP;
                else if (strcmp(finish, "loop") == 0)
                    s->on_finish = ANIM_LOOP;
                else if (strncmp(finish, "play.", 5) == 0) {
                    s->on_finish = ANIM_PLAY;
                    // For "play.jump" this keeps "jump". The target may stand later in the file,
                    // so it is looked up once all children are in the dictionary; the document
                    // stays open until then.
                    next_names[si] = finish + 5;
                } else
                    desc_fail("Seq %s has an unknown on_finish '%s'", key, finish);
                if (!dict_insert(&g_anims.names, key, s)) desc_fail("Seq %s already exists.", key);
            } else if (strcmp(cn, "start_seq") == 0) {
                start_name = mml_getval_str(&doc, c);
            } else if (strcmp(cn, "fps") == 0) {
                d->fps = mml_getval_uint(&doc, c);
                have_fps = true;
            }
        }
        if (!have_fps || d->fps == 0) desc_fail("Anim %s in %s has no fps or an fps of 0", aname, path);
        if (!start_name) desc_fail("Anim %s in %s has no start_seq", aname, path);
        // Resolved only now, so start_seq may come before the sequence it names.
        d->start = find_seq(aname, start_name);
        if (!d->start) desc_fail("No such seq %s to start in", start_name);
        for (uint32_t i = 0; i < d->sequence_count; ++i) {
            AnimSeq* s = &d->sequences[i];
            if (s->on_finish != ANIM_PLAY) continue;
            s->next = find_seq(aname, next_names[i]);
            if (!s->next) desc_fail("No such seq %s to play", next_names[i]);
            next_names[i] = nullptr;
        }
    }
}

}  // namespace

bool anim_parse(const char* text, const char* path, char* err, size_t err_size) {
    if (g_anims.open) anim_close();
    mempool_init_ex(&g_anims.pool, 32, 1024);
    dict_init(&g_anims.names);
    g_anims.open = true;  // so that anim_close releases a half-read description
    Scratch sc;
    bool ok = true;
    try {
        parse_anims(text, path, sc);
    } catch (const DescError& e) {
        desc_report(e, err, err_size);
        ok = false;
    }
    MEM_FREE(sc.next_names);
    if (sc.doc_open) mml_free(&sc.doc);
    if (!ok) anim_close();
    return ok;
}

void anim_init(const char* path) {
    char* text = txtfile_read(path);
    char err[512];
    bool ok = anim_parse(text, path, err, sizeof err);
    // The text can go before the outcome is looked at: the message has its own buffer, and what a
    // loaded description keeps was copied into the block.
    MEM_FREE(text);
    if (!ok) fatal_error("%s", err);
}

void anim_close() {
    if (!g_anims.open) return;
    dict_free(&g_anims.names);
    mempool_drop(&g_anims.pool);
    MEM_FREE(g_anims.block);
    g_anims.block = nullptr;
    g_anims.open = false;
}

bool anim_is_open() { return g_anims.open; }
uint32_t anim_desc_count() { return g_anims.open ? g_anims.desc_count : 0; }
const AnimDesc* anim_desc(uint32_t i) { return i < anim_desc_count() ? &g_anims.descs[i] : nullptr; }

Anim* anim_new_at(const char* name, float time) {
    DictBucket* b = g_anims.open ? dict_find(&g_anims.names, name) : nullptr;
    // The dictionary also holds the "anim$seq" keys; only entries that point
    // at a description are animations.
    const AnimDesc* d = b ? static_cast<const AnimDesc*>(b->value) : nullptr;
    // A name such as "hero$run" is found too, but its AnimSeq lies behind the descriptions in the
    // block and fails this range check. A closed module ends here as well, with d null.
    if (!d || d < g_anims.descs || d >= g_anims.descs + g_anims.desc_count) fatal_error("Anim %s does not exist", name);
    Anim* a = static_cast<Anim*>(mempool_alloc(&g_anims.pool));
    a->name = b->key;
    a->desc = static_cast<AnimDesc*>(b->value);
    a->seq = a->desc->start;
    a->start_time = time;
    a->live = ANIM_LIVE;
    return a;
}

Anim* anim_new(const char* name) { return anim_new_at(name, time_s()); }

void anim_del(Anim* a) {
    // Cleared so that anim_is_live no longer accepts the pointer; once the pool hands the item out
    // again, it does.
    a->live = 0;
    mempool_free(&g_anims.pool, a);
}

void anim_play_at(Anim* a, const char* seq, float time) {
    AnimSeq* s = find_seq(a->name, seq);
    if (!s) fatal_error("Anim %s has no seq %s", a->name, seq);
    a->seq = s;
    a->start_time = time;
}

void anim_play(Anim* a, const char* seq) { anim_play_at(a, seq, time_s()); }

bool anim_is_live(const void* p) {
    // The ownership test comes before the read of live, since p may be no instance at all.
    if (!g_anims.open || !p || !mempool_owns(&g_anims.pool, p)) return false;
    return static_cast<const Anim*>(p)->live == ANIM_LIVE;
}

// Changes the instance: each finished "play." sequence moves start_time and seq forward. A later
// call with an earlier time does not go back; it starts from the sequence already reached.
uint32_t anim_frame(Anim* a, float t) {
    const float fps = (float)a->desc->fps;
    uint32_t steps = 0;
    for (;;) {
        AnimSeq* s = a->seq;
        // Subtracting a half makes rintf act much like a floor: 0.25 s at 10 fps is 2.5 - 0.5 = 2.
        // An exact boundary is a tie, which default rounding gives to the even number, so 3.0
        // yields 2. The clamp below is the largest float under 2^32, the last one that converts to
        // uint32_t.
        float v = rintf((t - a->start_time) * fps - 0.5f);
        // Times before the start show the first frame.
        uint32_t i = v <= 0.0f ? 0u : (v >= 4294967040.0f ? 0xFFFFFF00u : (uint32_t)v);
        if (s->on_finish == ANIM_LOOP) return s->frames[i % s->frame_count];
        if (s->on_finish == ANIM_STOP) return s->frames[i < s->frame_count ? i : s->frame_count - 1];
        if (i < s->frame_count) return s->frames[i];
        float before = a->start_time;
        // More steps than sequences means one was visited twice, so the chain from here leads back
        // to s.
        if (++steps > a->desc->sequence_count) {
            // The chain of "play." sequences is a cycle: skip whole turns of
            // it at once instead of one sequence at a time. Less than a turn
            // left is walked sequence by sequence below.
            steps = 0;
            uint32_t cycle = 0, walked = 0;
            AnimSeq* q = s;
            do {
                cycle += q->frame_count;
                q = q->next;
            } while (q != s && q->on_finish == ANIM_PLAY && ++walked <= a->desc->sequence_count);
            // With sequences of 3 and 2 frames at 10 fps and 1.7 s left, cycle is 5 and turns is
            // floor(17 / 5) = 3; start_time advances by 1.5 s and the other 0.2 s are walked
            // normally.
            double turns = floor(((double)t - a->start_time) * fps / cycle);
            if (q == s && turns >= 1.0) {
                a->start_time = (float)(a->start_time + turns * cycle / fps);
                if (a->start_time != before) continue;
            }
        }
        // The new start is where the old sequence ended, not t, so time left over counts for the
        // next one: 5 frames at 10 fps move it by 0.5 s.
        a->start_time = (float)(a->start_time + (double)s->frame_count / fps);
        a->seq = s->next;
        // A large start_time can be too coarse a float for the step to register. Without this exit
        // the loop would never end on a cycle.
        if (a->start_time == before) return s->frames[s->frame_count - 1];
    }
}
