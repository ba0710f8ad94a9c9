#include "audio/ogg.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/log.h"
#include "base/memtrack.h"

struct OggStream {
    OggVorbis_File vf;
    // Where the bytes come from: memory or a file, read no further than size.
    const uint8_t* mem;
    FILE* file;
    uint64_t pos;
    uint64_t size;
    uint32_t channels;  // handed out: 1 or 2
    uint32_t sample_rate;
};

namespace {

size_t read_cb(void* dest, size_t item, size_t count, void* source) {
    OggStream* s = static_cast<OggStream*>(source);
    if (item == 0) return 0;
    uint64_t n = std::min<uint64_t>(count, (s->size - s->pos) / item) * item;
    if (s->mem) {
        memcpy(dest, s->mem + s->pos, n);
    } else {
        n = fread(dest, 1, n, s->file);
    }
    s->pos += n;
    return n / item;
}

int seek_cb(void* source, ogg_int64_t offset, int whence) {
    OggStream* s = static_cast<OggStream*>(source);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)s->pos : (int64_t)s->size;
    if (offset < -base || offset > (int64_t)s->size - base) return -1;
    uint64_t to = (uint64_t)(base + offset);
    if (s->file && fseeko(s->file, (off_t)to, SEEK_SET) != 0) return -1;
    s->pos = to;
    return 0;
}

long tell_cb(void* source) { return (long)static_cast<OggStream*>(source)->pos; }

// Which side of a stereo mix each channel of a Vorbis file goes to, in the
// format's channel order for 3 to 8 channels: 0 left, 1 right, 2 both
// (centre and low-frequency channels). Others go to both sides.
int channel_side(int channels, int c) {
    static const int8_t sides[6][8] = {
        {0, 2, 1},                 // left, centre, right
        {0, 1, 0, 1},              // front and rear pairs
        {0, 2, 1, 0, 1},           // 5.0
        {0, 2, 1, 0, 1, 2},        // 5.1
        {0, 2, 1, 0, 1, 2, 2},     // 6.1
        {0, 2, 1, 0, 1, 0, 1, 2},  // 7.1
    };
    return channels >= 3 && channels <= 8 ? sides[channels - 3][c] : 2;
}

int16_t to_short(float v) { return (int16_t)lrintf(std::clamp(v, -1.0f, 1.0f) * 32767.0f); }

// Interleaves frames of planar samples in `in` channels into `out` channels.
void mix(float** pcm, int in, long frames, uint32_t out, int16_t* dest) {
    for (long f = 0; f < frames; ++f) {
        for (uint32_t o = 0; o < out; ++o) {
            if ((uint32_t)in == out) {
                *dest++ = to_short(pcm[o][f]);
                continue;
            }
            float sum = 0.0f;
            int n = 0;
            for (int c = 0; c < in; ++c) {
                int side = channel_side(in, c);
                if (out == 1 || in == 1 || side == 2 || side == (int)o) {
                    sum += pcm[c][f];
                    ++n;
                }
            }
            *dest++ = to_short(sum / (float)n);
        }
    }
}

OggStream* open(OggStream* s) {
    static const ov_callbacks callbacks = {read_cb, seek_cb, nullptr, tell_cb};
    // On failure the decoder releases what it allocated itself. After
    // opening a chain it stands at the second link: back to the start.
    bool opened = ov_open_callbacks(s, &s->vf, nullptr, 0, callbacks) == 0;
    // A sample rate above what the sound device takes (a signed 32-bit
    // count) would only fail once the stream plays: the file is refused
    // here, where its name is known.
    vorbis_info* info = nullptr;
    if (opened && (ov_raw_seek(&s->vf, 0) != 0 || !(info = ov_info(&s->vf, -1)) || info->rate > INT32_MAX)) {
        ov_clear(&s->vf);
        opened = false;
    }
    if (!opened) {
        if (s->file) fclose(s->file);
        MEM_FREE(s);
        return nullptr;
    }
    s->channels = info->channels == 1 ? 1 : 2;
    s->sample_rate = (uint32_t)info->rate;
    return s;
}

OggStream* new_stream() {
    OggStream* s = static_cast<OggStream*>(MEM_ALLOC(sizeof(OggStream)));
    memset(s, 0, sizeof *s);
    return s;
}

}  // namespace

OggStream* ogg_open_memory(const uint8_t* bytes, size_t size) {
    OggStream* s = new_stream();
    s->mem = bytes;
    s->size = size;
    return open(s);
}

OggStream* ogg_open_file(FILE* file) {
    OggStream* s = new_stream();
    s->file = file;
    off_t end = -1;
    if (fseeko(file, 0, SEEK_END) == 0) end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) end = 0;
    s->size = (uint64_t)end;
    return open(s);
}

void ogg_close(OggStream* s) {
    if (!s) return;
    ov_clear(&s->vf);
    if (s->file) fclose(s->file);
    MEM_FREE(s);
}

uint32_t ogg_channels(const OggStream* s) { return s->channels; }
uint32_t ogg_sample_rate(const OggStream* s) { return s->sample_rate; }

uint32_t ogg_decode(OggStream* s, int16_t* out, uint32_t max_shorts, bool loop, bool* ended) {
    const uint32_t ch = s->channels;
    const uint32_t want = max_shorts / ch * ch;
    uint32_t got = 0;
    bool rewound = false;
    bool decoded_since_rewind = false;
    while (got < want) {
        float** pcm;
        int link;
        long frames = ov_read_float(&s->vf, &pcm, (int)((want - got) / ch), &link);
        if (frames == OV_HOLE) continue;  // a gap in the pages: decoding goes on after it
        if (frames > 0) {
            mix(pcm, ov_info(&s->vf, link)->channels, frames, ch, out + got);
            got += (uint32_t)frames * ch;
            decoded_since_rewind = true;
            continue;
        }
        // The end, or damage the decoder cannot pass. A stream that yields
        // nothing from its start would loop forever.
        if (rewound && !decoded_since_rewind) break;
        log_info("End of stream");
        if (!loop || ov_raw_seek(&s->vf, 0) != 0) {
            *ended = true;
            break;
        }
        rewound = true;
        decoded_since_rewind = false;
    }
    return got;
}
