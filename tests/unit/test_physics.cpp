#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "game/physics.h"

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

struct PhysicsTest : ::testing::Test {
    Handle world = HANDLE_NONE, ground = HANDLE_NONE, floor_shape = HANDLE_NONE;
    void SetUp() override {
        PhysWorldDef def;
        def.gravity = Vec2{0, 600};
        def.scale = 30;
        ASSERT_EQ(physics_world_new(def, &world), PHYS_OK);
        ASSERT_EQ(physics_body_new(world, PHYS_STATIC, Vec2{0, 0}, 0, &ground), PHYS_OK);
        PhysShapeDef edge{};
        edge.kind = PHYS_EDGE;
        edge.verts[0] = Vec2{-1000, 300};
        edge.verts[1] = Vec2{1000, 300};
        ASSERT_EQ(physics_shape_new(ground, edge, &floor_shape), PHYS_OK);
    }
    void TearDown() override { physics_close(); }

    Handle box(Vec2 pos, float size = 20, Handle* shape = nullptr) {
        Handle b, s;
        EXPECT_EQ(physics_body_new(world, PHYS_DYNAMIC, pos, 0, &b), PHYS_OK);
        PhysShapeDef d{};
        d.kind = PHYS_BOX;
        d.width = d.height = size;
        EXPECT_EQ(physics_shape_new(b, d, &s), PHYS_OK);
        if (shape) *shape = s;
        return b;
    }
    void steps(int n, Handle w = HANDLE_NONE) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(physics_world_step(w ? w : world, 1.0f / 60), PHYS_OK);
    }
};

