#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/memtrack.h"
#include "game/coldet.h"

namespace {

typedef std::pair<const CDObj*, const CDObj*> Pair;

struct World {
    CDWorld w;
    explicit World(float cell = 32) { coldet_init(&w, cell); }
    World(float cell, float width, float height) { coldet_init_ex(&w, width != 0, height != 0, cell, width, height); }
    ~World() { coldet_close(&w); }
    // A 1x1 box inside cell (x, y).
    CDObj* in_cell(int x, int y, uint32_t mask = ~0u) {
        float cs = w.cell_size;
        return coldet_new_aabb(&w, Rect{x * cs + 1, y * cs + 1, x * cs + 2, y * cs + 2}, mask, 0);
    }
    int slot_of(int x, int y) {
        for (uint32_t i = 0; i < w.capacity; ++i)
            if (w.cells[i].x == x && w.cells[i].y == y && !list_empty(&w.cells[i].objects)) return (int)i;
        return -1;
    }
    std::vector<Pair> pairs() {
        std::vector<Pair> out;
        coldet_process(&w, [](CDObj* a, CDObj* b, void* ctx) { static_cast<std::vector<Pair>*>(ctx)->push_back({a, b}); },
                       &out);
        return out;
    }
    std::vector<const CDObj*> query_circle(Vec2 c, float r, uint32_t mask = ~0u) {
        std::vector<const CDObj*> out;
        uint32_t n = coldet_query_circle(
            &w, c, r, mask, [](CDObj* o, void* ctx) { static_cast<std::vector<const CDObj*>*>(ctx)->push_back(o); }, &out);
        EXPECT_EQ(n, out.size());
        return out;
    }
    std::vector<const CDObj*> query_aabb(Rect r, uint32_t mask = ~0u) {
        std::vector<const CDObj*> out;
        uint32_t n = coldet_query_aabb(
            &w, r, mask, [](CDObj* o, void* ctx) { static_cast<std::vector<const CDObj*>*>(ctx)->push_back(o); }, &out);
        EXPECT_EQ(n, out.size());
        return out;
    }
};

uint32_t slot1(int x, int y, uint32_t cap) {
    uint32_t a, b;
    coldet_cell_hash(x, y, cap, &a, &b);
    return a;
}
uint32_t slot2(int x, int y, uint32_t cap) {
    uint32_t a, b;
    coldet_cell_hash(x, y, cap, &a, &b);
    return b;
}

// Overlap of two objects as plain geometry, with b moved by (dx, dy).
bool brute_overlap(const CDObj* a, const CDObj* b, float dx, float dy) {
    auto box = [](const CDObj* o, float sx, float sy) {
        return Rect{o->pos.x + sx, o->pos.y + sy, o->pos.x + sx + o->size[0], o->pos.y + sy + o->size[1]};
    };
    auto circle_box = [](Vec2 c, float r, Rect q) {
        float nx = std::clamp(c.x, q.left, q.right), ny = std::clamp(c.y, q.top, q.bottom);
        return (c.x - nx) * (c.x - nx) + (c.y - ny) * (c.y - ny) <= r * r;
    };
    Vec2 bp{b->pos.x + dx, b->pos.y + dy};
    if (a->kind == CD_CIRCLE && b->kind == CD_CIRCLE) {
        float ex = a->pos.x - bp.x, ey = a->pos.y - bp.y, r = a->size[0] + b->size[0];
        return ex * ex + ey * ey <= r * r;
    }
    if (a->kind == CD_AABB && b->kind == CD_AABB) {
        Rect p = box(a, 0, 0), q = box(b, dx, dy);
        return p.left <= q.right && q.left <= p.right && p.top <= q.bottom && q.top <= p.bottom;
    }
    if (a->kind == CD_CIRCLE) return circle_box(a->pos, a->size[0], box(b, dx, dy));
    return circle_box(bp, b->size[0], box(a, 0, 0));
}

// Every overlapping pair once, lower object first, counting the periods of
// a wrapped world.
std::set<Pair> brute_pairs(const std::vector<CDObj*>& objs, const CDWorld& w) {
    std::set<Pair> out;
    for (size_t i = 0; i < objs.size(); ++i)
        for (size_t j = 0; j < objs.size(); ++j) {
            const CDObj *a = objs[i], *b = objs[j];
            if (a >= b || !(a->mask & b->mask)) continue;
            bool hit = false;
            for (int kx = -1; kx <= 1 && !hit; ++kx)
                for (int ky = -1; ky <= 1 && !hit; ++ky) {
                    if ((kx && !w.wrap_x) || (ky && !w.wrap_y)) continue;
                    hit = brute_overlap(a, b, kx * w.width, ky * w.height);
                }
            if (hit) out.insert({a, b});
        }
    return out;
}

}  // namespace

