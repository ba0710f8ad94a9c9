/*
 * Wraps Box2D worlds, bodies, shapes and joints behind handles, with pixels outside and metres
 * inside. Calls that change an object look its handle up, see that its world is not in a step and
 * check the numbers, so bad input comes back as a PhysErr. Fixtures and joints carry their handles
 * in their Box2D user data, which lets the contact and destruction callbacks find the table
 * entries again. Contacts met in a step collect in the world's event list until they are fetched.
 * Destroying a world first removes the handles of what it holds, so a live body, shape or joint
 * implies a live world.
 */
#include "game/physics.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "base/darray.h"
#include "base/memtrack.h"
#include "gfx/video.h"

namespace {

// A world's Box2D objects and what the step records. Kept behind a pointer:
// Box2D holds the listeners' addresses, and table items move as they grow.
struct WorldImpl final : b2ContactListener, b2DestructionListener {
    // Gravity starts at zero because the scale is not known yet; physics_world_new sets it once
    // the scale is in place.
    b2World world{b2Vec2(0, 0)};
    Handle self = HANDLE_NONE;
    b2Body* ground = nullptr;  // the mouse joints' other body
    // Pixels per metre. Each length crossing this interface is divided by it on the way in and
    // multiplied on the way out; at 32, a 64 pixel side is 2 metres.
    float scale = 32, step = 1.0f / 60;
    // Kept as a double because it is added to and subtracted from on each frame, and float
    // rounding would build up into lost or extra steps.
    double bank = 0;  // frame time not yet stepped
    int32_t vel_iters = 8, pos_iters = 3;
    PhysPreSolveFn presolve = nullptr;
    void* presolve_ctx = nullptr;
    // PhysEvent records in the order Box2D reported them. The array is created in
    // physics_world_new and freed by hand in destroy_world, as DArray is not released by this
    // struct's destructor.
    DArray events{};

    void record(b2Contact* c, PhysEventKind kind);
    void BeginContact(b2Contact* c) override { record(c, PHYS_BEGIN); }
    void EndContact(b2Contact* c) override { record(c, PHYS_END); }
    void PreSolve(b2Contact* c, const b2Manifold*) override;
    void SayGoodbye(b2Joint* j) override;
    void SayGoodbye(b2Fixture* f) override;
};

// The table holds a pointer, so the item may move while the world, whose address Box2D keeps as
// its listener, stays where it is.
struct WorldItem {
    WorldImpl* impl;
};
struct BodyItem {
    b2Body* body;
    // A handle and not a pointer, so that it can be compared while a world is torn down and looked
    // up like any other.
    Handle world;
};
struct ShapeItem {
    b2Fixture* fixture;
    // The owning body; the shape reaches its world through it, so no world handle is stored here.
    Handle body;
    PhysShapeKind kind;
};
struct JointItem {
    b2Joint* joint;
    Handle world;
    PhysJointKind kind;
    float frequency, ratio;  // the spring as set (Box2D keeps stiffness)
};

// One table for each kind of object, shared by all worlds. A table hands out null for a handle
// that has gone stale, which is how the functions below detect destroyed objects.
struct Physics {
    HandleTable<WorldItem> worlds;
    HandleTable<BodyItem> bodies;
    HandleTable<ShapeItem> shapes;
    HandleTable<JointItem> joints;
};
Physics g_physics;

// Indexed by PhysErr, so the order here must follow the enum: a new error needs its text at the
// same position.
const char* const ERROR_TEXT[PHYS_ERR_COUNT] = {
    "no error",
    "the object was destroyed or is of another world",
    "the world is in its step",
    "a number is not finite or beyond 1e9",
    "the scale must be from 0.01 to 10000 pixels per metre",
    "the time step must be 1e-6 seconds or more",
    "iterations must be from 1 to 100",
    "a radius or side is too small",
    "wrong number of vertices",
    "the polygon has no area",
    "two consecutive vertices are closer than the slop",
    "the value must not be negative",
    "the body would be left with no rotational inertia",
    "a joint needs two different bodies",
    "the object has no such property",
    "the lower limit is above the upper",
    "the ray has no length",
    "the body's mass would be too small",
};

// User data is pointer-sized and holds the handle's number, not an address; this narrows it back.
Handle handle_of(uintptr_t user) { return static_cast<Handle>(user); }

// Tests isfinite first, so NaN and infinities fail before the range is compared. The range also
// keeps later products, such as a value divided by the square of the smallest scale, well inside
// what a float can hold.
bool finite(float v) { return std::isfinite(v) && std::fabs(v) <= PHYSICS_MAX_VALUE; }
bool finite(Vec2 v) { return finite(v.x) && finite(v.y); }

// Null for a stale handle. It does not look at the lock, so the readers that use it also work from
// inside a step's callbacks; the functions that change things go through check_world instead.
WorldImpl* world_of(Handle w) {
    WorldItem* it = g_physics.worlds.get(w);
    return it ? it->impl : nullptr;
}
BodyItem* body_of(Handle b) { return g_physics.bodies.get(b); }
WorldImpl* body_world(const BodyItem* b) { return world_of(b->world); }

// Also used for velocities, forces and gravity, since each has one power of length in it. Torques
// and inertia have two and are scaled by the square where they are handled.
b2Vec2 to_m(const WorldImpl* w, Vec2 p) { return b2Vec2(p.x / w->scale, p.y / w->scale); }
Vec2 to_px(const WorldImpl* w, b2Vec2 p) { return Vec2{p.x * w->scale, p.y * w->scale}; }

// Runs inside the step, or when a body or shape with touching contacts is destroyed. It copies
// handles and numbers and keeps no Box2D pointer, because the contact may be gone by the time the
// events are read.
void WorldImpl::record(b2Contact* c, PhysEventKind kind) {
    PhysEvent e{};
    e.kind = kind;
    e.shape_a = handle_of(c->GetFixtureA()->GetUserData().pointer);
    e.shape_b = handle_of(c->GetFixtureB()->GetUserData().pointer);
    // An end event has no contact points left to report, and a sensor's contact has an empty
    // manifold, so both keep the zero normal and point count from the initialiser.
    if (kind == PHYS_BEGIN && c->GetManifold()->pointCount > 0) {
        b2WorldManifold m;
        c->GetWorldManifold(&m);
        // The normal is a unit vector and is copied unscaled; to_px would make it as long as the
        // scale.
        e.normal = Vec2{m.normal.x, m.normal.y};
        e.point_count = (uint32_t)c->GetManifold()->pointCount;
        for (uint32_t i = 0; i < e.point_count; ++i) e.points[i] = to_px(this, m.points[i]);
    }
    darray_append(&events, &e);
}

// Box2D calls this in each step for a touching, non-sensor contact, before solving it. Disabling
// holds for that step alone, as Box2D enables the contact again at its next update, so the
// callback is asked again each time. The world is locked meanwhile, so changes the callback tries
// through this interface are refused with PHYS_ERR_LOCKED.
void WorldImpl::PreSolve(b2Contact* c, const b2Manifold*) {
    if (!presolve) return;
    Handle a = handle_of(c->GetFixtureA()->GetUserData().pointer);
    Handle b = handle_of(c->GetFixtureB()->GetUserData().pointer);
    if (!presolve(presolve_ctx, a, b)) c->SetEnabled(false);
}

// Box2D ends these with their body: their handles go stale with it.
void WorldImpl::SayGoodbye(b2Joint* j) { g_physics.joints.remove(handle_of(j->GetUserData().pointer)); }
void WorldImpl::SayGoodbye(b2Fixture* f) { g_physics.shapes.remove(handle_of(f->GetUserData().pointer)); }

// Whether Box2D's recomputation of the body's mass (b2Body::ResetMassData)
// would leave a positive rotational inertia, which it asserts, and a mass
// whose inverse is a float: it scales the centre of mass by that inverse,
// and an infinite one makes the centre, then the body's velocity, NaN. The
// sums are made as Box2D makes them, in its order (the newest fixture
// first), with `extra` taken as a fixture not yet added, `skip` as one
// removed, and `changed` as one whose density becomes `density`.
PhysErr check_mass(const b2Body* body, b2BodyType type, bool fixed, const b2Shape* extra, float extra_density,
                   const b2Fixture* skip, const b2Fixture* changed = nullptr, float density = 0) {
    // Static and kinematic bodies get no mass from their fixtures, so nothing can go wrong for
    // them until their type changes, and physics_body_set checks again at that point.
    if (type != b2_dynamicBody) return PHYS_OK;
    float mass = 0, inertia = 0;
    b2Vec2 centre(0, 0);
    auto add = [&](const b2Shape* s, float d) {
        // Box2D leaves out fixtures of zero density as well. A body made up of such fixtures ends
        // with mass 0 here and passes both tests below.
        if (d == 0.0f) return;
        b2MassData md;
        s->ComputeMass(&md, d);
        mass += md.mass;
        centre += md.mass * md.center;
        // Inertia is summed about the body's origin, not its centre of mass; the shift to the
        // centre is the subtraction made further down.
        inertia += md.I;
    };
    // Comes first because Box2D puts a new fixture at the head of its list. Float sums depend on
    // their order, so adding it last could give a result that differs from the one Box2D will get.
    if (extra) add(extra, extra_density);
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext())
        if (f != skip) add(f->GetShape(), f == changed ? density : f->GetDensity());
    // A mass below about 2.9e-39 has an inverse beyond the largest float. A mass of exactly 0 is
    // allowed and has no centre to compute.
    if (mass > 0.0f && !std::isfinite(1.0f / mass)) return PHYS_ERR_MASS;
    if (mass > 0.0f) centre *= 1.0f / mass;
    // Far from the origin the subtraction can lose the whole inertia. A 1 by 1 metre box of
    // density 1 has 1/6 about its centre, but at 10000 metres the sum is near 1e8, where floats
    // are 8 apart, so the 1/6 disappears. Written as a negated comparison so that a NaN is refused
    // too. With fixed rotation Box2D does not use the value.
    if (inertia > 0.0f && !fixed && !(inertia - mass * b2Dot(centre, centre) > 0.0f)) return PHYS_ERR_INERTIA;
    return PHYS_OK;
}

