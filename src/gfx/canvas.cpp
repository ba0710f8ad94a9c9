// Canvases: a texture, a framebuffer drawing into it and a video target.
#include "gfx/canvas.h"

#include <cstdio>
#include <cstring>

#include "base/darray.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "gfx/image.h"
#include "platform/gl_render.h"

namespace {

struct Canvas {
    TexHandle tex;
    uint32_t fbo, width, height;
    VideoTarget* target;
};

// A freed canvas keeps its slot, listed in held, until canvas_frame_drawn gives up its resources;
// current is 0 while no canvas is the target.
struct Canvases {
    HandleTable<Canvas> table;
    CanvasHandle current = 0;
    DArray held{};  // slots of canvases freed since the last present
};
Canvases g_canvas;

// Gives the canvas's texture, framebuffer and target back.
void release(Canvas& c) {
    // The target goes first, as canvas_new builds it from the other two.
    video_target_free(c.target);
    tex_free(c.tex);
    render_target_delete(c.fbo);
}

}  // namespace

// Returns null when it finds nothing against the canvas. The text may sit in a static buffer,
// which the next call can overwrite. The size limit is asked for only once the video is known to
// be open.
const char* canvas_fault(uint32_t width, uint32_t height, const char* name) {
    static char why[CANVAS_NAME_MAX + 96];
    if (!video_is_open()) return "video not initialized";
    uint32_t max = render_max_tex_size();
    if (width == 0 || height == 0 || width > max || height > max) {
        snprintf(why, sizeof why, "a canvas of %ux%u: each side must be from 1 to %u", width, height, max);
        return why;
    }
    if (!render_has_targets()) return "the video driver has no framebuffers";
    // No name at all is allowed; an empty one is not.
    if (name && (!*name || strlen(name) > CANVAS_NAME_MAX)) {
        snprintf(why, sizeof why, "a canvas name must be 1 to %u characters", CANVAS_NAME_MAX);
        return why;
    }
    if (name && tex_is_loaded(name)) {
        snprintf(why, sizeof why, "a texture named %s is loaded already", name);
        return why;
    }
    return nullptr;
}

// Runs none of the checks of canvas_fault itself; a framebuffer the driver refuses ends the
// program.
CanvasHandle canvas_new(uint32_t width, uint32_t height, const char* name) {
    if (!g_canvas.table.is_open()) g_canvas.table.open();
    uint32_t gl_tex = 0, status = 0;
    TexHandle tex = tex_create_canvas(width, height, &gl_tex, name);
    uint32_t fbo = render_target_create(gl_tex, &status);
    if (!fbo) fatal_error("The video driver refused a %ux%u canvas (framebuffer status 0x%x)", width, height, status);
    CanvasHandle h;
    *g_canvas.table.add(&h) = Canvas{tex, fbo, width, height, video_target_new(fbo, width, height, tex)};
    return h;
}

HandleState canvas_state(CanvasHandle c) { return g_canvas.table.state(c); }

void canvas_free(CanvasHandle c) {
    // A handle the table refuses stops here, which keeps a slot from being queued twice.
    if (!g_canvas.table.remove(c, true)) return;
    // The target is released later, so the video must stop drawing to it now.
    if (g_canvas.current == c) canvas_set_target(0);
    if (!g_canvas.held.data) g_canvas.held = DARRAY_CREATE(sizeof(uint32_t), 8);
    uint32_t slot = handle_slot(c);
    darray_append(&g_canvas.held, &slot);
}

TexHandle canvas_texture(CanvasHandle c) {
    const Canvas* cv = g_canvas.table.get(c);
    return cv ? cv->tex : 0;
}

void canvas_size(CanvasHandle c, uint32_t* width, uint32_t* height) {
    const Canvas* cv = g_canvas.table.get(c);
    *width = cv ? cv->width : 0;
    *height = cv ? cv->height : 0;
}

void canvas_clear_color(CanvasHandle c, Color color) {
    if (const Canvas* cv = g_canvas.table.get(c)) video_target_clear_color(cv->target, color);
}

void canvas_set_target(CanvasHandle c) {
    // A handle without a canvas selects the null target and leaves current at 0; canvas_free
    // relies on this when it passes 0.
    const Canvas* cv = g_canvas.table.get(c);
    g_canvas.current = cv ? c : 0;
    video_set_target(cv ? cv->target : nullptr);
}

CanvasHandle canvas_target() { return g_canvas.current; }

uint8_t* canvas_read(CanvasHandle c) {
    const Canvas* cv = g_canvas.table.get(c);
    if (!cv) return nullptr;
    // Four bytes per pixel, so 64x32 takes 8192; the cast keeps the product out of 32-bit
    // arithmetic. The caller frees the buffer.
    uint8_t* px = static_cast<uint8_t*>(MEM_ALLOC((size_t)cv->width * cv->height * 4));
    render_target_read(cv->fbo, cv->width, cv->height, px);
    return px;
}

void canvas_screenshot(CanvasHandle c, const char* path) {
    uint8_t* px = canvas_read(c);
    if (!px) return;
    uint32_t w, h;
    canvas_size(c, &w, &h);
    image_write_png(path, w, h, px);
    log_info("Screenshot of a canvas written to %s", path_get_file(path));
    MEM_FREE(px);
}

void canvas_frame_drawn() {
    const uint32_t* slots = static_cast<const uint32_t*>(g_canvas.held.data);
    for (uint32_t i = 0; i < g_canvas.held.size; ++i) {
        // Resources first, then the slot, whose entry is still needed to find them.
        release(g_canvas.table.items[slots[i]]);
        g_canvas.table.release(slots[i]);
    }
    g_canvas.held.size = 0;
}

// Queued canvases go first and without a warning; those still live after that were never passed to
// canvas_free and get one each.
void canvas_video_closed() {
    if (!g_canvas.table.is_open()) return;
    canvas_frame_drawn();
    HandleTable<Canvas>& t = g_canvas.table;
    Handle h;
    for (uint32_t i = 0; i < t.slot_count(); ++i) {
        if (!t.live_at(i, &h)) continue;
        log_warning("Canvas of %ux%u still unfreed!", t.items[i].width, t.items[i].height);
        release(t.items[i]);
    }
    t.close();
    if (g_canvas.held.data) darray_free(&g_canvas.held);
    // Back to the initial state, so that a later canvas_new opens the table afresh.
    g_canvas = Canvases{};
}
