#include "gfx/vfont.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/darray.h"
#include "base/datastruct.h"
#include "base/files.h"
#include "base/geometry.h"
#include "base/log.h"
#include "base/mempool.h"
#include "base/memtrack.h"
#include "gfx/vfont_ft.h"
#include "platform/gl_render.h"

namespace {

// Input texts get this width whatever they measure, so the slot freed by the previous string fits
// the next one of the same height exactly.
constexpr uint32_t INPUT_WIDTH = 510;
constexpr uint32_t NO_SELECTION = 0xFFFFFFFFu;
constexpr size_t KEY_ITEM = 128;  // pooled keys: up to 127 bytes and the terminator

struct FontSelection {
    char* path;
    float size;
    VfontFace* face;
    VfontFace** fallbacks;  // one per fallback path, null where it is not usable
};

struct CachePage {
    float width, height;
    float used_width, used_height;
    TexHandle texture;
    uint32_t live;  // entries holding a slot on it
};

struct FreeRect {
    uint32_t page;
    float left, top, right, bottom;
};

struct CachedText {
    char* key;          // "<selection>:<text>"; pool item or heap block
    uint32_t key_size;  // bytes with the terminator
    Rect box;
    uint32_t page;
    uint32_t drawn;     // 1 + the frame of its last draw; 0: never drawn
    bool pinned;        // precached: never evicted, not in the draw order
    CachedText* older;  // the draw order, while not pinned
    CachedText* newer;
};

TexHandle video_create(uint32_t w, uint32_t h) { return tex_create(w, h); }
bool video_live(TexHandle tex) { return tex_state(tex) == HandleState::live; }
const VfontTarget VIDEO_TARGET = {video_create,        tex_blit,  tex_free, video_draw_rect, video_get_frame,
                                  render_max_tex_size, video_live};

struct Cache {
    bool open = false;
    uint32_t page_width = 512, page_height = 512;
    DArray selections{};  // FontSelection
    uint32_t current = NO_SELECTION;
    DArray pages{};       // CachePage
    DArray free_rects{};  // FreeRect
    DArray retired{};     // CachedText*, slots handed out again in a later frame
    bool reset_pending = false;
    Dict index{};
    MemPool entries{}, keys{};
    char* last_input = nullptr;  // heap copy sized to fit
    uint32_t last_input_selection = NO_SELECTION;
    char* key_buf = nullptr;  // lookup keys are built here
    size_t key_cap = 0;
    const VfontTarget* target = &VIDEO_TARGET;
    char** fallback_paths = nullptr;
    uint32_t fallback_count = 0;
    uint32_t max_pages = VFONT_DEFAULT_PAGES;
    // Texts that may be evicted, least recently drawn first.
    CachedText* oldest = nullptr;
    CachedText* newest = nullptr;
    uint64_t evictions = 0;
};
Cache g;

FontSelection* selection(uint32_t i) { return static_cast<FontSelection*>(darray_get(&g.selections, i)); }
CachePage* page(uint32_t i) { return static_cast<CachePage*>(darray_get(&g.pages, i)); }
FreeRect* free_rect(uint32_t i) { return static_cast<FreeRect*>(darray_get(&g.free_rects, i)); }
CachedText* retired(uint32_t i) { return *static_cast<CachedText**>(darray_get(&g.retired, i)); }

bool usable(const char* text) { return g.open && g.current != NO_SELECTION && text && *text; }

// One is added so that frame 0 differs from the 0 that marks an entry as not drawn yet.
uint32_t frame_mark() { return g.target->frame() + 1; }

// Reads and opens a font file at size; null (the reason logged) when it
// is not usable.
VfontFace* open_face(const char* path, float size) {
    uint64_t n = 0;
    // The whole file (the text reader is byte-exact and adds a terminator).
    uint8_t* data = reinterpret_cast<uint8_t*>(txtfile_read(path, &n));
    const char* reason = nullptr;
    VfontFace* face = vfont_ft_open(data, n, size, &reason);
    if (!face) log_warning("%s: %s", path, reason ? reason : "rejected by the font reader");
    return face;
}

void close_fallbacks(FontSelection* s) {
    for (uint32_t i = 0; s->fallbacks && i < g.fallback_count; ++i) vfont_ft_close(s->fallbacks[i]);
    MEM_FREE(s->fallbacks);
    s->fallbacks = nullptr;
    vfont_ft_set_fallbacks(s->face, nullptr, 0);
}

// Opens the fallback fonts at the selection's size; those not usable are
// left out (their reason logged).
void open_fallbacks(FontSelection* s) {
    if (!g.fallback_count) return;
    s->fallbacks = MEM_NEW_ARRAY(VfontFace*, g.fallback_count);
    uint32_t n = 0;
    for (uint32_t i = 0; i < g.fallback_count; ++i)
        if (VfontFace* f = open_face(g.fallback_paths[i], s->size)) s->fallbacks[n++] = f;
    for (uint32_t i = n; i < g.fallback_count; ++i) s->fallbacks[i] = nullptr;
    vfont_ft_set_fallbacks(s->face, s->fallbacks, n);
}

// Builds the key of text in selection sel in the lookup buffer.
const char* build_key(uint32_t sel, const char* text, uint32_t* size) {
    // The 16 spare bytes cover up to 10 digits, the colon and the terminator. The returned key
    // lives in a shared buffer that the next call overwrites, so it has to be copied to be kept.
    size_t need = strlen(text) + 16;
    if (need > g.key_cap) {
        MEM_FREE(g.key_buf);
        // Doubling leaves room for slightly longer texts. The old content is not needed, so the
        // buffer is freed rather than resized.
        g.key_cap = need * 2;
        g.key_buf = static_cast<char*>(MEM_ALLOC(g.key_cap));
    }
    int n = snprintf(g.key_buf, g.key_cap, "%u:%s", sel, text);
    *size = (uint32_t)n + 1;
    return g.key_buf;
}

void add_free_rect(uint32_t pg, float l, float t, float r, float b) {
    FreeRect fr{pg, l, t, r, b};
    darray_append(&g.free_rects, &fr);
}

void unlink(CachedText* e) {
    (e->older ? e->older->newer : g.oldest) = e->newer;
    (e->newer ? e->newer->older : g.newest) = e->older;
    e->older = e->newer = nullptr;
}

void link_newest(CachedText* e) {
    e->older = g.newest;
    e->newer = nullptr;
    (g.newest ? g.newest->newer : g.oldest) = e;
    g.newest = e;
}

// Picks the pool or the heap by the same size test as get_entry, and the two must stay in step.
void release_key(CachedText* e) {
    if (e->key_size <= KEY_ITEM)
        mempool_free(&g.keys, e->key);
    else
        MEM_FREE(e->key);
    e->key = nullptr;
}

// Gives the entry's slot to the free list and the entry back to its pool;
// a page left without entries is filled again from its top-left corner.
void release_entry(CachedText* e) {
    const uint32_t pg = e->page;
    const Rect b = e->box;
    mempool_free(&g.entries, e);
    if (--page(pg)->live > 0) {
        add_free_rect(pg, b.left, b.top, b.right, b.bottom);
        return;
    }
    for (uint32_t i = g.free_rects.size; i-- > 0;)
        if (free_rect(i)->page == pg) darray_remove_fast(&g.free_rects, i);
    page(pg)->used_width = page(pg)->used_height = 0.0f;
}

void reset_pages() {
    g.free_rects.size = 0;
    for (uint32_t i = 0; i < g.pages.size; ++i) {
        CachePage* p = page(i);
        p->used_width = p->used_height = 0.0f;
        p->live = 0;
    }
}

// Releases the retired entries of earlier frames.
void sweep() {
    if (g.retired.size == 0) return;
    uint32_t now = frame_mark();
    // Runs from the end so that removing item i does not disturb the items still to be visited.
    for (uint32_t i = g.retired.size; i-- > 0;) {
        CachedText* e = retired(i);
        if (e->drawn == now) continue;
        release_entry(e);
        darray_remove_fast(&g.retired, i);
    }
    if (g.retired.size == 0 && g.reset_pending) {
        g.reset_pending = false;
        // If new texts were cached in the meantime, they already occupy slots on the pages, so the
        // reset is given up and the free rectangles carry on.
        if (g.index.count == 0) reset_pages();
    }
}

// Releases an entry already out of the index: its slot is freed now, or in
// a later frame when the text was drawn in this one.
void drop_entry(CachedText* e) {
    if (!e->pinned) unlink(e);
    release_key(e);
    if (e->drawn == frame_mark())
        darray_append(&g.retired, &e);
    else
        release_entry(e);
}

// Space for a w x h text on the pages there are: box and page.
bool place_on_pages(uint32_t w, uint32_t h, Rect* box, uint32_t* pg) {
    const float fw = (float)w, fh = (float)h;
    int32_t best = -1;
    for (uint32_t i = 0; i < g.free_rects.size; ++i) {
        const FreeRect* r = free_rect(i);
        float rw = r->right - r->left, rh = r->bottom - r->top;
        if (rw >= fw && rh >= fh && (best < 0 || rw < free_rect(best)->right - free_rect(best)->left))
            best = (int32_t)i;
    }
    if (best >= 0) {
        FreeRect* r = free_rect(best);
        *box = Rect{r->left, r->top, r->left + fw, r->top + fh};
        *pg = r->page;
        float rw = r->right - r->left, rh = r->bottom - r->top;
        if (0.9f * rw > fw)
            r->left += fw;
        else if (0.9f * rh > fh)
            r->top += fh;
        else
            darray_remove_fast(&g.free_rects, (uint32_t)best);
        return true;
    }
    for (uint32_t i = 0; i < g.pages.size; ++i) {
        CachePage* p = page(i);
        if (p->width > p->used_width + fw && p->height >= fh) {
            *box = Rect{p->used_width, 0.0f, p->used_width + fw, fh};
            p->used_width += fw;
            p->used_height = fmaxf(p->used_height, fh);
            if (p->used_height - fh >= fh) add_free_rect(i, box->left, fh, box->right, p->used_height);
            *pg = i;
            return true;
        }
        if (p->height > p->used_height + fh && p->width >= fw) {
            *box = Rect{0.0f, p->used_height, fw, p->used_height + fh};
            if (p->used_width > fw) add_free_rect(i, fw, box->top, p->used_width, box->bottom);
            p->used_height += fh;
            p->used_width = fmaxf(p->used_width, fw);
            *pg = i;
            return true;
        }
    }
    return false;
}

// Takes an evictable text out of the cache at once (it was not drawn in
// this frame).
void evict(CachedText* e) {
    dict_delete(&g.index, e->key);
    unlink(e);
    release_key(e);
    release_entry(e);
    g.evictions++;
}

// Space for a w x h text: on the pages there are, on a new page while the
// budget allows (or the text needs a page of its own), else where the
// texts drawn least recently are evicted; a new page past the budget when
// every text left was drawn in this frame or is precached.
void place(uint32_t w, uint32_t h, Rect* box, uint32_t* pg) {
    const float fw = (float)w, fh = (float)h;
    if (place_on_pages(w, h, box, pg)) return;
    bool own_page = w > g.page_width || h > g.page_height;
    if (!own_page && g.pages.size >= g.max_pages) {
        const uint32_t now = frame_mark();
        while (g.oldest && g.oldest->drawn != now) {
            evict(g.oldest);
            if (place_on_pages(w, h, box, pg)) return;
        }
    }
    uint32_t pw = w > g.page_width ? next_pow2(w) : g.page_width;
    uint32_t ph = h > g.page_height ? next_pow2(h) : g.page_height;
    // The video system refuses textures larger than it can hold (fatal).
    CachePage np{(float)pw, (float)ph, fw, fh, g.target->create(pw, ph), 0};
    log_info("Allocated %dx%d vfont cache page.", (int)pw, (int)ph);
    darray_append(&g.pages, &np);
    *box = Rect{0.0f, 0.0f, fw, fh};
    *pg = g.pages.size - 1;
}

// Pages made in a window since closed went with it (their handles name
// nothing): every cached text is forgotten, and pages are made anew in
// the window open now.
void forget_closed_window() {
    if (g.pages.size == 0 || !g.target->live || g.target->live(page(0)->texture)) return;
    for (uint32_t i = 0; i < g.index.mask + 1; ++i)
        if (const DictBucket& b = g.index.buckets[i]; b.key) {
            CachedText* e = static_cast<CachedText*>(b.value);
            release_key(e);
            mempool_free(&g.entries, e);
        }
    memset(g.index.buckets, 0, sizeof(DictBucket) * (g.index.mask + 1));
    g.index.count = 0;
    for (uint32_t i = 0; i < g.retired.size; ++i) mempool_free(&g.entries, retired(i));
    g.retired.size = g.free_rects.size = g.pages.size = 0;
    g.reset_pending = false;
    g.oldest = g.newest = nullptr;
}

// The entry of text, cached first when needed; pinned, it is kept until
// invalidated.
CachedText* get_entry(const char* text, bool input, bool pin) {
    forget_closed_window();
    sweep();
    uint32_t key_size;
    const char* key = build_key(g.current, text, &key_size);
    if (CachedText* e = static_cast<CachedText*>(dict_get(&g.index, key))) {
        if (pin && !e->pinned) {
            unlink(e);
            e->pinned = true;
        }
        return e;
    }
    FontSelection* sel = selection(g.current);
    uint32_t w, h;
    vfont_ft_measure(sel->face, text, &w, &h);
    if (input) {
        if (w >= INPUT_WIDTH) log_warning("Input text w is longer than it should be!");
        w = INPUT_WIDTH;
    }
    // A text larger than a page gets a page of its own (see place); the
    // driver refuses one larger than it holds.
    uint32_t pw = w > g.page_width ? next_pow2(w) : g.page_width;
    uint32_t ph = h > g.page_height ? next_pow2(h) : g.page_height;
    uint32_t max = vfont_max_page_size();
    if (max && (pw > max || ph > max || !pw || !ph))
        fatal_error(
            "Text \"%.40s%s\" in font %s at size %g needs a %ux%u cache page, larger than the %u the video "
            "driver holds",
            text, strlen(text) > 40 ? "..." : "", sel->path, (double)sel->size, pw, ph, max);
    Rect box;
    uint32_t pg;
    place(w, h, &box, &pg);
    if (w && h) {
        const uint8_t* px = vfont_ft_render(sel->face, text, w, h);
        g.target->blit(page(pg)->texture, px, (uint32_t)box.left, (uint32_t)box.top, w, h);
    }
    CachedText* e = static_cast<CachedText*>(mempool_alloc(&g.entries));
    char* k = static_cast<char*>(key_size <= KEY_ITEM ? mempool_alloc(&g.keys) : MEM_ALLOC(key_size));
    memcpy(k, key, key_size);
    *e = CachedText{k, key_size, box, pg, 0, pin, nullptr, nullptr};
    page(pg)->live++;
    if (!pin) link_newest(e);
    dict_insert(&g.index, k, e);
    return e;
}

void queue(CachedText* e, uint32_t layer, Vec2 pos, Color tint) {
    e->drawn = frame_mark();
    if (!e->pinned && g.newest != e) {
        unlink(e);
        link_newest(e);
    }
    float x = floorf(pos.x), y = floorf(pos.y);
    Rect dst{x, y, x + (e->box.right - e->box.left), y + (e->box.bottom - e->box.top)};
    g.target->draw(page(e->page)->texture, layer, &e->box, &dst, tint);
}

void invalidate_in(uint32_t sel, const char* text, bool strict) {
    sweep();
    uint32_t key_size;
    const char* key = build_key(sel, text, &key_size);
    CachedText* e = static_cast<CachedText*>(dict_delete(&g.index, key));
    if (!e) {
        if (strict) log_warning("Invalidating not-precached text");
        return;
    }
    drop_entry(e);
}

}  // namespace