// The gate for functions that change a world. Box2D must not be altered during a step, so a call
// made from the pre-solve callback ends here. *out is set only on success.
PhysErr check_world(Handle w, WorldImpl** out) {
    WorldImpl* impl = world_of(w);
    if (!impl) return PHYS_ERR_HANDLE;
    if (impl->world.IsLocked()) return PHYS_ERR_LOCKED;
    *out = impl;
    return PHYS_OK;
}

// The live body and its unlocked world.
PhysErr check_body(Handle b, BodyItem** item, WorldImpl** world) {
    // The item pointer is good until the body table next grows or the body is removed; callers
    // copy the b2Body pointer out before removing the handle. When the world is locked, *item is
    // filled in but *world is not.
    BodyItem* it = body_of(b);
    if (!it) return PHYS_ERR_HANDLE;
    PhysErr e = check_world(it->world, world);
    *item = it;
    return e;
}

// Takes a slot so that physics_close can walk the table; an empty slot is skipped. The handles are
// removed first, while the fixture lists can still be read, and the Box2D memory goes last.
void destroy_world(uint32_t slot) {
    Handle w;
    if (!g_physics.worlds.live_at(slot, &w)) return;
    WorldImpl* impl = g_physics.worlds.get(w)->impl;
    // Everything of the world goes stale with it; Box2D frees its objects
    // with the b2World.
    for (uint32_t s = 0; s < g_physics.bodies.slot_count(); ++s) {
        Handle h;
        if (g_physics.bodies.live_at(s, &h) && g_physics.bodies.get(h)->world == w) {
            // Shapes are found through their body's fixture list, since a ShapeItem records its
            // body and not its world. This has to happen before the body's handle is removed.
            b2Body* body = g_physics.bodies.get(h)->body;
            for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext())
                g_physics.shapes.remove(handle_of(f->GetUserData().pointer));
            g_physics.bodies.remove(h);
        }
    }
    // Joints go by their world handle. The b2World destructor does not call the destruction
    // listener, so without this loop their handles would stay live and point at freed joints.
    for (uint32_t s = 0; s < g_physics.joints.slot_count(); ++s) {
        Handle h;
        if (g_physics.joints.live_at(s, &h) && g_physics.joints.get(h)->world == w) g_physics.joints.remove(h);
    }
    g_physics.worlds.remove(w);
    // No contact callbacks arrive from the b2World destructor, so the event array can be released
    // before it runs.
    darray_free(&impl->events);
    // The object was built with placement new in MEM_ALLOC memory, so it is destroyed by hand and
    // the block returned to the same allocator; a plain delete would not match.
    impl->~WorldImpl();
    MEM_FREE(impl);
}

bool valid_iterations(int32_t v, int32_t p) { return v >= 1 && v <= 100 && p >= 1 && p <= 100; }

}  // namespace

// The bounds check lets a number outside the enum's range through with a generic text instead of
// reading past the table.
const char* physics_error_text(PhysErr e) { return e < PHYS_ERR_COUNT ? ERROR_TEXT[e] : "unknown error"; }

// May be called repeatedly. The state of the worlds table stands for all four, because they are
// opened and closed together. physics_world_new calls this itself, so the first world opens the
// module.
void physics_init() {
    if (g_physics.worlds.is_open()) return;
    g_physics.worlds.open();
    g_physics.bodies.open();
    g_physics.shapes.open();
    g_physics.joints.open();
}

void physics_close() {
    if (!g_physics.worlds.is_open()) return;
    // The worlds must go before any table is closed, as destroy_world removes entries from all
    // four.
    for (uint32_t s = 0; s < g_physics.worlds.slot_count(); ++s) destroy_world(s);
    g_physics.worlds.close();
    g_physics.bodies.close();
    g_physics.shapes.close();
    g_physics.joints.close();
}

HandleState physics_world_state(Handle h) { return g_physics.worlds.state(h); }
HandleState physics_body_state(Handle h) { return g_physics.bodies.state(h); }
HandleState physics_shape_state(Handle h) { return g_physics.shapes.state(h); }
HandleState physics_joint_state(Handle h) { return g_physics.joints.state(h); }

// --- Worlds ---------------------------------------------------------------

PhysErr physics_world_new(const PhysWorldDef& def, Handle* out) {
    *out = HANDLE_NONE;
    // Checks run before anything is allocated, so a refused definition leaves nothing to undo and
    // *out stays HANDLE_NONE.
    if (!finite(def.gravity) || !finite(def.scale) || !finite(def.step)) return PHYS_ERR_NUMBER;
    // Together with the value limit this bounds the metres Box2D gets to see: 1e9 pixels at the
    // smallest scale, 0.01, are 1e11 metres.
    if (!(def.scale >= 0.01f && def.scale <= 10000)) return PHYS_ERR_SCALE;
    if (!(def.step >= PHYSICS_MIN_STEP)) return PHYS_ERR_DT;
    if (!valid_iterations(def.velocity_iterations, def.position_iterations)) return PHYS_ERR_ITERATIONS;
    physics_init();
    WorldImpl* impl = new (MEM_ALLOC(sizeof(WorldImpl))) WorldImpl();
    // The scale must be set before gravity, because to_m divides by it. With the default still in
    // place gravity would be converted by 32 whatever the definition says.
    impl->scale = def.scale;
    impl->step = def.step;
    impl->vel_iters = def.velocity_iterations;
    impl->pos_iters = def.position_iterations;
    impl->events = DARRAY_CREATE(sizeof(PhysEvent), 16);
    impl->world.SetGravity(to_m(impl, def.gravity));
    // From here on Box2D holds this object's address, so it must not move or be copied.
    impl->world.SetContactListener(impl);
    impl->world.SetDestructionListener(impl);
    b2BodyDef gd;
    // A default body is static and gets no fixture, so it collides with nothing. It has no handle
    // either, which is why physics_world_body_count subtracts it.
    impl->ground = impl->world.CreateBody(&gd);
    g_physics.worlds.add(out)->impl = impl;
    impl->self = *out;
    return PHYS_OK;
}

PhysErr physics_world_destroy(Handle w) {
    WorldImpl* impl;
    // The assignment inside the condition works because PHYS_OK is zero: any other result is
    // returned at once. The same form is used throughout.
    if (PhysErr e = check_world(w, &impl)) return e;
    destroy_world(handle_slot(w));
    return PHYS_OK;
}

PhysErr physics_world_set_gravity(Handle w, Vec2 gravity) {
    WorldImpl* impl;
    if (PhysErr e = check_world(w, &impl)) return e;
    if (!finite(gravity)) return PHYS_ERR_NUMBER;
    impl->world.SetGravity(to_m(impl, gravity));
    return PHYS_OK;
}

// Gives zero for a stale handle, the same as for a world without gravity; physics_world_state
// tells the two apart.
Vec2 physics_world_gravity(Handle w) {
    WorldImpl* impl = world_of(w);
    return impl ? to_px(impl, impl->world.GetGravity()) : Vec2{0, 0};
}

float physics_world_scale(Handle w) {
    WorldImpl* impl = world_of(w);
    return impl ? impl->scale : 0;
}

PhysErr physics_world_set_iterations(Handle w, int32_t velocity, int32_t position) {
    WorldImpl* impl;
    if (PhysErr e = check_world(w, &impl)) return e;
    if (!valid_iterations(velocity, position)) return PHYS_ERR_ITERATIONS;
    impl->vel_iters = velocity;
    impl->pos_iters = position;
    return PHYS_OK;
}

