/*
 * Binds the physics engine to Lua: an entry point checks its arguments, calls a physics_* function
 * and turns a refusal into a script error. open_physics fills one module table from three sources
 * (plain functions, closures over a row of VARIANTS, closures over a row of PROPS) and then
 * derives the methods of each kind from it, so that order matters. Two registry tables hold the
 * state shared between calls: the userdata of known handles and the callbacks of each world. Both
 * ways of stepping go through run_steps, which installs the pre-solve callback, steps, removes it
 * and only then delivers the contacts.
 */
#include "sovra/ml_physics.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/memtrack.h"
#include "game/physics.h"
#include "sovra/bind.h"

// Worlds, bodies, shapes and joints reach scripts as handles of four kinds.
// Every function is physics.<kind>_<name>(object, ...), and the same
// function is the method object:<name>(...) of its kind; errors name the
// function ("physics.body_position"). One userdata stands for one object
// while scripts hold it (a weak registry table maps handles to their
// userdata), so handles compare equal and serve as table keys.
//
// Contact callbacks: begin and end run after the step, protected, and the
// first error is raised again from the call that stepped; pre-solve runs
// inside the step, where the world refuses every change.

namespace {

constexpr const char* CLOSER = "the end of the script state";

// The name is more than a label: make_kind takes it as the prefix that selects methods, so "body"
// collects "body_position", and OWNER_NAMES has to spell it the same way.
const BindHandleKind WORLD{"world", MT_PHYS_WORLD, CLOSER, physics_world_state};
const BindHandleKind BODY{"body", MT_PHYS_BODY, CLOSER, physics_body_state};
const BindHandleKind SHAPE{"shape", MT_PHYS_SHAPE, CLOSER, physics_shape_state};
const BindHandleKind JOINT{"joint", MT_PHYS_JOINT, CLOSER, physics_joint_state};

// Registry keys (their addresses): the handle-to-userdata cache and the
// callbacks of each world.
char g_cache_key, g_callbacks_key;

// Pushes one value. The address of a static char cannot clash with string keys of other modules.
// Before open_physics has stored the table this pushes nil, and the callers index the result at
// once, so the module has to be open first.
void push_registry_table(lua_State* L, const void* key) {
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// A handle as a registry table key: its 8 bytes as a string (LuaJIT's
// light userdata holds 47 bits, a double 53: a handle has 64).
void push_key(lua_State* L, Handle h) { lua_pushlstring(L, reinterpret_cast<const char*>(&h), sizeof h); }

// Leaves exactly one value on the stack, nil for a null handle. The kind has to be the handle's
// real one: it is used when the userdata is made, while a cached userdata is returned without
// looking at it.
void push(lua_State* L, Handle h, const BindHandleKind& kind) {
    if (!h) {
        lua_pushnil(L);
        return;
    }
    push_registry_table(L, &g_cache_key);
    push_key(L, h);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        bind_push_handle(L, h, kind);
        push_key(L, h);
        lua_pushvalue(L, -2);
        // The stack is cache, userdata, key, userdata copy, so -4 is the cache. The store takes
        // the upper two and leaves the first userdata as the result.
        lua_rawset(L, -4);
    }
    // On a hit and on a miss alike the cache lies just below the userdata; removing it leaves the
    // one result.
    lua_remove(L, -2);
}

// --- Arguments ----------------------------------------------------------------

// A reason of the engine as the function's bad argument (idx 0: none named).
void check(lua_State* L, const BindFn& fn, PhysErr e, int idx = 0) {
    if (e == PHYS_OK) return;
    // The error helpers do not return, so no else is needed here, and code after a check may rely
    // on the engine call having succeeded.
    if (idx > 0) bind_arg_error(L, fn, "argument %d: %s", idx, physics_error_text(e));
    bind_arg_error(L, fn, "%s", physics_error_text(e));
}

// NaN and both infinities fail; the limit itself passes with either sign.
bool in_bounds(double v) { return std::isfinite(v) && std::fabs(v) <= PHYSICS_MAX_VALUE; }

// The range is tested on the double before narrowing, so 1e300 is refused instead of turning into
// an infinite float. luaL_checknumber also takes numeric strings, which the properties and option
// fields do not.
float num(lua_State* L, int idx, const BindFn& fn) {
    double v = luaL_checknumber(L, idx);
    if (!in_bounds(v)) bind_bad_argument(L, fn, idx, "a finite number up to 1e9");
    return (float)v;
}

// bind_vec2 deals with the type and this adds the range; one component out of range refuses the
// whole vector.
Vec2 vec(lua_State* L, int idx, const BindFn& fn) {
    Vec2 v = bind_vec2(L, idx, fn);
    if (!in_bounds(v.x) || !in_bounds(v.y))
        bind_arg_error(L, fn, "argument %d must be a vec2 of finite numbers up to 1e9, got (%g, %g)", idx,
                       std::isnan(v.x) ? NAN : v.x, std::isnan(v.y) ? NAN : v.y);  // "nan", never "-nan"
    return v;
}

// The n vec2 of the array at idx (at most max; more is the function's error).
uint32_t vec_list(lua_State* L, int idx, Vec2* out, uint32_t max, const BindFn& fn) {
    luaL_checktype(L, idx, LUA_TTABLE);
    size_t n = lua_objlen(L, idx);
    // Tested before the loop, so out is never written beyond max elements. There is no minimum
    // here: an empty table returns 0 and the caller passes that on.
    if (n > max) bind_arg_error(L, fn, "argument %d holds %u vertices, at most %u are allowed", idx, (unsigned)n, max);
    for (size_t i = 0; i < n; ++i) {
        lua_rawgeti(L, idx, (int)i + 1);
        Vec2 v;
        // The element stays on the stack until it has passed, because the error text describes the
        // value still at the top.
        if (!sovra_get_vec2(L, -1, &v) || !in_bounds(v.x) || !in_bounds(v.y))
            bind_arg_error(L, fn, "argument %d: vertex %u must be a vec2 of finite numbers up to 1e9, got %s", idx,
                           (unsigned)i + 1, bind_describe(L, -1));
        lua_pop(L, 1);
        out[i] = v;
    }
    return (uint32_t)n;
}

// Indexed by PhysBodyType: body_type and prop_value turn the index into the engine's value and
// l_prop_get turns it back, so the order must follow the enum.
const char* const BODY_TYPES[] = {"static", "kinematic", "dynamic"};

// The match is exact and case-sensitive; "dynamic" is found at index 2 and becomes the enum value
// 2.
PhysBodyType body_type(lua_State* L, int idx, const BindFn& fn) {
    const char* s = luaL_checkstring(L, idx);
    for (uint32_t i = 0; i < 3; ++i)
        if (!strcmp(s, BODY_TYPES[i])) return static_cast<PhysBodyType>(i);
    bind_bad_argument(L, fn, idx, "\"static\", \"kinematic\" or \"dynamic\"");
}

// --- Properties ---------------------------------------------------------------

// Properties read with physics.<kind>_<name>(object) and set with
// physics.<kind>_set_<name>(object, value).
enum PropOwner : uint8_t { OWN_BODY, OWN_SHAPE, OWN_JOINT };
// How a value travels between Lua and the float the engine takes: a plain number, a boolean as 0
// or 1, a body type as its index, or an integer of 16 bits.
enum PropType : uint8_t { P_NUM, P_BOOL, P_TYPE, P_BITS };
// prop holds a value of one of three engine enums, and only owner tells which; prop_set and
// prop_get cast by it. name serves both as the end of the function names and as the key in an
// options table.
struct PropSpec {
    const char* name;
    PropOwner owner;
    uint32_t prop;
    PropType type;
    bool read_only;
};

// The row index identifies a property: closures carry it as their upvalue, and g_prop_names and
// Options are indexed by it. A name may occur once per owner, as "angle" does for bodies and
// joints, because the owner's prefix keeps the function names apart.
const PropSpec PROPS[] = {
    {"angle", OWN_BODY, PHYS_BODY_ANGLE, P_NUM, false},
    {"angular_velocity", OWN_BODY, PHYS_BODY_ANGULAR_VELOCITY, P_NUM, false},
    {"linear_damping", OWN_BODY, PHYS_BODY_LINEAR_DAMPING, P_NUM, false},
    {"angular_damping", OWN_BODY, PHYS_BODY_ANGULAR_DAMPING, P_NUM, false},
    {"gravity_scale", OWN_BODY, PHYS_BODY_GRAVITY_SCALE, P_NUM, false},
    {"type", OWN_BODY, PHYS_BODY_TYPE, P_TYPE, false},
    {"awake", OWN_BODY, PHYS_BODY_AWAKE, P_BOOL, false},
    {"sleeping_allowed", OWN_BODY, PHYS_BODY_SLEEPING_ALLOWED, P_BOOL, false},
    {"bullet", OWN_BODY, PHYS_BODY_BULLET, P_BOOL, false},
    {"fixed_rotation", OWN_BODY, PHYS_BODY_FIXED_ROTATION, P_BOOL, false},
    {"mass", OWN_BODY, PHYS_BODY_MASS, P_NUM, true},
    {"inertia", OWN_BODY, PHYS_BODY_INERTIA, P_NUM, true},
    {"density", OWN_SHAPE, PHYS_SHAPE_DENSITY, P_NUM, false},
    {"friction", OWN_SHAPE, PHYS_SHAPE_FRICTION, P_NUM, false},
    {"restitution", OWN_SHAPE, PHYS_SHAPE_RESTITUTION, P_NUM, false},
    {"sensor", OWN_SHAPE, PHYS_SHAPE_SENSOR, P_BOOL, false},
    {"category", OWN_SHAPE, PHYS_SHAPE_CATEGORY, P_BITS, false},
    {"mask", OWN_SHAPE, PHYS_SHAPE_MASK, P_BITS, false},
    {"motor_enabled", OWN_JOINT, PHYS_JOINT_MOTOR_ENABLED, P_BOOL, false},
    {"motor_speed", OWN_JOINT, PHYS_JOINT_MOTOR_SPEED, P_NUM, false},
    {"max_motor", OWN_JOINT, PHYS_JOINT_MAX_MOTOR, P_NUM, false},
    {"limit_enabled", OWN_JOINT, PHYS_JOINT_LIMIT_ENABLED, P_BOOL, false},
    {"lower", OWN_JOINT, PHYS_JOINT_LOWER, P_NUM, false},
    {"upper", OWN_JOINT, PHYS_JOINT_UPPER, P_NUM, false},
    {"length", OWN_JOINT, PHYS_JOINT_LENGTH, P_NUM, false},
    {"frequency", OWN_JOINT, PHYS_JOINT_FREQUENCY, P_NUM, false},
    {"damping_ratio", OWN_JOINT, PHYS_JOINT_DAMPING_RATIO, P_NUM, false},
    {"max_force", OWN_JOINT, PHYS_JOINT_MAX_FORCE, P_NUM, false},
    {"angle", OWN_JOINT, PHYS_JOINT_ANGLE, P_NUM, true},
    {"translation", OWN_JOINT, PHYS_JOINT_TRANSLATION, P_NUM, true},
};
constexpr uint32_t PROP_COUNT = sizeof PROPS / sizeof PROPS[0];
// This array and OWNER_KINDS are indexed by PropOwner, so a new owner needs an entry in both, at
// the same position.
const char* const OWNER_NAMES[] = {"body", "shape", "joint"};
const BindHandleKind* const OWNER_KINDS[] = {&BODY, &SHAPE, &JOINT};

// "physics.body_angle" and "physics.body_set_angle" for every property.
char g_prop_names[2][PROP_COUNT][48];

// The value at idx as the property takes it; `field` names an options
// table's field in the error (argument arg), else idx is the argument.
float prop_value(lua_State* L, int idx, const PropSpec& p, const BindFn& fn, int arg, const char* field) {
    const char* expected = nullptr;
    float v = 0;
    // A good value returns from inside the switch. Leaving the switch means refusal, with expected
    // holding the words for the message.
    switch (p.type) {
        case P_NUM:
            // The exact type is asked for, so the string "5" is refused although Lua could convert
            // it.
            if (lua_type(L, idx) == LUA_TNUMBER && in_bounds(lua_tonumber(L, idx))) return (float)lua_tonumber(L, idx);
            expected = "a finite number up to 1e9";
            break;
        case P_BOOL:
            if (lua_isboolean(L, idx)) return lua_toboolean(L, idx) ? 1 : 0;
            expected = "a boolean";
            break;
        case P_TYPE:
            if (lua_type(L, idx) == LUA_TSTRING) {
                // The type travels as a float index: "kinematic" returns 1.0, which prop_get's
                // caller later maps back to the name.
                for (uint32_t i = 0; i < 3; ++i)
                    if (!strcmp(lua_tostring(L, idx), BODY_TYPES[i])) return (float)i;
            }
            expected = "\"static\", \"kinematic\" or \"dynamic\"";
            break;
        case P_BITS:
            v = (float)lua_tonumber(L, idx);
            // A float holds every integer up to 65535 exactly, so no bit is lost on the way. 2.5
            // fails the floor test, -1 the lower bound, and NaN fails the comparisons.
            if (lua_type(L, idx) == LUA_TNUMBER && v >= 0 && v <= 0xFFFF && v == std::floor(v)) return v;
            expected = "an integer from 0 to 65535";
            break;
    }
    if (field)
        bind_arg_error(L, fn, "argument %d: field %s must be %s, got %s", arg, field, expected, bind_describe(L, idx));
    bind_bad_argument(L, fn, idx, expected);
}

// The one place where a row's prop number becomes a typed enum for writing; the default branch is
// the joint. The caller has to pass a handle of the row's owner kind.
PhysErr prop_set(const PropSpec& p, Handle h, float v) {
    switch (p.owner) {
        case OWN_BODY: return physics_body_set(h, static_cast<PhysBodyProp>(p.prop), v);
        case OWN_SHAPE: return physics_shape_set(h, static_cast<PhysShapeProp>(p.prop), v);
        default: return physics_joint_set(h, static_cast<PhysJointProp>(p.prop), v);
    }
}

float prop_get(const PropSpec& p, Handle h) {
    switch (p.owner) {
        case OWN_BODY: return physics_body_get(h, static_cast<PhysBodyProp>(p.prop));
        case OWN_SHAPE: return physics_shape_get(h, static_cast<PhysShapeProp>(p.prop));
        default: return physics_joint_get(h, static_cast<PhysJointProp>(p.prop));
    }
}

// Serves every property getter. The upvalue is the row in PROPS, which decides the handle kind
// demanded, the engine getter and the Lua type of the result.
int l_prop_get(lua_State* L) {
    uint32_t i = (uint32_t)lua_tointeger(L, lua_upvalueindex(1));
    const PropSpec& p = PROPS[i];
    const BindFn fn(g_prop_names[0][i]);
    bind_nargs(L, 1, 1, fn);
    float v = prop_get(p, bind_handle(L, 1, *OWNER_KINDS[p.owner], fn));
    switch (p.type) {
        case P_BOOL: lua_pushboolean(L, v != 0); break;
        // The float is the index of the name: 0.0 gives "static", 2.0 gives "dynamic". Bit fields
        // take the default branch and come back as plain numbers.
        case P_TYPE: lua_pushstring(L, BODY_TYPES[(int)v]); break;
        default: lua_pushnumber(L, v); break;
    }
    return 1;
}

// The counterpart of l_prop_get for the writable rows; read-only rows never get a closure over it,
// so read_only is not tested here.
int l_prop_set(lua_State* L) {
    uint32_t i = (uint32_t)lua_tointeger(L, lua_upvalueindex(1));
    const PropSpec& p = PROPS[i];
    const BindFn fn(g_prop_names[1][i]);
    bind_nargs(L, 2, 2, fn);
    Handle h = bind_handle(L, 1, *OWNER_KINDS[p.owner], fn);
    // prop_value runs before the engine is called, so a bad value raises with the object
    // untouched. A refusal by the engine itself is also reported against argument 2.
    check(L, fn, prop_set(p, h, prop_value(L, 2, p, fn, 0, nullptr)), 2);
    return 0;
}

// The options of an object being made: the writable properties of its
// kind named in the table at idx, read (and checked) before the object is
// made, set once it is; an object whose options are refused is destroyed.
struct Options {
    // Both arrays cover the rows of all owners, so a PROPS index fits directly. value[i] is
    // meaningful only where given[i] is true.
    float value[PROP_COUNT];
    bool given[PROP_COUNT];
};

void read_options(lua_State* L, int idx, PropOwner owner, Options* o, const BindFn& fn) {
    // Clearing the flags is enough, since apply_options reads no value whose flag is unset. It
    // comes before the early return, so a missing table means no options and not random flags.
    memset(o->given, 0, sizeof o->given);
    if (lua_isnoneornil(L, idx)) return;
    luaL_checktype(L, idx, LUA_TTABLE);
    for (uint32_t i = 0; i < PROP_COUNT; ++i) {
        const PropSpec& p = PROPS[i];
        // The loop asks the table for known names and never walks its keys. A read-only name, a
        // property of another kind or a misspelt field is therefore passed over without an error.
        if (p.owner != owner || p.read_only) continue;
        lua_getfield(L, idx, p.name);
        if (!lua_isnil(L, -1)) {
            // The value is at -1, while idx is passed along only so that the message can name the
            // argument holding the table.
            o->value[i] = prop_value(L, -1, p, fn, idx, p.name);
            o->given[i] = true;
        }
        lua_pop(L, 1);
    }
}

void apply_options(lua_State* L, int idx, const Options& o, Handle h, PhysErr (*destroy)(Handle), const BindFn& fn) {
    // Options are set in the order of PROPS, whatever the order in the script's table: for a
    // joint, motor_enabled goes before motor_speed and lower before upper.
    for (uint32_t i = 0; i < PROP_COUNT; ++i) {
        if (!o.given[i]) continue;
        if (PhysErr e = prop_set(PROPS[i], h, o.value[i])) {
            // The object goes first because the error call does not return. Otherwise it would
            // stay in its world while the script never received a handle to it.
            destroy(h);
            bind_arg_error(L, fn, "argument %d: field %s: %s", idx, PROPS[i].name, physics_error_text(e));
        }
    }
}

// An options field read as a number or vec2 (absent: def).
float opt_num(lua_State* L, int idx, const char* field, float def, const BindFn& fn) {
    // A missing table and a missing field both give def; a field that is present but unsuitable is
    // an error and never falls back to def.
    if (lua_isnoneornil(L, idx)) return def;
    lua_getfield(L, idx, field);
    float v = def;
    if (!lua_isnil(L, -1)) {
        if (lua_type(L, -1) != LUA_TNUMBER || !in_bounds(lua_tonumber(L, -1)))
            bind_arg_error(L, fn, "argument %d: field %s must be a finite number up to 1e9, got %s", idx, field,
                           bind_describe(L, -1));
        v = (float)lua_tonumber(L, -1);
    }
    lua_pop(L, 1);
    return v;
}

// Works like opt_num. The field is read into v only if it is not nil, so def stands otherwise.
Vec2 opt_vec(lua_State* L, int idx, const char* field, Vec2 def, const BindFn& fn) {
    if (lua_isnoneornil(L, idx)) return def;
    lua_getfield(L, idx, field);
    Vec2 v = def;
    if (!lua_isnil(L, -1) && (!sovra_get_vec2(L, -1, &v) || !in_bounds(v.x) || !in_bounds(v.y)))
        bind_arg_error(L, fn, "argument %d: field %s must be a vec2 of finite numbers up to 1e9, got %s", idx, field,
                       bind_describe(L, -1));
    lua_pop(L, 1);
    return v;
}

// --- Worlds -------------------------------------------------------------------

int l_world_new(lua_State* L) {
    static const BindFn FN("physics.world_new");
    int n = bind_nargs(L, 0, 3, FN);
    PhysWorldDef def;
    // def starts with the defaults of PhysWorldDef, and an argument replaces its field only when
    // given, so world_new() makes a world from those defaults alone.
    if (n >= 1) def.gravity = vec(L, 1, FN);
    if (n >= 2) def.scale = num(L, 2, FN);
    if (n >= 3) def.step = num(L, 3, FN);
    Handle w;
    PhysErr e = physics_world_new(def, &w);
    // A scale reason is pinned on argument 2 and any other on argument 3. On success check ignores
    // the index.
    check(L, FN, e, e == PHYS_ERR_SCALE ? 2 : 3);
    push(L, w, WORLD);
    return 1;
}

// Forgets the callbacks of world w.
void drop_callbacks(lua_State* L, Handle w) {
    push_registry_table(L, &g_callbacks_key);
    push_key(L, w);
    // Storing nil deletes the world's entry, so its functions can be collected once nothing else
    // refers to them.
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

int l_world_destroy(lua_State* L) {
    static const BindFn FN("physics.world_destroy");
    bind_nargs(L, 1, 1, FN);
    Handle w = bind_handle(L, 1, WORLD, FN);
    // The engine decides first. If it refuses, the error leaves here and the world, which still
    // exists, keeps its callbacks.
    check(L, FN, physics_world_destroy(w));
    drop_callbacks(L, w);
    return 0;
}

// Pushes the world's callback `which` (1 begin, 2 end, 3 pre-solve); false
// (nothing pushed) when there is none.
bool push_callback(lua_State* L, Handle w, int which) {
    push_registry_table(L, &g_callbacks_key);
    push_key(L, w);
    lua_rawget(L, -2);
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, -1, which);
        if (lua_isfunction(L, -1)) {
            // The stack is registry table, world's table, function. The function replaces the
            // lowest of the three and the pop drops the world's table, leaving just the function.
            lua_replace(L, -3);
            lua_pop(L, 1);
            return true;
        }
        lua_pop(L, 1);
    }
    // Both ways of finding nothing arrive here with two values left: the registry table and the
    // world's entry, which may be nil.
    lua_pop(L, 2);
    return false;
}

