/*
 * Turns a description text into a table of named sprite and animation entries, then answers
 * lookups and draws from it. A parse fills the one shared sheet: names map to entry indices, and
 * each entry has a handle whose slot is the same index. Calls that take a name resolve it to a
 * handle and pass it to their _h twin, which finds the entry, loads its texture if needed and
 * hands rectangles to the drawing code. Parse errors travel as DescError and leave the sheet
 * closed, while misuse of an open sheet ends in fatal_error. Opening a sheet closes the one before
 * it.
 */
#include "gfx/sprsheet.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/datastruct.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "base/mml.h"
#include "gfx/desc_error.h"
#include "gfx/gfx_utils.h"

namespace {

// State of the open sheet. The names, handles, entries and description live and die together:
// parse_sheet builds them and drop_sheet releases them.
struct Sheet {
    bool open = false;
    float scale = 1.0f;
    char prefix[SPRSHEET_MAX_PREFIX + 1] = {0};
    Dict names{};  // name -> entry index + 1
    // Allocated once per parse and never grown, so pointers to entries hold until the sheet
    // closes.
    SpriteEntry* entries = nullptr;
    uint32_t count = 0;
    // One handle per entry, in the entry's slot; closed with the sheet, so
    // a handle kept past sprsheet_close names nothing in the next sheet.
    HandleTable<uint8_t> handles;
    // Has to stay open as long as the entries do, because their tex_file pointers lead into it.
    MmlDocument desc{};
    // Set once the description has parsed, so that drop_sheet does not free a document that never
    // came to be.
    bool desc_open = false;
};
Sheet g_sheet;

// Resolves a name to its entry's handle, fatal when the name is unknown or no sheet is open. The
// dictionary stores index + 1, which leaves 0 free to mean "not found": the entry at index 0 is
// stored as 1.
SprHandle lookup(const char* name) {
    uintptr_t v = g_sheet.open ? (uintptr_t)dict_get(&g_sheet.names, name) : 0;
    if (v == 0) fatal_error("Sprite %s does not exist", name);
    SprHandle h = HANDLE_NONE;
    g_sheet.handles.live_at((uint32_t)(v - 1), &h);
    return h;
}

// Checks the handle before its slot is used as an index, so a stale handle ends in fatal_error
// instead of reading another sheet's entry.
SpriteEntry* entry(SprHandle h) {
    if (!g_sheet.open || !g_sheet.handles.get(h)) fatal_error("Sprite handle %u is not in the sheet", handle_slot(h));
    return &g_sheet.entries[handle_slot(h)];
}

// Loads an entry's texture once; later calls return at the first line. Entries that share a file
// each make their own tex_load, which is why closing and unloading call tex_free once per loaded
// entry.
void load_texture(SpriteEntry* e) {
    if (e->loaded) return;
    char path[SPRSHEET_MAX_PATH + 1];
    int n = snprintf(path, sizeof path, "%s%s", g_sheet.prefix, e->tex_file);
    if (n < 0 || (size_t)n >= sizeof path)
        fatal_error("Sprite sheet texture path %s%s is longer than %u characters", g_sheet.prefix, e->tex_file,
                    SPRSHEET_MAX_PATH);
    e->tex = tex_load(path);
    // The texture size serves to work out how many frames fit in a row, so sprites go without it.
    if (e->frames >= 2) {
        uint32_t w = 0, h = 0;
        tex_size(e->tex, &w, &h);
        e->tex_size = {(float)w, (float)h};
    }
    e->loaded = true;
}

// Appends an entry, its handle and its name in step, so that index, slot and dictionary value
// agree. The count is raised before the name goes in, which makes the stored value index + 1. A
// repeated name still gets an entry and a handle, reachable by index.
void add_entry(const char* name, const SpriteEntry& e) {
    g_sheet.entries[g_sheet.count++] = e;
    SprHandle h;
    g_sheet.handles.add(&h);  // slot count - 1: the table opened with the sheet
    // The first entry of a name stays the one lookups find.
    dict_insert(&g_sheet.names, name, (void*)(uintptr_t)g_sheet.count);
}

void read_img(MmlNode node) {
    MmlDocument* d = &g_sheet.desc;
    const char* name = mml_getval_str(d, node);
    SpriteEntry e{};
    // Both parts negative stand for "no pivot given"; a pivot with just one negative part is still
    // used.
    Vec2 pivot = {-1.0f, -1.0f};
    for (MmlNode c = mml_get_first_child(d, node); c; c = mml_get_next(d, c)) {
        const char* cn = mml_get_name(d, c);
        if (strcmp(cn, "tex") == 0)
            e.tex_file = mml_getval_str(d, c);
        else if (strcmp(cn, "src") == 0)
            e.source = mml_getval_rect(d, c);
        else if (strcmp(cn, "cntr") == 0)
            pivot = mml_getval_vec2(d, c);
    }
    if (!e.tex_file) desc_fail("No 'tex' field in sprsheet img %s", name);
    if (!(pivot.x < 0.0f && pivot.y < 0.0f)) {
        // With a source from (0, 0) to (32, 16), a pivot of (10, 8) and a scale of 2, the centre
        // is (16, 8) and the offset (12, 0). The scale is the one read so far, so a scale element
        // placed after this img does not change its offset.
        e.centre_offset = {(floorf((e.source.left + e.source.right) * 0.5f) - pivot.x) * g_sheet.scale,
                           (floorf((e.source.top + e.source.bottom) * 0.5f) - pivot.y) * g_sheet.scale};
    }
    e.frames = 1;
    add_entry(name, e);
}

void read_anim(MmlNode node) {
    MmlDocument* d = &g_sheet.desc;
    const char* name = mml_getval_str(d, node);
    if (!mml_get_first_child(d, node)) desc_fail("No 'tex' field in sprsheet img %s", name);
    SpriteEntry e{};
    for (MmlNode c = mml_get_first_child(d, node); c; c = mml_get_next(d, c)) {
        const char* cn = mml_get_name(d, c);
        if (strcmp(cn, "tex") == 0) {
            e.tex_file = mml_getval_str(d, c);
        } else if (strcmp(cn, "src") == 0) {
            e.source = mml_getval_rect(d, c);
        } else if (strcmp(cn, "frames") == 0) {
            e.frames = mml_getval_uint(d, c);
        } else if (strcmp(cn, "offset") == 0) {
            e.frame_offset = mml_getval_vec2(d, c);
        } else if (strcmp(cn, "grid") == 0) {
            Vec2 g = mml_getval_vec2(d, c);
            // The grid arrives as floats and is rounded to whole columns and rows; without a grid
            // both stay 0, and sprsheet_frame_rect derives the columns from the texture.
            e.grid_columns = (int32_t)lrintf(g.x);
            e.grid_rows = (int32_t)lrintf(g.y);
        }
    }
    if (!e.tex_file) desc_fail("No 'tex' field in sprsheet img %s", name);
    // One non-zero part is enough to pass here.
    if (e.frame_offset.x == 0.0f && e.frame_offset.y == 0.0f) desc_fail("No 'offset' field in sprsheet anim %s", name);
    if (e.frames < 2) desc_fail("No/wrong 'frames' field in sprsheet anim %s", name);
    add_entry(name, e);
}

// Walks the comma-separated preload list (no trimming, empty pieces
// skipped); with load false it only checks that every name is defined.
// Returns false with the first undefined name in missing; it never throws,
// because sprsheet_init also calls it outside the parse.
bool preload(const char* list, bool load, char* missing, size_t missing_size) {
    // The pieces are ended in place with zero bytes, so the walk works on a copy and leaves the
    // description's text as it was for the second pass.
    char* copy = STRCLONE(list);
    char* start = copy;
    bool ok = true;
    for (char* p = copy; ok; ++p) {
        if (*p == ',' || *p == 0) {
            // Noted before the byte is overwritten: afterwards a comma and the end of the text
            // look the same.
            bool end = *p == 0;
            *p = 0;
            if (*start) {
                uintptr_t v = (uintptr_t)dict_get(&g_sheet.names, start);
                if (!v) {
                    snprintf(missing, missing_size, "%s", start);
                    ok = false;
                } else if (load) {
                    load_texture(&g_sheet.entries[v - 1]);
                }
            }
            if (end) break;
            start = p + 1;
        }
    }
    MEM_FREE(copy);
    return ok;
}

// Releases a sheet whose textures were never loaded.
void drop_sheet() {
    // A parse can fail at many points, so this copes with a sheet that is half built: the document
    // is freed only if it was opened, and entries is null until it has been allocated.
    if (g_sheet.desc_open) mml_free(&g_sheet.desc);
    g_sheet.desc_open = false;
    MEM_FREE(g_sheet.entries);
    g_sheet.entries = nullptr;
    g_sheet.count = 0;
    g_sheet.handles.close();
    dict_free(&g_sheet.names);
    g_sheet.open = false;
}

// Opens the tables before the first step that can fail, so drop_sheet finds them ready to release
// whatever desc_fail interrupts.
void parse_sheet(const char* text, const char* path) {
    dict_init(&g_sheet.names);
    g_sheet.prefix[0] = 0;
    g_sheet.scale = 1.0f;
    g_sheet.count = 0;
    g_sheet.handles.open();
    g_sheet.open = true;
    if (!mml_deserialize(&g_sheet.desc, text, path)) desc_fail("Unable to parse sprsheet desc %s", path);
    g_sheet.desc_open = true;
    MmlDocument* d = &g_sheet.desc;
    MmlNode root = mml_root(d);
    if (strcmp(mml_get_name(d, root), "sprsheet") != 0) desc_fail("Invalid sprsheet desc %s", path);
    uint32_t n = mml_count_children(d, root);
    // Counts every child, including those that are not entries, so the array is an upper bound and
    // add_entry needs no check of its own.
    g_sheet.entries = static_cast<SpriteEntry*>(MEM_CALLOC(n ? n : 1, sizeof(SpriteEntry)));
    for (MmlNode c = mml_get_first_child(d, root); c; c = mml_get_next(d, c)) {
        const char* cn = mml_get_name(d, c);
        if (strcmp(cn, "scale") == 0) {
            g_sheet.scale = mml_getval_float(d, c);
        } else if (strcmp(cn, "img") == 0) {
            read_img(c);
        } else if (strcmp(cn, "anim") == 0) {
            read_anim(c);
        } else if (strcmp(cn, "prefix") == 0) {
            const char* v = mml_getval_str(d, c);
            if (strlen(v) > SPRSHEET_MAX_PREFIX)
                desc_fail("Prefix in sprsheet desc %s is longer than %u characters: %s", path, SPRSHEET_MAX_PREFIX, v);
            // Fits because of the length check above: 63 characters and the terminator fill the 64
            // bytes of prefix. A later prefix element replaces an earlier one.
            strcpy(g_sheet.prefix, v);
        }
    }
    // Textures load with the prefix in force at the end of the description.
    // Messages about long names give the description first: the message
    // and the log line are cut at 511 characters.
    for (uint32_t i = 0; i < g_sheet.count; ++i) {
        const char* f = g_sheet.entries[i].tex_file;
        if (strlen(g_sheet.prefix) + strlen(f) > SPRSHEET_MAX_PATH)
            desc_fail("Sprite sheet texture path in %s is longer than %u characters: %s%s", path, SPRSHEET_MAX_PATH,
                      g_sheet.prefix, f);
    }
    // Checked after the whole table is built, so the list may name entries that are defined below
    // it.
    MmlNode pl = mml_get_child(d, root, "preload");
    // The 40 bytes held back cover the message's 35 fixed characters and its terminator, so a long
    // name is cut rather than the words after it.
    char missing[sizeof(DescError::msg) - 40];
    if (pl && !preload(mml_getval_str(d, pl), false, missing, sizeof missing))
        desc_fail("Item %s in preload list is undefined!", missing);
}

}  // namespace

