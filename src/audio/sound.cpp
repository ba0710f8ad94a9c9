#include "audio/sound.h"

#include <cinttypes>
#include <cstring>

#include "audio/ogg.h"
#include "audio/wav.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "platform/audio_al.h"

namespace {

constexpr uint32_t STREAM_SHORTS = SOUND_STREAM_BUFFER_BYTES / 2;

struct Slot {
    bool used;
    bool is_stream;
    float volume;
    uint32_t buffer;       // sample: the whole sound
    OggStream* decoder;    // stream: positioned where decoding stopped
    int32_t channels;      // stream: channels handed to the device (1 or 2)
    uint32_t sample_rate;  // stream
    int16_t* decode_buffer;
};

struct Source {
    SourceHandle id;
    uint32_t sound;
    uint32_t al_source;
    uint32_t stream_buffers[2];
    bool loop;
    bool drained;  // stream: the decoder ran out and the source plays what is queued
    float volume;
};

struct SoundSystem {
    bool open = false;
    Slot slots[SOUND_SLOTS];
    Source sources[SOUND_SOURCES];
    uint32_t active_count = 0;
    SourceHandle next_id = 1;
};
SoundSystem g_snd;

Slot* loaded_slot(SoundHandle sound) {
    if (sound >= SOUND_SLOTS || !g_snd.slots[sound].used) {
        log_warning("No sound loaded in slot %" PRIu64, sound);
        return nullptr;
    }
    return &g_snd.slots[sound];
}

Source* find_source(SourceHandle id) {
    if (id == 0) return nullptr;
    for (uint32_t i = 0; i < g_snd.active_count; ++i)
        if (g_snd.sources[i].id == id) return &g_snd.sources[i];
    return nullptr;
}

uint32_t find_free_slot() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
        if (!g_snd.slots[i].used) return i;
    fatal_error("Sound pool overflow");
}

void release_stream(Slot& s) {
    if (s.decode_buffer) MEM_FREE(s.decode_buffer);
    ogg_close(s.decoder);
    s.decode_buffer = nullptr;
    s.decoder = nullptr;
}

AudioFormat stream_format(const Slot& s) { return s.channels == 1 ? AudioFormat::mono16 : AudioFormat::stereo16; }

// Fills buf with the next piece of the stream and queues it; false (nothing
// queued) when the stream produced no bytes.
bool feed(Source& e, Slot& s, uint32_t buf) {
    uint32_t bytes = ogg_decode(s.decoder, s.decode_buffer, STREAM_SHORTS, e.loop, &e.drained) * 2;
    if (bytes == 0) return false;
    audio_failed();
    audio_buffer_data(buf, stream_format(s), s.decode_buffer, bytes, s.sample_rate);
    if (audio_failed()) fatal_error("Streaming error: alBufferData");
    audio_source_queue(e.al_source, buf);
    if (audio_failed()) fatal_error("Streaming error: alSourceQueueBuffers");
    return true;
}

// Keeps one stream source fed. Returns false when the source was released.
bool refill(Source& e) {
    Slot& s = g_snd.slots[e.sound];
    AudioState state = audio_source_state(e.al_source);
    if (state == AudioState::paused) return true;
    int n = audio_source_processed(e.al_source);
    for (int i = 0; i < n; ++i) {
        uint32_t buf = audio_source_unqueue(e.al_source);
        if (!e.drained) feed(e, s, buf);
    }
    if (state == AudioState::stopped) {
        // Ran dry: restart if there is audio left, else it has played out.
        if (audio_source_queued(e.al_source) > 0) {
            audio_source_play(e.al_source);
        } else {
            sound_stop(e.id);
            return false;
        }
    }
    return true;
}

}  // namespace

void sound_init() {
    if (!audio_device_open()) fatal_error("Unable to open audio device");
    if (!audio_context_create()) fatal_error("Unable to create audio context");
    for (Slot& s : g_snd.slots) {
        if (s.used && s.is_stream) release_stream(s);
        s = Slot{};
    }
    g_snd.active_count = 0;
    g_snd.next_id = 1;
    memset(g_snd.sources, 0, sizeof g_snd.sources);
    audio_failed();
    for (Source& e : g_snd.sources) e.al_source = audio_source_create();
    if (audio_failed()) fatal_error("Unable to create sources");
    for (Source& e : g_snd.sources) audio_source_reset(e.al_source);
    audio_listener_reset();
    if (audio_failed()) fatal_error("Unable to set sources params");
    g_snd.open = true;
    log_info("Sound initialized");
}

