/*
 * Turns a text of particle descriptions into a fixed table, then spawns, advances and draws the
 * systems that refer to it. One shared state object holds the table, the memory for the running
 * systems and the list that links them. particles_init reads the file, hands the text to
 * particles_parse and then loads textures; a failure while parsing travels as an exception up to
 * particles_parse, which closes the module again. After that the caller spawns systems by name,
 * passes the current time to particles_update and calls particles_draw. A system is freed during
 * an update once its duration is over and its last particle is gone, so a pointer from a spawn
 * call is good until then or until particles_close.
 */
#include "gfx/particles.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/geometry.h"
#include "base/log.h"
#include "base/memlin.h"
#include "base/mempool.h"
#include "base/memtrack.h"
#include "base/mml.h"
#include "gfx/desc_error.h"

namespace {

constexpr float DEG2RAD = 0.017453294f;
constexpr float RAD2DEG = 57.29578f;

// Running systems keep pointers into descs, so the table must stay as it is while a system runs.
// The pool supplies the PSystem records and storage their particle arrays, except for arrays too
// large for a storage chunk.
struct Particles {
    bool open = false;
    bool textures_loaded = false;  // the descriptions hold texture references
    bool skip_textures = false;
    int32_t default_layer = 0;
    char prefix[PARTICLES_MAX_PREFIX_PATH + 1] = {0};
    PSystemDesc descs[PARTICLES_MAX_DESCS];
    uint32_t desc_count = 0;
    MemPool pool{};
    MemLin storage{};
    ListHead running{};
    uint32_t running_count = 0;
};
Particles g_ps;
// Survives particles_close and a new particles_init.
float g_last_update = 0.0f;

// Reads required properties in a fixed order: each lookup starts from the node found last, so a
// property that is missing or out of order ends the read with an error.
struct PropReader {
    const MmlDocument* doc;
    MmlNode prev;
    const char* path;