// The sheet that was open is closed before the new text is read, so a failed parse leaves no sheet
// at all rather than the old one.
bool sprsheet_parse(const char* text, const char* path, char* err, size_t err_size) {
    if (g_sheet.open) sprsheet_close();
    try {
        parse_sheet(text, path);
    } catch (const DescError& e) {
        desc_report(e, err, err_size);
        drop_sheet();
        return false;
    }
    return true;
}

void sprsheet_init(const char* path) {
    char* text = txtfile_read(path);
    char err[512];
    bool ok = sprsheet_parse(text, path, err, sizeof err);
    MEM_FREE(text);
    if (!ok) fatal_error("%s", err);
    // Second pass over the list, this time loading. It stays apart from the parse so that
    // sprsheet_parse can check a description without touching a texture.
    MmlNode pl = mml_get_child(&g_sheet.desc, mml_root(&g_sheet.desc), "preload");
    char missing[256];
    // Every name was checked by the parse.
    if (pl && !preload(mml_getval_str(&g_sheet.desc, pl), true, missing, sizeof missing))
        fatal_error("Item %s in preload list is undefined!", missing);
}

void sprsheet_close() {
    if (!g_sheet.open) return;
    // Textures go first, since drop_sheet frees the entries that hold their handles.
    for (uint32_t i = 0; i < g_sheet.count; ++i)
        if (g_sheet.entries[i].loaded) tex_free(g_sheet.entries[i].tex);
    drop_sheet();
}

