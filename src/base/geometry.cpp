/*
 * Answers shape questions as plain functions of their arguments and draws pseudo-random numbers
 * from a state that each draw advances. The tests share small inline vector helpers, and work with
 * squared distances where they can to avoid a root. The sweep is built on the rectangle ray cast:
 * it casts corners of the moving rectangle and keeps the shortest travel. The casts return the
 * segment's end point for a miss, and the sweep relies on that. The random functions without a
 * context forward to their _r twins on one file-wide state, which rand_init should fill before the
 * first draw.
 */
#include "base/geometry.h"

#include <cmath>

#include "base/memtrack.h"

namespace {

constexpr float FLOAT_MAX = 3.4028235e38f;
// Direction components below this count as zero in the ray casts.
constexpr float RAY_AXIS_EPS = 0.0001f;

inline float fmin2(float a, float b) { return a < b ? a : b; }
inline float fmax2(float a, float b) { return a > b ? a : b; }
inline Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float length(Vec2 v) { return sqrtf(v.x * v.x + v.y * v.y); }
// Closed interval test with the ends in either order.
inline bool between(float x, float e1, float e2) { return fmin2(e1, e2) <= x && x <= fmax2(e1, e2); }

// Cross product of v - u and p - u: zero when p is on the line through u and v, with its sign
// telling the side. For (0,0), (1,0) and (0,1) it is 1.
inline float edge(Vec2 u, Vec2 v, Vec2 p) { return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x); }

// Closed overlap of [amin, amax] and [bmin, bmax] given in any order.
inline bool axis_overlap(float a1, float a2, float b1, float b2) {
    float amin = fmin2(a1, a2), amax = fmax2(a1, a2);
    float bmin = fmin2(b1, b2), bmax = fmax2(b1, b2);
    // Two closed intervals overlap exactly when one of them starts inside the other.
    return (amin <= bmin && bmin <= amax) || (bmin <= amin && amin <= bmax);
}

// With all words and the index zero, the first 624 draws would return 0 before the state is
// renewed.
RndContext g_rnd;  // zero until seeded

}  // namespace

bool rect_point_collision(const Rect& r, Vec2 p) {
    return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
}

bool rect_rect_collision(const Rect& a, const Rect& b) {
    return axis_overlap(a.left, a.right, b.left, b.right) && axis_overlap(a.top, a.bottom, b.top, b.bottom);
}

// Sums the squared distance from the centre to the nearest point of the rectangle; an axis on
// which the centre is within the sides adds nothing. For the rectangle 0,0,10,10, centre (13,14)
// and radius 5, d is 9 + 16 = 25, which just touches.
bool rect_circle_collision(const Rect& r, Vec2 c, float radius) {
    float d = 0.0f;
    if (c.x < r.left)
        d += (r.left - c.x) * (r.left - c.x);
    else if (c.x > r.right)
        d += (c.x - r.right) * (c.x - r.right);
    if (c.y < r.top)
        d += (r.top - c.y) * (r.top - c.y);
    else if (c.y > r.bottom)
        d += (c.y - r.bottom) * (c.y - r.bottom);
    return radius * radius >= d;
}

bool tri_point_collision(const Triangle& t, Vec2 p) {
    return edge(t.a, t.b, p) >= 0.0f && edge(t.b, t.c, p) >= 0.0f && edge(t.c, t.a, p) >= 0.0f;
}

bool rect_tri_collision(const Triangle& t, const Rect& r) {
    return rect_point_collision(r, t.a) || rect_point_collision(r, t.b) || rect_point_collision(r, t.c) ||
           tri_point_collision(t, {r.left, r.top}) || tri_point_collision(t, {r.left, r.bottom}) ||
           tri_point_collision(t, {r.right, r.top}) || tri_point_collision(t, {r.right, r.bottom});
}

