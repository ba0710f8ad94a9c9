#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/geometry.h"
#include "base/memtrack.h"

namespace {

struct PointCase {
    Rect r;
    Vec2 p;
    bool hit;
};

TEST(Geometry, RectPointCollisionIsClosed) {
    const PointCase cases[] = {
        {{0, 0, 10, 10}, {10, 10}, true},   {{0, 0, 10, 10}, {0, 0}, true},
        {{0, 0, 10, 10}, {10.01f, 5}, false}, {{0, 0, 10, 10}, {-0.01f, 5}, false},
        {{0, 0, 10, 10}, {5, 10.01f}, false}, {{0, 0, 10, 10}, {5, -0.01f}, false},
        // Edges are used as stored: a rectangle with right < left holds nothing.
        {{10, 0, 0, 10}, {5, 5}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rect_point_collision(c.r, c.p), c.hit) << c.p.x << "," << c.p.y;
}

TEST(Geometry, RectRectCollisionOrdersEdges) {
    struct Case {
        Rect a, b;
        bool hit;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, true},      // shared edge
        {{0, 0, 10, 10}, {10, 10, 20, 20}, true},     // shared corner
        {{0, 0, 10, 10}, {10.5f, 0, 20, 10}, false},  // gap on x
        {{0, 0, 10, 10}, {0, 11, 10, 20}, false},     // gap on y
        {{0, 0, 10, 10}, {2, 2, 3, 3}, true},         // contained
        {{2, 2, 3, 3}, {0, 0, 10, 10}, true},         // containing
        {{0, 0, 10, 10}, {15, 0, 5, 10}, true},       // right < left: [5, 15] overlaps
        {{0, 0, 10, 10}, {30, 10, 20, 0}, false},     // reversed and apart
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rect_rect_collision(c.a, c.b), c.hit) << c.b.left << "," << c.b.top;
        EXPECT_EQ(rect_rect_collision(c.b, c.a), c.hit) << "swapped " << c.b.left;
    }
}

TEST(Geometry, RectCircleCollision) {
    struct Case {
        Vec2 c;
        float r;
        bool hit;
    } cases[] = {
        {{13, 14}, 5, true},     // distance to the corner exactly 5
        {{13, 14}, 4.99f, false},
        {{5, 5}, 0.1f, true},    // centre inside
        {{15, 5}, 5, true},      // distance to the side exactly 5
        {{15, 5}, 4.9f, false},
        {{-3, -4}, 5, true},     // top-left corner
        {{5, -6}, 5, false},
    };
    for (const auto& c : cases) EXPECT_EQ(rect_circle_collision({0, 0, 10, 10}, c.c, c.r), c.hit) << c.c.x << "," << c.c.y;
}

TEST(Geometry, TriPointCollisionHasOneWinding) {
    const Triangle ccw = {{0, 0}, {1, 0}, {0, 1}};
    const Triangle cw = {{0, 0}, {0, 1}, {1, 0}};
    EXPECT_TRUE(tri_point_collision(ccw, {0.25f, 0.25f}));
    EXPECT_TRUE(tri_point_collision(ccw, {0.5f, 0.5f}));  // on the long edge
    EXPECT_TRUE(tri_point_collision(ccw, {0, 0}));        // a corner
    EXPECT_FALSE(tri_point_collision(ccw, {0.6f, 0.6f}));
    EXPECT_FALSE(tri_point_collision(ccw, {-0.1f, 0.5f}));
    for (Vec2 p : {Vec2{0.25f, 0.25f}, Vec2{0.1f, 0.1f}, Vec2{0.6f, 0.6f}}) EXPECT_FALSE(tri_point_collision(cw, p));
}

TEST(Geometry, RectTriCollisionTestsCornersOnly) {
    const Rect r = {0, 0, 10, 10};
    EXPECT_TRUE(rect_tri_collision({{5, 5}, {50, 5}, {50, 50}}, r));    // a triangle corner inside
    EXPECT_TRUE(rect_tri_collision({{-5, -5}, {40, -5}, {-5, 40}}, r));  // rectangle inside the triangle
    EXPECT_TRUE(rect_tri_collision({{10, 10}, {20, 10}, {20, 20}}, r));  // touching corner
    EXPECT_FALSE(rect_tri_collision({{20, 20}, {30, 20}, {20, 30}}, r));
    // A thin triangle crossing the rectangle without a corner inside either.
    EXPECT_FALSE(rect_tri_collision({{-5, 4}, {15, 4}, {15, 6}}, r));
}

