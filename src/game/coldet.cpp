#include "game/coldet.h"

#include <cmath>
#include <cstring>

#include "base/geometry.h"
#include "base/log.h"
#include "base/memtrack.h"

// The largest prime below each power of two from 2^6 to 2^30.
const uint32_t cd_capacities[CD_CAPACITY_COUNT] = {
    61,       127,      251,      509,       1021,      2039,      4093,      8191,    16381,
    32749,    65521,    131071,   262139,    524287,    1048573,   2097143,   4194301, 8388593,
    16777213, 33554393, 67108859, 134217689, 268435399, 536870909, 1073741789};

namespace {

constexpr uint32_t START_CAPACITY = 61;
constexpr int DISPLACE_DEPTH = 10;
// Cell coordinates are kept within +-2^30 so that neighbour arithmetic
// cannot overflow, whatever positions (huge, infinite, NaN) callers store.
constexpr float COORD_LIMIT = 1073741824.0f;

inline uint32_t mix(uint32_t v) { return v ^ ((v << 17) | (v >> 16)); }

inline float clamp_coord(float q) {
    if (!(q > -COORD_LIMIT)) return -COORD_LIMIT;  // NaN lands here too
    return q > COORD_LIMIT ? COORD_LIMIT : q;
}

// The cell of a point as the world reports it: truncated toward zero, minus
// 1 below zero, so that an exact negative multiple of the cell size (-cs)
// gives the cell below the one it lies in (-2).
inline int32_t coord_of(float v, float cell_size) {
    int32_t c = (int32_t)clamp_coord(v / cell_size);
    if (v < 0) c -= 1;
    return c;
}

// The cell a position lies in: the floor. Objects are filed, and queries and
// casts search, by it: an object filed one cell below its position is out
// of reach of the cells right of it, which look one cell to the left only.
inline int32_t floor_coord(float v, float cell_size) { return (int32_t)clamp_coord(floorf(v / cell_size)); }

// Cells across a wrapped axis of extent e.
inline int32_t cells_across(float e, float cell_size) { return (int32_t)lroundf(e / cell_size); }

// Wraps c into 0..n-1 and gives the shift q * e with q = floor(c / n).
inline int32_t wrap_coord(int32_t c, int32_t n, float e, float* shift) {
    int32_t r = c % n;
    int32_t q = c / n;
    if (r != 0 && c < 0) q -= 1;
    *shift = (float)q * e;
    return (r + n) % n;
}

void list_move_all(ListHead* dst, ListHead* src) {
    if (list_empty(src)) {
        list_init(dst);
        return;
    }
    dst->next = src->next;
    dst->prev = src->prev;
    dst->next->prev = dst;
    dst->prev->next = dst;
    list_init(src);
}

// Unlinks node; true when its list became empty (node was its only element).
inline bool unlink_was_last(ListHead* node) {
    bool last = node->next == node->prev;
    list_remove(node);
    return last;
}

inline CDObj* obj_of(ListHead* n) { return LIST_ENTRY(n, CDObj, link); }

CDCell* alloc_table(uint32_t capacity) {
    CDCell* cells = MEM_NEW_ARRAY(CDCell, capacity);
    for (uint32_t i = 0; i < capacity; ++i) {
        cells[i].x = CD_UNUSED;
        cells[i].y = CD_UNUSED;
        list_init(&cells[i].objects);
    }
    return cells;
}

inline bool holds(const CDCell* c, int32_t x, int32_t y) { return c->x == x && c->y == y; }

// Moves the cell in slot x to the other slot of its coordinates, making room
// in x. Slot f must keep its cell.
bool displace(CDWorld* w, CDCell* x, CDCell* f, int depth) {
    if (x == f || depth > DISPLACE_DEPTH) return false;
    uint32_t h1, h2;
    coldet_cell_hash(x->x, x->y, w->capacity, &h1, &h2);
    CDCell* y = &w->cells[h1];
    if (y == x) y = &w->cells[h2];
    if (!list_empty(&y->objects) && !displace(w, y, f, depth + 1)) return false;
    y->x = x->x;
    y->y = x->y;
    list_move_all(&y->objects, &x->objects);
    return true;
}

void grow(CDWorld* w);

// Places a non-empty cell of a former table into the current one.
void place_cell(CDWorld* w, CDCell* src) {
    for (;;) {
        uint32_t h1, h2;
        coldet_cell_hash(src->x, src->y, w->capacity, &h1, &h2);
        CDCell* first = &w->cells[h1];
        CDCell* target = list_empty(&first->objects) ? first : &w->cells[h2];
        if (list_empty(&target->objects)) {
            target->x = src->x;
            target->y = src->y;
            list_move_all(&target->objects, &src->objects);
            return;
        }
        if (displace(w, first, target, 0)) {
            first->x = src->x;
            first->y = src->y;
            list_move_all(&first->objects, &src->objects);
            return;
        }
        log_warning("_coldet_hashmap_insert_cell triggered table resize!");
        grow(w);
    }
}

void grow(CDWorld* w) {
    uint32_t k = 0;
    while (k < CD_CAPACITY_COUNT && cd_capacities[k] != w->capacity) ++k;
    if (k + 1 >= CD_CAPACITY_COUNT)
        fatal_error("Collision world cell table cannot grow past %u slots (%u cells)", w->capacity, w->occupied);
    CDCell* old = w->cells;
    uint32_t old_capacity = w->capacity;
    w->capacity = cd_capacities[k + 1];
    w->cells = alloc_table(w->capacity);
    // A failed displacement inside place_cell grows again; the cells still
    // waiting here stay in old, which only this call frees.
    for (uint32_t i = 0; i < old_capacity; ++i)
        if (!list_empty(&old[i].objects)) place_cell(w, &old[i]);
    MEM_FREE(old);
}

void claim(CDWorld* w, CDCell* slot, int32_t x, int32_t y, CDObj* o) {
    w->occupied += 1;
    slot->x = x;
    slot->y = y;
    list_push_back(&slot->objects, &o->link);
    if (w->occupied >= (w->capacity * 3) / 4) grow(w);
}

inline Vec2 min_corner(const CDObj* o) {
    if (o->kind == CD_CIRCLE) return Vec2{o->pos.x - o->size[0], o->pos.y - o->size[0]};
    return o->pos;
}

// Brings one coordinate of an object into the first period of a wrapped
// axis (pos, with m its min corner on that axis) and gives the cell the
// shifted corner lies in. Rounding can leave the shifted corner just outside
// the period or in the next cell; the corner's own cell decides, after at
// most two more whole-extent shifts. Huge and NaN positions, which no shift
// changes, keep the wrapped cell of their clamped coordinate.
int32_t wrap_into_period(float* pos, float m, float extent, float cs) {
    const int32_t n = cells_across(extent, cs);
    float s;
    const int32_t wrapped = wrap_coord(floor_coord(m, cs), n, extent, &s);
    for (int i = 0; i < 3; ++i) {
        m -= s;
        *pos -= s;
        int32_t c = floor_coord(m, cs);
        if (c >= 0 && c < n) return c;
        s = c < 0 ? -extent : extent;
    }
    return wrapped;
}

// Cell of the object's min corner, wrapped; the object's pos is brought
// into the first period of each wrapped axis at the same time.
CDCellRef object_cell(CDWorld* w, CDObj* o) {
    Vec2 m = min_corner(o);
    CDCellRef c{floor_coord(m.x, w->cell_size), floor_coord(m.y, w->cell_size)};
    if (w->wrap_x) c.x = wrap_into_period(&o->pos.x, m.x, w->width, w->cell_size);
    if (w->wrap_y) c.y = wrap_into_period(&o->pos.y, m.y, w->height, w->cell_size);
    return c;
}

CDCellRef cell_of(const CDWorld* w, Vec2 p) {
    return CDCellRef{floor_coord(p.x, w->cell_size), floor_coord(p.y, w->cell_size)};
}

void insert_object(CDWorld* w, CDObj* o) {
    CDCellRef c = object_cell(w, o);
    for (;;) {
        uint32_t h1, h2;
        coldet_cell_hash(c.x, c.y, w->capacity, &h1, &h2);
        CDCell* a = &w->cells[h2];
        CDCell* b = &w->cells[h1];
        CDCell* p = holds(a, c.x, c.y) ? a : b;
        if (list_empty(&p->objects)) {
            claim(w, p, c.x, c.y, o);
            return;
        }
        if (holds(p, c.x, c.y)) {
            list_push_back(&p->objects, &o->link);
            return;
        }
        CDCell* q = (p == a) ? b : a;
        if (list_empty(&q->objects)) {
            claim(w, q, c.x, c.y, o);
            return;
        }
        if (displace(w, q, p, 0)) {
            claim(w, q, c.x, c.y, o);
            return;
        }
        grow(w);
    }
}

CDCell* lookup_raw(CDWorld* w, int32_t x, int32_t y) {
    uint32_t h1, h2;
    coldet_cell_hash(x, y, w->capacity, &h1, &h2);
    CDCell* c = &w->cells[h1];
    if (holds(c, x, y) && !list_empty(&c->objects)) return c;
    c = &w->cells[h2];
    if (holds(c, x, y) && !list_empty(&c->objects)) return c;
    return nullptr;
}

void release_object(CDWorld* w, CDObj* o) {
    bool emptied = unlink_was_last(&o->link);
    if (emptied && !o->queued) w->occupied -= 1;
    mempool_free(&w->objects, o);
}

void release_all(CDWorld* w) {
    mempool_drop(&w->objects);
    MEM_FREE(w->cells);
    w->cells = nullptr;
    w->capacity = 0;
    w->occupied = 0;
    w->dead = nullptr;
    w->closing = false;
    list_init(&w->pending);
    list_init(&w->deferred);
}

void pass_begin(CDWorld* w) { w->busy += 1; }

// Ends a pass; the outermost one releases the objects removed during it,
// inserts the objects created during it and carries out a close.
void pass_end(CDWorld* w) {
    if (--w->busy) return;
    while (CDObj* o = w->dead) {
        w->dead = o->next_dead;
        release_object(w, o);
    }
    if (w->closing) {
        release_all(w);
        return;
    }
    while (!list_empty(&w->deferred)) {
        CDObj* o = obj_of(list_pop_front(&w->deferred));
        o->queued = false;
        insert_object(w, o);
    }
}

CDObj* new_object(CDWorld* w, CDObjKind kind, Vec2 pos, float s0, float s1, uint32_t mask, uint64_t user) {
    CDObj* o = static_cast<CDObj*>(mempool_alloc(&w->objects));
    memset(static_cast<void*>(o), 0, sizeof *o);
    o->kind = kind;
    o->mask = mask;
    o->pos = pos;
    o->size[0] = s0;
    o->size[1] = s1;
    o->user = user;
    if (w->busy) {
        o->queued = true;
        list_push_back(&w->deferred, &o->link);
    } else {
        insert_object(w, o);
    }
    return o;
}

inline Rect box_rect(const CDObj* o, float sx, float sy) {
    float x = o->pos.x + sx, y = o->pos.y + sy;
    return Rect{x, y, x + o->size[0], y + o->size[1]};
}

// Overlap of a (with its pos moved by -(ax, ay)) and b; touching counts.
bool overlap(const CDObj* a, float ax, float ay, const CDObj* b) {
    if (a->kind == CD_CIRCLE && b->kind == CD_CIRCLE) {
        float dx = (a->pos.x - ax) - b->pos.x, dy = (a->pos.y - ay) - b->pos.y;
        float r = a->size[0] + b->size[0];
        return r * r >= dx * dx + dy * dy;
    }
    if (a->kind == CD_AABB && b->kind == CD_AABB) return rect_rect_collision(box_rect(a, -ax, -ay), box_rect(b, 0, 0));
    if (a->kind == CD_CIRCLE)
        return rect_circle_collision(box_rect(b, 0, 0), Vec2{a->pos.x - ax, a->pos.y - ay}, a->size[0]);
    return rect_circle_collision(box_rect(a, -ax, -ay), b->pos, b->size[0]);
}

// Object o (moved by (sx, sy)) against a query circle.
bool hits_circle(const CDObj* o, float sx, float sy, Vec2 c, float r) {
    if (o->kind == CD_CIRCLE) {
        float dx = o->pos.x + sx - c.x, dy = o->pos.y + sy - c.y;
        float rr = o->size[0] + r;
        return rr * rr >= dx * dx + dy * dy;
    }
    return rect_circle_collision(box_rect(o, sx, sy), c, r);
}

bool hits_rect(const CDObj* o, float sx, float sy, const Rect& r) {
    if (o->kind == CD_CIRCLE) return rect_circle_collision(r, Vec2{o->pos.x + sx, o->pos.y + sy}, o->size[0]);
    return rect_rect_collision(box_rect(o, sx, sy), r);
}

struct Neighbour {
    CDCell* cell;
    float sx, sy;
};

void test_against(const CDWorld* w, CDObj* a, const Neighbour& nb, CDPairFn fn, void* ctx) {
    if (!nb.cell) return;
    ListHead* head = &nb.cell->objects;
    for (ListHead* n = head->next; n != head && !a->dead && !w->closing; n = n->next) {
        CDObj* b = obj_of(n);
        if (b->dead || (uintptr_t)b <= (uintptr_t)a) continue;
        if (!(a->mask & b->mask)) continue;
        if (overlap(a, nb.sx, nb.sy, b) && fn) fn(a, b, ctx);
    }
}

struct CastState {
    Vec2 a, b;
    uint32_t mask;
    CDObj* best;
    float best_d;
    Vec2 contact;
};

void cast_cell(CDWorld* w, int64_t x, int64_t y, CastState* st) {
    float sx, sy;
    CDCell* cell = coldet_find_cell(w, (int32_t)x, (int32_t)y, &sx, &sy);
    if (!cell) return;
    ListHead* head = &cell->objects;
    for (ListHead* n = head->next; n != head; n = n->next) {
        CDObj* o = obj_of(n);
        if (o->dead || !(o->mask & st->mask)) continue;
        Vec2 q = o->kind == CD_CIRCLE ? circle_raycast(Vec2{o->pos.x + sx, o->pos.y + sy}, o->size[0], st->a, st->b)
                                      : rect_raycast(box_rect(o, sx, sy), st->a, st->b);
        if (q.x == st->b.x && q.y == st->b.y) continue;
        float dx = q.x - st->a.x, dy = q.y - st->a.y;
        float d = dx * dx + dy * dy;
        if (d < st->best_d) {
            st->best = o;
            st->best_d = d;
            st->contact = q;
        }
    }
}

}  // namespace