void vfont_init() { vfont_init_ex(512, 512); }

void vfont_init_ex(uint32_t page_width, uint32_t page_height, uint32_t max_pages) {
    if (g.open) vfont_close();
    if (!is_pow2(page_width) || !is_pow2(page_height))
        fatal_error("vfont cache pages of %ux%u are not powers of two", page_width, page_height);
    g.page_width = page_width;
    g.page_height = page_height;
    g.max_pages = max_pages ? max_pages : 1;
    g.oldest = g.newest = nullptr;
    g.evictions = 0;
    g.selections = DARRAY_CREATE(sizeof(FontSelection), 4);
    g.pages = DARRAY_CREATE(sizeof(CachePage), 4);
    g.free_rects = DARRAY_CREATE(sizeof(FreeRect), 32);
    g.retired = DARRAY_CREATE(sizeof(CachedText*), 8);
    dict_init(&g.index);
    mempool_init_ex(&g.entries, sizeof(CachedText), 8192);
    mempool_init_ex(&g.keys, KEY_ITEM, 4096);
    g.current = NO_SELECTION;
    g.last_input = nullptr;
    g.last_input_selection = NO_SELECTION;
    g.reset_pending = false;
    g.open = true;
}

void vfont_close() {
    if (!g.open) return;
    for (uint32_t i = 0; i < g.index.mask + 1; ++i)
        if (const DictBucket& b = g.index.buckets[i]; b.key) {
            CachedText* e = static_cast<CachedText*>(b.value);
            if (e->key_size > KEY_ITEM) MEM_FREE(e->key);
        }
    dict_free(&g.index);
    for (uint32_t i = 0; i < g.selections.size; ++i) {
        MEM_FREE(selection(i)->path);
        close_fallbacks(selection(i));
        vfont_ft_close(selection(i)->face);
    }
    for (uint32_t i = 0; i < g.pages.size; ++i)
        if (!g.target->live || g.target->live(page(i)->texture)) g.target->free(page(i)->texture);
    darray_free(&g.selections);
    darray_free(&g.pages);
    darray_free(&g.free_rects);
    darray_free(&g.retired);
    mempool_drop(&g.entries);
    mempool_drop(&g.keys);
    for (uint32_t i = 0; i < g.fallback_count; ++i) MEM_FREE(g.fallback_paths[i]);
    MEM_FREE(g.fallback_paths);
    g.fallback_paths = nullptr;
    g.fallback_count = 0;
    MEM_FREE(g.last_input);
    MEM_FREE(g.key_buf);
    g.last_input = g.key_buf = nullptr;
    g.key_cap = 0;
    g.current = NO_SELECTION;
    vfont_ft_release_caches();
    g.open = false;
}

