// MML parse throughput on a generated description of about 5 MB, shaped
// like the engine's content files: sprite sheets with nested sprites,
// numbers, quoted names with spaces and escapes, and comments.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/memtrack.h"
#include "base/mml.h"

namespace {

const std::string& description() {
    // Generated once and shared by both benchmarks, so building the text is never timed.
    static std::string text = [] {
        std::string s = "# generated benchmark description\n( content _\n";
        // snprintf cuts off whatever does not fit. The sprite entry below takes about 180
        // characters; one that outgrew the buffer would lose its closing parenthesis and unbalance
        // the document.
        char buf[256];
        // The size is tested only between sheets, so the last sheet is complete and the text ends
        // slightly above 5 MiB.
        for (int sheet = 0; s.size() < 5u * 1024 * 1024; ++sheet) {
            snprintf(buf, sizeof buf, "    ( sheet sheet_%d\n        ( texture \"textures/sheet %d.png\" )\n", sheet,
                     sheet);
            s += buf;
            for (int i = 0; i < 40; ++i) {
                // Sprite 3 of sheet 2, for example, gets the rect 96,64,128,96 and the offset
                // 1.5,-0.75.
                snprintf(buf, sizeof buf,
                         "        ( sprite hero_walk_%d_%d  # frame %d\n"
                         "            ( rect %d,%d,%d,%d )\n"
                         "            ( offset %f,%f )\n"
                         "            ( label \"Walk \\\"%d\\\"\\n\" )\n"
                         "        )\n",
                         sheet, i, i, i * 32, sheet * 32, i * 32 + 32, sheet * 32 + 32, i * 0.5, -i * 0.25, i);
                s += buf;
            }
            s += "    )\n";
        }
        s += ")\n";
        return s;
    }();
    return text;
}

void BM_MmlParse(benchmark::State& state) {
    const std::string& text = description();
    size_t nodes = 0;
    for (auto _ : state) {
        MmlDocument doc;
        if (!mml_deserialize(&doc, text.c_str())) {
            state.SkipWithError("parse failed");
            return;
        }
        // Must be read before mml_free. Every round parses the same text, so the last count stands
        // for all.
        nodes = doc.nodes.size;
        // Releasing the tree is part of the measured parse time.
        mml_free(&doc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["nodes"] = (double)nodes;
    state.counters["text_MB"] = (double)text.size() / (1024.0 * 1024.0);
}
BENCHMARK(BM_MmlParse)->Unit(benchmark::kMillisecond);

void BM_MmlSerialize(benchmark::State& state) {
    const std::string& text = description();
    MmlDocument doc;
    // Parsed once, outside the loop, so only the writing is measured.
    if (!mml_deserialize(&doc, text.c_str())) {
        state.SkipWithError("parse failed");
        return;
    }
    size_t out = 0;
    for (auto _ : state) {
        char* s = mml_serialize(&doc);
        out = strlen(s);
        // The caller owns the returned text and releases it in every round.
        MEM_FREE(s);
    }
    mml_free(&doc);
    // Rated by the length of the text written, not of the generated source, whose layout and
    // comments need not come out the same.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out);
}
BENCHMARK(BM_MmlSerialize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
