// Rigid-body worlds on Box2D: bodies, the shapes on them, joints between
// them, contacts and queries.
//
// Every object is a handle (base/handle.h) in one of four tables: worlds,
// bodies, shapes and joints. Destroying a body ends its shapes and the
// joints attached to it; destroying a world ends everything in it; a
// handle of an ended object is "freed" (and "closed" after physics_close).
//
// Units: the caller works in pixels and seconds, Box2D in metres. Each world
// has a scale (pixels per metre): lengths, positions, velocities, forces and
// impulses are divided by it on the way in and multiplied on the way out;
// torques and angular impulses by its square. Angles are radians, masses
// kilograms, densities kilograms per square metre.
//
// What is checked: Box2D asserts on bad input (its asserts are compiled in),
// so every call that changes a world refuses what Box2D would not take and
// returns the reason (PhysErr, see physics_error_text): numbers that are
// not finite or beyond PHYSICS_MAX_VALUE, polygons of fewer than 3 distinct
// corners or of no area, more than PHYSICS_MAX_POLYGON vertices, chains
// with corners closer than Box2D's slop, a body whose shapes would leave it
// with no rotational inertia or with a mass too small to invert, joints of
// a body to itself or across worlds, and any change while the world is in its step (the pre-solve callback
// runs there: the world is locked for it). Handles are checked too: a
// stale one is PHYS_ERR_HANDLE and changes nothing.
//
// Contacts: begin and end events are recorded during the step and handed
// out after it (physics_world_events), never from inside Box2D. An event
// whose shapes were destroyed before it is read is dropped. Pre-solve runs
// inside the step and can only enable or disable the contact.
#pragma once
#include <cstdint>

#include "base/handle.h"
#include "base/types.h"

constexpr uint32_t PHYSICS_MAX_POLYGON = 8;   // Box2D's b2_maxPolygonVertices
constexpr uint32_t PHYSICS_MAX_CHAIN = 4096;  // vertices of one chain
constexpr float PHYSICS_MAX_VALUE = 1e9f;     // bound of every number taken
constexpr uint32_t PHYSICS_MAX_SUBSTEPS = 8;  // fixed steps one physics_world_update takes at most
// The shortest Box2D step, in seconds. Box2D carries each contact's and
// joint's impulses into the next step scaled by the ratio of the two steps'
// lengths, and divides by the step: a step so short that the ratio or the
// inverse is no longer a float turns the impulses into NaN, which its
// contact solver asserts on.
constexpr float PHYSICS_MIN_STEP = 1e-6f;

enum PhysErr : uint32_t {
    PHYS_OK = 0,
    PHYS_ERR_HANDLE,      // a stale handle, or one of another world
    PHYS_ERR_LOCKED,      // the world is in its step
    PHYS_ERR_NUMBER,      // a number that is not finite or beyond the bound
    PHYS_ERR_SCALE,       // a scale that is not from 0.01 to 10000 pixels per metre
    PHYS_ERR_DT,          // a time step shorter than PHYSICS_MIN_STEP
    PHYS_ERR_ITERATIONS,  // iterations not from 1 to 100
    PHYS_ERR_SIZE,        // a radius or side too small for Box2D (or not positive)
    PHYS_ERR_VERTICES,    // too few or too many vertices
    PHYS_ERR_AREA,        // a polygon with no area
    PHYS_ERR_CLOSE,       // consecutive chain or edge corners closer than Box2D's slop
    PHYS_ERR_NEGATIVE,  // a negative density, friction, restitution, damping, motor, force or spring (or a length of 0)
    PHYS_ERR_INERTIA,   // the body would be left with no rotational inertia
    PHYS_ERR_SAME_BODY,  // a joint of a body to itself
    PHYS_ERR_KIND,       // a property the object's kind has not, or an unknown kind
    PHYS_ERR_LIMITS,     // a lower limit above the upper
    PHYS_ERR_RAY,        // a ray of no length
    PHYS_ERR_MASS,       // the body's mass would be above 0 with no float inverse (a density near 0)
    PHYS_ERR_COUNT
};
// The fixed text of a reason ("polygon has no area").
const char* physics_error_text(PhysErr e);

// Opens the tables (physics_world_new opens them when needed) and ends
// every world, making all handles "closed".
void physics_init();
void physics_close();

HandleState physics_world_state(Handle h);
HandleState physics_body_state(Handle h);
HandleState physics_shape_state(Handle h);
HandleState physics_joint_state(Handle h);

// --- Worlds -------------------------------------------------------------

