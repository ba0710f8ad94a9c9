// Runs a scripted sequence of collision-world operations read from the
// input (create, move, set, remove, query, process, cast) and checks every
// query and every process against a brute-force overlap oracle. Some
// processes run callbacks that remove and create objects and query the
// world from inside the pass; the sanitizers catch any read of a released
// object. Worlds wrap along x, y, both or neither; positions reach whole
// periods below and above the first, often on cell borders. Coordinates and
// sizes are whole numbers, so the oracle's float arithmetic is exact and
// agrees with the world's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "game/coldet.h"


namespace {

struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    int range(int lo, int hi) { return lo + (int)(((uint32_t)byte() << 8 | byte()) % (uint32_t)(hi - lo + 1)); }
};

constexpr float CELL = 16;
constexpr float EXTENT = 256;  // 16 cells along a wrapped axis

struct Shape {
    bool circle;
    float x, y, a, b;  // circle: centre, radius; box: corner, width, height
};

Shape shape_of(const CDObj* o) { return Shape{o->kind == CD_CIRCLE, o->pos.x, o->pos.y, o->size[0], o->size[1]}; }

bool circle_box(float cx, float cy, float r, float l, float t, float rr, float bb) {
    float dx = cx < l ? l - cx : (cx > rr ? cx - rr : 0);
    float dy = cy < t ? t - cy : (cy > bb ? cy - bb : 0);
    return dx * dx + dy * dy <= r * r;
}

bool overlap(const Shape& p, const Shape& q) {
    if (p.circle && q.circle) {
        float dx = p.x - q.x, dy = p.y - q.y, r = p.a + q.a;
        return dx * dx + dy * dy <= r * r;
    }
    if (!p.circle && !q.circle) return p.x <= q.x + q.a && q.x <= p.x + p.a && p.y <= q.y + q.b && q.y <= p.y + p.b;
    const Shape& c = p.circle ? p : q;
    const Shape& b = p.circle ? q : p;
    return circle_box(c.x, c.y, c.a, b.x, b.y, b.x + b.a, b.y + b.b);
}

struct Fuzz {
    CDWorld w;
    std::vector<CDObj*> live;
    bool clean = true;  // no pending movement or direct change
    Input in;

    // Objects sit in the first period of a wrapped axis: pairs meet within
    // one period of each other (reach 1), queries less than three periods
    // beyond it on either side (reach 3).
    bool overlap_wrapped(Shape p, const Shape& q, int reach) {
        for (int kx = -reach; kx <= reach; ++kx)
            for (int ky = -reach; ky <= reach; ++ky) {
                if ((kx && !w.wrap_x) || (ky && !w.wrap_y)) continue;
                Shape s = p;
                s.x += kx * EXTENT;
                s.y += ky * EXTENT;
                if (overlap(s, q)) return true;
            }
        return false;
    }

    void create() {
        uint32_t mask = in.byte() % 4 == 0 ? ~0u : 1u << (in.byte() % 3);
        float x = coord(), y = coord();
        CDObj* o;
        if (in.byte() & 1)
            o = coldet_new_circle(&w, Vec2{x, y}, (float)in.range(0, 8), mask, 0);
        else
            o = coldet_new_aabb(&w, Rect{x, y, x + in.range(0, 16), y + in.range(0, 16)}, mask, 0);
        live.push_back(o);
    }

    // Positions: mostly near the first period, some whole periods away,
    // and many on exact (negative) multiples of the cell size.
    float coord() {
        uint8_t how = in.byte();
        if (how % 4 == 0) return (float)in.range(-40, 40) * CELL;
        if (how % 4 == 1) return (float)in.range(-600, 860);
        return (float)in.range(-64, 320);
    }

    CDObj* pick() { return live.empty() ? nullptr : live[in.byte() % live.size()]; }

    void check_query(bool circle) {
        if (live.empty() && in.byte() % 2) return;
        // Queries anywhere from more than a period below the first to more
        // than a period above it, often on cell borders.
        float x = (float)in.range(-320, 576);
        float y = (float)in.range(-320, 576);
        if (in.byte() % 2) x = (float)in.range(-20, 36) * CELL;
        if (in.byte() % 2) y = (float)in.range(-20, 36) * CELL;
        float r = (float)in.range(0, 80);
        uint32_t mask = in.byte() % 2 ? ~0u : 1u << (in.byte() % 3);
        std::multiset<const CDObj*> got;
        auto collect = [](CDObj* o, void* ctx) { static_cast<std::multiset<const CDObj*>*>(ctx)->insert(o); };
        uint32_t n;
        Shape q;
        if (circle) {
            n = coldet_query_circle(&w, Vec2{x, y}, r, mask, collect, &got);
            q = Shape{true, x, y, r, 0};
        } else {
            float h = (float)in.range(0, 80);
            n = coldet_query_aabb(&w, Rect{x, y, x + r, y + h}, mask, collect, &got);
            q = Shape{false, x, y, r, h};
        }
        if (n != got.size()) abort();
        if (!clean) return;
        std::multiset<const CDObj*> want;
        for (CDObj* o : live)
            if ((o->mask & mask) && overlap_wrapped(shape_of(o), q, 3)) want.insert(o);
        if (want != got) abort();
    }