void coldet_cell_hash(int32_t x, int32_t y, uint32_t capacity, uint32_t* first, uint32_t* second) {
    uint32_t a = mix((uint32_t)x * 0x192CFCE9u + 0x46431B67u);
    uint32_t s = mix(a + (uint32_t)y * 0x7758F499u);
    *first = mix(s) % capacity;
    *second = mix(s + 0x24ABD7ABu) % capacity;
}

CDCellRef coldet_cell_of_point(const CDWorld* world, Vec2 p) {
    return CDCellRef{coord_of(p.x, world->cell_size), coord_of(p.y, world->cell_size)};
}

CDCell* coldet_find_cell(CDWorld* w, int32_t x, int32_t y, float* sx, float* sy) {
    *sx = 0;
    *sy = 0;
    if (w->wrap_x) x = wrap_coord(x, cells_across(w->width, w->cell_size), w->width, sx);
    if (w->wrap_y) y = wrap_coord(y, cells_across(w->height, w->cell_size), w->height, sy);
    return lookup_raw(w, x, y);
}

void coldet_grow(CDWorld* world) { grow(world); }

void coldet_init(CDWorld* world, float cell_size) { coldet_init_ex(world, false, false, cell_size, 0, 0); }

// On a wrapped axis whose extent is not a whole number of cells the cell
// size is adjusted to extent / (cells - 1). False when that leaves no cell
// across the axis (an extent below two cells), instead of dividing by zero.
static bool adjust_cell_size(float extent, float* cell_size) {
    float r = extent / *cell_size;
    float w = truncf(r);
    float f = r - w;
    if (fabsf(f) > 0.001f) {
        if (!(w - 1 >= 1)) return false;
        *cell_size = extent / (w - 1);
    }
    return true;
}

