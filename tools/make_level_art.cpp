// make_level_art: draws the textures of the demo level.
//
//   make_level_art OUT_DIR
//
// writes into OUT_DIR:
//   level_tiles.png  64x64, 16x16 tiles, counted row by row:
//                    0 empty, 1 grass on earth, 2 earth, 3 stone block,
//                    4 and 5 dark back wall, 6 and 7 water (two frames of a
//                    tile animation), 8 moss on the back wall
//   level_hero.png   128x64: the hero in 16x24 frames, right-facing frames
//                    0-3 walking, 4 standing, 5 jumping, then the same
//                    left-facing as frames 8-13 on the second row; a crystal
//                    at 96,0 16x16 and a glow at 112,0 16x16
//   level_spark.png  8x8 round glow for particles
// Everything is drawn from simple shapes and a fixed hash, so the art is
// ours and the same on every run.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/files.h"
#include "gfx/image.h"

namespace {

struct Canvas {
    int w, h;
    std::vector<uint8_t> px;
    Canvas(int ww, int hh) : w(ww), h(hh), px((size_t)ww * hh * 4, 0) {}
    void put(int x, int y, float r, float g, float b, float a = 1.0f) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &px[((size_t)y * w + x) * 4];
        auto c = [](float v) { return (uint8_t)lrintf(fminf(fmaxf(v, 0.0f), 1.0f) * 255.0f); };
        p[0] = c(r), p[1] = c(g), p[2] = c(b), p[3] = c(a);
    }
};