// Reached through three rows of VARIANTS, with which as the slot from 1 to 3. Setting a callback
// replaces the earlier one in its slot, so a world has at most one of each.
int set_callback(lua_State* L, uint32_t which, const BindFn& fn) {
    bind_nargs(L, 2, 2, fn);
    Handle w = bind_handle(L, 1, WORLD, fn);
    if (!lua_isnil(L, 2) && !lua_isfunction(L, 2)) bind_bad_argument(L, fn, 2, "a function or nil");
    push_registry_table(L, &g_callbacks_key);
    push_key(L, w);
    lua_rawget(L, -2);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, 3, 0);
        push_key(L, w);
        lua_pushvalue(L, -2);
        // The stack is callbacks, new table, key, new table, so -4 is the callbacks table. The new
        // table stays on top, just as if the lookup had found it.
        lua_rawset(L, -4);
    }
    lua_pushvalue(L, 2);
    // A nil argument empties the slot and so removes the callback; the world's table itself stays
    // until the world is destroyed.
    lua_rawseti(L, -2, which);
    lua_pop(L, 2);
    return 0;
}

// The pre-solve callback as the step calls it: protected, the first error
// kept on the stack and the rest of the step's calls skipped.
struct PreSolveCtx {
    // Lives in the frame of run_steps, so the engine may hold its address only during the step.
    // failed also tells run_steps that an error value lies on top of the stack.
    lua_State* L;
    Handle world;
    bool failed;
};

