// Text shaping figures: laying out and measuring a text (UTF-8 decoding,
// bidi levels, fallback lookup, HarfBuzz shaping) per 1,000 glyphs, for
// Latin in DejaVu Sans and Arabic in Amiri; and wrapping a paragraph.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/memtrack.h"
#include "gfx/textwrap.h"
#include "gfx/vfont_ft.h"

namespace {

VfontFace* open_font(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    std::vector<uint8_t> bytes;
    for (int c; (c = fgetc(f)) != EOF;) bytes.push_back((uint8_t)c);
    fclose(f);
    uint8_t* data = static_cast<uint8_t*>(MEM_ALLOC(bytes.size()));
    memcpy(data, bytes.data(), bytes.size());
    const char* reason;
    return vfont_ft_open(data, bytes.size(), 16.0f, &reason);
}

// Distinct texts of about 20 characters each, so no layout is reused.
std::vector<std::string> texts(const char* word, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(std::string(word) + " " + std::to_string(i));
    return out;
}

void shape(benchmark::State& state, const char* font, const char* word, int chars_per_text) {
    VfontFace* face = open_font(font);
    if (!face) {
        state.SkipWithError("font not installed");
        return;
    }
    const std::vector<std::string> all = texts(word, 4096);
    size_t i = 0, glyphs = 0;
    for (auto _ : state) {
        uint32_t w, h;
        vfont_ft_measure(face, all[i++ & 4095].c_str(), &w, &h);
        benchmark::DoNotOptimize(w);
        glyphs += (size_t)chars_per_text;
    }
    // Seconds per 1,000 glyphs (printed with a unit prefix).
    state.counters["per_1000_glyphs"] =
        benchmark::Counter((double)glyphs / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
    vfont_ft_close(face);
    vfont_ft_release_caches();
}

// "Score 12345 of level" style Latin, and the Arabic for "welcome to the game".
void BM_ShapeLatin(benchmark::State& state) {
    shape(state, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Score of the level", 22);
}
void BM_ShapeArabic(benchmark::State& state) {
    shape(state, "/usr/share/fonts/opentype/fonts-hosny-amiri/Amiri-Regular.ttf",
          "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd9\x83 \xd9\x81\xd9\x8a "
          "\xd8\xa7\xd9\x84\xd9\x84\xd8\xb9\xd8\xa8\xd8\xa9",
          22);
}
BENCHMARK(BM_ShapeLatin);
BENCHMARK(BM_ShapeArabic);

float measure(void* face, const char* text, size_t len) {
    std::string t(text, len);
    uint32_t w, h;
    vfont_ft_measure(static_cast<VfontFace*>(face), t.c_str(), &w, &h);
    return (float)w;
}

void BM_WrapParagraph(benchmark::State& state) {
    VfontFace* face = open_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    std::string para;
    for (int i = 0; i < 8; ++i) para += "The quick brown fox jumps over the lazy dog. ";
    DArray lines = DARRAY_CREATE(sizeof(TextLine), 16);
    for (auto _ : state) {
        lines.size = 0;
        text_wrap(para.c_str(), 300.0f, measure, face, &lines);
        benchmark::DoNotOptimize(lines.size);
    }
    darray_free(&lines);
    vfont_ft_close(face);
    vfont_ft_release_caches();
}
BENCHMARK(BM_WrapParagraph);

}  // namespace

BENCHMARK_MAIN();
