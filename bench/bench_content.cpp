// Engine-side figures of the content modules that need no window: tilemap
// collision queries on a large map, the particle update of 20000 live
// particles, and animation frame lookups.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "gfx/anim.h"
#include "gfx/particles.h"
#include "gfx/tilemap.h"

namespace {

// 2048 x 2048 cells of 16 x 16 with scattered solid cells.
Tilemap* big_map() {
    // Built on the first call and then shared by the three tilemap benchmarks, so filling over
    // four million cells stays outside their timed loops.
    static Tilemap* m = [] {
        Tilemap* t = tilemap_new(16, 16, 2048, 2048, 1);
        // The test below marks one cell in 23 along each row and shifts the pattern from row to
        // row: row 0 has x = 0, 23, 46 and row 1 starts at x = 15, as 15 * 7919 + 104729 = 223514
        // = 23 * 9718.
        for (uint32_t y = 0; y < 2048; ++y)
            for (uint32_t x = 0; x < 2048; ++x)
                if ((x * 7919u + y * 104729u) % 23u == 0) tilemap_set_collision(t, x, y, true);
        return t;
    }();
    return m;
}

void BM_TilemapRaycast(benchmark::State& state) {
    Tilemap* m = big_map();
    float k = 0;
    for (auto _ : state) {
        // 16384 is 1024 cells of 16, half the map's width, so the ray starts far from the edges.
        // It spans about 19 columns and 11 rows.
        Vec2 a = {16384.0f + k, 16384.0f}, b = {16384.0f + k + 300.0f, 16384.0f + 170.0f};
        benchmark::DoNotOptimize(tilemap_raycast(m, a, b));
        // Moves the start by a fraction of a cell each round and wraps after passing 1000, which
        // gives about 590 different queries instead of one repeated.
        k = k > 1000 ? 0 : k + 1.7f;
    }
}
BENCHMARK(BM_TilemapRaycast);

void BM_TilemapSwept(benchmark::State& state) {
    Tilemap* m = big_map();
    float k = 0;
    for (auto _ : state) {
        Rect r = {16384.0f + k, 16384.0f, 16384.0f + k + 24.0f, 16384.0f + 40.0f};
        benchmark::DoNotOptimize(tilemap_collide_swept(m, &r, {60.0f, 35.0f}));
        k = k > 1000 ? 0 : k + 1.7f;
    }
}
BENCHMARK(BM_TilemapSwept);

void BM_TilemapCollideRect(benchmark::State& state) {
    Tilemap* m = big_map();
    float k = 0;
    for (auto _ : state) {
        // The 64-unit square covers 4 columns when k is 0, and 5 once its left edge lies inside a
        // cell.
        Rect r = {16384.0f + k, 16384.0f, 16384.0f + k + 64.0f, 16384.0f + 64.0f};
        benchmark::DoNotOptimize(tilemap_collide(m, &r));
        k = k > 1000 ? 0 : k + 1.7f;
    }
}
BENCHMARK(BM_TilemapCollideRect);

void BM_ParticlesUpdate20000(benchmark::State& state) {
    const char* text =
        "(particles _ (psystem bench (texture spark.png) (tex_source 0,0,8,8) (max_particles 20000)"
        " (duration 1000000) (direction 0) (emission_rate 1000000) (min_lifetime 100000) (max_lifetime 100000)"
        " (min_start_dir 0) (max_start_dir 360) (min_start_speed 5) (max_start_speed 40)"
        " (min_end_dir -90) (max_end_dir 90) (min_end_speed 1) (max_end_speed 2)"
        " (min_start_size 0.5) (max_start_size 1.5) (min_end_size -200) (max_end_size -200)"
        " (min_start_angle 0) (max_start_angle 0) (min_end_angle -200) (max_end_angle -200)"
        " (min_start_color 255,200,100,255) (max_start_color 255,200,100,255)"
        " (min_end_color 0,0,0,0) (max_end_color 0,0,0,0)))";
    char err[512];
    // The parser's message becomes the benchmark's error text. SkipWithError does not leave the
    // function, so the return is needed.
    if (!particles_parse(text, "", 0, "particles.mml", err, sizeof err)) {
        state.SkipWithError(err);
        return;
    }
    particles_spawn("bench", {512, 384}, 0);
    // The library may call this function several times to settle the iteration count; being
    // static, the clock keeps running forward across those calls.
    static float t = 1.0f;
    particles_update(t);
    // With emission_rate at 1000000, this larger step before timing is there to bring the system
    // up to max_particles; the long lifetimes keep the count steady afterwards. The particles
    // counter shows the number reached.
    t += 0.1f;
    particles_update(t);
    for (auto _ : state) {
        t += 1.0f / 60.0f;
        particles_update(t);
    }
    state.counters["particles"] = (double)particles_first()->particle_count;
    // Matches the parse above, so that a repeated call starts from its own description.
    particles_close();
}
BENCHMARK(BM_ParticlesUpdate20000)->Unit(benchmark::kMillisecond);

void BM_AnimFrame(benchmark::State& state) {
    // Each sequence starts the other on finishing, so the lookups never run into an end. At 12
    // fps, a takes 4/12 s and b 2/12 s: a round of 0.5 s, or about 31 steps of 0.016.
    const char* text =
        "(anims _ (anim hero (fps 12) (start_seq a)"
        " (seq a (frames \"1 2 3 4\") (on_finish play.b)) (seq b (frames \"5 6\") (on_finish play.a))))";
    char err[512];
    if (!anim_parse(text, "anims.mml", err, sizeof err)) {
        state.SkipWithError(err);
        return;
    }
    Anim* a = anim_new_at("hero", 0.0f);
    float t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(anim_frame(a, t));
        t += 0.016f;
    }
    anim_del(a);
    anim_close();
}
BENCHMARK(BM_AnimFrame);

}  // namespace

BENCHMARK_MAIN();
