// Sprite sheets: one description file turned into a table of named image
// regions on textures. An entry is a sprite (one rectangle, optional pivot)
// or a sheet animation (equal frames laid out in rows). Textures load on
// first use (or up front through the description's preload list), one
// reference per entry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/handle.h"
#include "base/types.h"
#include "gfx/video.h"

// An entry of the open sheet: a handle (base/handle.h) whose slot is the
// entry's index; every handle names nothing once the sheet is closed.
typedef Handle SprHandle;

// Longest texture path prefix and longest prefix + texture file name.
constexpr uint32_t SPRSHEET_MAX_PREFIX = 63;
constexpr uint32_t SPRSHEET_MAX_PATH = 127;

struct SpriteEntry {
    const char* tex_file;  // owned by the description document
    TexHandle tex;         // valid while loaded
    Rect source;           // animations: the rectangle of frame 0
    Vec2 centre_offset;    // sprites: pivot to source centre, times the scale then in force
    bool loaded;
    uint32_t frames;  // 1 for a sprite, 2 or more for an animation
    int32_t grid_columns;
    int32_t grid_rows;
    Vec2 tex_size;  // animations: texture size in texels, filled on load
    Vec2 frame_offset;
};

void sprsheet_init(const char* path);
// Reads a description held in memory (path only names it in messages)
// without loading any texture; on failure the sheet stays closed and err
// holds the message that sprsheet_init would end the program with.
bool sprsheet_parse(const char* text, const char* path, char* err, size_t err_size);
void sprsheet_close();
bool sprsheet_is_open();
// Number of entries (the slots of the sheet's handles).
uint32_t sprsheet_count();
float sprsheet_scale();
// The handle of the entry at index (below sprsheet_count), for tools and
// tests that walk the sheet.
SprHandle sprsheet_handle_at(uint32_t index);
// The entry of a handle (no loading), for tools and tests.
const SpriteEntry* sprsheet_entry(SprHandle h);

SprHandle sprsheet_get_handle(const char* name);
// What a handle names (for the script binding).
HandleState sprsheet_state(SprHandle h);
// Whether the loaded sheet has an entry of the name (false with no sheet).
bool sprsheet_has(const char* name);
void sprsheet_get(const char* name, TexHandle* tex, Rect* source, Vec2* centre_offset = nullptr);
void sprsheet_get_h(SprHandle h, TexHandle* tex, Rect* source, Vec2* centre_offset = nullptr);
void sprsheet_get_anim(const char* name, uint32_t frame, TexHandle* tex, Rect* rect);
void sprsheet_get_anim_h(SprHandle h, uint32_t frame, TexHandle* tex, Rect* rect);
uint32_t sprsheet_get_anim_frames(const char* name);
uint32_t sprsheet_get_anim_frames_h(SprHandle h);
Vec2 sprsheet_get_size(const char* name);
Vec2 sprsheet_get_size_h(SprHandle h);
void sprsheet_unload(const char* name);
void sprsheet_unload_h(SprHandle h);

// A destination whose right and bottom are both 0 draws at (left, top) at
// the sprite's own scaled size.
void sprsheet_draw(const char* name, uint32_t layer, Rect dest, Color tint);
void sprsheet_draw_h(SprHandle h, uint32_t layer, Rect dest, Color tint);
void sprsheet_draw_anim(const char* name, uint32_t frame, uint32_t layer, Rect dest, Color tint);
void sprsheet_draw_anim_h(SprHandle h, uint32_t frame, uint32_t layer, Rect dest, Color tint);
// The pivot lands on pos and the sprite turns about it.
void sprsheet_draw_centered(const char* name, uint32_t layer, Vec2 pos, float rotation, float scale, Color tint);
void sprsheet_draw_centered_h(SprHandle h, uint32_t layer, Vec2 pos, float rotation, float scale, Color tint);
void sprsheet_draw_anim_centered(const char* name, uint32_t frame, uint32_t layer, Vec2 pos, float rotation,
                                 float scale, Color tint);
void sprsheet_draw_anim_centered_h(SprHandle h, uint32_t frame, uint32_t layer, Vec2 pos, float rotation, float scale,
                                   Color tint);

// Frame n's rectangle of an animation entry whose texture size is known
// (fatal on a frame out of range or an unusable layout).
Rect sprsheet_frame_rect(const SpriteEntry* e, uint32_t frame);
