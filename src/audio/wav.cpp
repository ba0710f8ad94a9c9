#include "audio/wav.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"

namespace {

// What went wrong while reading a file. The first five keep the engine's
// long-standing messages; the others name the file as well.
enum class WavError {
    none,
    bad_file_type,
    bad_wave_id,
    not_format_chunk,
    no_data,
    short_read,
    format_too_short,
    chunk_too_large,
    data_too_large,
};

const char* error_text(WavError e) {
    switch (e) {
        case WavError::none: return nullptr;
        case WavError::bad_file_type: return "Bad file type";
        case WavError::bad_wave_id: return "Bad wave id";
        case WavError::not_format_chunk: return "Not format chunk";
        case WavError::no_data: return "Data id is not 'data'";
        case WavError::short_read: return "File reading error. Unexpected EOF?";
        case WavError::format_too_short: return "Format chunk shorter than 16 bytes";
        case WavError::chunk_too_large: return "Chunk larger than the rest of the file";
        case WavError::data_too_large: return "Data chunk larger than the rest of the file";
    }
    return "Unknown error";
}

bool names_file(WavError e) {
    return e == WavError::format_too_short || e == WavError::chunk_too_large || e == WavError::data_too_large;
}

// Bytes from memory or from an open file, never past the known end.
struct Reader {
    const uint8_t* mem = nullptr;
    FILE* file = nullptr;
    uint64_t pos = 0;
    uint64_t size = 0;

    uint64_t remaining() const { return size - pos; }

    bool read(void* dest, uint64_t n) {
        if (n > remaining()) return false;
        if (mem) {
            memcpy(dest, mem + pos, n);
        } else if (n && fread(dest, 1, n, file) != n) {
            return false;
        }
        pos += n;
        return true;
    }
    bool skip(uint64_t n) {
        if (n > remaining()) return false;
        if (file && fseek(file, (long)n, SEEK_CUR) != 0) return false;
        pos += n;
        return true;
    }
    bool u16(uint32_t* v) {
        uint8_t b[2];
        if (!read(b, 2)) return false;
        *v = (uint32_t)b[0] | ((uint32_t)b[1] << 8);
        return true;
    }
    bool u32(uint32_t* v) {
        uint8_t b[4];
        if (!read(b, 4)) return false;
        *v = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
        return true;
    }
    bool id(char out[4]) { return read(out, 4); }
};

WavError parse(Reader& r, WavData* out) {
    memset(out, 0, sizeof *out);
    char id[4];
    uint32_t riff_size, fmt_size, tag, byte_rate, block_align;
    if (!r.id(id)) return WavError::short_read;
    if (memcmp(id, "RIFF", 4) != 0) return WavError::bad_file_type;
    if (!r.u32(&riff_size)) return WavError::short_read;
    if (!r.id(id)) return WavError::short_read;
    if (memcmp(id, "WAVE", 4) != 0) return WavError::bad_wave_id;
    if (!r.id(id)) return WavError::short_read;
    if (memcmp(id, "fmt ", 4) != 0) return WavError::not_format_chunk;
    if (!r.u32(&fmt_size)) return WavError::short_read;
    if (fmt_size < 16) return WavError::format_too_short;
    if (!r.u16(&tag) || !r.u16(&out->channels) || !r.u32(&out->sample_rate) || !r.u32(&byte_rate) ||
        !r.u16(&block_align) || !r.u16(&out->bits))
        return WavError::short_read;
    // The rest of a longer format chunk (extensible formats) and its pad byte.
    if (!r.skip((uint64_t)fmt_size - 16 + (fmt_size & 1))) return WavError::chunk_too_large;

    // Walk the chunks after the format chunk until "data".
    for (;;) {
        if (r.remaining() == 0) return WavError::no_data;
        uint32_t size;
        if (!r.id(id) || !r.u32(&size)) return WavError::short_read;
        if (memcmp(id, "data", 4) == 0) {
            if (size == 0) return WavError::no_data;
            if (size > r.remaining()) return WavError::data_too_large;
            out->data = static_cast<uint8_t*>(MEM_ALLOC(size));
            if (!r.read(out->data, size)) {
                MEM_FREE(out->data);
                out->data = nullptr;
                return WavError::short_read;
            }
            out->size = size;
            break;
        }
        // A chunk's pad byte may be missing at the very end of a file.
        uint64_t skip = (uint64_t)size + (size & 1);
        if (skip == (uint64_t)size + 1 && r.remaining() == size) skip = size;
        if (!r.skip(skip)) return WavError::chunk_too_large;
    }
    if constexpr (std::endian::native == std::endian::big) {
        if (out->bits == 16) {
            for (uint32_t i = 0; i + 1 < out->size; i += 2) {
                uint8_t t = out->data[i];
                out->data[i] = out->data[i + 1];
                out->data[i + 1] = t;
            }
        }
    }
    return WavError::none;
}

}  // namespace

const char* wav_parse(const uint8_t* bytes, size_t size, WavData* out) {
    Reader r;
    r.mem = bytes;
    r.size = size;
    return error_text(parse(r, out));
}

void wav_free_data(WavData* wav) {
    if (wav && wav->data) MEM_FREE(wav->data);
    if (wav) wav->data = nullptr;
}

WavData* wav_load(const char* path) {
    FILE* f = file_open(path);
    Reader r;
    r.file = f;
    r.size = file_size(f);
    file_seek(f, 0);
    WavData* wav = static_cast<WavData*>(MEM_ALLOC(sizeof(WavData)));
    WavError e = parse(r, wav);
    file_close(f);
    if (e != WavError::none) {
        MEM_FREE(wav);
        if (names_file(e)) fatal_error("%s: %s", error_text(e), path);
        fatal_error("%s", error_text(e));
    }
    return wav;
}

void wav_free(WavData* wav) {
    if (!wav) return;
    wav_free_data(wav);
    MEM_FREE(wav);
}