TEST(ColdetCells, HashAndCellOfPoint) {
    struct {
        int x, y;
        uint32_t cap, first, second;
    } cases[] = {{0, 0, 61, 13, 60},
                 {1, 2, 61, 32, 53},
                 {-1, -1, 61, 27, 58},
                 {-7, 3, 127, 16, 90},
                 {123456, -654321, 1073741789, 555158807, 982890123}};
    for (auto& c : cases) {
        uint32_t a, b;
        coldet_cell_hash(c.x, c.y, c.cap, &a, &b);
        EXPECT_EQ(c.first, a) << c.x << "," << c.y;
        EXPECT_EQ(c.second, b) << c.x << "," << c.y;
    }
    World w(10);
    struct {
        float v;
        int cell;
    } points[] = {{0, 0}, {9.99f, 0}, {10, 1}, {25, 2}, {-0.5f, -1}, {-5, -1}, {-10, -2}, {-10.5f, -2}};
    for (auto& p : points) {
        EXPECT_EQ(p.cell, coldet_cell_of_point(&w.w, Vec2{p.v, 0}).x) << p.v;
        EXPECT_EQ(p.cell, coldet_cell_of_point(&w.w, Vec2{0, p.v}).y) << p.v;
    }
}

TEST(ColdetCells, TableGrowsWhenThe45thCellIsClaimed) {
    // 45 cells of row 0 whose first slots differ, so that none displaces.
    std::vector<int> xs;
    std::set<uint32_t> taken;
    for (int x = 0; xs.size() < 45; ++x)
        if (taken.insert(slot1(x, 0, 61)).second) xs.push_back(x);
    World w;
    for (int i = 0; i < 44; ++i) w.in_cell(xs[i], 0);
    EXPECT_EQ(61u, w.w.capacity);
    EXPECT_EQ(44u, w.w.occupied);
    w.in_cell(xs[3], 0);  // an existing cell claims nothing
    EXPECT_EQ(61u, w.w.capacity);
    w.in_cell(xs[44], 0);
    EXPECT_EQ(127u, w.w.capacity);
    EXPECT_EQ(45u, w.w.occupied);
    for (int x : xs) EXPECT_GE(w.slot_of(x, 0), 0) << x;
    // Forced growth keeps every cell and its objects.
    coldet_grow(&w.w);
    EXPECT_GE(w.w.capacity, 251u);  // rehashing may have to grow once more
    EXPECT_EQ(45u, w.w.occupied);
    for (int x : xs) EXPECT_GE(w.slot_of(x, 0), 0) << x;
    EXPECT_EQ(46u, w.query_aabb(Rect{0, 0, (float)(xs.back() + 1) * 32, 10}).size());
}

TEST(ColdetCells, NewCellDisplacesTheOccupantOfItsSecondSlot) {
    // X takes its first slot s; V takes its first slot v. Z's first slot is s
    // and its second v, so V must move to its own second slot.
    World w;
    const uint32_t cap = 61, s = slot1(0, 0, cap);
    int vx = 0, vy = 0, zx = 0, zy = 0;
    bool found = false;
    for (int y = -60; y < 60 && !found; ++y)
        for (int x = 1; x < 200 && !found; ++x) {
            uint32_t v = slot1(x, y, cap), v2 = slot2(x, y, cap);
            if (v == s || v2 == s || v2 == v) continue;
            for (int zy2 = -80; zy2 < 80 && !found; ++zy2)
                for (int zx2 = -80; zx2 < 0 && !found; ++zx2)
                    if (slot1(zx2, zy2, cap) == s && slot2(zx2, zy2, cap) == v) {
                        vx = x, vy = y, zx = zx2, zy = zy2;
                        found = true;
                    }
        }
    ASSERT_TRUE(found);
    w.in_cell(0, 0);
    CDObj* vo = w.in_cell(vx, vy);
    EXPECT_EQ((int)slot1(vx, vy, cap), w.slot_of(vx, vy));
    w.in_cell(zx, zy);
    EXPECT_EQ(61u, w.w.capacity);
    EXPECT_EQ((int)s, w.slot_of(0, 0));
    EXPECT_EQ((int)slot2(vx, vy, cap), w.slot_of(vx, vy));
    EXPECT_EQ((int)slot1(vx, vy, cap) /* v */, w.slot_of(zx, zy));
    // The moved cell kept its list.
    EXPECT_EQ(&vo->link, w.w.cells[w.slot_of(vx, vy)].objects.next);
    EXPECT_EQ(1u, w.query_circle(Vec2{vx * 32 + 1.5f, vy * 32 + 1.5f}, 1).size());
}

