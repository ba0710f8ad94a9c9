// Drives physics worlds with operations read from the input: worlds,
// bodies, shapes of every kind, joints of every kind, property changes,
// forces, steps, queries, events and destruction, with numbers drawn from a
// table of awkward values (NaN, infinities, huge, tiny, zero) and handles
// that are often stale. Box2D's asserts are compiled into Debian's build,
// so any input the engine lets through to an assert aborts the run, and the
// sanitizers catch a use of a destroyed object. A pre-solve callback tries
// to change the world from inside the step.
#include <cmath>
#include <cstdint>
#include <limits>

#include "game/physics.h"

namespace {

// A cursor over the fuzz input, passed by reference so that the helpers below and the main loop
// draw from one stream. Running out is no error: byte() then gives 0 without moving, so an
// operation cut off halfway still completes, with zeros for the rest of its arguments.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    bool more() const { return n > 0; }
    // One byte picks the number: below 20 it indexes the table, otherwise a second byte scales its
    // distance from 128. Bytes 130 and 8 give 2 * (1 + 8 / 16) = 3. A spent input gives entry 0 of
    // the table, which is zero.
    float number() {
        static const float AWKWARD[] = {0,
                                        1,
                                        -1,
                                        0.5f,
                                        10,
                                        -10,
                                        100,
                                        1e3f,
                                        -1e4f,
                                        1e5f,
                                        1e7f,
                                        1e9f,
                                        2e9f,
                                        1e30f,
                                        1e-30f,
                                        1e-3f,
                                        0.004f,
                                        std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity()};
        uint8_t b = byte();
        constexpr uint8_t N = sizeof AWKWARD / sizeof AWKWARD[0];
        if (b < N) return AWKWARD[b];
        return ((float)b - 128) * (1 + byte() / 16.0f);  // an ordinary value of -2048 to 2048
    }
    // The braces fix the order of the two reads: x is drawn before y.
    Vec2 vec() { return Vec2{number(), number()}; }
};

constexpr uint32_t KEEP = 16;
// Remembers handles for later operations, with 0 marking a free slot. Destroying an object does
// not clear its slot, so pick() goes on handing out handles of things already gone.
struct Pool {
    Handle h[KEEP] = {};
    // Slots fill from the front and are never emptied, so a handle already held is met before the
    // first free slot and is not stored twice. Once all 16 are taken, a new handle replaces the
    // one at its value modulo 16: handle 35 would go to slot 3.
    void put(Handle x) {
        for (Handle& s : h)
            if (!s || s == x) {
                s = x;
                return;
            }
        h[x % KEEP] = x;
    }
    // A slot not yet filled yields handle 0, so the engine is also called with a null handle.
    Handle pick(Input& in) { return h[in.byte() % KEEP]; }
};

// Its address is the context of the pre-solve callback, so it has to outlive every world that can
// still step.
struct State {
    Pool worlds, bodies, shapes, joints;
};

// Reads no input bytes, so the number of contacts in a step does not shift the operations that
// follow. It goes for slot 0 of the pools, which need not be the world being stepped, and its
// result depends only on whether the first handle is even.
bool presolve(void* ctx, Handle a, Handle) {
    State* s = static_cast<State*>(ctx);
    Handle b;
    physics_body_new(s->worlds.h[0], PHYS_DYNAMIC, Vec2{0, 0}, 0, &b);  // refused while stepping
    physics_body_destroy(s->bodies.h[0]);
    physics_world_destroy(s->worlds.h[0]);
    return (a & 1) == 0;
}

void add_shape(Input& in, State& s) {
    PhysShapeDef d{};
    d.kind = static_cast<PhysShapeKind>(in.byte() % 6);  // 5: an unknown kind
    d.count = in.byte() % 11;
    // All vertices and chain points are filled whatever the kind and count, so no choice of the
    // two makes the engine read an unset point.
    for (Vec2& v : d.verts) v = in.vec();
    Vec2 chain[12];
    for (Vec2& v : chain) v = in.vec();
    // The definition only points at the local array, so it must not be used after this function
    // returns.
    d.chain = chain;
    if (d.kind == PHYS_CHAIN && d.count > 12) d.count = 12;
    d.loop = in.byte() & 1;
    d.radius = in.number();
    d.width = in.number();
    d.height = in.number();
    d.angle = in.number();
    d.density = in.byte() & 1 ? in.number() : 1;
    d.friction = 0.3f;
    d.restitution = in.byte() & 1 ? in.number() : 0;
    d.sensor = in.byte() & 1;
    d.category = 1;
    d.mask = 0xFFFF;
    Handle h;
    // The handle is read only after PHYS_OK; a refused shape leaves the pool as it was.
    if (physics_shape_new(s.bodies.pick(in), d, &h) == PHYS_OK) s.shapes.put(h);
}

