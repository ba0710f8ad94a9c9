// Multimedia effects with the sound system on OpenAL Soft's null backend,
// particle descriptions read without textures and a clock the test sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "game/mfx.h"
#include "audio/sound.h"
#include "base/files.h"
#include "base/geometry.h"
#include "base/memtrack.h"
#include "gfx/particles.h"
#include "test_support.h"

namespace {

// Seconds. The tests assign it directly, and SetUp puts it back to 10, so the absolute times in a
// test (10.25, 10.5) are measured from that start.
float g_now = 0.0f;
float clock_now() { return g_now; }
// Milliseconds per frame, fixed whatever g_now does. An ambient level therefore moves by its rate
// x 0.016 per update, even when a test moves g_now by half a second.
float clock_dt() { return 16.0f; }

// Builds a mono 16-bit PCM WAV in memory, with each number stored low byte first. The size after
// RIFF is the data size plus 36 header bytes, and the byte rate is 22050 x 2 = 44100. For 22050
// frames that gives 44100 data bytes, one second of sound.
std::string tone_wav(uint32_t frames) {
    auto u32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    auto u16 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8)}; };
    std::string pcm;
    for (uint32_t i = 0; i < frames; ++i) pcm += u16((uint16_t)(int16_t)lrint(8000 * sin(i * 0.0628)));
    return "RIFF" + u32(36 + pcm.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(22050) + u32(44100) +
           u16(2) + u16(16) + "data" + u32(pcm.size()) + pcm;
}

// A particle description with every min equal to its max, so nothing in it is left to chance. The
// tests count running systems, not particles, so an emission rate of 0 is enough.
std::string psystem(const char* name) {
    std::string s = std::string("(psystem ") + name + " (texture t.png) (tex_source 0,0,1,1) (max_particles 1)"
                    " (duration 100) (direction 0) (emission_rate 0)";
    for (const char* p : {"lifetime", "start_dir", "start_speed", "end_dir", "end_speed", "start_size", "end_size",
                          "start_angle", "end_angle"})
        s += std::string(" (min_") + p + " 1) (max_" + p + " 1)";
    for (const char* p : {"start_color", "end_color"})
        s += std::string(" (min_") + p + " 255,255,255,255) (max_" + p + " 255,255,255,255)";
    return s + ")";
}

// Each test starts from freshly written files and newly opened subsystems. The base SetUp runs
// first because put() needs its folders, and the base TearDown runs last.
struct Mfx : test_support::TempFolders {
    void SetUp() override {
        TempFolders::SetUp();
        // Must be set before sound_init: OpenAL Soft picks its backend when it starts, and "null"
        // lets the tests run on a machine without a sound card.
        setenv("ALSOFT_DRIVERS", "null", 1);
        for (const char* n : {"sfx/hit.wav", "sfx/hum.wav", "sfx/wind.wav", "sfx/rise.wav", "sfx/flat.wav"})
            put(n, tone_wav(22050));
        put("particles.mml", "(particles _ " + psystem("pa") + psystem("pb") + psystem("pc") + ")");
        g_now = 10.0f;
        mfx_set_clock(clock_now, clock_dt);
        sound_init();
        // Has to precede particles_init, since the descriptions name a t.png that is not written
        // anywhere here.
        particles_skip_textures(true);
        particles_init("", 0);
    }
    void TearDown() override {
        // Effects go first: closing them frees their sounds and stops the sources, which needs the
        // sound system still open.
        mfx_close();
        particles_close();
        sound_close();
        mfx_set_clock(nullptr, nullptr);
        TempFolders::TearDown();
    }
    // Each description goes through the same file name, which is why the expected error messages
    // mention fx.mml.
    void init(const std::string& desc) {
        put("fx.mml", desc);
        mfx_init("fx.mml");
    }
    // Running particle systems by description name.
    std::map<std::string, int> spawned() {
        // A new map for each call, so empty() means that no system is running. Looking up a name
        // that is not there gives 0, which lets a test compare c["pa"] without checking for it
        // first. Systems stay listed between calls, so counts add up within a test.
        std::map<std::string, int> n;
        for (PSystem* ps = particles_first(); ps; ps = particles_next(ps)) n[ps->desc->name]++;
        return n;
    }
    // Takes the end of the list as the newest system; null when none is running. It depends on new
    // systems being added at the tail.
    PSystem* last_spawned() {
        PSystem* last = nullptr;
        for (PSystem* ps = particles_first(); ps; ps = particles_next(ps)) last = ps;
        return last;
    }
};

