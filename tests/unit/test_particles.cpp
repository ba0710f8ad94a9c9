#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/geometry.h"
#include "base/memtrack.h"
#include "gfx/particles.h"
#include "content_test_util.h"
#include "test_support.h"

namespace {

using content_test::lit;

// Properties in the order the loader reads them, with workable defaults.
const std::vector<std::pair<std::string, std::string>> DEFAULTS = {
    {"texture", "spark.png"},        {"tex_source", "0,0,8,8"},     {"max_particles", "100"},
    {"duration", "10"},              {"direction", "0"},            {"emission_rate", "10"},
    {"min_lifetime", "1"},           {"max_lifetime", "1"},         {"min_start_dir", "0"},
    {"max_start_dir", "0"},          {"min_start_speed", "10"},     {"max_start_speed", "10"},
    {"min_end_dir", "-200"},         {"max_end_dir", "-200"},       {"min_end_speed", "-200"},
    {"max_end_speed", "-200"},       {"min_start_size", "1"},       {"max_start_size", "1"},
    {"min_end_size", "-200"},        {"max_end_size", "-200"},      {"min_start_angle", "0"},
    {"max_start_angle", "0"},        {"min_end_angle", "-200"},     {"max_end_angle", "-200"},
    {"min_start_color", "255,255,255,255"}, {"max_start_color", "255,255,255,255"},
    {"min_end_color", "0,0,0,0"},    {"max_end_color", "0,0,0,0"},
};

// A psystem node; `set` overrides values, `drop` leaves properties out,
// `extra` is appended after the properties.
std::string psystem(const std::string& name, const std::map<std::string, std::string>& set = {},
                    const std::vector<std::string>& drop = {}, const std::string& extra = "") {
    std::string s = "(psystem " + name;
    for (auto& [k, v] : DEFAULTS) {
        bool dropped = false;
        for (auto& d : drop) dropped |= d == k;
        if (dropped) continue;
        auto it = set.find(k);
        s += " (" + k + " " + (it != set.end() ? it->second : v) + ")";
    }
    return s + extra + ")\n";
}

// Each test starts its clock later than every earlier update, since the
// module's last update time lives for the whole process.
float g_clock = 0.0f;

struct ParticleFiles : test_support::TempFolders {
    float t0 = 0;
    void SetUp() override {
        TempFolders::SetUp();
        g_clock += 100.0f;
        t0 = g_clock;
    }
    void TearDown() override {
        particles_close();
        TempFolders::TearDown();
    }
    void write(const std::string& body) { put("fx/particles.mml", body); }
    // Descriptions from memory: no textures are loaded, so no window is needed.
    void load(const std::string& systems, int32_t layer = 3) {
        char err[512];
        ASSERT_TRUE(particles_parse(("(particles _\n" + systems + ")").c_str(), "fx/", layer, "fx/particles.mml", err,
                                    sizeof err))
            << err;
        particles_update(t0);  // starts (or carries on) the clock
    }
};

int g_finished = 0;
void on_finish(PSystem*) { ++g_finished; }

}  // namespace

TEST_F(ParticleFiles, LoadsDescriptionsInOrder) {
    load(psystem("a", {{"min_start_dir", "90"}, {"max_end_angle", "180"}, {"min_start_color", "1,2,3,4"}}) +
         psystem("b", {}, {}, " (note x) (particles_layer 7)"));
    ASSERT_EQ(particles_desc_count(), 2u);
    const PSystemDesc* a = particles_desc(0);
    EXPECT_STREQ(a->name, "a");
    EXPECT_FLOAT_EQ(a->min_start_dir, 90 * 0.017453294f);
    EXPECT_FLOAT_EQ(a->max_end_angle, 180 * 0.017453294f);
    EXPECT_EQ(a->min_start_color, COLOR_RGBA(1, 2, 3, 4));
    EXPECT_EQ(a->max_particles, 100u);
    EXPECT_FLOAT_EQ(a->tex_source.right, 8.0f);
    EXPECT_EQ(a->layer, 3);  // the default layer
    EXPECT_EQ(particles_desc(1)->layer, 7);
}