bool presolve(void* p, Handle a, Handle b) {
    PreSolveCtx* c = static_cast<PreSolveCtx*>(p);
    // After a failure the remaining contacts stay enabled and no more script code runs, so the
    // error value stays on top for run_steps.
    if (c->failed) return true;
    lua_State* L = c->L;
    BIND_STACK_ENTER(L);
    // The function is looked up for each contact, so a callback that replaces or clears itself in
    // mid-step takes effect from the next contact on.
    if (!push_callback(L, c->world, 3)) return true;
    push(L, a, SHAPE);
    push(L, b, SHAPE);
    // Protected because an error would otherwise jump out through the engine's frames in the
    // middle of a step.
    if (lua_pcall(L, 2, 1, 0) != 0) {
        c->failed = true;  // the error stays on the stack
        BIND_STACK_LEAVE(L, 1, "a physics pre-solve callback");
        return true;
    }
    // Only an explicit false disables the contact. A callback that returns nothing gives nil here,
    // because the call is padded to one result, and the contact stays enabled.
    bool enable = !(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
    lua_pop(L, 1);
    BIND_STACK_LEAVE(L, 0, "a physics pre-solve callback");
    return enable;
}

// Calls the begin and end callbacks for the events of the steps just taken
// (the callbacks as they were when the step ended); an event whose shapes a
// callback destroyed is skipped.
void deliver(lua_State* L, Handle w) {
    PhysEvent* ev;
    uint32_t n;
    if (physics_world_events(w, &ev, &n) || !n) return;
    // An absolute index, because the stack grows above the two functions during the loop: begin is
    // at fns, end at fns + 1.
    int fns = lua_gettop(L) + 1;  // the begin and end callbacks, or nil
    for (int which = 1; which <= 2; ++which)
        if (!push_callback(L, w, which)) lua_pushnil(L);
    bool failed = false;
    for (uint32_t i = 0; i < n && !failed; ++i) {
        const PhysEvent& e = ev[i];
        // Anything that is not a begin event goes to the end callback.
        int fn = fns + (e.kind == PHYS_BEGIN ? 0 : 1);
        if (lua_isnil(L, fn) || physics_shape_state(e.shape_a) != HandleState::live ||
            physics_shape_state(e.shape_b) != HandleState::live)
            continue;
        BIND_STACK_ENTER(L);
        lua_pushvalue(L, fn);
        push(L, e.shape_a, SHAPE);
        push(L, e.shape_b, SHAPE);
        int args = 2;
        if (e.kind == PHYS_BEGIN) {
            sovra_push_vec2(L, e.normal.x, e.normal.y);
            for (uint32_t k = 0; k < e.point_count; ++k) sovra_push_vec2(L, e.points[k].x, e.points[k].y);
            // A begin event with two contact points passes five values: two shapes, the normal and
            // two points. An end event passes only the two shapes.
            args += 1 + (int)e.point_count;
        }
        // A failure ends the loop, so the events after it are dropped and the error value stays on
        // top of the stack.
        failed = lua_pcall(L, args, 0, 0) != 0;
        BIND_STACK_LEAVE(L, failed ? 1 : 0, "a physics contact callback");
    }
    // The list is freed before the error is raised again, as lua_error does not return.
    physics_events_free(ev);
    if (failed) lua_error(L);
    lua_pop(L, 2);
}

// Steps through fn (physics_world_step or _update) with the world's
// pre-solve callback in place, then hands out the contacts.
template <typename F> void run_steps(lua_State* L, Handle w, const BindFn& fn, int dt_arg, F step) {
    PreSolveCtx ctx{L, w, false};
    // Only the presence counts, since presolve fetches the function itself. A world without one
    // gets a null callback, so its steps make no calls into Lua.
    bool has = push_callback(L, w, 3);
    if (has) lua_pop(L, 1);
    // A refusal raises here, before anything has been stepped.
    check(L, fn, physics_world_set_presolve(w, has ? presolve : nullptr, &ctx));
    PhysErr e = step();
    // Removed before any of the error exits below, since ctx ends with this call and the world
    // must not keep its address.
    physics_world_set_presolve(w, nullptr, nullptr);
    // The error the callback left on the stack goes ahead of the engine's own result, and no
    // contacts are delivered for this call.
    if (ctx.failed) lua_error(L);
    // Only reasons about the time or a number are pinned on the dt argument; the others name no
    // argument.
    check(L, fn, e, e == PHYS_ERR_DT || e == PHYS_ERR_NUMBER ? dt_arg : 0);
    deliver(L, w);
}

int l_world_step(lua_State* L) {
    static const BindFn FN("physics.world_step");
    int n = bind_nargs(L, 2, 3, FN);
    Handle w = bind_handle(L, 1, WORLD, FN);
    float dt = num(L, 2, FN);
    // num has already refused NaN and infinities, so this adds the lower limit. Zero is an error
    // here, while world_update accepts it.
    if (!(dt >= PHYSICS_MIN_STEP)) bind_bad_argument(L, FN, 2, "a time step of 1e-6 seconds or more");
    uint32_t sub = n >= 3 ? (uint32_t)bind_int_range(L, 3, 1, PHYSICS_MAX_SUBSTEPS, "a count of sub-steps", FN) : 1;
    // The lambda delays the step until run_steps has put the pre-solve callback in place.
    run_steps(L, w, FN, 2, [&] { return physics_world_step(w, dt, sub); });
    return 0;
}

int l_world_update(lua_State* L) {
    static const BindFn FN("physics.world_update");
    bind_nargs(L, 2, 2, FN);
    Handle w = bind_handle(L, 1, WORLD, FN);
    float dt = num(L, 2, FN);
    if (dt < 0) bind_bad_argument(L, FN, 2, "a frame time of 0 or more");
    uint32_t steps = 0;
    run_steps(L, w, FN, 2, [&] { return physics_world_update(w, dt, &steps); });
    // The number of steps taken reaches the script only if no callback failed; otherwise run_steps
    // has raised and this is not reached.
    lua_pushnumber(L, steps);
    return 1;
}

int l_world_set_gravity(lua_State* L) {
    static const BindFn FN("physics.world_set_gravity");
    bind_nargs(L, 2, 2, FN);
    Handle w = bind_handle(L, 1, WORLD, FN);
    check(L, FN, physics_world_set_gravity(w, vec(L, 2, FN)), 2);
    return 0;
}

int l_world_gravity(lua_State* L) {
    static const BindFn FN("physics.world_gravity");
    bind_nargs(L, 1, 1, FN);
    Vec2 g = physics_world_gravity(bind_handle(L, 1, WORLD, FN));
    sovra_push_vec2(L, g.x, g.y);
    return 1;
}

int l_world_scale(lua_State* L) {
    static const BindFn FN("physics.world_scale");
    bind_nargs(L, 1, 1, FN);
    lua_pushnumber(L, physics_world_scale(bind_handle(L, 1, WORLD, FN)));
    return 1;
}

int l_world_set_iterations(lua_State* L) {
    static const BindFn FN("physics.world_set_iterations");
    bind_nargs(L, 3, 3, FN);
    Handle w = bind_handle(L, 1, WORLD, FN);
    int32_t v = (int32_t)bind_int_range(L, 2, 1, 100, "a count of iterations", FN);
    // Both counts have to lie between 1 and 100, and both are read before the engine is called, so
    // a bad second count leaves the world as it was.
    int32_t p = (int32_t)bind_int_range(L, 3, 1, 100, "a count of iterations", FN);
    check(L, FN, physics_world_set_iterations(w, v, p));
    return 0;
}

int l_world_body_count(lua_State* L) {
    static const BindFn FN("physics.world_body_count");
    bind_nargs(L, 1, 1, FN);
    lua_pushnumber(L, physics_world_body_count(bind_handle(L, 1, WORLD, FN)));
    return 1;
}

int l_world_contact_count(lua_State* L) {
    static const BindFn FN("physics.world_contact_count");
    bind_nargs(L, 1, 1, FN);
    lua_pushnumber(L, physics_world_contact_count(bind_handle(L, 1, WORLD, FN)));
    return 1;
}

// Up to this many hits or shapes of one query reach the script.
constexpr uint32_t QUERY_MAX = 4096;

// Leaves one new table on the stack. The shape goes through push, so a hit on a shape the script
// already holds can be compared with it by ==.
void push_hit(lua_State* L, const PhysRayHit& h) {
    lua_createtable(L, 0, 4);
    push(L, h.shape, SHAPE);
    lua_setfield(L, -2, "shape");
    sovra_push_vec2(L, h.point.x, h.point.y);
    lua_setfield(L, -2, "point");
    sovra_push_vec2(L, h.normal.x, h.normal.y);
    lua_setfield(L, -2, "normal");
    lua_pushnumber(L, h.fraction);
    lua_setfield(L, -2, "fraction");
}

// closest is the selector from VARIANTS, where true arrives as 1 and false as 0. It decides both
// the size of the buffer and the form of the result.
int ray_cast(lua_State* L, uint32_t closest, const BindFn& fn) {
    bind_nargs(L, 3, 3, fn);
    Handle w = bind_handle(L, 1, WORLD, fn);
    Vec2 a = vec(L, 2, fn), b = vec(L, 3, fn);
    uint32_t max = closest ? 1 : QUERY_MAX, count;
    // Allocated only after all arguments have been read, since an argument error raised later
    // would skip the free.
    PhysRayHit* hits = static_cast<PhysRayHit*>(MEM_ALLOC(sizeof(PhysRayHit) * max));
    PhysErr e = physics_world_ray_cast(w, a, b, closest, hits, max, &count);
    // Has to come before check, which does not return on an error.
    if (e) MEM_FREE(hits);
    check(L, fn, e, 3);
    // Keeps the loop inside the buffer whatever the engine counted: a count of 5000 would yield
    // the first 4096 hits.
    count = count < max ? count : max;
    if (closest) {
        // Finding nothing looks different in the two forms: nil for the closest hit, an empty
        // table for all hits.
        if (count)
            push_hit(L, hits[0]);
        else
            lua_pushnil(L);
    } else {
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i) {
            push_hit(L, hits[i]);
            lua_rawseti(L, -2, (int)i + 1);
        }
    }
    MEM_FREE(hits);
    return 1;
}