bool vfont_is_open() { return g.open; }
bool vfont_has_font() { return g.open && g.current != NO_SELECTION; }

void vfont_select(const char* path, float size) {
    if (!g.open) return;
    for (uint32_t i = 0; i < g.selections.size; ++i)
        if (selection(i)->size == size && strcmp(selection(i)->path, path) == 0) {
            g.current = i;
            return;
        }
    if (!(size > 0.0f) || !std::isfinite(size)) fatal_error("Unable to use font %s", path);
    VfontFace* face = open_face(path, size);
    if (!face) fatal_error("Unable to use font %s", path);
    FontSelection s{STRCLONE(path), size, face, nullptr};
    darray_append(&g.selections, &s);
    g.current = g.selections.size - 1;
    open_fallbacks(selection(g.current));
}

void vfont_set_fallbacks(const char* const* paths, uint32_t count) {
    if (!g.open) return;
    for (uint32_t i = 0; i < g.selections.size; ++i) close_fallbacks(selection(i));
    for (uint32_t i = 0; i < g.fallback_count; ++i) MEM_FREE(g.fallback_paths[i]);
    MEM_FREE(g.fallback_paths);
    g.fallback_paths = count ? MEM_NEW_ARRAY(char*, count) : nullptr;
    g.fallback_count = count;
    for (uint32_t i = 0; i < count; ++i) g.fallback_paths[i] = STRCLONE(paths[i]);
    for (uint32_t i = 0; i < g.selections.size; ++i) open_fallbacks(selection(i));
    // Texts cached before may now draw other glyphs.
    vfont_invalidate_all();
}

