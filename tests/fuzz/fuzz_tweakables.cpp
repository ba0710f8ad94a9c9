// Feeds arbitrary text to the tweakables file reader. A file that loads has
// a few of its variables bound (some under another type), its overloads
// switched on and off and its pages counted; what it then saves must load
// again and save to the same text. A file that does not load must say why.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/memtrack.h"
#include "game/tweakables.h"

namespace {

constexpr uint32_t BOUND = 8;

const TwVar* var(const Tweakables* tw, uint32_t i) { return static_cast<const TwVar*>(darray_get(&tw->vars, i)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
    char why[256] = "";
    Tweakables* tw = tweakables_parse(text.c_str(), why, sizeof why);
    if (!tw) {
        if (!why[0]) abort();
        return 0;
    }
    for (uint32_t i = 0; i < tw->vars.size; ++i) {
        const TwVar* v = var(tw, i);
        const TwVar* f = tweakables_find(tw, v->group, v->name, v->overload);
        if (!f || strcmp(f->name, v->name) != 0 || strcmp(f->overload, v->overload) != 0) abort();
    }
    // Bind the first records' names, each as the next type in turn; the
    // context keeps its own copies of the texts.
    float floats[BOUND] = {};
    int32_t ints[BOUND] = {};
    bool bools[BOUND] = {};
    const uint32_t n = tw->vars.size < BOUND ? tw->vars.size : BOUND;
    for (uint32_t i = 0; i < n; ++i) {
        const TwVar* v = var(tw, i);
        tweakables_group(tw, v->group);
        tweakables_overload(tw, v->overload);
        switch (i % 3) {
            case 0: tweakables_float(tw, v->name, &floats[i], -1.0f, 1.0f); break;
            case 1: tweakables_int(tw, v->name, &ints[i], -5, 5); break;
            default: tweakables_bool(tw, v->name, &bools[i]); break;
        }
    }
    uint32_t first, number;
    const char* group;
    uint32_t pages = tweakables_page(tw, 0, &first, &group, &number);
    if (tw->vars.size && (!pages || number != 1 || first != 0)) abort();
    tweakables_page(tw, pages - 1, &first, &group, &number);
    if (tw->vars.size && (first >= tw->vars.size || !number)) abort();

    tweakables_overload(tw, nullptr);
    char* saved = tweakables_serialize(tw);
    tweakables_close(tw);
    Tweakables* again = tweakables_parse(saved, why, sizeof why);
    if (!again) abort();
    char* resaved = tweakables_serialize(again);
    if (strcmp(saved, resaved) != 0) abort();
    tweakables_close(again);
    MEM_FREE(saved);
    MEM_FREE(resaved);
    return 0;
}