// Only a fragment: a test puts "(mfx _ " before it and closes the brace itself. The sounds differ
// in the settings they leave out; flat.wav, for one, has no volume and so plays at 1.
const char* kSounds =
    "(prefix sfx/)"
    "(sounds _ (s hit.wav (volume 0.5))"
    "          (s hum.wav (type ambient) (volume 1) (decay 1))"
    "          (s wind.wav (type ambient) (attack 0))"
    "          (s rise.wav (type ambient) (attack 2) (decay 1) (trigger 0.5))"
    "          (s flat.wav (type event)))";

}  // namespace

TEST_F(Mfx, RandomChoiceFollowsTheWeights) {
    init(std::string("(mfx _ ") + kSounds +
         "(effects _ (e burst (particles pc) (random few (weight 1)) (random many (weight 3)))"
         "           (e few (particles pa))"
         "           (e many (particles pb))))");
    // A fixed seed gives the same draws in each run, so the count below cannot pass one time and
    // fail the next.
    rand_init(1234);
    const int n = 4000;
    for (int i = 0; i < n; ++i) mfx_trigger("burst");
    auto c = spawned();
    EXPECT_EQ(c["pc"], n);              // the plain sub-effect always runs
    EXPECT_EQ(c["pa"] + c["pb"], n);    // exactly one random one per trigger
    // Weight 1 of 1 + 3 is a quarter: 1000 of 4000 expected, give or take 100. The standard
    // deviation is about 27, so the margin is over three times that.
    EXPECT_NEAR(c["pa"], n / 4, n / 40);
}

TEST_F(Mfx, InlineEffectsAreNamedByTheirOuterEffect) {
    init(std::string("(mfx _ ") + kSounds +
         "(effects _ (e A (random -> (e B (particles pa) (random -> (e C (particles pb))))))"
         "           (e D (sound hit.wav) (particles pc (pos_offset 1,2) (dir_offset 90)))))");
    // An inline effect is also registered by itself, under the outer names joined with colons, and
    // can be triggered without running A or B.
    mfx_trigger("A:B:C");
    EXPECT_EQ(spawned()["pb"], 1);
    mfx_trigger("A");  // A -> A:B (pa) -> A:B:C (pb)
    auto c = spawned();
    EXPECT_EQ(c["pa"], 1);
    EXPECT_EQ(c["pb"], 2);

    uint32_t before = sound_active_count();
    mfx_trigger_ex("D", Vec2{5.0f, 5.0f}, 1.0f);
    EXPECT_EQ(sound_active_count(), before + 1);
    PSystem* ps = last_spawned();
    ASSERT_NE(ps, nullptr);
    EXPECT_STREQ(ps->desc->name, "pc");
    // The offset is added as it stands, not turned by the trigger's direction: (5,5) + (1,2) =
    // (6,7).
    EXPECT_FLOAT_EQ(ps->pos.x, 6.0f);
    EXPECT_FLOAT_EQ(ps->pos.y, 7.0f);
    // dir_offset is in degrees while directions are in radians: 90 becomes 1.5707965 and is added
    // to the trigger's 1.0.
    EXPECT_FLOAT_EQ(ps->direction, 1.0f + 1.5707965f);

    // Names the description does not define: a warning and nothing else.
    uint32_t running = particles_running();
    mfx_trigger("nothing-like-this");
    EXPECT_EQ(mfx_snd_play("missing.wav"), 0u);
    EXPECT_EQ(particles_running(), running);
    EXPECT_EQ(sound_active_count(), before + 1);
}