void vfont_draw(const char* text, uint32_t layer, Vec2 top_left, Color tint) {
    if (!usable(text)) return;
    queue(get_entry(text, false, false), layer, top_left, tint);
}

void vfont_draw_input(const char* text, uint32_t layer, Vec2 top_left, Color tint) {
    if (!usable(text)) return;
    if (g.last_input_selection != g.current || !g.last_input || strcmp(g.last_input, text) != 0) {
        if (g.last_input && *g.last_input) invalidate_in(g.last_input_selection, g.last_input, false);
        MEM_FREE(g.last_input);
        g.last_input = STRCLONE(text);
        g.last_input_selection = g.current;
    }
    queue(get_entry(text, true, false), layer, top_left, tint);
}

Vec2 vfont_size(const char* text) {
    if (!g.open || g.current == NO_SELECTION || !text) return Vec2{0.0f, 0.0f};
    uint32_t w, h;
    vfont_ft_measure(selection(g.current)->face, text, &w, &h);
    return Vec2{(float)w, (float)h};
}

namespace {

// Width of len bytes of text in the current selection.
float measure_bytes(void*, const char* text, size_t len) {
    if (len + 1 > g.key_cap) {
        MEM_FREE(g.key_buf);
        g.key_cap = (len + 16) * 2;
        g.key_buf = static_cast<char*>(MEM_ALLOC(g.key_cap));
    }
    memcpy(g.key_buf, text, len);
    g.key_buf[len] = 0;
    uint32_t w, h;
    vfont_ft_measure(selection(g.current)->face, g.key_buf, &w, &h);
    return (float)w;
}

struct BoxDraw {
    uint32_t layer;
    Color tint;
};

}  // namespace

