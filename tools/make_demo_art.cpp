// make_demo_art: draws the demo game's sprite atlas, a 256x256 RGBA PNG.
//
//   make_demo_art OUT_DIR
//
// writes OUT_DIR/demo_art.png. Every sprite is drawn from distance
// functions and gradients, so the art is ours and reproducible. The atlas
// map (x, y, w, h) that the demo's scripts use:
//   fish     0,0     64x32     orb      64,0   32x32   bubble  96,0  16x16
//   sparkle  112,0   16x16     jelly    96,16  32x32
//   kelp     0,32    32x128    rock     32,32  64x32   shadow  128,0 128x128
//   water    128,128 128x128   sand     0,192  128x64
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "gfx/image.h"
#include "art.h"

namespace {

constexpr int SIZE = 256;
ArtCanvas g_art(SIZE);

// Small deterministic value noise.
float hash2(int x, int y) {
    uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return (float)((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}
float noise(float x, float y) {
    int xi = (int)floorf(x), yi = (int)floorf(y);
    float fx = x - xi, fy = y - yi;
    float a = hash2(xi, yi), b = hash2(xi + 1, yi), c = hash2(xi, yi + 1), d = hash2(xi + 1, yi + 1);
    float u = fx * fx * (3 - 2 * fx), v = fy * fy * (3 - 2 * fy);
    return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}

void put(int x, int y, RGBA c) { g_art.put(x, y, c); }

// Calls f(u, v) for every texel of the cell with u, v in 0..1 at texel
// centres; f returns the colour.
template <typename F>
void cell(int x0, int y0, int w, int h, F f) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(x0 + x, y0 + y, f((x + 0.5f) / w, (y + 0.5f) / h));
}

void fish() {
    cell(0, 0, 64, 32, [](float u, float v) {
        float x = u * 64, y = v * 32;
        // Body: an ellipse; tail: a notched triangle on the left.
        float bx = (x - 38) / 24, by = (y - 16) / 12;
        float body = 1 - sqrtf(bx * bx + by * by);
        float tail = 0;
        if (x < 18) {
            float half = (18 - x) * 0.75f;
            tail = half - fabsf(y - 16) + 0.5f;
            if (x < 6 && fabsf(y - 16) < (6 - x)) tail = -1;
        }
        float a = fmaxf(smooth(0, 0.06f, body), clamp01(tail));
        RGBA top{1.0f, 0.62f, 0.15f, 1}, belly{1.0f, 0.9f, 0.55f, 1};
        RGBA c = mix(top, belly, smooth(10, 24, y));
        // Stripes and the eye.
        if (body > 0 && fabsf(x - 34) < 2.0f) c = mix(c, RGBA{1, 1, 1, 1}, 0.8f);
        if (body > 0 && fabsf(x - 44) < 1.5f) c = mix(c, RGBA{1, 1, 1, 1}, 0.6f);
        float ex = x - 52, ey = y - 13;
        float eye = sqrtf(ex * ex + ey * ey);
        if (eye < 3.2f) c = RGBA{1, 1, 1, 1};
        if (eye < 1.8f) c = RGBA{0.05f, 0.05f, 0.1f, 1};
        c.a = a;
        return c;
    });
}

void orb() {
    cell(64, 0, 32, 32, [](float u, float v) {
        float dx = u - 0.5f, dy = v - 0.5f;
        float d = sqrtf(dx * dx + dy * dy) * 2;
        float core = 1 - smooth(0.0f, 0.35f, d);
        float glow = powf(clamp01(1 - d), 2.2f);
        RGBA c = mix(RGBA{0.55f, 0.95f, 1.0f, 1}, RGBA{1, 1, 0.85f, 1}, core);
        c.a = clamp01(glow + core);
        return c;
    });
}

void bubble() {
    cell(96, 0, 16, 16, [](float u, float v) {
        float dx = u - 0.5f, dy = v - 0.5f;
        float d = sqrtf(dx * dx + dy * dy) * 2;
        float ring = smooth(0.62f, 0.82f, d) * (1 - smooth(0.86f, 1.0f, d));
        float hx = u - 0.35f, hy = v - 0.33f;
        float hl = 1 - smooth(0.0f, 0.12f, sqrtf(hx * hx + hy * hy));
        return RGBA{0.8f, 0.95f, 1.0f, clamp01(ring * 0.9f + hl + 0.08f * (d < 1))};
    });
}

void sparkle() {
    cell(112, 0, 16, 16, [](float u, float v) {
        float dx = fabsf(u - 0.5f) * 2, dy = fabsf(v - 0.5f) * 2;
        float a = clamp01(1 - dx * 6 - dy) + clamp01(1 - dy * 6 - dx) + clamp01(0.6f - sqrtf(dx * dx + dy * dy));
        return RGBA{1, 1, 0.9f, clamp01(a)};
    });
}

void jelly() {
    cell(96, 16, 32, 32, [](float u, float v) {
        float x = u * 32, y = v * 32;
        float dx = (x - 16) / 13, dy = (y - 14) / 11;
        float dome = (y < 14.5f) ? 1 - sqrtf(dx * dx + dy * dy) : -1;
        float a = smooth(0, 0.08f, dome) * 0.85f;
        // Tentacles: four wavy lines below the dome.
        if (y >= 14 && y < 31) {
            for (int k = 0; k < 4; ++k) {
                float cx = 7 + k * 6 + sinf(y * 0.5f + k) * 1.5f;
                a = fmaxf(a, clamp01(1.2f - fabsf(x - cx)) * (1 - (y - 14) / 18));
            }
        }
        RGBA c = mix(RGBA{1.0f, 0.55f, 0.85f, 1}, RGBA{0.7f, 0.35f, 1.0f, 1}, v);
        c.a = a;
        return c;
    });
}

void kelp() {
    cell(0, 32, 32, 128, [](float u, float v) {
        float x = u * 32, y = v * 128;
        float cx = 16 + sinf(y * 0.09f) * 6;
        float width = 3 + 3 * (1 - v) + 2 * sinf(y * 0.3f) * (1 - v);
        float d = fabsf(x - cx);
        // Leaves every 24 texels.
        float leaf_y = fmodf(y, 24.0f);
        float side = (fmodf(floorf(y / 24), 2) == 0) ? 1.0f : -1.0f;
        float lx = (x - cx) * side;
        float leaf = (lx > 0 && lx < 10 && fabsf(leaf_y - 12 - lx * 0.6f) < 3 - lx * 0.25f) ? 1.0f : 0.0f;
        float a = fmaxf(1 - smooth(width - 1, width + 0.5f, d), leaf);
        RGBA c = mix(RGBA{0.25f, 0.75f, 0.3f, 1}, RGBA{0.1f, 0.4f, 0.2f, 1}, v);
        c = mix(c, RGBA{0.5f, 0.9f, 0.4f, 1}, clamp01(1 - d / width) * 0.35f);
        c.a = a;
        return c;
    });
}

void rock() {
    cell(32, 32, 64, 32, [](float u, float v) {
        float x = u * 64, y = v * 32;
        float dx = (x - 32) / 30, dy = (y - 30) / 26;
        float bump = noise(x * 0.2f, y * 0.2f) * 0.15f;
        float r = 1 - sqrtf(dx * dx + dy * dy) + bump;
        float shade = 0.35f + 0.4f * (1 - v) + noise(x * 0.5f, y * 0.5f) * 0.15f;
        RGBA c{shade * 0.8f, shade * 0.85f, shade, smooth(0, 0.05f, r)};
        return c;
    });
}

// A soft light in the middle fading to a deep blue edge: drawn over the
// whole screen with the multiply blend it darkens the corners.
void shadow() {
    cell(128, 0, 128, 128, [](float u, float v) {
        float dx = u - 0.5f, dy = v - 0.5f;
        float d = sqrtf(dx * dx + dy * dy) * 2;
        float t = smooth(0.45f, 1.35f, d);
        return mix(RGBA{1, 1, 1, 1}, RGBA{0.25f, 0.35f, 0.55f, 1}, t);
    });
}

void water() {
    cell(128, 128, 128, 128, [](float u, float v) {
        RGBA c = mix(RGBA{0.1f, 0.45f, 0.7f, 1}, RGBA{0.02f, 0.12f, 0.3f, 1}, v);
        // Slanted light rays from the surface.
        float ray = powf(0.5f + 0.5f * sinf((u * 9 + v * 2.5f) * 3.14159f), 8) * (1 - v) * 0.25f;
        c = mix(c, RGBA{0.7f, 0.9f, 1.0f, 1}, ray);
        return c;
    });
}

void sand() {
    cell(0, 192, 128, 64, [](float u, float v) {
        float x = u * 128, y = v * 64;
        float top = 10 + sinf(x * 0.1f) * 4 + noise(x * 0.1f, 0) * 6;
        float a = smooth(top - 1, top + 1, y);
        float n = noise(x * 0.6f, y * 0.6f) * 0.2f + hash2((int)x, (int)y) * 0.08f;
        RGBA c = mix(RGBA{0.93f, 0.82f, 0.55f, 1}, RGBA{0.62f, 0.5f, 0.32f, 1}, v * 0.8f + n);
        c.a = a;
        return c;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_demo_art OUT_DIR\n");
        return 2;
    }
    mkdir(argv[1], 0755);
    fs_set_folders(argv[1], argv[1], argv[1], argv[1]);
    fish();
    orb();
    bubble();
    sparkle();
    jelly();
    kelp();
    rock();
    shadow();
    water();
    sand();
    image_write_png("demo_art.png", SIZE, SIZE, g_art.px.data());
    printf("wrote %s/demo_art.png\n", argv[1]);
    return 0;
}
