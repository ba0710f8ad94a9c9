/*
 * Lets scripts create collision worlds, put circles and boxes in them, and query, move and remove
 * those objects. A world is a userdata that contains the engine's record, while an object is a
 * handle into one slot table shared by every world. Creating an object takes a slot first and
 * gives its number to the engine, which is how a callback or a cast later turns an engine pointer
 * back into the script's handle. Removing an object or closing its world releases the slot along
 * with the script value it holds. Errors in script callbacks are held back until the engine call
 * returns.
 */
#include "sovra/ml_coldet.h"

#include <cstring>

#include "base/memtrack.h"
#include "game/coldet.h"
#include "sovra/bind.h"

// Objects reach scripts as handles of one table (base/handle.h) for every
// world: removing an object (or closing its world) frees its slot, so a
// stale handle is caught instead of naming a released object or the one
// that took its slot. Each object's user field holds its slot number; the
// slot keeps the registry reference of the object's script value.

namespace {

// The world userdata: the world record itself, and whether it was closed.
struct WorldUD {
    // Slots store the address of this member, which stays put because Lua does not move userdata.
    // l_close compares that address to find the objects of this world.
    CDWorld world;
    // The userdata can outlive the world it held, so check_world reads this flag before the record
    // is used.
    bool closed;
};

struct Slot {
    // Null from slot_take until the l_new_ function stores the pointer the engine returned.
    CDObj* obj;
    CDWorld* world;
    int ref;  // registry reference of the script value, 0 for none
};

HandleTable<Slot> g_objs;

HandleState obj_state(Handle h) { return g_objs.state(h); }
const BindHandleKind OBJ_KIND = {"cdobj", MT_CDOBJ, "coldet.close", obj_state};

uint32_t slot_take(CDWorld* world) {
    // Opened on first use rather than by a module call, and tested each time because slot_release
    // may have given the table's memory back.
    if (!g_objs.is_open()) g_objs.open();
    Handle h;
    *g_objs.add(&h) = Slot{nullptr, world, 0};
    return handle_slot(h);
}

// Gives the current handle of a slot, or HANDLE_NONE when the slot is free. l_close relies on that
// to skip free slots.
Handle handle_at(uint32_t s) {
    Handle h = HANDLE_NONE;
    g_objs.live_at(s, &h);
    return h;
}

// Frees the slot and the script value it holds; the table's memory goes
// once no object is left.
void slot_release(lua_State* L, uint32_t s) {
    Slot& sl = g_objs.items[s];
    // The reference must be dropped before the slot is removed, since the slot is the only place
    // that records it.
    if (sl.ref) luaL_unref(L, LUA_REGISTRYINDEX, sl.ref);
    g_objs.remove(handle_at(s));
    g_objs.trim();
}

WorldUD* check_world(lua_State* L, int idx) {
    WorldUD* w = bind_check_udata<WorldUD>(L, idx, MT_CDWORLD);
    if (w->closed) bind_error(L, "coldet world used after coldet.close");
    return w;
}

uint32_t check_slot(lua_State* L, int idx, const char* fn) { return handle_slot(bind_handle(L, idx, OBJ_KIND, fn)); }

// Indexing the table directly is valid here because check_slot has already raised an error for a
// stale handle.
CDObj* check_obj(lua_State* L, int idx, const char* fn) { return g_objs.items[check_slot(L, idx, fn)].obj; }

// Depends on the user field holding the slot number, so an object must be created with the number
// that new_slot returned.
void push_obj(lua_State* L, const CDObj* o) { bind_push_handle(L, handle_at((uint32_t)o->user), OBJ_KIND); }

// The cast keeps the low 32 bits, so a script can pass -1 for 0xFFFFFFFF, the same mask that
// opt_mask uses by default.
uint32_t to_mask(lua_State* L, int idx) { return (uint32_t)luaL_checkinteger(L, idx); }
// An optional mask: absent or nil means every bit.
uint32_t opt_mask(lua_State* L, int idx) { return lua_isnoneornil(L, idx) ? ~0u : to_mask(L, idx); }

// Makes a new object's handle slot; value at idx (when > 0) is its script
// value.
uint32_t new_slot(lua_State* L, CDWorld* w, int value_idx) {
    uint32_t s = slot_take(w);
    // A nil value keeps ref at 0. luaL_ref gives a positive number for other values, so 0 can
    // stand for none.
    if (value_idx > 0 && !lua_isnil(L, value_idx)) {
        lua_pushvalue(L, value_idx);
        g_objs.items[s].ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    return s;
}

// Callbacks run protected; the first error ends the calls of the pass and
// is raised again once the engine has finished it.
struct CallCtx {
    lua_State* L;
    // Absolute stack index of the script function. It has to be absolute because the callbacks
    // push values before the call.
    int fn;
    // Read before each callback so that closing the world from inside one stops the later calls.
    WorldUD* ud;
    bool failed;
};

void call_one(CDObj* o, void* p) {
    CallCtx* c = static_cast<CallCtx*>(p);
    // The engine may go on reporting objects after a failure or a close. They are ignored here, so
    // at most one error value is ever left on the stack.
    if (c->failed || c->ud->closed) return;
    BIND_STACK_ENTER(c->L);
    lua_pushvalue(c->L, c->fn);
    push_obj(c->L, o);
    if (lua_pcall(c->L, 1, 0, 0) != 0) c->failed = true;  // the error stays on the stack
    BIND_STACK_LEAVE(c->L, c->failed ? 1 : 0, "a coldet query callback");
}

void call_pair(CDObj* a, CDObj* b, void* p) {
    CallCtx* c = static_cast<CallCtx*>(p);
    if (c->failed || c->ud->closed) return;
    BIND_STACK_ENTER(c->L);
    lua_pushvalue(c->L, c->fn);
    push_obj(c->L, a);
    push_obj(c->L, b);
    if (lua_pcall(c->L, 2, 0, 0) != 0) c->failed = true;
    BIND_STACK_LEAVE(c->L, c->failed ? 1 : 0, "a coldet.process callback");
}

void rethrow(lua_State* L, const CallCtx& c) {
    // Expects the failed callback's error value on top of the stack, so nothing may be pushed
    // between the engine call and this one.
    if (c.failed) lua_error(L);
}

// --- coldet -------------------------------------------------------------------

// The argument errors of coldet and cdobj read "bad args to <fn>".
constexpr BindFn args_fn(const char* name) { return BindFn::one_text(name, "bad args to %s"); }

int l_init(lua_State* L) {
    static const BindFn FN = args_fn("coldet.init");
    float cell = bind_float(L, 1);
    int n = lua_gettop(L);
    float width = 0, height = 0;
    // Either the cell size alone or all three numbers are accepted; two arguments are an error.
    if (n == 3) {
        width = bind_float(L, 2);
        height = bind_float(L, 3);
    } else if (n != 1) {
        bind_wrong_args(L, FN, "got %d, expected 1 or 3", n);
    }
    // Each axis wraps on its own, and a size of 0 turns wrapping off. For example, init(64, 800,
    // 0) wraps in x over 800 and not in y.
    bool wx = width != 0, wy = height != 0;
    // Checked before the userdata is made, so a refused set of sizes leaves no half-built world
    // behind.
    if (!coldet_params_valid(wx, wy, cell, width, height))
        bind_arg_error(L, FN, "cell size %g with wrap size %g x %g makes no world", cell, width, height);
    WorldUD* ud = static_cast<WorldUD*>(lua_newuserdata(L, sizeof(WorldUD)));
    // Lua does not clear new userdata. Zeroing it also sets closed to false.
    memset(static_cast<void*>(ud), 0, sizeof *ud);
    coldet_init_ex(&ud->world, wx, wy, cell, width, height);
    luaL_getmetatable(L, MT_CDWORLD);
    lua_setmetatable(L, -2);
    return 1;
}

int l_close(lua_State* L) {
    // Reads the userdata directly instead of through check_world, which would raise an error on a
    // closed world. This makes a second close do nothing.
    WorldUD* ud = bind_check_udata<WorldUD>(L, 1, MT_CDWORLD);
    if (ud->closed) return 0;
    ud->closed = true;
    // Slot numbers only grow when free slots are used up, so a release never
    // disturbs the walk.
    for (uint32_t s = 0; s < g_objs.slot_count(); ++s)
        if (handle_at(s) != HANDLE_NONE && g_objs.items[s].world == &ud->world) slot_release(L, s);
    coldet_close(&ud->world);
    return 0;
}

int l_new_circle(lua_State* L) {
    static const BindFn FN = args_fn("coldet.new_circle");
    int n = bind_nargs(L, 3, 5, FN);
    WorldUD* ud = check_world(L, 1);
    Vec2 c = bind_vec2(L, 2, FN);
    float r = bind_float(L, 3);
    uint32_t mask = opt_mask(L, 4);
    // All arguments have been read by now, so an argument error cannot leave a slot taken with no
    // object in it.
    uint32_t s = new_slot(L, &ud->world, n >= 5 ? 5 : 0);
    CDObj* o = coldet_new_circle(&ud->world, c, r, mask, s);
    // The pointer is stored before the handle reaches the script, as every cdobj function reads it
    // from the slot.
    g_objs.items[s].obj = o;
    push_obj(L, o);
    return 1;
}

int l_new_aabb(lua_State* L) {
    static const BindFn FN = args_fn("coldet.new_aabb");
    int n = bind_nargs(L, 2, 4, FN);
    WorldUD* ud = check_world(L, 1);
    Rect r = bind_rect(L, 2, FN);
    uint32_t mask = opt_mask(L, 3);
    // The same order as for a circle: arguments, slot, object, then handle. The script value is
    // the fourth argument here, since a box has no separate radius.
    uint32_t s = new_slot(L, &ud->world, n >= 4 ? 4 : 0);
    CDObj* o = coldet_new_aabb(&ud->world, r, mask, s);
    g_objs.items[s].obj = o;
    push_obj(L, o);
    return 1;
}

int l_remove(lua_State* L) {
    WorldUD* ud = check_world(L, 1);
    uint32_t s = check_slot(L, 2, "coldet.remove");
    CDObj* o = g_objs.items[s].obj;
    // Tested before anything is released, so an object passed with the wrong world keeps its slot
    // and its script value.
    if (!mempool_owns(&ud->world.objects, o)) bind_error(L, "cdobj does not belong to this coldet world");
    slot_release(L, s);
    coldet_remove(&ud->world, o);
    return 0;
}

int l_query_circle(lua_State* L) {
    static const BindFn FN = args_fn("coldet.query_circle");
    int n = bind_nargs(L, 3, 5, FN);
    WorldUD* ud = check_world(L, 1);
    Vec2 c = bind_vec2(L, 2, FN);
    float r = bind_float(L, 3);
    // The mask may be left out before the callback. With four arguments ending in a function, the
    // mask is every bit; with five, argument 4 is the mask. A fourth argument that is not a number
    // also gives every bit.
    uint32_t mask = n >= 4 && lua_isnumber(L, 4) ? (uint32_t)lua_tointeger(L, 4) : ~0u;
    // The callback is the last argument, so its stack index equals the argument count n.
    CallCtx ctx{L, n, ud, false};
    // With three arguments no callback is passed, and the query only counts.
    uint32_t count = coldet_query_circle(&ud->world, c, r, mask, n >= 4 ? call_one : nullptr, &ctx);
    rethrow(L, ctx);
    lua_pushnumber(L, count);
    return 1;
}

int l_query_aabb(lua_State* L) {
    static const BindFn FN = args_fn("coldet.query_aabb");
    int n = bind_nargs(L, 2, 4, FN);
    WorldUD* ud = check_world(L, 1);
    Rect r = bind_rect(L, 2, FN);
    // Works as in l_query_circle with the positions one lower, because a rect takes one argument
    // where a circle takes a centre and a radius.
    uint32_t mask = n >= 3 && lua_isnumber(L, 3) ? (uint32_t)lua_tointeger(L, 3) : ~0u;
    CallCtx ctx{L, n, ud, false};
    uint32_t count = coldet_query_aabb(&ud->world, r, mask, n >= 3 ? call_one : nullptr, &ctx);
    rethrow(L, ctx);
    lua_pushnumber(L, count);
    return 1;
}

int l_cast_segment(lua_State* L) {
    static const BindFn FN = args_fn("coldet.cast_segment");
    bind_nargs(L, 3, 4, FN);
    WorldUD* ud = check_world(L, 1);
    Vec2 a = bind_vec2(L, 2, FN), b = bind_vec2(L, 3, FN);
    uint32_t mask = opt_mask(L, 4);
    Vec2 contact;
    CDObj* hit = coldet_cast_segment(&ud->world, a, b, mask, &contact);
    // Scripts tell a miss from a hit by the second result, which is absent here and is the
    // object's handle below.
    if (!hit) {
        // Nothing hit: the segment's end, alone.
        sovra_push_vec2(L, b.x, b.y);
        return 1;
    }
    sovra_push_vec2(L, contact.x, contact.y);
    push_obj(L, hit);
    return 2;
}

int l_process(lua_State* L) {
    int n = bind_nargs(L, 1, 2, args_fn("coldet.process"));
    WorldUD* ud = check_world(L, 1);
    CallCtx ctx{L, 2, ud, false};
    // Without a function the pass still runs, with no pair callback; the index 2 in the context is
    // then not read.
    coldet_process(&ud->world, n == 2 ? call_pair : nullptr, &ctx);
    rethrow(L, ctx);
    return 0;
}

const luaL_Reg COLDET_FUNCS[] = {{"init", l_init},
                                 {"close", l_close},
                                 {"new_circle", l_new_circle},
                                 {"new_aabb", l_new_aabb},
                                 {"remove", l_remove},
                                 {"query_circle", l_query_circle},
                                 {"query_aabb", l_query_aabb},
                                 {"cast_segment", l_cast_segment},
                                 {"process", l_process},
                                 {nullptr, nullptr}};

// --- cdobj --------------------------------------------------------------------

int l_is_circle(lua_State* L) {
    lua_pushboolean(L, check_obj(L, 1, "cdobj.is_circle")->kind == CD_CIRCLE);
    return 1;
}

int l_is_aabb(lua_State* L) {
    lua_pushboolean(L, check_obj(L, 1, "cdobj.is_aabb")->kind == CD_AABB);
    return 1;
}

int l_pos(lua_State* L) {
    CDObj* o = check_obj(L, 1, "cdobj.pos");
    sovra_push_vec2(L, o->pos.x, o->pos.y);
    return 1;
}

int l_set_pos(lua_State* L) {
    CDObj* o = check_obj(L, 1, "cdobj.set_pos");
    o->pos = bind_vec2(L, 2, BindFn("cdobj.set_pos", "bad second arg to %s"));
    // Changing the position or the size sets this flag; l_move and l_set_mask leave it alone.
    o->dirty = true;
    return 0;
}

int l_move(lua_State* L) {
    CDObj* o = check_obj(L, 1, "cdobj.move");
    // Stores an offset and leaves pos as it is. A second call replaces the offset rather than
    // adding to it.
    o->offset = bind_vec2(L, 2, BindFn("cdobj.move", "bad second arg to %s"));
    return 0;
}

int l_size(lua_State* L) {
    CDObj* o = check_obj(L, 1, "cdobj.size");
    lua_pushnumber(L, o->size[0]);
    // A circle gives one number, its radius, and a box gives its width and height.
    if (o->kind == CD_CIRCLE) return 1;
    lua_pushnumber(L, o->size[1]);
    return 2;
}

int l_set_size(lua_State* L) {
    int n = lua_gettop(L);
    CDObj* o = check_obj(L, 1, "cdobj.set_size");
    bind_nargs(L, 2, 3, args_fn("cdobj.set_size"));
    o->size[0] = bind_float(L, 2);
    // With two arguments the second size is kept, so a 10 x 20 box given 15 becomes 15 x 20.
    if (n == 3) o->size[1] = bind_float(L, 3);
    o->dirty = true;
    return 0;
}

int l_rect(lua_State* L) {
    CDObj* o = check_obj(L, 1, "cdobj.rect");
    // A circle's pos is its centre, while a box's pos is its left and top corner. A circle at (10,
    // 10) with radius 3 gives 7, 7, 13, 13; a 4 x 6 box there gives 10, 10, 14, 16.
    if (o->kind == CD_CIRCLE) {
        float r = o->size[0];
        sovra_push_rect(L, o->pos.x - r, o->pos.y - r, o->pos.x + r, o->pos.y + r);
    } else {
        sovra_push_rect(L, o->pos.x, o->pos.y, o->pos.x + o->size[0], o->pos.y + o->size[1]);
    }
    return 1;
}

int l_userdata(lua_State* L) {
    uint32_t s = check_slot(L, 1, "cdobj.userdata");
    if (g_objs.items[s].ref)
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_objs.items[s].ref);
    else
        lua_pushnil(L);
    return 1;
}

int l_set_userdata(lua_State* L) {
    uint32_t s = check_slot(L, 1, "cdobj.set_userdata");
    int ref = 0;
    if (!lua_isnoneornil(L, 2)) {
        lua_pushvalue(L, 2);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // The new reference is taken before the old one is dropped. Without this release, the replaced
    // value would stay in the registry and never be collected.
    if (g_objs.items[s].ref) luaL_unref(L, LUA_REGISTRYINDEX, g_objs.items[s].ref);
    g_objs.items[s].ref = ref;
    return 0;
}

int l_mask(lua_State* L) {
    // Pushed as a number because lua_Integer can be 32 bits wide, where a mask with the top bit
    // set would come out negative.
    lua_pushnumber(L, check_obj(L, 1, "cdobj.mask")->mask);
    return 1;
}

int l_set_mask(lua_State* L) {
    CDObj* o = check_obj(L, 1, "cdobj.set_mask");
    o->mask = to_mask(L, 2);
    return 0;
}

const luaL_Reg CDOBJ_FUNCS[] = {{"is_circle", l_is_circle},
                                {"is_aabb", l_is_aabb},
                                {"pos", l_pos},
                                {"set_pos", l_set_pos},
                                {"move", l_move},
                                {"size", l_size},
                                {"set_size", l_set_size},
                                {"rect", l_rect},
                                {"userdata", l_userdata},
                                {"set_userdata", l_set_userdata},
                                {"mask", l_mask},
                                {"set_mask", l_set_mask},
                                {nullptr, nullptr}};

}  // namespace

// The metatables for both kinds of value are made here, before any script can create a world or an
// object.
void ml_coldet_register(lua_State* L) {
    bind_new_metatable(L, MT_CDWORLD, nullptr);
    bind_new_handle_metatable(L, OBJ_KIND, nullptr);
    bind_register_module(L, "coldet", COLDET_FUNCS);
    bind_register_module(L, "cdobj", CDOBJ_FUNCS);
}