TEST_F(ParticleFiles, DescriptionErrorsAreFatal) {
    std::string many;
    for (int i = 0; i < 33; ++i) many += psystem("s" + std::to_string(i));
    // "direction" before "duration": the later property is not found.
    std::string swapped = psystem("a");
    swapped.replace(swapped.find(" (duration 10) (direction 0)"), 28, " (direction 0) (duration 10)");
    struct {
        std::string body;
        std::string message;
    } cases[] = {
        {"(particles _ " + swapped + ")", "Missing prop direction"},
        {"(particles _ " + psystem("a", {}, {"emission_rate"}) + ")", "Missing prop emission_rate"},
        {"(particles _ " + psystem("a", {}, {"texture"}) + ")", "Property texture is missing or in wrong place"},
        {"(particles _ " + psystem("a", {{"emission_rate", "-1"}}) + ")",
         "Particle system a in fx/particles.mml has a negative emission_rate"},
        {"(particles _ " + psystem("a", {}, {}, " (particles_layer 16)") + ")", "Particle system a in fx/particles.mml: particles_layer 16 is not a video layer"},
        {"(particles _ " + psystem(std::string(33, 'n')) + ")", "Particle system name " + std::string(33, 'n') + " is too long"},
        {"(particles _ (system a))", "Bad particle system description"},
        {"(particles _ " + psystem("a", {{"max_particles", "2000000"}}) + ")",
         "Particle system a in fx/particles.mml: max_particles 2000000 is not a count from 0 to 1048576"},
        {"(particles _ " + psystem("a", {{"max_particles", "-1"}}) + ")",
         "Particle system a in fx/particles.mml: max_particles -1 is not a count from 0 to 1048576"},
        {"(effects _ " + psystem("a") + ")", "Invalid particle description file"},
        {"(particles _ " + psystem("a"), "Failed to deserialize particle description file"},
        {"(particles _ " + many + ")", "More than 32 particle system descriptions in fx/particles.mml"},
    };
    for (auto& c : cases) {
        char err[512] = "";
        EXPECT_FALSE(particles_parse(c.body.c_str(), "fx/", 0, "fx/particles.mml", err, sizeof err)) << c.message;
        EXPECT_EQ(std::string(err), c.message);
        EXPECT_FALSE(particles_is_open());
    }
    char err[512];
    std::string long_tex = "(particles _ " + psystem("a", {{"texture", std::string(125, 't')}}) + ")";
    EXPECT_FALSE(particles_parse(long_tex.c_str(), "fx/", 0, "fx/particles.mml", err, sizeof err));
    EXPECT_NE(std::string(err).find("is longer than 127 characters"), std::string::npos) << err;
    // A long name gives the description before the path, which may be cut.
    long_tex = "(particles _ " + psystem("a", {{"texture", std::string(1100, 't')}}) + ")";
    EXPECT_FALSE(particles_parse(long_tex.c_str(), "fx/", 0, "fx/particles.mml", err, sizeof err));
    EXPECT_EQ(std::string(err).find("Particle texture path in fx/particles.mml is longer than 127 characters: fx/ttt"), 0u)
        << err;
    // The file itself: missing, or its path too long for the buffer.
    EXPECT_EXIT(particles_init("nowhere/", 0), testing::ExitedWithCode(1), lit("Unable to read particle description file"));
    EXPECT_EXIT(particles_init(std::string(250, 'p').c_str(), 0), testing::ExitedWithCode(1),
                "particles.mml is longer than 255 characters");
    write("(particles _ " + psystem("a", {}, {"max_particles"}) + ")");
    EXPECT_EXIT(particles_init("fx/", 0), testing::ExitedWithCode(1), lit("Missing prop max_particles"));
    load(psystem("a"));
    EXPECT_EXIT(particles_spawn("b", {0, 0}, 0), testing::ExitedWithCode(1),
                lit("Trying to spawn non-existing psystem description 'b'"));
}

TEST_F(ParticleFiles, FullArrayDropsDueEmissions) {
    load(psystem("two", {{"max_particles", "2"}, {"emission_rate", "10"}}));
    PSystem* ps = particles_spawn("two", {5, 5}, 0);
    uint32_t most = 0;
    for (int i = 1; i <= 60; ++i) {
        particles_update(t0 + 0.05f * i);
        most = std::max(most, ps->particle_count);
        // Time due while the array is full is spent, not saved up.
        EXPECT_LT(ps->emission_time, 0.1f + 1e-3f) << i;
    }
    EXPECT_EQ(most, 2u);
    EXPECT_EQ(ps->particle_count, 2u);
}

