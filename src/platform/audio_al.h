// The audio device: a thin layer over OpenAL so that no other part of the
// engine includes its headers. Sources and buffers are OpenAL names; the
// functions report failure through their results or audio_failed().
#pragma once
#include <cstdint>

enum class AudioFormat { mono8, mono16, stereo8, stereo16 };
enum class AudioState { initial, playing, paused, stopped };

// Device and context.
bool audio_device_open();      // the default device
bool audio_context_create();   // on the open device, made current
void audio_context_destroy();  // if there is one
void audio_device_close();     // if there is one

// True when an OpenAL error was raised since the previous call (clears it).
bool audio_failed();

// Sets the listener at the origin, at rest, facing -z with +y up.
void audio_listener_reset();

// Sources.
uint32_t audio_source_create();
void audio_source_delete(uint32_t src);
void audio_source_reset(uint32_t src);  // pitch 1, gain 1, at the origin, at rest, not looping
void audio_source_set_buffer(uint32_t src, uint32_t buf);
void audio_source_set_looping(uint32_t src, bool loop);
void audio_source_set_gain(uint32_t src, float gain);
void audio_source_play(uint32_t src);
void audio_source_pause(uint32_t src);
void audio_source_stop(uint32_t src);
AudioState audio_source_state(uint32_t src);
int audio_source_processed(uint32_t src);
int audio_source_queued(uint32_t src);
void audio_source_queue(uint32_t src, uint32_t buf);
uint32_t audio_source_unqueue(uint32_t src);  // the oldest processed buffer
float audio_source_offset(uint32_t src);      // seconds
void audio_source_set_offset(uint32_t src, float seconds);

// Buffers.
uint32_t audio_buffer_create();
void audio_buffer_delete(uint32_t buf);
void audio_buffer_data(uint32_t buf, AudioFormat format, const void* data, uint32_t size, uint32_t rate);
struct AudioBufferInfo {
    int32_t size, channels, frequency, bits;
};
AudioBufferInfo audio_buffer_info(uint32_t buf);