int l_world_query_box(lua_State* L) {
    static const BindFn FN("physics.world_query_box");
    bind_nargs(L, 2, 2, FN);
    Handle w = bind_handle(L, 1, WORLD, FN);
    Rect r = bind_rect(L, 2, FN);
    // All four sides are tested, as bind_rect's result is not yet limited to the range the other
    // arguments keep.
    if (!in_bounds(r.left) || !in_bounds(r.top) || !in_bounds(r.right) || !in_bounds(r.bottom))
        bind_bad_argument(L, FN, 2, "a rect of finite numbers up to 1e9");
    Handle* found = static_cast<Handle*>(MEM_ALLOC(sizeof(Handle) * QUERY_MAX));
    uint32_t count;
    PhysErr e = physics_world_query_box(w, r, found, QUERY_MAX, &count);
    // The same order as in ray_cast: free on failure, then raise, then limit the count to the
    // buffer.
    if (e) MEM_FREE(found);
    check(L, FN, e, 2);
    count = count < QUERY_MAX ? count : QUERY_MAX;
    lua_createtable(L, (int)count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        push(L, found[i], SHAPE);
        lua_rawseti(L, -2, (int)i + 1);
    }
    MEM_FREE(found);
    return 1;
}

int l_world_draw(lua_State* L) {
    static const BindFn FN("physics.world_draw");
    bind_nargs(L, 2, 2, FN);
    Handle w = bind_handle(L, 1, WORLD, FN);
    check(L, FN, physics_world_draw(w, bind_layer(L, 2, FN)), 2);
    return 0;
}

