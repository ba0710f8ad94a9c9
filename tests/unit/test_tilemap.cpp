#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/memtrack.h"
#include "base/utils.h"
#include "gfx/tilemap.h"
#include "test_support.h"

namespace {

using test_support::put16;
using test_support::put32;

// A btm writer for fixtures: every field as the format lays it out, with
// knobs to damage single fields.
struct Btm {
    uint32_t magic = 0x304D5442u;
    uint16_t tw = 16, th = 8;
    uint32_t w = 4, h = 3;
    std::vector<std::string> tilesets = {"tiles.png"};
    // One inner list per tileset, holding flat triples; bytes() writes size / 3 as the count, so a
    // list's length has to stay a multiple of three.
    std::vector<std::vector<uint32_t>> anims = {{2, 4, 7}};  // duration, first, last
    std::vector<uint32_t> objects = {7, 1, 2};               // id, x, y
    std::vector<std::string> layer_names = {"ground", "deco", "top"};
    uint32_t layer_cells = 0;       // cells written per layer (0: w * h)
    uint32_t collision_bytes = 0;   // bytes of the collision grid (0: fits the map)
    // One bit per cell, eight cells to a byte: the default 4 x 3 map has 12 cells and needs (12 +
    // 7) / 8 = 2 bytes.
    std::vector<uint8_t> collision = {0x81, 0x00};  // cell 0 and cell 7 solid

    // Appends the packed size and then the packed data. The unpacked size is not stored, so a
    // reader has to compare what comes out with the map's dimensions. The buffer from lz_compress
    // belongs to the caller and is freed here once copied.
    static void block(std::vector<uint8_t>& o, const std::vector<uint8_t>& data) {
        uint32_t n = 0;
        void* p = lz_compress(data.data(), (uint32_t)data.size(), &n);
        put32(o, n);
        o.insert(o.end(), (uint8_t*)p, (uint8_t*)p + n);
        MEM_FREE(p);
    }
    // The order of the writes is the file layout, and the counts come from the containers, so a
    // changed list still gives a consistent file. Only the knobs can make the header and the
    // blocks disagree.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> o;
        put32(o, magic);
        put16(o, tw);
        put16(o, th);
        put32(o, w);
        put32(o, h);
        put32(o, (uint32_t)tilesets.size());
        for (size_t i = 0; i < tilesets.size(); ++i) {
            put32(o, (uint32_t)tilesets[i].size());
            o.insert(o.end(), tilesets[i].begin(), tilesets[i].end());
            // A test may list more tilesets than animation lists; the rest get an empty list and a
            // count of 0. The conditional yields a temporary, which the const reference keeps
            // alive for the loop body.
            const auto& a = i < anims.size() ? anims[i] : std::vector<uint32_t>{};
            put32(o, (uint32_t)(a.size() / 3));
            for (uint32_t v : a) put32(o, v);
        }
        put32(o, (uint32_t)(objects.size() / 3));
        for (uint32_t v : objects) put32(o, v);
        put32(o, (uint32_t)layer_names.size());
        for (size_t l = 0; l < layer_names.size(); ++l) {
            put32(o, (uint32_t)layer_names[l].size());
            o.insert(o.end(), layer_names[l].begin(), layer_names[l].end());
            std::vector<uint8_t> ids;
            // The product wraps at 32 bits, which keeps the overflow case cheap to write: 0x10000
            // * 0x10001 leaves 0x10000, so 65536 cells are written instead of over four billion.
            uint32_t cells = layer_cells ? layer_cells : w * h;
            for (uint32_t i = 0; i < cells; ++i) {
                // The id encodes layer and cell, so a mixed-up layer or offset shows in the value:
                // layer 2, cell 5 holds 2 * 100 + 5 = 205.
                uint16_t id = (uint16_t)(l * 100 + i);
                put16(ids, id);
            }
            block(o, ids);
        }
        std::vector<uint8_t> c = collision;
        // Pads with zero bytes, meaning free cells, or cuts the grid down to the wanted length.
        c.resize(collision_bytes ? collision_bytes : (w * h + 7) / 8);
        block(o, c);
        return o;
    }
};

