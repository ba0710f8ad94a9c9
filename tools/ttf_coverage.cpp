// Prints FreeType's own coverage of single characters at a whole number of
// pixels to the em (unhinted), as the text cache places them in a text that
// holds only that character:
//   ttf_coverage FONT PPEM CODE...
// For each code: "code left top width height" (left and top in the text's
// box: the bitmap's left and the baseline, ascender x ppem / units per em
// rounded down, less the bitmap's top), then one line per row of
// space-separated coverage values.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s FONT PPEM CODE...\n", argv[0]);
        return 2;
    }
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) return 1;
    int ppem = atoi(argv[2]);
    FT_Set_Pixel_Sizes(face, 0, (FT_UInt)ppem);
    int baseline = (int)((float)face->ascender * (float)ppem / (float)face->units_per_EM);
    for (int i = 3; i < argc; ++i) {
        int code = atoi(argv[i]);
        if (FT_Load_Char(face, (FT_ULong)code, FT_LOAD_NO_HINTING | FT_LOAD_RENDER)) return 1;
        const FT_Bitmap& bm = face->glyph->bitmap;
        printf("%d %d %d %u %u\n", code, face->glyph->bitmap_left, baseline - face->glyph->bitmap_top, bm.width,
               bm.rows);
        for (unsigned y = 0; y < bm.rows; ++y)
            for (unsigned x = 0; x < bm.width; ++x)
                printf("%d%c", bm.buffer[y * bm.pitch + x], x + 1 == bm.width ? '\n' : ' ');
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return 0;
}