    MmlNode next(const char* name) {
        MmlNode n = mml_get_sibling(doc, prev, name);
        if (!n) desc_fail("Missing prop %s", name);
        prev = n;
        return n;
    }
    float f(const char* name) { return mml_getval_float(doc, next(name)); }
    float deg(const char* name) { return f(name) * DEG2RAD; }
    Color color(const char* name) { return mml_getval_color(doc, next(name)); }
};

// Fills one table entry and leaves through desc_fail on the first bad value. The prefix and
// default layer must already be in g_ps, since the texture path and the fallback layer come from
// there.
void read_desc(const MmlDocument* doc, MmlNode node, const char* path, PSystemDesc* d) {
    memset(d, 0, sizeof *d);
    const char* name = mml_getval_str(doc, node);
    // Checked before the strcpy, as the name field has room for 32 characters and the terminator.
    if (strlen(name) > PARTICLES_MAX_NAME) desc_fail("Particle system name %s is too long", name);
    strcpy(d->name, name);
    MmlNode tex = mml_get_child(doc, node, "texture");
    if (!tex) desc_fail("Property texture is missing or in wrong place");
    PropReader r{doc, tex, path};
    d->tex_source = mml_getval_rect(doc, r.next("tex_source"));
    // Each running system takes max_particles records at once. The message
    // names the count as written: "-1" reads as 4294967295.
    MmlNode count = r.next("max_particles");
    d->max_particles = mml_getval_uint(doc, count);
    if (d->max_particles > PARTICLES_MAX_PER_SYSTEM)
        desc_fail("Particle system %s in %s: max_particles %s is not a count from 0 to %u", name, path,
                  mml_getval_str(doc, count), PARTICLES_MAX_PER_SYSTEM);
    d->duration = r.f("duration");
    d->direction = r.f("direction");
    d->emission_rate = r.f("emission_rate");
    // A negative rate would make the emission interval negative and the
    // emission loop endless.
    if (d->emission_rate < 0.0f) desc_fail("Particle system %s in %s has a negative emission_rate", name, path);
    d->min_lifetime = r.f("min_lifetime");
    d->max_lifetime = r.f("max_lifetime");
    // Direction and angle ranges are written in degrees and kept in radians, the unit cosf and
    // sinf take in update_system.
    d->min_start_dir = r.deg("min_start_dir");
    d->max_start_dir = r.deg("max_start_dir");
    d->min_start_speed = r.f("min_start_speed");
    d->max_start_speed = r.f("max_start_speed");
    d->min_end_dir = r.deg("min_end_dir");
    d->max_end_dir = r.deg("max_end_dir");
    d->min_end_speed = r.f("min_end_speed");
    d->max_end_speed = r.f("max_end_speed");
    d->min_start_size = r.f("min_start_size");
    d->max_start_size = r.f("max_start_size");
    d->min_end_size = r.f("min_end_size");
    d->max_end_size = r.f("max_end_size");
    d->min_start_angle = r.deg("min_start_angle");
    d->max_start_angle = r.deg("max_start_angle");
    d->min_end_angle = r.deg("min_end_angle");
    d->max_end_angle = r.deg("max_end_angle");
    d->min_start_color = r.color("min_start_color");
    d->max_start_color = r.color("max_start_color");
    d->min_end_color = r.color("min_end_color");
    d->max_end_color = r.color("max_end_color");
    // Optional, and looked up from max_end_color, the last required property. The value is
    // unsigned, so the single upper bound covers the whole check before the cast to a signed
    // layer.
    MmlNode layer = mml_get_sibling(doc, r.prev, "particles_layer");
    if (layer) {
        uint32_t l = mml_getval_uint(doc, layer);
        if (l >= LAYER_COUNT)
            desc_fail("Particle system %s in %s: particles_layer %u is not a video layer", name, path, l);
        d->layer = (int32_t)l;
    } else {
        d->layer = g_ps.default_layer;
    }
    const char* tex_name = mml_getval_str(doc, tex);
    // snprintf returns the length the full text would have, so a result of 128 or more means the
    // path was cut off and is refused.
    int n = snprintf(d->texture_path, sizeof d->texture_path, "%s%s", g_ps.prefix, tex_name);
    if (n < 0 || (size_t)n >= sizeof d->texture_path)
        desc_fail("Particle texture path in %s is longer than %u characters: %s%s", path, PARTICLES_MAX_TEX_PATH,
                  g_ps.prefix, tex_name);
}

// The per-particle loops interpolate inline: the same a + (b - a) * t as
// math_lerp, without a call, and nothing to compute when both ends are the
// same value (the common "same as at birth" end ranges).
inline float lerp_same(float a, float b, float t) { return a == b ? a : a + (b - a) * t; }

// Spawning and release both size the array through this function, so the storage gets back the
// same byte count it handed out. The cast comes first to make the multiplication in size_t.
size_t array_bytes(const PSystemDesc* d) { return (size_t)d->max_particles * sizeof(Particle); }

// Appends a particle at the system's current age. The caller must have checked that particle_count
// is below max_particles, because the slot is taken without a test.
void birth(PSystem* ps) {
    const PSystemDesc* d = ps->desc;
    Particle* p = &ps->particles[ps->particle_count++];
    p->birth = ps->age;
    // A relative system keeps its particles around the origin and particles_draw adds the system's
    // position, so they follow when it moves. Otherwise the spawn position is fixed here and later
    // moves affect new particles alone.
    p->pos = ps->relative ? Vec2{0.0f, 0.0f} : ps->pos;
    p->death = p->birth + math_lerp(d->min_lifetime, d->max_lifetime, rand_float());
    p->start_dir = math_lerp(d->min_start_dir, d->max_start_dir, rand_float()) + ps->direction;
    p->start_speed = math_lerp(d->min_start_speed, d->max_start_speed, rand_float());
    p->start_color = color_lerp(d->min_start_color, d->max_start_color, rand_float());
    p->start_size = math_lerp(d->min_start_size, d->max_start_size, rand_float());
    p->start_angle = math_lerp(d->min_start_angle, d->max_start_angle, rand_float());
    // An end range with both bounds below -100 means "keep the value from birth". The bounds are
    // stored in radians and go back to degrees for the test: -1000 in the file is about -17.45
    // here and -1000 again after the conversion. A real end range therefore needs at least one
    // bound above -100.
    if (d->min_end_dir * RAD2DEG < -100.0f && d->max_end_dir * RAD2DEG < -100.0f)
        p->end_dir = p->start_dir;
    else
        p->end_dir = math_lerp(d->min_end_dir, d->max_end_dir, rand_float()) + ps->direction;
    if (d->min_end_speed < -100.0f && d->max_end_speed < -100.0f)
        p->end_speed = p->start_speed;
    else
        p->end_speed = math_lerp(d->min_end_speed, d->max_end_speed, rand_float());
    // Colors have no negative values to use as a marker, so two zero bounds stand for "same as at
    // birth".
    if (d->min_end_color == 0 && d->max_end_color == 0)
        p->end_color = p->start_color;
    else
        p->end_color = color_lerp(d->min_end_color, d->max_end_color, rand_float());
    if (d->min_end_size < -100.0f && d->max_end_size < -100.0f)
        p->end_size = p->start_size;
    else
        p->end_size = math_lerp(d->min_end_size, d->max_end_size, rand_float());
    if (d->min_end_angle * RAD2DEG < -100.0f && d->max_end_angle * RAD2DEG < -100.0f)
        p->end_angle = p->start_angle;
    else
        p->end_angle = math_lerp(d->min_end_angle, d->max_end_angle, rand_float());
}

// The particle array goes first, while ps and its description can still tell its size and origin.
// The link lies inside ps, so it must leave the list before the record returns to the pool. A
// system with capacity 0 has a null array and skips both frees.
void release(PSystem* ps) {
    if (ps->own_block)
        MEM_FREE(ps->particles);
    else if (ps->particles)
        memlin_free(&g_ps.storage, ps->particles, array_bytes(ps->desc));
    list_remove(&ps->link);
    --g_ps.running_count;
    mempool_free(&g_ps.pool, ps);
}

// Advances one system by dt; returns false when it died.
bool update_system(PSystem* ps, float dt) {
    const PSystemDesc* d = ps->desc;
    ps->age += dt;
    // Emission time stops growing once the age reaches the duration; particles already alive go on
    // to the end of their lifetimes.
    if (d->duration > ps->age) ps->emission_time += dt;
    for (uint32_t i = 0; i < ps->particle_count;) {
        Particle* p = &ps->particles[i];
        // A dead particle is overwritten by the last one and i stays put, so the particle moved
        // into the slot gets its own check. This keeps the live ones packed at the front but does
        // not preserve their order.
        if (ps->age >= p->death) {
            *p = ps->particles[--ps->particle_count];
            continue;
        }
        // Particles past their death were dropped above, so the divisor is positive and t stays
        // below 1. Born at 2 and dying at 6, a particle has t = 0.25 at age 3.
        float t = (ps->age - p->birth) / (p->death - p->birth);
        float dir = lerp_same(p->start_dir, p->end_dir, t);
        float speed = lerp_same(p->start_speed, p->end_speed, t);
        p->pos.x += cosf(dir) * speed * dt;
        p->pos.y += sinf(dir) * speed * dt;
        ++i;
    }
    // Unused emission time carries over to the next update. At a rate of 20 the interval is 0.05,
    // so 0.12 gives two births and leaves 0.02. A rate of 0 makes the interval infinite and the
    // loop is not entered.
    float interval = 1.0f / d->emission_rate;
    while (ps->emission_time - interval > 0.0f) {
        float before = ps->emission_time;
        ps->emission_time -= interval;
        // The interval is spent even when the system is full, so no backlog builds up that would
        // burst out once slots come free.
        if (ps->particle_count < d->max_particles) birth(ps);
        // An interval below the precision of the accumulated time would
        // never use it up.
        if (ps->emission_time == before) {
            ps->emission_time = 0.0f;
            break;
        }
    }
    if (ps->age > d->duration && ps->particle_count == 0) {
        // The callback runs before release, so it can still read the system and its user pointer.
        // It must not keep ps, which is gone right after.
        if (ps->on_finish) ps->on_finish(ps);
        release(ps);
        return false;
    }
    return true;
}

}  // namespace

