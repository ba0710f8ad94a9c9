#include "audio/sound.h"

#include <cmath>

#include "audio/ogg.h"
#include "audio/wav.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "platform/audio.h"

namespace {

// Samples per decode: 32768 / 2 = 16384, or 8192 stereo frames. At 44100 Hz that is about 0.19 s a
// buffer, so a stream's two buffers bridge about 0.37 s between updates.
constexpr uint32_t STREAM_SHORTS = SOUND_STREAM_BUFFER_BYTES / 2;

struct Sound {
    bool is_stream;
    float volume;
    float length;        // sample: seconds
    AudioSample sample;  // sample: the whole sound, held by the device
    OggStream* decoder;  // stream: positioned where decoding stopped
    uint32_t channels;   // stream: channels handed to the device (1 or 2)
    uint32_t rate;       // stream
    int16_t* decode_buffer;
};

// One of the 8 sources: a voice of the device and the play it runs, if any.
struct Source {
    Voice voice;
    SourceHandle play;  // 0 when the source is free
    SoundHandle sound;
    bool loop;
    bool drained;  // stream: the decoder ran out and the source plays what is queued
    float volume;
};

struct SoundSystem {
    bool open = false;
    HandleTable<Sound> sounds;
    HandleTable<uint32_t> plays;  // a play's source index
    Source sources[SOUND_SOURCES];
    float master = 1.0f;
    bool told_update = false;  // once per run
};
SoundSystem g_snd;

Sound* live_sound(SoundHandle h) {
    Sound* s = g_snd.sounds.get(h);
    // A handle of before sound_close is quietly nothing: the closing freed it.
    if (!s && g_snd.sounds.state(h) != HandleState::closed) log_warning("No sound loaded as sound %u", handle_slot(h));
    return s;
}

Source* live_source(SourceHandle h) {
    uint32_t* i = g_snd.plays.get(h);
    return i ? &g_snd.sources[*i] : nullptr;
}

// A setting the device refused (a volume that is no number, say) is left
// as it was.
void check_setting(bool ok, const char* what, float value) {
    if (!ok) log_warning("The sound device refused the %s %g", what, value);
}

void open_sounds() {
    if (!g_snd.sounds.is_open()) g_snd.sounds.open();
}

void take_slot(Sound** out, SoundHandle* h) {
    if (g_snd.sounds.live() == SOUND_SLOTS) fatal_error("Sound pool overflow");
    *out = g_snd.sounds.add(h);
}

void release_stream(Sound& s) {
    if (s.decode_buffer) MEM_FREE(s.decode_buffer);
    ogg_close(s.decoder);
    s.decode_buffer = nullptr;
    s.decoder = nullptr;
}

void release(Source& e) {
    if (!voice_clear(&e.voice)) fatal_error("Unable to stop a sound source");
    g_snd.plays.remove(e.play);
    e.play = 0;
}

// Queues the next pieces of the stream while the source has room for them,
// counting them in *queued.
void feed(Source& e, Sound& s, uint32_t room, uint32_t* queued) {
    for (; room > 0 && !e.drained; --room) {
        uint32_t shorts = ogg_decode(s.decoder, s.decode_buffer, STREAM_SHORTS, e.loop, &e.drained);
        if (shorts == 0) return;
        AudioPcm pcm{s.decode_buffer, shorts * 2, s.channels, 16, s.rate};
        if (!voice_queue(&e.voice, pcm)) fatal_error("Streaming error: the sound device refused a piece of a stream");
        ++*queued;
    }
}

// Keeps one stream source fed, or releases it once it has played out.
void refill(Source& e, Sound& s) {
    VoiceStatus st;
    if (!voice_status(&e.voice, &st)) fatal_error("Streaming error: the sound device lost a stream source");
    if (st.state == VoiceState::paused) return;
    uint32_t pending = st.pending;
    feed(e, s, st.room, &pending);
    if (st.state != VoiceState::stopped) return;
    // Ran dry: restart if there is audio left, else it has played out.
    if (pending > 0)
        voice_play(e.voice);
    else
        release(e);
}

// Releases the sources whose samples played to their end; their number.
uint32_t release_finished_samples() {
    uint32_t n = 0;
    VoiceStatus st;
    for (Source& e : g_snd.sources) {
        if (!e.play || g_snd.sounds.get(e.sound)->is_stream) continue;
        if (!voice_status(&e.voice, &st) || st.state != VoiceState::stopped) continue;
        release(e);
        ++n;
    }
    return n;
}

Source* free_source() {
    for (Source& e : g_snd.sources)
        if (!e.play) return &e;
    return nullptr;
}

}  // namespace