bool sprsheet_is_open() { return g_sheet.open; }
uint32_t sprsheet_count() { return g_sheet.open ? g_sheet.count : 0; }
// Keeps the last sheet's value after a close; the next parse starts again from 1.
float sprsheet_scale() { return g_sheet.scale; }
// The pointer leads into the sheet's own array, so it must not be kept past sprsheet_close.
const SpriteEntry* sprsheet_entry(SprHandle h) { return entry(h); }
SprHandle sprsheet_handle_at(uint32_t index) {
    SprHandle h = HANDLE_NONE;
    if (g_sheet.open) g_sheet.handles.live_at(index, &h);
    return h;
}

SprHandle sprsheet_get_handle(const char* name) { return lookup(name); }
HandleState sprsheet_state(SprHandle h) { return g_sheet.handles.state(h); }
// Lets a caller test a name without the fatal_error that the other calls by name end in.
bool sprsheet_has(const char* name) { return g_sheet.open && dict_get(&g_sheet.names, name); }

void sprsheet_get_h(SprHandle h, TexHandle* tex, Rect* source, Vec2* centre_offset) {
    SpriteEntry* e = entry(h);
    if (e->frames >= 2) fatal_error("Sprite is an animation");
    load_texture(e);
    *tex = e->tex;
    *source = e->source;
    if (centre_offset) *centre_offset = e->centre_offset;
}
void sprsheet_get(const char* name, TexHandle* tex, Rect* source, Vec2* centre_offset) {
    sprsheet_get_h(lookup(name), tex, source, centre_offset);
}