// --- Bodies -------------------------------------------------------------------

int l_world_add_body(lua_State* L) {
    static const BindFn FN("physics.world_add_body");
    int n = bind_nargs(L, 3, 4, FN);
    Handle w = bind_handle(L, 1, WORLD, FN);
    PhysBodyType type = body_type(L, 2, FN);
    Vec2 pos = vec(L, 3, FN);
    float angle = n >= 4 ? num(L, 4, FN) : 0;
    Handle b;
    // No index is passed, so a refusal by the engine names only the function and the reason.
    check(L, FN, physics_body_new(w, type, pos, angle, &b));
    push(L, b, BODY);
    return 1;
}

int l_body_destroy(lua_State* L) {
    static const BindFn FN("physics.body_destroy");
    bind_nargs(L, 1, 1, FN);
    check(L, FN, physics_body_destroy(bind_handle(L, 1, BODY, FN)));
    return 0;
}

int l_body_world(lua_State* L) {
    static const BindFn FN("physics.body_world");
    bind_nargs(L, 1, 1, FN);
    push(L, physics_body_world(bind_handle(L, 1, BODY, FN)), WORLD);
    return 1;
}

// Serves body_position, body_velocity and body_center; prop is the PhysBodyVec of the row in
// VARIANTS.
int get_vec(lua_State* L, uint32_t prop, const BindFn& fn) {
    bind_nargs(L, 1, 1, fn);
    Vec2 v = physics_body_get_vec(bind_handle(L, 1, BODY, fn), PhysBodyVec(prop));
    sovra_push_vec2(L, v.x, v.y);
    return 1;
}

