// The sound system on OpenAL Soft's null backend (it mixes in real time
// without an audio device): bookkeeping of slots and sources, samples that
// end, streams that run out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/ogg.h"
#include "audio/sound.h"
#include "base/clock.h"
#include "base/memtrack.h"
#include "test_support.h"

namespace {

using test_support::put16;
using test_support::put32;

// A canonical PCM WAV file of a 440 Hz tone, in every channel or only in
// channel `only`.
std::vector<uint8_t> tone_wav(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t frames, int only = -1) {
    std::vector<uint8_t> b;
    uint32_t bytes = frames * channels * bits / 8;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + bytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * bits / 8);
    put16(b, channels * bits / 8);
    put16(b, bits);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, bytes);
    for (uint32_t i = 0; i < frames * channels; ++i) {
        double v = only < 0 || (uint32_t)only == i % channels ? 0.5 * sin(2 * M_PI * 440.0 * (i / channels) / rate) : 0;
        if (bits == 8) b.push_back((uint8_t)lrint(128 + 127 * v));
        else if (bits == 16) put16(b, (uint16_t)(int16_t)lrint(32767 * v));
        else for (uint32_t k = 0; k < bits / 8; ++k) b.push_back(0);
    }
    return b;
}

struct Sound : test_support::TempFolders {
    void SetUp() override {
        TempFolders::SetUp();
        setenv("ALSOFT_DRIVERS", "null", 1);
        sound_init();
    }
    void TearDown() override {
        sound_close();
        TempFolders::TearDown();
    }
    // An Ogg Vorbis file encoded from a tone of the given length, with a
    // serial number of its own so that files can be chained.
    void write_ogg(const std::string& name, uint32_t frames, uint32_t channels = 1, int only = -1) {
        static int serial = 1;
        put("src.wav", tone_wav(channels, 44100, 16, frames, only));
        std::string cmd = "oggenc -Q -s " + std::to_string(serial++) + " -o '" + res + "/" + name + "' '" + res + "/src.wav'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "oggenc (vorbis-tools) is needed";
    }
    // Runs sound_update every 10 ms until no source is active; seconds taken.
    double play_out(double limit) {
        double t0 = clock_us();
        while (sound_active_count() > 0 && (clock_us() - t0) < limit * 1e6) {
            sound_update();
            usleep(10000);
        }
        return (clock_us() - t0) / 1e6;
    }
};

}  // namespace

TEST_F(Sound, SlotsAndSourcesAreHandedOutAndReleased) {
    put("a.wav", tone_wav(1, 8000, 16, 8000));
    put("b.wav", tone_wav(2, 11025, 8, 5512));
    SoundHandle a = sound_load_sample("a.wav");
    SoundHandle b = sound_load_sample("b.wav");
    EXPECT_EQ(handle_slot(a), 0u);
    EXPECT_EQ(handle_slot(b), 1u);
    EXPECT_FLOAT_EQ(sound_length(a), 1.0f);
    EXPECT_NEAR(sound_length(b), 0.5f, 1e-3);

    // A freed sound's slot is reused, but its handle names nothing: it
    // neither reads nor frees the sound that took the slot.
    sound_free(a);
    SoundHandle c = sound_load_sample("b.wav");
    EXPECT_EQ(handle_slot(c), 0u);
    EXPECT_EQ(sound_state(a), HandleState::freed);
    EXPECT_EQ(sound_length(a), 0.0f);
    sound_free(a);
    EXPECT_NEAR(sound_length(c), 0.5f, 1e-3);
    sound_free(c);
    a = sound_load_sample("a.wav");

    // Eight sources, then "Skipping sound"; every play has a handle of its own.
    std::vector<SourceHandle> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(sound_play(a, true));
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
    EXPECT_EQ(sound_play(b, false), 0u);
    sound_stop(ids[3]);
    EXPECT_EQ(sound_active_count(), 7u);
    SourceHandle again = sound_play(b, false);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, ids[3]);  // the same source, another play

    // A stale play names nothing: ignored, and read back as 0.
    EXPECT_EQ(sound_source_state(ids[3]), HandleState::freed);
    sound_stop(ids[3]);
    sound_set_src_volume(ids[3], 0.5f);
    sound_set_pitch(ids[3], 2.0f);
    EXPECT_EQ(sound_src_volume(ids[3]), 0.0f);
    EXPECT_EQ(sound_pos(ids[3]), 0.0f);
    EXPECT_EQ(sound_active_count(), 8u);
    sound_set_src_volume(ids[7], 0.25f);
    EXPECT_FLOAT_EQ(sound_src_volume(ids[7]), 0.25f);
    EXPECT_FLOAT_EQ(sound_src_volume(ids[0]), 1.0f);

    // Changing a sample's volume leaves sources already playing it alone.
    sound_set_volume(a, 0.5f);
    EXPECT_FLOAT_EQ(sound_volume(a), 0.5f);
    EXPECT_FLOAT_EQ(sound_src_volume(ids[0]), 1.0f);

    // Freeing a sound stops every source that plays it.
    sound_free(a);
    EXPECT_EQ(sound_active_count(), 1u);
    EXPECT_EQ(sound_src_volume(ids[0]), 0.0f);
    EXPECT_EQ(sound_play(a, false), 0u);

    // Handles kept across a close and a new init name nothing, although
    // their slots and sources are in use again.
    sound_close();
    sound_init();
    SoundHandle d = sound_load_sample("b.wav");
    SourceHandle p = sound_play(d, true);
    EXPECT_EQ(handle_slot(d), handle_slot(a));
    EXPECT_EQ(sound_state(a), HandleState::closed);
    EXPECT_EQ(sound_state(b), HandleState::closed);
    EXPECT_EQ(sound_source_state(again), HandleState::closed);
    sound_free(a);
    sound_stop(again);
    EXPECT_EQ(sound_active_count(), 1u);
    EXPECT_NEAR(sound_length(d), 0.5f, 1e-3);
    sound_stop(p);
    sound_free(d);
}