TEST(ColdetCells, FailedDisplacementGrowsTheTable) {
    // W sits in q and has s as its other slot; Z wants s or q: W cannot move
    // without taking X's slot, so the table grows although it is nearly empty.
    World w;
    const uint32_t cap = 61, s = slot1(0, 0, cap);
    int wx = 0, wy = 0, zx = 0, zy = 0;
    bool found = false;
    for (int y = -100; y < 100 && !found; ++y)
        for (int x = 1; x < 100 && !found; ++x) {
            if (slot2(x, y, cap) != s || slot1(x, y, cap) == s) continue;
            uint32_t q = slot1(x, y, cap);
            for (int zy2 = -120; zy2 < 120 && !found; ++zy2)
                for (int zx2 = -120; zx2 < 0 && !found; ++zx2)
                    if (slot1(zx2, zy2, cap) == s && slot2(zx2, zy2, cap) == q) {
                        wx = x, wy = y, zx = zx2, zy = zy2;
                        found = true;
                    }
        }
    ASSERT_TRUE(found);
    w.in_cell(0, 0);
    w.in_cell(wx, wy);
    EXPECT_EQ(61u, w.w.capacity);
    w.in_cell(zx, zy);
    EXPECT_EQ(127u, w.w.capacity);
    EXPECT_EQ(3u, w.w.occupied);
    EXPECT_GE(w.slot_of(0, 0), 0);
    EXPECT_GE(w.slot_of(wx, wy), 0);
    EXPECT_GE(w.slot_of(zx, zy), 0);
}

TEST(ColdetCells, GrowingPastTheLastCapacityIsFatal) {
    World w;
    w.w.capacity = cd_capacities[CD_CAPACITY_COUNT - 1];
    EXPECT_EXIT(coldet_grow(&w.w), testing::ExitedWithCode(1), "cannot grow past 1073741789 slots");
    w.w.capacity = 61;
}