Vec2 rect_raycast(const Rect& r, Vec2 s, Vec2 e) {
    Vec2 d = sub(e, s);
    float len = length(d);
    // Written as a negation so that a NaN length leaves here too, along with the zero length that
    // can't be divided by.
    if (!(len > 0.0f)) return e;
    Vec2 u = {d.x / len, d.y / len};

    // tmin and tmax bound the distances along u at which the ray is between the left and right
    // sides; the y step then narrows them. From (-5,5) to (5,5) against 0,0,10,10, x gives 5 to
    // 15, y is inside throughout, and the hit is (0,5).
    float tmin, tmax;
    if (fabsf(u.x) < RAY_AXIS_EPS) {
        if (!(r.left <= s.x && s.x <= r.right)) return e;
        tmin = 0.0f;
        tmax = FLOAT_MAX;
    } else {
        float t1 = (r.left - s.x) / u.x, t2 = (r.right - s.x) / u.x;
        // The floor of 0 makes a start inside the rectangle its own hit, and a rectangle wholly
        // behind the start fail the next test.
        tmin = fmax2(fmin2(t1, t2), 0.0f);
        tmax = fmin2(FLOAT_MAX, fmax2(t1, t2));
        if (tmin > tmax) return e;
    }
    if (fabsf(u.y) < RAY_AXIS_EPS) {
        if (!(r.top <= s.y && s.y <= r.bottom)) return e;
    } else {
        float t1 = (r.top - s.y) / u.y, t2 = (r.bottom - s.y) / u.y;
        tmin = fmax2(tmin, fmin2(t1, t2));
        if (tmin > fmin2(tmax, fmax2(t1, t2))) return e;
    }
    // The ray has no end of its own, so hits at or past the segment's length are dropped here.
    // tmin is never negative, so comparing squares is enough.
    if (tmin * tmin >= len * len) return e;
    return {s.x + u.x * tmin, s.y + u.y * tmin};
}

Vec2 circle_raycast(Vec2 c, float radius, Vec2 s, Vec2 e) {
    Vec2 d = sub(e, s);
    float len = length(d);
    if (!(len > 0.0f)) return e;
    Vec2 u = {d.x / len, d.y / len};
    Vec2 sc = sub(s, c);
    // With u of length 1, the hit distances solve t * t + 2 * B * t + C = 0. C is positive when
    // the start is outside the circle.
    float B = dot(sc, u);
    float C = dot(sc, sc) - radius * radius;
    // Starting outside and moving away, or the line misses the circle.
    if ((B > 0.0f && C > 0.0f) || B * B - C < 0.0f) return e;
    // The smaller root is the entry point; it is negative for a start inside, which then becomes
    // the hit. With radius 1 at the origin and a ray from (-3,0) to (3,0), B = -3 and C = 8 give t
    // = 2 and the point (-1,0).
    float t = fmax2(0.0f, -B - sqrtf(B * B - C));
    Vec2 q = {s.x + u.x * t, s.y + u.y * t};
    if (between(q.x, s.x, e.x) && between(q.y, s.y, e.y)) return q;
    return e;
}

Vec2 rect_rect_sweep(const Rect& a, const Rect& b, Vec2 v) {
    const Vec2 corners[4] = {{b.left, b.top}, {b.right, b.top}, {b.left, b.bottom}, {b.right, b.bottom}};
    // Corners on the side facing the motion: v = (1,0) picks the two right ones, while v = (1,1)
    // picks all but (left, top).
    const bool leading[4] = {
        v.x < 0.0f || v.y<0.0f, v.x> 0.0f || v.y<0.0f, v.x<0.0f || v.y> 0.0f, v.x> 0.0f || v.y > 0.0f,
    };
    float best = dot(v, v);
    Vec2 result = v;
    for (int i = 0; i < 4; ++i) {
        if (!leading[i]) continue;
        Vec2 k = corners[i];
        Vec2 h = rect_raycast(a, k, {k.x + v.x, k.y + v.y});
        Vec2 dh = sub(h, k);
        float d2 = dot(dh, dh);
        if (d2 < best) {
            best = d2;
            result = dh;
        }
    }
    // A rectangle resting against a side slides along it freely.
    if (v.x == 0.0f && v.y != 0.0f && (fabsf(a.left - b.right) < 0.01f || fabsf(a.right - b.left) < 0.01f)) return v;
    // Without this a corner lying on the edge line within the side's span would hit at distance 0,
    // because the ray cast counts touching, and the slide would stop dead.
    if (v.x != 0.0f && v.y == 0.0f && (fabsf(a.top - b.bottom) < 0.01f || fabsf(a.bottom - b.top) < 0.01f)) return v;
    // Moves shorter than 0.002 units are dropped.
    if (best > 4.0000004e-6f) return result;
    return {0.0f, 0.0f};
}