// Position and velocity have a row for this setter. The centre has only the getter, so scripts
// cannot set it.
int set_vec(lua_State* L, uint32_t prop, const BindFn& fn) {
    bind_nargs(L, 2, 2, fn);
    Handle b = bind_handle(L, 1, BODY, fn);
    check(L, fn, physics_body_set_vec(b, PhysBodyVec(prop), vec(L, 2, fn)), 2);
    return 0;
}

// (body, v[, point]): at the world point, else at the centre of mass.
int push_body(lua_State* L, uint32_t kind, const BindFn& fn) {
    int n = bind_nargs(L, 2, 3, fn);
    Handle b = bind_handle(L, 1, BODY, fn);
    Vec2 v = vec(L, 2, fn);
    Vec2 p = n >= 3 ? vec(L, 3, fn) : Vec2{0, 0};
    // Without a point the zero vector is only a filler: the last argument tells the engine to
    // ignore it.
    check(L, fn, physics_body_push(b, PhysPush(kind), v, p, n < 3));
    return 0;
}

// The same PhysPush values as for push_body, applied to rotation: PHYS_FORCE is a torque,
// PHYS_IMPULSE an angular impulse. There is no point argument.
int turn_body(lua_State* L, uint32_t kind, const BindFn& fn) {
    bind_nargs(L, 2, 2, fn);
    Handle b = bind_handle(L, 1, BODY, fn);
    check(L, fn, physics_body_turn(b, PhysPush(kind), num(L, 2, fn)));
    return 0;
}

// --- Shapes -------------------------------------------------------------------

// Adds the shape of def to the body at argument 1 and applies the options
// at opts (density, friction, ... ; angle is read by the box).
int add_shape(lua_State* L, PhysShapeDef& def, int opts, int geometry_arg, const BindFn& fn) {
    Handle b = bind_handle(L, 1, BODY, fn);
    Options o;
    read_options(L, opts, OWN_SHAPE, &o, fn);
    Handle s;
    // A geometry the engine refuses is pinned on the argument the caller chose: 2, the vertex
    // list, for a polygon, but 3, the radius, for a circle.
    check(L, fn, physics_shape_new(b, def, &s), geometry_arg);
    apply_options(L, opts, o, s, physics_shape_destroy, fn);
    push(L, s, SHAPE);
    return 1;
}

// Gives the values a shape has when its options name none: density 1, friction 0.2, the lowest
// category bit and a mask with all 16 bits set. The add functions fill in the geometry afterwards.
PhysShapeDef shape_def(PhysShapeKind kind) {
    PhysShapeDef def{};
    def.kind = kind;
    def.density = 1;
    def.friction = 0.2f;
    def.category = 1;
    def.mask = 0xFFFF;
    return def;
}

int l_body_add_circle(lua_State* L) {
    static const BindFn FN("physics.body_add_circle");
    bind_nargs(L, 3, 4, FN);
    PhysShapeDef def = shape_def(PHYS_CIRCLE);
    // A circle has no vertex list, so its position travels in the first vertex, as the box's does.
    def.verts[0] = vec(L, 2, FN);
    def.radius = num(L, 3, FN);
    return add_shape(L, def, 4, 3, FN);
}

int l_body_add_box(lua_State* L) {
    static const BindFn FN("physics.body_add_box");
    bind_nargs(L, 4, 5, FN);
    PhysShapeDef def = shape_def(PHYS_BOX);
    def.verts[0] = vec(L, 2, FN);
    def.width = num(L, 3, FN);
    def.height = num(L, 4, FN);
    // angle is no shape property in PROPS, so read_options passes it over. It is part of the
    // geometry and has to be known before the shape is made.
    def.angle = opt_num(L, 5, "angle", 0, FN);
    return add_shape(L, def, 5, 3, FN);
}

int l_body_add_polygon(lua_State* L) {
    static const BindFn FN("physics.body_add_polygon");
    bind_nargs(L, 2, 3, FN);
    PhysShapeDef def = shape_def(PHYS_POLYGON);
    // The vertices go straight into the array inside def, so PHYSICS_MAX_POLYGON must not exceed
    // that array's length.
    def.count = vec_list(L, 2, def.verts, PHYSICS_MAX_POLYGON, FN);
    return add_shape(L, def, 3, 2, FN);
}

int l_body_add_edge(lua_State* L) {
    static const BindFn FN("physics.body_add_edge");
    bind_nargs(L, 3, 4, FN);
    PhysShapeDef def = shape_def(PHYS_EDGE);
    def.verts[0] = vec(L, 2, FN);
    def.verts[1] = vec(L, 3, FN);
    return add_shape(L, def, 4, 3, FN);
}

int l_body_add_chain(lua_State* L) {
    static const BindFn FN("physics.body_add_chain");
    int n = bind_nargs(L, 2, 4, FN);
    PhysShapeDef def = shape_def(PHYS_CHAIN);
    luaL_checktype(L, 2, LUA_TTABLE);
    uint32_t count = (uint32_t)lua_objlen(L, 2);
    // Tested before the allocation, so an oversized table is refused without reserving memory for
    // it. vec_list applies the same limit again while reading.
    if (count > PHYSICS_MAX_CHAIN)
        bind_arg_error(L, FN, "argument 2 holds %u vertices, at most %u are allowed", count, PHYSICS_MAX_CHAIN);
    // In a block the script state owns, so an error leaks nothing; above
    // the four arguments, however many were given, so the options stay
    // argument 4.
    lua_settop(L, 4);
    // Lies at stack index 5 until the function returns, so the collector cannot take it while def
    // points to it. An empty list still gets room for one vertex.
    Vec2* verts = static_cast<Vec2*>(lua_newuserdata(L, sizeof(Vec2) * (count ? count : 1)));
    vec_list(L, 2, verts, PHYSICS_MAX_CHAIN, FN);
    def.chain = verts;
    def.count = count;
    // Lua's truth applies: any value except nil and false sets the loop, so the number 0 does too.
    def.loop = n >= 3 && lua_toboolean(L, 3);
    return add_shape(L, def, 4, 2, FN);
}

