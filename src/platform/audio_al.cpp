/*
 * Wraps OpenAL in plain functions that work on one device and one context, both kept in file-level
 * pointers. The device is opened first and the context created on it and made current, since the
 * source, buffer and listener calls act on the current context; teardown runs in reverse. For
 * streaming, a buffer is filled, queued on a source, counted as processed once played, then
 * unqueued and refilled. Most calls return no status, so their errors wait in OpenAL until
 * audio_failed reads them.
 */
#include "platform/audio_al.h"

#include <AL/al.h>
#include <AL/alc.h>

namespace {

ALCdevice* g_device = nullptr;
ALCcontext* g_context = nullptr;

ALenum al_format(AudioFormat f) {
    switch (f) {
        case AudioFormat::mono8: return AL_FORMAT_MONO8;
        case AudioFormat::mono16: return AL_FORMAT_MONO16;
        case AudioFormat::stereo8: return AL_FORMAT_STEREO8;
        case AudioFormat::stereo16: return AL_FORMAT_STEREO16;
    }
    // Reached only by a value outside the four enumerators.
    return AL_FORMAT_MONO16;
}

}  // namespace

bool audio_device_open() {
    g_device = alcOpenDevice(nullptr);
    return g_device != nullptr;
}

bool audio_context_create() {
    g_context = alcCreateContext(g_device, nullptr);
    if (!g_context) return false;
    alcMakeContextCurrent(g_context);
    return true;
}

// The context is detached before it is destroyed, because OpenAL does not allow destroying the
// current one. Clearing the pointer turns a repeated call into a no-op.
void audio_context_destroy() {
    if (!g_context) return;
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(g_context);
    g_context = nullptr;
}

void audio_device_close() {
    if (!g_device) return;
    alcCloseDevice(g_device);
    g_device = nullptr;
}

bool audio_failed() { return alGetError() != AL_NO_ERROR; }

void audio_listener_reset() {
    // The first three values are the direction faced, the last three the up vector.
    const ALfloat orientation[6] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alListenerfv(AL_ORIENTATION, orientation);
}

// The name stays 0 when OpenAL cannot generate a source, because a failing call leaves its output
// untouched.
uint32_t audio_source_create() {
    ALuint s = 0;
    alGenSources(1, &s);
    return s;
}

void audio_source_delete(uint32_t src) {
    ALuint s = src;
    alDeleteSources(1, &s);
}

void audio_source_reset(uint32_t src) {
    alSourcef(src, AL_PITCH, 1.0f);
    alSourcef(src, AL_GAIN, 1.0f);
    alSource3f(src, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(src, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSourcei(src, AL_LOOPING, AL_FALSE);
}

// Buffer 0 detaches whatever the source holds, including its queue.
void audio_source_set_buffer(uint32_t src, uint32_t buf) { alSourcei(src, AL_BUFFER, (ALint)buf); }
void audio_source_set_looping(uint32_t src, bool loop) { alSourcei(src, AL_LOOPING, loop ? AL_TRUE : AL_FALSE); }
void audio_source_set_gain(uint32_t src, float gain) { alSourcef(src, AL_GAIN, gain); }
void audio_source_play(uint32_t src) { alSourcePlay(src); }
void audio_source_pause(uint32_t src) { alSourcePause(src); }
void audio_source_stop(uint32_t src) { alSourceStop(src); }

AudioState audio_source_state(uint32_t src) {
    ALint st = AL_INITIAL;
    alGetSourcei(src, AL_SOURCE_STATE, &st);
    switch (st) {
        case AL_PLAYING: return AudioState::playing;
        case AL_PAUSED: return AudioState::paused;
        case AL_STOPPED: return AudioState::stopped;
        default: return AudioState::initial;
    }
}

int audio_source_processed(uint32_t src) {
    ALint n = 0;
    alGetSourcei(src, AL_BUFFERS_PROCESSED, &n);
    return n;
}

int audio_source_queued(uint32_t src) {
    ALint n = 0;
    alGetSourcei(src, AL_BUFFERS_QUEUED, &n);
    return n;
}

void audio_source_queue(uint32_t src, uint32_t buf) {
    ALuint b = buf;
    alSourceQueueBuffers(src, 1, &b);
}

// With no processed buffer to take, OpenAL raises an error and 0 comes back, so check
// audio_source_processed first.
uint32_t audio_source_unqueue(uint32_t src) {
    ALuint b = 0;
    alSourceUnqueueBuffers(src, 1, &b);
    return b;
}

float audio_source_offset(uint32_t src) {
    ALfloat s = 0.0f;
    alGetSourcef(src, AL_SEC_OFFSET, &s);
    return s;
}

void audio_source_set_offset(uint32_t src, float seconds) { alSourcef(src, AL_SEC_OFFSET, seconds); }

uint32_t audio_buffer_create() {
    ALuint b = 0;
    alGenBuffers(1, &b);
    return b;
}

void audio_buffer_delete(uint32_t buf) {
    ALuint b = buf;
    alDeleteBuffers(1, &b);
}

void audio_buffer_data(uint32_t buf, AudioFormat format, const void* data, uint32_t size, uint32_t rate) {
    alBufferData(buf, al_format(format), data, (ALsizei)size, (ALsizei)rate);
}

// Fields whose query fails stay 0. Size is in bytes: 176400 bytes of 16-bit stereo at 44100 Hz
// last 176400 / (2 * 2 * 44100) = 1 second.
AudioBufferInfo audio_buffer_info(uint32_t buf) {
    AudioBufferInfo info{0, 0, 0, 0};
    alGetBufferi(buf, AL_SIZE, &info.size);
    alGetBufferi(buf, AL_CHANNELS, &info.channels);
    alGetBufferi(buf, AL_FREQUENCY, &info.frequency);
    alGetBufferi(buf, AL_BITS, &info.bits);
    return info;
}
