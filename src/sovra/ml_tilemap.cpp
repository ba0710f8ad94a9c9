/*
 * Gives scripts tile maps as handles: loading or creating them, reading and changing cells, moving
 * the camera, testing collisions and rendering. A map enters through sovra_push_tilemap, which
 * stores its pointer in g_maps and pushes a handle; the functions that take a map look the pointer
 * up again through MAP_KIND. Numbers from scripts arrive signed and are range-checked before they
 * index the map's arrays. tilemap.free must release the map and its table entry together, or a
 * handle would still lead to freed memory.
 */
#include "sovra/ml_tilemap.h"

#include "gfx/tilemap.h"
#include "platform/system.h"
#include "sovra/bind.h"
#include "sovra/ml_video.h"

namespace {

// The maps scripts hold, as handles of this table: a freed map's handle
// names nothing, whatever map takes its slot later.
HandleTable<Tilemap*> g_maps;

// A plain function around the table's own test, because MAP_KIND stores a function pointer and
// g_maps.state is a member.
HandleState map_state(Handle h) { return g_maps.state(h); }
const BindHandleKind MAP_KIND = {"tilemap", MT_TILEMAP, "tilemap.free", map_state};

// bind_handle has to accept the argument first, since the table's result is dereferenced here
// without a null test. The table holds pointers, so the outer star yields the Tilemap pointer
// itself.
Tilemap* check_map(lua_State* L, int idx, const BindFn& fn) { return *g_maps.get(bind_handle(L, idx, MAP_KIND, fn)); }

// A cell inside the map and, when layer_idx is given, an existing layer.
void check_cell(lua_State* L, const Tilemap* m, int32_t x, int32_t y, const char* fn) {
    // The upper bounds are exclusive: a map 10 cells wide takes x from 0 to 9. A map with a zero
    // side has no valid cell, so each cell is refused.
    if (x < 0 || y < 0 || (uint32_t)x >= m->width || (uint32_t)y >= m->height)
        bind_error(L, "cell (%d, %d) outside the map provided to tilemap.%s", x, y, fn);
}
void check_layer(lua_State* L, const Tilemap* m, int32_t layer, const char* fn) {
    // Layers count from 0, so a map with 3 layers takes 0 to 2 and one without layers takes none.
    if (layer < 0 || (uint32_t)layer >= m->layer_count)
        bind_error(L, "layer %d does not exist in the map provided to tilemap.%s", layer, fn);
}

int l_load(lua_State* L) {
    sovra_push_tilemap(L, tilemap_load(luaL_checkstring(L, 1)));
    return 1;
}

int l_new(lua_State* L) {
    int32_t tw = bind_int32(L, 1), th = bind_int32(L, 2), w = bind_int32(L, 3), h = bind_int32(L, 4);
    int32_t layers = bind_int32(L, 5);
    if (tw <= 0 || th <= 0 || tw > 65535 || th > 65535) bind_error(L, "bad tile size provided to tilemap.new");
    // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and pass. A
    // zero width or height is accepted and gives a map without cells.
    if (w < 0 || h < 0 || (uint64_t)w * (uint64_t)h > TILEMAP_MAX_CELLS)
        bind_error(L, "bad map size provided to tilemap.new");
    if (layers < 0 || (uint32_t)layers > TILEMAP_MAX_NEW_LAYERS)
        bind_error(L, "bad layer count provided to tilemap.new (at most %u)", TILEMAP_MAX_NEW_LAYERS);
    // This bounds the cells of all layers together. Zero layers count as one, so the size of a map
    // without tile layers is still limited by its width times height.
    if ((uint64_t)w * (uint64_t)h * (uint64_t)(layers ? layers : 1) > TILEMAP_MAX_NEW_CELLS)
        bind_error(L, "bad map size provided to tilemap.new: %d x %d cells in %d layers, more than %llu in all", w, h,
                   layers, (unsigned long long)TILEMAP_MAX_NEW_CELLS);
    sovra_push_tilemap(L, tilemap_new((uint32_t)tw, (uint32_t)th, (uint32_t)w, (uint32_t)h, (uint32_t)layers));
    return 1;
}

int l_free(lua_State* L) {
    Handle h = bind_handle(L, 1, MAP_KIND, BindFn("tilemap.free"));
    // The map is freed through its table entry, so this must come before the removal, after which
    // the handle no longer leads to the pointer.
    tilemap_free(*g_maps.get(h));
    g_maps.remove(h);
    g_maps.trim();
    return 0;
}

int l_set_tileset(lua_State* L) {
    Tilemap* m = check_map(L, 1, BindFn("tilemap.set_tileset"));
    int32_t index = bind_int32(L, 2);
    TexHandle tex = sovra_check_tex(L, 3, BindFn("tilemap.set_tileset"));
    // An index equal to the count is allowed, so a script can name the slot just after the last
    // one: with 2 tilesets, 0 to 2 pass and 3 raises the error.
    if (index < 0 || (uint32_t)index > m->tileset_count)
        bind_error(L, "tileset index %d above the tileset count %u provided to tilemap.set_tileset", index,
                   m->tileset_count);
    tilemap_set_tileset(m, (uint32_t)index, tex);
    return 0;
}

int l_collision(lua_State* L) {
    Tilemap* m = check_map(L, 1, BindFn("tilemap.collision"));
    lua_pushboolean(L, tilemap_collision(m, bind_int32(L, 2), bind_int32(L, 3)));
    return 1;
}

int l_set_collision(lua_State* L) {
    Tilemap* m = check_map(L, 1, BindFn("tilemap.set_collision"));
    int32_t x = bind_int32(L, 2), y = bind_int32(L, 3);
    check_cell(L, m, x, y, "set_collision");
    // Argument 4 follows Lua truth: nil, false or a missing value clears the cell's collision,
    // while 0 counts as true.
    tilemap_set_collision(m, (uint32_t)x, (uint32_t)y, lua_toboolean(L, 4));
    return 0;
}

int l_tile(lua_State* L) {
    Tilemap* m = check_map(L, 1, BindFn("tilemap.tile"));
    int32_t x = bind_int32(L, 2), y = bind_int32(L, 3), layer = bind_int32(L, 4);
    check_cell(L, m, x, y, "tile");
    check_layer(L, m, layer, "tile");
    // Cells are stored row by row: with a width of 10, x = 3 and y = 2 give index 23. The checks
    // above must pass first, as nothing here guards the array.
    uint16_t id = m->layers[layer].tiles[(size_t)x + (size_t)y * m->width];
    // One stored id holds both numbers. They come back in the order tilemap.set_tile takes them as
    // arguments 5 and 6.
    lua_pushinteger(L, tilemap_id_set(id));
    lua_pushinteger(L, tilemap_id_tile(id));
    return 2;
}

int l_set_tile(lua_State* L) {
    Tilemap* m = check_map(L, 1, BindFn("tilemap.set_tile"));
    int32_t x = bind_int32(L, 2), y = bind_int32(L, 3), layer = bind_int32(L, 4);
    static const BindFn FN("tilemap.set_tile");
    // Both parts are held to their ranges before tilemap_id packs them into one id, so neither can
    // spill into the other.
    uint32_t set = (uint32_t)bind_int_range(L, 5, 0, TILEMAP_MAX_TILESETS - 1, "a tileset index", FN);
    uint32_t tile = (uint32_t)bind_int_range(L, 6, 0, TILEMAP_TILES_PER_SET - 1, "a tile index", FN);
    check_cell(L, m, x, y, "set_tile");
    check_layer(L, m, layer, "set_tile");
    m->layers[layer].tiles[(size_t)x + (size_t)y * m->width] = tilemap_id(set, tile);
    return 0;
}

int l_camera(lua_State* L) {
    Tilemap* m = check_map(L, 1, BindFn("tilemap.camera"));
    sovra_push_vec2(L, m->camera_center.x, m->camera_center.y);
    lua_pushnumber(L, m->camera_zoom);
    lua_pushnumber(L, m->camera_rotation);
    return 3;
}

int l_set_camera(lua_State* L) {
    bind_nargs(L, 2, 4, "tilemap.set_camera");
    Tilemap* m = check_map(L, 1, BindFn("tilemap.set_camera"));
    Vec2 c = bind_vec2(L, 2, BindFn("tilemap.set_camera", "bad pos"));
    // A zoom or rotation left out keeps the map's present value, so a script can move the camera
    // without reading the rest first.
    float zoom = bind_opt_float(L, 3, m->camera_zoom);
    float rot = bind_opt_float(L, 4, m->camera_rotation);
    // The fields are written only after all arguments were read, so a bad one leaves the camera as
    // it was.
    m->camera_center = c;
    m->camera_zoom = zoom;
    m->camera_rotation = rot;
    return 0;
}

int l_objects(lua_State* L) {
    Tilemap* m = check_map(L, 1, BindFn("tilemap.objects"));
    lua_createtable(L, (int)m->object_count, 0);
    for (uint32_t i = 0; i < m->object_count; ++i) {
        lua_createtable(L, 0, 2);
        sovra_push_vec2(L, m->objects[i].pos.x, m->objects[i].pos.y);
        lua_setfield(L, -2, "pos");
        lua_pushnumber(L, m->objects[i].id);
        lua_setfield(L, -2, "id");
        // Stores the finished object table and pops it, leaving the list on top for the next turn.
        // Engine index 0 becomes Lua index 1.
        lua_rawseti(L, -2, (int)i + 1);
    }
    return 1;
}

int l_render(lua_State* L) {
    bind_nargs(L, 2, 3, "tilemap.render");
    Tilemap* m = check_map(L, 1, BindFn("tilemap.render"));
    Rect vp = bind_rect(L, 2, BindFn("tilemap.render", "bad viewport"));
    // Without a time argument the clock is used, turned from milliseconds into seconds: 1500
    // becomes 1.5. A script that passes its own time can pause or replay what depends on it.
    tilemap_render(m, &vp, bind_opt_float(L, 3, time_ms() / 1000.0f));
    return 0;
}

int l_collide(lua_State* L) {
    Tilemap* m = check_map(L, 1, BindFn("tilemap.collide"));
    Vec2 p;
    Rect r;
    // The argument's type picks the test: a vec2 is tried as a point, then a rect as an area, and
    // anything else is an error.
    if (sovra_get_vec2(L, 2, &p))
        lua_pushboolean(L, tilemap_collide_point(m, p));
    else if (sovra_get_rect(L, 2, &r))
        lua_pushboolean(L, tilemap_collide(m, &r));
    else
        bind_bad_argument(L, BindFn("tilemap.collide", "bad point/rect"), 2, "a vec2 or rect");
    return 1;
}

int l_raycast(lua_State* L) {
    Tilemap* m = check_map(L, 1, BindFn("tilemap.raycast"));
    static const BindFn FN("tilemap.raycast", "bad start/end");
    Vec2 a = bind_vec2(L, 2, FN), b = bind_vec2(L, 3, FN);
    Vec2 r = tilemap_raycast(m, a, b);
    sovra_push_vec2(L, r.x, r.y);
    return 1;
}

int l_collide_swept(lua_State* L) {
    Tilemap* m = check_map(L, 1, BindFn("tilemap.collide_swept"));
    static const BindFn FN("tilemap.collide_swept", "bad rect/offset");
    Rect r = bind_rect(L, 2, FN);
    Vec2 o = bind_vec2(L, 3, FN);
    Vec2 res = tilemap_collide_swept(m, &r, o);
    sovra_push_vec2(L, res.x, res.y);
    return 1;
}

// One body serves both directions, chosen at compile time by ToScreen. The result has the shape of
// argument 3: a vec2 gives a vec2 and a rect gives a rect.
template <bool ToScreen> int l_convert(lua_State* L) {
    const char* name = ToScreen ? "tilemap.world2screen" : "tilemap.screen2world";
    Tilemap* m = check_map(L, 1, BindFn(ToScreen ? "tilemap.world2screen" : "tilemap.screen2world"));
    Rect vp = bind_rect(L, 2, BindFn(name, "bad viewport")), r;
    Vec2 p;
    if (sovra_get_vec2(L, 3, &p)) {
        Vec2 q = ToScreen ? tilemap_world2screen(m, &vp, p) : tilemap_screen2world(m, &vp, p);
        sovra_push_vec2(L, q.x, q.y);
    } else if (sovra_get_rect(L, 3, &r)) {
        Rect q = ToScreen ? tilemap_world2screen_rect(m, &vp, &r) : tilemap_screen2world_rect(m, &vp, &r);
        sovra_push_rect(L, q.left, q.top, q.right, q.bottom);
    } else {
        bind_bad_argument(L, BindFn(name, "bad rect/point"), 3, "a vec2 or rect");
    }
    return 1;
}

const luaL_Reg TILEMAP_FUNCS[] = {
    {"load", l_load},
    {"new", l_new},
    {"free", l_free},
    {"set_tileset", l_set_tileset},
    {"collision", l_collision},
    {"set_collision", l_set_collision},
    {"tile", l_tile},
    {"set_tile", l_set_tile},
    {"camera", l_camera},
    {"set_camera", l_set_camera},
    {"objects", l_objects},
    {"render", l_render},
    {"collide", l_collide},
    {"raycast", l_raycast},
    {"collide_swept", l_collide_swept},
    {"world2screen", l_convert<true>},
    {"screen2world", l_convert<false>},
    {nullptr, nullptr},
};

}  // namespace

void sovra_push_tilemap(lua_State* L, Tilemap* map) {
    // The table is opened by the first map pushed, so registering the module alone does not set it
    // up.
    if (!g_maps.is_open()) g_maps.open();
    // add reserves an entry, writes its handle to h and returns the place where the map pointer
    // goes. The userdata then carries the handle and not the pointer, which lets a stale one be
    // recognised.
    Handle h;
    *g_maps.add(&h) = map;
    bind_push_handle(L, h, MAP_KIND);
}

void ml_tilemap_register(lua_State* L) {
    bind_new_handle_metatable(L, MAP_KIND, nullptr);
    bind_register_module(L, "tilemap", TILEMAP_FUNCS);
}