TEST(ColdetWorld, WrapAdjustsTheCellSize) {
    World a(30, 100, 100);
    EXPECT_FLOAT_EQ(50, a.w.cell_size);
    World b(32, 320, 0);
    EXPECT_FLOAT_EQ(32, b.w.cell_size);
    EXPECT_TRUE(b.w.wrap_x);
    EXPECT_FALSE(b.w.wrap_y);
    // An extent below two cells that is not a whole number of them leaves no
    // cell size to adjust to.
    CDWorld c;
    EXPECT_FALSE(coldet_params_valid(true, false, 30, 40, 0));
    EXPECT_FALSE(coldet_params_valid(false, true, 30, 0, 20));
    EXPECT_TRUE(coldet_params_valid(true, false, 30, 60, 0));
    EXPECT_FALSE(coldet_params_valid(false, false, 0, 0, 0));
    EXPECT_FALSE(coldet_params_valid(false, false, NAN, 0, 0));
    EXPECT_EXIT(coldet_init_ex(&c, true, false, 30, 40, 0), testing::ExitedWithCode(1), "cannot hold cells of 30");
    EXPECT_EXIT(coldet_init(&c, -1), testing::ExitedWithCode(1), "cannot hold cells");
    // Both wrapped extents must hold whole cells of the final size: the
    // second axis's adjustment (169.5 / 1) leaves none across the first,
    // and more than 2^30 cells across cannot be addressed.
    struct Case {
        float cell, width, height;
        bool valid;
    } cases[] = {
        {32, 81.666f, 169.5f, false}, {32, 320, 100, false}, {1e-7f, 640, 0, false}, {1e-7f, 0, 640, false},
        {32, 320, 240, true},         {32, 640, 480, true},  {1, 1e9f, 0, true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.valid, coldet_params_valid(k.width != 0, k.height != 0, k.cell, k.width, k.height))
            << k.cell << " " << k.width << " " << k.height;
}

// A query larger than a wrapped world's period reports every object it
// touches once, and an infinite one ends.
TEST(ColdetQueries, QueriesBeyondThePeriodReportEachObjectOnce) {
    for (auto [width, height] : {std::pair<float, float>{96, 128}, {96, 0}, {0, 128}}) {
        World w(32, width, height);
        CDObj* a = coldet_new_circle(&w.w, Vec2{10, 10}, 4, ~0u, 1);
        CDObj* b = coldet_new_aabb(&w.w, Rect{60, 50, 70, 60}, ~0u, 2);
        for (float r : {1e6f, INFINITY, 150.0f})
            EXPECT_EQ(2u, w.query_circle(Vec2{0, 0}, r).size()) << width << "x" << height << " r " << r;
        EXPECT_EQ(2u, w.query_aabb(Rect{-1e6f, -1e6f, 1e6f, 1e6f}).size());
        EXPECT_EQ(2u, w.query_aabb(Rect{-INFINITY, -INFINITY, INFINITY, INFINITY}).size());
        // Near a copy across the seam, far from the object itself.
        std::vector<const CDObj*> got = w.query_circle(Vec2{10 + 3 * width, 10 + 5 * height}, 5);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(a, got[0]);
        // A rect wider than the period along a wrapped axis only.
        Rect band = width ? Rect{-500, 52, 500, 55} : Rect{62, -500, 65, 500};
        got = w.query_aabb(band);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(b, got[0]);
        EXPECT_EQ(0u, w.query_aabb(width ? Rect{-500, 30, 500, 40} : Rect{30, -500, 40, 500}).size());
    }
}

TEST(ColdetPairs, EachPairOnceLowerFirstWithMasks) {
    World w;
    CDObj* a = coldet_new_circle(&w.w, Vec2{10, 10}, 5, 1, 0);
    CDObj* b = coldet_new_circle(&w.w, Vec2{20, 10}, 5, 3, 0);     // touches a exactly
    CDObj* c = coldet_new_aabb(&w.w, Rect{24, 0, 40, 12}, 2, 0);   // overlaps b, not a (mask)
    CDObj* d = coldet_new_aabb(&w.w, Rect{40, 0, 50, 8}, 2, 0);    // shares an edge with c
    CDObj* e = coldet_new_circle(&w.w, Vec2{100, 100}, 5, ~0u, 0);  // alone
    (void)e;
    auto lo = [](CDObj* x, CDObj* y) { return x < y ? Pair{x, y} : Pair{y, x}; };
    std::vector<Pair> got = w.pairs();
    std::set<Pair> want = {lo(a, b), lo(b, c), lo(c, d)};
    EXPECT_EQ(want, std::set<Pair>(got.begin(), got.end()));
    EXPECT_EQ(want.size(), got.size());
    for (auto& p : got) EXPECT_LT(p.first, p.second);
    // Same again on the next process.
    EXPECT_EQ(3u, w.pairs().size());
    c->mask = 4;
    EXPECT_EQ(1u, w.pairs().size());
}

TEST(ColdetPairs, MovementAndDirectChanges) {
    World w;
    CDObj* a = coldet_new_circle(&w.w, Vec2{10, 10}, 4, ~0u, 0);
    CDObj* b = coldet_new_circle(&w.w, Vec2{200, 10}, 4, ~0u, 0);
    a->offset = Vec2{500, 0};
    a->offset = Vec2{188, 0};  // a second request replaces the first
    EXPECT_EQ(1u, w.pairs().size());
    EXPECT_FLOAT_EQ(198, a->pos.x);
    EXPECT_FLOAT_EQ(0, a->offset.x);
    EXPECT_EQ(1u, w.query_circle(Vec2{194, 10}, 0.5f).size());
    EXPECT_EQ(0u, w.query_circle(Vec2{10, 10}, 1).size());
    // A direct change is seen by queries at once but the object stays in its
    // old cell until the next process.
    b->pos = Vec2{600, 600};
    b->dirty = true;
    EXPECT_EQ(0u, w.query_circle(Vec2{600, 600}, 1).size());
    EXPECT_EQ(0u, w.pairs().size());
    EXPECT_EQ(1u, w.query_circle(Vec2{600, 600}, 1).size());
}

TEST(ColdetPairs, WrapAroundMovesAndFinds) {
    World w(32, 320, 0);
    CDObj* a = coldet_new_circle(&w.w, Vec2{310, 50}, 4, ~0u, 0);
    a->offset = Vec2{20, 0};
    w.pairs();
    EXPECT_FLOAT_EQ(10, a->pos.x);
    CDObj* b = coldet_new_circle(&w.w, Vec2{317, 50}, 10, ~0u, 0);
    auto near0 = w.query_circle(Vec2{0, 50}, 4);
    EXPECT_EQ(1u, std::count(near0.begin(), near0.end(), b));
    // b (x 317, radius 10) and a (x 10, radius 4) overlap across the edge.
    std::vector<Pair> got = w.pairs();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(std::min(a, b), got[0].first);
}

TEST(ColdetPairs, MatchBruteForceInPlainAndWrappedWorlds) {
    std::mt19937 rng(11);
    for (int world_kind = 0; world_kind < 4; ++world_kind) {
        std::unique_ptr<World> wp = world_kind == 0 ? std::make_unique<World>(32)
                                                    : std::make_unique<World>(32, world_kind & 1 ? 320 : 0, world_kind & 2 ? 256 : 0);
        World& w = *wp;
        std::uniform_real_distribution<float> px(-40, 360), py(-40, 300), sz(0.5f, 16), pick(0, 1);
        std::vector<CDObj*> objs;
        for (int i = 0; i < 300; ++i) {
            uint32_t mask = 1u << (rng() % 3);
            if (pick(rng) < 0.5f)
                objs.push_back(coldet_new_circle(&w.w, Vec2{px(rng), py(rng)}, sz(rng), mask, 0));
            else {
                float x = px(rng), y = py(rng);
                objs.push_back(coldet_new_aabb(&w.w, Rect{x, y, x + 2 * sz(rng), y + 2 * sz(rng)}, mask, 0));
            }
        }
        for (int round = 0; round < 3; ++round) {
            std::vector<Pair> got = w.pairs();
            std::set<Pair> unique(got.begin(), got.end());
            EXPECT_EQ(unique.size(), got.size()) << "a pair reported twice, world " << world_kind;
            EXPECT_EQ(brute_pairs(objs, w.w), unique) << "world " << world_kind << " round " << round;
            for (CDObj* o : objs) o->offset = Vec2{(pick(rng) - 0.5f) * 80, (pick(rng) - 0.5f) * 80};
        }
    }
}

// Once every cell the objects visit has been claimed, a frame of movement,
// re-insertion, pair reporting, queries and casts allocates nothing.
TEST(ColdetPairs, WarmFramesAllocateNothing) {
    World w(16);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> p(0, 400), s(1, 7);
    std::vector<CDObj*> objs;
    for (int i = 0; i < 300; ++i) objs.push_back(coldet_new_circle(&w.w, Vec2{p(rng), p(rng)}, s(rng), ~0u, 0));
    size_t pairs = 0;
    auto frame = [&](int n) {
        // Every object goes back and forth across cell borders.
        for (CDObj* o : objs) o->offset = Vec2{n % 2 ? -20.0f : 20.0f, n % 2 ? -9.0f : 9.0f};
        objs[n % objs.size()]->dirty = true;
        coldet_process(&w.w, [](CDObj*, CDObj*, void* ctx) { ++*static_cast<size_t*>(ctx); }, &pairs);
        coldet_query_circle(&w.w, Vec2{200, 200}, 150, ~0u, nullptr, nullptr);
        coldet_query_aabb(&w.w, Rect{50, 50, 90, 120}, ~0u, nullptr, nullptr);
        Vec2 hit;
        coldet_cast_segment(&w.w, Vec2{0, 0}, Vec2{400, 380}, ~0u, &hit);
    };
    frame(0);
    frame(1);
    MemStats before, after;
    memtrack_stats(&before);
    for (int n = 2; n < 40; ++n) frame(n);
    memtrack_stats(&after);
    EXPECT_GT(pairs, 0u);
    EXPECT_EQ(before.n_allocations, after.n_allocations);
    EXPECT_EQ(before.n_frees, after.n_frees);
}

TEST(ColdetQueries, CircleAndBoxQueriesMatchBruteForce) {
    std::mt19937 rng(5);
    World w(16);
    std::uniform_real_distribution<float> p(-100, 500), s(0.5f, 8), pick(0, 1);
    std::vector<CDObj*> objs;
    for (int i = 0; i < 400; ++i) {
        if (pick(rng) < 0.5f)
            objs.push_back(coldet_new_circle(&w.w, Vec2{p(rng), p(rng)}, s(rng), 1u << (i % 2), 0));
        else {
            float x = p(rng), y = p(rng);
            objs.push_back(coldet_new_aabb(&w.w, Rect{x, y, x + 2 * s(rng), y + 2 * s(rng)}, 1u << (i % 2), 0));
        }
    }
    for (int q = 0; q < 60; ++q) {
        Vec2 c{p(rng), p(rng)};
        float r = q % 3 == 0 ? 150 : s(rng) * 4;  // some large enough for whole cells
        uint32_t mask = q % 4 == 0 ? 1 : ~0u;
        CDObj probe{};
        probe.kind = CD_CIRCLE;
        probe.pos = c;
        probe.size[0] = r;
        std::multiset<const CDObj*> want, got;
        for (CDObj* o : objs)
            if ((o->mask & mask) && brute_overlap(&probe, o, 0, 0)) want.insert(o);
        for (auto* o : w.query_circle(c, r, mask)) got.insert(o);
        EXPECT_EQ(want, got) << "circle query " << q;

        Rect box{c.x, c.y, c.x + r, c.y + r * 0.5f};
        CDObj pbox{};
        pbox.kind = CD_AABB;
        pbox.pos = c;
        pbox.size[0] = r;
        pbox.size[1] = r * 0.5f;
        want.clear();
        got.clear();
        for (CDObj* o : objs)
            if ((o->mask & mask) && brute_overlap(&pbox, o, 0, 0)) want.insert(o);
        for (auto* o : w.query_aabb(box, mask)) got.insert(o);
        EXPECT_EQ(want, got) << "box query " << q;
    }
    EXPECT_EQ(0u, coldet_query_circle(&w.w, Vec2{5000, 5000}, 10, ~0u, nullptr, nullptr));
}

// A query covering more cells than the table has slots walks the table;
// it finds what the cell-by-cell walk finds, repeats across wrapped periods
// included, and a huge one ends at once.
TEST(ColdetQueries, HugeQueriesWalkTheTable) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> px(0, 320), py(-100, 300), s(1, 15);
    World small(32, 320, 0), grown(32, 320, 0);
    for (int i = 0; i < 50; ++i) {
        Vec2 p{px(rng), py(rng)};
        float r = s(rng);
        coldet_new_circle(&small.w, p, r, ~0u, (uint64_t)i);
        coldet_new_circle(&grown.w, p, r, ~0u, (uint64_t)i);
    }
    while (grown.w.capacity < 600) coldet_grow(&grown.w);
    ASSERT_LT(small.w.capacity * 2, 27u * 27u);  // (-8..18)^2 cells: the table walk
    auto users = [](const std::vector<const CDObj*>& v) {
        std::multiset<uint64_t> m;
        for (auto* o : v) m.insert(o->user);
        return m;
    };
    Rect box{-200, -200, 600, 600};
    auto a = users(small.query_aabb(box)), b = users(grown.query_aabb(box));
    EXPECT_EQ(b, a);
    // The range spans more than two periods along x: each object once.
    EXPECT_EQ(std::set<uint64_t>(a.begin(), a.end()).size(), a.size());
    a = users(small.query_circle(Vec2{200, 200}, 380));
    b = users(grown.query_circle(Vec2{200, 200}, 380));
    EXPECT_EQ(b, a);
    World plain(32);
    for (int i = 0; i < 50; ++i) coldet_new_circle(&plain.w, Vec2{px(rng), py(rng)}, 4, ~0u, 0);
    EXPECT_EQ(50u, plain.query_circle(Vec2{0, 0}, 1e12f).size());
    EXPECT_EQ(50u, plain.query_aabb(Rect{-1e15f, -1e15f, 1e15f, 1e15f}).size());
}