// Returns the parser's map, which the caller frees, or null on refusal. The message is copied out
// only for callers that pass err, and those expect a refusal.
Tilemap* parse(const std::vector<uint8_t>& b, std::string* err = nullptr) {
    char e[160];
    Tilemap* m = tilemap_parse(b.data(), b.size(), e, sizeof e);
    if (err) *err = e;
    return m;
}

// A 10 x 10 map of 16 x 16 cells with the given solid cells.
Tilemap* grid(std::initializer_list<std::pair<int, int>> solid) {
    // Cell (x, y) covers 16x to 16x + 16 and 16y to 16y + 16, so cell (3, 3) spans 48 to 64 on
    // both axes and the map ends at 160.
    Tilemap* m = tilemap_new(16, 16, 10, 10, 1);
    for (auto [x, y] : solid) tilemap_set_collision(m, x, y, true);
    return m;
}

}  // namespace

// The default tile is 16 wide but 8 high, so an exchange of width and height shows up in the
// object position and the camera centre.
TEST(TilemapBtm, ParsesEveryField) {
    Tilemap* m = parse(Btm{}.bytes());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tile_width, 16u);
    EXPECT_EQ(m->tile_height, 8u);
    EXPECT_EQ(m->width, 4u);
    EXPECT_EQ(m->height, 3u);
    ASSERT_EQ(m->tileset_count, 1u);
    EXPECT_STREQ(m->tilesets[0].path, "tiles.png");
    EXPECT_FALSE(m->tilesets[0].loaded);
    ASSERT_EQ(m->tilesets[0].anim_count, 1u);
    EXPECT_EQ(m->tilesets[0].anims[0].first, 4u);
    EXPECT_EQ(m->tilesets[0].anims[0].last, 7u);
    EXPECT_FLOAT_EQ(m->tilesets[0].anims[0].duration, 2.0f);
    ASSERT_EQ(m->object_count, 1u);
    EXPECT_EQ(m->objects[0].id, 7u);
    EXPECT_FLOAT_EQ(m->objects[0].pos.x, 16.0f);  // cell (1, 2) at its top-left corner
    EXPECT_FLOAT_EQ(m->objects[0].pos.y, 16.0f);
    ASSERT_EQ(m->layer_count, 3u);
    // A parsed map numbers its video layers from 0, unlike one from tilemap_new, which starts at
    // 1.
    for (uint32_t l = 0; l < 3; ++l) EXPECT_EQ(m->layers[l].video_layer, (int32_t)l);
    EXPECT_STREQ(m->layers[1].name, "deco");
    EXPECT_EQ(m->layers[2].tiles[5], 205);
    EXPECT_TRUE(tilemap_collision(m, 0, 0));
    EXPECT_FALSE(tilemap_collision(m, 1, 0));
    EXPECT_TRUE(tilemap_collision(m, 3, 1));  // cell 7
    // The camera starts in the middle of the map: 4 * 16 / 2 = 32 across and 3 * 8 / 2 = 12 down.
    EXPECT_FLOAT_EQ(m->camera_center.x, 32.0f);
    EXPECT_FLOAT_EQ(m->camera_center.y, 12.0f);
    EXPECT_FLOAT_EQ(m->camera_zoom, 1.0f);
    tilemap_free(m);
}