// A wrapped axis holds a whole number of cells, from 1 to COORD_LIMIT (cell
// coordinates beyond it are clamped, so a finer grid would fold onto itself).
static bool whole_cells(float extent, float cell_size) {
    float r = extent / cell_size;
    return fabsf(r - roundf(r)) <= 0.001f && roundf(r) >= 1 && r <= COORD_LIMIT;
}

// Both axes are adjusted first, then both checked with the final size: the
// second axis's adjustment can leave the first without a whole cell.
static bool world_cell_size(bool wrap_x, bool wrap_y, float width, float height, float* cell_size) {
    if (!(*cell_size > 0) || !std::isfinite(*cell_size)) return false;
    if (wrap_x && !(std::isfinite(width) && adjust_cell_size(width, cell_size))) return false;
    if (wrap_y && !(std::isfinite(height) && adjust_cell_size(height, cell_size))) return false;
    return (!wrap_x || whole_cells(width, *cell_size)) && (!wrap_y || whole_cells(height, *cell_size));
}

bool coldet_params_valid(bool wrap_x, bool wrap_y, float cell_size, float width, float height) {
    return world_cell_size(wrap_x, wrap_y, width, height, &cell_size);
}

void coldet_init_ex(CDWorld* w, bool wrap_x, bool wrap_y, float cell_size, float width, float height) {
    float requested = cell_size;
    if (!world_cell_size(wrap_x, wrap_y, width, height, &cell_size))
        fatal_error(
            "Collision world of extent %f x %f cannot hold cells of %f (the cell size must be positive and "
            "divide each wrapped extent into 1 to 2^30 whole cells)",
            width, height, requested);
    w->cell_size = cell_size;
    w->wrap_x = wrap_x;
    w->wrap_y = wrap_y;
    w->width = width;
    w->height = height;
    mempool_init(&w->objects, sizeof(CDObj));
    list_init(&w->pending);
    list_init(&w->deferred);
    w->busy = 0;
    w->dead = nullptr;
    w->closing = false;
    w->occupied = 0;
    w->capacity = START_CAPACITY;
    w->cells = alloc_table(START_CAPACITY);
}

