/*
 * Turns RIFF/WAVE bytes into a WavData through a single parser, parse, which reads from a
 * ByteReader and so serves a memory block and an open file alike. It reports a WavError that
 * error_text turns into a message: wav_parse returns the message to its caller, while wav_load
 * ends the program with it. The samples are a block separate from the record, so wav_free releases
 * both and wav_free_data only the samples.
 */
#include "audio/wav.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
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

// The null for none is what wav_parse returns as success.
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

WavError parse(ByteReader& r, WavData* out) {
    // Clearing the record first leaves data null on each early return, so a failed parse leaves
    // nothing in it to free.
    memset(out, 0, sizeof *out);
    char id[4];
    if (!r.read(id, 4)) return WavError::short_read;
    if (memcmp(id, "RIFF", 4) != 0) return WavError::bad_file_type;
    r.u32();  // the RIFF size: the chunks are walked by their own sizes
    if (!r.read(id, 4)) return WavError::short_read;
    if (memcmp(id, "WAVE", 4) != 0) return WavError::bad_wave_id;
    if (!r.read(id, 4)) return WavError::short_read;
    if (memcmp(id, "fmt ", 4) != 0) return WavError::not_format_chunk;
    uint32_t fmt_size = r.u32();
    if (r.failed()) return WavError::short_read;
    if (fmt_size < 16) return WavError::format_too_short;
    r.u16();  // format tag
    out->channels = r.u16();
    out->sample_rate = r.u32();
    r.u32();  // byte rate
    r.u16();  // block align
    out->bits = r.u16();
    // One check stands for the six reads above, so it relies on the reader remembering an earlier
    // failure.
    if (r.failed()) return WavError::short_read;
    // The rest of a longer format chunk (extensible formats) and its pad byte.
    if (!r.skip((uint64_t)fmt_size - 16 + (fmt_size & 1))) return WavError::chunk_too_large;

    // Walk the chunks after the format chunk until "data".
    for (;;) {
        // Ending exactly between chunks means no data chunk was found; one to seven leftover bytes
        // fail below as a short read.
        if (r.remaining() == 0) return WavError::no_data;
        r.read(id, 4);
        uint32_t size = r.u32();
        if (r.failed()) return WavError::short_read;
        if (memcmp(id, "data", 4) == 0) {
            if (size == 0) return WavError::no_data;
            // Tested before the allocation, so a damaged size cannot request more memory than the
            // input has bytes left.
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
        // With size 5 and 5 bytes left, the padded skip of 6 becomes 5, and the next round ends
        // with no_data instead of chunk_too_large.
        if (skip == (uint64_t)size + 1 && r.remaining() == size) skip = size;
        if (!r.skip(skip)) return WavError::chunk_too_large;
    }
    // WAV stores 16-bit samples low byte first, so a big-endian machine swaps each pair; an odd
    // last byte stays as it is.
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
    ByteReader r = ByteReader::over(bytes, size);
    return error_text(parse(r, out));
}

// Clearing the pointer makes a second call harmless.
void wav_free_data(WavData* wav) {
    if (wav && wav->data) MEM_FREE(wav->data);
    if (wav) wav->data = nullptr;
}

WavData* wav_load(const char* path) {
    uint64_t size;
    FILE* f = bytes_open_file(path, BYTES_FILE_MAX, &size);
    ByteReader r = ByteReader::over_file(f, size);
    WavData* wav = static_cast<WavData*>(MEM_ALLOC(sizeof(WavData)));
    WavError e = parse(r, wav);
    file_close(f);
    if (e != WavError::none) {
        // Only the record needs freeing here, because parse leaves no sample block behind when it
        // fails.
        MEM_FREE(wav);
        fatal_error("%s: %s", error_text(e), path);
    }
    return wav;
}

void wav_free(WavData* wav) {
    if (!wav) return;
    wav_free_data(wav);
    MEM_FREE(wav);
}
