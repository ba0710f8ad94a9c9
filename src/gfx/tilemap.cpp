/*
 * Builds tile maps from packed bytes or from scratch, draws them through a camera and answers
 * collision questions in world units. Loading runs in two stages: tilemap_parse turns bytes into a
 * Tilemap without touching textures, then tilemap_load adds textures and the tile grid of each
 * tileset. Layers and the collision bitmap share one row-by-row cell index, x + y * width, so
 * their sizes are settled at creation and later code indexes them directly. Point, rectangle and
 * swept tests all end in tilemap_collision, which counts cells outside the map as solid; the
 * raycast relies on that to stop.
 */
#include "gfx/tilemap.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "base/utils.h"

namespace {

// Unpacks one LZ block of packed bytes that must hold exactly `expect`
// bytes. The block's own size field is checked before anything is
// allocated, and the decoder never reads past the packed bytes.
uint8_t* unpack_block(ByteReader& rd, const uint8_t* packed, uint32_t packed_size, uint64_t expect, const char* what) {
    // The size field takes the first 4 bytes of the block, so anything shorter can't even be asked
    // for its unpacked size.
    if (packed_size < 4) {
        rd.fail("%s block too short", what);
        return nullptr;
    }
    uint32_t unpacked = le32(packed);
    if (unpacked != expect) {
        rd.fail("%s block unpacks to %u bytes, the map needs %llu", what, unpacked, (unsigned long long)expect);
        return nullptr;
    }
    uint32_t out_size = 0;
    uint8_t* out = static_cast<uint8_t*>(lz_decompress(packed, packed_size, &out_size));
    // The size field is only a claim, so the size the decoder reports is compared too. On success
    // the caller owns the buffer; on every failure rd carries the reason and null comes back.
    if (!out || out_size != expect) {
        MEM_FREE(out);
        rd.fail("%s block is damaged", what);
        return nullptr;
    }
    return out;
}

// Releases everything a map owns except tileset textures, which only
// tilemap_free gives back (the parser never loads any).
void free_map_memory(Tilemap* map) {
    // Walks the arrays by the stored counts, so a count must never run ahead of its zeroed array.
    // A half-parsed map is fine: fields not reached yet are still null from MEM_CALLOC.
    for (uint32_t i = 0; i < map->tileset_count; ++i) MEM_FREE(map->tilesets[i].anims);
    MEM_FREE(map->tilesets);
    MEM_FREE(map->objects);
    for (uint32_t i = 0; i < map->layer_count; ++i) {
        MEM_FREE(map->layers[i].name);
        MEM_FREE(map->layers[i].tiles);
    }
    MEM_FREE(map->layers);
    MEM_FREE(map->collision);
    MEM_FREE(map);
}

// One bit per cell, rounded up to whole bytes, with no padding between rows: 5 x 3 cells are 15
// bits, (15 + 7) / 8 = 2 bytes. The widening comes before the multiplication so that large sides
// don't wrap in 32 bits.
uint64_t collision_bytes(uint32_t w, uint32_t h) { return ((uint64_t)w * h + 7) / 8; }

// Float to a cell coordinate, truncating toward zero; values outside the
// 32-bit range (and NaN) land far outside every map, where cells are solid.
int32_t to_cell(float v) {
    // Written as a negated comparison so that NaN, which fails every comparison, takes this branch
    // as well. Converting a float outside the int32_t range is undefined behaviour, hence both
    // limits are tested before the cast.
    if (!(v > -2147483648.0f)) return INT32_MIN;
    if (v >= 2147483648.0f) return INT32_MAX;
    return (int32_t)v;
}

// Sample position k of n + 1 evenly spread over [start, start + len]; with
// n = 0 the single sample lies at start.
float sample_at(float start, float len, int64_t k, int64_t n) {
    return n > 0 ? start + (float)k * len / (float)n : start;
}

// ceil(len / cell) as a sample count; 0 for empty, negative or NaN spans.
int64_t span_steps(float len, uint32_t cell) {
    // Spacing samples by len / steps keeps neighbours at most one cell apart, so no cell between
    // them is skipped: a span of 31 over cells of 16 gives 2 steps, with samples at 0, 15.5 and
    // 31. The cap keeps infinite or huge spans within the integer conversion.
    float q = ceilf(len / (float)cell);
    if (!(q > 0.0f)) return 0;
    if (q > 1e9f) return 1000000000;
    return (int64_t)q;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

Tilemap* tilemap_parse(const void* data, size_t size, char* err, size_t err_size) {
    // Sections are read strictly in order: header, tilesets, objects, layers, collision. A problem
    // is recorded in rd and the later sections are passed over, until the single check near the
    // end frees the partial map and returns null with the reason in err. On success err is an
    // empty string and the caller owns the map.
    ByteReader rd = ByteReader::over(data, size);
    if (err && err_size) err[0] = 0;
    auto failed = [&]() {
        if (err && err_size) snprintf(err, err_size, "%s", rd.why());
        return nullptr;
    };
    if (rd.u32("header") != 0x304D5442u) {
        rd.fail("bad magic");
        return failed();
    }
    Tilemap* map = static_cast<Tilemap*>(MEM_CALLOC(1, sizeof(Tilemap)));
    map->tile_width = rd.u16("header");
    map->tile_height = rd.u16("header");
    map->width = rd.u32("header");
    map->height = rd.u32("header");
    // Computed in 64 bits, where the product of two 32-bit sides always fits. The limit check
    // below comes before any layer is unpacked, since cells decides how large those buffers are.
    uint64_t cells = (uint64_t)map->width * map->height;
    if (!rd.failed() && (map->tile_width == 0 || map->tile_height == 0))
        rd.fail("tile size %ux%u", map->tile_width, map->tile_height);
    if (!rd.failed() && cells > TILEMAP_MAX_CELLS) rd.fail("map of %ux%u cells is too large", map->width, map->height);

    // Tilesets: each takes at least 8 bytes, so the count is bounded by the
    // bytes present before the array is allocated.
    uint32_t ts_count = rd.u32("tileset count");
    if (!rd.failed() && (uint64_t)ts_count * 8 > rd.remaining()) rd.fail("tileset count %u exceeds the file", ts_count);
    if (!rd.failed() && ts_count > 0) {
        map->tilesets = static_cast<Tileset*>(MEM_CALLOC(ts_count, sizeof(Tileset)));
        for (uint32_t i = 0; i < ts_count && !rd.failed(); ++i) {
            Tileset* ts = &map->tilesets[i];
            // Raised before the entry is filled, so that free_map_memory also reaches the
            // animations of a tileset whose parsing stops midway. The layer loop does the same
            // with layer_count.
            map->tileset_count = i + 1;
            uint32_t n = rd.u32("tileset");
            if (rd.failed()) break;
            if (n > TILEMAP_MAX_PATH) {
                rd.fail("tileset %u texture path of %u bytes is longer than %u", i, n, TILEMAP_MAX_PATH);
                break;
            }
            const uint8_t* name = rd.bytes(n, "tileset path");
            if (!name) break;
            // n is at most TILEMAP_MAX_PATH here, so path needs room for that many bytes plus the
            // terminator written next.
            memcpy(ts->path, name, n);
            ts->path[n] = 0;
            uint32_t a = rd.u32("tileset animation count");
            // An animation is three u32s, 12 bytes. The 64-bit product matters: a count of
            // 357913942 needs 4294967304 bytes, which would wrap to 8 in 32 bits and pass the
            // check.
            if (!rd.failed() && (uint64_t)a * 12 > rd.remaining())
                rd.fail("tileset %u animation count %u exceeds the file", i, a);
            if (rd.failed()) break;
            ts->anim_count = a;
            if (a) ts->anims = static_cast<TileAnim*>(MEM_CALLOC(a, sizeof(TileAnim)));
            for (uint32_t k = 0; k < a && !rd.failed(); ++k) {
                TileAnim& an = ts->anims[k];
                an.duration = (float)rd.u32("tile animation");
                // A first above last is accepted; tilemap_render looks for first <= tile <= last,
                // so such an animation matches no tile.
                an.first = rd.u32("tile animation");
                an.last = rd.u32("tile animation");
                // Tiles are numbered below TILEMAP_TILES_PER_SET: a run
                // past that could only wrap its length around to 0.
                if (!rd.failed() && an.last >= TILEMAP_TILES_PER_SET)
                    rd.fail("tileset %u animation %u runs to tile %u, past the last tile %u", i, k, an.last,
                            TILEMAP_TILES_PER_SET - 1);
            }
        }
    }

    uint32_t obj_count = rd.u32("object count");
    if (!rd.failed() && (uint64_t)obj_count * 12 > rd.remaining())
        rd.fail("object count %u exceeds the file", obj_count);
    if (!rd.failed() && obj_count > 0) {
        map->objects = static_cast<TilemapObject*>(MEM_CALLOC(obj_count, sizeof(TilemapObject)));
        map->object_count = obj_count;
        // No failure check is needed inside this loop: the 12 bytes of every object were found to
        // be present above.
        for (uint32_t i = 0; i < obj_count; ++i) {
            map->objects[i].id = rd.u32("object");
            uint32_t x = rd.u32("object");
            uint32_t y = rd.u32("object");
            // Objects are stored in cells but kept in world units: cell (3, 2) with 16 x 16 tiles
            // becomes (48, 32), the cell's top left corner.
            map->objects[i].pos = {(float)x * (float)map->tile_width, (float)y * (float)map->tile_height};
        }
    }

    uint32_t layer_count = rd.u32("layer count");
    if (!rd.failed() && layer_count > TILEMAP_MAX_LOADED_LAYERS)
        rd.fail("%u layers, at most %u fit the video layers", layer_count, TILEMAP_MAX_LOADED_LAYERS);
    if (!rd.failed() && layer_count > 0) {
        map->layers = static_cast<TilemapLayer*>(MEM_CALLOC(layer_count, sizeof(TilemapLayer)));
        for (uint32_t i = 0; i < layer_count && !rd.failed(); ++i) {
            TilemapLayer* layer = &map->layers[i];
            map->layer_count = i + 1;
            // Loaded layers start at video layer 0, while tilemap_new starts its layers at 1.
            layer->video_layer = (int32_t)i;
            uint32_t n = rd.u32("layer");
            const uint8_t* name = rd.bytes(n, "layer name");
            if (!name) break;
            layer->name = static_cast<char*>(MEM_ALLOC((size_t)n + 1));
            memcpy(layer->name, name, n);
            layer->name[n] = 0;
            uint32_t c = rd.u32("layer data size");
            const uint8_t* packed = rd.bytes(c, "layer data");
            if (!packed) break;
            // Demanding exactly two bytes per cell is what lets tilemap_render index tiles by cell
            // without a bounds check of its own.
            layer->tiles = reinterpret_cast<uint16_t*>(unpack_block(rd, packed, c, cells * 2, "layer"));
            if (!layer->tiles) break;
            // Tile ids are little-endian u16 on disk; this engine runs on
            // little-endian machines, so the bytes are already in place.
        }
    }

    uint32_t c = rd.u32("collision size");
    const uint8_t* packed = rd.bytes(c, "collision data");
    if (packed) map->collision = unpack_block(rd, packed, c, collision_bytes(map->width, map->height), "collision");

    // Every break and failed read above ends up here. The reason lives in rd, not in the map, so
    // the map can be freed before the message is copied out.
    if (rd.failed()) {
        free_map_memory(map);
        return failed();
    }
    map->camera_center = {(float)map->tile_width * (float)map->width / 2.0f,
                          (float)map->tile_height * (float)map->height / 2.0f};
    map->camera_zoom = 1.0f;
    map->camera_rotation = 0.0f;
    return map;
}

// Any failure here is fatal, so callers get no null to handle. The textures loaded belong to the
// map and are given back by tilemap_free or when tilemap_set_tileset replaces them.
Tilemap* tilemap_load(const char* path) {
    log_info("Loading tilemap from file %s", path);
    uint64_t size;
    uint8_t* data = bytes_read_file(path, BYTES_FILE_MAX, &size);
    char err[160];
    Tilemap* map = tilemap_parse(data, size, err, sizeof err);
    // The file buffer can go at once, even before the error test: paths and names were copied,
    // blocks were unpacked into their own buffers, and err is a local array.
    MEM_FREE(data);
    if (!map) fatal_error("Invalid btm file %s: %s", path, err);
    for (uint32_t i = 0; i < map->tileset_count; ++i) {
        Tileset* ts = &map->tilesets[i];
        ts->tex = tex_load(ts->path);
        ts->loaded = true;
        uint32_t w = 0, h = 0;
        tex_size(ts->tex, &w, &h);
        if (w % map->tile_width != 0 || h % map->tile_height != 0)
            fatal_error("Tileset texture size should be divisable by tile size");
        // With 16-unit tiles a texture 512 wide has 32 columns, the most accepted; one 528 wide
        // has 33 and is refused.
        ts->columns = w / map->tile_width;
        ts->rows = h / map->tile_height;
        if (ts->columns > 32 || ts->rows > 32) fatal_error("Too many tiles in tileset %d", (int)i);
    }
    return map;
}

// Makes an empty map: zeroed tile ids, which rendering skips, and zeroed collision bits, so every
// cell inside is free. It has no tilesets or objects; tilesets are added with tilemap_set_tileset,
// starting at index 0.
Tilemap* tilemap_new(uint32_t tile_width, uint32_t tile_height, uint32_t width, uint32_t height, uint32_t layer_count) {
    uint64_t cells = (uint64_t)width * height;
    if (tile_width == 0 || tile_height == 0) fatal_error("Tilemap tile size %ux%u is empty", tile_width, tile_height);
    if (cells > TILEMAP_MAX_CELLS) fatal_error("Tilemap of %ux%u cells is too large", width, height);
    if (layer_count > TILEMAP_MAX_NEW_LAYERS)
        fatal_error("Tilemap with %u layers: at most %u fit the video layers", layer_count, TILEMAP_MAX_NEW_LAYERS);
    // The limit is on cells over all layers together, as each layer allocates its own array. A map
    // without layers is counted as having one, so its cells are still bounded.
    if (cells * (layer_count ? layer_count : 1) > TILEMAP_MAX_NEW_CELLS)
        fatal_error("Tilemap of %ux%u cells in %u layers is too large (at most %llu cells in all)", width, height,
                    layer_count, (unsigned long long)TILEMAP_MAX_NEW_CELLS);
    Tilemap* map = static_cast<Tilemap*>(MEM_CALLOC(1, sizeof(Tilemap)));
    map->tile_width = tile_width;
    map->tile_height = tile_height;
    map->width = width;
    map->height = height;
    map->layer_count = layer_count;
    if (layer_count) map->layers = static_cast<TilemapLayer*>(MEM_CALLOC(layer_count, sizeof(TilemapLayer)));
    for (uint32_t i = 0; i < layer_count; ++i) {
        // A map with a side of 0 still gets one element, so tiles and collision are never
        // requested as zero-sized allocations.
        map->layers[i].tiles = static_cast<uint16_t*>(MEM_CALLOC(cells ? cells : 1, sizeof(uint16_t)));
        map->layers[i].video_layer = (int32_t)i + 1;
    }
    uint64_t cb = collision_bytes(width, height);
    map->collision = static_cast<uint8_t*>(MEM_CALLOC(cb ? cb : 1, 1));
    map->camera_center = {0.0f, 0.0f};
    // The caller has to set a zoom before drawing or converting from screen to world, which both
    // divide by it. At 0 with no rotation, the corners in tilemap_render become NaN, the cell
    // range comes out empty and nothing is drawn.
    map->camera_zoom = 0.0f;
    map->camera_rotation = 0.0f;
    return map;
}

void tilemap_free(Tilemap* map) {
    if (!map) return;
    // Textures go first, because free_map_memory releases the array that holds their handles. The
    // loaded flag tells real handles from entries that never received one.
    for (uint32_t i = 0; i < map->tileset_count; ++i)
        if (map->tilesets[i].loaded) tex_free(map->tilesets[i].tex);
    free_map_memory(map);
}

// Replaces the tileset at index, or appends when index equals the count, so sets must be added
// without gaps. The map takes over tex and will free it. Animations of the replaced set are
// dropped, since their tile numbers belonged to the old texture.
void tilemap_set_tileset(Tilemap* map, uint32_t index, TexHandle tex) {
    if (index > map->tileset_count)
        fatal_error("Tileset index %u above the tileset count %u", index, map->tileset_count);
    if (index == map->tileset_count) {
        size_t bytes = sizeof(Tileset) * (index + 1);
        map->tilesets = static_cast<Tileset*>(map->tilesets ? MEM_REALLOC(map->tilesets, bytes) : MEM_ALLOC(bytes));
        // Memory gained by MEM_REALLOC or MEM_ALLOC is not cleared, and the code below reads
        // loaded and anims to decide what to release.
        memset(&map->tilesets[index], 0, sizeof(Tileset));
        map->tileset_count = index + 1;
    }
    Tileset* ts = &map->tilesets[index];
    if (ts->loaded) tex_free(ts->tex);
    MEM_FREE(ts->anims);
    ts->anims = nullptr;
    ts->anim_count = 0;
    uint32_t w = 0, h = 0;
    tex_size(tex, &w, &h);
    ts->tex = tex;
    ts->loaded = true;
    // The division rounds down, so a partial column or row at the texture's edge is ignored. A
    // texture narrower than a tile gives 0 columns, which tilemap_render checks for before
    // dividing by it.
    ts->columns = w / map->tile_width;
    ts->rows = h / map->tile_height;
}

// ---------------------------------------------------------------------------
// Rendering

void tilemap_render(const Tilemap* map, const Rect* viewport, float time) {
    // Finds the range of cells the rotated view may cover, then draws each non-empty cell layer by
    // layer. Only the viewport's size is used, so positions come out relative to its top left
    // corner.
    const float W = viewport->right - viewport->left;
    const float H = viewport->bottom - viewport->top;
    const float z = map->camera_zoom;
    const float th = map->camera_rotation;
    const float cs = cosf(th), sn = sinf(th);
    const Vec2 c = map->camera_center;
    const float tw = (float)map->tile_width, tht = (float)map->tile_height;

    // Bounding box of the viewport's corners in the world.
    float hx = W / (2.0f * z), hy = H / (2.0f * z);
    // The bounds start inverted. If every corner is NaN they stay that way, and clamping turns
    // them into an empty range: minx becomes the map's width and maxx 0.
    float minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
    for (int k = 0; k < 4; ++k) {
        // Bits 0 and 1 of k pick the signs, giving all four corners. The direction of rotation
        // makes no difference to the result, because a rectangle centred on the camera has the
        // same bounding box turned either way.
        float x = (k & 1) ? hx : -hx, y = (k & 2) ? hy : -hy;
        float wx = c.x + x * cs - y * sn, wy = c.y + x * sn + y * cs;
        minx = fminf(minx, wx);
        maxx = fmaxf(maxx, wx);
        miny = fminf(miny, wy);
        maxy = fmaxf(maxy, wy);
    }
    const float world_w = tw * (float)map->width, world_h = tht * (float)map->height;
    // fmaxf/fminf drop NaN in favour of the bound, so a degenerate camera
    // still yields a finite range.
    minx = fminf(fmaxf(minx, 0.0f), world_w);
    maxx = fminf(fmaxf(maxx, 0.0f), world_w);
    miny = fminf(fmaxf(miny, 0.0f), world_h);
    maxy = fminf(fmaxf(maxy, 0.0f), world_h);
    if (map->width == 0 || map->height == 0) return;
    // Cell ranges; world sizes can pass 2^32, so the division is done in
    // double and the results bounded by the map before narrowing.
    auto cell = [](float v, uint32_t size, uint32_t count) {
        return (uint32_t)std::min<double>(floor((double)v / size), (double)count);
    };
    // Both ends are inclusive, yet the first is bounded by the count and the last by count - 1.
    // For a view past the right edge of a map 10 wide, x0 is 10 and x1 is 9, so the loop doesn't
    // run.
    uint32_t x0 = cell(minx, map->tile_width, map->width), x1 = cell(maxx, map->tile_width, map->width - 1);
    uint32_t y0 = cell(miny, map->tile_height, map->height), y1 = cell(maxy, map->tile_height, map->height - 1);

    // Source rectangle cache: reused while consecutive drawn ids repeat.
    uint32_t last_id = 0xFFFFFFFFu;
    TexHandle last_tex = 0;
    Rect last_src = {0, 0, 0, 0};
    bool last_ok = false;
    const float hw = tw * z / 2.0f, hh = tht * z / 2.0f;

    for (uint32_t y = y0; y <= y1; ++y) {
        for (uint32_t x = x0; x <= x1; ++x) {
            size_t idx = (size_t)x + (size_t)y * map->width;
            bool any = false;
            for (uint32_t l = 0; l < map->layer_count; ++l)
                if (map->layers[l].tiles[idx]) {
                    any = true;
                    break;
                }
            if (!any) continue;
            // The cell's centre relative to the camera: column 3 of 16-unit tiles gives 7 * 16 / 2
            // = 56. The two lines after it apply the same transform as tilemap_world2screen and
            // must stay in step with it.
            float dx = ((float)(2 * x + 1) * tw) / 2.0f - c.x;
            float dy = ((float)(2 * y + 1) * tht) / 2.0f - c.y;
            float sx = W / 2.0f + (dx * cs - dy * sn) * z;
            float sy = H / 2.0f + (dx * sn + dy * cs) * z;
            // An upright box around the centre; the camera's angle is passed separately to the
            // draw call, which turns it.
            Rect dst = {sx - hw, sy - hh, sx + hw, sy + hh};
            for (uint32_t l = 0; l < map->layer_count; ++l) {
                uint32_t id = map->layers[l].tiles[idx];
                if (!id) continue;
                // last_ok stays false when an id has no usable tileset, so a repeat of that id is
                // looked up and skipped again instead of being drawn with the previous source
                // rectangle.
                if (id != last_id || !last_ok) {
                    last_id = id;
                    last_ok = false;
                    uint32_t set = tilemap_id_set(id);
                    uint32_t tile = tilemap_id_tile(id);
                    if (set >= map->tileset_count) continue;
                    const Tileset* ts = &map->tilesets[set];
                    if (!ts->loaded || ts->columns == 0) continue;
                    for (uint32_t a = 0; a < ts->anim_count; ++a) {
                        const TileAnim* an = &ts->anims[a];
                        // The first animation whose run contains the tile wins. A duration of 0
                        // leaves the tile still.
                        if (an->first <= tile && tile <= an->last) {
                            if (an->duration > 0.0f) {
                                uint64_t n = (uint64_t)an->last - an->first + 1;  // at least 1
                                // Tiles of a run advance together and wrap. For a run 4 to 7,
                                // duration 100 and time 250, steps is 2: tile 5 shows 4 + (1 + 2)
                                // % 4 = 7 and tile 7 shows 4 + (3 + 2) % 4 = 5.
                                double steps = trunc((double)time / an->duration);
                                // Negative, NaN or enormous step counts fall back to 0. The upper
                                // bound lies just below 2^64, past which the conversion to
                                // uint64_t is undefined.
                                uint64_t st = steps > 0 && steps < 1.8e19 ? (uint64_t)steps : 0;
                                tile = an->first + (uint32_t)(((uint64_t)(tile - an->first) + st % n) % n);
                            }
                            break;
                        }
                    }
                    uint32_t col = tile % ts->columns, row = tile / ts->columns;
                    last_src = {(float)col * tw, (float)row * tht, (float)col * tw + tw, (float)row * tht + tht};
                    last_tex = ts->tex;
                    last_ok = true;
                    // Animated ids change with time only, not per cell, so
                    // the cache stays valid for the whole frame.
                }
                video_draw_rect_rotated(last_tex, (uint32_t)map->layers[l].video_layer, &last_src, &dst, COLOR_WHITE,
                                        th);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Collision

bool tilemap_collision(const Tilemap* map, int32_t x, int32_t y) {
    // Negative values are ruled out first, so the casts to unsigned can't turn them into large
    // valid-looking cells.
    if (x < 0 || y < 0 || (uint32_t)x >= map->width || (uint32_t)y >= map->height) return true;
    size_t i = (size_t)(uint32_t)x + (size_t)(uint32_t)y * map->width;
    // The highest bit of a byte is its first cell: index 10 is in byte 1, shifted right by 7 - 2 =
    // 5. tilemap_set_collision builds its mask in the same order.
    return (map->collision[i / 8] >> (7 - i % 8)) & 1;
}

void tilemap_set_collision(Tilemap* map, uint32_t x, uint32_t y, bool solid) {
    // Writes outside the map are silently ignored; those cells continue to read as solid.
    if (x >= map->width || y >= map->height) return;
    size_t i = (size_t)x + (size_t)y * map->width;
    uint8_t bit = (uint8_t)(0x80u >> (i % 8));
    if (solid)
        map->collision[i / 8] |= bit;
    else
        map->collision[i / 8] &= (uint8_t)~bit;
}

bool tilemap_collide_point(const Tilemap* map, Vec2 p) {
    return tilemap_collision(map, to_cell(p.x / (float)map->tile_width), to_cell(p.y / (float)map->tile_height));
}

bool tilemap_collide(const Tilemap* map, const Rect* r) {
    // Taking 1 off the size keeps a rectangle flush with a cell border from touching the next
    // cell: with 16-unit cells, one from 0 to 32 is sampled up to 31 and stays in cells 0 and 1.
    float w = r->right - r->left - 1.0f, h = r->bottom - r->top - 1.0f;
    int64_t nx = span_steps(w, map->tile_width), ny = span_steps(h, map->tile_height);
    for (int64_t j = 0; j <= ny; ++j) {
        float y = sample_at(r->top, h, j, ny);
        for (int64_t i = 0; i <= nx; ++i)
            if (tilemap_collide_point(map, {sample_at(r->left, w, i, nx), y})) return true;
    }
    return false;
}

// Walks the grid from a towards b one cell border at a time. It returns a when the start is
// already solid, b when nothing is in the way, and otherwise the point on the border of the first
// solid cell.
Vec2 tilemap_raycast(const Tilemap* map, Vec2 a, Vec2 b) {
    const float tw = (float)map->tile_width, th = (float)map->tile_height;
    int32_t cx = to_cell(a.x / tw), cy = to_cell(a.y / th);
    if (tilemap_collision(map, cx, cy)) return a;
    float dx = b.x - a.x, dy = b.y - a.y;
    float len = sqrtf(dx * dx + dy * dy);
    // A segment of no length (or of no defined direction) ends where it starts.
    if (!(len > 0.0f) || !std::isfinite(len)) return b;
    Vec2 u = {dx / len, dy / len};
    int sx_step = u.x > 0 ? 1 : -1, sy_step = u.y > 0 ? 1 : -1;
    float Dx = INFINITY, Dy = INFINITY, sx = INFINITY, sy = INFINITY;
    if (u.x != 0.0f) {
        // Dx is the distance along the ray between two vertical grid lines, equal to tw / |u.x|:
        // for u = (0.6, 0.8) and 16-unit cells about 26.67. sx is the distance to the first such
        // line, the same figure scaled by the part of the cell still ahead: from x = 8 in cell 0,
        // about 13.33.
        Dx = tw * sqrtf(1.0f + (u.y * u.y) / (u.x * u.x));
        sx = (sx_step > 0 ? ((float)(cx + 1) * tw - a.x) : (a.x - (float)cx * tw)) * Dx / tw;
    }
    if (u.y != 0.0f) {
        Dy = th * sqrtf(1.0f + (u.x * u.x) / (u.y * u.y));
        sy = (sy_step > 0 ? ((float)(cy + 1) * th - a.y) : (a.y - (float)cy * th)) * Dy / th;
    }
    Vec2 p = a;
    for (;;) {
        // The nearer grid line is crossed next; on a tie, through a cell corner, the y step comes
        // first. An axis without motion keeps an infinite distance, so its branch, which would
        // divide by 0, isn't taken.
        if (sy > sx) {
            float nxp = sx_step > 0 ? (float)(cx + 1) * tw : (float)cx * tw;
            cx += sx_step;
            sx += Dx;
            p.y += (nxp - p.x) * u.y / u.x;
            // Set to the grid line itself rather than summed from steps, so rounding errors don't
            // build up on the axis being crossed.
            p.x = nxp;
        } else {
            float nyp = sy_step > 0 ? (float)(cy + 1) * th : (float)cy * th;
            cy += sy_step;
            sy += Dy;
            p.x += (nyp - p.y) * u.x / u.y;
            p.y = nyp;
        }
        bool beyond_x = sx_step > 0 ? p.x > b.x : p.x < b.x;
        bool beyond_y = sy_step > 0 ? p.y > b.y : p.y < b.y;
        if (u.x == 0.0f) beyond_x = false;
        if (u.y == 0.0f) beyond_y = false;
        // Has to come before the collision test: a solid cell whose border lies past b must not
        // shorten the segment.
        if (beyond_x || beyond_y) return b;
        if (tilemap_collision(map, cx, cy)) return p;
    }
}

// Casts rays along the offset o from points on the leading edges and returns the shortest
// displacement found, or o itself if none is shorter. With 16-unit cells, a right edge at 24
// moving by (20, 0) towards a solid column starting at 32 gets (8, 0).
Vec2 tilemap_collide_swept(const Tilemap* map, const Rect* r, Vec2 o) {
    float best = o.x * o.x + o.y * o.y;
    Vec2 result = o;
    float w = r->right - r->left - 1.0f, h = r->bottom - r->top - 1.0f;
    int64_t nx = span_steps(w, map->tile_width), ny = span_steps(h, map->tile_height);
    auto cast = [&](Vec2 s) {
        Vec2 hit = tilemap_raycast(map, s, {s.x + o.x, s.y + o.y});
        Vec2 d = {hit.x - s.x, hit.y - s.y};
        float dl = d.x * d.x + d.y * d.y;
        // Squared lengths are enough for comparing. The strict test keeps o exactly as given when
        // no cast is shorter.
        if (dl < best) {
            result = d;
            best = dl;
        }
    };
    // Once a cast is blocked at its start nothing is shorter: the sweep
    // stops there. A rect reaching past the map meets such a cast within a
    // map's width of samples (cells outside are solid), so a huge rect does
    // not cost a billion casts.
    if (o.x != 0.0f) {
        float x = o.x > 0 ? r->right : r->left;
        for (int64_t j = 0; j <= ny && best > 0.0f; ++j) cast({x, sample_at(r->top, h, j, ny)});
    }
    if (o.y != 0.0f) {
        float y = o.y > 0 ? r->bottom : r->top;
        int64_t i0 = 0, i1 = nx;
        if (o.x > 0)
            i0 = 1;
        else if (o.x < 0)
            i1 = nx - 1;
        for (int64_t i = i0; i <= i1 && best > 0.0f; ++i) cast({sample_at(r->left, w, i, nx), y});
    }
    return result;
}

// ---------------------------------------------------------------------------
// World and screen

Vec2 tilemap_world2screen(const Tilemap* map, const Rect* vp, Vec2 w) {
    // Moves the point relative to the camera, rotates, scales, then shifts to the viewport's
    // middle. With no rotation, zoom 2, a 640-wide view and the camera at x = 100, world x 110
    // lands at 320 + 10 * 2 = 340.
    float W = vp->right - vp->left, H = vp->bottom - vp->top;
    float cs = cosf(map->camera_rotation), sn = sinf(map->camera_rotation), z = map->camera_zoom;
    float dx = w.x - map->camera_center.x, dy = w.y - map->camera_center.y;
    return {W / 2.0f + (dx * cs - dy * sn) * z, H / 2.0f + (dx * sn + dy * cs) * z};
}

// Undoes tilemap_world2screen in reverse order, rotating by the opposite angle; a change to one
// needs the matching change in the other. The zoom must not be 0.
Vec2 tilemap_screen2world(const Tilemap* map, const Rect* vp, Vec2 s) {
    float W = vp->right - vp->left, H = vp->bottom - vp->top;
    float cs = cosf(map->camera_rotation), sn = sinf(map->camera_rotation), z = map->camera_zoom;
    float ex = (s.x - W / 2.0f) / z, ey = (s.y - H / 2.0f) / z;
    return {map->camera_center.x + ex * cs + ey * sn, map->camera_center.y - ex * sn + ey * cs};
}

// Transforms the centre and scales the size, but does not turn the box. Under a rotated camera the
// result is the upright rectangle that still has to be drawn at the camera's angle, as
// tilemap_render does with its cells.
Rect tilemap_world2screen_rect(const Tilemap* map, const Rect* vp, const Rect* r) {
    Vec2 c = tilemap_world2screen(map, vp, {(r->left + r->right) / 2.0f, (r->top + r->bottom) / 2.0f});
    float hw = (r->right - r->left) / 2.0f * map->camera_zoom, hh = (r->bottom - r->top) / 2.0f * map->camera_zoom;
    return {c.x - hw, c.y - hh, c.x + hw, c.y + hh};
}

// The inverse of tilemap_world2screen_rect, with the same treatment of rotation: it yields an
// upright box around the converted centre, not the area that a turned screen rectangle covers in
// the world.
Rect tilemap_screen2world_rect(const Tilemap* map, const Rect* vp, const Rect* r) {
    Vec2 c = tilemap_screen2world(map, vp, {(r->left + r->right) / 2.0f, (r->top + r->bottom) / 2.0f});
    float hw = (r->right - r->left) / 2.0f / map->camera_zoom, hh = (r->bottom - r->top) / 2.0f / map->camera_zoom;
    return {c.x - hw, c.y - hh, c.x + hw, c.y + hh};
}