void vfont_wrap(const char* text, float width, DArray* lines) {
    if (g.open && g.current != NO_SELECTION && text) text_wrap(text, width, measure_bytes, nullptr, lines);
}

void vfont_draw_box(const char* text, uint32_t layer, Rect box, TextAlign align, bool clip, Color tint) {
    if (!usable(text)) return;
    BoxDraw d{layer, tint};
    float line = (float)vfont_ft_line_height(selection(g.current)->face);
    text_draw_box(
        text, box, align, clip, line, measure_bytes,
        [](void*, void* ctx, const char* l, Vec2 at) {
            const BoxDraw* d = static_cast<const BoxDraw*>(ctx);
            vfont_draw(l, d->layer, at, d->tint);
        },
        nullptr, &d);
}

void vfont_precache(const char* text) {
    if (usable(text)) get_entry(text, false, true);
}

void vfont_invalidate(const char* text) {
    if (usable(text)) invalidate_in(g.current, text, true);
}

void vfont_invalidate_nonstrict(const char* text) {
    if (usable(text)) invalidate_in(g.current, text, false);
}

void vfont_invalidate_all() {
    if (!g.open) return;
    sweep();
    for (uint32_t i = 0; i < g.index.mask + 1; ++i)
        if (const DictBucket& b = g.index.buckets[i]; b.key) drop_entry(static_cast<CachedText*>(b.value));
    // Emptied in place (an all-zero bucket array is an empty table), so a
    // cache refilled every frame keeps its grown table.
    memset(g.index.buckets, 0, sizeof(DictBucket) * (g.index.mask + 1));
    g.index.count = 0;
    g.oldest = g.newest = nullptr;
    if (g.retired.size == 0)
        reset_pages();
    else
        g.reset_pending = true;
}

