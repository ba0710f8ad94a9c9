// The audio device as the sound system uses it: samples (PCM the device
// holds, played by any number of voices) and voices (the device's playing
// channels). A voice plays either one sample or PCM queued on it piece by
// piece (a stream), at its own gain, pitch and pan. Every call that can
// fail says so in its result: true (or a non-zero name) when it did what
// it says, false (or 0) when the device refused it; a refused call changes
// nothing the sound system relies on. Only this layer includes OpenAL.
#pragma once
#include <cstdint>

// PCM handed to the device: interleaved frames of 1 or 2 channels of 8-bit
// (unsigned) or 16-bit (signed, host order) values.
struct AudioPcm {
    const void* data;
    uint32_t bytes;  // whole frames
    uint32_t channels, bits, rate;
};

enum class AudioOpen { ok, no_device, no_context };
// Opens the default device and a context on it, with the listener at the
// origin, at rest, facing -z with +y up and at full gain.
AudioOpen audio_open();
// Closes the context and the device (if open); delete voices and samples first.
void audio_close();
// The gain of everything the device plays, at once (1 is full level).
bool audio_set_master_gain(float gain);

typedef uint32_t AudioSample;  // 0 names none
AudioSample audio_sample_create(const AudioPcm& pcm);
bool audio_sample_delete(AudioSample s);  // must not be set on a voice

// A voice and the pieces of queued PCM it owns; the caller keeps the
// record, which this layer fills.
constexpr uint32_t VOICE_PIECES = 2;
struct Voice {
    uint32_t source;
    uint32_t pieces[VOICE_PIECES];
    uint32_t first, queued;  // the pieces on the queue, oldest first, in ring order
};
enum class VoiceState { idle, playing, paused, stopped };
struct VoiceStatus {
    VoiceState state;
    uint32_t pending;  // queued pieces not played out yet
    uint32_t room;     // pieces voice_queue can take now
};

// Creates a voice, idle, with nothing queued: gain 1, pitch 1, pan 0, not looping.
bool voice_create(Voice* v);
void voice_delete(Voice* v);
// Stops the voice and empties its queue: back to idle.
bool voice_clear(Voice* v);
// Gives an idle voice a whole sample to play.
bool voice_set_sample(Voice* v, AudioSample s);
// Copies pcm into one of the voice's pieces and queues it after what is
// queued (pieces played out are taken back first); false when all pieces
// are queued and unplayed, or when the device refused it.
bool voice_queue(Voice* v, const AudioPcm& pcm);
bool voice_status(Voice* v, VoiceStatus* out);
// Play starts an idle or stopped voice from the start of what it holds and
// resumes a paused one.
bool voice_play(const Voice& v);
bool voice_pause(const Voice& v);
bool voice_set_gain(const Voice& v, float gain);
bool voice_set_pitch(const Voice& v, float pitch);  // above 0; 2 is an octave up
// -1 full left, 0 centre, 1 full right, at one distance so the loudness
// does not change. A stereo sample's two channels turn together.
bool voice_set_pan(const Voice& v, float x);
bool voice_set_loop(const Voice& v, bool loop);        // for a sample; a queue never loops
bool voice_set_offset(const Voice& v, float seconds);  // into a sample
bool voice_offset(const Voice& v, float* seconds);