TEST_F(Sound, FinishedSampleIsReleasedByUpdate) {
    put("blip.wav", tone_wav(1, 44100, 16, 2205));  // 50 ms
    SoundHandle s = sound_load_sample("blip.wav");
    SourceHandle src = sound_play(s, false);
    sound_set_pos(src, 0.01f);
    EXPECT_GE(sound_pos(src), 0.0f);
    sound_set_pos(src, 99.0f);  // past the end: refused, nothing breaks
    double t = play_out(3.0);
    EXPECT_EQ(sound_active_count(), 0u);
    EXPECT_LT(t, 1.0);
    EXPECT_EQ(sound_pos(src), 0.0f);
    sound_stop(src);  // already released: nothing happens
    // The looping form stays until stopped.
    SourceHandle loop = sound_play(s, true);
    usleep(150000);
    sound_update();
    EXPECT_EQ(sound_active_count(), 1u);
    sound_pause(loop);
    sound_resume(loop);
    sound_stop(loop);
    EXPECT_EQ(sound_active_count(), 0u);

    // Without sound_update a play that finds every source busy releases
    // the finished samples itself; only sounds still playing keep theirs.
    for (int i = 0; i < 8; ++i) EXPECT_NE(sound_play(s, false), 0u);
    loop = sound_play(s, true);  // nothing finished yet
    EXPECT_EQ(loop, 0u);
    usleep(150000);
    loop = sound_play(s, true);
    EXPECT_NE(loop, 0u);
    EXPECT_EQ(sound_active_count(), 1u);
    for (int i = 0; i < 7; ++i) EXPECT_NE(sound_play(s, false), 0u);
    usleep(150000);
    for (int i = 0; i < 7; ++i) EXPECT_NE(sound_play(s, false), 0u);
    EXPECT_EQ(sound_play(s, false), 0u);  // the looping one still plays
    EXPECT_EQ(sound_active_count(), 8u);
    sound_free(s);
}

TEST_F(Sound, StreamPlaysItsWholeTailAndThenNothing) {
    write_ogg("tail.ogg", 26460);  // 0.6 s mono: one full buffer and a 10076-frame tail
    SoundHandle s = sound_load_stream("tail.ogg");
    EXPECT_EQ(sound_length(s), 0.0f);
    SourceHandle src = sound_play(s, false);
    sound_set_pos(src, 0.3f);  // no effect on a stream
    EXPECT_EQ(sound_pos(src), 0.0f);
    double t = play_out(5.0);
    EXPECT_EQ(sound_active_count(), 0u);
    // The tail after the first full buffer plays out before the release.
    EXPECT_GT(t, 0.5);
    // The decoder is at the end: a new play gives a source that has
    // nothing to play and is released at the next update.
    src = sound_play(s, false);
    EXPECT_NE(src, 0u);
    usleep(20000);
    sound_update();
    EXPECT_EQ(sound_active_count(), 0u);
    // Streams loop by default; from the end a looping stream starts over.
    // Refilling, across the loop point too, allocates nothing.
    src = sound_play_default(s);
    sound_set_volume(s, 0.3f);
    EXPECT_FLOAT_EQ(sound_src_volume(src), 0.3f);  // a stream's volume follows its sound
    MemStats before, after;
    memtrack_stats(&before);
    EXPECT_GT(play_out(1.5), 1.4);
    memtrack_stats(&after);
    EXPECT_EQ(after.n_allocations, before.n_allocations);
    EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
    EXPECT_EQ(sound_active_count(), 1u);
    sound_free(s);
    EXPECT_EQ(sound_active_count(), 0u);
}