// Frames run left to right, then down, each step being the source rectangle's own size. With a 256
// wide texture, a 32 by 32 source at (0, 0) and an offset of 32 across, there are 8 columns, so
// frame 10 is row 1, column 2, with its corner at (64, 32). Without a grid the entry must have
// been loaded first, as tex_size is filled in then.
Rect sprsheet_frame_rect(const SpriteEntry* e, uint32_t n) {
    if (e->frames < 2) fatal_error("Anim is a sprite");
    if (n >= e->frames) fatal_error("Trying to get %u frame out of %u", n, e->frames);
    uint32_t columns;
    // Multiplied in 64 bits because two large 32-bit values could overflow.
    if ((int64_t)e->grid_columns * e->grid_rows != 0) {
        columns = (uint32_t)e->grid_columns;
    } else {
        // A zero or non-finite ratio (an offset of 0 across) counts as the
        // weird layout it is rather than a division by zero.
        float q = (e->tex_size.x - e->source.left) / e->frame_offset.x;
        // Written as a negated comparison so that NaN, for which every ordered comparison is
        // false, is caught too.
        if (!(q >= 1.0f) || !std::isfinite(q))
            fatal_error("Anim in texture %s has a really weird size/place", e->tex_file);
        // Converting a float beyond the range of uint32_t is undefined in C++, so such a ratio is
        // capped before the cast.
        columns = q >= 4294967295.0f ? 0xFFFFFFFFu : (uint32_t)q;
    }
    float w = e->source.right - e->source.left, h = e->source.bottom - e->source.top;
    uint32_t row = n / columns, col = n % columns;
    float l = e->source.left + (float)col * w, t = e->source.top + (float)row * h;
    return {l, t, l + w, t + h};
}

void sprsheet_get_anim_h(SprHandle h, uint32_t frame, TexHandle* tex, Rect* rect) {
    SpriteEntry* e = entry(h);
    if (e->frames < 2) fatal_error("Anim is a sprite");
    // Has to come before sprsheet_frame_rect, which may need the texture size.
    load_texture(e);
    *tex = e->tex;
    *rect = sprsheet_frame_rect(e, frame);
}
void sprsheet_get_anim(const char* name, uint32_t frame, TexHandle* tex, Rect* rect) {
    sprsheet_get_anim_h(lookup(name), frame, tex, rect);
}

uint32_t sprsheet_get_anim_frames_h(SprHandle h) {
    SpriteEntry* e = entry(h);
    if (e->frames < 2) fatal_error("Anim is a sprite");
    return e->frames;
}
uint32_t sprsheet_get_anim_frames(const char* name) { return sprsheet_get_anim_frames_h(lookup(name)); }

