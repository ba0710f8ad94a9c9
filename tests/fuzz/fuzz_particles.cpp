// Feeds arbitrary text to the particle description reader; every
// description that reads is spawned and run for a few updates.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memtrack.h"
#include "gfx/particles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static float clock = 1.0f;
    char* text = static_cast<char*>(MEM_ALLOC(size + 1));
    memcpy(text, data, size);
    text[size] = 0;
    char err[512];
    if (particles_parse(text, "fx/", 0, "fx/particles.mml", err, sizeof err)) {
        for (uint32_t i = 0; i < particles_desc_count(); ++i) {
            const PSystemDesc* d = particles_desc(i);
            if (d->layer < 0 || d->layer >= (int32_t)LAYER_COUNT || d->emission_rate < 0) abort();
            particles_spawn_ex(d->name, {10, 10}, i % 2 == 1, nullptr, 0.5f);
        }
        for (int k = 0; k < 4; ++k) {
            clock += 0.05f;
            particles_update(clock);
        }
        particles_close();
    } else if (particles_is_open()) {
        abort();
    }
    MEM_FREE(text);
    return 0;
}