void add_joint(Input& in, State& s) {
    PhysJointDef d{};
    // The extra value in the modulus yields one kind past the last, which tests how an unknown
    // joint is refused.
    d.kind = static_cast<PhysJointKind>(in.byte() % (PHYS_JOINT_KIND_COUNT + 1));
    // The bodies and the world are picked independently, so a joint may name one body twice,
    // bodies of another world, or stale handles.
    d.body_a = s.bodies.pick(in);
    d.body_b = s.bodies.pick(in);
    d.anchor_a = in.vec();
    d.anchor_b = in.vec();
    d.axis = in.vec();
    d.length = in.number();
    d.collide = in.byte() & 1;
    Handle h;
    if (physics_joint_new(s.worlds.pick(in), d, &h) == PHYS_OK) s.joints.put(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    State s;
    // Each pass takes at least the operation byte, so the loop ends with the input. The modulus
    // has to match the number of cases: byte 43 selects case 3, and shapes and steps own two cases
    // each, which makes them twice as likely.
    while (in.more()) {
        Handle h;
        switch (in.byte() % 20) {
            case 0: {
                PhysWorldDef d;
                d.gravity = in.vec();
                d.scale = in.byte() & 1 ? in.number() : 30;
                d.step = in.byte() & 1 ? in.number() : 1.0f / 60;
                d.velocity_iterations = in.byte() % 12;
                d.position_iterations = 1 + in.byte() % 4;
                if (physics_world_new(d, &h) == PHYS_OK) {
                    s.worlds.put(h);
                    physics_world_set_presolve(h, presolve, &s);
                }
                break;
            }
            case 1:
                if (physics_body_new(s.worlds.pick(in), static_cast<PhysBodyType>(in.byte() % 4), in.vec(), in.number(),
                                     &h) == PHYS_OK)
                    s.bodies.put(h);
                break;
            case 2:
            case 3: add_shape(in, s); break;
            case 4: add_joint(in, s); break;
            case 5: physics_body_set(s.bodies.pick(in), static_cast<PhysBodyProp>(in.byte() % 13), in.number()); break;
            case 6: physics_body_set_vec(s.bodies.pick(in), static_cast<PhysBodyVec>(in.byte() % 3), in.vec()); break;
            case 7: {
                Handle b = s.bodies.pick(in);
                physics_body_push(b, static_cast<PhysPush>(in.byte() & 1), in.vec(), in.vec(), in.byte() & 1);
                physics_body_turn(b, static_cast<PhysPush>(in.byte() & 1), in.number());
                break;
            }
            case 8: physics_shape_set(s.shapes.pick(in), static_cast<PhysShapeProp>(in.byte() % 7), in.number()); break;
            case 9:
                physics_joint_set(s.joints.pick(in), static_cast<PhysJointProp>(in.byte() % 13), in.number());
                break;
            case 10: physics_joint_set_target(s.joints.pick(in), in.vec()); break;
            case 11:
            case 12: {
                // The world is picked once, so the events fetched below come from the same world
                // that was just advanced.
                Handle w = s.worlds.pick(in);
                if (in.byte() & 1)
                    physics_world_step(w, in.byte() & 1 ? in.number() : 1.0f / 60, in.byte() % 10);
                else {
                    uint32_t steps;
                    physics_world_update(w, in.byte() & 1 ? in.number() : 1.0f / 30, &steps);
                }
                PhysEvent* ev;
                uint32_t n;
                // The event array is set only on PHYS_OK and has to be given back through
                // physics_events_free.
                if (physics_world_events(w, &ev, &n) == PHYS_OK) {
                    for (uint32_t i = 0; i < n; ++i) physics_shape_get(ev[i].shape_a, PHYS_SHAPE_DENSITY);
                    physics_events_free(ev);
                }
                break;
            }
            case 13: {
                // The 4 passed to each call is the capacity of its result array; change the two
                // together.
                PhysRayHit hits[4];
                uint32_t n;
                physics_world_ray_cast(s.worlds.pick(in), in.vec(), in.vec(), in.byte() & 1, hits, 4, &n);
                Handle found[4];
                physics_world_query_box(s.worlds.pick(in), Rect{in.number(), in.number(), in.number(), in.number()},
                                        found, 4, &n);
                break;
            }
            case 14: physics_body_destroy(s.bodies.pick(in)); break;
            case 15: physics_shape_destroy(s.shapes.pick(in)); break;
            case 16: physics_joint_destroy(s.joints.pick(in)); break;
            case 17: physics_world_destroy(s.worlds.pick(in)); break;
            case 18: {
                Handle b = s.bodies.pick(in);
                for (uint32_t p = 0; p < PHYS_BODY_PROP_COUNT; ++p) physics_body_get(b, static_cast<PhysBodyProp>(p));
                physics_body_get_vec(b, PHYS_BODY_CENTER);
                physics_shape_test_point(s.shapes.pick(in), in.vec());
                Vec2 a, c;
                Handle j = s.joints.pick(in);
                physics_joint_anchors(j, &a, &c);
                for (uint32_t p = 0; p < PHYS_JOINT_PROP_COUNT; ++p)
                    physics_joint_get(j, static_cast<PhysJointProp>(p));
                break;
            }
            case 19: physics_world_set_gravity(s.worlds.pick(in), in.vec()); break;
        }
    }
    // The fuzzer calls this function many times in one process, so worlds left over are torn down
    // here; otherwise one input could affect the next. It also has to happen before s, which the
    // callbacks point to, goes out of scope.
    physics_close();
    return 0;
}
