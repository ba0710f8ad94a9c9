// The Ogg Vorbis stream decoder on arbitrary bytes, through the calls the
// sound system makes: open from memory, decode piece by piece to the end,
// then a few pieces looping from the start. It must refuse or decode
// without reading outside the input, crashing or hanging.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/ogg.h"
#include "audio/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OggStream* s = ogg_open_memory(data, size);
    if (!s) return 0;
    uint32_t ch = ogg_channels(s);
    if ((ch != 1 && ch != 2) || ogg_sample_rate(s) == 0) abort();
    static int16_t piece[SOUND_STREAM_BUFFER_BYTES / 2];
    const uint32_t shorts = SOUND_STREAM_BUFFER_BYTES / 2;
    bool ended = false;
    for (int i = 0; i < 256 && !ended; ++i)
        if (ogg_decode(s, piece, shorts, false, &ended) % ch != 0) abort();
    ended = false;
    for (int i = 0; i < 3 && !ended; ++i) {
        uint32_t got = ogg_decode(s, piece, shorts, true, &ended);
        if (got > shorts || got % ch != 0) abort();
    }
    ogg_close(s);
    return 0;
}