TEST_F(ParticleFiles, EmissionClockAndDeath) {
    load(psystem("burst", {{"duration", "0.5"}, {"emission_rate", "10"}, {"min_lifetime", "0.3"}, {"max_lifetime", "0.3"}}) +
         psystem("none", {{"duration", "0"}}) + psystem("idle", {{"emission_rate", "0"}, {"duration", "5"}}));
    g_finished = 0;
    PSystem* ps = particles_spawn_ex("burst", {0, 0}, false, on_finish, 0);
    particles_spawn_ex("none", {0, 0}, false, on_finish, 0);
    PSystem* idle = particles_spawn("idle", {0, 0}, 0);
    EXPECT_EQ(particles_running(), 3u);
    particles_update(t0);  // the same time again: nothing happens
    EXPECT_EQ(ps->age, 0.0f);
    // A duration of 0 emits nothing and dies at the first positive step.
    particles_update(t0 + 0.25f);
    EXPECT_EQ(g_finished, 1);
    EXPECT_EQ(particles_running(), 2u);
    EXPECT_EQ(ps->particle_count, 2u);  // 0.25 s at 10 per second
    EXPECT_EQ(idle->particle_count, 0u);
    // Particles born in an update are not moved in it; later they move
    // along their direction at their speed.
    Vec2 p0 = ps->particles[0].pos;
    particles_update(t0 + 0.35f);
    EXPECT_NEAR(ps->particles[0].pos.x - p0.x, 1.0f, 1e-3);  // 10 units/s for 0.1 s
    // Emission ends at 0.5 s; the last particles die 0.3 s later and the
    // system with them.
    for (int i = 4; i <= 12; ++i) particles_update(t0 + 0.1f * i);
    EXPECT_EQ(g_finished, 2);
    EXPECT_EQ(particles_running(), 1u);
    EXPECT_EQ(idle->particle_count, 0u);
}

// Once running, updates with particles dying, being born and dropped for a
// full array take no heap blocks, and systems that finish hand their arrays
// back without any.
TEST_F(ParticleFiles, WarmUpdatesAllocateNothing) {
    load(psystem("churn", {{"max_particles", "300"}, {"emission_rate", "2000"}, {"min_lifetime", "0.05"},
                           {"max_lifetime", "0.4"}, {"min_end_dir", "-90"}, {"max_end_dir", "90"},
                           {"min_end_speed", "1"}, {"max_end_speed", "30"}}) +
         psystem("short", {{"duration", "0.3"}, {"max_particles", "50"}, {"emission_rate", "100"},
                           {"min_lifetime", "0.1"}, {"max_lifetime", "0.2"}}));
    g_finished = 0;
    PSystem* churn[3];
    for (int i = 0; i < 3; ++i) churn[i] = particles_spawn("churn", {10.0f * i, 0}, 0.5f * i);
    particles_spawn_ex("short", {0, 0}, true, on_finish, 0);
    particles_spawn_ex("short", {5, 5}, false, on_finish, 0);
    float t = t0;
    for (int f = 0; f < 30; ++f) particles_update(t += 1.0f / 60.0f);
    MemStats before, after;
    memtrack_stats(&before);
    uint32_t least = ~0u, most = 0;
    for (int f = 0; f < 240; ++f) {
        particles_update(t += 1.0f / 60.0f);
        least = std::min(least, churn[0]->particle_count);
        most = std::max(most, churn[0]->particle_count);
    }
    memtrack_stats(&after);
    EXPECT_EQ(g_finished, 2);
    EXPECT_EQ(particles_running(), 3u);
    EXPECT_EQ(most, 300u);  // full at times, and particles keep dying
    EXPECT_LT(least, most);
    EXPECT_EQ(before.n_allocations, after.n_allocations);
    EXPECT_EQ(before.n_frees, after.n_frees);
}

