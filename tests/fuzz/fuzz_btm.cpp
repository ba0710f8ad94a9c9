// Feeds arbitrary bytes to the btm parser; a map that parses is walked the
// way rendering and collision walk it.
#include <cstdint>
#include <cstdlib>

#include "gfx/tilemap.h"

// Keeps the computed values alive without the compiler warning about it.
volatile uint32_t g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char err[160];
    Tilemap* m = tilemap_parse(data, size, err, sizeof err);
    if (!m) return 0;
    if (m->layer_count > TILEMAP_MAX_LOADED_LAYERS || m->tile_width == 0 || m->tile_height == 0) abort();
    uint32_t sum = 0;
    for (uint32_t l = 0; l < m->layer_count; ++l)
        for (uint64_t i = 0; i < (uint64_t)m->width * m->height; ++i) sum += m->layers[l].tiles[i];
    for (uint32_t y = 0; y < m->height && y < 64; ++y)
        for (uint32_t x = 0; x < m->width && x < 64; ++x) sum += tilemap_collision(m, (int32_t)x, (int32_t)y);
    float w = (float)m->width * m->tile_width, h = (float)m->height * m->tile_height;
    Vec2 r = tilemap_raycast(m, {w / 3, h / 3}, {w * 2 / 3, h * 3 / 4});
    Rect box = {1, 1, (float)m->tile_width * 1.5f, (float)m->tile_height * 1.5f};
    Vec2 o = tilemap_collide_swept(m, &box, {w, h / 2});
    sum += (r.x + o.x > 0.0f) ? 1u : 0u;
    tilemap_free(m);
    g_sink = sum;
    return 0;
}