// A small deterministic hash for texture noise, 0..1.
float noise(int x, int y, int seed) {
    uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + (uint32_t)seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return (float)((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

void tile(Canvas& c, int id, int x0, int y0) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            float n = noise(x + x0, y + y0, id);
            float r = 0, g = 0, b = 0, a = 1;
            switch (id) {
                case 1:  // grass over earth
                    if (y < 4 + (int)(n * 2)) {
                        r = 0.25f + 0.1f * n, g = 0.65f + 0.2f * n, b = 0.2f;
                    } else {
                        r = 0.45f + 0.1f * n, g = 0.3f + 0.08f * n, b = 0.18f;
                    }
                    break;
                case 2:  // earth
                    r = 0.42f + 0.12f * n, g = 0.28f + 0.08f * n, b = 0.16f + 0.04f * n;
                    break;
                case 3: {  // stone block with a bevel
                    float v = 0.5f + 0.12f * n;
                    if (x == 0 || y == 0) v += 0.2f;
                    if (x == 15 || y == 15) v -= 0.25f;
                    r = g = v, b = v + 0.05f;
                    break;
                }
                case 4:
                case 5: {  // dark back wall, two variants
                    float v = 0.16f + 0.06f * n + (id == 5 && (x + y) % 7 == 0 ? 0.05f : 0.0f);
                    if (y % 8 == 0 || (x + (y / 8) * 8) % 16 == 0) v -= 0.05f;
                    r = v, g = v + 0.02f, b = v + 0.08f;
                    break;
                }
                case 6:
                case 7: {  // water, the wave moved by half a period between frames
                    float phase = id == 6 ? 0.0f : 3.14159f;
                    float wave = sinf(x * 0.8f + phase) * 1.5f + 3.0f;
                    r = 0.1f, g = 0.35f + 0.1f * n, b = 0.75f, a = y < wave ? 0.0f : 0.85f;
                    if (y >= wave && y < wave + 1.5f) r = g = b = 0.85f;
                    break;
                }
                case 8: {  // moss on the back wall
                    float v = 0.16f + 0.06f * n;
                    bool moss = n > 0.55f - (15 - y) * 0.02f;
                    r = moss ? 0.18f : v, g = moss ? 0.42f + 0.2f * n : v + 0.02f, b = moss ? 0.2f : v + 0.08f;
                    break;
                }
                default:
                    a = 0;
            }
            c.put(x0 + x, y0 + y, r, g, b, a);
        }
}

// The hero: a round-bodied explorer with a lamp. frame 0-3 walking, 4
// standing, 5 jumping; mirrored draws the left-facing row.
void hero(Canvas& c, int frame, bool mirrored, int x0, int y0) {
    auto put = [&](int x, int y, float r, float g, float b) {
        c.put(x0 + (mirrored ? 15 - x : x), y0 + y, r, g, b);
    };
    int bob = (frame < 4 && frame % 2 == 1) ? 1 : 0;
    // body
    for (int y = 4; y < 17; ++y)
        for (int x = 3; x < 13; ++x) {
            float dx = (x - 7.5f) / 5.0f, dy = (y - 10.5f) / 6.5f;
            if (dx * dx + dy * dy > 1.0f) continue;
            float shade = 0.75f + 0.25f * (1.0f - dx);
            put(x, y + bob, 0.95f * shade, 0.55f * shade, 0.2f * shade);
        }
    // visor and eye
    for (int y = 7; y < 10; ++y)
        for (int x = 8; x < 12; ++x) put(x, y + bob, 0.75f, 0.9f, 1.0f);
    put(10, 8 + bob, 0.05f, 0.05f, 0.15f);
    // lamp on top
    put(7, 3 + bob, 1.0f, 0.95f, 0.5f);
    put(8, 3 + bob, 1.0f, 0.95f, 0.5f);
    // legs: a walk cycle, feet together standing, tucked when jumping
    static const int stride[6][2] = {{-2, 2}, {0, 0}, {2, -2}, {0, 0}, {0, 0}, {0, 0}};
    int legs = frame == 5 ? 19 : 23;
    for (int leg = 0; leg < 2; ++leg) {
        int lx = (leg ? 9 : 5) + stride[frame][leg];
        for (int y = 17; y < legs; ++y) put(lx, y, 0.3f, 0.3f, 0.4f), put(lx + 1, y, 0.3f, 0.3f, 0.4f);
        put(lx, legs, 0.15f, 0.15f, 0.2f), put(lx + 1, legs, 0.15f, 0.15f, 0.2f), put(lx + 2, legs, 0.15f, 0.15f, 0.2f);
    }
}

void crystal(Canvas& c, int x0, int y0) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            float dx = fabsf(x - 7.5f) / 5.0f, dy = fabsf(y - 7.5f) / 7.5f;
            if (dx + dy > 1.0f) continue;
            float edge = 1.0f - (dx + dy);
            c.put(x0 + x, y0 + y, 0.4f + 0.6f * edge, 0.9f, 0.8f + 0.2f * edge, 1.0f);
        }
}

void glow(Canvas& c, int x0, int y0, int size) {
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float dx = (x + 0.5f) / size * 2 - 1, dy = (y + 0.5f) / size * 2 - 1;
            float a = fmaxf(0.0f, 1.0f - sqrtf(dx * dx + dy * dy));
            c.put(x0 + x, y0 + y, 1, 1, 1, a * a);
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_level_art OUT_DIR\n");
        return 2;
    }
    mkdir(argv[1], 0755);
    fs_set_folders(argv[1], argv[1], argv[1], argv[1]);

    Canvas tiles(64, 64);
    for (int id = 1; id <= 8; ++id) tile(tiles, id, (id % 4) * 16, (id / 4) * 16);
    image_write_png("level_tiles.png", 64, 64, tiles.px.data());

    Canvas h(128, 64);
    for (int f = 0; f < 6; ++f) {
        hero(h, f, false, f * 16, 0);
        hero(h, f, true, f * 16, 24);
    }
    crystal(h, 96, 0);
    glow(h, 112, 0, 16);
    image_write_png("level_hero.png", 128, 64, h.px.data());

    Canvas s(8, 8);
    glow(s, 0, 0, 8);
    image_write_png("level_spark.png", 8, 8, s.px.data());
    printf("wrote %s/level_tiles.png, level_hero.png, level_spark.png\n", argv[1]);
    return 0;
}