void sound_close() {
    // Stopping every source first deletes the buffers of playing streams.
    while (g_snd.active_count > 0) sound_stop(g_snd.sources[g_snd.active_count - 1].id);
    if (g_snd.open)
        for (Source& e : g_snd.sources) audio_source_delete(e.al_source);
    audio_context_destroy();
    audio_device_close();
    g_snd.open = false;
    log_info("Sound closed");
}

void sound_update() {
    uint32_t i = 0;
    while (i < g_snd.active_count) {
        Source& e = g_snd.sources[i];
        bool kept = true;
        if (g_snd.slots[e.sound].is_stream) {
            kept = refill(e);
        } else if (audio_source_state(e.al_source) == AudioState::stopped) {
            sound_stop(e.id);
            kept = false;
        }
        // A released entry was replaced by the last one, which comes next.
        if (kept) ++i;
    }
}

SoundHandle sound_load_sample(const char* path) {
    uint32_t idx = find_free_slot();
    log_info("Loading sound from file %s", path);
    WavData* wav = wav_load(path);
    audio_failed();
    uint32_t buf = audio_buffer_create();
    if (audio_failed())
        fatal_error("Unable to create sound buffer: %s%s", path, g_snd.open ? "" : " (sound.init has not been called)");
    AudioFormat format;
    if (wav->channels == 1 && wav->bits == 8)
        format = AudioFormat::mono8;
    else if (wav->channels == 1 && wav->bits == 16)
        format = AudioFormat::mono16;
    else if (wav->channels == 2 && wav->bits == 8)
        format = AudioFormat::stereo8;
    else if (wav->channels == 2 && wav->bits == 16)
        format = AudioFormat::stereo16;
    else
        fatal_error("Bad sound format: %s", path);
    if (wav->sample_rate == 0) fatal_error("Bad sound format: %s", path);
    // Only whole frames go to the device: a trailing partial frame is dropped.
    uint32_t frame = wav->channels * wav->bits / 8;
    uint32_t size = wav->size - wav->size % frame;
    audio_buffer_data(buf, format, wav->data, size, wav->sample_rate);
    wav_free(wav);
    if (audio_failed()) fatal_error("Unable to fill sound buffer for %s", path);
    Slot& s = g_snd.slots[idx];
    s = Slot{};
    s.is_stream = false;
    s.buffer = buf;
    s.volume = 1.0f;
    s.used = true;
    return idx;
}

SoundHandle sound_load_stream(const char* path) {
    uint32_t idx = find_free_slot();
    log_info("Loading sound stream %s", path);
    OggStream* v = nullptr;
    if (FILE* f = resource_file_open(path)) v = ogg_open_file(f);
    if (!v) fatal_error("Unable to open ogg vorbis file %s", path);
    Slot& s = g_snd.slots[idx];
    s = Slot{};
    s.is_stream = true;
    s.decoder = v;
    s.channels = (int32_t)ogg_channels(v);
    s.sample_rate = ogg_sample_rate(v);
    s.decode_buffer = static_cast<int16_t*>(MEM_ALLOC(SOUND_STREAM_BUFFER_BYTES));
    s.volume = 1.0f;
    s.used = true;
    return idx;
}

void sound_free(SoundHandle sound) {
    Slot* s = loaded_slot(sound);
    if (!s) return;
    uint32_t i = 0;
    while (i < g_snd.active_count) {
        if (g_snd.sources[i].sound == sound)
            sound_stop(g_snd.sources[i].id);
        else
            ++i;
    }
    if (s->is_stream) {
        release_stream(*s);
    } else if (g_snd.open) {
        audio_failed();
        audio_buffer_delete(s->buffer);
        if (audio_failed()) fatal_error("Unable to delete sound buffer");
    }
    // With the device closed its buffers are gone already.
    *s = Slot{};
}