TEST_F(ParticleFiles, RandomDrawsInOrder) {
    const std::map<std::string, std::string> ranges = {
        {"min_lifetime", "1"},      {"max_lifetime", "3"},         {"min_start_dir", "10"},
        {"max_start_dir", "50"},    {"min_start_speed", "5"},      {"max_start_speed", "9"},
        {"min_end_dir", "-90"},     {"max_end_dir", "90"},         {"min_end_speed", "1"},
        {"max_end_speed", "2"},     {"min_start_size", "0.5"},     {"max_start_size", "4"},
        {"min_end_size", "2"},      {"max_end_size", "3"},         {"min_start_angle", "0"},
        {"max_start_angle", "360"}, {"min_end_angle", "-30"},      {"max_end_angle", "30"},
        {"min_start_color", "0,0,0,255"},   {"max_start_color", "255,128,64,255"},
        {"min_end_color", "10,20,30,40"},   {"max_end_color", "50,60,70,80"},
        {"emission_rate", "10"},    {"direction", "0.5"},
    };
    load(psystem("full", ranges) +
         psystem("same", {{"min_lifetime", "1"}, {"max_lifetime", "3"}, {"max_start_speed", "20"}, {"emission_rate", "10"},
                          {"min_end_speed", "-200"}, {"max_end_speed", "-150"}}));
    rand_init(99);
    PSystem* ps = particles_spawn("full", {3, 4}, 0.25f);
    PSystem* same = particles_spawn("same", {0, 0}, 0);
    particles_update(t0 + 0.15f);  // one particle each
    ASSERT_EQ(ps->particle_count, 1u);
    ASSERT_EQ(same->particle_count, 1u);

    rand_init(99);
    const PSystemDesc* d = ps->desc;
    const float dir = 0.25f + 0.5f;  // spawn direction + description direction
    const Particle& p = ps->particles[0];
    EXPECT_EQ(p.death, p.birth + math_lerp(1, 3, rand_float()));
    EXPECT_EQ(p.start_dir, math_lerp(d->min_start_dir, d->max_start_dir, rand_float()) + dir);
    EXPECT_EQ(p.start_speed, math_lerp(5, 9, rand_float()));
    EXPECT_EQ(p.start_color, color_lerp(d->min_start_color, d->max_start_color, rand_float()));
    EXPECT_EQ(p.start_size, math_lerp(0.5f, 4, rand_float()));
    EXPECT_EQ(p.start_angle, math_lerp(d->min_start_angle, d->max_start_angle, rand_float()));
    EXPECT_EQ(p.end_dir, math_lerp(d->min_end_dir, d->max_end_dir, rand_float()) + dir);
    EXPECT_EQ(p.end_speed, math_lerp(1, 2, rand_float()));
    EXPECT_EQ(p.end_color, color_lerp(d->min_end_color, d->max_end_color, rand_float()));
    EXPECT_EQ(p.end_size, math_lerp(2, 3, rand_float()));
    EXPECT_EQ(p.end_angle, math_lerp(d->min_end_angle, d->max_end_angle, rand_float()));
    EXPECT_EQ(p.pos.x, 3.0f);

    // The second system drew next: its end ranges say "same as at birth",
    // so it took six numbers only, and end speed bounds of -200 and -150
    // keep the start speed.
    const Particle& q = same->particles[0];
    EXPECT_EQ(q.death, q.birth + math_lerp(1, 3, rand_float()));
    EXPECT_EQ(q.start_dir, 0.0f + 0.0f * rand_float());
    EXPECT_EQ(q.start_speed, math_lerp(10, 20, rand_float()));
    rand_float(), rand_float(), rand_float();  // colour, size, angle
    EXPECT_EQ(q.end_speed, q.start_speed);
    EXPECT_EQ(q.end_dir, q.start_dir);
    EXPECT_EQ(q.end_color, q.start_color);
    EXPECT_EQ(q.end_size, q.start_size);
    EXPECT_EQ(q.end_angle, q.start_angle);
    // Nothing else drew from the generator.
    uint32_t next = rand_uint();
    rand_init(99);
    for (int i = 0; i < 11 + 6; ++i) rand_uint();
    EXPECT_EQ(next, rand_uint());
}

TEST_F(ParticleFiles, RelativeSystemsAndLargeArrays) {
    load(psystem("big", {{"max_particles", "5000"}, {"emission_rate", "100000"}, {"min_lifetime", "50"},
                         {"max_lifetime", "50"}}));
    // 5000 particles are far more than one storage chunk holds.
    PSystem* a = particles_spawn_ex("big", {100, 100}, true, nullptr, 0);
    PSystem* b = particles_spawn_ex("big", {100, 100}, false, nullptr, 0);
    EXPECT_TRUE(a->own_block);
    particles_update(t0 + 0.1f);
    EXPECT_EQ(a->particle_count, 5000u);
    EXPECT_EQ(b->particle_count, 5000u);
    EXPECT_EQ(a->particles[4999].pos.x, 0.0f);  // relative: born at the origin
    EXPECT_EQ(b->particles[4999].pos.x, 100.0f);
    // Every particle of one array is distinct memory from the other's.
    a->particles[0].pos.x = -7;
    EXPECT_NE(b->particles[0].pos.x, -7);
}
