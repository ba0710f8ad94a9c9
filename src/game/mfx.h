// Multimedia effects: named game events bound to sounds and particle
// systems by one "mfx" description. An effect is a list of sub-effects
// (play a sound, spawn a particle system, trigger one of several effects
// chosen at random by weight), each optionally delayed and offset. Event
// sounds play once per request; ambient sounds loop and fade in and out
// under the module's control. A master volume scales them all.
#pragma once
#include <cstdint>

#include "audio/sound.h"
#include "base/types.h"

void mfx_init(const char* path);
void mfx_close();
void mfx_update();  // once per frame

void mfx_trigger(const char* name);
void mfx_trigger_ex(const char* name, Vec2 pos, float dir);

float mfx_snd_volume();
void mfx_snd_set_volume(float volume);
// For an event sound the source it plays on (0 when none was free); 0 for
// an ambient sound.
SourceHandle mfx_snd_play(const char* name);
void mfx_snd_ambient(const char* name, float level);

// The clock the module reads: game seconds and the frame step in
// milliseconds. Null functions restore the game clock (time_s, time_dt).
typedef float (*MfxClockFn)();
void mfx_set_clock(MfxClockFn now_s, MfxClockFn dt_ms);

// For tools and fuzzing: reads a description held in memory without
// loading its sounds and releases it again. Null when it is valid, else
// the message mfx_init would end the program with. Closes an open module.
const char* mfx_check_desc(const char* text, const char* path);

// For tests and tools: playing ambient sounds and pending delayed sub-effects.
uint32_t mfx_ambient_count();
float mfx_ambient_level(const char* name);  // -1 when the sound has no ambient record
uint32_t mfx_pending_count();