bool coldet_is_open(const CDWorld* world) { return world->cells != nullptr && !world->closing; }

void coldet_close(CDWorld* w) {
    if (!w->cells || w->closing) return;
    if (w->busy) {
        w->closing = true;
        return;
    }
    release_all(w);
}

CDObj* coldet_new_circle(CDWorld* w, Vec2 centre, float radius, uint32_t mask, uint64_t user) {
    return new_object(w, CD_CIRCLE, centre, radius, 0, mask, user);
}

CDObj* coldet_new_aabb(CDWorld* w, const Rect& r, uint32_t mask, uint64_t user) {
    return new_object(w, CD_AABB, Vec2{r.left, r.top}, r.right - r.left, r.bottom - r.top, mask, user);
}

void coldet_remove(CDWorld* w, CDObj* o) {
    if (o->dead) return;
    if (w->busy) {
        o->dead = true;
        o->next_dead = w->dead;
        w->dead = o;
        return;
    }
    release_object(w, o);
}

namespace {

inline int64_t floor_div(int64_t a, int64_t n) { return a >= 0 ? a / n : -((-a + n - 1) / n); }

// Candidates along one axis for a stored cell coordinate c: the query-space
// coordinates in [lo, hi] that wrap to c, with their shifts.
template <typename Fn>
void axis_copies(bool wrap, int32_t c, int64_t lo, int64_t hi, float extent, float cell_size, Fn fn) {
    if (!wrap) {
        if (lo <= c && c <= hi) fn((int64_t)c, 0.0f);
        return;
    }
    int64_t n = cells_across(extent, cell_size);
    for (int64_t k = -floor_div(c - lo, n); c + k * n <= hi; ++k)
        if (c + k * n >= lo) fn(c + k * n, (float)k * extent);
}

// One axis of a query's range of cells. On a wrapped axis a range longer
// than the period is cut to the period's cells [0, n): each stored cell is
// then met once, and of each object the copy nearest the query's centre is
// tested (the nearest copy along an axis is the only one that can touch
// when any does), so an object is reported once however large the query.
struct Span {
    int64_t lo, hi;
    bool period;
};

Span span_of(bool wrap, int64_t lo, int64_t hi, float extent, float cell_size) {
    if (wrap) {
        int64_t n = cells_across(extent, cell_size);
        if (hi - lo + 1 > n) return Span{0, n - 1, true};
    }
    return Span{lo, hi, false};
}

// The shift that brings an object whose centre is at o nearest to q on an
// axis of the given extent; 0 when q is not a finite position (an infinite
// query reaches every copy).
inline float nearest_shift(float o, float q, float extent) {
    float s = roundf((q - o) / extent) * extent;
    return std::isfinite(s) ? s : 0.0f;
}

// The shift of the copy of o to test against a query centred at q.
Vec2 copy_shift(const CDWorld* w, const CDObj* o, const Span& xs, const Span& ys, float sx, float sy, Vec2 q) {
    bool circle = o->kind == CD_CIRCLE;
    if (xs.period) sx = nearest_shift(circle ? o->pos.x : o->pos.x + o->size[0] * 0.5f, q.x, w->width);
    if (ys.period) sy = nearest_shift(circle ? o->pos.y : o->pos.y + o->size[1] * 0.5f, q.y, w->height);
    return Vec2{sx, sy};
}

// Calls visit(cell, x, y, sx, sy) for every existing cell of the range
// xs x ys, row by row. A range with more cells than the table has slots
// walks the table instead (in slot order), so that a huge query costs the
// table's size rather than the area it covers.
template <typename Visit> void for_cells_in(CDWorld* w, const Span& xs, const Span& ys, Visit visit) {
    const int64_t x0 = xs.lo, x1 = xs.hi, y0 = ys.lo, y1 = ys.hi;
    if (x1 < x0 || y1 < y0) return;
    uint64_t area = (uint64_t)(x1 - x0 + 1) * (uint64_t)(y1 - y0 + 1);
    if (area <= 2ull * w->capacity) {
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) {
                float sx, sy;
                if (CDCell* cell = coldet_find_cell(w, (int32_t)x, (int32_t)y, &sx, &sy)) visit(cell, x, y, sx, sy);
            }
        return;
    }
    for (uint32_t i = 0; i < w->capacity; ++i) {
        CDCell* cell = &w->cells[i];
        if (list_empty(&cell->objects)) continue;
        axis_copies(w->wrap_y, cell->y, y0, y1, w->height, w->cell_size, [&](int64_t y, float sy) {
            axis_copies(w->wrap_x, cell->x, x0, x1, w->width, w->cell_size,
                        [&](int64_t x, float sx) { visit(cell, x, y, sx, sy); });
        });
    }
}

