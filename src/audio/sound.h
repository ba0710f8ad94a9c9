// The sound system: up to 64 loaded sounds (WAV samples held by the
// device, Ogg Vorbis streams decoded while they play) and 8 sources that
// play them. Sounds and plays are handles (base/handle.h): a sound's
// handle names nothing once it is freed or the system closed, a play's once
// its source was released (stopped, or played to its end). Main thread
// only.
//
// sound_update, once per frame, keeps streams fed (a stream holds under a
// second of audio ahead) and releases sources whose samples have finished.
// A play that finds every source busy releases finished samples itself,
// so samples play without it; streams need it.
#pragma once
#include <cstdint>

#include "base/handle.h"

typedef Handle SoundHandle;   // a loaded sound; 0 names none
typedef Handle SourceHandle;  // one play of a sound; 0 names none

constexpr uint32_t SOUND_SLOTS = 64;
constexpr uint32_t SOUND_SOURCES = 8;
constexpr uint32_t SOUND_STREAM_BUFFER_BYTES = 32768;

void sound_init();
void sound_close();  // frees every sound
void sound_update();

// A sample needs sound_init first; a stream may be loaded before it.
SoundHandle sound_load_sample(const char* path);
SoundHandle sound_load_stream(const char* path);
void sound_free(SoundHandle sound);

// What a handle names now: live, freed, or freed by sound_close.
HandleState sound_state(SoundHandle sound);
HandleState sound_source_state(SourceHandle src);

// 0 when every source is busy with a sound still playing (logged as
// "Skipping sound").
SourceHandle sound_play(SoundHandle sound, bool loop);
SourceHandle sound_play_default(SoundHandle sound);  // streams loop, samples do not

// The gain of everything the system plays, applied at once (default 1).
void sound_set_master_volume(float volume);
float sound_master_volume();

// A sound's volume is what later plays start at; a stream's sources follow it.
void sound_set_volume(SoundHandle sound, float volume);
float sound_volume(SoundHandle sound);
float sound_length(SoundHandle sound);  // seconds; 0 for a stream

// The calls on a source do nothing (and read as 0) once it was released.
void sound_pause(SourceHandle src);
void sound_resume(SourceHandle src);
void sound_stop(SourceHandle src);
void sound_set_src_volume(SourceHandle src, float volume);
float sound_src_volume(SourceHandle src);
void sound_set_pitch(SourceHandle src, float pitch);  // above 0; 2 is an octave up; 1 at each play
void sound_set_pan(SourceHandle src, float x);        // -1 left to 1 right; 0 at each play
void sound_set_pos(SourceHandle src, float seconds);  // a sample's; nothing for a stream
float sound_pos(SourceHandle src);                    // 0 for a stream

// Number of active sources (playing or paused).
uint32_t sound_active_count();