void sound_init() {
    if (g_snd.open) sound_close();
    switch (audio_open()) {
        case AudioOpen::ok: break;
        case AudioOpen::no_device: fatal_error("Unable to open audio device");
        case AudioOpen::no_context: fatal_error("Unable to create audio context");
    }
    for (Source& e : g_snd.sources) {
        e = Source{};
        if (!voice_create(&e.voice)) fatal_error("Unable to create sources");
    }
    if (!audio_set_master_gain(g_snd.master)) fatal_error("Unable to set sources params");
    // Streams loaded before the device opened stay loaded.
    open_sounds();
    g_snd.plays.open();
    g_snd.open = true;
    log_info("Sound initialized");
}

void sound_close() {
    if (g_snd.open)
        for (Source& e : g_snd.sources) {
            if (e.play) release(e);
            voice_delete(&e.voice);
        }
    Handle h;
    for (uint32_t i = 0; i < g_snd.sounds.slot_count(); ++i)
        if (g_snd.sounds.live_at(i, &h)) sound_free(h);
    g_snd.sounds.close();
    g_snd.plays.close();
    audio_close();
    g_snd.open = false;
    log_info("Sound closed");
}

void sound_update() {
    if (!g_snd.open) return;
    release_finished_samples();
    for (Source& e : g_snd.sources) {
        Sound* s = e.play ? g_snd.sounds.get(e.sound) : nullptr;
        if (s && s->is_stream) refill(e, *s);
    }
}

SoundHandle sound_load_sample(const char* path) {
    log_info("Loading sound from file %s", path);
    WavData* wav = wav_load(path);
    if (!g_snd.open) fatal_error("Unable to create sound buffer: %s (sound.init has not been called)", path);
    if ((wav->channels != 1 && wav->channels != 2) || (wav->bits != 8 && wav->bits != 16) || wav->sample_rate == 0)
        fatal_error("Bad sound format: %s", path);
    Sound* s;
    SoundHandle h;
    take_slot(&s, &h);
    // Only whole frames go to the device: a trailing partial frame is dropped.
    uint32_t frame = wav->channels * wav->bits / 8;
    AudioPcm pcm{wav->data, wav->size - wav->size % frame, wav->channels, wav->bits, wav->sample_rate};
    s->sample = audio_sample_create(pcm);
    if (!s->sample) fatal_error("Unable to fill sound buffer for %s", path);
    s->volume = 1.0f;
    // Bytes over whole bytes per second, as the device counts them.
    s->length = (float)pcm.bytes / (float)((uint64_t)pcm.channels * pcm.rate * pcm.bits / 8);
    wav_free(wav);
    return h;
}

SoundHandle sound_load_stream(const char* path) {
    log_info("Loading sound stream %s", path);
    OggStream* v = nullptr;
    if (FILE* f = resource_file_open(path)) v = ogg_open_file(f);
    if (!v) fatal_error("Unable to open ogg vorbis file %s", path);
    open_sounds();
    Sound* s;
    SoundHandle h;
    take_slot(&s, &h);
    s->is_stream = true;
    s->decoder = v;
    s->channels = ogg_channels(v);
    s->rate = ogg_sample_rate(v);
    s->decode_buffer = static_cast<int16_t*>(MEM_ALLOC(SOUND_STREAM_BUFFER_BYTES));
    s->volume = 1.0f;
    return h;
}

void sound_free(SoundHandle sound) {
    Sound* s = live_sound(sound);
    if (!s) return;
    for (Source& e : g_snd.sources)
        if (e.play && e.sound == sound) release(e);
    if (s->is_stream)
        release_stream(*s);
    else if (!audio_sample_delete(s->sample))
        fatal_error("Unable to delete sound buffer");
    g_snd.sounds.remove(sound);
}

HandleState sound_state(SoundHandle sound) { return g_snd.sounds.state(sound); }
HandleState sound_source_state(SourceHandle src) { return g_snd.plays.state(src); }