TEST(TilemapBtm, RejectsDamagedFiles) {
    struct Case {
        const char* what;
        Btm btm;
        const char* message;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change, const char* msg) {
        Btm b;
        change(b);
        cases.push_back({what, b, msg});
    };
    add("magic", [](Btm& b) { b.magic = 0x314D5442u; }, "bad magic");
    add("tile width 0", [](Btm& b) { b.tw = 0; }, "tile size");
    add("tile height 0", [](Btm& b) { b.th = 0; }, "tile size");
    add("cells overflow", [](Btm& b) { b.w = 0x10000; b.h = 0x10001; }, "too large");
    add("path of 64 bytes", [](Btm& b) { b.tilesets = {std::string(64, 'a')}; }, "longer than 63");
    add("17 layers", [](Btm& b) { b.layer_names.assign(17, "l"); }, "17 layers");
    add("layer too small", [](Btm& b) { b.layer_cells = 11; }, "layer block unpacks to 22 bytes");
    add("layer too large", [](Btm& b) { b.layer_cells = 13; }, "layer block unpacks to 26 bytes");
    add("collision too small", [](Btm& b) { b.collision_bytes = 1; }, "collision block");
    add("collision too large", [](Btm& b) { b.collision_bytes = 3; }, "collision block");
    // A run to the last 32-bit tile would wrap its length to 0, a divisor.
    add("animation past the last tile", [](Btm& b) { b.anims = {{2, 0, 0xFFFFFFFFu}}; },
        "animation 0 runs to tile 4294967295, past the last tile 1023");
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(parse(c.btm.bytes(), &err), nullptr) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
    // Counts that promise more than the file holds are refused before any
    // allocation of their size.
    std::vector<uint8_t> b = Btm{}.bytes();
    b[16] = 0xFF, b[17] = 0xFF, b[18] = 0xFF, b[19] = 0x0F;  // tileset count
    std::string err;
    EXPECT_EQ(parse(b, &err), nullptr);
    EXPECT_NE(err.find("exceeds the file"), std::string::npos) << err;
}

// Tries each length from zero to one byte short of the whole. The collision block comes last, so
// even the final missing byte has to be noticed. The complete buffer is parsed at the end to show
// that the cuts alone caused the failures.
TEST(TilemapBtm, EveryTruncationFails) {
    std::vector<uint8_t> b = Btm{}.bytes();
    for (size_t n = 0; n < b.size(); ++n) {
        std::vector<uint8_t> cut(b.begin(), b.begin() + n);
        EXPECT_EQ(parse(cut), nullptr) << n;
    }
    Tilemap* m = parse(b);
    EXPECT_NE(m, nullptr);
    tilemap_free(m);
}

TEST(Tilemap, NewMap) {
    Tilemap* m = tilemap_new(32, 16, 5, 4, 3);
    for (uint32_t l = 0; l < 3; ++l) {
        EXPECT_EQ(m->layers[l].video_layer, (int32_t)l + 1);
        EXPECT_EQ(m->layers[l].name, nullptr);
        // Index 19 is the last cell of a 5 x 4 layer, the same cell as (4, 3) below: 3 * 5 + 4.
        EXPECT_EQ(m->layers[l].tiles[19], 0);
    }
    EXPECT_EQ(m->tileset_count, 0u);
    // A new map leaves the zoom at 0, where a parsed one gets 1, so code that creates a map sets
    // the zoom before using the camera.
    EXPECT_FLOAT_EQ(m->camera_zoom, 0.0f);
    EXPECT_FALSE(tilemap_collision(m, 4, 3));
    tilemap_set_collision(m, 4, 3, true);
    EXPECT_TRUE(tilemap_collision(m, 4, 3));
    tilemap_set_collision(m, 4, 3, false);
    EXPECT_FALSE(tilemap_collision(m, 4, 3));
    tilemap_free(m);
}