bool segment_intersect(Vec2 p1, Vec2 p2, Vec2 q1, Vec2 q2, Vec2* out) {
    // Each line is taken as A * x + B * y = C and the pair solved by determinants; den is the
    // cross product of the directions, so it grows with both lengths as well as with the angle.
    float den = (p2.y - p1.y) * (q1.x - q2.x) - (p1.x - p2.x) * (q2.y - q1.y);
    if (fabsf(den) < 0.001f) return false;
    float u = p1.x * (p2.y - p1.y) + p1.y * (p1.x - p2.x);
    float w = q1.x * (q2.y - q1.y) + q1.y * (q1.x - q2.x);
    float x = (u * (q1.x - q2.x) - w * (p1.x - p2.x)) / den;
    float y = ((p2.y - p1.y) * w - (q2.y - q1.y) * u) / den;
    // The solution belongs to the endless lines, so it must also fall within the extents of both
    // segments.
    if (!(between(x, p1.x, p2.x) && between(x, q1.x, q2.x) && between(y, p1.y, p2.y) && between(y, q1.y, q2.y)))
        return false;
    if (out) *out = {x, y};
    return true;
}

float segment_to_point(Vec2 a, Vec2 b, Vec2 p) {
    float m = edge(a, b, p);
    float s = m >= 0.0f ? -1.0f : 1.0f;
    // p lies before a, so the distance is to that end; the next test does the same beyond b. For a
    // = (0,0), b = (10,0), p = (13,4) the result is -5.
    if (dot(sub(a, b), sub(p, a)) > 0.0f) return s * length(sub(p, a));
    if (dot(sub(p, b), sub(b, a)) > 0.0f) return s * length(sub(p, b));
    // Between the ends, m over the segment length is the perpendicular distance and carries the
    // sign itself: p = (5,3) on that segment gives -30 / 10 = -3. The ends must differ.
    return (float)(-(double)m / (double)length(sub(b, a)));
}

bool circle_contains_rect(const Rect& r, Vec2 c, float radius) {
    float r2 = radius * radius;
    auto d2 = [&](float x, float y) { return (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y); };
    return r2 > d2(r.left, r.top) && r2 > d2(r.right, r.top) && r2 > d2(r.right, r.bottom);
}

