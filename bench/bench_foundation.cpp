// Foundation figures: the string table against std::unordered_map, the LZ
// block reader against LZ4's decoder on the same bytes, and the string hash.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/datastruct.h"
#include "base/memtrack.h"
#include "base/utils.h"

namespace {

// Keys like the engine's: short names with a common prefix.
const std::vector<std::string>& keys_for(size_t n) {
    // One list per size, kept for the whole run. References to the lists stay valid when the map
    // grows, because unordered_map does not move its elements on a rehash.
    static std::unordered_map<size_t, std::vector<std::string>> cache;
    auto& keys = cache[n];
    if (keys.empty()) {
        keys.reserve(n);
        // With a 64-bit size_t the product does not wrap here, and 1000003 is a prime that does
        // not divide the multiplier, so the numbers are distinct for every i below 1000003. For
        // example, i = 1 gives sprite/frame_427799.
        for (size_t i = 0; i < n; ++i) keys.push_back("sprite/frame_" + std::to_string(i * 2654435761u % 1000003u));
        std::sort(keys.begin(), keys.end());
        // unique drops only neighbouring duplicates, hence the sort before it. The callers count
        // keys.size() rather than n, so their rates hold even if a size produced duplicates.
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        // Undoes the sorted order, and the fixed seed gives every run the same insertion order.
        std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
    }
    return keys;
}

void BM_DictInsert(benchmark::State& state) {
    const auto& keys = keys_for((size_t)state.range(0));
    for (auto _ : state) {
        Dict d;
        dict_init(&d);
        // The stored value is just the address of the cached key, a non-null pointer that costs no
        // allocation in the loop.
        for (const auto& k : keys) dict_insert(&d, k.c_str(), (void*)&k);
        benchmark::DoNotOptimize(d.buckets);
        // Teardown is part of the measured time, as it is for the unordered_map, whose destructor
        // runs at the end of each round.
        dict_free(&d);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

void BM_UnorderedMapInsert(benchmark::State& state) {
    const auto& keys = keys_for((size_t)state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, void*> m;
        for (const auto& k : keys) m.emplace(k, (void*)&k);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

void BM_DictLookup(benchmark::State& state) {
    const auto& keys = keys_for((size_t)state.range(0));
    Dict d;
    dict_init(&d);
    for (const auto& k : keys) dict_insert(&d, k.c_str(), (void*)&k);
    // The pointers refer to the cached strings, so collecting and shuffling them copies no text.
    std::vector<const char*> probe;
    for (const auto& k : keys) probe.push_back(k.c_str());
    // Lookups follow a different order from the insertions. The unordered_map benchmark shuffles
    // the same number of entries with the same seed, so both tables are probed in the same
    // sequence.
    std::shuffle(probe.begin(), probe.end(), std::mt19937(2));
    for (auto _ : state)
        for (const char* k : probe) benchmark::DoNotOptimize(dict_get(&d, k));
    state.SetItemsProcessed(state.iterations() * (int64_t)probe.size());
    dict_free(&d);
}

void BM_UnorderedMapLookup(benchmark::State& state) {
    const auto& keys = keys_for((size_t)state.range(0));
    std::unordered_map<std::string, void*> m;
    for (const auto& k : keys) m.emplace(k, (void*)&k);
    std::vector<const std::string*> probe;
    for (const auto& k : keys) probe.push_back(&k);
    std::shuffle(probe.begin(), probe.end(), std::mt19937(2));
    // Probing with the existing std::string objects avoids building a temporary string for every
    // find.
    for (auto _ : state)
        for (const std::string* k : probe) benchmark::DoNotOptimize(m.find(*k));
    state.SetItemsProcessed(state.iterations() * (int64_t)probe.size());
}

// 0: tilemap layer (little-endian u16 ids in runs and repeating rows),
// 1: text-like records.
std::vector<uint8_t> make_data(int kind) {
    std::vector<uint8_t> out;
    // A fixed seed makes both decompression benchmarks work on the same bytes.
    std::mt19937 rng(7);
    if (kind == 0) {
        const int w = 512, h = 1024;  // 1 MiB of ids
        std::vector<uint16_t> row(w);
        for (int y = 0; y < h; ++y) {
            // A new base row every 8 rows, repeated by the 7 after it. About a quarter of its
            // cells are random ids below 400; the others form runs of 16 cells: x = 40 gives 40 /
            // 16 = 2, and x = 48 gives 3 % 3 = 0.
            if (y % 8 == 0)
                for (int x = 0; x < w; ++x) row[x] = (uint16_t)(rng() % 4 == 0 ? rng() % 400 : (x / 16) % 3);
            // About one cell in 32 is replaced at random, so that repeated rows match in long
            // stretches but seldom as a whole.
            for (int x = 0; x < w; ++x) {
                uint16_t id = (rng() % 32 == 0) ? (uint16_t)(rng() % 400) : row[x];
                out.push_back((uint8_t)id);
                out.push_back((uint8_t)(id >> 8));
            }
        }
    } else {
        const char* words[] = {"name", "sprite", "frame", "layer", "pos", "x", "y", "rect", "tint", "anim"};
        // The size is checked between records, so the last one may run up to 17 bytes past 1 MiB.
        // Callers must use the vector's size, not the constant.
        while (out.size() < (1u << 20)) {
            std::string rec = std::string(words[rng() % 10]) + " " + std::to_string(rng() % 1000) + " " +
                              words[rng() % 10] + "\n";
            out.insert(out.end(), rec.begin(), rec.end());
        }
    }
    return out;
}

const char* data_name(int kind) { return kind == 0 ? "tiles" : "text"; }

void BM_LzDecompress(benchmark::State& state) {
    auto data = make_data((int)state.range(0));
    uint32_t packed_size = 0;
    void* packed = lz_compress(data.data(), (uint32_t)data.size(), &packed_size);
    for (auto _ : state) {
        uint32_t n = 0;
        // Every round gets a new output block that the caller has to release with MEM_FREE, so its
        // handling counts in the time. The LZ4 benchmark below decodes into one reused buffer;
        // keep that in mind when comparing the two.
        void* out = lz_decompress(packed, packed_size, &n);
        if (!out || n != data.size()) state.SkipWithError("damaged block");
        benchmark::DoNotOptimize(out);
        MEM_FREE(out);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
    state.SetLabel(data_name((int)state.range(0)));
    state.counters["ratio"] = (double)data.size() / packed_size;
    MEM_FREE(packed);
}

void BM_Lz4DecompressSafe(benchmark::State& state) {
    auto data = make_data((int)state.range(0));
    // LZ4_compressBound gives the worst-case size, so compression cannot run out of room. The
    // vector keeps that size; only the first packed_size bytes are the block.
    std::vector<char> packed(LZ4_compressBound((int)data.size()));
    int packed_size = LZ4_compress_default((const char*)data.data(), packed.data(), (int)data.size(), (int)packed.size());
    std::vector<char> out(data.size());
    for (auto _ : state) {
        // A malformed block gives a negative result, so the one comparison with the expected size
        // catches both errors and short output.
        int n = LZ4_decompress_safe(packed.data(), out.data(), packed_size, (int)out.size());
        if (n != (int)data.size()) state.SkipWithError("damaged block");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
    state.SetLabel(data_name((int)state.range(0)));
    state.counters["ratio"] = (double)data.size() / packed_size;
}

void BM_HashMurmur(benchmark::State& state) {
    std::vector<uint8_t> buf((size_t)state.range(0));
    std::mt19937 rng(3);
    for (auto& b : buf) b = (uint8_t)rng();
    for (auto _ : state) benchmark::DoNotOptimize(hash_murmur(buf.data(), (uint32_t)buf.size(), 7));
    state.SetBytesProcessed(state.iterations() * (int64_t)buf.size());
}

}  // namespace

BENCHMARK(BM_DictInsert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapInsert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictLookup)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapLookup)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// The arguments here and on the next line are make_data's kinds: 0 for tiles, 1 for text.
BENCHMARK(BM_LzDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lz4DecompressSafe)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashMurmur)->Arg(16)->Arg(256)->Arg(65536);

BENCHMARK_MAIN();
