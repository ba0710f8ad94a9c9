// shotdiff: compares two screenshots.
//
//   shotdiff A.png B.png [--tolerance T] [--out DIFF.png]
//
// Prints the share of pixels that differ in any colour channel (alpha is
// not compared) and the largest difference of one channel (0-255). With --out it writes a diff image:
// differing pixels red (brighter for larger differences) over a dimmed
// grey copy of A. Exit status 0 when the share of differing pixels is at
// most T (a fraction, 0 by default: the images must be equal), 1 when it
// is larger, when the sizes differ or when a file cannot be read.
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Image {
    int w = 0, h = 0;
    uint8_t* px = nullptr;
    ~Image() { stbi_image_free(px); }
};

bool load(const char* path, Image* img) {
    int n = 0;
    img->px = stbi_load(path, &img->w, &img->h, &n, 4);
    if (!img->px) fprintf(stderr, "shotdiff: cannot read %s (%s)\n", path, stbi_failure_reason());
    return img->px != nullptr;
}

int usage() {
    fprintf(stderr, "usage: shotdiff A.png B.png [--tolerance T] [--out DIFF.png]\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* files[2] = {nullptr, nullptr};
    int nfiles = 0;
    double tolerance = 0;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--tolerance") == 0 && i + 1 < argc) {
            char* end = nullptr;
            tolerance = strtod(argv[++i], &end);
            if (*end || !(tolerance >= 0 && tolerance <= 1)) {
                fprintf(stderr, "shotdiff: --tolerance takes a share of pixels from 0 to 1\n");
                return 1;
            }
        } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (argv[i][0] == '-' || nfiles == 2) {
            return usage();
        } else {
            files[nfiles++] = argv[i];
        }
    }
    if (nfiles != 2) return usage();
    Image a, b;
    if (!load(files[0], &a) || !load(files[1], &b)) return 1;
    if (a.w != b.w || a.h != b.h) {
        printf("sizes differ: %dx%d and %dx%d\n", a.w, a.h, b.w, b.h);
        return 1;
    }
    size_t count = (size_t)a.w * (size_t)a.h;
    size_t differing = 0;
    int largest = 0;
    std::vector<uint8_t> diff(out ? count * 4 : 0);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = a.px + i * 4;
        const uint8_t* q = b.px + i * 4;
        int d = 0;
        // Colour only: screenshots are opaque, and older ones kept the
        // framebuffer's alpha.
        for (int c = 0; c < 3; ++c) d = std::max(d, abs((int)p[c] - (int)q[c]));
        if (d) differing++;
        largest = std::max(largest, d);
        if (!out) continue;
        uint8_t* o = diff.data() + i * 4;
        if (d) {
            o[0] = (uint8_t)(128 + d / 2);
            o[1] = o[2] = 0;
        } else {
            o[0] = o[1] = o[2] = (uint8_t)((p[0] * 3 + p[1] * 6 + p[2]) / 40);
        }
        o[3] = 255;
    }
    double share = count ? (double)differing / (double)count : 0;
    printf("differing pixels: %.6f (%zu of %zu)\n", share, differing, count);
    printf("largest channel difference: %d\n", largest);
    if (out && !stbi_write_png(out, a.w, a.h, 4, diff.data(), a.w * 4)) {
        fprintf(stderr, "shotdiff: cannot write %s\n", out);
        return 1;
    }
    bool within = share <= tolerance;
    printf("%s (tolerance %g)\n", within ? "within tolerance" : "outside tolerance", tolerance);
    return within ? 0 : 1;
}
