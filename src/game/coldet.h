// Collision world: circles and axis-aligned boxes kept in a uniform grid of
// square cells. Only cells that hold objects exist; they live in a hash
// table keyed by cell coordinates with two candidate slots per cell and
// displacement of occupants. A world may wrap around along x, y or both.
//
// Each object is stored in the one cell that contains its min corner (the
// floor of the corner over the cell size; on a wrapped axis the corner is
// first brought into the first period, and the cell is the one the shifted
// corner lies in) and is expected to be at most one cell wide and high. Objects are ordered by
// their address in the world's pool; of an overlapping pair the lower one
// is reported first.
//
// Callbacks of queries and of coldet_process may create and remove objects
// of the same world: while a pass runs, removed objects only become dead
// (they are skipped and released when the outermost pass ends) and new
// objects are inserted into the grid when it ends.
#pragma once
#include <cstdint>

#include "base/list.h"
#include "base/mempool.h"
#include "base/types.h"

enum CDObjKind : uint32_t { CD_CIRCLE = 0, CD_AABB = 1 };

struct CDObj {
    CDObjKind kind;
    uint32_t mask;     // two objects interact only when their masks share a bit
    Vec2 pos;          // circle: centre; box: top-left corner
    float size[2];     // circle: radius in size[0]; box: width, height
    Vec2 offset;       // movement applied by the next coldet_process
    bool dirty;        // pos or size set directly: re-insert on the next process
    bool dead;         // removed during a pass; released when the pass ends
    bool queued;       // created during a pass: waits in the deferred list
    uint64_t user;     // the caller's value
    ListHead link;     // in its cell's list, in pending or in the deferred list
    CDObj* next_dead;  // chain of the objects removed during the running pass
};

struct CDCell {
    int32_t x, y;  // 0x7FFFFFFF in both for a slot never used
    ListHead objects;
};

struct CDWorld {
    float cell_size;
    uint32_t occupied;  // cells whose list is not empty
    uint32_t capacity;  // slots in cells, an entry of the capacity table
    CDCell* cells;
    bool wrap_x, wrap_y;
    float width, height;
    MemPool objects;
    ListHead pending;   // objects waiting for re-insertion during coldet_process
    ListHead deferred;  // objects created during a pass, inserted when it ends
    uint32_t busy;      // depth of the passes running over this world
    CDObj* dead;        // objects removed during the running pass
    bool closing;       // closed during a pass: released when it ends
};

constexpr int32_t CD_UNUSED = 0x7FFFFFFF;
constexpr uint32_t CD_CAPACITY_COUNT = 25;
extern const uint32_t cd_capacities[CD_CAPACITY_COUNT];

typedef void (*CDQueryFn)(CDObj* obj, void* ctx);
typedef void (*CDPairFn)(CDObj* first, CDObj* second, void* ctx);

void coldet_init(CDWorld* world, float cell_size);
void coldet_init_ex(CDWorld* world, bool wrap_x, bool wrap_y, float cell_size, float width, float height);
void coldet_close(CDWorld* world);
// False when coldet_init_ex would refuse these: a cell size that is not a
// positive number, a wrapped extent below two cells that is not a whole
// number of cells, two wrapped extents that the adjusted cell size does not
// both divide, or a wrapped axis of more than 2^30 cells.
bool coldet_params_valid(bool wrap_x, bool wrap_y, float cell_size, float width, float height);
// True between coldet_init and coldet_close.
bool coldet_is_open(const CDWorld* world);

CDObj* coldet_new_circle(CDWorld* world, Vec2 centre, float radius, uint32_t mask, uint64_t user);
CDObj* coldet_new_aabb(CDWorld* world, const Rect& rect, uint32_t mask, uint64_t user);
void coldet_remove(CDWorld* world, CDObj* obj);

// Queries report each object once, whatever their size: on a wrapped axis
// the copy of an object nearest the query's centre is the one tested.
uint32_t coldet_query_circle(CDWorld* world, Vec2 centre, float radius, uint32_t mask, CDQueryFn fn, void* ctx);
uint32_t coldet_query_aabb(CDWorld* world, const Rect& rect, uint32_t mask, CDQueryFn fn, void* ctx);
// The object hit first by the segment a->b, or null; *contact is written only
// when an object is hit.
CDObj* coldet_cast_segment(CDWorld* world, Vec2 a, Vec2 b, uint32_t mask, Vec2* contact);
void coldet_process(CDWorld* world, CDPairFn fn, void* ctx);

// Calls fn for every live object of the world (in no particular order).
void coldet_for_each(CDWorld* world, CDQueryFn fn, void* ctx);

// --- Internals shared with tests ------------------------------------------

struct CDCellRef {
    int32_t x, y;
};
// Cell of the point as reported to callers: truncated toward zero, minus 1
// below zero, so an exact negative multiple of the cell size is one cell
// lower than the cell objects there are stored in.
CDCellRef coldet_cell_of_point(const CDWorld* world, Vec2 p);
// The two candidate slots of cell (x, y) for a table of capacity slots.
void coldet_cell_hash(int32_t x, int32_t y, uint32_t capacity, uint32_t* first, uint32_t* second);
// The slot holding the (wrapped) cell with a non-empty list, or null; the
// wrap shift of each axis goes to *sx, *sy.
CDCell* coldet_find_cell(CDWorld* world, int32_t x, int32_t y, float* sx, float* sy);
// Grows the table to the next capacity whatever its load.
void coldet_grow(CDWorld* world);
