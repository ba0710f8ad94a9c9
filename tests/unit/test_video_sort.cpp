// The per-layer texture sort of the render queue.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/gfx_utils.h"
#include "gfx/video.h"

namespace {

// Quads carry their texture and their submission index (in angle) so that
// the order after sorting can be read back.
std::vector<QuadItem> quads(const std::vector<TexHandle>& texes) {
    std::vector<QuadItem> q(texes.size());
    for (size_t i = 0; i < texes.size(); ++i) {
        q[i] = QuadItem{};
        q[i].tex = texes[i];
        q[i].angle = (float)i;
    }
    return q;
}

struct Sorted {
    bool reordered;
    std::vector<TexHandle> tex;
    std::vector<int> order;
};

Sorted sort(const std::vector<TexHandle>& texes) {
    std::vector<QuadItem> q = quads(texes);
    std::vector<QuadItem> scratch(q.size() + 1);
    Sorted s;
    s.reordered = video_sort_quads(q.data(), (uint32_t)q.size(), scratch.data());
    for (const QuadItem& i : q) {
        s.tex.push_back(i.tex);
        s.order.push_back((int)i.angle);
    }
    return s;
}

TEST(VideoSort, SmallLayersAreLeftAlone) {
    for (auto texes : {std::vector<TexHandle>{}, {7}, {9, 2}}) {
        Sorted s = sort(texes);
        EXPECT_FALSE(s.reordered);
        EXPECT_EQ(s.tex, texes);
    }
}

TEST(VideoSort, InsertionSortIsStableOnTheFullHandle) {
    // 257 and 1 share a low byte but the small sort compares whole handles.
    Sorted s = sort({257, 5, 1, 5, 3});
    EXPECT_TRUE(s.reordered);
    EXPECT_EQ(s.tex, (std::vector<TexHandle>{1, 3, 5, 5, 257}));
    EXPECT_EQ(s.order, (std::vector<int>{2, 4, 1, 3, 0}));
    // Eight quads still take the insertion sort, even with two textures.
    Sorted e = sort({2, 1, 2, 1, 2, 1, 2, 1});
    EXPECT_EQ(e.tex, (std::vector<TexHandle>{1, 1, 1, 1, 2, 2, 2, 2}));
    EXPECT_EQ(e.order, (std::vector<int>{1, 3, 5, 7, 0, 2, 4, 6}));
}

TEST(VideoSort, CountingSortSkipRules) {
    struct Case {
        const char* what;
        std::vector<TexHandle> in;
        bool reordered;
    };
    const Case cases[] = {
        {"fewer than 3 distinct low bytes", {2, 1, 2, 1, 2, 1, 2, 1, 2}, false},
        {"textures 1 and 257 are one byte", {1, 257, 2, 1, 257, 2, 1, 257, 2, 1}, false},
        // Distinct bytes 3, changes between neighbours 3: left as it is,
        // although the last run repeats the first texture.
        {"distinct equals changes", {1, 1, 2, 2, 3, 3, 1, 1, 1}, false},
        {"already grouped, more distinct than changes", {1, 1, 1, 2, 2, 2, 3, 3, 3}, true},
        {"interleaved", {3, 1, 2, 3, 1, 2, 3, 1, 2}, true},
    };
    for (const Case& c : cases) {
        Sorted s = sort(c.in);
        EXPECT_EQ(s.reordered, c.reordered) << c.what;
        if (!c.reordered) {
            EXPECT_EQ(s.tex, c.in) << c.what;
        }
    }
}

TEST(VideoSort, CountingSortIsStableByLowByte) {
    // 257 and 1 land in one bucket and keep their submission order; 512
    // (low byte 0) comes first.
    Sorted s = sort({257, 3, 1, 2, 257, 512, 3, 2, 1, 5});
    EXPECT_TRUE(s.reordered);
    EXPECT_EQ(s.tex, (std::vector<TexHandle>{512, 257, 1, 257, 1, 2, 2, 3, 3, 5}));
    EXPECT_EQ(s.order, (std::vector<int>{5, 0, 2, 4, 8, 3, 7, 1, 6, 9}));
}

TEST(GfxTransform, ScaleRotateTranslateAndMatrix) {
    Vec2 p[2] = {{1, 0}, {0, 3}};
    gfx_transform(p, 2, Vec2{10, 10}, 1.5707963f, 2.0f);
    EXPECT_NEAR(p[0].x, 10.0f, 1e-4);
    EXPECT_NEAR(p[0].y, 12.0f, 1e-4);
    EXPECT_NEAR(p[1].x, 4.0f, 1e-4);
    EXPECT_NEAR(p[1].y, 10.0f, 1e-4);
    Vec2 q[1] = {{2, 3}};
    const float m[6] = {1, 2, 5, -1, 0.5f, 7};
    gfx_matrix_transform(q, 1, m);
    EXPECT_FLOAT_EQ(q[0].x, 1 * 2 + 2 * 3 + 5);
    EXPECT_FLOAT_EQ(q[0].y, -1 * 2 + 0.5f * 3 + 7);
}

}  // namespace
