// Particle systems: named descriptions from "particles.mml" (a texture
// region, capacity, emission, and for every particle property a random
// range at birth and one at death), running systems spawned from them,
// updated by absolute time and drawn as rotated, tinted quads.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/list.h"
#include "base/types.h"
#include "gfx/video.h"

constexpr uint32_t PARTICLES_MAX_DESCS = 32;
constexpr uint32_t PARTICLES_MAX_NAME = 32;
constexpr uint32_t PARTICLES_MAX_PREFIX_PATH = 255;      // prefix + "particles.mml"
constexpr uint32_t PARTICLES_MAX_TEX_PATH = 127;         // prefix + texture name
constexpr uint32_t PARTICLES_CHUNK = 32768;              // particle storage chunk
constexpr uint32_t PARTICLES_MAX_PER_SYSTEM = 1u << 20;  // largest max_particles accepted

struct PSystemDesc {
    char name[PARTICLES_MAX_NAME + 1];
    TexHandle texture;
    char texture_path[PARTICLES_MAX_TEX_PATH + 1];  // prefix + "texture"
    Rect tex_source;
    uint32_t max_particles;
    float duration;
    float direction;
    float emission_rate;
    float min_lifetime, max_lifetime;
    float min_start_dir, max_start_dir;
    float min_start_speed, max_start_speed;
    float min_end_dir, max_end_dir;
    float min_end_speed, max_end_speed;
    float min_start_size, max_start_size;
    float min_end_size, max_end_size;
    float min_start_angle, max_start_angle;
    float min_end_angle, max_end_angle;
    Color min_start_color, max_start_color;
    Color min_end_color, max_end_color;
    int32_t layer;
};

struct Particle {
    float birth, death;
    Vec2 pos;
    float start_dir, start_speed, end_dir, end_speed;
    Color start_color, end_color;
    float start_size, end_size;
    float start_angle, end_angle;
};

struct PSystem;
typedef void (*PSystemFinishFn)(PSystem* ps);

struct PSystem {
    const PSystemDesc* desc;
    Vec2 pos;
    float direction;
    float age;
    float emission_time;
    uint32_t particle_count;
    Particle* particles;
    PSystemFinishFn on_finish;
    bool relative;
    bool own_block;  // the particle array is a block of its own (larger than a storage chunk)
    ListHead link;
    void* user;  // free for the owner (for example the on-finish callback's context)
};

// prefix may be null (empty). Textures are loaded at once, so the video
// system must be open.
void particles_init(const char* prefix, int32_t default_layer);
// Reads descriptions held in memory (path only names the file in
// messages) without loading textures; on failure the module stays closed
// and err holds the message that particles_init would end the program with.
bool particles_parse(const char* text, const char* prefix, int32_t default_layer, const char* path, char* err,
                     size_t err_size);
void particles_close();
bool particles_is_open();
PSystem* particles_spawn(const char* name, Vec2 pos, float direction);
PSystem* particles_spawn_ex(const char* name, Vec2 pos, bool relative, PSystemFinishFn on_finish, float direction);
void particles_update(float time);
void particles_draw();

// For tests and tools: the loaded descriptions and the running systems.
uint32_t particles_desc_count();
const PSystemDesc* particles_desc(uint32_t i);
uint32_t particles_running();
PSystem* particles_first();  // oldest running system, or none
PSystem* particles_next(PSystem* ps);
// Makes particles_init read the descriptions without loading their
// textures (each gets texture 0), for tests that run without a window.
void particles_skip_textures(bool skip);