// Size at the sheet's scale, without loading the texture; for an animation it is the size of one
// frame.
Vec2 sprsheet_get_size_h(SprHandle h) {
    SpriteEntry* e = entry(h);
    return {(e->source.right - e->source.left) * g_sheet.scale, (e->source.bottom - e->source.top) * g_sheet.scale};
}
Vec2 sprsheet_get_size(const char* name) { return sprsheet_get_size_h(lookup(name)); }

// Drops the texture for every loaded entry that uses it, not just the one named, with one tex_free
// for each reference held. If three entries share a texture and two have loaded it, two calls are
// made. The handles stay good, and the next draw loads the texture again.
void sprsheet_unload_h(SprHandle h) {
    SpriteEntry* e = entry(h);
    if (!e->loaded) return;
    TexHandle t = e->tex;
    for (uint32_t i = 0; i < g_sheet.count; ++i) {
        SpriteEntry* o = &g_sheet.entries[i];
        if (o->loaded && o->tex == t) {
            o->loaded = false;
            tex_free(t);
        }
    }
}
void sprsheet_unload(const char* name) { sprsheet_unload_h(lookup(name)); }

namespace {
void draw_plain(TexHandle tex, const Rect& src, uint32_t layer, Rect dest, Color tint) {
    // With a 16 by 16 source and a scale of 2, a dest of (10, 20, 0, 0) becomes (10, 20, 42, 52).
    // Both must be 0: a dest with just one of them 0 is drawn as given.
    if (dest.right == 0.0f && dest.bottom == 0.0f) {
        dest.right = dest.left + (src.right - src.left) * g_sheet.scale;
        dest.bottom = dest.top + (src.bottom - src.top) * g_sheet.scale;
    }
    video_draw_rect(tex, layer, &src, &dest, tint);
}
}  // namespace

void sprsheet_draw_h(SprHandle h, uint32_t layer, Rect dest, Color tint) {
    TexHandle tex;
    Rect src;
    sprsheet_get_h(h, &tex, &src);
    draw_plain(tex, src, layer, dest, tint);
}
void sprsheet_draw(const char* name, uint32_t layer, Rect dest, Color tint) {
    sprsheet_draw_h(lookup(name), layer, dest, tint);
}

void sprsheet_draw_anim_h(SprHandle h, uint32_t frame, uint32_t layer, Rect dest, Color tint) {
    TexHandle tex;
    Rect src;
    sprsheet_get_anim_h(h, frame, &tex, &src);
    draw_plain(tex, src, layer, dest, tint);
}
void sprsheet_draw_anim(const char* name, uint32_t frame, uint32_t layer, Rect dest, Color tint) {
    sprsheet_draw_anim_h(lookup(name), frame, layer, dest, tint);
}

void sprsheet_draw_centered_h(SprHandle h, uint32_t layer, Vec2 pos, float rotation, float scale, Color tint) {
    TexHandle tex;
    Rect src;
    Vec2 o;
    sprsheet_get_h(h, &tex, &src, &o);
    Vec2 c = pos;
    // Turns the offset from pivot to centre by the sprite's rotation and adds it to pos: at a
    // quarter turn (12, 0) becomes (0, 12). A sprite without an offset skips the sine and cosine.
    if (o.x != 0.0f || o.y != 0.0f) {
        float cs = cosf(rotation), sn = sinf(rotation);
        c = {pos.x + o.x * cs - o.y * sn, pos.y + o.x * sn + o.y * cs};
    }
    gfx_draw_textured_rect(tex, layer, &src, c, tint, rotation, scale * g_sheet.scale);
}
void sprsheet_draw_centered(const char* name, uint32_t layer, Vec2 pos, float rotation, float scale, Color tint) {
    sprsheet_draw_centered_h(lookup(name), layer, pos, rotation, scale, tint);
}

void sprsheet_draw_anim_centered_h(SprHandle h, uint32_t frame, uint32_t layer, Vec2 pos, float rotation, float scale,
                                   Color tint) {
    TexHandle tex;
    Rect src;
    sprsheet_get_anim_h(h, frame, &tex, &src);
    // read_anim sets no pivot, so pos is passed on without a shift.
    gfx_draw_textured_rect(tex, layer, &src, pos, tint, rotation, scale * g_sheet.scale);
}
void sprsheet_draw_anim_centered(const char* name, uint32_t frame, uint32_t layer, Vec2 pos, float rotation,
                                 float scale, Color tint) {
    sprsheet_draw_anim_centered_h(lookup(name), frame, layer, pos, rotation, scale, tint);
}