TEST_F(Sound, UnsupportedSamplesAndAFullPoolAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the mixer runs on threads of its own
    put("deep.wav", tone_wav(1, 8000, 24, 100));
    put("three.wav", tone_wav(3, 8000, 16, 100));
    put("ok.wav", tone_wav(1, 8000, 8, 10));
    EXPECT_EXIT(sound_load_sample("deep.wav"), testing::ExitedWithCode(1), "ERROR: Bad sound format");
    EXPECT_EXIT(sound_load_sample("three.wav"), testing::ExitedWithCode(1), "ERROR: Bad sound format");
    EXPECT_EXIT(sound_load_stream("ok.wav"), testing::ExitedWithCode(1), "Unable to open ogg vorbis file ok.wav");
    EXPECT_EXIT(sound_load_stream("none.ogg"), testing::ExitedWithCode(1), "Unable to open ogg vorbis file none.ogg");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 65; ++i) sound_load_sample("ok.wav");
        },
        testing::ExitedWithCode(1), "ERROR: Sound pool overflow");
}

// Peak of each channel of a whole stream decoded in sound-system pieces.
std::vector<int> decoded_peaks(OggStream* s, uint32_t* frames) {
    std::vector<int16_t> piece(SOUND_STREAM_BUFFER_BYTES / 2);
    uint32_t ch = ogg_channels(s);
    std::vector<int> peak(ch, 0);
    bool ended = false;
    *frames = 0;
    while (!ended) {
        uint32_t got = ogg_decode(s, piece.data(), (uint32_t)piece.size(), false, &ended);
        for (uint32_t i = 0; i < got; ++i) peak[i % ch] = std::max(peak[i % ch], std::abs((int)piece[i]));
        *frames += got / ch;
    }
    return peak;
}

TEST_F(Sound, OggChannelsAreMixedToStereoAndChainsKeepTheFirstLinkChannels) {
    // 5.1: a tone only in the rear right (the last but one channel of the
    // WAV file, before the encoder orders the channels for Vorbis) comes out
    // on the right only.
    write_ogg("six.ogg", 8820, 6, 5);
    uint32_t frames = 0;
    OggStream* s = ogg_open_file(fopen(res_path("six.ogg").c_str(), "rb"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ogg_channels(s), 2u);
    EXPECT_EQ(ogg_sample_rate(s), 44100u);
    std::vector<int> peak = decoded_peaks(s, &frames);
    EXPECT_EQ(frames, 8820u);
    EXPECT_LT(peak[0], 800);
    EXPECT_GT(peak[1], 3000);  // the average of the four channels on the right
    ogg_close(s);

    // A mono link followed by a stereo link plays as mono, both in full.
    write_ogg("mono.ogg", 4410);
    write_ogg("stereo.ogg", 2205, 2, 1);
    std::string chained = test_support::slurp(res_path("mono.ogg")) + test_support::slurp(res_path("stereo.ogg"));
    s = ogg_open_memory(reinterpret_cast<const uint8_t*>(chained.data()), chained.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ogg_channels(s), 1u);
    peak = decoded_peaks(s, &frames);
    EXPECT_EQ(frames, 4410u + 2205u);
    EXPECT_GT(peak[0], 6000);
    ogg_close(s);

    // Cut in the middle of the second link, the memory stream decodes what
    // it holds and ends. (Refused streams are left to the fuzz target: the
    // decoder library leaks a block of its own on every refusal.)
    s = ogg_open_memory(reinterpret_cast<const uint8_t*>(chained.data()), chained.size() - 200);
    ASSERT_NE(s, nullptr);
    decoded_peaks(s, &frames);
    EXPECT_GE(frames, 4410u);
    EXPECT_LT(frames, 4410u + 2205u);
    ogg_close(s);
}