PhysErr physics_world_step(Handle w, float dt, uint32_t substeps) {
    WorldImpl* impl;
    if (PhysErr e = check_world(w, &impl)) return e;
    if (!finite(dt)) return PHYS_ERR_NUMBER;
    // The negated comparison treats zero and negative steps alike.
    if (!(dt > 0)) return PHYS_ERR_DT;
    if (substeps < 1 || substeps > PHYSICS_MAX_SUBSTEPS) return PHYS_ERR_ITERATIONS;
    // It is the substep that has to reach the minimum, not dt, because the substep is what Box2D
    // receives.
    if (!(dt / (float)substeps >= PHYSICS_MIN_STEP)) return PHYS_ERR_DT;
    for (uint32_t i = 0; i < substeps; ++i) impl->world.Step(dt / (float)substeps, impl->vel_iters, impl->pos_iters);
    return PHYS_OK;
}

// Turns uneven frame times into fixed steps. With a step of 1/60 and a frame of 0.04 seconds it
// makes two steps and keeps about 0.0067 seconds for the next frame. *steps may be 0 when the
// frame was short, and a frame_dt of 0 is accepted.
PhysErr physics_world_update(Handle w, float frame_dt, uint32_t* steps) {
    *steps = 0;
    WorldImpl* impl;
    if (PhysErr e = check_world(w, &impl)) return e;
    if (!finite(frame_dt)) return PHYS_ERR_NUMBER;
    if (frame_dt < 0) return PHYS_ERR_DT;
    impl->bank += frame_dt;
    // The cap keeps one long frame from causing a run of steps that takes longer than the frame
    // itself and so makes the next one longer still.
    while (impl->bank >= impl->step && *steps < PHYSICS_MAX_SUBSTEPS) {
        impl->world.Step(impl->step, impl->vel_iters, impl->pos_iters);
        impl->bank -= impl->step;
        ++*steps;
    }
    if (impl->bank >= impl->step) impl->bank = 0;  // too far behind: the rest is dropped
    return PHYS_OK;
}

uint32_t physics_world_body_count(Handle w) {
    WorldImpl* impl = world_of(w);
    return impl ? (uint32_t)impl->world.GetBodyCount() - 1 : 0;  // less the ground
}

uint32_t physics_world_contact_count(Handle w) {
    WorldImpl* impl = world_of(w);
    if (!impl) return 0;
    // Box2D's contact list also holds pairs whose bounding boxes overlap without the shapes
    // touching, so the list has to be filtered; IsTouching adds 1 or 0.
    uint32_t n = 0;
    for (b2Contact* c = impl->world.GetContactList(); c; c = c->GetNext()) n += c->IsTouching();
    return n;
}

bool physics_world_locked(Handle w) {
    WorldImpl* impl = world_of(w);
    return impl && impl->world.IsLocked();
}

// ctx is kept as given and handed to each call, so it must stay valid until the callback is
// replaced or the world destroyed. A null fn turns the filter off and contacts are solved as
// usual.
PhysErr physics_world_set_presolve(Handle w, PhysPreSolveFn fn, void* ctx) {
    WorldImpl* impl;
    if (PhysErr e = check_world(w, &impl)) return e;
    impl->presolve = fn;
    impl->presolve_ctx = ctx;
    return PHYS_OK;
}

// Hands over the events gathered since the last call, over however many steps that was, and
// empties the list. The caller owns the array and returns it through physics_events_free; with
// nothing to report *out is null and no memory is taken.
PhysErr physics_world_events(Handle w, PhysEvent** out, uint32_t* count) {
    *out = nullptr;
    *count = 0;
    WorldImpl* impl;
    if (PhysErr e = check_world(w, &impl)) return e;
    // Packs the kept events to the front in place. Events naming a shape that has been destroyed
    // since are left out, so the caller gets handles that are live at this moment. With events A,
    // B, C and B's shape gone, C moves to index 1 and n ends at 2.
    uint32_t n = 0;
    PhysEvent* ev = static_cast<PhysEvent*>(impl->events.data);
    for (uint32_t i = 0; i < impl->events.size; ++i)
        if (g_physics.shapes.get(ev[i].shape_a) && g_physics.shapes.get(ev[i].shape_b)) ev[n++] = ev[i];
    // Resets the size and keeps the buffer for the next steps. The packed events stay readable for
    // the copy below, as nothing is appended in between.
    impl->events.size = 0;
    if (!n) return PHYS_OK;
    *out = static_cast<PhysEvent*>(MEM_ALLOC(sizeof(PhysEvent) * n));
    std::copy(ev, ev + n, *out);
    *count = n;
    return PHYS_OK;
}

void physics_events_free(PhysEvent* events) {
    if (events) MEM_FREE(events);
}

// --- Queries ----------------------------------------------------------------

namespace {

// The return value steers Box2D's ray cast: a fraction cuts the ray at that point, and 1 lets it
// go on at full length. A chain is tested segment by segment, so it can be reported more than once
// when each hit is wanted.
struct RayCollector final : b2RayCastCallback {
    WorldImpl* w;
    bool closest;
    DArray hits;
    float ReportFixture(b2Fixture* f, const b2Vec2& p, const b2Vec2& n, float fraction) override {
        // The position is scaled to pixels, while the normal is a unit vector and the fraction a
        // share of the ray from 0 to 1, so neither has a unit to convert.
        PhysRayHit h{handle_of(f->GetUserData().pointer), to_px(w, p), Vec2{n.x, n.y}, fraction};
        if (closest) {
            hits.size = 0;  // each report is nearer than the one before
            darray_append(&hits, &h);
            return fraction;
        }
        darray_append(&hits, &h);
        return 1;
    }
};

// Collects shapes by bounding box, not by exact outline: a circle is found when the query box
// touches a corner of its bounds that the circle itself does not reach.
struct BoxCollector final : b2QueryCallback {
    b2AABB box;
    DArray found;
    bool ReportFixture(b2Fixture* f) override {
        for (int32 i = 0; i < f->GetShape()->GetChildCount(); ++i) {
            // Box2D's tree stores enlarged boxes so that small movements need no update, and
            // therefore reports near misses too. This tests again with the fixture's own box; a
            // chain has one for each segment.
            if (b2TestOverlap(f->GetAABB(i), box)) {
                Handle h = handle_of(f->GetUserData().pointer);
                darray_append(&found, &h);
                break;
            }
        }
        // True asks Box2D to go on with the query; false would end it at the first shape.
        return true;
    }
};

}  // namespace

// *count is the number of hits found, which may be more than max; only the first max are written
// to hits. A caller can compare the two and ask again with a larger array.
PhysErr physics_world_ray_cast(Handle w, Vec2 a, Vec2 b, bool closest, PhysRayHit* hits, uint32_t max,
                               uint32_t* count) {
    *count = 0;
    WorldImpl* impl;
    if (PhysErr e = check_world(w, &impl)) return e;
    if (!finite(a) || !finite(b)) return PHYS_ERR_NUMBER;
    b2Vec2 p1 = to_m(impl, a), p2 = to_m(impl, b);
    // Box2D asserts that a ray has length. The test is made in metres after the conversion, so two
    // points that differ in pixels can still be refused when the scale is large.
    if (!((p2 - p1).LengthSquared() > b2_epsilon * b2_epsilon)) return PHYS_ERR_RAY;
    RayCollector rc;
    rc.w = impl;
    rc.closest = closest;
    rc.hits = DARRAY_CREATE(sizeof(PhysRayHit), 8);
    impl->world.RayCast(&rc, p1, p2);
    PhysRayHit* all = static_cast<PhysRayHit*>(rc.hits.data);
    // Box2D reports hits in the order of its tree, not along the ray. The stable sort puts the
    // nearest first, so cutting at max drops the farthest, and equal fractions keep their reported
    // order.
    std::stable_sort(all, all + rc.hits.size,
                     [](const PhysRayHit& x, const PhysRayHit& y) { return x.fraction < y.fraction; });
    *count = rc.hits.size;
    std::copy(all, all + std::min(max, rc.hits.size), hits);
    darray_free(&rc.hits);
    return PHYS_OK;
}

// *count gives the number found even when it is above max, as with the ray cast; the handles come
// in no particular order.
PhysErr physics_world_query_box(Handle w, const Rect& box, Handle* shapes, uint32_t max, uint32_t* count) {
    *count = 0;
    WorldImpl* impl;
    if (PhysErr e = check_world(w, &impl)) return e;
    if (!finite(Vec2{box.left, box.top}) || !finite(Vec2{box.right, box.bottom})) return PHYS_ERR_NUMBER;
    BoxCollector bc;
    // Takes the corners in either order, since Box2D needs the lower bound below the upper on both
    // axes. A box from x 50 to 10 is searched as 10 to 50.
    bc.box.lowerBound = to_m(impl, Vec2{std::min(box.left, box.right), std::min(box.top, box.bottom)});
    bc.box.upperBound = to_m(impl, Vec2{std::max(box.left, box.right), std::max(box.top, box.bottom)});
    bc.found = DARRAY_CREATE(sizeof(Handle), 16);
    impl->world.QueryAABB(&bc, bc.box);
    *count = bc.found.size;
    const Handle* all = static_cast<const Handle*>(bc.found.data);
    std::copy(all, all + std::min(max, bc.found.size), shapes);
    darray_free(&bc.found);
    return PHYS_OK;
}