// The spans of the cells a query from corner a to corner b searches: one
// cell more up and left, where objects reaching into the range are filed.
void query_spans(const CDWorld* w, Vec2 a, Vec2 b, Span* xs, Span* ys) {
    CDCellRef c0 = cell_of(w, a), c1 = cell_of(w, b);
    *xs = span_of(w->wrap_x, (int64_t)c0.x - 1, c1.x, w->width, w->cell_size);
    *ys = span_of(w->wrap_y, (int64_t)c0.y - 1, c1.y, w->height, w->cell_size);
}

}  // namespace

uint32_t coldet_query_circle(CDWorld* w, Vec2 c, float r, uint32_t mask, CDQueryFn fn, void* ctx) {
    if (!w->cells) return 0;
    const float cs = w->cell_size;
    Span xs, ys;
    query_spans(w, Vec2{c.x - r, c.y - r}, Vec2{c.x + r, c.y + r}, &xs, &ys);
    const bool big = r - cs > 2 * cs && !xs.period && !ys.period;
    uint32_t count = 0;
    pass_begin(w);
    for_cells_in(w, xs, ys, [&](CDCell* cell, int64_t x, int64_t y, float sx, float sy) {
        bool whole =
            big && circle_contains_rect(Rect{(float)x * cs, (float)y * cs, (float)(x + 1) * cs, (float)(y + 1) * cs}, c,
                                        r - cs);
        ListHead* head = &cell->objects;
        for (ListHead* n = head->next; n != head; n = n->next) {
            CDObj* o = obj_of(n);
            if (o->dead || !(o->mask & mask)) continue;
            Vec2 s = copy_shift(w, o, xs, ys, sx, sy, c);
            if (!whole && !hits_circle(o, s.x, s.y, c, r)) continue;
            if (fn) fn(o, ctx);
            count += 1;
        }
    });
    pass_end(w);
    return count;
}