TEST_F(Mfx, DelayedSubEffectsRunWhenDueWithTheirTriggerPlace) {
    init(std::string("(mfx _ ") + kSounds +
         "(effects _ (e late (particles pa (delay 0.5) (pos_offset 1,2)) (particles pb (delay 0.25)))"
         "           (e soon (random late (delay 0.1)))"
         "           (e self (random self))"
         "           (e tick (random tick (delay 0.0001)))))");
    // Triggered at 10.0, so pb is due at 10.25 and pa at 10.5. Nothing may start during the
    // trigger itself.
    mfx_trigger_ex("late", Vec2{3.0f, 4.0f}, 2.0f);
    EXPECT_EQ(mfx_pending_count(), 2u);
    EXPECT_TRUE(spawned().empty());
    g_now = 10.249f;
    mfx_update();
    EXPECT_TRUE(spawned().empty());
    // Exactly the due time counts as due.
    g_now = 10.25f;
    mfx_update();
    EXPECT_EQ(spawned()["pb"], 1);
    g_now = 10.4994f;  // 10499 ms: not yet
    mfx_update();
    EXPECT_EQ(spawned()["pa"], 0);
    g_now = 10.6f;
    mfx_update();
    ASSERT_EQ(spawned()["pa"], 1);
    PSystem* ps = last_spawned();
    // The place is the one given at the trigger plus the sub-effect's own offset: (3,4) + (1,2) =
    // (4,6), with the direction still 2.
    EXPECT_FLOAT_EQ(ps->pos.x, 4.0f);
    EXPECT_FLOAT_EQ(ps->pos.y, 6.0f);
    EXPECT_FLOAT_EQ(ps->direction, 2.0f);
    EXPECT_EQ(mfx_pending_count(), 0u);

    // A delayed random sub-effect triggers its effect later, which then
    // schedules its own delays; freed pending slots are reused.
    mfx_trigger("soon");
    EXPECT_EQ(mfx_pending_count(), 1u);
    // soon was triggered at 10.6 and is due now. The update removes that entry and late adds its
    // two, so the count goes from 1 to 2, with pb due at 10.95 and pa at 11.2.
    g_now = 10.7f;
    mfx_update();
    EXPECT_EQ(mfx_pending_count(), 2u);
    g_now = 11.3f;
    mfx_update();
    EXPECT_EQ(mfx_pending_count(), 0u);
    EXPECT_EQ(spawned()["pa"], 2);

    // An effect that picks itself stops at the nesting limit; one that
    // re-schedules itself runs once per update.
    mfx_trigger("self");
    // The clock stands still during the loop below. An update that also ran entries added in its
    // own pass might not return here. self leaves nothing pending, so the one entry counted
    // afterwards is tick's.
    mfx_trigger("tick");
    for (int i = 0; i < 5; ++i) mfx_update();
    EXPECT_EQ(mfx_pending_count(), 1u);
}