SourceHandle sound_play(SoundHandle sound, bool loop) {
    Slot* s = loaded_slot(sound);
    if (!s || !g_snd.open) return 0;
    if (g_snd.active_count == SOUND_SOURCES) {
        log_warning("Skipping sound");
        return 0;
    }
    Source& e = g_snd.sources[g_snd.active_count++];
    e.id = g_snd.next_id++;
    e.sound = (uint32_t)sound;
    e.loop = loop;
    e.drained = false;
    e.volume = s->volume;
    if (s->is_stream) {
        audio_failed();
        e.stream_buffers[0] = audio_buffer_create();
        e.stream_buffers[1] = audio_buffer_create();
        if (audio_failed()) fatal_error("Unable to create sound buffers for stream");
        // The source may have played a looping sample before: a stream's
        // queue must not loop, its loop flag is applied while refilling.
        audio_source_set_looping(e.al_source, false);
        for (uint32_t buf : e.stream_buffers)
            if (!e.drained) feed(e, *s, buf);
    } else {
        audio_source_set_buffer(e.al_source, s->buffer);
        audio_source_set_looping(e.al_source, loop);
    }
    audio_source_set_gain(e.al_source, e.volume);
    audio_source_play(e.al_source);
    return e.id;
}

SourceHandle sound_play_default(SoundHandle sound) {
    Slot* s = loaded_slot(sound);
    if (!s) return 0;
    return sound_play(sound, s->is_stream);
}

void sound_set_volume(SoundHandle sound, float volume) {
    Slot* s = loaded_slot(sound);
    if (!s) return;
    s->volume = volume;
    if (!s->is_stream) return;
    for (uint32_t i = 0; i < g_snd.active_count; ++i)
        if (g_snd.sources[i].sound == sound) sound_set_src_volume(g_snd.sources[i].id, volume);
}

float sound_volume(SoundHandle sound) {
    Slot* s = loaded_slot(sound);
    return s ? s->volume : 0.0f;
}

float sound_length(SoundHandle sound) {
    Slot* s = loaded_slot(sound);
    if (!s || s->is_stream || !g_snd.open) return 0.0f;
    AudioBufferInfo info = audio_buffer_info(s->buffer);
    int32_t bytes_per_second = info.channels * info.frequency * info.bits / 8;
    if (bytes_per_second <= 0) return 0.0f;
    return (float)info.size / (float)bytes_per_second;
}

void sound_pause(SourceHandle src) {
    if (Source* e = find_source(src)) audio_source_pause(e->al_source);
}

void sound_resume(SourceHandle src) {
    Source* e = find_source(src);
    if (e && audio_source_state(e->al_source) == AudioState::paused) audio_source_play(e->al_source);
}

void sound_stop(SourceHandle src) {
    Source* e = find_source(src);
    if (!e) return;
    audio_source_stop(e->al_source);
    if (g_snd.slots[e->sound].is_stream) {
        audio_failed();
        int n = audio_source_processed(e->al_source);
        for (int i = 0; i < n; ++i) audio_source_unqueue(e->al_source);
        audio_source_set_buffer(e->al_source, 0);
        audio_buffer_delete(e->stream_buffers[0]);
        audio_buffer_delete(e->stream_buffers[1]);
        if (audio_failed()) fatal_error("Unable to delete sound stream buffers");
        e->stream_buffers[0] = e->stream_buffers[1] = 0;
    } else {
        audio_source_set_buffer(e->al_source, 0);
    }
    Source& last = g_snd.sources[g_snd.active_count - 1];
    if (e != &last) {
        Source t = *e;
        *e = last;
        last = t;
    }
    --g_snd.active_count;
}

void sound_set_src_volume(SourceHandle src, float volume) {
    Source* e = find_source(src);
    if (!e) return;
    e->volume = volume;
    audio_source_set_gain(e->al_source, volume);
}

float sound_src_volume(SourceHandle src) {
    Source* e = find_source(src);
    return e ? e->volume : 0.0f;
}

void sound_set_pos(SourceHandle src, float seconds) {
    Source* e = find_source(src);
    if (!e || g_snd.slots[e->sound].is_stream) return;
    audio_source_set_offset(e->al_source, seconds);
    audio_failed();  // an offset outside the sample is refused and ignored
}

float sound_pos(SourceHandle src) {
    Source* e = find_source(src);
    if (!e || g_snd.slots[e->sound].is_stream) return 0.0f;
    return audio_source_offset(e->al_source);
}

uint32_t sound_active_count() { return g_snd.active_count; }
