// Game services: the collision world's pair reporting with 1,000, 10,000 and
// 100,000 moving circles (random radii up to half a 32-unit cell) in a
// 4096 x 4096 world, next to a brute-force pair test at the small sizes and
// to Box2D's broad-phase (its dynamic AABB tree) on the circles' bounding
// boxes; circle queries; key-value store load and flush with 10,000 and
// 100,000 keys; loading a tweakables file of 10,000 and 40,000 records (in
// 40 groups, every fourth with a second record under an overload).
//
// Every frame moves every object by its own offset of up to 4 units per
// axis, reversing every 32 frames so that the scene stays in the world; the
// timings include the re-insertion of the objects that changed cells.
// "pairs_at_start" counts the overlapping pairs of the starting scene (the
// same for every program), "pairs" those after the first frame's movement.
// Box2D's broad-phase is incremental: each frame it reports only the pairs
// of proxies that left their enlarged boxes ("reported" is its mean per
// frame) and leaves the pairs that persist to a contact manager, which is
// not measured here.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "game/coldet.h"
#include "game/keyval.h"
#include "game/tweakables.h"

#ifdef ZORVEK_HAVE_BOX2D
#include <box2d/b2_broad_phase.h>
#endif

namespace {

constexpr float WORLD = 4096;
constexpr float CELL = 32;

struct Scene {
    std::vector<Vec2> pos;
    std::vector<float> radius;
    std::vector<Vec2> step;
};

Scene make_scene(size_t n) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> at(CELL, WORLD - CELL), r(1, CELL / 2), v(-4, 4);
    Scene s;
    for (size_t i = 0; i < n; ++i) {
        s.pos.push_back(Vec2{at(rng), at(rng)});
        s.radius.push_back(r(rng));
        s.step.push_back(Vec2{v(rng), v(rng)});
    }
    return s;
}

void count_pair(CDObj*, CDObj*, void* ctx) { ++*static_cast<uint64_t*>(ctx); }

inline float direction(uint64_t frame) { return (frame / 32) & 1 ? -1.0f : 1.0f; }