TEST_F(PhysicsTest, BoxesStackOnTheFloorInPixelsAndSameRunsAgreeBitForBit) {
    Handle a = box(Vec2{100, 200}), b = box(Vec2{102, 170});
    steps(240);
    Vec2 pa = physics_body_get_vec(a, PHYS_BODY_POSITION), pb = physics_body_get_vec(b, PHYS_BODY_POSITION);
    EXPECT_NEAR(pa.y, 290, 0.5);  // resting on the floor at y 300, half a side up
    EXPECT_NEAR(pb.y, 270, 1.0);
    EXPECT_EQ(physics_body_get(a, PHYS_BODY_AWAKE), 0);  // asleep once settled
    EXPECT_NEAR(physics_body_get(a, PHYS_BODY_MASS), (20.0f / 30) * (20.0f / 30), 1e-5);

    // A second world built and stepped the same way ends at the same bits,
    // whether it steps itself or through the frame-time bank.
    Handle first = world;
    SetUp();
    Handle a2 = box(Vec2{100, 200}), b2 = box(Vec2{102, 170});
    uint32_t taken = 0, n;
    for (int i = 0; i < 480; ++i) {  // frames of half a step
        ASSERT_EQ(physics_world_update(world, 1.0f / 120, &n), PHYS_OK);
        taken += n;
    }
    EXPECT_EQ(taken, 240u);
    Vec2 qa = physics_body_get_vec(a2, PHYS_BODY_POSITION), qb = physics_body_get_vec(b2, PHYS_BODY_POSITION);
    EXPECT_EQ(memcmp(&pa, &qa, sizeof pa), 0);
    EXPECT_EQ(memcmp(&pb, &qb, sizeof pb), 0);
    EXPECT_NE(first, world);
    // A long frame takes at most PHYSICS_MAX_SUBSTEPS steps and drops the rest.
    ASSERT_EQ(physics_world_update(world, 1.0f, &n), PHYS_OK);
    EXPECT_EQ(n, PHYSICS_MAX_SUBSTEPS);
    ASSERT_EQ(physics_world_update(world, 0, &n), PHYS_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(PhysicsTest, DestroyingStalesWhatBelongsToTheObject) {
    Handle s1, s2;
    Handle a = box(Vec2{0, 0}, 20, &s1), b = box(Vec2{50, 0}, 20, &s2);
    PhysJointDef jd{};
    jd.kind = PHYS_DISTANCE;
    jd.body_a = a;
    jd.body_b = b;
    Handle j;
    ASSERT_EQ(physics_joint_new(world, jd, &j), PHYS_OK);
    ASSERT_EQ(physics_body_destroy(a), PHYS_OK);
    EXPECT_EQ(physics_body_state(a), HandleState::freed);
    EXPECT_EQ(physics_shape_state(s1), HandleState::freed);
    EXPECT_EQ(physics_joint_state(j), HandleState::freed);
    EXPECT_EQ(physics_shape_state(s2), HandleState::live);
    EXPECT_EQ(physics_body_destroy(a), PHYS_ERR_HANDLE);
    EXPECT_EQ(physics_joint_destroy(j), PHYS_ERR_HANDLE);
    EXPECT_EQ(physics_shape_set(s1, PHYS_SHAPE_FRICTION, 1), PHYS_ERR_HANDLE);

    // A joint across worlds is refused.
    Handle other;
    ASSERT_EQ(physics_world_new(PhysWorldDef{}, &other), PHYS_OK);
    Handle c;
    ASSERT_EQ(physics_body_new(other, PHYS_DYNAMIC, Vec2{0, 0}, 0, &c), PHYS_OK);
    jd.body_a = b;
    jd.body_b = c;
    EXPECT_EQ(physics_joint_new(world, jd, &j), PHYS_ERR_HANDLE);

    ASSERT_EQ(physics_world_destroy(world), PHYS_OK);
    for (Handle h : {b, ground}) EXPECT_EQ(physics_body_state(h), HandleState::freed);
    for (Handle h : {s2, floor_shape}) EXPECT_EQ(physics_shape_state(h), HandleState::freed);
    EXPECT_EQ(physics_world_step(world, 1.0f / 60), PHYS_ERR_HANDLE);
    EXPECT_EQ(physics_body_state(c), HandleState::live);
    physics_close();
    EXPECT_EQ(physics_body_state(c), HandleState::closed);
    EXPECT_EQ(physics_world_state(other), HandleState::closed);
}

// Bad input is refused with its reason before Box2D (whose asserts are
// compiled in) sees it.
TEST_F(PhysicsTest, BadInputIsRefusedWithItsReason) {
    Handle b = box(Vec2{0, 0});
    auto shape = [&](PhysShapeKind kind, std::initializer_list<Vec2> verts, float r = 0, float w = 0, float h = 0) {
        PhysShapeDef d{};
        d.kind = kind;
        d.density = 1;
        d.count = 0;
        for (Vec2 v : verts) d.verts[d.count++ % PHYSICS_MAX_POLYGON] = v;
        d.radius = r;
        d.width = w;
        d.height = h;
        Handle s;
        return physics_shape_new(b, d, &s);
    };
    const Vec2 nine[] = {{0, 0}, {10, 0}, {20, 5}, {25, 15}, {20, 25}, {10, 30}, {0, 30}, {-5, 20}, {-5, 10}};
    PhysShapeDef many{};
    many.kind = PHYS_POLYGON;
    many.count = 9;
    memcpy(many.verts, nine, sizeof many.verts);
    Handle s;
    uint32_t hit_count;
    struct Case {
        const char* what;
        PhysErr got, want;
    } cases[] = {
        {"nan centre", shape(PHYS_CIRCLE, {{NaN, 0}}, 5), PHYS_ERR_NUMBER},
        {"zero radius", shape(PHYS_CIRCLE, {{0, 0}}, 0), PHYS_ERR_SIZE},
        {"infinite box", shape(PHYS_BOX, {{0, 0}}, 0, INF, 10), PHYS_ERR_NUMBER},
        {"flat box", shape(PHYS_BOX, {{0, 0}}, 0, 10, 0), PHYS_ERR_SIZE},
        {"in line", shape(PHYS_POLYGON, {{0, 0}, {10, 10}, {20, 20}}), PHYS_ERR_AREA},
        {"one point thrice", shape(PHYS_POLYGON, {{5, 5}, {5, 5}, {5, 5.01f}}), PHYS_ERR_AREA},
        {"two corners", shape(PHYS_POLYGON, {{0, 0}, {10, 0}}), PHYS_ERR_VERTICES},
        {"nine corners", physics_shape_new(b, many, &s), PHYS_ERR_VERTICES},
        {"zero edge", shape(PHYS_EDGE, {{3, 3}, {3, 3}}), PHYS_ERR_CLOSE},
        {"nan position", physics_body_set_vec(b, PHYS_BODY_POSITION, Vec2{NaN, 0}), PHYS_ERR_NUMBER},
        {"huge velocity", physics_body_set_vec(b, PHYS_BODY_VELOCITY, Vec2{0, 1e30f}), PHYS_ERR_NUMBER},
        {"inf force", physics_body_push(b, PHYS_FORCE, Vec2{INF, 0}, Vec2{0, 0}, true), PHYS_ERR_NUMBER},
        {"nan torque", physics_body_turn(b, PHYS_IMPULSE, NaN), PHYS_ERR_NUMBER},
        {"negative damping", physics_body_set(b, PHYS_BODY_LINEAR_DAMPING, -1), PHYS_ERR_NEGATIVE},
        {"body type 3", physics_body_set(b, PHYS_BODY_TYPE, 3), PHYS_ERR_KIND},
        {"dt 0", physics_world_step(world, 0), PHYS_ERR_DT},
        {"dt -1", physics_world_step(world, -1), PHYS_ERR_DT},
        {"dt nan", physics_world_step(world, NaN), PHYS_ERR_NUMBER},
        {"ray of no length", physics_world_ray_cast(world, {1, 1}, {1, 1}, true, nullptr, 0, &hit_count), PHYS_ERR_RAY},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    // A small circle far from its body's origin: Box2D's inertia about the
    // centre of mass cancels to 0, which it asserts against.
    Handle lone;
    ASSERT_EQ(physics_body_new(world, PHYS_DYNAMIC, Vec2{0, 0}, 0, &lone), PHYS_OK);
    b = lone;
    EXPECT_EQ(shape(PHYS_CIRCLE, {{510000, 510000}}, 1), PHYS_ERR_INERTIA);
    EXPECT_EQ(physics_body_set(lone, PHYS_BODY_FIXED_ROTATION, 1), PHYS_OK);
    EXPECT_EQ(shape(PHYS_CIRCLE, {{510000, 510000}}, 1), PHYS_OK);  // no rotation, no inertia needed
    EXPECT_EQ(physics_body_set(lone, PHYS_BODY_FIXED_ROTATION, 0), PHYS_ERR_INERTIA);

    // A density so near 0 that the body's mass has no float inverse: Box2D
    // would scale the centre of mass by infinity and the body's position
    // would turn NaN. Refused when the shape is added or its density set.
    Handle light;
    ASSERT_EQ(physics_body_new(world, PHYS_DYNAMIC, Vec2{0, 0}, 0, &light), PHYS_OK);
    PhysShapeDef feather{};
    feather.kind = PHYS_BOX;
    feather.width = feather.height = 20;
    feather.density = 1e-44f;
    EXPECT_EQ(physics_shape_new(light, feather, &s), PHYS_ERR_MASS);
    feather.density = 1;
    ASSERT_EQ(physics_shape_new(light, feather, &s), PHYS_OK);
    EXPECT_EQ(physics_shape_set(s, PHYS_SHAPE_DENSITY, 1e-44f), PHYS_ERR_MASS);
    EXPECT_EQ(physics_shape_set(s, PHYS_SHAPE_DENSITY, 0), PHYS_OK);  // weightless: Box2D gives it a mass of 1
    steps(2);
    Vec2 p = physics_body_get_vec(light, PHYS_BODY_POSITION);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));

    PhysWorldDef bad;
    bad.scale = 0;
    Handle w;
    EXPECT_EQ(physics_world_new(bad, &w), PHYS_ERR_SCALE);
    bad.scale = 30;
    bad.gravity.y = NaN;
    EXPECT_EQ(physics_world_new(bad, &w), PHYS_ERR_NUMBER);

    // Chains: corners closer than the slop, and the fewest corners.
    Vec2 pts[] = {{0, 0}, {100, 0}, {100, 0.01f}, {200, 50}};
    PhysShapeDef chain{};
    chain.kind = PHYS_CHAIN;
    chain.chain = pts;
    chain.count = 4;
    EXPECT_EQ(physics_shape_new(ground, chain, &s), PHYS_ERR_CLOSE);
    chain.count = 2;
    chain.loop = true;
    EXPECT_EQ(physics_shape_new(ground, chain, &s), PHYS_ERR_VERTICES);
    chain.loop = false;
    EXPECT_EQ(physics_shape_new(ground, chain, &s), PHYS_OK);

    // Joints: to itself, limits the wrong way round.
    PhysJointDef jd{};
    jd.kind = PHYS_REVOLUTE;
    jd.body_a = jd.body_b = b;
    Handle j;
    EXPECT_EQ(physics_joint_new(world, jd, &j), PHYS_ERR_SAME_BODY);
    jd.body_a = ground;
    ASSERT_EQ(physics_joint_new(world, jd, &j), PHYS_OK);
    EXPECT_EQ(physics_joint_set(j, PHYS_JOINT_UPPER, 1), PHYS_OK);
    EXPECT_EQ(physics_joint_set(j, PHYS_JOINT_LOWER, 2), PHYS_ERR_LIMITS);
    EXPECT_EQ(physics_joint_set(j, PHYS_JOINT_LENGTH, 2), PHYS_ERR_KIND);
    EXPECT_EQ(physics_joint_set_target(j, Vec2{0, 0}), PHYS_ERR_KIND);
    steps(10);  // nothing refused reached the world
}

struct Recorder {
    Handle world;
    Handle skip;  // contacts with this shape are disabled
    int calls = 0;
    PhysErr change = PHYS_OK;
};

bool record_presolve(void* ctx, Handle a, Handle b) {
    Recorder* r = static_cast<Recorder*>(ctx);
    r->calls++;
    Handle body;
    r->change = physics_body_new(r->world, PHYS_DYNAMIC, Vec2{0, 0}, 0, &body);  // refused: in the step
    return a != r->skip && b != r->skip;
}

// Box2D carries each contact's impulse into the next step scaled by the
// ratio of the steps' lengths: after a step too short for that ratio to be
// a float, a stack resting on the floor had its impulses turned into NaN
// and Box2D's contact solver aborted the process.
TEST_F(PhysicsTest, StepsTooShortForBox2DAreRefusedAndTheStackStepsOn) {
    Handle low = box(Vec2{100, 290}), high = box(Vec2{100, 270});
    for (Handle b : {low, high}) ASSERT_EQ(physics_body_set(b, PHYS_BODY_SLEEPING_ALLOWED, 0), PHYS_OK);
    steps(60);
    EXPECT_EQ(physics_world_step(world, 1e-44f), PHYS_ERR_DT);
    EXPECT_EQ(physics_world_step(world, 1e-30f), PHYS_ERR_DT);
    EXPECT_EQ(physics_world_step(world, 1.5f * PHYSICS_MIN_STEP, 2), PHYS_ERR_DT);  // each sub-step too short
    EXPECT_EQ(physics_world_step(world, PHYSICS_MIN_STEP), PHYS_OK);
    for (float dt : {1.0f, 1e9f}) EXPECT_EQ(physics_world_step(world, dt), PHYS_OK);
    for (Handle b : {low, high}) {
        Vec2 p = physics_body_get_vec(b, PHYS_BODY_POSITION);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    PhysWorldDef def;
    def.step = 1e-30f;  // the fixed step of physics_world_update
    Handle w;
    EXPECT_EQ(physics_world_new(def, &w), PHYS_ERR_DT);
}

TEST_F(PhysicsTest, ContactsAreHandedOutAfterTheStepAndPreSolveCanDisableThem) {
    Handle s1, s2;
    box(Vec2{0, 270}, 20, &s1);
    Handle falling = box(Vec2{100, 270}, 20, &s2);
    Recorder rec{world, s2};
    ASSERT_EQ(physics_world_set_presolve(world, record_presolve, &rec), PHYS_OK);
    steps(20);
    EXPECT_GT(rec.calls, 0);
    EXPECT_EQ(rec.change, PHYS_ERR_LOCKED);
    EXPECT_GT(physics_body_get_vec(falling, PHYS_BODY_POSITION).y, 300);  // fell through the floor

    PhysEvent* ev;
    uint32_t n;
    ASSERT_EQ(physics_world_events(world, &ev, &n), PHYS_OK);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(ev[0].kind, PHYS_BEGIN);
    Handle other = ev[0].shape_a == floor_shape ? ev[0].shape_b : ev[0].shape_a;
    EXPECT_EQ(other, s1);
    EXPECT_NEAR(std::fabs(ev[0].normal.y), 1, 1e-4);
    ASSERT_EQ(ev[0].point_count, 2u);
    EXPECT_NEAR(ev[0].points[0].y, 300, 1);
    physics_events_free(ev);
    ASSERT_EQ(physics_world_events(world, &ev, &n), PHYS_OK);  // handed out once
    EXPECT_EQ(n, 0u);

    // An end event, unless the shape was destroyed before it is read.
    Handle lifted = physics_shape_body(s1);
    ASSERT_EQ(physics_body_set_vec(lifted, PHYS_BODY_POSITION, Vec2{0, 0}), PHYS_OK);
    steps(1);
    ASSERT_EQ(physics_world_events(world, &ev, &n), PHYS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(ev[0].kind, PHYS_END);
    physics_events_free(ev);
    ASSERT_EQ(physics_body_set_vec(lifted, PHYS_BODY_POSITION, Vec2{0, 290}), PHYS_OK);
    steps(1);
    ASSERT_EQ(physics_body_destroy(lifted), PHYS_OK);
    ASSERT_EQ(physics_world_events(world, &ev, &n), PHYS_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(PhysicsTest, RayCastsAndBoxQueriesFindShapesNearestFirst) {
    Handle s1, s2;
    box(Vec2{0, 100}, 20, &s1);
    box(Vec2{0, 200}, 20, &s2);
    PhysRayHit hits[4];
    uint32_t n;
    ASSERT_EQ(physics_world_ray_cast(world, Vec2{0, 0}, Vec2{0, 400}, false, hits, 4, &n), PHYS_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(hits[0].shape, s1);
    EXPECT_EQ(hits[1].shape, s2);
    EXPECT_EQ(hits[2].shape, floor_shape);
    EXPECT_NEAR(hits[0].point.y, 90, 1e-3);
    EXPECT_NEAR(hits[0].normal.y, -1, 1e-5);
    EXPECT_NEAR(hits[0].fraction, 90.0f / 400, 1e-5);
    ASSERT_EQ(physics_world_ray_cast(world, Vec2{0, 400}, Vec2{0, 0}, true, hits, 4, &n), PHYS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(hits[0].shape, floor_shape);

    Handle found[4];
    ASSERT_EQ(physics_world_query_box(world, Rect{-5, 150, 5, 250}, found, 4, &n), PHYS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(found[0], s2);
    EXPECT_EQ(physics_world_query_box(world, Rect{NaN, 0, 1, 1}, found, 4, &n), PHYS_ERR_NUMBER);
}

TEST_F(PhysicsTest, JointsHoldTheirBodies) {
    // A rope lets the body fall to its length and no further; a distance
    // joint of the same length holds it there from the start.
    Handle anchor;
    ASSERT_EQ(physics_body_new(world, PHYS_STATIC, Vec2{0, 0}, 0, &anchor), PHYS_OK);
    Handle bob = box(Vec2{0, 50}, 10);
    PhysJointDef rope{};
    rope.kind = PHYS_ROPE;
    rope.body_a = anchor;
    rope.body_b = bob;
    rope.anchor_a = Vec2{0, 0};
    rope.anchor_b = Vec2{0, 50};
    rope.length = 150;
    Handle j;
    ASSERT_EQ(physics_joint_new(world, rope, &j), PHYS_OK);
    steps(120);
    EXPECT_NEAR(physics_body_get_vec(bob, PHYS_BODY_POSITION).y, 150, 1);
    EXPECT_FLOAT_EQ(physics_joint_get(j, PHYS_JOINT_UPPER), 150);

    // A revolute motor turns its wheel at the set speed.
    Handle wheel;
    ASSERT_EQ(physics_body_new(world, PHYS_DYNAMIC, Vec2{300, 0}, 0, &wheel), PHYS_OK);
    PhysShapeDef c{};
    c.kind = PHYS_CIRCLE;
    c.radius = 10;
    c.density = 1;
    Handle s;
    ASSERT_EQ(physics_shape_new(wheel, c, &s), PHYS_OK);
    PhysJointDef rev{};
    rev.kind = PHYS_REVOLUTE;
    rev.body_a = anchor;
    rev.body_b = wheel;
    rev.anchor_a = Vec2{300, 0};
    ASSERT_EQ(physics_joint_new(world, rev, &j), PHYS_OK);
    ASSERT_EQ(physics_joint_set(j, PHYS_JOINT_MOTOR_SPEED, 2), PHYS_OK);
    ASSERT_EQ(physics_joint_set(j, PHYS_JOINT_MAX_MOTOR, 1e6f), PHYS_OK);
    ASSERT_EQ(physics_joint_set(j, PHYS_JOINT_MOTOR_ENABLED, 1), PHYS_OK);
    steps(60);
    EXPECT_NEAR(physics_body_get(wheel, PHYS_BODY_ANGULAR_VELOCITY), 2, 1e-3);
    EXPECT_NEAR(physics_joint_get(j, PHYS_JOINT_ANGLE), 2, 0.1);

    // A mouse joint drags its body to the target.
    Handle dragged = box(Vec2{-300, 0}, 10);
    PhysJointDef mouse{};
    mouse.kind = PHYS_MOUSE;
    mouse.body_b = dragged;
    mouse.anchor_a = Vec2{-300, 0};
    ASSERT_EQ(physics_joint_new(world, mouse, &j), PHYS_OK);
    ASSERT_EQ(physics_joint_set(j, PHYS_JOINT_MAX_FORCE, 1e6f), PHYS_OK);
    ASSERT_EQ(physics_joint_set_target(j, Vec2{-250, -50}), PHYS_OK);
    steps(120);
    Vec2 p = physics_body_get_vec(dragged, PHYS_BODY_POSITION);
    EXPECT_NEAR(p.x, -250, 2);
    EXPECT_NEAR(p.y, -50, 2);
}

}  // namespace
