// Tile maps: btm files or maps made at run time, tilesets with tile
// animations, a camera (centre, zoom, rotation), rendering of the visible
// cells, collision against the solid-cell grid and world/screen mapping.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "gfx/video.h"

// Tile ids: bits 10..15 select the tileset, bits 0..9 the tile in it; id 0
// (tileset 0, tile 0) is an empty cell.
constexpr uint32_t TILEMAP_TILE_BITS = 10;
constexpr uint32_t TILEMAP_MAX_TILESETS = 64;
constexpr uint32_t TILEMAP_TILES_PER_SET = 1u << TILEMAP_TILE_BITS;
// Packs a tileset index below TILEMAP_MAX_TILESETS and a tile index below
// TILEMAP_TILES_PER_SET into an id (callers check the ranges).
constexpr uint16_t tilemap_id(uint32_t set, uint32_t tile) { return (uint16_t)(set << TILEMAP_TILE_BITS | tile); }
constexpr uint32_t tilemap_id_set(uint32_t id) { return id >> TILEMAP_TILE_BITS; }
constexpr uint32_t tilemap_id_tile(uint32_t id) { return id & (TILEMAP_TILES_PER_SET - 1); }
// Longest tileset texture path a btm file may hold (the loader's buffer
// is one byte larger for the terminator).
constexpr uint32_t TILEMAP_MAX_PATH = 63;

struct TileAnim {
    uint32_t first, last;
    float duration;  // seconds per frame
};

struct Tileset {
    TexHandle tex;
    uint32_t columns, rows;
    uint32_t anim_count;
    TileAnim* anims;                  // none when anim_count is 0
    bool loaded;                      // tex holds a texture reference of this map
    char path[TILEMAP_MAX_PATH + 1];  // texture path read from the file
};

struct TilemapLayer {
    char* name;       // none for maps made with tilemap_new
    uint16_t* tiles;  // width * height ids, row-major
    int32_t video_layer;
};

struct TilemapObject {
    uint32_t id;
    Vec2 pos;
};

struct Tilemap {
    uint32_t tile_width, tile_height;
    uint32_t width, height;
    uint32_t tileset_count;
    Tileset* tilesets;
    uint32_t object_count;
    TilemapObject* objects;
    uint32_t layer_count;
    TilemapLayer* layers;
    uint8_t* collision;  // one bit per cell, most significant bit first
    Vec2 camera_center;
    float camera_zoom;
    float camera_rotation;
};

// Parses a btm file held in memory. Tileset textures are not loaded (their
// paths are in Tileset::path). On damage returns none and writes a short
// description of what is wrong into err.
Tilemap* tilemap_parse(const void* data, size_t size, char* err, size_t err_size);

Tilemap* tilemap_load(const char* path);
Tilemap* tilemap_new(uint32_t tile_width, uint32_t tile_height, uint32_t width, uint32_t height, uint32_t layer_count);
void tilemap_free(Tilemap* map);

// Puts a texture into tileset slot index (at most the current count; the
// array grows by one slot when index equals it). The map takes over the
// texture reference; a texture already in the slot is released.
void tilemap_set_tileset(Tilemap* map, uint32_t index, TexHandle tex);

void tilemap_render(const Tilemap* map, const Rect* viewport, float time);

bool tilemap_collision(const Tilemap* map, int32_t x, int32_t y);
void tilemap_set_collision(Tilemap* map, uint32_t x, uint32_t y, bool solid);
bool tilemap_collide_point(const Tilemap* map, Vec2 p);
bool tilemap_collide(const Tilemap* map, const Rect* r);
Vec2 tilemap_raycast(const Tilemap* map, Vec2 start, Vec2 end);
Vec2 tilemap_collide_swept(const Tilemap* map, const Rect* r, Vec2 offset);

Vec2 tilemap_world2screen(const Tilemap* map, const Rect* viewport, Vec2 p);
Rect tilemap_world2screen_rect(const Tilemap* map, const Rect* viewport, const Rect* r);
Vec2 tilemap_screen2world(const Tilemap* map, const Rect* viewport, Vec2 p);
Rect tilemap_screen2world_rect(const Tilemap* map, const Rect* viewport, const Rect* r);

// Largest number of layers a map may have: loaded maps draw layer i on
// video layer i, maps made with tilemap_new on video layer i + 1.
constexpr uint32_t TILEMAP_MAX_LOADED_LAYERS = 16;
constexpr uint32_t TILEMAP_MAX_NEW_LAYERS = 15;
// Largest width * height accepted (tile ids of a layer must fit a u32 size).
constexpr uint64_t TILEMAP_MAX_CELLS = 0x7FFFFFFFull;
// Largest width * height * layers (at least one) of a map made with
// tilemap_new: its layers are allocated and zeroed at once (2 bytes a cell).
constexpr uint64_t TILEMAP_MAX_NEW_CELLS = 1ull << 26;
