// The WAV reader on arbitrary bytes: it must refuse or accept without
// reading outside the input or allocating more than the input holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WavData wav;
    const char* err = wav_parse(data, size, &wav);
    if (!err) {
        if (wav.size == 0 || wav.size > size || !wav.data) abort();
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < wav.size; ++i) sum = sum + wav.data[i];
        wav_free_data(&wav);
    } else if (wav.data) {
        abort();
    }
    return 0;
}