uint32_t coldet_query_aabb(CDWorld* w, const Rect& rect, uint32_t mask, CDQueryFn fn, void* ctx) {
    if (!w->cells) return 0;
    Span xs, ys;
    query_spans(w, Vec2{rect.left, rect.top}, Vec2{rect.right, rect.bottom}, &xs, &ys);
    // Cells strictly inside the rect's cells hold only objects inside it.
    CDCellRef c0 = cell_of(w, Vec2{rect.left, rect.top}), c1 = cell_of(w, Vec2{rect.right, rect.bottom});
    const bool inner = !xs.period && !ys.period;
    const Vec2 centre{(rect.left + rect.right) * 0.5f, (rect.top + rect.bottom) * 0.5f};
    uint32_t count = 0;
    pass_begin(w);
    for_cells_in(w, xs, ys, [&](CDCell* cell, int64_t x, int64_t y, float sx, float sy) {
        bool whole = inner && c0.x < x && x < c1.x && c0.y < y && y < c1.y;
        ListHead* head = &cell->objects;
        for (ListHead* n = head->next; n != head; n = n->next) {
            CDObj* o = obj_of(n);
            if (o->dead || !(o->mask & mask)) continue;
            Vec2 s = copy_shift(w, o, xs, ys, sx, sy, centre);
            if (!whole && !hits_rect(o, s.x, s.y, rect)) continue;
            if (fn) fn(o, ctx);
            count += 1;
        }
    });
    pass_end(w);
    return count;
}