TEST(TilemapCollision, CellsPointsAndRects) {
    Tilemap* m = grid({{3, 3}});
    // Outside the map everything is solid.
    EXPECT_TRUE(tilemap_collision(m, -1, 0));
    EXPECT_TRUE(tilemap_collision(m, 10, 0));
    EXPECT_TRUE(tilemap_collision(m, 0, 10));
    EXPECT_FALSE(tilemap_collision(m, 9, 9));
    // Truncation toward zero: just left of the map still tests column 0.
    EXPECT_FALSE(tilemap_collide_point(m, {-0.5f, 10.0f}));
    // -16.5 / 16 is about -1.03 and truncates to column -1, which lies outside and so is solid;
    // -0.5 / 16 truncates to 0.
    EXPECT_TRUE(tilemap_collide_point(m, {-16.5f, 10.0f}));
    EXPECT_TRUE(tilemap_collide_point(m, {48.0f, 63.9f}));
    EXPECT_FALSE(tilemap_collide_point(m, {47.9f, 48.0f}));
    // Rects are half-open: right edge 48 makes 47 the last sample, in column 2, while 49 brings in
    // 48, the first position of column 3.
    struct {
        Rect r;
        bool hit;
    } rects[] = {
        {{0, 0, 48, 48}, false},      // samples stop at r - 1 and b - 1
        {{0, 0, 49, 49}, true},
        {{20, 20, 60, 40}, false},    // above the cell
        {{20, 40, 60, 60}, true},     // a wide rect whose middle crosses the cell
        {{50, 50, 50, 50}, true},     // a degenerate rect is one sample
        {{-8, 0, 8, 8}, false},       // up to a cell left of the map tests column 0
        {{-20, 0, 8, 8}, true},       // reaches outside the map
        {{100, 100, 140, 140}, false},
    };
    for (auto& c : rects)
        EXPECT_EQ(tilemap_collide(m, &c.r), c.hit) << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
    tilemap_free(m);
}

TEST(TilemapCollision, Raycast) {
    // Cell (3, 3) spans 48 to 64 on both axes; cell (6, 1) spans 96 to 112 across and 16 to 32
    // down. On the diagonal, y rises by 0.25 per unit of x, so at x = 96 it is 20 + 16 * 0.25 =
    // 24.
    Tilemap* m = grid({{3, 3}, {6, 1}});
    struct {
        Vec2 a, b, hit;
        const char* what;
        bool exact = false;  // the start or the end itself, not a computed crossing
    } cases[] = {
        {{50, 50}, {0, 0}, {50, 50}, "from inside a solid cell: the start", true},
        {{8, 8}, {40.5f, 30.25f}, {40.5f, 30.25f}, "through free cells only: exactly the end", true},
        {{8, 56}, {150, 56}, {48, 56}, "horizontal into the column of cell (3, 3)"},
        {{150, 56}, {0, 56}, {64, 56}, "leftwards: the cell's right edge"},
        {{8, 48}, {150, 48}, {48, 48}, "on a row boundary: only along x, into the cell below it"},
        {{56, 4}, {56, 150}, {56, 48}, "vertical, downwards into (3, 3)"},
        {{80, 20}, {120, 30}, {96, 24}, "diagonal entering (6, 1) through its left edge"},
        {{150, 8}, {200, 8}, {160, 8}, "leaving the map counts as a hit at the border"},
        {{8, 8}, {8, 8}, {8, 8}, "a segment of no length ends where it starts", true},
    };
    for (auto& c : cases) {
        Vec2 r = tilemap_raycast(m, c.a, c.b);
        // Results that should be one of the given points must match bit for bit, as no arithmetic
        // may disturb them; computed crossings get a rounding allowance.
        if (c.exact) {
            EXPECT_EQ(r.x, c.hit.x) << c.what;
            EXPECT_EQ(r.y, c.hit.y) << c.what;
        } else {
            EXPECT_FLOAT_EQ(r.x, c.hit.x) << c.what;
            EXPECT_FLOAT_EQ(r.y, c.hit.y) << c.what;
        }
    }
    tilemap_free(m);
}

