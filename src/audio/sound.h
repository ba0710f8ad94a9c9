// The sound system: 64 sound slots (WAV samples held in one buffer, Ogg
// Vorbis streams decoded while they play) and 8 sources. Main thread only;
// sound_update must run once per frame to release finished sources and to
// keep streams fed.
#pragma once
#include <cstdint>

typedef uint64_t SoundHandle;   // slot index, 0 to 63
typedef uint64_t SourceHandle;  // source id; 0 names no source

constexpr uint32_t SOUND_SLOTS = 64;
constexpr uint32_t SOUND_SOURCES = 8;
constexpr uint32_t SOUND_STREAM_BUFFER_BYTES = 32768;

void sound_init();
void sound_close();
void sound_update();

SoundHandle sound_load_sample(const char* path);
SoundHandle sound_load_stream(const char* path);
void sound_free(SoundHandle sound);

SourceHandle sound_play(SoundHandle sound, bool loop);
SourceHandle sound_play_default(SoundHandle sound);  // streams loop, samples do not

void sound_set_volume(SoundHandle sound, float volume);
float sound_volume(SoundHandle sound);
float sound_length(SoundHandle sound);  // seconds; 0 for a stream

void sound_pause(SourceHandle src);
void sound_resume(SourceHandle src);
void sound_stop(SourceHandle src);
void sound_set_src_volume(SourceHandle src, float volume);
float sound_src_volume(SourceHandle src);  // 0 when src names no active source
void sound_set_pos(SourceHandle src, float seconds);
float sound_pos(SourceHandle src);  // 0 for a stream or when src names no active source

// Number of active sources (playing or paused).
uint32_t sound_active_count();