CDObj* coldet_cast_segment(CDWorld* w, Vec2 a, Vec2 b, uint32_t mask, Vec2* contact) {
    if (!w->cells) return nullptr;
    const float cs = w->cell_size;
    // A segment without a direction, or with an end the grid cannot address,
    // hits nothing (the walk below would not end).
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return nullptr;
    const float lim = COORD_LIMIT * cs;
    if (fabsf(a.x) >= lim || fabsf(a.y) >= lim || fabsf(b.x) >= lim || fabsf(b.y) >= lim) return nullptr;
    float dx = b.x - a.x, dy = b.y - a.y;
    float len = sqrtf(dx * dx + dy * dy);
    if (!(len > 0)) return nullptr;
    Vec2 u{dx / len, dy / len};

    CDCellRef c = cell_of(w, a);
    int64_t cx = c.x, cy = c.y;
    float tdx = cs * sqrtf((u.y / u.x) * (u.y / u.x) + 1);
    float tdy = cs * sqrtf((u.x / u.y) * (u.x / u.y) + 1);
    int step_x = u.x >= 0 ? 1 : -1;
    int step_y = u.y >= 0 ? 1 : -1;
    float tmx = step_x > 0 ? fabsf((float)(cx + 1) * cs - a.x) * tdx / cs : fabsf(a.x - (float)cx * cs) * tdx / cs;
    float tmy = step_y > 0 ? fabsf((float)(cy + 1) * cs - a.y) * tdy / cs : fabsf(a.y - (float)cy * cs) * tdy / cs;

    CastState st{a, b, mask, nullptr, 3.4028235e38f, Vec2{0, 0}};
    pass_begin(w);
    cast_cell(w, cx - 1, cy - 1, &st);
    cast_cell(w, cx, cy - 1, &st);
    cast_cell(w, cx - 1, cy, &st);
    cast_cell(w, cx, cy, &st);
    // Every step crosses one cell border; the walk never needs more steps
    // than the borders between the two ends.
    double steps_left = floor(fabs((double)dx) / cs) + floor(fabs((double)dy) / cs) + 4;
    Vec2 p = a;
    while (!st.best && steps_left-- > 0) {
        if (tmx < tmy) {
            float border = (float)(step_x > 0 ? cx + 1 : cx) * cs;
            cx += step_x;
            int64_t column = step_x > 0 ? cx : cx - 1;
            cast_cell(w, column, cy - 1, &st);
            cast_cell(w, column, cy, &st);
            tmx += tdx;
            p.y += (border - p.x) * u.y / u.x;
            p.x = border;
            if (step_x > 0 ? p.x > b.x : p.x < b.x) break;
        } else {
            float border = (float)(step_y > 0 ? cy + 1 : cy) * cs;
            cy += step_y;
            int64_t row = step_y > 0 ? cy : cy - 1;
            cast_cell(w, cx - 1, row, &st);
            cast_cell(w, cx, row, &st);
            tmy += tdy;
            p.x += (border - p.y) * u.x / u.y;
            p.y = border;
            if (step_y > 0 ? p.y > b.y : p.y < b.y) break;
        }
    }
    pass_end(w);
    if (st.best && contact) *contact = st.contact;
    return st.best;
}

