// Image decoding speed: one 512x512 sprite-like RGBA image (flat areas,
// gradients and noise) as raw, LZ4 and zlib DIG files and as PNG, decoded
// from memory; RGB565 art through the palette scheme; bitmap text
// measuring.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "gfx/font.h"
#include "gfx/image.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t SIZE = 512;

std::string g_dir;

Bytes art_rgba() {
    Bytes px(SIZE * SIZE * 4);
    uint32_t seed = 7;
    for (uint32_t y = 0; y < SIZE; ++y)
        for (uint32_t x = 0; x < SIZE; ++x) {
            uint8_t* p = &px[(y * SIZE + x) * 4];
            // A linear congruential generator modulo 2^32. Its low bits repeat after short
            // periods, so the noise is taken from the higher bits.
            seed = seed * 1664525u + 1013904223u;
            // Divides the image into 8 x 8 blocks of 64 pixels and leaves those whose block
            // coordinates add up to a multiple of 3 fully transparent, 21 of the 64, as the flat
            // areas.
            bool sprite = ((x / 64) + (y / 64)) % 3 != 0;
            p[0] = sprite ? (uint8_t)(x / 2) : 0;
            p[1] = sprite ? (uint8_t)(y / 2) : 0;
            p[2] = sprite ? (uint8_t)((x ^ y) & 0xF0) : 0;
            // The top three bits give 0 to 7, so alpha varies between 200 and 207: enough noise to
            // break up runs in that channel.
            p[3] = sprite ? (uint8_t)(200 + (seed >> 29)) : 0;
        }
    return px;
}

Bytes art_565() {
    Bytes px(SIZE * SIZE * 2);
    uint32_t seed = 3;
    for (uint32_t i = 0; i < SIZE * SIZE; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Runs of 700 pixels take 60 base values in turn. The largest, 59 * 1031 = 60829, still
        // fits 16 bits.
        uint16_t v = (uint16_t)(((i / 700) % 60) * 1031);
        // Happens for 8 of 256 values of the top byte, about one pixel in 32, and puts scattered
        // extra colours into the runs.
        if ((seed >> 24) < 8) v = (uint16_t)(seed >> 8);
        px[2 * i] = (uint8_t)v;
        px[2 * i + 1] = (uint8_t)(v >> 8);
    }
    return px;
}

// Returns the whole file from the temporary folder, or an empty vector when it cannot be opened or
// is read short.
Bytes slurp(const std::string& name) {
    FILE* f = fopen((g_dir + "/" + name).c_str(), "rb");
    Bytes b;
    if (!f) return b;
    fseek(f, 0, SEEK_END);
    b.resize(ftell(f));
    fseek(f, 0, SEEK_SET);
    if (fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
    fclose(f);
    return b;
}

// Encodes the test pictures with the engine's own writers and holds the resulting files in memory,
// so the timed loops do no disk access. The folders must be set before the writers run, because
// they are given bare file names.
struct Files {
    Bytes raw, lz4, zlib, png, pal565;
    Files() {
        char tmpl[] = "/tmp/zorvek-bench-image-XXXXXX";
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a string literal.
        g_dir = mkdtemp(tmpl);
        fs_set_folders(g_dir.c_str(), g_dir.c_str(), g_dir.c_str(), g_dir.c_str());
        Bytes px = art_rgba();
        image_write_dig("raw.dig", SIZE, SIZE, 3, px.data());
        image_write_dig_lz4("lz4.dig", SIZE, SIZE, 3, px.data());
        image_write_dig_zlib("zlib.dig", SIZE, SIZE, 3, px.data());
        image_write_png("art.png", SIZE, SIZE, px.data());
        Bytes p565 = art_565();
        image_write_dig_zlib("pal.dig", SIZE, SIZE, 2, p565.data());
        raw = slurp("raw.dig");
        lz4 = slurp("lz4.dig");
        zlib = slurp("zlib.dig");
        png = slurp("art.png");
        pal565 = slurp("pal.dig");
        // Every file is in memory by now, so the folder can go before the first measurement.
        std::system(("rm -rf " + g_dir).c_str());
    }
};

const Files& files() {
    // The first benchmark that asks pays for the encoding, before its timed loop starts.
    static Files f;
    return f;
}

void decode_dig(benchmark::State& state, const Bytes& file) {
    for (auto _ : state) {
        DigImage img;
        if (dig_decode(file.data(), file.size(), &img) != DIG_OK) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img.pixels);
        // The pixels are released with plain free, not MEM_FREE. This counts in the time, just as
        // stbi_image_free does in the PNG benchmark.
        free(img.pixels);
    }
    state.counters["file_bytes"] = (double)file.size();
    state.counters["flags"] = file.size() > 7 ? file[7] : -1;
    // Counts four bytes per pixel whatever the file's own pixel format, so all the decoders are
    // rated on the same 1 MiB per image.
    state.SetBytesProcessed(state.iterations() * (int64_t)SIZE * SIZE * 4);
}

void BM_DigRaw(benchmark::State& s) { decode_dig(s, files().raw); }
void BM_DigLz4(benchmark::State& s) { decode_dig(s, files().lz4); }
void BM_DigZlib(benchmark::State& s) { decode_dig(s, files().zlib); }
void BM_DigZlibPalette565(benchmark::State& s) { decode_dig(s, files().pal565); }

void BM_PngStb(benchmark::State& state) {
    const Bytes& png = files().png;
    for (auto _ : state) {
        int w, h, n;
        // The final 4 asks for RGBA output; n receives the number of channels in the file itself.
        uint8_t* px = stbi_load_from_memory(png.data(), (int)png.size(), &w, &h, &n, 4);
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
    state.counters["file_bytes"] = (double)png.size();
    state.SetBytesProcessed(state.iterations() * (int64_t)SIZE * SIZE * 4);
}

// font_width over a 40-character line on a 95-glyph font.
void BM_FontWidth(benchmark::State& state) {
    static FontHandle font = [] {
        // A font file built in memory, with 16-bit values stored low byte first: 5 is the length
        // of the name f.png and 95 the number of glyph records that follow, which must match the
        // loop over the codes 32 to 126.
        Bytes b = {'F', 'O', 'N', 'T', 16, 0, 5, 0, 'f', '.', 'p', 'n', 'g', 95, 0};
        for (int c = 32; c < 127; ++c) {
            // Places the glyphs on a grid of 8-unit cells, 16 to a row: code 65 gets x = 1 * 8 and
            // y = 4 * 8.
            int16_t rec[8] = {(int16_t)c, (int16_t)(c % 16 * 8), (int16_t)(c / 16 * 8), 7, 9, 0, 2, 8};
            for (int16_t v : rec) {
                b.push_back((uint8_t)v);
                b.push_back((uint8_t)((uint16_t)v >> 8));
            }
        }
        BftFile f;
        bft_parse(b.data(), b.size(), &f);
        return font_load_parsed(&f, 0, 1.0f);
    }();
    const char* text = "The quick brown fox jumps over the lazy.";
    for (auto _ : state) benchmark::DoNotOptimize(font_width(font, text));
    // 40 is the length of text and has to change with it.
    state.SetItemsProcessed(state.iterations() * 40);
}

}  // namespace

BENCHMARK(BM_DigRaw);
BENCHMARK(BM_DigLz4);
BENCHMARK(BM_DigZlib);
BENCHMARK(BM_DigZlibPalette565);
BENCHMARK(BM_PngStb);
BENCHMARK(BM_FontWidth);
BENCHMARK_MAIN();
