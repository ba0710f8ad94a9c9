// make_gui_art: draws the default GUI texture, a 256x256 RGBA PNG.
//
//   make_gui_art OUT_DIR
//
// writes OUT_DIR/gui.png with the images the default style names (x, y,
// w, h in texels):
//   button / switch off           1,1    128x24   plain panel
//   button highlight / switch on  1,26   128x24   lit panel
//   slider track                  1,51   196x16
//   slider knob                   1,68   32x16    and its highlight at 34,68
//   switch off, highlighted       1,139  128x24
//   switch on, highlighted        1,164  128x24
// Its font, "nova.bft", is baked by bake_font from DejaVu Sans at 14 px.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/files.h"
#include "gfx/image.h"
#include "art.h"

namespace {

constexpr int SIZE = 256;
ArtCanvas g_art(SIZE);

// Signed distance from texel centre (x, y) to a rounded box of size w x h
// (corner radius r) placed at the origin; negative inside.
float rounded_box(float x, float y, float w, float h, float r) {
    float qx = fabsf(x - w / 2) - (w / 2 - r), qy = fabsf(y - h / 2) - (h / 2 - r);
    float ox = fmaxf(qx, 0), oy = fmaxf(qy, 0);
    return sqrtf(ox * ox + oy * oy) + fminf(fmaxf(qx, qy), 0.0f) - r;
}

// A rounded panel: a vertical gradient from top to bottom inside a border,
// opaque inside so that what lies under a widget never shows through.
void panel(int x0, int y0, int w, int h, float radius, RGBA top, RGBA bottom, RGBA border) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float d = rounded_box(x + 0.5f, y + 0.5f, (float)w, (float)h, radius);
            float inside = clamp01(0.5f - d);          // coverage of the whole shape
            float edge = clamp01(1.0f - fabsf(d + 1));  // a line one texel inside the rim
            RGBA c = mix(top, bottom, (y + 0.5f) / h);
            c = mix(c, border, edge);
            c.a *= inside;
            g_art.put(x0 + x, y0 + y, c);
        }
}

// The slider's groove: a thin rounded bar across the middle of the cell,
// with tick marks at the quarters.
void track(int x0, int y0, int w, int h) {
    const float gh = 6;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float d = rounded_box(x + 0.5f, y + 0.5f - (h - gh) / 2, (float)w, gh, gh / 2);
            RGBA c{0.05f, 0.16f, 0.24f, 0.9f * clamp01(0.5f - d)};
            c = mix(c, RGBA{0.45f, 0.75f, 0.85f, c.a}, clamp01(1.0f - fabsf(d + 1)));
            for (int q = 1; q < 4; ++q)
                if (x == (w * q) / 4 && (y < 4 || y >= h - 4)) c = RGBA{0.55f, 0.8f, 0.9f, 0.8f};
            g_art.put(x0 + x, y0 + y, c);
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_gui_art OUT_DIR\n");
        return 2;
    }
    mkdir(argv[1], 0755);
    fs_set_folders(argv[1], argv[1], argv[1], argv[1]);
    const RGBA deep{0.07f, 0.22f, 0.33f, 1}, deeper{0.03f, 0.12f, 0.2f, 1};
    const RGBA lit{0.2f, 0.58f, 0.66f, 1}, lit_low{0.08f, 0.36f, 0.46f, 1};
    const RGBA rim{0.5f, 0.78f, 0.86f, 1}, bright_rim{0.9f, 1.0f, 0.85f, 1};
    panel(1, 1, 128, 24, 6, deep, deeper, rim);                                      // button, switch off
    panel(1, 26, 128, 24, 6, lit, lit_low, bright_rim);                              // highlight, switch on
    track(1, 51, 196, 16);
    panel(1, 68, 32, 16, 7, RGBA{0.75f, 0.9f, 0.95f, 1}, RGBA{0.45f, 0.65f, 0.75f, 1}, rim);  // knob
    panel(34, 68, 32, 16, 7, RGBA{1, 1, 0.9f, 1}, RGBA{0.8f, 0.9f, 0.75f, 1}, bright_rim);    // knob lit
    panel(1, 139, 128, 24, 6, RGBA{0.12f, 0.32f, 0.44f, 1}, RGBA{0.06f, 0.2f, 0.3f, 1}, bright_rim);
    panel(1, 164, 128, 24, 6, RGBA{0.3f, 0.72f, 0.76f, 1}, RGBA{0.14f, 0.48f, 0.56f, 1}, bright_rim);
    image_write_png("gui.png", SIZE, SIZE, g_art.px.data());
    printf("wrote %s/gui.png\n", argv[1]);
    return 0;
}