    void check_process() {
        std::vector<std::pair<const CDObj*, const CDObj*>> got;
        coldet_process(
            &w, [](CDObj* a, CDObj* b, void* ctx) { static_cast<decltype(got)*>(ctx)->push_back({a, b}); }, &got);
        clean = true;
        std::set<std::pair<const CDObj*, const CDObj*>> unique(got.begin(), got.end()), want;
        if (unique.size() != got.size()) abort();
        for (auto& p : got)
            if (!(p.first < p.second)) abort();
        for (CDObj* a : live)
            for (CDObj* b : live)
                if (a < b && (a->mask & b->mask) && overlap_wrapped(shape_of(a), shape_of(b), 1)) want.insert({a, b});
        if (want != unique) abort();
    }

    // A process whose callbacks remove, create and query.
    struct Churn {
        Fuzz* f;
        std::set<CDObj*> removed;
        std::vector<CDObj*> created;
    };

    void churn_process() {
        Churn ch{this, {}, {}};
        coldet_process(
            &w,
            [](CDObj* a, CDObj* b, void* ctx) {
                Churn* c = static_cast<Churn*>(ctx);
                if (c->removed.count(a) || c->removed.count(b)) abort();
                uint8_t what = c->f->in.byte();
                if (what & 1) {
                    coldet_remove(&c->f->w, a);
                    c->removed.insert(a);
                }
                if (what & 2) {
                    coldet_remove(&c->f->w, b);
                    c->removed.insert(b);
                }
                if (what & 4)
                    c->created.push_back(coldet_new_circle(&c->f->w, Vec2{b->pos.x, b->pos.y}, 3, ~0u, 0));
                if (what & 8) {
                    coldet_query_circle(
                        &c->f->w, a->pos, 20, ~0u,
                        [](CDObj* o, void* ctx2) {
                            Churn* c2 = static_cast<Churn*>(ctx2);
                            if (c2->removed.count(o)) abort();
                            if (c2->f->in.byte() % 8 == 0) {
                                coldet_remove(&c2->f->w, o);
                                c2->removed.insert(o);
                            }
                        },
                        c);
                }
            },
            &ch);
        live.erase(std::remove_if(live.begin(), live.end(), [&](CDObj* o) { return ch.removed.count(o) != 0; }),
                   live.end());
        for (CDObj* o : ch.created)
            if (!ch.removed.count(o)) live.push_back(o);
        clean = true;
    }

    void cast() {
        Vec2 a{(float)in.range(-64, 320), (float)in.range(-64, 320)};
        Vec2 b{(float)in.range(-64, 320), (float)in.range(-64, 320)};
        Vec2 contact{0, 0};
        CDObj* hit = coldet_cast_segment(&w, a, b, ~0u, &contact);
        if (hit && std::find(live.begin(), live.end(), hit) == live.end()) abort();
    }

    void run() {
        for (int step = 0; step < 300 && in.n; ++step) {
            switch (in.byte() % 12) {
                case 0:
                case 1:
                case 2: create(); break;
                case 3:
                    if (CDObj* o = pick()) {
                        coldet_remove(&w, o);
                        live.erase(std::find(live.begin(), live.end(), o));
                    }
                    break;
                case 4:
                    if (CDObj* o = pick()) {
                        o->offset = Vec2{(float)in.range(-40, 40), (float)in.range(-40, 40)};
                        clean = false;
                    }
                    break;
                case 5:
                    if (CDObj* o = pick()) {
                        o->pos = Vec2{coord(), coord()};
                        if (in.byte() & 1) o->size[0] = (float)in.range(0, 8);
                        o->dirty = true;
                        clean = false;
                    }
                    break;
                case 6: check_query(true); break;
                case 7: check_query(false); break;
                case 8: check_process(); break;
                case 9: churn_process(); break;
                case 10: cast(); break;
                case 11:
                    for (int k = in.range(1, 24); k > 0; --k) create();
                    break;
            }
            if (live.size() > 200) break;
        }
        check_process();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz f;
    f.in = Input{data, size};
    uint8_t kind = f.in.byte() % 4;
    coldet_init_ex(&f.w, kind & 1, kind & 2, CELL, EXTENT, EXTENT);
    f.run();
    coldet_close(&f.w);
    return 0;
}
