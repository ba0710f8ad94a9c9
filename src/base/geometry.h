// Shape tests on points, rectangles, circles, triangles and segments, the
// scalar helpers shared by several modules, colour interpolation and the
// engine's pseudo-random generator. Nothing here allocates except rand_new.
//
// Rectangles are used as stored (left, top, right, bottom); containment and
// overlap are closed: touching counts. All arithmetic is in 32-bit floats.
#pragma once
#include <cstdint>

#include "base/types.h"

// Corners a, b, c of a triangle.
struct Triangle {
    Vec2 a, b, c;
};

// --- Shape tests -----------------------------------------------------------

// True when left <= p.x <= right and top <= p.y <= bottom.
bool rect_point_collision(const Rect& r, Vec2 p);
// Overlap of the two rectangles, each axis taken with its ends ordered.
bool rect_rect_collision(const Rect& a, const Rect& b);
// True when the circle touches the rectangle.
bool rect_circle_collision(const Rect& r, Vec2 centre, float radius);
// True when a triangle corner lies in the rectangle or a rectangle corner
// lies in the triangle. Edges crossing without a contained corner are missed.
bool rect_tri_collision(const Triangle& t, const Rect& r);
// First point of the segment start->end lying in the rectangle, or end when
// there is none (also when start equals end).
Vec2 rect_raycast(const Rect& r, Vec2 start, Vec2 end);
// How far the moving rectangle can travel along offset before it touches the
// static one. Only the moving rectangle's leading corners are cast.
Vec2 rect_rect_sweep(const Rect& static_rect, const Rect& moving, Vec2 offset);
// True when segments p1-p2 and q1-q2 intersect (near-parallel ones never
// do); the intersection point goes to *out when out is given.
bool segment_intersect(Vec2 p1, Vec2 p2, Vec2 q1, Vec2 q2, Vec2* out = nullptr);
// Signed distance from p to the segment a-b: negative on the side where
// (b - a) x (p - a) is positive or zero.
float segment_to_point(Vec2 a, Vec2 b, Vec2 p);
// First point of the segment inside or on the circle, or end when none.
Vec2 circle_raycast(Vec2 centre, float radius, Vec2 start, Vec2 end);
// True when the point lies in the triangle. Only one winding contains
// points: (0,0), (1,0), (0,1) contains (0.25, 0.25); the reverse order
// contains nothing.
bool tri_point_collision(const Triangle& t, Vec2 p);
// True when the corners (left, top), (right, top) and (right, bottom) lie
// strictly inside the circle; the fourth corner is not looked at.
bool circle_contains_rect(const Rect& r, Vec2 centre, float radius);
Vec2 rect_center(const Rect& r);

// --- Scalars and colours ---------------------------------------------------

float math_lerp(float a, float b, float t);
float math_unlerp(float x, float a, float b);
// max(min, min(max, x)): note the argument order.
float math_clamp(float min, float max, float x);
// |a - b| < 1e-5.
bool math_feql(float a, float b);
// 1, 2, 4, ...; 0 is not a power of two.
bool is_pow2(uint32_t n);
// Smallest power of two >= n (0 and 1 give 1); 0 when n is above 2^31,
// which no 32-bit power of two reaches.
uint32_t next_pow2(uint32_t n);
// Per-channel interpolation: t <= 0 gives a, t >= 1 gives b; in between the
// channels move by floor((b - a) * d / 256) with d = trunc(t * 255).
Color color_lerp(Color a, Color b, float t);

// --- Random numbers --------------------------------------------------------

// A Mersenne-Twister-style generator state (624 words and an index).
struct RndContext {
    uint32_t mt[624];
    uint32_t index;
};

// The global generator (used from the main thread only).
void rand_init(uint32_t seed);
uint32_t rand_uint();
// min + (rand_uint() mod (max - min)) in unsigned 32-bit arithmetic, read
// back as signed; min when max equals min.
int32_t rand_int(int32_t min, int32_t max);
// (rand_uint() >> 1) as a float times 2^-31: [0, 1], 1.0 included.
float rand_float();
float rand_float_range(float min, float max);

// Heap-allocated generators and the twins working on them.
RndContext* rand_new(uint32_t seed);
void rand_free(RndContext* ctx);
void rand_init_r(RndContext* ctx, uint32_t seed);
uint32_t rand_uint_r(RndContext* ctx);
int32_t rand_int_r(RndContext* ctx, int32_t min, int32_t max);
float rand_float_r(RndContext* ctx);
float rand_float_range_r(RndContext* ctx, float min, float max);
