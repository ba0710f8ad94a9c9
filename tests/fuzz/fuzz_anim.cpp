// Feeds arbitrary text to the animation description reader; every
// sequence of a description that reads is played at a few times.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/memtrack.h"
#include "gfx/anim.h"

// Keeps the computed frames alive without the compiler warning about it.
volatile uint32_t g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(MEM_ALLOC(size + 1));
    memcpy(text, data, size);
    text[size] = 0;
    char err[512];
    if (anim_parse(text, "fuzz.mml", err, sizeof err)) {
        uint32_t sum = 0;
        for (uint32_t d = 0; d < anim_desc_count(); ++d) {
            const AnimDesc* desc = anim_desc(d);
            if (!desc->fps || !desc->start) abort();
            for (uint32_t s = 0; s < desc->sequence_count; ++s) {
                for (float t : {0.0f, 0.35f, 7.5f, 1234.5f, -2.0f}) {
                    Anim a{nullptr, const_cast<AnimDesc*>(desc), &desc->sequences[s], 0.0f, ANIM_LIVE};
                    sum += anim_frame(&a, t);
                }
            }
        }
        g_sink = sum;
        anim_close();
    } else if (anim_is_open()) {
        abort();
    }
    MEM_FREE(text);
    return 0;
}