TEST(ColdetQueries, SegmentCast) {
    World w(16);
    CDObj* near = coldet_new_aabb(&w.w, Rect{40, -5, 50, 5}, 1, 0);
    CDObj* far = coldet_new_circle(&w.w, Vec2{100, 0}, 5, 3, 0);
    coldet_new_circle(&w.w, Vec2{20, 40}, 5, ~0u, 0);  // off the line
    Vec2 hit{-1, -1};
    EXPECT_EQ(near, coldet_cast_segment(&w.w, Vec2{0, 0}, Vec2{200, 0}, ~0u, &hit));
    EXPECT_FLOAT_EQ(40, hit.x);
    EXPECT_FLOAT_EQ(0, hit.y);
    EXPECT_EQ(far, coldet_cast_segment(&w.w, Vec2{0, 0}, Vec2{200, 0}, 2, &hit));
    EXPECT_NEAR(95, hit.x, 1e-3);
    // From the other side and diagonally.
    EXPECT_EQ(far, coldet_cast_segment(&w.w, Vec2{200, 0}, Vec2{0, 0}, ~0u, &hit));
    EXPECT_NEAR(105, hit.x, 1e-3);
    EXPECT_EQ(near, coldet_cast_segment(&w.w, Vec2{0, -40}, Vec2{80, 40}, ~0u, &hit));
    EXPECT_NEAR(40, hit.x, 1e-3);
    EXPECT_NEAR(0, hit.y, 1e-3);
    // A start inside an object is the contact point.
    EXPECT_EQ(near, coldet_cast_segment(&w.w, Vec2{45, 0}, Vec2{45, 100}, ~0u, &hit));
    EXPECT_FLOAT_EQ(45, hit.x);
    EXPECT_FLOAT_EQ(0, hit.y);
    // Misses leave the contact alone; so do segments without length or with
    // ends that are not numbers.
    hit = Vec2{-1, -1};
    EXPECT_EQ(nullptr, coldet_cast_segment(&w.w, Vec2{0, 20}, Vec2{200, 20}, ~0u, &hit));
    EXPECT_EQ(nullptr, coldet_cast_segment(&w.w, Vec2{0, 0}, Vec2{30, 0}, ~0u, &hit));  // ends short of it
    EXPECT_EQ(nullptr, coldet_cast_segment(&w.w, Vec2{45, 0}, Vec2{45, 0}, ~0u, &hit));
    EXPECT_EQ(nullptr, coldet_cast_segment(&w.w, Vec2{0, 0}, Vec2{NAN, 0}, ~0u, &hit));
    EXPECT_EQ(nullptr, coldet_cast_segment(&w.w, Vec2{0, 0}, Vec2{INFINITY, 0}, ~0u, &hit));
    EXPECT_FLOAT_EQ(-1, hit.x);
    EXPECT_EQ(nullptr, coldet_cast_segment(&w.w, Vec2{0, 0}, Vec2{200, 0}, 4, &hit));
}