namespace {

// Throws through desc_fail on any problem. doc_open is set as soon as the document exists, so the
// caller knows to free it even when a later step throws. A null text, which particles_init passes
// for a missing file, ends in the first error.
void parse_descs(const char* text, const char* path, MmlDocument& doc, bool& doc_open) {
    if (!text || !*text) desc_fail("Unable to read particle description file");
    if (!mml_deserialize(&doc, text, path)) desc_fail("Failed to deserialize particle description file");
    doc_open = true;
    MmlNode root = mml_root(&doc);
    if (strcmp(mml_get_name(&doc, root), "particles") != 0) desc_fail("Invalid particle description file");
    for (MmlNode c = mml_get_first_child(&doc, root); c; c = mml_get_next(&doc, c)) {
        if (strcmp(mml_get_name(&doc, c), "psystem") != 0) desc_fail("Bad particle system description");
        if (g_ps.desc_count == PARTICLES_MAX_DESCS)
            desc_fail("More than %u particle system descriptions in %s", PARTICLES_MAX_DESCS, path);
        read_desc(&doc, c, path, &g_ps.descs[g_ps.desc_count]);
        // Counted after read_desc returns, so an entry that failed halfway does not become part of
        // the table.
        ++g_ps.desc_count;
    }
}

}  // namespace