void coldet_process(CDWorld* w, CDPairFn fn, void* ctx) {
    if (!w->cells) return;
    if (w->busy) {
        // The cell lists are being walked by the pass that called back here.
        log_warning("coldet_process called from a callback of the same world; ignored");
        return;
    }
    // Movement: objects whose cell changed (or that were set directly) wait
    // in pending.
    for (uint32_t i = 0; i < w->capacity; ++i) {
        ListHead* head = &w->cells[i].objects;
        for (ListHead *n = head->next, *next; n != head; n = next) {
            next = n->next;
            CDObj* o = obj_of(n);
            if (!o->dirty && o->offset.x == 0 && o->offset.y == 0) continue;
            CDCellRef before = object_cell(w, o);
            o->pos.x += o->offset.x;
            o->pos.y += o->offset.y;
            CDCellRef after = object_cell(w, o);
            o->offset = Vec2{0, 0};
            if (o->dirty || before.x != after.x || before.y != after.y) {
                o->dirty = false;
                if (unlink_was_last(n)) w->occupied -= 1;
                list_push_back(&w->pending, n);
            }
        }
    }
    while (!list_empty(&w->pending)) insert_object(w, obj_of(list_pop_front(&w->pending)));

    // Pairs: each object against its own cell, the cells up and to the left,
    // and the cells right and down that it reaches into.
    if (!fn) return;
    const float cs = w->cell_size;
    pass_begin(w);
    for (uint32_t i = 0; i < w->capacity && !w->closing; ++i) {
        CDCell* cell = &w->cells[i];
        if (list_empty(&cell->objects)) continue;
        const int32_t cx = cell->x, cy = cell->y;
        static const int8_t OFF[8][2] = {{-1, -1}, {0, -1}, {-1, 0}, {1, -1}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
        Neighbour nb[8];
        for (int k = 0; k < 8; ++k)
            nb[k].cell = coldet_find_cell(w, cx + OFF[k][0], cy + OFF[k][1], &nb[k].sx, &nb[k].sy);
        const Neighbour self{cell, 0, 0};
        ListHead* head = &cell->objects;
        for (ListHead* n = head->next; n != head && !w->closing; n = n->next) {
            CDObj* a = obj_of(n);
            if (a->dead) continue;
            float m = a->pos.x - (float)cx * cs, q = a->pos.y - (float)cy * cs;
            float e = a->size[0], g = a->kind == CD_CIRCLE ? a->size[0] : a->size[1];
            bool right = cs <= m + e, down = cs <= q + g;
            test_against(w, a, self, fn, ctx);
            test_against(w, a, nb[0], fn, ctx);
            test_against(w, a, nb[1], fn, ctx);
            test_against(w, a, nb[2], fn, ctx);
            if (right) {
                test_against(w, a, nb[3], fn, ctx);
                test_against(w, a, nb[4], fn, ctx);
            }
            if (down) {
                test_against(w, a, nb[5], fn, ctx);
                test_against(w, a, nb[6], fn, ctx);
            }
            if (right && down) test_against(w, a, nb[7], fn, ctx);
        }
    }
    pass_end(w);
}

void coldet_for_each(CDWorld* w, CDQueryFn fn, void* ctx) {
    if (!w->cells) return;
    pass_begin(w);
    for (uint32_t i = 0; i < w->capacity; ++i) {
        ListHead* head = &w->cells[i].objects;
        for (ListHead* n = head->next; n != head; n = n->next)
            if (!obj_of(n)->dead) fn(obj_of(n), ctx);
    }
    for (ListHead* n = w->deferred.next; n != &w->deferred; n = n->next)
        if (!obj_of(n)->dead) fn(obj_of(n), ctx);
    pass_end(w);
}