struct PhysWorldDef {
    Vec2 gravity{0, 0};      // pixels per second squared
    float scale = 32;        // pixels per metre
    float step = 1.0f / 60;  // the fixed step of physics_world_update (at least PHYSICS_MIN_STEP)
    int32_t velocity_iterations = 8;
    int32_t position_iterations = 3;
};
PhysErr physics_world_new(const PhysWorldDef& def, Handle* out);
PhysErr physics_world_destroy(Handle w);
PhysErr physics_world_set_gravity(Handle w, Vec2 gravity);
Vec2 physics_world_gravity(Handle w);
float physics_world_scale(Handle w);
PhysErr physics_world_set_iterations(Handle w, int32_t velocity, int32_t position);
// Advances the world by dt seconds in `substeps` equal Box2D steps (1 to
// PHYSICS_MAX_SUBSTEPS), each at least PHYSICS_MIN_STEP.
PhysErr physics_world_step(Handle w, float dt, uint32_t substeps = 1);
// Adds frame_dt to the world's time bank and takes as many fixed steps as it
// holds (at most PHYSICS_MAX_SUBSTEPS; what is beyond is dropped), so a
// replay with the same frame times takes the same steps. *steps gets the count.
PhysErr physics_world_update(Handle w, float frame_dt, uint32_t* steps);
uint32_t physics_world_body_count(Handle w);
uint32_t physics_world_contact_count(Handle w);
bool physics_world_locked(Handle w);

// Pre-solve: called inside the step for each touching contact; return false
// to disable the contact for this step. The world is locked meanwhile.
typedef bool (*PhysPreSolveFn)(void* ctx, Handle shape_a, Handle shape_b);
PhysErr physics_world_set_presolve(Handle w, PhysPreSolveFn fn, void* ctx);

enum PhysEventKind : uint32_t { PHYS_BEGIN = 0, PHYS_END = 1 };
struct PhysEvent {
    PhysEventKind kind;
    Handle shape_a, shape_b;
    Vec2 normal;     // from a to b (zero for an end event and for sensors)
    Vec2 points[2];  // world points in pixels
    uint32_t point_count;
};
// The events recorded since the last call (in the order Box2D reported them),
// moved out to *out (count in *count): owned by the caller, freed with
// physics_events_free. Events of destroyed shapes are left out. Events are
// kept until read: a caller that steps reads them after every step.
PhysErr physics_world_events(Handle w, PhysEvent** out, uint32_t* count);
void physics_events_free(PhysEvent* events);

// --- Queries ------------------------------------------------------------

struct PhysRayHit {
    Handle shape;
    Vec2 point, normal;  // pixels; the normal is of the surface hit
    float fraction;      // along the ray from 0 to 1
};
// The shapes the segment a->b crosses (sensors included), nearest first;
// with closest, only the nearest. At most max hits are written; the count of
// all hits goes to *count.
PhysErr physics_world_ray_cast(Handle w, Vec2 a, Vec2 b, bool closest, PhysRayHit* hits, uint32_t max, uint32_t* count);
// The shapes whose bounds overlap the rect (pixels), in the world's order.
// At most max are written; the count of all to *count.
PhysErr physics_world_query_box(Handle w, const Rect& box, Handle* shapes, uint32_t max, uint32_t* count);

// Debug draw onto a layer: shapes as outlines (a colour per body kind,
// sleeping bodies dimmed), joints as lines between their anchors.
PhysErr physics_world_draw(Handle w, uint32_t layer);

// --- Bodies -------------------------------------------------------------

enum PhysBodyType : uint32_t { PHYS_STATIC = 0, PHYS_KINEMATIC = 1, PHYS_DYNAMIC = 2 };

PhysErr physics_body_new(Handle w, PhysBodyType type, Vec2 pos, float angle, Handle* out);
PhysErr physics_body_destroy(Handle b);
Handle physics_body_world(Handle b);

// Scalar properties of a body, read and set through one pair of calls.
enum PhysBodyProp : uint32_t {
    PHYS_BODY_ANGLE,
    PHYS_BODY_ANGULAR_VELOCITY,
    PHYS_BODY_LINEAR_DAMPING,
    PHYS_BODY_ANGULAR_DAMPING,
    PHYS_BODY_GRAVITY_SCALE,
    PHYS_BODY_TYPE,   // a PhysBodyType
    PHYS_BODY_AWAKE,  // 0 or 1 (setting 0 puts it to sleep)
    PHYS_BODY_SLEEPING_ALLOWED,
    PHYS_BODY_BULLET,
    PHYS_BODY_FIXED_ROTATION,
    PHYS_BODY_MASS,     // read only
    PHYS_BODY_INERTIA,  // read only: about the centre of mass, kg px^2
    PHYS_BODY_PROP_COUNT
};
PhysErr physics_body_set(Handle b, PhysBodyProp prop, float value);
float physics_body_get(Handle b, PhysBodyProp prop);

// Vector properties: position (the body's origin), linear velocity, and the
// centre of mass (read only).
enum PhysBodyVec : uint32_t { PHYS_BODY_POSITION, PHYS_BODY_VELOCITY, PHYS_BODY_CENTER };
PhysErr physics_body_set_vec(Handle b, PhysBodyVec prop, Vec2 v);
Vec2 physics_body_get_vec(Handle b, PhysBodyVec prop);