// --- Debug draw ---------------------------------------------------------------

namespace {

void draw_poly(uint32_t layer, const Vec2* p, uint32_t n, bool closed, Color c) {
    // Written as i + 1 < n because n - 1 would wrap round for an unsigned n of 0. The closing line
    // needs more than two points, or it would draw the same segment twice.
    for (uint32_t i = 0; i + 1 < n; ++i) video_draw_line(layer, &p[i], &p[i + 1], c);
    if (closed && n > 2) video_draw_line(layer, &p[n - 1], &p[0], c);
}

Color body_colour(const b2Body* b) {
    // Sleeping bodies are drawn at half opacity, which shows at a glance what the solver is
    // leaving out.
    uint32_t a = b->IsAwake() ? 255 : 128;
    switch (b->GetType()) {
        case b2_staticBody: return COLOR_RGBA(128, 230, 128, a);
        case b2_kinematicBody: return COLOR_RGBA(128, 128, 230, a);
        default: return COLOR_RGBA(230, 180, 100, a);
    }
}

void draw_fixture(const WorldImpl* w, uint32_t layer, const b2Fixture* f, Color c) {
    const b2Transform& xf = f->GetBody()->GetTransform();
    // Large enough for the 24 points of a circle, and for a polygon, whose vertex count Box2D
    // limits to 8. Edges and chains use two entries at a time.
    Vec2 p[24];
    switch (f->GetType()) {
        case b2Shape::e_circle: {
            const b2CircleShape* s = static_cast<const b2CircleShape*>(f->GetShape());
            b2Vec2 centre = b2Mul(xf, s->m_p);
            for (uint32_t i = 0; i < 24; ++i) {
                // 24 points, 15 degrees apart.
                float t = (float)i * (2 * b2_pi / 24);
                p[i] = to_px(w, centre + s->m_radius * b2Vec2(cosf(t), sinf(t)));
            }
            draw_poly(layer, p, 24, true, c);
            // A line from the centre along the body's x axis makes the rotation of a circle
            // visible.
            p[0] = to_px(w, centre);
            p[1] = to_px(w, centre + s->m_radius * xf.q.GetXAxis());
            draw_poly(layer, p, 2, false, c);
            break;
        }
        case b2Shape::e_polygon: {
            const b2PolygonShape* s = static_cast<const b2PolygonShape*>(f->GetShape());
            for (int32 i = 0; i < s->m_count; ++i) p[i] = to_px(w, b2Mul(xf, s->m_vertices[i]));
            draw_poly(layer, p, (uint32_t)s->m_count, true, c);
            break;
        }
        case b2Shape::e_edge: {
            const b2EdgeShape* s = static_cast<const b2EdgeShape*>(f->GetShape());
            p[0] = to_px(w, b2Mul(xf, s->m_vertex1));
            p[1] = to_px(w, b2Mul(xf, s->m_vertex2));
            draw_poly(layer, p, 2, false, c);
            break;
        }
        case b2Shape::e_chain: {
            const b2ChainShape* s = static_cast<const b2ChainShape*>(f->GetShape());
            // A looped chain needs no closing line here: CreateLoop stores the first vertex again
            // at the end, so a loop of 4 corners has m_count 5 and gives 4 segments.
            for (int32 i = 0; i + 1 < s->m_count; ++i) {
                p[0] = to_px(w, b2Mul(xf, s->m_vertices[i]));
                p[1] = to_px(w, b2Mul(xf, s->m_vertices[i + 1]));
                draw_poly(layer, p, 2, false, c);
            }
            break;
        }
        default: break;
    }
}

}  // namespace

