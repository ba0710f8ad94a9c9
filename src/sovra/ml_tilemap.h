// Script module `tilemap` and the "_TilemapHandle.mt" userdata.
#pragma once
extern "C" {
#include <lua.h>
}

struct Tilemap;

// Pushes a new tilemap handle userdata holding the map's address.
void sovra_push_tilemap(lua_State* L, Tilemap* map);
// Creates "_TilemapHandle.mt" and registers `tilemap`.
void ml_tilemap_register(lua_State* L);