int l_shape_destroy(lua_State* L) {
    static const BindFn FN("physics.shape_destroy");
    bind_nargs(L, 1, 1, FN);
    check(L, FN, physics_shape_destroy(bind_handle(L, 1, SHAPE, FN)));
    return 0;
}

int l_shape_body(lua_State* L) {
    static const BindFn FN("physics.shape_body");
    bind_nargs(L, 1, 1, FN);
    push(L, physics_shape_body(bind_handle(L, 1, SHAPE, FN)), BODY);
    return 1;
}

// Indexed by PhysShapeKind in l_shape_kind, so the order must follow that enum.
const char* const SHAPE_KINDS[] = {"circle", "box", "polygon", "edge", "chain"};

int l_shape_kind(lua_State* L) {
    static const BindFn FN("physics.shape_kind");
    bind_nargs(L, 1, 1, FN);
    lua_pushstring(L, SHAPE_KINDS[physics_shape_kind(bind_handle(L, 1, SHAPE, FN))]);
    return 1;
}

int l_shape_test_point(lua_State* L) {
    static const BindFn FN("physics.shape_test_point");
    bind_nargs(L, 2, 2, FN);
    Handle s = bind_handle(L, 1, SHAPE, FN);
    lua_pushboolean(L, physics_shape_test_point(s, vec(L, 2, FN)));
    return 1;
}

// --- Joints -------------------------------------------------------------------

const char* const JOINT_KINDS[] = {"revolute", "distance", "prismatic", "weld", "wheel", "rope", "mouse"};