TEST_F(Mfx, AmbientSoundsRiseAndFade) {
    init(std::string("(mfx _ ") + kSounds + ")");
    // Attack 0: its gain stays 0 and the next update stops it.
    mfx_snd_play("wind.wav");
    EXPECT_EQ(mfx_ambient_count(), 1u);
    mfx_update();
    EXPECT_EQ(mfx_ambient_count(), 0u);
    EXPECT_EQ(sound_active_count(), 0u);

    // Held at level 0.5 by requests every frame, then falling by 1 per second.
    for (int i = 0; i < 10; ++i) {
        // The request sets the level back to 0.5 and the update then takes off 1 x 0.016, so each
        // frame ends at 0.484 instead of sinking further.
        mfx_snd_ambient("hum.wav", 0.5f);
        g_now += 0.016f;
        mfx_update();
        EXPECT_NEAR(mfx_ambient_level("hum.wav"), 0.484f, 1e-5);
    }
    EXPECT_EQ(sound_active_count(), 1u);
    mfx_snd_ambient("hum.wav", 0.5f);
    // Fading a playing ambient allocates nothing.
    MemStats before, after;
    // Taken after the last request, so that only the fading is measured. Thirty updates bring the
    // level to 0.5 - 0.48 = 0.02, still above the 0.01 at which the sound stops.
    memtrack_stats(&before);
    for (int i = 0; i < 30; ++i) {
        mfx_update();
        sound_update();
    }
    memtrack_stats(&after);
    EXPECT_EQ(after.n_allocations, before.n_allocations);
    EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
    EXPECT_EQ(mfx_ambient_count(), 1u);
    mfx_update();  // the 31st: 0.5 - 31 x 0.016 < 0.01
    EXPECT_EQ(mfx_ambient_count(), 0u);
    EXPECT_EQ(sound_active_count(), 0u);

    // Attack 2 for 0.5 s after the latest request, then decay 1.
    mfx_snd_play("rise.wav");
    for (int i = 0; i < 10; ++i) {
        g_now += 0.016f;
        mfx_update();
    }
    EXPECT_NEAR(mfx_ambient_level("rise.wav"), 10 * 2 * 0.016f, 1e-4);
    // The two loops last 35 x 0.016 = 0.56 s together, longer than the 0.5 s trigger. Without this
    // second request the level would already be falling at the end. With it, 0.32 + 25 x 0.032 =
    // 1.12, which is held at 1.
    mfx_snd_play("rise.wav");  // renews the start: still rising
    for (int i = 0; i < 25; ++i) {
        g_now += 0.016f;
        mfx_update();
    }
    EXPECT_FLOAT_EQ(mfx_ambient_level("rise.wav"), 1.0f);  // clamped
    // Now 0.9 s after the latest request, so the decay has begun. It takes a single 0.016 step,
    // because the step comes from clock_dt and not from this jump.
    g_now += 0.5f;
    mfx_update();
    EXPECT_NEAR(mfx_ambient_level("rise.wav"), 1.0f - 0.016f, 1e-5);

    // Master volume 0: playing ambients stop at the next update, new ones
    // do not start.
    mfx_snd_set_volume(0.0f);
    EXPECT_EQ(mfx_snd_volume(), 0.0f);
    mfx_update();
    EXPECT_EQ(mfx_ambient_count(), 0u);
    mfx_snd_ambient("hum.wav", 1.0f);
    mfx_snd_play("rise.wav");
    EXPECT_EQ(mfx_ambient_count(), 0u);
    EXPECT_EQ(sound_active_count(), 0u);
}

TEST_F(Mfx, EventSoundsPlayAtTheirVolumeTimesMaster) {
    init(std::string("(mfx _ ") + kSounds + ")");
    SourceHandle a = mfx_snd_play("hit.wav");
    EXPECT_NE(a, 0u);
    // The sound's own 0.5 times a master volume of 1, which has to be in force after init even
    // when an earlier test ended with it at 0.
    EXPECT_FLOAT_EQ(sound_src_volume(a), 0.5f);
    mfx_snd_set_volume(0.5f);
    SourceHandle b = mfx_snd_play("hit.wav");
    EXPECT_FLOAT_EQ(sound_src_volume(b), 0.25f);
    EXPECT_FLOAT_EQ(sound_src_volume(a), 0.5f);  // sources already playing keep theirs
    EXPECT_FLOAT_EQ(sound_src_volume(mfx_snd_play("flat.wav")), 0.5f);
    mfx_close();
    EXPECT_EQ(sound_active_count(), 0u);  // its sounds were freed, stopping their sources
}

