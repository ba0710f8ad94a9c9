// Prints stb_truetype's own coverage of single characters, as the text
// cache places them in a text that holds only that character:
//   ttf_coverage FONT SIZE CODE...
// For each code: "code left top width height" (left and top in the text's
// box: the scaled left side bearing and the baseline plus the bitmap's top),
// then one line per row of space-separated coverage values.
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s FONT SIZE CODE...\n", argv[0]);
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 1;
    std::vector<unsigned char> data;
    for (int c; (c = fgetc(f)) != EOF;) data.push_back((unsigned char)c);
    fclose(f);
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, data.data(), 0)) return 1;
    float size = strtof(argv[2], nullptr);
    float scale = stbtt_ScaleForPixelHeight(&info, ceilf(size * 1.1f));
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    int baseline = (int)(ascent * scale);
    for (int i = 3; i < argc; ++i) {
        int code = atoi(argv[i]), w, h, xoff, yoff, advance, lsb;
        unsigned char* cov = stbtt_GetCodepointBitmapSubpixel(&info, scale, scale, 0, 0, code, &w, &h, &xoff, &yoff);
        stbtt_GetCodepointHMetrics(&info, code, &advance, &lsb);
        printf("%d %d %d %d %d\n", code, (int)(lsb * scale), baseline + yoff, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) printf("%d%c", cov[y * w + x], x + 1 == w ? '\n' : ' ');
        stbtt_FreeBitmap(cov, nullptr);
    }
    return 0;
}