struct RayCase {
    Vec2 s, e, want;
};

TEST(Geometry, RectRaycast) {
    const Rect r = {0, 0, 10, 10};
    const RayCase cases[] = {
        {{-5, 5}, {15, 5}, {0, 5}},    // enters through the left side
        {{-5, 5}, {-1, 5}, {-1, 5}},   // stops short: end
        {{5, 5}, {50, 20}, {5, 5}},    // starts inside: start
        {{5, 5}, {5, -30}, {5, 5}},
        {{5, -5}, {5, 20}, {5, 0}},    // vertical, through the top
        {{5, 25}, {5, 0}, {5, 10}},    // vertical, upwards through the bottom
        {{-5, 20}, {15, 20}, {15, 20}},  // passes below: end
        {{20, 5}, {30, 5}, {30, 5}},   // moving away: end
        {{-5, -5}, {5, 5}, {0, 0}},    // diagonal into the corner
        {{-5, 5}, {0, 5}, {0, 5}},     // ends exactly on the side: no hit, end
        {{3, 3}, {3, 3}, {3, 3}},      // no direction: end
    };
    for (const auto& c : cases) {
        Vec2 got = rect_raycast(r, c.s, c.e);
        EXPECT_NEAR(got.x, c.want.x, 1e-4) << c.s.x << "," << c.s.y << " -> " << c.e.x << "," << c.e.y;
        EXPECT_NEAR(got.y, c.want.y, 1e-4) << c.s.x << "," << c.s.y << " -> " << c.e.x << "," << c.e.y;
    }
}

TEST(Geometry, CircleRaycast) {
    const Vec2 c = {0, 0};
    const RayCase cases[] = {
        {{-10, 0}, {10, 0}, {-5, 0}},  // enters from the left
        {{0, 10}, {0, -10}, {0, 5}},   // enters from below (y down)
        {{1, 1}, {9, 9}, {1, 1}},      // starts inside
        {{10, 0}, {20, 0}, {20, 0}},   // outside, moving away
        {{-10, 6}, {10, 6}, {10, 6}},  // misses
        {{-10, 0}, {-6, 0}, {-6, 0}},  // the hit lies beyond the end
        {{2, 2}, {2, 2}, {2, 2}},      // no direction
    };
    for (const auto& k : cases) {
        Vec2 got = circle_raycast(c, 5, k.s, k.e);
        EXPECT_NEAR(got.x, k.want.x, 1e-4) << k.s.x << "," << k.s.y << " -> " << k.e.x << "," << k.e.y;
        EXPECT_NEAR(got.y, k.want.y, 1e-4) << k.s.x << "," << k.s.y << " -> " << k.e.x << "," << k.e.y;
    }
}

TEST(Geometry, RectRectSweep) {
    struct Case {
        Rect a, b;
        Vec2 v, want;
    } cases[] = {
        {{10, 0, 20, 10}, {0, 0, 5, 5}, {10, 0}, {5, 0}},     // stops at the left side
        {{10, 0, 20, 10}, {5, 0, 10, 5}, {0, 3}, {0, 3}},     // slides along a touching side
        {{10, 0, 20, 10}, {0, 20, 5, 25}, {3, 0}, {3, 0}},    // nothing in the way
        {{10, 0, 20, 10}, {0, 0, 5, 5}, {-10, 0}, {-10, 0}},  // moving away
        {{0, 10, 10, 20}, {0, 0, 5, 5}, {0, 10}, {0, 5}},     // stops on the top side
        {{10, 10, 20, 20}, {0, 0, 5, 5}, {10, 10}, {5, 5}},   // diagonal into the corner
        {{10, 0, 20, 10}, {0, 0, 9.999f, 5}, {1, 0}, {0, 0}}, // gap below 0.002: no move
        {{0, 10, 10, 20}, {0, 0, 5, 10}, {4, 0}, {4, 0}},     // slides along the top side
    };
    for (const auto& c : cases) {
        Vec2 got = rect_rect_sweep(c.a, c.b, c.v);
        EXPECT_NEAR(got.x, c.want.x, 1e-4) << "offset " << c.v.x << "," << c.v.y;
        EXPECT_NEAR(got.y, c.want.y, 1e-4) << "offset " << c.v.x << "," << c.v.y;
    }
}