TEST_F(Mfx, BadDescriptionsAreFatal) {
    // The threadsafe style starts the test program anew for each death test. A plain fork would
    // copy only the calling thread, which is risky with a sound device open.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each message is used twice: as a pattern for what the dying process prints, and letter for
    // letter against the checker's answer. It has to follow the program's spelling exactly.
    struct {
        const char* text;
        const char* msg;
    } cases[] = {
        {"(mfx _ (sounds _ (s hit.wav (type loud))))", "ERROR: Unknow sound type"},
        {"(mfx _ (effects _ (e x (sparkle pa))))", "ERROR: Uknown sub effect type"},
        {"(mfx _ (effects _ (e x (random ->))))", "ERROR: Inline effect under x has no e node"},
        {"(fx _)", "ERROR: Invalid mfx desc fx.mml"},
        {"(mfx _ (sounds", "ERROR: Unable to parse mfx desc fx.mml"},
        {"(mfx _ (sounds _ (s missing.wav)))", "ERROR: Unable to open file missing.wav"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(init(c.text), testing::ExitedWithCode(1), c.msg);
        // The same verdict without ending the program (sounds are not loaded).
        const char* err = mfx_check_desc(c.text, "fx.mml");
        // The checker does not open sound files, so a description that only lacks its file passes.
        // For the others it returns the same text without the leading "ERROR: ", which the pointer
        // arithmetic skips.
        if (strstr(c.msg, "missing.wav"))
            EXPECT_EQ(err, nullptr);
        else
            EXPECT_STREQ(err, c.msg + strlen("ERROR: "));
    }
    EXPECT_EQ(mfx_check_desc((std::string("(mfx _ ") + kSounds + ")").c_str(), "fx.mml"), nullptr);
    EXPECT_EXIT(mfx_init("absent.mml"), testing::ExitedWithCode(1), "ERROR: Unable to parse mfx desc absent.mml");
    std::string long_name(130, 'n');
    EXPECT_EXIT(init("(mfx _ (sounds _ (s " + long_name + ")))"), testing::ExitedWithCode(1),
                "longer than 127 characters");
}

TEST_F(Mfx, LongNamesAreKeptWholeOrRefusedNamingTheDescription) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string l(1100, 'n'), m(2000, 'm');
    // Checked without loading: names and prefixes of any length are kept.
    for (const std::string& text : {
             "(mfx _ (sounds _ (s " + l + ")))",
             "(mfx _ (prefix " + l + ") (sounds _ (s hit.wav)))",
             "(mfx _ (effects _ (e " + l + " (sound " + m + "))))",
             "(mfx _ (effects _ (e " + l + " (random -> (e " + m + " (random -> (e " + l + " (sound x))))))))",
         }) {
        SCOPED_TRACE(text.substr(0, 60));
        const char* err = mfx_check_desc(text.c_str(), "fx.mml");
        EXPECT_EQ(err, nullptr) << err;
    }
    // Loaded, the effect is found under its whole name, inline ones too.
    init("(mfx _ (prefix sfx/) (sounds _ (s hit.wav)) (effects _ (e " + l + " (random -> (e " + m +
         " (sound hit.wav))))))");
    // One letter too many must find nothing. A lookup that compared only a leading part of the
    // names would play the sound here.
    mfx_trigger((l + "x").c_str());
    EXPECT_EQ(sound_active_count(), 0u);
    mfx_trigger(l.c_str());
    EXPECT_EQ(sound_active_count(), 1u);
    // A sound path too long to load names the description before the path.
    for (const std::string& text : {"(mfx _ (sounds _ (s " + l + ")))", "(mfx _ (prefix " + l + ") (sounds _ (s a)))"}) {
        SCOPED_TRACE(text.substr(0, 60));
        // The prefix counts towards the length: in the second description the sound is just "a",
        // but the path is 1101 characters.
        EXPECT_EXIT(init(text), testing::ExitedWithCode(1),
                    "ERROR: Sound path in mfx desc fx.mml is longer than 127 characters: nnnnn");
    }
}