void BM_ColdetProcess(benchmark::State& state) {
    const size_t n = (size_t)state.range(0);
    const bool boxes = state.range(1) != 0;
    Scene s = make_scene(n);
    CDWorld w;
    coldet_init(&w, CELL);
    std::vector<CDObj*> objs;
    for (size_t i = 0; i < n; ++i) {
        float r = s.radius[i];
        objs.push_back(boxes ? coldet_new_aabb(&w, Rect{s.pos[i].x - r, s.pos[i].y - r, s.pos[i].x + r, s.pos[i].y + r},
                                               ~0u, i)
                             : coldet_new_circle(&w, s.pos[i], r, ~0u, i));
    }
    uint64_t start = 0;
    coldet_process(&w, count_pair, &start);
    uint64_t pairs = 0, first = 0, frame = 0;
    for (auto _ : state) {
        float sign = direction(frame);
        for (size_t i = 0; i < n; ++i) objs[i]->offset = Vec2{s.step[i].x * sign, s.step[i].y * sign};
        pairs = 0;
        coldet_process(&w, count_pair, &pairs);
        if (frame++ == 0) first = pairs;
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs_at_start"] = (double)start;
    state.counters["pairs"] = (double)first;
    state.counters["cells"] = w.occupied;
    state.counters["slots"] = w.capacity;
    coldet_close(&w);
}
BENCHMARK(BM_ColdetProcess)
    ->ArgNames({"objects", "boxes"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

uint64_t brute_pairs(const Scene& s) {
    uint64_t pairs = 0;
    const size_t n = s.pos.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            float dx = s.pos[i].x - s.pos[j].x, dy = s.pos[i].y - s.pos[j].y, r = s.radius[i] + s.radius[j];
            pairs += dx * dx + dy * dy <= r * r;
        }
    return pairs;
}

// Every pair tested: the same movement, then circle overlap of all pairs.
void BM_BruteForcePairs(benchmark::State& state) {
    const size_t n = (size_t)state.range(0);
    Scene s = make_scene(n);
    const uint64_t start = brute_pairs(s);
    uint64_t pairs = 0, first = 0, frame = 0;
    for (auto _ : state) {
        float sign = direction(frame);
        for (size_t i = 0; i < n; ++i) {
            s.pos[i].x += s.step[i].x * sign;
            s.pos[i].y += s.step[i].y * sign;
        }
        pairs = brute_pairs(s);
        if (frame++ == 0) first = pairs;
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs_at_start"] = (double)start;
    state.counters["pairs"] = (double)first;
}
BENCHMARK(BM_BruteForcePairs)->ArgName("objects")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

#ifdef ZORVEK_HAVE_BOX2D
// Box2D's broad-phase on the circles' bounding boxes: every proxy moved with
// its displacement, then UpdatePairs; each reported pair of fat boxes is
// checked against the real boxes, as a contact manager would.
struct B2Counter {
    const std::vector<b2AABB>* boxes;
    uint64_t pairs = 0, candidates = 0;  // real box overlaps, fat-box pairs reported
    void AddPair(void* a, void* b) {
        const b2AABB& p = (*boxes)[(size_t)(uintptr_t)a];
        const b2AABB& q = (*boxes)[(size_t)(uintptr_t)b];
        candidates++;
        pairs += p.lowerBound.x <= q.upperBound.x && q.lowerBound.x <= p.upperBound.x &&
                 p.lowerBound.y <= q.upperBound.y && q.lowerBound.y <= p.upperBound.y;
    }
};

// units_per_meter 1 feeds the world's units as they are; 32 scales them to
// meters with one cell per meter, the scale Box2D's fixed margins (0.1 m,
// and a box re-inserted once it moves about 0.4 m past it) are made for.
// Scaling by a power of two keeps every box test exact.
void BM_Box2DBroadPhase(benchmark::State& state) {
    const size_t n = (size_t)state.range(0);
    const float k = 1.0f / (float)state.range(1);
    Scene s = make_scene(n);
    for (size_t i = 0; i < n; ++i) {
        s.pos[i].x *= k;
        s.pos[i].y *= k;
        s.radius[i] *= k;
        s.step[i].x *= k;
        s.step[i].y *= k;
    }
    b2BroadPhase bp;
    std::vector<b2AABB> boxes(n);
    std::vector<int32> proxies(n);
    auto box_of = [&](size_t i) {
        b2AABB b;
        b.lowerBound.Set(s.pos[i].x - s.radius[i], s.pos[i].y - s.radius[i]);
        b.upperBound.Set(s.pos[i].x + s.radius[i], s.pos[i].y + s.radius[i]);
        return b;
    };
    for (size_t i = 0; i < n; ++i) {
        boxes[i] = box_of(i);
        proxies[i] = bp.CreateProxy(boxes[i], reinterpret_cast<void*>((uintptr_t)i));
    }
    B2Counter created{&boxes};
    bp.UpdatePairs(&created);
    B2Counter counter{&boxes};
    uint64_t frame = 0, reported = 0;
    for (auto _ : state) {
        float sign = direction(frame);
        for (size_t i = 0; i < n; ++i) {
            b2Vec2 d(s.step[i].x * sign, s.step[i].y * sign);
            s.pos[i].x += d.x;
            s.pos[i].y += d.y;
            boxes[i] = box_of(i);
            bp.MoveProxy(proxies[i], boxes[i], d);
        }
        counter = B2Counter{&boxes};
        bp.UpdatePairs(&counter);
        frame++;
        reported += counter.candidates;
        benchmark::DoNotOptimize(counter.pairs);
    }
    state.counters["pairs_at_start"] = (double)created.pairs;
    state.counters["reported"] = frame ? (double)reported / (double)frame : 0;
}
BENCHMARK(BM_Box2DBroadPhase)
    ->ArgNames({"objects", "units_per_meter"})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({1000, 32})
    ->Args({10000, 32})
    ->Args({100000, 32})
    ->Unit(benchmark::kMillisecond);
#endif

void BM_ColdetQueryCircle(benchmark::State& state) {
    const size_t n = (size_t)state.range(0);
    const float radius = (float)state.range(1);
    Scene s = make_scene(n);
    CDWorld w;
    coldet_init(&w, CELL);
    for (size_t i = 0; i < n; ++i) coldet_new_circle(&w, s.pos[i], s.radius[i], ~0u, i);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> at(0, WORLD);
    std::vector<Vec2> centres(4096);
    for (Vec2& c : centres) c = Vec2{at(rng), at(rng)};
    size_t k = 0;
    uint64_t found = 0, queries = 0;
    for (auto _ : state) {
        found += coldet_query_circle(&w, centres[k++ & 4095], radius, ~0u, nullptr, nullptr);
        queries++;
    }
    state.counters["found_per_query"] = queries ? (double)found / (double)queries : 0;
    coldet_close(&w);
}
BENCHMARK(BM_ColdetQueryCircle)
    ->ArgNames({"objects", "radius"})
    ->Args({100000, 16})
    ->Args({100000, 64})
    ->Args({100000, 256})
    ->Unit(benchmark::kMicrosecond);

// --- Key-value store ---------------------------------------------------------

std::string g_dir;

void store_folder() {
    if (!g_dir.empty()) return;
    char tmpl[] = "/tmp/zorvek-bench-services-XXXXXX";
    g_dir = mkdtemp(tmpl);
    fs_set_folders(g_dir.c_str(), g_dir.c_str(), g_dir.c_str(), (g_dir + "/none").c_str());
    mutex_table_init();
    log_init("bench_services.log", LOG_INFO);  // flush lines go here, not to the console
}

// A store of n keys "key<i>" with float values, written once.
const char* make_store(size_t n) {
    static std::string name;
    store_folder();
    name = "store" + std::to_string(n) + ".db";
    keyval_init(name.c_str());
    if (keyval_get_int("key0", -1) != 0) {
        for (size_t i = 0; i < n; ++i) keyval_set_float(("key" + std::to_string(i)).c_str(), (float)i * 0.25f);
        keyval_close();  // compacts and writes
        keyval_init(name.c_str());
    }
    keyval_close();
    return name.c_str();
}

void BM_KeyvalLoad(benchmark::State& state) {
    const char* name = make_store((size_t)state.range(0));
    for (auto _ : state) {
        keyval_init(name);
        benchmark::DoNotOptimize(keyval_get("key1", nullptr));
        keyval_close();
    }
}
BENCHMARK(BM_KeyvalLoad)->ArgName("keys")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One set, then the flush that writes the whole file (atomically, with the
// data synced to disk before the rename).
void BM_KeyvalFlush(benchmark::State& state) {
    const char* name = make_store((size_t)state.range(0));
    keyval_init(name);
    for (auto _ : state) {
        keyval_set("touched", "1");
        keyval_flush();
    }
    keyval_close();
}
BENCHMARK(BM_KeyvalFlush)->ArgName("keys")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// --- Tweakables ------------------------------------------------------------------

std::string tweakables_text(size_t n) {
    std::string t = "(tweakables _\n";
    const size_t groups = 40;
    for (size_t g = 0; g < groups; ++g) {
        t += "  (group g" + std::to_string(g) + "\n";
        for (size_t i = g; i < n; i += groups) {
            std::string name = "v" + std::to_string(i);
            t += "    (float " + name + " (= 0.5) (min 0) (max 1))\n";
            if (i % 4 == 0) t += "    (float " + name + " (= 0.75) (min 0) (max 1) (overload fast))\n";
        }
        t += "  )\n";
    }
    return t + ")\n";
}

void BM_TweakablesLoad(benchmark::State& state) {
    std::string text = tweakables_text((size_t)state.range(0));
    char why[256];
    for (auto _ : state) {
        Tweakables* tw = tweakables_parse(text.c_str(), why, sizeof why);
        if (!tw) state.SkipWithError(why);
        benchmark::DoNotOptimize(tw);
        if (tw) tweakables_close(tw);
    }
}
BENCHMARK(BM_TweakablesLoad)->ArgName("records")->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_dir.empty()) {
        log_close();
        std::string cmd = "rm -rf " + g_dir;
        if (std::system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
    }
    return 0;
}