TEST(Geometry, SegmentIntersect) {
    struct Case {
        Vec2 p1, p2, q1, q2;
        bool hit;
        Vec2 at;
    } cases[] = {
        {{0, 0}, {10, 10}, {0, 10}, {10, 0}, true, {5, 5}},
        {{0, 0}, {10, 0}, {10, 0}, {10, 10}, true, {10, 0}},  // meet at an end point
        {{0, 0}, {10, 0}, {0, 5}, {10, 5}, false, {}},        // parallel
        {{0, 0}, {10, 0}, {0, 0}, {10, 0}, false, {}},        // collinear counts as parallel
        {{0, 0}, {4, 4}, {0, 10}, {10, 0}, false, {}},        // lines cross beyond p2
        {{0, 0}, {10, 10}, {0, 10}, {4, 6}, false, {}},       // lines cross beyond q2
    };
    for (const auto& c : cases) {
        Vec2 out = {-99, -99};
        EXPECT_EQ(segment_intersect(c.p1, c.p2, c.q1, c.q2, &out), c.hit) << c.q1.x << "," << c.q1.y;
        if (c.hit) {
            EXPECT_NEAR(out.x, c.at.x, 1e-4);
            EXPECT_NEAR(out.y, c.at.y, 1e-4);
        } else {
            EXPECT_EQ(out.x, -99);  // untouched without a hit
        }
        EXPECT_EQ(segment_intersect(c.p1, c.p2, c.q1, c.q2), c.hit);  // no out point
    }
}