TEST(TilemapCollision, Swept) {
    Tilemap* m = tilemap_new(16, 16, 20, 10, 1);
    for (int y = 0; y < 10; ++y) tilemap_set_collision(m, 4, y, true);  // a column from x = 64
    Rect r = {0, 0, 16, 16};
    Vec2 o = tilemap_collide_swept(m, &r, {100, 0});
    EXPECT_FLOAT_EQ(o.x, 48.0f);
    EXPECT_FLOAT_EQ(o.y, 0.0f);
    // Nothing in the way: the offset itself.
    o = tilemap_collide_swept(m, &r, {0, 50});
    EXPECT_EQ(o.x, 0.0f);
    EXPECT_EQ(o.y, 50.0f);
    // Touching the column: no move right, but free to move down.
    Rect touching = {48, 0, 64, 16};
    o = tilemap_collide_swept(m, &touching, {10, 0});
    EXPECT_FLOAT_EQ(o.x, 0.0f);
    o = tilemap_collide_swept(m, &touching, {0, 30});
    EXPECT_FLOAT_EQ(o.y, 30.0f);
    // Falling onto a floor: the floor's top.
    tilemap_set_collision(m, 1, 5, true);
    Rect box = {16, 20, 32, 36};
    o = tilemap_collide_swept(m, &box, {0, 100});
    EXPECT_FLOAT_EQ(o.y, 44.0f);
    // A rect far wider than the map is blocked by the solid cells beyond
    // it: no move, found without a cast per cell of its width (it took
    // seconds).
    for (float wide : {1.6e10f, 1e30f}) {
        Rect huge = {0, 0, wide, 16};
        o = tilemap_collide_swept(m, &huge, {0, 1});
        EXPECT_EQ(o.y, 0.0f) << wide;
    }
    tilemap_free(m);
}

TEST(TilemapCamera, WorldScreenRoundTrip) {
    Tilemap* m = tilemap_new(16, 16, 10, 10, 1);
    // The viewport is 640 x 480 and deliberately not at the origin: screen positions are relative
    // to its corner, so its centre is (320, 240) and not (420, 290).
    Rect vp = {100, 50, 740, 530};  // only the size counts
    for (float zoom : {0.5f, 1.0f, 3.0f})
        for (float rot : {0.0f, 0.7f, -2.5f}) {
            m->camera_center = {40, 70};
            m->camera_zoom = zoom;
            m->camera_rotation = rot;
            for (Vec2 p : {Vec2{0, 0}, Vec2{40, 70}, Vec2{-13.5f, 200}}) {
                Vec2 s = tilemap_world2screen(m, &vp, p);
                Vec2 back = tilemap_screen2world(m, &vp, s);
                // Rotating and scaling there and back in floats leaves rounding errors, hence a
                // tolerance instead of equality.
                EXPECT_NEAR(back.x, p.x, 1e-3) << zoom << " " << rot;
                EXPECT_NEAR(back.y, p.y, 1e-3) << zoom << " " << rot;
            }
        }
    // The camera centre lands at the viewport's centre.
    Vec2 s = tilemap_world2screen(m, &vp, {40, 70});
    // The loop's last pass left zoom 3 and rotation -2.5 in place; neither may move the camera
    // centre.
    EXPECT_NEAR(s.x, 320.0f, 1e-4);
    EXPECT_NEAR(s.y, 240.0f, 1e-4);
    // Rects keep axis-aligned extents scaled by the zoom.
    m->camera_zoom = 2.0f;
    // Without rotation the rect's extent depends on the zoom alone: 20 units wide at zoom 2 gives
    // 40.
    m->camera_rotation = 0.0f;
    Rect wr = {30, 60, 50, 80};
    Rect sr = tilemap_world2screen_rect(m, &vp, &wr);
    EXPECT_FLOAT_EQ(sr.right - sr.left, 40.0f);
    Rect wb = tilemap_screen2world_rect(m, &vp, &sr);
    EXPECT_NEAR(wb.left, 30.0f, 1e-4);
    EXPECT_NEAR(wb.bottom, 80.0f, 1e-4);
    tilemap_free(m);
}

// The cells of all the layers of a new map are bounded together: each layer
// is allocated and cleared at once.
TEST(TilemapNew, AllLayersTogetherAreBounded) {
    EXPECT_EXIT(tilemap_new(6, 9, 1, 0x7FFFFFFF, 14), testing::ExitedWithCode(1),
                "Tilemap of 1x2147483647 cells in 14 layers is too large \\(at most 67108864 cells in all\\)");
    EXPECT_EXIT(tilemap_new(8, 8, 8192, 8193, 0), testing::ExitedWithCode(1), "in 0 layers is too large");
    Tilemap* m = tilemap_new(8, 8, 4096, 1024, 15);  // 2^26 cells in all
    ASSERT_NE(m, nullptr);
    tilemap_free(m);
}
