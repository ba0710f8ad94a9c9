// bake_font: renders a TrueType font into a bitmap font for the engine: a
// ".bft" glyph table and its glyph texture (a power-of-two RGBA PNG, white
// with the glyph coverage in alpha, so the draw tint colours the text).
//
//   bake_font FONT.ttf PIXEL_HEIGHT OUT_DIR NAME [TEXTURE_NAME]
//
// writes OUT_DIR/NAME.bft and OUT_DIR/NAME.png. TEXTURE_NAME (default
// NAME.png) is the texture path stored in the .bft, as the game will load
// it from its resource folder.
#include <stb_truetype.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "gfx/font.h"
#include "gfx/image.h"

namespace {

struct Baked {
    int code;
    int w, h;       // bitmap size
    int xoff, yoff; // bitmap box relative to the pen on the baseline
    int advance;
    unsigned char* bitmap;  // stb_truetype block
    int x, y;               // place on the texture
};

// The characters baked: printable ASCII, Latin-1 and a few common symbols.
std::vector<int> charset() {
    std::vector<int> c;
    for (int i = 32; i < 127; ++i) c.push_back(i);
    for (int i = 160; i < 256; ++i) c.push_back(i);
    for (int i : {0x152, 0x153, 0x160, 0x161, 0x178, 0x17D, 0x17E, 0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D,
                  0x2022, 0x2026, 0x20AC, 0x2122})
        c.push_back(i);
    return c;
}

// Shelf packing with one texel of space around every glyph (so no glyph
// starts at texel 0 and filtering never bleeds between neighbours).
bool pack(std::vector<Baked>& glyphs, int size) {
    int x = 1, y = 1, shelf = 0;
    for (Baked& g : glyphs) {
        if (g.w == 0 || g.h == 0) {
            g.x = g.y = 0;
            continue;
        }
        if (x + g.w + 1 > size) {
            x = 1;
            y += shelf + 1;
            shelf = 0;
        }
        if (y + g.h + 1 > size || g.w + 2 > size) return false;
        g.x = x;
        g.y = y;
        x += g.w + 1;
        if (g.h > shelf) shelf = g.h;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        fprintf(stderr, "usage: %s FONT.ttf PIXEL_HEIGHT OUT_DIR NAME [TEXTURE_NAME]\n", argv[0]);
        return 2;
    }
    const char* ttf_path = argv[1];
    const float px = (float)atof(argv[2]);
    const std::string out_dir = argv[3];
    const std::string name = argv[4];
    const std::string tex_name = argc == 6 ? argv[5] : name + ".png";
    if (px < 4 || px > 256) {
        fprintf(stderr, "pixel height must be between 4 and 256\n");
        return 2;
    }
    if (tex_name.size() >= FONT_NAME_MAX) {
        fprintf(stderr, "texture name must be shorter than %u bytes\n", FONT_NAME_MAX);
        return 2;
    }
    mkdir(out_dir.c_str(), 0755);
    // The engine's writers put files in the user folder: make it OUT_DIR.
    fs_set_folders(out_dir.c_str(), out_dir.c_str(), out_dir.c_str(), out_dir.c_str());

    FILE* f = fopen(ttf_path, "rb");
    if (!f) fatal_error("Unable to open file %s", ttf_path);
    uint32_t ttf_size = file_size(f);
    std::vector<unsigned char> ttf(ttf_size);
    file_read(f, ttf.data(), ttf_size);
    fclose(f);

    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0)))
        fatal_error("%s: not a TrueType font", ttf_path);
    const float scale = stbtt_ScaleForPixelHeight(&info, px);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    const int baseline = (int)lroundf(ascent * scale);
    const int line_height = (int)lroundf((ascent - descent + gap) * scale);

    std::vector<Baked> glyphs;
    for (int code : charset()) {
        if (!stbtt_FindGlyphIndex(&info, code)) continue;
        Baked g{};
        g.code = code;
        int adv, lsb;
        stbtt_GetCodepointHMetrics(&info, code, &adv, &lsb);
        g.advance = (int)lroundf(adv * scale);
        g.bitmap = stbtt_GetCodepointBitmap(&info, scale, scale, code, &g.w, &g.h, &g.xoff, &g.yoff);
        glyphs.push_back(g);
    }

    int size = 64;
    while (!pack(glyphs, size)) {
        size *= 2;
        if (size > 4096) fatal_error("glyphs do not fit a 4096x4096 texture");
    }

    // White texels, coverage in alpha.
    std::vector<uint8_t> rgba((size_t)size * size * 4, 0);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
    for (const Baked& g : glyphs) {
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) rgba[(((size_t)(g.y + y) * size) + g.x + x) * 4 + 3] = g.bitmap[y * g.w + x];
        stbtt_FreeBitmap(g.bitmap, nullptr);
    }
    image_write_png((name + ".png").c_str(), size, size, rgba.data());

    FILE* out = file_create_atomic((name + ".bft").c_str());
    file_write_uint32(out, FONT_MAGIC);
    file_write_uint16(out, (uint16_t)line_height);
    file_write_uint16(out, (uint16_t)tex_name.size());
    file_write(out, tex_name.data(), (uint32_t)tex_name.size());
    file_write_uint16(out, (uint16_t)glyphs.size());
    for (const Baked& g : glyphs) {
        const int v[8] = {g.code, g.x, g.y, g.w, g.h, g.xoff, baseline + g.yoff, g.advance};
        for (int x : v) file_write_uint16(out, (uint16_t)(int16_t)x);
    }
    file_commit_atomic(out, (name + ".bft").c_str());
    printf("%s.bft: %zu glyphs, line height %d, texture %s (%dx%d)\n", name.c_str(), glyphs.size(), line_height,
           tex_name.c_str(), size, size);
    return 0;
}