TEST(Geometry, SegmentToPointIsSigned) {
    struct Case {
        Vec2 p;
        float want;
    } cases[] = {
        {{5, 3}, -3}, {{5, -3}, 3}, {{-3, 4}, -5},  // before a
        {{13, 4}, -5},                              // beyond b
        {{13, -4}, 5},  {{5, 0}, -0.0f},            // on the segment: zero
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(segment_to_point({0, 0}, {10, 0}, c.p), c.want) << c.p.x << "," << c.p.y;
}

TEST(Geometry, CircleContainsRectLooksAtThreeCorners) {
    const Rect r = {0, 0, 2, 2};
    EXPECT_TRUE(circle_contains_rect(r, {1, 1}, 1.5f));
    EXPECT_FALSE(circle_contains_rect(r, {1, 1}, 1.0f));
    EXPECT_FALSE(circle_contains_rect({0, 0, 3, 4}, {0, 0}, 5.0f));  // (right, bottom) on the circle: not inside
    EXPECT_TRUE(circle_contains_rect({0, 0, 3, 4}, {0, 0}, 5.01f));
    EXPECT_TRUE(circle_contains_rect({0, 0, 10, 10}, {10, 0}, 10.5f));    // (left, bottom) is 14.1 away
    EXPECT_FALSE(circle_contains_rect({0, 0, 10, 10}, {0, 10}, 10.5f));   // (right, top) is 14.1 away
}

TEST(Geometry, RectCenter) {
    Vec2 c = rect_center({2, 4, 10, 20});
    EXPECT_FLOAT_EQ(c.x, 6);
    EXPECT_FLOAT_EQ(c.y, 12);
}

TEST(GeometryScalars, LerpClampAndCompare) {
    EXPECT_FLOAT_EQ(math_lerp(2, 6, 0.25f), 3);
    EXPECT_FLOAT_EQ(math_lerp(2, 6, 1.5f), 8);  // not clamped
    EXPECT_FLOAT_EQ(math_unlerp(3, 2, 6), 0.25f);
    // Arguments are (min, max, x).
    EXPECT_FLOAT_EQ(math_clamp(0, 1, 2), 1);
    EXPECT_FLOAT_EQ(math_clamp(0, 1, -2), 0);
    EXPECT_FLOAT_EQ(math_clamp(0, 1, 0.5f), 0.5f);
    EXPECT_TRUE(math_feql(1.0f, 1.000005f));
    EXPECT_FALSE(math_feql(1.0f, 1.00002f));
}

TEST(GeometryScalars, PowersOfTwo) {
    struct Case {
        uint32_t n;
        bool pow2;
        uint32_t next;
    } cases[] = {
        {0, false, 1}, {1, true, 1},   {2, true, 2},   {3, false, 4},
        {4, true, 4},  {5, false, 8},  {1000, false, 1024}, {1024, true, 1024},
        {0x80000000u, true, 0x80000000u}, {0x80000001u, false, 0}, {0xFFFFFFFFu, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_pow2(c.n), c.pow2) << c.n;
        EXPECT_EQ(next_pow2(c.n), c.next) << c.n;
    }
}

TEST(GeometryScalars, ColorLerp) {
    const Color black = COLOR_RGBA(0, 0, 0, 255), white = COLOR_RGBA(255, 255, 255, 255);
    EXPECT_EQ(color_lerp(black, white, 0.5f), COLOR_RGBA(126, 126, 126, 255));
    // Falling channels round down too: 255 + floor(-255 * 127 / 256) = 128.
    EXPECT_EQ(color_lerp(white, black, 0.5f), COLOR_RGBA(128, 128, 128, 255));
    EXPECT_EQ(color_lerp(black, white, 0.0f), black);
    EXPECT_EQ(color_lerp(black, white, -1.0f), black);
    EXPECT_EQ(color_lerp(black, white, NAN), black);  // e.g. 0 / 0 progress of an empty lifetime
    EXPECT_EQ(color_lerp(black, white, 1.0f), white);
    EXPECT_EQ(color_lerp(black, white, 0.9999f), COLOR_RGBA(253, 253, 253, 255));  // d = 254
    EXPECT_EQ(color_lerp(COLOR_RGBA(10, 200, 0, 0), COLOR_RGBA(20, 100, 255, 128), 0.25f),
              COLOR_RGBA(10 + (10 * 63 >> 8), 200 + (-100 * 63 >> 8), 0 + (255 * 63 >> 8), 0 + (128 * 63 >> 8)));
}

TEST(GeometryRandom, CheckValues) {
    rand_init(1);
    EXPECT_EQ(rand_uint(), 1646778877u);
    EXPECT_EQ(rand_uint(), 2231028349u);
    EXPECT_EQ(rand_uint(), 1340369288u);
    rand_init(5489);
    EXPECT_EQ(rand_uint(), 264763972u);
    EXPECT_EQ(rand_uint(), 2546684795u);
    EXPECT_EQ(rand_uint(), 2868152063u);
}

TEST(GeometryRandom, ContextMatchesGlobalAcrossRegeneration) {
    size_t blocks = memtrack_count();
    RndContext* ctx = rand_new(77);
    rand_init(77);
    // 2000 draws regenerate the state several times.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(rand_uint_r(ctx), rand_uint()) << i;
    rand_init_r(ctx, 5489);
    EXPECT_EQ(rand_uint_r(ctx), 264763972u);
    rand_free(ctx);
    EXPECT_EQ(memtrack_count(), blocks);
}

TEST(GeometryRandom, IntRanges) {
    rand_init(9);
    bool seen[4] = {};
    for (int i = 0; i < 400; ++i) {
        int32_t v = rand_int(3, 7);
        ASSERT_GE(v, 3);
        ASSERT_LT(v, 7);
        seen[v - 3] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
    for (int i = 0; i < 200; ++i) {
        int32_t v = rand_int(-5, 5);
        ASSERT_GE(v, -5);
        ASSERT_LT(v, 5);
    }
    // An empty range gives its bound instead of dividing by zero.
    EXPECT_EQ(rand_int(3, 3), 3);
    EXPECT_EQ(rand_int(-8, -8), -8);
    // The remainder is taken of the unsigned draw.
    rand_init(1);
    EXPECT_EQ(rand_int(10, 1010), 10 + (int32_t)(1646778877u % 1000));
}

TEST(GeometryRandom, FloatsFromTheTopBits) {
    rand_init(1);
    EXPECT_EQ(rand_float(), (float)(1646778877u >> 1) * 0x1p-31f);
    EXPECT_EQ(rand_float_range(2, 4), 2 + (float)(2231028349u >> 1) * 0x1p-31f * 2);
    rand_init(3);
    for (int i = 0; i < 1000; ++i) {
        float f = rand_float();
        ASSERT_GE(f, 0.0f);
        ASSERT_LE(f, 1.0f);
    }
}

}  // namespace