Vec2 rect_center(const Rect& r) { return {(r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f}; }

float math_lerp(float a, float b, float t) { return a + (b - a) * t; }
float math_unlerp(float x, float a, float b) { return (x - a) / (b - a); }
// If min is above max, min wins.
float math_clamp(float min, float max, float x) { return fmax2(min, fmin2(max, x)); }
bool math_feql(float a, float b) { return fabsf(a - b) < 0.00001f; }
bool is_pow2(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

uint32_t next_pow2(uint32_t n) {
    // Past this limit p would shift out to 0 and the loop would never end.
    if (n > 0x80000000u) return 0;
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

Color color_lerp(Color a, Color b, float t) {
    // NaN counts as 0 here, so the conversion below only sees 0 < t < 1.
    if (!(t > 0.0f)) return a;
    if (t >= 1.0f) return b;
    // d is 0 to 254 here. At t = 0.5 it is 127, so a channel going from 0 to 255 becomes 126 and
    // one going from 255 to 0 becomes 128.
    int32_t d = (int32_t)(t * 255.0f);
    Color out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int32_t ca = (int32_t)((a >> shift) & 255), cb = (int32_t)((b >> shift) & 255);
        // Arithmetic shift: floor division by 256, also for negative steps.
        int32_t ch = ca + (((cb - ca) * d) >> 8);
        out |= ((uint32_t)ch & 255u) << shift;
    }
    return out;
}

// --- Random generator ------------------------------------------------------

void rand_init_r(RndContext* ctx, uint32_t seed) {
    ctx->mt[0] = seed;
    for (uint32_t i = 1; i < 624; ++i) {
        uint32_t prev = ctx->mt[i - 1];
        ctx->mt[i] = 1812433253u * ((prev ^ (prev >> 30)) + i);
    }
    // Marks all words as used, so the first draw renews the state.
    ctx->index = 624;
}

uint32_t rand_uint_r(RndContext* ctx) {
    uint32_t* mt = ctx->mt;
    if (ctx->index >= 624) {
        // Renewal is in place and must run upwards: from i = 227 on, k wraps round to words
        // already renewed in this pass.
        for (uint32_t i = 0; i < 624; ++i) {
            uint32_t j = (i + 1) % 624, k = (i + 397) % 624;
            uint32_t y = (mt[i] & 0x80000000u) | (mt[j] & 0x7FFFFFFEu);
            // An even mt[j] mixes the constant in. This and the seeding formula differ from
            // std::mt19937, so swapping that in would change the numbers a seed gives.
            mt[i] = mt[k] ^ (y >> 1) ^ ((mt[j] & 1u) ? 0u : 0x9908B0DFu);
        }
        ctx->index = 0;
    }
    uint32_t y = mt[ctx->index++];
    // These steps scramble only the returned copy; the stored word stays as it is.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

int32_t rand_int_r(RndContext* ctx, int32_t min, int32_t max) {
    // Unsigned subtraction keeps wide ranges from overflowing. For -5 to 5 the range is 10, and r
    // = 23 gives -5 + 3 = -2; max itself is not reached.
    uint32_t range = (uint32_t)max - (uint32_t)min;
    // Drawn before the empty-range test, so a call uses up one number whatever its range.
    uint32_t r = rand_uint_r(ctx);
    // An empty range has only min in it (and no remainder to take).
    if (range == 0) return min;
    return (int32_t)((uint32_t)min + r % range);
}

// The shift leaves 31 bits, more than a float holds, so the largest values round up to 2^31 and
// give 1.0.
float rand_float_r(RndContext* ctx) { return (float)(rand_uint_r(ctx) >> 1) * 4.656612873077393e-10f; }

float rand_float_range_r(RndContext* ctx, float min, float max) { return min + rand_float_r(ctx) * (max - min); }

// The caller owns the generator and releases it with rand_free.
RndContext* rand_new(uint32_t seed) {
    auto* ctx = static_cast<RndContext*>(MEM_ALLOC(sizeof(RndContext)));
    rand_init_r(ctx, seed);
    return ctx;
}

void rand_free(RndContext* ctx) { MEM_FREE(ctx); }

// Reseeding restarts the one sequence that all the functions below share, so an extra draw in one
// place shifts the numbers seen elsewhere.
void rand_init(uint32_t seed) { rand_init_r(&g_rnd, seed); }
uint32_t rand_uint() { return rand_uint_r(&g_rnd); }
int32_t rand_int(int32_t min, int32_t max) { return rand_int_r(&g_rnd, min, max); }
float rand_float() { return rand_float_r(&g_rnd); }
float rand_float_range(float min, float max) { return rand_float_range_r(&g_rnd, min, max); }