SourceHandle sound_play(SoundHandle sound, bool loop) {
    Sound* s = live_sound(sound);
    if (!s || !g_snd.open) return 0;
    Source* e = free_source();
    if (!e && release_finished_samples() > 0) {
        if (!g_snd.told_update)
            log_warning(
                "sound.play found every source busy and released finished sounds itself: "
                "call sound.update once per frame, which keeps streams fed");
        g_snd.told_update = true;
        e = free_source();
    }
    if (!e) {
        log_warning("Skipping sound");
        return 0;
    }
    *g_snd.plays.add(&e->play) = (uint32_t)(e - g_snd.sources);
    e->sound = sound;
    e->loop = loop;
    e->drained = false;
    e->volume = s->volume;
    bool ok = voice_set_pitch(e->voice, 1.0f) && voice_set_pan(e->voice, 0.0f);
    if (s->is_stream) {
        // A stream's queue never loops: its loop flag is applied while refilling.
        ok = ok && voice_set_loop(e->voice, false);
        uint32_t queued = 0;
        feed(*e, *s, VOICE_PIECES, &queued);
    } else {
        ok = ok && voice_set_sample(&e->voice, s->sample) && voice_set_loop(e->voice, loop);
    }
    if (!ok || !voice_play(e->voice)) fatal_error("Unable to play sound");
    check_setting(voice_set_gain(e->voice, e->volume), "volume", e->volume);
    return e->play;
}

SourceHandle sound_play_default(SoundHandle sound) {
    Sound* s = live_sound(sound);
    return s ? sound_play(sound, s->is_stream) : 0;
}

void sound_set_master_volume(float volume) {
    g_snd.master = volume;
    if (g_snd.open) check_setting(audio_set_master_gain(volume), "master volume", volume);
}

float sound_master_volume() { return g_snd.master; }

void sound_set_volume(SoundHandle sound, float volume) {
    Sound* s = live_sound(sound);
    if (!s) return;
    s->volume = volume;
    if (!s->is_stream) return;
    for (Source& e : g_snd.sources)
        if (e.play && e.sound == sound) sound_set_src_volume(e.play, volume);
}

float sound_volume(SoundHandle sound) {
    Sound* s = live_sound(sound);
    return s ? s->volume : 0.0f;
}

float sound_length(SoundHandle sound) {
    Sound* s = live_sound(sound);
    return s && !s->is_stream ? s->length : 0.0f;
}

void sound_pause(SourceHandle src) {
    if (Source* e = live_source(src)) voice_pause(e->voice);
}

void sound_resume(SourceHandle src) {
    Source* e = live_source(src);
    VoiceStatus st;
    if (e && voice_status(&e->voice, &st) && st.state == VoiceState::paused) voice_play(e->voice);
}

void sound_stop(SourceHandle src) {
    if (Source* e = live_source(src)) release(*e);
}

void sound_set_src_volume(SourceHandle src, float volume) {
    Source* e = live_source(src);
    if (!e) return;
    e->volume = volume;
    check_setting(voice_set_gain(e->voice, volume), "volume", volume);
}

float sound_src_volume(SourceHandle src) {
    Source* e = live_source(src);
    return e ? e->volume : 0.0f;
}

void sound_set_pitch(SourceHandle src, float pitch) {
    if (Source* e = live_source(src)) check_setting(voice_set_pitch(e->voice, pitch), "pitch", pitch);
}

void sound_set_pan(SourceHandle src, float x) {
    if (Source* e = live_source(src)) check_setting(voice_set_pan(e->voice, x), "pan", x);
}

void sound_set_pos(SourceHandle src, float seconds) {
    Source* e = live_source(src);
    // An offset outside the sample is refused by the device and ignored.
    if (e && !g_snd.sounds.get(e->sound)->is_stream) voice_set_offset(e->voice, seconds);
}

float sound_pos(SourceHandle src) {
    Source* e = live_source(src);
    float seconds = 0.0f;
    if (e && !g_snd.sounds.get(e->sound)->is_stream && !voice_offset(e->voice, &seconds)) seconds = 0.0f;
    return seconds;
}

uint32_t sound_active_count() { return g_snd.plays.live(); }