// Forces (wake the body): a force or impulse at a world point (the centre
// of mass when at_center), a torque or angular impulse.
enum PhysPush : uint32_t { PHYS_FORCE, PHYS_IMPULSE };
PhysErr physics_body_push(Handle b, PhysPush kind, Vec2 v, Vec2 point, bool at_center);
PhysErr physics_body_turn(Handle b, PhysPush kind, float torque);

// --- Shapes -------------------------------------------------------------

enum PhysShapeKind : uint32_t { PHYS_CIRCLE = 0, PHYS_BOX, PHYS_POLYGON, PHYS_EDGE, PHYS_CHAIN };

struct PhysShapeDef {
    PhysShapeKind kind;
    // circle: verts[0] the centre (body coordinates), radius;
    // box: verts[0] the centre, width and height, angle;
    // polygon: count corners; edge: 2; chain: `chain` holds count corners.
    Vec2 verts[PHYSICS_MAX_POLYGON];
    uint32_t count;
    const Vec2* chain;
    bool loop;  // chain: closed
    float radius, width, height, angle;
    float density = 1, friction = 0.2f, restitution = 0;
    bool sensor;
    uint16_t category = 1, mask = 0xFFFF;
};
PhysErr physics_shape_new(Handle b, const PhysShapeDef& def, Handle* out);
PhysErr physics_shape_destroy(Handle s);
Handle physics_shape_body(Handle s);
PhysShapeKind physics_shape_kind(Handle s);

enum PhysShapeProp : uint32_t {
    PHYS_SHAPE_DENSITY,
    PHYS_SHAPE_FRICTION,
    PHYS_SHAPE_RESTITUTION,
    PHYS_SHAPE_SENSOR,
    PHYS_SHAPE_CATEGORY,
    PHYS_SHAPE_MASK,
    PHYS_SHAPE_PROP_COUNT
};
PhysErr physics_shape_set(Handle s, PhysShapeProp prop, float value);
float physics_shape_get(Handle s, PhysShapeProp prop);
// True when the world point (pixels) is inside the shape.
bool physics_shape_test_point(Handle s, Vec2 p);

// --- Joints -------------------------------------------------------------

enum PhysJointKind : uint32_t {
    PHYS_REVOLUTE = 0,
    PHYS_DISTANCE,
    PHYS_PRISMATIC,
    PHYS_WELD,
    PHYS_WHEEL,
    PHYS_ROPE,  // a distance joint that is slack up to its length: min 0, max the length
    PHYS_MOUSE,
    PHYS_JOINT_KIND_COUNT
};

struct PhysJointDef {
    PhysJointKind kind;
    Handle body_a, body_b;    // mouse: body_a is unused (the world's ground), body_b is dragged
    Vec2 anchor_a, anchor_b;  // world points; revolute, prismatic, weld, wheel, mouse use anchor_a
    Vec2 axis{1, 0};          // prismatic and wheel
    float length = -1;        // distance and rope; below 0: the anchors' distance
    bool collide;             // whether the two bodies still collide
};
PhysErr physics_joint_new(Handle w, const PhysJointDef& def, Handle* out);
PhysErr physics_joint_destroy(Handle j);
PhysJointKind physics_joint_kind(Handle j);
// The joint's anchors in world pixels.
void physics_joint_anchors(Handle j, Vec2* a, Vec2* b);

enum PhysJointProp : uint32_t {
    PHYS_JOINT_MOTOR_ENABLED,  // revolute, prismatic, wheel
    PHYS_JOINT_MOTOR_SPEED,    // radians or pixels per second
    PHYS_JOINT_MAX_MOTOR,      // torque (revolute, wheel) or force (prismatic)
    PHYS_JOINT_LIMIT_ENABLED,  // revolute, prismatic, wheel
    PHYS_JOINT_LOWER,          // limits: radians (revolute) or pixels; distance and rope: min length
    PHYS_JOINT_UPPER,          // ... or max length
    PHYS_JOINT_LENGTH,         // distance and rope
    PHYS_JOINT_FREQUENCY,      // spring of distance, weld, wheel, mouse (Hz, 0 rigid)
    PHYS_JOINT_DAMPING_RATIO,
    PHYS_JOINT_MAX_FORCE,    // mouse
    PHYS_JOINT_ANGLE,        // revolute: read only
    PHYS_JOINT_TRANSLATION,  // prismatic, wheel: read only
    PHYS_JOINT_PROP_COUNT
};
PhysErr physics_joint_set(Handle j, PhysJointProp prop, float value);
float physics_joint_get(Handle j, PhysJointProp prop);
// Mouse joint: the point the body is pulled to.
PhysErr physics_joint_set_target(Handle j, Vec2 target);
