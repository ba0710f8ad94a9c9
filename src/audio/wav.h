// WAV reader: RIFF/WAVE files with a PCM format chunk and a data chunk.
// Chunks are walked by their sizes (with the pad byte of odd-sized chunks),
// so longer format chunks and any chunks before "data" are passed over.
#pragma once
#include <cstddef>
#include <cstdint>

struct WavData {
    uint32_t sample_rate;  // samples per second per channel
    uint32_t bits;         // bits per sample
    uint32_t channels;
    uint32_t size;  // bytes of PCM data
    uint8_t* data;  // tracked allocation, owned by the record
};

// Reads the WAV file at path (resolved by file_open). Damaged or unsupported
// files end the program with a fatal error. The result is released with
// wav_free.
WavData* wav_load(const char* path);
void wav_free(WavData* wav);

// Parses a whole WAV file held in memory. On success fills *out (its data
// is a new tracked block, release it with wav_free_data) and returns null;
// on failure returns the message describing what is wrong and leaves *out
// without data.
const char* wav_parse(const uint8_t* bytes, size_t size, WavData* out);
void wav_free_data(WavData* wav);