bool particles_parse(const char* text, const char* prefix, int32_t default_layer, const char* path, char* err,
                     size_t err_size) {
    if (g_ps.open) particles_close();
    if (!prefix) prefix = "";
    g_ps.default_layer = default_layer;
    snprintf(g_ps.prefix, sizeof g_ps.prefix, "%s", prefix);
    mempool_init_ex(&g_ps.pool, sizeof(PSystem), sizeof(PSystem) * 64);
    memlin_init(&g_ps.storage, PARTICLES_CHUNK);
    list_init(&g_ps.running);
    g_ps.running_count = 0;
    g_ps.desc_count = 0;
    g_ps.textures_loaded = false;
    // Set before parsing because particles_close does nothing on a closed module, and a failed
    // parse relies on it to drop the pool and storage set up above.
    g_ps.open = true;
    MmlDocument doc;
    bool doc_open = false, ok = true;
    try {
        parse_descs(text, path, doc, doc_open);
    } catch (const DescError& e) {
        desc_report(e, err, err_size);
        ok = false;
    }
    if (doc_open) mml_free(&doc);
    if (!ok) particles_close();
    return ok;
}

void particles_init(const char* prefix, int32_t default_layer) {
    if (!prefix) prefix = "";
    char path[PARTICLES_MAX_PREFIX_PATH + 1];
    int n = snprintf(path, sizeof path, "%sparticles.mml", prefix);
    if (n < 0 || (size_t)n >= sizeof path)
        fatal_error("Particle description path %sparticles.mml is longer than %u characters", prefix,
                    PARTICLES_MAX_PREFIX_PATH);
    // A missing file gives null text, which particles_parse turns into an error message, so both
    // kinds of failure end at the same fatal_error below.
    char* text = file_exists(path) ? txtfile_read(path) : nullptr;
    char err[512];
    bool ok = particles_parse(text, prefix, default_layer, path, err, sizeof err);
    MEM_FREE(text);
    if (!ok) fatal_error("%s", err);
    if (g_ps.skip_textures) return;
    // Textures load after the whole text has parsed. The flag that makes particles_close free them
    // is set after the loop; without it the handles stay 0 from read_desc.
    for (uint32_t i = 0; i < g_ps.desc_count; ++i) g_ps.descs[i].texture = tex_load(g_ps.descs[i].texture_path);
    g_ps.textures_loaded = true;
}

// The flag outlives particles_close and is read in particles_init, so it has to be set before that
// call.
void particles_skip_textures(bool skip) { g_ps.skip_textures = skip; }

// Does nothing on a closed module, so repeated calls are fine. Textures are freed before
// desc_count is reset because the loop needs the count.
void particles_close() {
    if (!g_ps.open) return;
    if (g_ps.textures_loaded)
        for (uint32_t i = 0; i < g_ps.desc_count; ++i) tex_free(g_ps.descs[i].texture);
    g_ps.textures_loaded = false;
    // Running systems end without their callbacks; blocks of their own go
    // back one by one, the rest with the storage.
    while (!list_empty(&g_ps.running)) {
        // The list links live in pool records, so the pool can be dropped only after this loop has
        // emptied the list.
        PSystem* ps = LIST_ENTRY(list_pop_front(&g_ps.running), PSystem, link);
        if (ps->own_block) MEM_FREE(ps->particles);
    }
    memlin_drop(&g_ps.storage);
    mempool_drop(&g_ps.pool);
    g_ps.running_count = 0;
    g_ps.desc_count = 0;
    g_ps.open = false;
}

bool particles_is_open() { return g_ps.open; }