// (world, kind, body_a, body_b[, options]): options hold the anchors, the
// axis, the length, collide and any joint property.
int l_world_add_joint(lua_State* L) {
    static const BindFn FN("physics.world_add_joint");
    bind_nargs(L, 4, 5, FN);
    Handle w = bind_handle(L, 1, WORLD, FN);
    PhysJointDef def{};
    // The count stands for "no kind found" and is tested after the loop. The loop also relies on
    // JOINT_KINDS having as many names as the enum has kinds, in the same order.
    def.kind = PHYS_JOINT_KIND_COUNT;
    const char* kind = luaL_checkstring(L, 2);
    for (uint32_t i = 0; i < PHYS_JOINT_KIND_COUNT; ++i)
        if (!strcmp(kind, JOINT_KINDS[i])) def.kind = static_cast<PhysJointKind>(i);
    if (def.kind == PHYS_JOINT_KIND_COUNT)
        bind_bad_argument(L, FN, 2, "a joint kind (revolute, distance, prismatic, weld, wheel, rope or mouse)");
    bool mouse = def.kind == PHYS_MOUSE;
    // Only a mouse joint may have nil as its first body; body_a then stays at its zero value. A
    // body that is given is checked for every kind.
    if (!mouse || !lua_isnil(L, 3)) def.body_a = bind_handle(L, 3, BODY, FN);
    def.body_b = bind_handle(L, 4, BODY, FN);
    Options o;
    read_options(L, 5, OWN_JOINT, &o, FN);
    // A mouse joint may have no first body to ask. The zero used instead reaches no anchor,
    // because two is false for that kind.
    Vec2 pa = mouse ? Vec2{0, 0} : physics_body_get_vec(def.body_a, PHYS_BODY_POSITION);
    Vec2 pb = physics_body_get_vec(def.body_b, PHYS_BODY_POSITION);
    bool two = def.kind == PHYS_DISTANCE || def.kind == PHYS_ROPE;
    // With body_a at (0, 0), body_b at (10, 0) and no options, a rope is anchored at (0, 0) and
    // (10, 0), while a revolute joint gets (10, 0) for both. Giving only anchor leaves anchor_b at
    // body_b's position.
    def.anchor_a = opt_vec(L, 5, "anchor", two ? pa : pb, FN);
    def.anchor_b = opt_vec(L, 5, "anchor_b", pb, FN);
    def.axis = opt_vec(L, 5, "axis", Vec2{1, 0}, FN);
    // length is also a joint property: a given value is used here to make the joint and set once
    // more by apply_options. An absent one is passed as -1.
    def.length = opt_num(L, 5, "length", -1, FN);
    if (!lua_isnoneornil(L, 5)) {
        lua_getfield(L, 5, "collide");
        // collide has no row in PROPS, so it is read by hand. It follows Lua's truth instead of
        // demanding a boolean, and an absent field means false.
        def.collide = lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    Handle j;
    PhysErr e = physics_joint_new(w, def, &j);
    // Reasons about the bodies point at argument 4, all others at the options table.
    check(L, FN, e, e == PHYS_ERR_SAME_BODY || e == PHYS_ERR_HANDLE ? 4 : 5);
    apply_options(L, 5, o, j, physics_joint_destroy, FN);
    push(L, j, JOINT);
    return 1;
}

int l_joint_destroy(lua_State* L) {
    static const BindFn FN("physics.joint_destroy");
    bind_nargs(L, 1, 1, FN);
    check(L, FN, physics_joint_destroy(bind_handle(L, 1, JOINT, FN)));
    return 0;
}

int l_joint_kind(lua_State* L) {
    static const BindFn FN("physics.joint_kind");
    bind_nargs(L, 1, 1, FN);
    lua_pushstring(L, JOINT_KINDS[physics_joint_kind(bind_handle(L, 1, JOINT, FN))]);
    return 1;
}

int l_joint_anchors(lua_State* L) {
    static const BindFn FN("physics.joint_anchors");
    bind_nargs(L, 1, 1, FN);
    Vec2 a, b;
    physics_joint_anchors(bind_handle(L, 1, JOINT, FN), &a, &b);
    // The anchors are returned as two separate vec2 results, not in a table.
    sovra_push_vec2(L, a.x, a.y);
    sovra_push_vec2(L, b.x, b.y);
    return 2;
}

int l_joint_set_target(lua_State* L) {
    static const BindFn FN("physics.joint_set_target");
    bind_nargs(L, 2, 2, FN);
    Handle j = bind_handle(L, 1, JOINT, FN);
    check(L, FN, physics_joint_set_target(j, vec(L, 2, FN)), 2);
    return 0;
}

// --- Module -------------------------------------------------------------------

// Functions that differ only in the selector passed to a shared helper:
// each is registered as a closure over its row.
struct Variant {
    // The full name serves twice: in error messages, and without its "physics." prefix as the key
    // in the module table.
    BindFn fn;
    int (*run)(lua_State*, uint32_t, const BindFn&);
    // Its meaning depends on run: a callback slot, the closest flag, a PhysBodyVec or a PhysPush.
    uint32_t which;
};
// The slots 1 to 3 in the first rows are the ones deliver and presolve pass to push_callback, so
// the two sides have to change together.
const Variant VARIANTS[] = {
    {BindFn("physics.world_on_begin"), set_callback, 1},
    {BindFn("physics.world_on_end"), set_callback, 2},
    {BindFn("physics.world_on_presolve"), set_callback, 3},
    {BindFn("physics.world_ray_cast"), ray_cast, true},
    {BindFn("physics.world_ray_cast_all"), ray_cast, false},
    {BindFn("physics.body_position"), get_vec, PHYS_BODY_POSITION},
    {BindFn("physics.body_set_position"), set_vec, PHYS_BODY_POSITION},
    {BindFn("physics.body_velocity"), get_vec, PHYS_BODY_VELOCITY},
    {BindFn("physics.body_set_velocity"), set_vec, PHYS_BODY_VELOCITY},
    {BindFn("physics.body_center"), get_vec, PHYS_BODY_CENTER},
    {BindFn("physics.body_apply_force"), push_body, PHYS_FORCE},
    {BindFn("physics.body_apply_impulse"), push_body, PHYS_IMPULSE},
    {BindFn("physics.body_apply_torque"), turn_body, PHYS_FORCE},
    {BindFn("physics.body_apply_angular_impulse"), turn_body, PHYS_IMPULSE},
};

int l_variant(lua_State* L) {
    // The upvalue was set by open_physics while walking this same table, so it is a valid row.
    const Variant& v = VARIANTS[lua_tointeger(L, lua_upvalueindex(1))];
    return v.run(L, v.which, v.fn);
}

// The part of a name before the first underscore decides whose method it becomes: "world_add_body"
// is world:add_body(...), although it makes a body.
const luaL_Reg PHYSICS_FUNCS[] = {
    {"world_new", l_world_new},
    {"world_destroy", l_world_destroy},
    {"world_step", l_world_step},
    {"world_update", l_world_update},
    {"world_set_gravity", l_world_set_gravity},
    {"world_gravity", l_world_gravity},
    {"world_scale", l_world_scale},
    {"world_set_iterations", l_world_set_iterations},
    {"world_body_count", l_world_body_count},
    {"world_contact_count", l_world_contact_count},
    {"world_query_box", l_world_query_box},
    {"world_draw", l_world_draw},
    {"world_add_body", l_world_add_body},
    {"world_add_joint", l_world_add_joint},
    {"body_destroy", l_body_destroy},
    {"body_world", l_body_world},
    {"body_add_circle", l_body_add_circle},
    {"body_add_box", l_body_add_box},
    {"body_add_polygon", l_body_add_polygon},
    {"body_add_edge", l_body_add_edge},
    {"body_add_chain", l_body_add_chain},
    {"shape_destroy", l_shape_destroy},
    {"shape_body", l_shape_body},
    {"shape_kind", l_shape_kind},
    {"shape_test_point", l_shape_test_point},
    {"joint_destroy", l_joint_destroy},
    {"joint_kind", l_joint_kind},
    {"joint_anchors", l_joint_anchors},
    {"joint_set_target", l_joint_set_target},
    {nullptr, nullptr},
};

// Ends every world when the script state closes.
int l_module_gc(lua_State*) {
    physics_close();
    return 0;
}

// Creates the kind's metatable whose methods are the functions of the
// module table (at the top) named "<kind>_<method>".
void make_kind(lua_State* L, const BindHandleKind& kind) {
    bind_new_handle_metatable(L, kind, nullptr);
    luaL_getmetatable(L, kind.mt);
    lua_newtable(L);
    size_t len = strlen(kind.name);
    lua_pushnil(L);
    // The stack is module, metatable, methods, key, so -4 is the module table. Every key in it is
    // a string, so lua_tostring converts nothing in place, which would confuse lua_next.
    while (lua_next(L, -4)) {
        const char* name = lua_tostring(L, -2);
        // For the kind "world", "world_step" passes and becomes "step". "world_new" is kept out
        // because it takes no world as its first argument.
        if (!strncmp(name, kind.name, len) && name[len] == '_' && strcmp(name + len, "_new")) {
            lua_pushstring(L, name + len + 1);
            lua_pushvalue(L, -2);
            // Above the methods table lie the key, the value, the new name and a copy of the
            // value, which puts that table at -5.
            lua_rawset(L, -5);
        }
        // Drops the value but keeps the key, from which lua_next finds the following entry.
        lua_pop(L, 1);
    }
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

int open_physics(lua_State* L) {
    physics_init();
    lua_newtable(L);
    // With a null name luaL_register fills the table at the top of the stack and creates no
    // global.
    luaL_register(L, nullptr, PHYSICS_FUNCS);
    for (size_t i = 0; i < sizeof VARIANTS / sizeof VARIANTS[0]; ++i) {
        lua_pushinteger(L, (lua_Integer)i);
        lua_pushcclosure(L, l_variant, 1);
        // Skips the eight characters of "physics.", so "physics.body_position" is stored as
        // "body_position".
        lua_setfield(L, -2, VARIANTS[i].fn.name + strlen("physics."));
    }
    for (uint32_t i = 0; i < PROP_COUNT; ++i) {
        const char* owner = OWNER_NAMES[PROPS[i].owner];
        // The names are kept in static storage because the accessors build their BindFn from these
        // buffers on each call. They are filled before the closures can run.
        snprintf(g_prop_names[0][i], sizeof g_prop_names[0][i], "physics.%s_%s", owner, PROPS[i].name);
        snprintf(g_prop_names[1][i], sizeof g_prop_names[1][i], "physics.%s_set_%s", owner, PROPS[i].name);
        for (int set = 0; set < 2; ++set) {
            // A read-only property gets no setter at all, so a script finds nil under that name
            // instead of a function that fails.
            if (set && PROPS[i].read_only) continue;
            lua_pushinteger(L, i);
            lua_pushcclosure(L, set ? l_prop_set : l_prop_get, 1);
            lua_setfield(L, -2, g_prop_names[set][i] + strlen("physics."));
        }
    }
    // Has to follow both loops: make_kind copies what the module table holds at that moment, and
    // functions added later would not become methods.
    make_kind(L, WORLD);
    make_kind(L, BODY);
    make_kind(L, SHAPE);
    make_kind(L, JOINT);

    // The handle cache (weak values), the callbacks, and a value whose
    // finaliser closes the module with the state.
    lua_pushlightuserdata(L, &g_cache_key);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushstring(L, "v");
    // With strong values the cache would keep every userdata it ever handed out alive until the
    // state closes.
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &g_callbacks_key);
    // An ordinary table with strong values, so a callback lives on even if the script keeps no
    // reference to it.
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushstring(L, "_physics.closer");
    lua_rawget(L, LUA_REGISTRYINDEX);
    // Opening the module again in the same state keeps the first closer, while the cache and
    // callbacks tables above are replaced by empty ones.
    if (lua_isnil(L, -1)) {
        lua_pushstring(L, "_physics.closer");
        // A userdata because Lua 5.1 runs __gc for userdata but not for tables; its one byte is
        // never used. The registry entry keeps it from being collected before the state closes.
        lua_newuserdata(L, 1);
        lua_newtable(L);
        lua_pushcfunction(L, l_module_gc);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    // Takes off the looked-up closer, or the nil, so the module table is on top as the single
    // result.
    lua_pop(L, 1);
    return 1;
}

}  // namespace

void ml_physics_register(lua_State* L) { bind_preload(L, "physics", open_physics); }
