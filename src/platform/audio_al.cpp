/*
 * Carries out the device, sample and voice calls on OpenAL, where a sample is one buffer and a
 * voice is a source with a small ring of buffers of its own. OpenAL calls act on the current
 * context, so audio_open has to succeed before samples and voices are made. Streamed PCM enters
 * through voice_queue, which takes played pieces back, refills the next one in the ring and queues
 * it; voice_status only counts and takes nothing back. A voice's first and queued fields must
 * match the source's real queue, so they change only alongside it.
 */
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>

#include "platform/audio.h"

namespace {

ALCdevice* g_device = nullptr;
ALCcontext* g_context = nullptr;
// Set in audio_open; voice_set_pan asks first because a driver without the extension raises an
// error for AL_STEREO_ANGLES.
bool g_stereo_angles = false;

// Every call of this layer ends by reading the error its own OpenAL calls
// raised, so no error is left over for the next call to misread.
bool al_ok() { return alGetError() == AL_NO_ERROR; }

ALenum al_format(const AudioPcm& p) {
    if (p.channels == 1) return p.bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
    return p.bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}

// alBufferData copies the PCM, so the caller may reuse its memory as soon as this returns.
bool al_buffer_data(ALuint buf, const AudioPcm& p) {
    alBufferData(buf, al_format(p), p.data, (ALsizei)p.bytes, (ALsizei)p.rate);
    return al_ok();
}

// Takes the pieces played out off the queue.
void take_back_played(Voice* v) {
    ALint n = 0;
    alGetSourcei(v->source, AL_BUFFERS_PROCESSED, &n);
    // The queued test keeps the count from wrapping below zero. It also leaves a sample from
    // voice_set_sample alone, which OpenAL may report as processed though it is not in the ring.
    for (; n > 0 && v->queued > 0; --n) {
        ALuint b = 0;
        alSourceUnqueueBuffers(v->source, 1, &b);
        v->first = (v->first + 1) % VOICE_PIECES;
        v->queued--;
    }
}

}  // namespace

AudioOpen audio_open() {
    g_device = alcOpenDevice(nullptr);
    if (!g_device) return AudioOpen::no_device;
    g_context = alcCreateContext(g_device, nullptr);
    if (!g_context || !alcMakeContextCurrent(g_context)) {
        // Copes with either failure: no context at all, or one that could not be made current.
        audio_close();
        return AudioOpen::no_context;
    }
    // The first three values are the direction faced, the last three the up vector.
    const ALfloat orientation[6] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alListenerfv(AL_ORIENTATION, orientation);
    alListenerf(AL_GAIN, 1.0f);
    g_stereo_angles = alIsExtensionPresent("AL_EXT_STEREO_ANGLES");
    al_ok();
    return AudioOpen::ok;
}

// The order matters: a context is released before it is destroyed, and the device closes only
// after its context is gone. Both pointers end up null, so a second call does nothing.
void audio_close() {
    if (g_context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(g_context);
        g_context = nullptr;
    }
    if (g_device) alcCloseDevice(g_device);
    g_device = nullptr;
}

bool audio_set_master_gain(float gain) {
    alListenerf(AL_GAIN, gain);
    return al_ok();
}

AudioSample audio_sample_create(const AudioPcm& pcm) {
    ALuint b = 0;
    alGenBuffers(1, &b);
    if (!al_ok()) return 0;
    if (!al_buffer_data(b, pcm)) {
        alDeleteBuffers(1, &b);
        al_ok();
        return 0;
    }
    return b;
}

bool audio_sample_delete(AudioSample s) {
    ALuint b = s;
    alDeleteBuffers(1, &b);
    return al_ok();
}