// Callbacks that remove and create objects of the world they run over.
struct Churn {
    CDWorld* w;
    std::vector<CDObj*> created;
    std::set<const CDObj*> removed;
    int reports = 0;
};

TEST(ColdetPasses, CallbacksMayRemoveAndCreateObjects) {
    World w(16);
    std::vector<CDObj*> objs;
    for (int i = 0; i < 200; ++i) objs.push_back(coldet_new_circle(&w.w, Vec2{(float)(i % 20) * 6, (float)(i / 20) * 6}, 4, ~0u, 0));
    Churn ch{&w.w, {}, {}, 0};
    coldet_process(
        &w.w,
        [](CDObj* a, CDObj* b, void* ctx) {
            Churn* c = static_cast<Churn*>(ctx);
            EXPECT_EQ(0u, c->removed.count(a));
            EXPECT_EQ(0u, c->removed.count(b));
            c->reports++;
            // Remove both, create one where they were, query (nested pass).
            coldet_remove(c->w, a);
            coldet_remove(c->w, b);
            c->removed.insert(a);
            c->removed.insert(b);
            c->created.push_back(coldet_new_circle(c->w, a->pos, 1, ~0u, 0));
            coldet_query_circle(
                c->w, b->pos, 20, ~0u,
                [](CDObj* o, void* ctx2) {
                    EXPECT_EQ(0u, static_cast<Churn*>(ctx2)->removed.count(o));
                },
                c);
        },
        &ch);
    EXPECT_GT(ch.reports, 0);
    // The removed objects are gone, the created ones inserted.
    size_t live = 0;
    coldet_for_each(
        &w.w, [](CDObj*, void* ctx) { ++*static_cast<size_t*>(ctx); }, &live);
    EXPECT_EQ(objs.size() - ch.removed.size() + ch.created.size(), live);
    for (CDObj* o : ch.created) {
        auto found = w.query_circle(o->pos, 0.5f);
        EXPECT_EQ(1, std::count(found.begin(), found.end(), o));
    }
    // Removal inside a query callback.
    size_t before = w.query_circle(Vec2{60, 30}, 200).size();
    coldet_query_circle(
        &w.w, Vec2{60, 30}, 200, ~0u, [](CDObj* o, void* ctx) { coldet_remove(static_cast<CDWorld*>(ctx), o); }, &w.w);
    EXPECT_GT(before, 0u);
    EXPECT_EQ(0u, w.query_circle(Vec2{60, 30}, 200).size());
}