// Looks up without rendering or sweeping, and leaves box and pg untouched when the text is not
// cached.
bool vfont_find(const char* text, Rect* box, uint32_t* pg) {
    if (!usable(text)) return false;
    uint32_t key_size;
    const CachedText* e = static_cast<const CachedText*>(dict_get(&g.index, build_key(g.current, text, &key_size)));
    if (!e) return false;
    *box = e->box;
    *pg = e->page;
    return true;
}

VfontStats vfont_stats() {
    const VfontRasterStats* r = vfont_ft_stats();
    VfontStats s{};
    if (g.open) {
        s.pages = g.pages.size;
        s.entries = g.index.count;
        s.free_rects = g.free_rects.size;
        s.retired = g.retired.size;
        s.max_pages = g.max_pages;
        s.evictions = g.evictions;
        for (uint32_t i = 0; i < g.pages.size; ++i) s.page_bytes += (uint64_t)page(i)->width * page(i)->height * 4;
    }
    s.texts_rendered = r->texts_rendered;
    s.glyphs_rasterised = r->glyphs_rasterised;
    s.glyph_cache_hits = r->glyph_cache_hits;
    return s;
}

// Pages are created, drawn and freed through the current target, so change it while the cache is
// closed; otherwise the new target receives textures made by the old one. Null selects the video
// system.
void vfont_set_target(const VfontTarget* target) { g.target = target ? target : &VIDEO_TARGET; }

uint32_t vfont_max_page_size() { return g.target->max_size ? g.target->max_size() : 0; }