// Looks the world up without the lock check, as drawing changes nothing in it. The ground body is
// in the list too but has no fixtures, so nothing is drawn for it.
PhysErr physics_world_draw(Handle w, uint32_t layer) {
    WorldImpl* impl = world_of(w);
    if (!impl) return PHYS_ERR_HANDLE;
    if (layer >= LAYER_COUNT) return PHYS_ERR_NUMBER;
    for (const b2Body* b = impl->world.GetBodyList(); b; b = b->GetNext()) {
        Color c = body_colour(b);
        for (const b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
            draw_fixture(impl, layer, f, f->IsSensor() ? COLOR_RGBA(230, 230, 100, 160) : c);
    }
    const Color jc = COLOR_RGBA(100, 200, 230, 255);
    for (const b2Joint* j = impl->world.GetJointList(); j; j = j->GetNext()) {
        Vec2 a = to_px(impl, j->GetAnchorA()), b = to_px(impl, j->GetAnchorB());
        video_draw_line(layer, &a, &b, jc);
    }
    return PHYS_OK;
}

// --- Bodies -----------------------------------------------------------------

PhysErr physics_body_new(Handle w, PhysBodyType type, Vec2 pos, float angle, Handle* out) {
    *out = HANDLE_NONE;
    WorldImpl* impl;
    if (PhysErr e = check_world(w, &impl)) return e;
    if (!finite(pos) || !finite(angle)) return PHYS_ERR_NUMBER;
    if (type > PHYS_DYNAMIC) return PHYS_ERR_KIND;
    b2BodyDef bd;
    bd.type = static_cast<b2BodyType>(type);  // the enums agree
    bd.position = to_m(impl, pos);
    bd.angle = angle;
    // The handle is made before the Box2D body because the body's definition has to carry it. The
    // input has been checked by now, so no half-filled item is left behind by a refusal.
    BodyItem* it = g_physics.bodies.add(out);
    it->world = w;
    bd.userData.pointer = static_cast<uintptr_t>(*out);
    it->body = impl->world.CreateBody(&bd);
    return PHYS_OK;
}

PhysErr physics_body_destroy(Handle b) {
    BodyItem* it;
    WorldImpl* impl;
    if (PhysErr e = check_body(b, &it, &impl)) return e;
    // Copied out first, since the table item is no longer ours once the handle is removed.
    // Contacts that end through the destruction are still recorded, but physics_world_events drops
    // them because their shape handles are stale by then.
    b2Body* body = it->body;
    g_physics.bodies.remove(b);
    impl->world.DestroyBody(body);  // its shapes and joints go through SayGoodbye
    return PHYS_OK;
}

Handle physics_body_world(Handle b) {
    BodyItem* it = body_of(b);
    return it ? it->world : HANDLE_NONE;
}

PhysErr physics_body_set(Handle b, PhysBodyProp prop, float v) {
    BodyItem* it;
    WorldImpl* impl;
    if (PhysErr e = check_body(b, &it, &impl)) return e;
    if (!finite(v)) return PHYS_ERR_NUMBER;
    b2Body* body = it->body;
    switch (prop) {
        // Box2D sets position and angle together, so the current position is passed back in
        // unchanged; setting the position does the reverse.
        case PHYS_BODY_ANGLE: body->SetTransform(body->GetPosition(), v); break;
        case PHYS_BODY_ANGULAR_VELOCITY: body->SetAngularVelocity(v); break;
        case PHYS_BODY_LINEAR_DAMPING:
        case PHYS_BODY_ANGULAR_DAMPING:
            if (v < 0) return PHYS_ERR_NEGATIVE;
            prop == PHYS_BODY_LINEAR_DAMPING ? body->SetLinearDamping(v) : body->SetAngularDamping(v);
            break;
        case PHYS_BODY_GRAVITY_SCALE: body->SetGravityScale(v); break;
        case PHYS_BODY_TYPE: {
            // Compared exactly, so 1.5 is refused and not cut down to 1 by the cast below.
            if (!(v == 0 || v == 1 || v == 2)) return PHYS_ERR_KIND;
            b2BodyType t = static_cast<b2BodyType>((int)v);
            // A switch to dynamic makes Box2D compute the mass from the fixtures, which may have
            // been added while the body was static and passed unchecked.
            if (PhysErr e = check_mass(body, t, body->IsFixedRotation(), nullptr, 0, nullptr)) return e;
            body->SetType(t);
            break;
        }
        case PHYS_BODY_AWAKE: body->SetAwake(v != 0); break;
        case PHYS_BODY_SLEEPING_ALLOWED: body->SetSleepingAllowed(v != 0); break;
        case PHYS_BODY_BULLET: body->SetBullet(v != 0); break;
        case PHYS_BODY_FIXED_ROTATION:
            // Tested with the new setting: releasing a fixed rotation brings the inertia into use,
            // and it may not be positive for the shapes added meanwhile.
            if (PhysErr e = check_mass(body, body->GetType(), v != 0, nullptr, 0, nullptr)) return e;
            body->SetFixedRotation(v != 0);
            break;
        default: return PHYS_ERR_KIND;
    }
    return PHYS_OK;
}

float physics_body_get(Handle b, PhysBodyProp prop) {
    BodyItem* it = body_of(b);
    if (!it) return 0;
    const b2Body* body = it->body;
    // Not tested for null, because a live body has a live world.
    float s = body_world(it)->scale;
    switch (prop) {
        case PHYS_BODY_ANGLE: return body->GetAngle();
        case PHYS_BODY_ANGULAR_VELOCITY: return body->GetAngularVelocity();
        case PHYS_BODY_LINEAR_DAMPING: return body->GetLinearDamping();
        case PHYS_BODY_ANGULAR_DAMPING: return body->GetAngularDamping();
        case PHYS_BODY_GRAVITY_SCALE: return body->GetGravityScale();
        case PHYS_BODY_TYPE: return (float)body->GetType();
        case PHYS_BODY_AWAKE: return body->IsAwake();
        case PHYS_BODY_SLEEPING_ALLOWED: return body->IsSleepingAllowed();
        case PHYS_BODY_BULLET: return body->IsBullet();
        case PHYS_BODY_FIXED_ROTATION: return body->IsFixedRotation();
        // Mass is not scaled. Density is per square metre, so at 32 pixels per metre a 64 by 32
        // pixel box of density 1 measures 2 by 1 metres and has a mass of 2.
        case PHYS_BODY_MASS: return body->GetMass();
        case PHYS_BODY_INERTIA: {
            // GetInertia is about the origin; the centre of mass is asked for.
            b2Vec2 c = body->GetLocalCenter();
            // Inertia is mass times length squared, hence the scale twice. The box above has about
            // 0.83 in metres, which comes out as about 853.
            return (body->GetInertia() - body->GetMass() * b2Dot(c, c)) * s * s;
        }
        default: return 0;
    }
}

PhysErr physics_body_set_vec(Handle b, PhysBodyVec prop, Vec2 v) {
    BodyItem* it;
    WorldImpl* impl;
    if (PhysErr e = check_body(b, &it, &impl)) return e;
    if (!finite(v)) return PHYS_ERR_NUMBER;
    switch (prop) {
        case PHYS_BODY_POSITION: it->body->SetTransform(to_m(impl, v), it->body->GetAngle()); break;
        case PHYS_BODY_VELOCITY: it->body->SetLinearVelocity(to_m(impl, v)); break;
        default: return PHYS_ERR_KIND;
    }
    return PHYS_OK;
}

Vec2 physics_body_get_vec(Handle b, PhysBodyVec prop) {
    BodyItem* it = body_of(b);
    if (!it) return Vec2{0, 0};
    const WorldImpl* impl = body_world(it);
    switch (prop) {
        case PHYS_BODY_POSITION: return to_px(impl, it->body->GetPosition());
        case PHYS_BODY_VELOCITY: return to_px(impl, it->body->GetLinearVelocity());
        case PHYS_BODY_CENTER: return to_px(impl, it->body->GetWorldCenter());
    }
    return Vec2{0, 0};
}

// Vectors are in mass times pixels: at scale 32 a force of 320 reaches Box2D as 10 newtons. A
// force acts over the next step and an impulse changes the velocity at once. With at_center set,
// point is ignored and may hold anything.
PhysErr physics_body_push(Handle b, PhysPush kind, Vec2 v, Vec2 point, bool at_center) {
    BodyItem* it;
    WorldImpl* impl;
    if (PhysErr e = check_body(b, &it, &impl)) return e;
    if (!finite(v) || (!at_center && !finite(point))) return PHYS_ERR_NUMBER;
    b2Vec2 f = to_m(impl, v);
    b2Vec2 p = at_center ? it->body->GetWorldCenter() : to_m(impl, point);
    // A kind other than PHYS_FORCE is taken as an impulse. The last argument wakes a sleeping
    // body, which would otherwise ignore the push.
    if (kind == PHYS_FORCE)
        it->body->ApplyForce(f, p, true);
    else
        it->body->ApplyLinearImpulse(f, p, true);
    return PHYS_OK;
}

PhysErr physics_body_turn(Handle b, PhysPush kind, float torque) {
    BodyItem* it;
    WorldImpl* impl;
    if (PhysErr e = check_body(b, &it, &impl)) return e;
    if (!finite(torque)) return PHYS_ERR_NUMBER;
    // Torque is force times distance, and both are in pixels, so the scale divides twice: 1024 at
    // scale 32 becomes 1.
    float t = torque / (impl->scale * impl->scale);
    if (kind == PHYS_FORCE)
        it->body->ApplyTorque(t, true);
    else
        it->body->ApplyAngularImpulse(t, true);
    return PHYS_OK;
}

// --- Shapes -----------------------------------------------------------------

namespace {

// Box2D merges polygon corners closer than half its slop and asserts when
// fewer than 3 are left or when the area it finds, in floats, is not
// positive; this finds the same before Box2D is asked. The hull's area is
// taken in doubles and must exceed both a floor and a thousand times what
// float rounding can take from it at these coordinates, so a sliver, or a
// small polygon far from its body's origin, is refused too.
PhysErr check_polygon(const b2Vec2* v, uint32_t n) {
    if (n < 3 || n > PHYSICS_MAX_POLYGON) return PHYS_ERR_VERTICES;
    b2Vec2 ps[PHYSICS_MAX_POLYGON];
    uint32_t m = 0;
    double reach = 0;
    for (uint32_t i = 0; i < n; ++i) {
        bool unique = true;
        for (uint32_t j = 0; j < m && unique; ++j)
            unique = b2DistanceSquared(v[i], ps[j]) >= (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
        if (unique) ps[m++] = v[i];
        // The largest coordinate sets how coarse the floats are at this place; the rounding
        // estimate at the end uses it.
        reach = std::max(reach, (double)std::max(std::fabs(v[i].x), std::fabs(v[i].y)));
    }
    // Reported as missing area and not as a wrong vertex count, because the caller did pass enough
    // corners; they were too close together.
    if (m < 3) return PHYS_ERR_AREA;
    // An insertion sort, enough for a handful of corners. The hull needs them from left to right,
    // with ties on x settled by y.
    for (uint32_t i = 1; i < m; ++i)  // by x, then y
        for (uint32_t j = i; j > 0 && (ps[j].x < ps[j - 1].x || (ps[j].x == ps[j - 1].x && ps[j].y < ps[j - 1].y)); --j)
            std::swap(ps[j], ps[j - 1]);
    // The hull (monotone chain) and its area.
    double hull[2 * PHYSICS_MAX_POLYGON][2];
    uint32_t k = 0;
    auto cross = [](const double* o, const double* a, const b2Vec2& b) {
        return (a[0] - o[0]) * (b.y - o[1]) - (a[1] - o[1]) * (b.x - o[0]);
    };
    // The first pass runs left to right for the lower half, the second back again for the upper. A
    // point is dropped when the turn at it is straight or clockwise, so corners in the middle of a
    // side do not count. start keeps the second pass from removing points of the first.
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t start = k;
        for (uint32_t ii = 0; ii < m; ++ii) {
            const b2Vec2& p = ps[pass == 0 ? ii : m - 1 - ii];
            while (k >= start + 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
            hull[k][0] = p.x;
            hull[k][1] = p.y;
            ++k;
        }
        --k;  // the last point of each half is the first of the other
    }
    double area2 = 0, size = 0;
    for (uint32_t i = 0; i < k; ++i) {
        const double* a = hull[i];
        const double* b = hull[(i + 1) % k];
        // The shoelace sum gives twice the area, positive because the hull runs counter-clockwise.
        area2 += a[0] * b[1] - a[1] * b[0];
        size = std::max(size, std::hypot(b[0] - a[0], b[1] - a[1]));
    }
    // Take a 1 by 1 metre square. With corners from 1000 to 1001 the rounding is about 0.00012,
    // and a thousand times that is 0.12, below the area of 1, so it passes. From 10000 to 10001
    // the product is about 1.2 and the square is refused.
    double area = area2 * 0.5, rounding = size * reach * FLT_EPSILON;
    return k >= 3 && area > 4.0 * b2_linearSlop * b2_linearSlop && area > 1000 * rounding ? PHYS_OK : PHYS_ERR_AREA;
}

PhysErr check_path(const b2Vec2* v, uint32_t n, bool loop) {
    // A loop adds the pair from the last vertex to the first, by way of the modulo. For 4 vertices
    // that makes four pairs, without the loop three. Box2D asserts on segments this short.
    for (uint32_t i = 0; i + 1 < n + (loop ? 1 : 0); ++i)
        if (!(b2DistanceSquared(v[i], v[(i + 1) % n]) > b2_linearSlop * b2_linearSlop)) return PHYS_ERR_CLOSE;
    return PHYS_OK;
}

bool is_size(float v) { return finite(v) && v > 0; }

// Makes the Box2D shape of def in *shape (the chain's vertices in *chain,
// which the caller frees): what physics_shape_new adds.
PhysErr make_shape(const WorldImpl* w, const PhysShapeDef& def, b2CircleShape* circle, b2PolygonShape* poly,
                   b2EdgeShape* edge, b2ChainShape* chain, b2Shape** shape) {
    // How many points have to be checked for this kind: circles and boxes use one, their centre.
    uint32_t n = def.kind == PHYS_CHAIN     ? def.count
                 : def.kind == PHYS_EDGE    ? 2
                 : def.kind == PHYS_POLYGON ? def.count
                                            : 1;
    if (def.kind == PHYS_POLYGON && (n < 3 || n > PHYSICS_MAX_POLYGON)) return PHYS_ERR_VERTICES;
    // A loop needs three corners, an open chain two. The count and the pointer are checked here
    // because the loop below reads the caller's array.
    if (def.kind == PHYS_CHAIN && (n < (def.loop ? 3u : 2u) || n > PHYSICS_MAX_CHAIN || !def.chain))
        return PHYS_ERR_VERTICES;
    const Vec2* src = def.kind == PHYS_CHAIN ? def.chain : def.verts;
    for (uint32_t i = 0; i < n; ++i)
        if (!finite(src[i])) return PHYS_ERR_NUMBER;
    // Checked for each kind, so fields a kind does not use must still hold finite numbers.
    if (!finite(def.radius) || !finite(def.width) || !finite(def.height) || !finite(def.angle)) return PHYS_ERR_NUMBER;
    // Box2D's length tolerance in pixels. At its default of 0.005 metres and scale 32 this is 0.16
    // pixels, so a box side must be at least that and a circle's radius at least 0.08.
    const float slop_px = b2_linearSlop * w->scale;
    switch (def.kind) {
        case PHYS_CIRCLE:
            if (!is_size(def.radius) || def.radius < 0.5f * slop_px) return PHYS_ERR_SIZE;
            circle->m_p = to_m(w, def.verts[0]);
            circle->m_radius = def.radius / w->scale;
            *shape = circle;
            return PHYS_OK;
        case PHYS_BOX: {
            if (!is_size(def.width) || !is_size(def.height) || def.width < slop_px || def.height < slop_px)
                return PHYS_ERR_SIZE;
            // SetAsBox takes half sides, hence the 0.5. The centre and angle are relative to the
            // body.
            poly->SetAsBox(def.width * 0.5f / w->scale, def.height * 0.5f / w->scale, to_m(w, def.verts[0]), def.angle);
            *shape = poly;
            return check_polygon(poly->m_vertices, 4);  // the corners as rounded, far from the origin
        }
        case PHYS_POLYGON: {
            b2Vec2 v[PHYSICS_MAX_POLYGON];
            for (uint32_t i = 0; i < n; ++i) v[i] = to_m(w, def.verts[i]);
            if (PhysErr e = check_polygon(v, n)) return e;
            poly->Set(v, (int32)n);
            *shape = poly;
            return PHYS_OK;
        }
        case PHYS_EDGE: {
            b2Vec2 v[2] = {to_m(w, def.verts[0]), to_m(w, def.verts[1])};
            if (PhysErr e = check_path(v, 2, false)) return e;
            edge->SetTwoSided(v[0], v[1]);
            *shape = edge;
            return PHYS_OK;
        }
        case PHYS_CHAIN: {
            // Allocated because a chain can be too long for the stack. CreateLoop and CreateChain
            // copy the vertices, so the block is freed below whether or not the path was accepted.
            b2Vec2* v = static_cast<b2Vec2*>(MEM_ALLOC(sizeof(b2Vec2) * n));
            for (uint32_t i = 0; i < n; ++i) v[i] = to_m(w, def.chain[i]);
            PhysErr e = check_path(v, n, def.loop);
            if (!e && def.loop) {
                chain->CreateLoop(v, (int32)n);
            } else if (!e) {
                // The ghost corners carry the end segments straight on.
                chain->CreateChain(v, (int32)n, 2.0f * v[0] - v[1], 2.0f * v[n - 1] - v[n - 2]);
            }
            MEM_FREE(v);
            *shape = chain;
            return e;
        }
    }
    return PHYS_ERR_KIND;
}

ShapeItem* shape_of(Handle s) { return g_physics.shapes.get(s); }

}  // namespace

PhysErr physics_shape_new(Handle b, const PhysShapeDef& def, Handle* out) {
    *out = HANDLE_NONE;
    BodyItem* it;
    WorldImpl* impl;
    if (PhysErr e = check_body(b, &it, &impl)) return e;
    if (!finite(def.density) || !finite(def.friction) || !finite(def.restitution)) return PHYS_ERR_NUMBER;
    if (def.density < 0 || def.friction < 0 || def.restitution < 0) return PHYS_ERR_NEGATIVE;
    // One of each kind on the stack; make_shape fills the one asked for. Box2D clones the shape
    // into the fixture, so these may go when the function returns.
    b2CircleShape circle;
    b2PolygonShape poly;
    b2EdgeShape edge;
    b2ChainShape chain;
    b2Shape* shape = nullptr;
    if (PhysErr e = make_shape(impl, def, &circle, &poly, &edge, &chain, &shape)) return e;
    // Adding a fixture makes Box2D recompute the body's mass, so the result with the new shape
    // included is tested while it can still be refused.
    if (PhysErr e = check_mass(it->body, it->body->GetType(), it->body->IsFixedRotation(), shape, def.density, nullptr))
        return e;
    b2FixtureDef fd;
    fd.shape = shape;
    fd.density = def.density;
    fd.friction = def.friction;
    fd.restitution = def.restitution;
    fd.isSensor = def.sensor;
    fd.filter.categoryBits = def.category;
    fd.filter.maskBits = def.mask;
    // Taken last, after the checks, so that a refusal does not use up a handle. The handle must
    // exist before CreateFixture, as the fixture copies its user data from the definition.
    ShapeItem* si = g_physics.shapes.add(out);
    si->body = b;
    si->kind = def.kind;
    fd.userData.pointer = static_cast<uintptr_t>(*out);
    si->fixture = it->body->CreateFixture(&fd);
    return PHYS_OK;
}

PhysErr physics_shape_destroy(Handle s) {
    ShapeItem* si = shape_of(s);
    if (!si) return PHYS_ERR_HANDLE;
    BodyItem* it;
    WorldImpl* impl;
    if (PhysErr e = check_body(si->body, &it, &impl)) return e;
    // Removal can also break the mass: what remains may sit far from the origin with too little
    // inertia of its own.
    if (PhysErr e = check_mass(it->body, it->body->GetType(), it->body->IsFixedRotation(), nullptr, 0, si->fixture))
        return e;
    b2Fixture* f = si->fixture;
    // Box2D calls SayGoodbye for fixtures that go with their body, not for one destroyed directly,
    // so the handle is removed here.
    g_physics.shapes.remove(s);
    it->body->DestroyFixture(f);
    return PHYS_OK;
}

Handle physics_shape_body(Handle s) {
    ShapeItem* si = shape_of(s);
    return si ? si->body : HANDLE_NONE;
}

// A stale handle gives PHYS_CIRCLE, so a caller that needs to know has to ask physics_shape_state.
// physics_joint_kind does the same with PHYS_REVOLUTE.
PhysShapeKind physics_shape_kind(Handle s) {
    ShapeItem* si = shape_of(s);
    return si ? si->kind : PHYS_CIRCLE;
}

PhysErr physics_shape_set(Handle s, PhysShapeProp prop, float v) {
    ShapeItem* si = shape_of(s);
    if (!si) return PHYS_ERR_HANDLE;
    BodyItem* it;
    WorldImpl* impl;
    if (PhysErr e = check_body(si->body, &it, &impl)) return e;
    if (!finite(v)) return PHYS_ERR_NUMBER;
    b2Fixture* f = si->fixture;
    b2Filter filter = f->GetFilterData();
    switch (prop) {
        case PHYS_SHAPE_DENSITY:
            if (v < 0) return PHYS_ERR_NEGATIVE;
            // Tested as if the fixture already had the new density, so a refused value leaves the
            // old one in place.
            if (PhysErr e =
                    check_mass(it->body, it->body->GetType(), it->body->IsFixedRotation(), nullptr, 0, nullptr, f, v))
                return e;
            f->SetDensity(v);
            // SetDensity stores the number without touching the body's mass; this makes it count.
            it->body->ResetMassData();
            break;
        case PHYS_SHAPE_FRICTION:
        case PHYS_SHAPE_RESTITUTION:
            if (v < 0) return PHYS_ERR_NEGATIVE;
            prop == PHYS_SHAPE_FRICTION ? f->SetFriction(v) : f->SetRestitution(v);
            break;
        case PHYS_SHAPE_SENSOR: f->SetSensor(v != 0); break;
        case PHYS_SHAPE_CATEGORY:
        case PHYS_SHAPE_MASK:
            // The filter fields have 16 bits. The limit comes before the cast, since converting a
            // float outside the range is undefined; a fraction is cut off, 3.7 becoming 3.
            if (!(v >= 0 && v <= 0xFFFF)) return PHYS_ERR_NUMBER;
            (prop == PHYS_SHAPE_CATEGORY ? filter.categoryBits : filter.maskBits) = (uint16)v;
            // Written back through SetFilterData and not changed in place, so that Box2D looks
            // again at the fixture's existing contacts.
            f->SetFilterData(filter);
            break;
        default: return PHYS_ERR_KIND;
    }
    return PHYS_OK;
}

float physics_shape_get(Handle s, PhysShapeProp prop) {
    ShapeItem* si = shape_of(s);
    if (!si) return 0;
    const b2Fixture* f = si->fixture;
    switch (prop) {
        case PHYS_SHAPE_DENSITY: return f->GetDensity();
        case PHYS_SHAPE_FRICTION: return f->GetFriction();
        case PHYS_SHAPE_RESTITUTION: return f->GetRestitution();
        case PHYS_SHAPE_SENSOR: return f->IsSensor();
        case PHYS_SHAPE_CATEGORY: return f->GetFilterData().categoryBits;
        case PHYS_SHAPE_MASK: return f->GetFilterData().maskBits;
        default: return 0;
    }
}

bool physics_shape_test_point(Handle s, Vec2 p) {
    ShapeItem* si = shape_of(s);
    // Edges and chains have no inside, so Box2D answers false for them at any point.
    if (!si || !finite(p)) return false;
    return si->fixture->TestPoint(to_m(body_world(body_of(si->body)), p));
}

// --- Joints -----------------------------------------------------------------

namespace {

JointItem* joint_of(Handle j) { return g_physics.joints.get(j); }

// Box2D's springs are stiffness and damping; scripts give a frequency and
// a damping ratio, as the masses of the bodies make them.
void set_spring(JointItem* ji) {
    b2Joint* j = ji->joint;
    float k = 0, d = 0;
    // A frequency of 0 leaves both values at 0, whatever the ratio says. Otherwise stiffness is
    // mass times the angular frequency squared: for a mass of 1 at 5 hertz about 987, and with a
    // ratio of 0.7 the damping is about 44.
    if (ji->frequency > 0) {
        // A weld's spring acts on the angle, so it is worked out from the inertias; the other
        // kinds use the masses. Either way the values are those of the moment, and they are
        // computed again when the frequency or ratio is next set.
        if (ji->kind == PHYS_WELD)
            b2AngularStiffness(k, d, ji->frequency, ji->ratio, j->GetBodyA(), j->GetBodyB());
        else
            b2LinearStiffness(k, d, ji->frequency, ji->ratio, j->GetBodyA(), j->GetBodyB());
    }
    switch (ji->kind) {
        case PHYS_DISTANCE:
        case PHYS_ROPE:
            static_cast<b2DistanceJoint*>(j)->SetStiffness(k), static_cast<b2DistanceJoint*>(j)->SetDamping(d);
            break;
        case PHYS_WELD:
            static_cast<b2WeldJoint*>(j)->SetStiffness(k), static_cast<b2WeldJoint*>(j)->SetDamping(d);
            break;
        case PHYS_WHEEL:
            static_cast<b2WheelJoint*>(j)->SetStiffness(k), static_cast<b2WheelJoint*>(j)->SetDamping(d);
            break;
        case PHYS_MOUSE:
            static_cast<b2MouseJoint*>(j)->SetStiffness(k), static_cast<b2MouseJoint*>(j)->SetDamping(d);
            break;
        default: break;
    }
}

}  // namespace

PhysErr physics_joint_new(Handle w, const PhysJointDef& def, Handle* out) {
    *out = HANDLE_NONE;
    WorldImpl* impl;
    if (PhysErr e = check_world(w, &impl)) return e;
    if (def.kind >= PHYS_JOINT_KIND_COUNT) return PHYS_ERR_KIND;
    BodyItem* bb = body_of(def.body_b);
    // A mouse joint ignores body_a. Using body_b twice lets the handle test below serve both
    // cases, and the ground takes the first place afterwards.
    BodyItem* ba = def.kind == PHYS_MOUSE ? bb : body_of(def.body_a);
    // Both bodies must belong to w itself: Box2D would link bodies of two worlds into one list
    // without noticing.
    if (!ba || !bb || ba->world != w || bb->world != w) return PHYS_ERR_HANDLE;
    if (def.kind != PHYS_MOUSE && def.body_a == def.body_b) return PHYS_ERR_SAME_BODY;
    if (!finite(def.anchor_a) || !finite(def.anchor_b) || !finite(def.axis) || !finite(def.length))
        return PHYS_ERR_NUMBER;
    b2Body* a = def.kind == PHYS_MOUSE ? impl->ground : ba->body;
    b2Body* b = bb->body;
    b2Vec2 pa = to_m(impl, def.anchor_a), pb = to_m(impl, def.anchor_b);
    b2Vec2 axis(def.axis.x, def.axis.y);
    // Normalize gives the length before scaling, so an axis of about zero is refused here. It is a
    // direction and needs no conversion to metres. The kinds without an axis skip the test and may
    // leave it zero.
    if ((def.kind == PHYS_PRISMATIC || def.kind == PHYS_WHEEL) && axis.Normalize() < b2_epsilon) return PHYS_ERR_SIZE;
    // A negative length asks for the present distance between the anchors.
    float length = def.length < 0 ? b2Distance(pa, pb) : def.length / impl->scale;
    b2RevoluteJointDef rev;
    b2DistanceJointDef dist;
    b2PrismaticJointDef pris;
    b2WeldJointDef weld;
    b2WheelJointDef wheel;
    b2MouseJointDef mouse;
    b2JointDef* jd = nullptr;
    switch (def.kind) {
        case PHYS_REVOLUTE: rev.Initialize(a, b, pa), jd = &rev; break;
        case PHYS_DISTANCE:
        case PHYS_ROPE:
            dist.Initialize(a, b, pa, pb);
            dist.length = std::max(length, b2_linearSlop);
            // Equal limits hold a distance joint at one length. A rope has a lower limit of 0, so
            // its bodies may come closer and are stopped only at the full length.
            dist.minLength = def.kind == PHYS_ROPE ? 0 : dist.length;
            dist.maxLength = dist.length;
            jd = &dist;
            break;
        case PHYS_PRISMATIC: pris.Initialize(a, b, pa, axis), jd = &pris; break;
        case PHYS_WELD: weld.Initialize(a, b, pa), jd = &weld; break;
        case PHYS_WHEEL: wheel.Initialize(a, b, pa, axis), jd = &wheel; break;
        case PHYS_MOUSE:
            mouse.bodyA = a;
            mouse.bodyB = b;
            mouse.target = pa;
            // The strength follows the mass, so light and heavy bodies are pulled alike: a body of
            // mass 2 gets a limit of 2000 newtons. It can be changed through PHYS_JOINT_MAX_FORCE.
            mouse.maxForce = 1000.0f * b->GetMass();
            jd = &mouse;
            break;
        default: return PHYS_ERR_KIND;
    }
    jd->collideConnected = def.collide;
    // As with bodies and shapes, the handle comes before the Box2D object so that its user data
    // can carry it; SayGoodbye finds the entry by it when one of the bodies is destroyed.
    JointItem* ji = g_physics.joints.add(out);
    ji->world = w;
    ji->kind = def.kind;
    jd->userData.pointer = static_cast<uintptr_t>(*out);
    ji->joint = impl->world.CreateJoint(jd);
    if (def.kind == PHYS_MOUSE) {
        ji->frequency = 5;
        ji->ratio = 0.7f;
    }
    set_spring(ji);
    return PHYS_OK;
}

PhysErr physics_joint_destroy(Handle j) {
    JointItem* ji = joint_of(j);
    if (!ji) return PHYS_ERR_HANDLE;
    WorldImpl* impl;
    if (PhysErr e = check_world(ji->world, &impl)) return e;
    b2Joint* joint = ji->joint;
    // DestroyJoint does not call the destruction listener, so the handle has to be removed here.
    g_physics.joints.remove(j);
    impl->world.DestroyJoint(joint);
    return PHYS_OK;
}

PhysJointKind physics_joint_kind(Handle j) {
    JointItem* ji = joint_of(j);
    return ji ? ji->kind : PHYS_REVOLUTE;
}

void physics_joint_anchors(Handle j, Vec2* a, Vec2* b) {
    JointItem* ji = joint_of(j);
    *a = *b = Vec2{0, 0};
    if (!ji) return;
    // No null test is needed, because a world's joints lose their handles before it does.
    WorldImpl* impl = world_of(ji->world);
    *a = to_px(impl, ji->joint->GetAnchorA());
    *b = to_px(impl, ji->joint->GetAnchorB());
}

namespace {

// The unit of a joint property for the kind: 1 for angles and flags, the
// scale for lengths and forces, its square for torques.
float joint_unit(PhysJointKind kind, PhysJointProp prop, float scale) {
    switch (prop) {
        // A prismatic motor slides and its speed is a length per second, so 64 pixels at scale 32
        // become 2 metres. Revolute and wheel motors turn, and radians need no scale.
        case PHYS_JOINT_MOTOR_SPEED: return kind == PHYS_PRISMATIC ? scale : 1;
        // The limit is a force for the sliding motor and a torque for the turning ones, hence the
        // scale once or twice.
        case PHYS_JOINT_MAX_MOTOR: return kind == PHYS_PRISMATIC ? scale : scale * scale;
        case PHYS_JOINT_LOWER:
        // A revolute joint is limited by angle; the other kinds with limits are limited by
        // distance.
        case PHYS_JOINT_UPPER: return kind == PHYS_REVOLUTE ? 1 : scale;
        case PHYS_JOINT_LENGTH:
        case PHYS_JOINT_TRANSLATION:
        case PHYS_JOINT_MAX_FORCE: return scale;
        default: return 1;
    }
}

// Sets (set true) or reads one property through Box2D's own accessors;
// false when the kind has no such property.
bool joint_prop(JointItem* ji, PhysJointProp prop, bool set, float* v) {
    b2Joint* j = ji->joint;
    // The joint as its own class, named only where the kind is known.
#define rev static_cast<b2RevoluteJoint*>(j)
#define pri static_cast<b2PrismaticJoint*>(j)
#define whe static_cast<b2WheelJoint*>(j)
#define dis static_cast<b2DistanceJoint*>(j)
#define mou static_cast<b2MouseJoint*>(j)
    PhysJointKind k = ji->kind;
    bool distance = k == PHYS_DISTANCE || k == PHYS_ROPE;
// Returns from the function when the kind matches, so the lines of one case act as alternatives.
// When none matches, control reaches the break and then the false at the end.
#define PROP(cond, get, put) \
    if (cond) {              \
        if (set)             \
            put;             \
        else                 \
            *v = (get);      \
        return true;         \
    }
    switch (prop) {
        case PHYS_JOINT_MOTOR_ENABLED:
            PROP(k == PHYS_REVOLUTE, rev->IsMotorEnabled(), rev->EnableMotor(*v != 0));
            PROP(k == PHYS_PRISMATIC, pri->IsMotorEnabled(), pri->EnableMotor(*v != 0));
            PROP(k == PHYS_WHEEL, whe->IsMotorEnabled(), whe->EnableMotor(*v != 0));
            break;
        case PHYS_JOINT_MOTOR_SPEED:
            PROP(k == PHYS_REVOLUTE, rev->GetMotorSpeed(), rev->SetMotorSpeed(*v));
            PROP(k == PHYS_PRISMATIC, pri->GetMotorSpeed(), pri->SetMotorSpeed(*v));
            PROP(k == PHYS_WHEEL, whe->GetMotorSpeed(), whe->SetMotorSpeed(*v));
            break;
        case PHYS_JOINT_MAX_MOTOR:
            if (set && *v < 0) return false;
            PROP(k == PHYS_REVOLUTE, rev->GetMaxMotorTorque(), rev->SetMaxMotorTorque(*v));
            PROP(k == PHYS_PRISMATIC, pri->GetMaxMotorForce(), pri->SetMaxMotorForce(*v));
            PROP(k == PHYS_WHEEL, whe->GetMaxMotorTorque(), whe->SetMaxMotorTorque(*v));
            break;
        case PHYS_JOINT_LIMIT_ENABLED:
            PROP(k == PHYS_REVOLUTE, rev->IsLimitEnabled(), rev->EnableLimit(*v != 0));
            PROP(k == PHYS_PRISMATIC, pri->IsLimitEnabled(), pri->EnableLimit(*v != 0));
            PROP(k == PHYS_WHEEL, whe->IsLimitEnabled(), whe->EnableLimit(*v != 0));
            break;
        case PHYS_JOINT_LOWER:
        case PHYS_JOINT_UPPER: {
            bool lower = prop == PHYS_JOINT_LOWER;
            float lo = 0, hi = 0;
            if (k == PHYS_REVOLUTE)
                lo = rev->GetLowerLimit(), hi = rev->GetUpperLimit();
            else if (k == PHYS_PRISMATIC)
                lo = pri->GetLowerLimit(), hi = pri->GetUpperLimit();
            else if (k == PHYS_WHEEL)
                lo = whe->GetLowerLimit(), hi = whe->GetUpperLimit();
            else if (distance)
                lo = dis->GetMinLength(), hi = dis->GetMaxLength();
            else
                return false;
            if (!set) {
                *v = lower ? lo : hi;
                return true;
            }
            (lower ? lo : hi) = *v;
            // One limit is changed at a time and checked against the other as it stands. To move a
            // range of 0 to 1 up to 2 to 3, set the upper limit first; setting the lower one to 2
            // first would fail.
            if (lo > hi) return false;
            if (k == PHYS_REVOLUTE)
                rev->SetLimits(lo, hi);
            else if (k == PHYS_PRISMATIC)
                pri->SetLimits(lo, hi);
            else if (k == PHYS_WHEEL)
                whe->SetLimits(lo, hi);
            else if (lo < 0)
                return false;
            else
                dis->SetMinLength(lo), dis->SetMaxLength(hi);
            return true;
        }
        case PHYS_JOINT_LENGTH:
            if (set && *v <= 0) return false;
            PROP(distance, dis->GetLength(), dis->SetLength(*v));
            break;
        case PHYS_JOINT_FREQUENCY:
        case PHYS_JOINT_DAMPING_RATIO: {
            if (!(distance || k == PHYS_WELD || k == PHYS_WHEEL || k == PHYS_MOUSE)) return false;
            // Read from the item and not from Box2D, which has only the stiffness and damping
            // derived from them.
            float& field = prop == PHYS_JOINT_FREQUENCY ? ji->frequency : ji->ratio;
            if (!set) {
                *v = field;
                return true;
            }
            if (*v < 0) return false;
            field = *v;
            set_spring(ji);
            return true;
        }
        case PHYS_JOINT_MAX_FORCE:
            if (set && *v < 0) return false;
            PROP(k == PHYS_MOUSE, mou->GetMaxForce(), mou->SetMaxForce(*v));
            break;
        // Reading is all Box2D offers for the angle and the translation. With set true the
        // condition fails and the result is false, so the empty put is not run.
        case PHYS_JOINT_ANGLE: PROP(k == PHYS_REVOLUTE && !set, rev->GetJointAngle(), (void)0); break;
        case PHYS_JOINT_TRANSLATION:
            PROP(k == PHYS_PRISMATIC && !set, pri->GetJointTranslation(), (void)0);
            PROP(k == PHYS_WHEEL && !set, whe->GetJointTranslation(), (void)0);
            break;
        default: break;
    }
#undef PROP
#undef rev
#undef pri
#undef whe
#undef dis
#undef mou
    return false;
}

}  // namespace

PhysErr physics_joint_set(Handle j, PhysJointProp prop, float value) {
    JointItem* ji = joint_of(j);
    if (!ji) return PHYS_ERR_HANDLE;
    WorldImpl* impl;
    if (PhysErr e = check_world(ji->world, &impl)) return e;
    if (!finite(value)) return PHYS_ERR_NUMBER;
    if (prop >= PHYS_JOINT_PROP_COUNT || prop == PHYS_JOINT_ANGLE || prop == PHYS_JOINT_TRANSLATION)
        return PHYS_ERR_KIND;
    float v = value / joint_unit(ji->kind, prop, impl->scale);
    float before = 0;
    // A trial read shows whether the kind has the property at all. After that, a false from the
    // set below can only mean a bad value, which is how the two errors are told apart.
    if (!joint_prop(ji, prop, false, &before)) return PHYS_ERR_KIND;
    if (!joint_prop(ji, prop, true, &v)) {
        return prop == PHYS_JOINT_LOWER || prop == PHYS_JOINT_UPPER ? PHYS_ERR_LIMITS : PHYS_ERR_NEGATIVE;
    }
    return PHYS_OK;
}

float physics_joint_get(Handle j, PhysJointProp prop) {
    JointItem* ji = joint_of(j);
    if (!ji || prop >= PHYS_JOINT_PROP_COUNT) return 0;
    float v = 0;
    // Works in metres inside and multiplies by the same unit that physics_joint_set divides by, so
    // a value that was set reads back the same up to rounding and Box2D's own clamping.
    if (!joint_prop(ji, prop, false, &v)) return 0;
    return v * joint_unit(ji->kind, prop, world_of(ji->world)->scale);
}

PhysErr physics_joint_set_target(Handle j, Vec2 target) {
    JointItem* ji = joint_of(j);
    if (!ji) return PHYS_ERR_HANDLE;
    WorldImpl* impl;
    if (PhysErr e = check_world(ji->world, &impl)) return e;
    if (ji->kind != PHYS_MOUSE) return PHYS_ERR_KIND;
    if (!finite(target)) return PHYS_ERR_NUMBER;
    // The cast relies on the kind test above; for another joint class it would be undefined.
    static_cast<b2MouseJoint*>(ji->joint)->SetTarget(to_m(impl, target));
    return PHYS_OK;
}