// An unknown name is fatal, and so is a spawn while the module is closed, since the search then
// finds nothing. If two descriptions share a name, the first one in the file is used.
PSystem* particles_spawn_ex(const char* name, Vec2 pos, bool relative, PSystemFinishFn on_finish, float direction) {
    const PSystemDesc* d = nullptr;
    for (uint32_t i = 0; g_ps.open && i < g_ps.desc_count; ++i)
        if (strcmp(g_ps.descs[i].name, name) == 0) {
            d = &g_ps.descs[i];
            break;
        }
    if (!d) fatal_error("Trying to spawn non-existing psystem description '%s'", name);
    PSystem* ps = static_cast<PSystem*>(mempool_alloc(&g_ps.pool));
    // Zeroing sets age, emission time and particle count to their start values and leaves the
    // array null for a capacity of 0.
    memset(ps, 0, sizeof *ps);
    ps->desc = d;
    ps->pos = pos;
    ps->relative = relative;
    ps->on_finish = on_finish;
    ps->direction = direction + d->direction;
    size_t bytes = array_bytes(d);
    // The storage serves blocks up to its chunk size; a larger array gets a
    // block of its own.
    if (bytes > PARTICLES_CHUNK) {
        ps->particles = static_cast<Particle*>(MEM_ALLOC(bytes));
        ps->own_block = true;
    } else if (bytes > 0) {
        ps->particles = static_cast<Particle*>(memlin_alloc(&g_ps.storage, bytes));
    }
    // Appending keeps the list in spawn order, which particles_first relies on and which
    // particles_draw follows, oldest first.
    list_push_back(&g_ps.running, &ps->link);
    ++g_ps.running_count;
    return ps;
}

PSystem* particles_spawn(const char* name, Vec2 pos, float direction) {
    return particles_spawn_ex(name, pos, false, nullptr, direction);
}

void particles_update(float time) {
    // Zero marks that no time has been seen yet, so the first call sets the starting point and
    // moves nothing. Calls with 5.0, 5.5 and 5.25 give no step, a step of 0.5, and no step.
    if (g_last_update == 0.0f) {
        g_last_update = time;
        return;
    }
    if (!(time > g_last_update)) return;
    float dt = time - g_last_update;
    // Stored even while the module is closed, so systems spawned after a later init don't receive
    // the closed period as one huge step.
    g_last_update = time;
    if (!g_ps.open) return;
    ListHead* n = g_ps.running.next;
    while (n != &g_ps.running) {
        // Taken before the update, which may free the current system together with its link.
        ListHead* following = n->next;
        update_system(LIST_ENTRY(n, PSystem, link), dt);
        n = following;
    }
}

void particles_draw() {
    if (!g_ps.open) return;
    for (ListHead* n = g_ps.running.next; n != &g_ps.running; n = n->next) {
        const PSystem* ps = LIST_ENTRY(n, PSystem, link);
        const PSystemDesc* d = ps->desc;
        const TexHandle tex = d->texture;
        const uint32_t layer = (uint32_t)d->layer;
        const Rect* src = &d->tex_source;
        const float sw = src->right - src->left, sh = src->bottom - src->top;
        const float age = ps->age;
        const Vec2 origin = ps->relative ? ps->pos : Vec2{0.0f, 0.0f};
        const Particle* p = ps->particles;
        for (const Particle* end = p + ps->particle_count; p != end; ++p) {
            float t = (age - p->birth) / (p->death - p->birth);
            float size = lerp_same(p->start_size, p->end_size, t);
            Color c = p->start_color == p->end_color ? p->start_color : color_lerp(p->start_color, p->end_color, t);
            float angle = lerp_same(p->start_angle, p->end_angle, t);
            Vec2 centre = p->pos;
            if (ps->relative) {
                centre.x += origin.x;
                centre.y += origin.y;
            }
            // The size scales the source region: a 32 x 16 region at size 0.5 gives half extents
            // of 8 and 4, a 16 x 8 quad around the centre.
            float hw = sw * size / 2.0f, hh = sh * size / 2.0f;
            Rect dst = {centre.x - hw, centre.y - hh, centre.x + hw, centre.y + hh};
            video_draw_rect_rotated(tex, layer, src, &dst, c, angle);
        }
    }
}

uint32_t particles_desc_count() { return g_ps.desc_count; }
const PSystemDesc* particles_desc(uint32_t i) { return i < g_ps.desc_count ? &g_ps.descs[i] : nullptr; }
uint32_t particles_running() { return g_ps.running_count; }
PSystem* particles_first() {
    if (!g_ps.open || list_empty(&g_ps.running)) return nullptr;
    return LIST_ENTRY(g_ps.running.next, PSystem, link);
}
// ps must still be running, as its link is read. A loop that also updates systems has to fetch the
// next one first.
PSystem* particles_next(PSystem* ps) {
    if (ps->link.next == &g_ps.running) return nullptr;
    return LIST_ENTRY(ps->link.next, PSystem, link);
}