bool voice_create(Voice* v) {
    *v = Voice{};
    alGenSources(1, &v->source);
    if (!al_ok()) return false;
    alGenBuffers(VOICE_PIECES, v->pieces);
    if (!al_ok()) {
        // The piece names are still 0 here, so this deletes just the source.
        voice_delete(v);
        return false;
    }
    alSourcef(v->source, AL_GAIN, 1.0f);
    alSource3f(v->source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    // Positions count from the listener, which voice_set_pan relies on.
    alSourcei(v->source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcei(v->source, AL_LOOPING, AL_FALSE);
    return al_ok() && voice_set_pitch(*v, 1.0f) && voice_set_pan(*v, 0.0f);
}

// The source goes first because OpenAL refuses to delete a buffer that a source still holds. Zero
// names are skipped, so a half-created or already deleted record is accepted.
void voice_delete(Voice* v) {
    if (v->source) {
        alSourceStop(v->source);
        alSourcei(v->source, AL_BUFFER, 0);
        alDeleteSources(1, &v->source);
    }
    for (ALuint& b : v->pieces)
        if (b) alDeleteBuffers(1, &b);
    al_ok();
    *v = Voice{};
}

bool voice_clear(Voice* v) {
    alSourceStop(v->source);
    alSourcei(v->source, AL_BUFFER, 0);  // a stopped source lets go of its whole queue
    alSourceRewind(v->source);           // to the initial state
    // The pieces keep their buffer names for reuse; only the ring starts again.
    v->first = v->queued = 0;
    return al_ok();
}

// OpenAL refuses to change the buffer of a playing or paused source, and the result is then false.
bool voice_set_sample(Voice* v, AudioSample s) {
    alSourcei(v->source, AL_BUFFER, (ALint)s);
    return al_ok();
}

bool voice_queue(Voice* v, const AudioPcm& pcm) {
    take_back_played(v);
    if (!al_ok() || v->queued == VOICE_PIECES) return false;
    // The first free piece follows the queued ones: with first 1 and queued 1 it is (1 + 1) % 2 =
    // 0. It is off the queue, as it must be for alBufferData to refill it.
    ALuint b = v->pieces[(v->first + v->queued) % VOICE_PIECES];
    if (!al_buffer_data(b, pcm)) return false;
    alSourceQueueBuffers(v->source, 1, &b);
    // On refusal queued stays as it was, so the next call fills the same piece again.
    if (!al_ok()) return false;
    v->queued++;
    return true;
}

bool voice_status(Voice* v, VoiceStatus* out) {
    ALint st = AL_INITIAL, queued = 0, processed = 0;
    alGetSourcei(v->source, AL_SOURCE_STATE, &st);
    alGetSourcei(v->source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(v->source, AL_BUFFERS_PROCESSED, &processed);
    switch (st) {
        case AL_PLAYING: out->state = VoiceState::playing; break;
        case AL_PAUSED: out->state = VoiceState::paused; break;
        case AL_STOPPED: out->state = VoiceState::stopped; break;
        default: out->state = VoiceState::idle; break;
    }
    out->pending = (uint32_t)std::max(0, queued - processed);
    // Free pieces plus those voice_queue would take back: with 2 queued and 1 played out, 2 - 2 +
    // 1 = 1.
    out->room = VOICE_PIECES - v->queued + std::min(v->queued, (uint32_t)processed);
    return al_ok();
}

bool voice_play(const Voice& v) {
    alSourcePlay(v.source);
    return al_ok();
}

bool voice_pause(const Voice& v) {
    alSourcePause(v.source);
    return al_ok();
}

bool voice_set_gain(const Voice& v, float gain) {
    alSourcef(v.source, AL_GAIN, gain);
    return al_ok();
}

bool voice_set_pitch(const Voice& v, float pitch) {
    alSourcef(v.source, AL_PITCH, pitch);
    return al_ok();
}

bool voice_set_pan(const Voice& v, float x) {
    // The source turns on a circle of radius 1 around the listener (at the
    // reference distance, so no attenuation), up to 60 degrees to a side:
    // there a stereo mix has it on that side alone.
    x = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    // At x = 1 the angle is 60 degrees and the source sits at about (0.87, 0, -0.5).
    float a = x * (float)(M_PI / 3);
    alSource3f(v.source, AL_POSITION, std::sin(a), 0.0f, -std::cos(a));
    // OpenAL does not place stereo buffers by position, so the position pans mono sounds and these
    // angles pan stereo ones.
    if (g_stereo_angles) {
        // Angles count counter-clockwise from the front: the left channel at
        // +30 degrees and the right at -30 in the centre, closing in on the
        // side the pan turns to.
        float half = (float)(M_PI / 6) * (1.0f - std::fabs(x));
        // In the centre this gives +30 and -30 degrees; at x = 1 half is 0 and both channels meet
        // at -60.
        const ALfloat angles[2] = {-a + half, -a - half};
        alSourcefv(v.source, AL_STEREO_ANGLES, angles);
    }
    return al_ok();
}

bool voice_set_loop(const Voice& v, bool loop) {
    alSourcei(v.source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    return al_ok();
}

// On a voice that is not playing, OpenAL keeps the offset for the next play.
bool voice_set_offset(const Voice& v, float seconds) {
    alSourcef(v.source, AL_SEC_OFFSET, seconds);
    return al_ok();
}

bool voice_offset(const Voice& v, float* seconds) {
    alGetSourcef(v.source, AL_SEC_OFFSET, seconds);
    return al_ok();
}