TEST(ColdetPasses, CloseDuringAPassWaitsForItsEnd) {
    CDWorld w;
    coldet_init(&w, 16);
    coldet_new_circle(&w, Vec2{0, 0}, 4, ~0u, 0);
    coldet_new_circle(&w, Vec2{3, 0}, 4, ~0u, 0);
    coldet_new_circle(&w, Vec2{6, 0}, 4, ~0u, 0);
    int calls = 0;
    struct Ctx {
        CDWorld* w;
        int* calls;
    } ctx{&w, &calls};
    coldet_process(
        &w,
        [](CDObj*, CDObj*, void* p) {
            Ctx* c = static_cast<Ctx*>(p);
            ++*c->calls;
            coldet_close(c->w);
            EXPECT_FALSE(coldet_is_open(c->w));
            coldet_process(c->w, nullptr, nullptr);  // ignored
        },
        &ctx);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(nullptr, w.cells);
    coldet_close(&w);  // a second close is harmless
}

// Objects whose min corner lies at an exact negative multiple of the cell
// size, in plain and wrapped worlds: the cell they are filed in must be the
// cell their position lies in, or pairs and queries that reach them from
// the next cell miss them.
TEST(ColdetPairs, ObjectsAtNegativeCellBordersAreFiledWhereTheyLie) {
    struct {
        float width;        // 0: a plain world
        Vec2 pos;           // box corner
        Vec2 move;          // applied by a process before the checks
        Vec2 other, query;  // circle centre of the other object, query centre
    } cases[] = {
        // Wrapped: -16 lies in cell 15 of 16 (x 240); moved by 1 it spans
        // 241..257, into cell 0 where the circle at x 259 reaches it.
        {256, {-16, 40}, {1, 0}, {259, 48}, {259, 48}},
        {256, {-32, 40}, {1, 0}, {243, 48}, {243, 48}},
        // Plain: a box from -16 to 0 touches a circle whose edge is at 0.
        {0, {-16, 40}, {0, 0}, {2, 48}, {2, 48}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.pos.x);
        World w(16, c.width, 0);
        CDObj* box = coldet_new_aabb(&w.w, Rect{c.pos.x, c.pos.y, c.pos.x + 16, c.pos.y + 16}, ~0u, 0);
        box->offset = c.move;
        w.pairs();
        CDObj* circle = coldet_new_circle(&w.w, c.other, 2, ~0u, 0);
        std::vector<CDObj*> objs{box, circle};
        std::vector<Pair> got = w.pairs();
        EXPECT_EQ(brute_pairs(objs, w.w), std::set<Pair>(got.begin(), got.end()));
        EXPECT_EQ(1u, got.size());
        auto near = w.query_circle(c.query, 2);
        EXPECT_EQ(1u, std::count(near.begin(), near.end(), box));
    }
}
