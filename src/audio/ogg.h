// Ogg Vorbis decoding for streamed sounds, over libvorbisfile. A stream is
// read from memory or from an open file through callbacks that never go
// past the known end, and decodes to interleaved signed 16-bit samples in
// one or two channels: files with more channels are mixed down to stereo,
// and chained links whose channel count differs are mixed to the channels
// of the first link.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct OggStream;

// Opens a stream over bytes that stay valid until ogg_close. Null when the
// bytes are not an Ogg Vorbis stream the decoder accepts.
OggStream* ogg_open_memory(const uint8_t* bytes, size_t size);
// Opens a stream over an open file, which the stream owns from then on and
// closes (also when the open fails). Null when the file is not accepted.
OggStream* ogg_open_file(FILE* file);
void ogg_close(OggStream* s);

uint32_t ogg_channels(const OggStream* s);     // 1 or 2
uint32_t ogg_sample_rate(const OggStream* s);  // of the first link

// Decodes up to max_shorts samples (whole frames only) into out and returns
// the number of samples written. At the end of the stream "End of stream"
// is logged; with loop the stream continues from its start in the same
// call, without it *ended is set and the call returns what it has. A stream
// that yields nothing from its start ends even when it loops. A damaged
// stream ends where the decoder gives up.
uint32_t ogg_decode(OggStream* s, int16_t* out, uint32_t max_shorts, bool loop, bool* ended);
