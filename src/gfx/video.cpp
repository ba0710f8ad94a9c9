// The video system: texture table, layered render queue and present.
#include "gfx/video.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/clock.h"
#include "base/darray.h"
#include "base/files.h"
#include "base/geometry.h"
#include "base/handle.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "gfx/canvas.h"
#include "gfx/image.h"
#include "gfx/shader.h"
#include "platform/gl_render.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace {

// Typed view of a DArray of plain records: the layer queues and the sort
// scratch. Emptying keeps the storage.
template <typename T> struct Array {
    DArray d{};

    void create(uint32_t initial) { d = DARRAY_CREATE(sizeof(T), initial); }
    bool created() const { return d.data != nullptr; }
    T* data() const { return static_cast<T*>(d.data); }
    uint32_t count() const { return d.size; }
    uint32_t room() const { return d.reserved; }
    void reserve(uint32_t n) {
        if (!d.data)
            create(n);
        else
            darray_reserve(&d, n);
    }
    T* append() {
        darray_append_nulls(&d, 1);
        return data() + (d.size - 1);
    }
    void clear() { d.size = 0; }
    void free() {
        if (d.data) darray_free(&d);
        d = DArray{};
    }
};

struct Texture {
    char* name;
    int32_t refs;
    uint32_t width, height;
    uint32_t gl_name;
    float scale;
    TexFilterFn filter;  // applied again when the file is reloaded
    int64_t stamp;       // the file's change time and size when loaded (hot reload)
    uint32_t queued;     // the number of the last frame that queued a quad of it, plus 1
    bool canvas = false;  // a canvas's: its name names no file, so hot reload leaves it
};

struct Layer {
    Array<QuadItem> quads;
    Array<LineItem> lines;
    BlendMode blend;
    float transform[6];
    bool transformed;     // transform holds the layer's matrix
    ShaderHandle shader;  // 0: the engine's own program
};

}  // namespace

// Where draws go: the screen's 16 layers or a canvas's.
struct VideoTarget {
    Layer layers[LAYER_COUNT];
    RenderTarget gl;      // fbo 0: the screen
    TexHandle tex;        // the canvas's own texture (0: the screen)
    uint32_t pass_frame;  // 1 + the number of the frame whose passes hold it
};

namespace {

struct Video {
    bool sdl_started = false;
    bool open = false;
    uint32_t native_w = 0, native_h = 0;
    uint32_t width = 0, height = 0;  // the drawable, in pixels
    uint32_t win_w = 0, win_h = 0;   // the window, in window units
    uint32_t vwidth = 0, vheight = 0;
    ScaleMode scale_mode = SCALE_FIT;
    RenderViewport view{};  // where the virtual area is drawn in the drawable
    bool alt_enter = true;
    float scale_x = 1.0f, scale_y = 1.0f;
    bool nearest = false;
    bool vsync = true;  // as the game asked
    Color clear_color = 0;
    BlendMode current_blend = BM_NORMAL;
    uint32_t frame = 0;
    Array<QuadItem> scratch;
    HandleTable<Texture> textures;
    // Slots of textures freed while quads of the frame being built use
    // them: the OpenGL texture goes, and the slot is free again, once that
    // frame is handed to the drawing thread (which runs requests in order).
    Array<uint32_t> held;
    VideoTarget screen;
    VideoTarget* target = &screen;  // where draws go
    Array<VideoTarget*> passes;     // the canvases of the frame being built, in the order targeted
    VideoStats stats{};
    // Two frames' vertices and drawing commands, kept between frames: one
    // frame is drawn by the drawing thread while the next one is written.
    Array<RenderVertex> verts[2];
    Array<RenderPoint> points[2];
    Array<RenderCmd> cmds[2];
    Array<RenderTarget> gl_targets[2];
    Array<RenderProgram> programs[2];
    char* screenshot = nullptr;
    double present_us = 0;
    bool has_shape_tex = false;
    TexHandle shape_tex = 0;
};
Video g_video;

// The engine's own texture for filled shapes: a white disc with a soft
// one-texel edge and a transparent border. Its middle texels are fully
// white, so a rectangle (drawn from the middle) and a circle (the whole
// disc) use the same texture and batch together like any other quads.
constexpr uint32_t SHAPE_SIDE = 128;
constexpr float SHAPE_RADIUS = SHAPE_SIDE / 2.0f - 2.0f;  // texels; the border stays clear for filtering
constexpr Rect SHAPE_MIDDLE = {SHAPE_SIDE / 2.0f - 8, SHAPE_SIDE / 2.0f - 8, SHAPE_SIDE / 2.0f + 8,
                               SHAPE_SIDE / 2.0f + 8};

void start_sdl() {
    if (g_video.sdl_started && plat_started()) return;
    if (!plat_start()) fatal_error("Unable to initialize SDL");
    plat_desktop_size(&g_video.native_w, &g_video.native_h);
    g_video.sdl_started = true;
}

// A new texture's slot, filled with t; returns its handle.
TexHandle add_texture(const Texture& t) {
    TexHandle h;
    *g_video.textures.add(&h) = t;
    return h;
}

// The handle of the texture loaded from path, given one more reference,
// else HANDLE_NONE.
TexHandle find_loaded(const char* path) {
    // The table and the GL context exist only between video_init and
    // video_close.
    if (!g_video.open) fatal_error("Texture %s used before video.init", path ? path : "(created)");
    HandleTable<Texture>& t = g_video.textures;
    TexHandle h;
    for (uint32_t i = 0; path && i < t.slot_count(); ++i) {
        if (t.live_at(i, &h) && t.items[i].name && strcmp(t.items[i].name, path) == 0) {
            t.items[i].refs++;
            return h;
        }
    }
    return HANDLE_NONE;
}

// The texture of a live handle, or null (with a warning) for a handle
// whose texture was given back or kept across a video close and a new init.
Texture* slot_of(TexHandle tex) {
    if (Texture* t = g_video.textures.get(tex)) return t;
    log_warning("Texture handle %u is not in the texture table", tex_slot(tex));
    return nullptr;
}

uint32_t make_gl_texture(uint32_t w, uint32_t h, const void* pixels) {
    uint32_t err = 0;
    uint32_t name = render_tex_create(w, h, pixels, g_video.nearest, &err);
    if (err != 0) fatal_error("OpenGL error while loading texture, id %u", err);
    return name;
}

// Why a decoded image cannot become a texture, or nullptr when it can.
// OpenGL 2 takes textures of any size; DIG files, made for the engine,
// keep their power-of-two sides. The text lives until the next call.
const char* texture_fault(uint32_t w, uint32_t h, uint8_t format, bool dig) {
    static char why[96];
    if (dig && (!is_pow2(w) || !is_pow2(h))) return "Texture dimensions is not power of 2";
    uint32_t max = render_max_tex_size();
    if (w > max || h > max) {
        snprintf(why, sizeof why, "a %ux%u texture is larger than the %u the video driver takes", w, h, max);
        return why;
    }
    if (format != DIG_FORMAT_RGBA8888) return "Only RGBA8888 pixel format is supported";
    return nullptr;
}

// Loads the texture's file again into the same slot, under the rules of
// tex_load; a file that no longer makes a texture keeps the old pixels.
void reload_texture(Texture& t) {
    uint32_t w = 0, h = 0;
    uint8_t format = 0;
    bool dig = false;
    uint8_t* px = image_load(t.name, &w, &h, &format, &dig);
    const char* why = px ? texture_fault(w, h, format, dig) : "the image file could not be decoded";
    if (why) {
        log_warning("Reload of texture %s failed, keeping the old one: %s", t.name, why);
        image_free(px);
        return;
    }
    if (t.filter) t.filter(px, w, h);
    render_tex_delete(t.gl_name);
    t.gl_name = make_gl_texture(w, h, px);
    t.width = w;
    t.height = h;
    image_free(px);
    log_info("Reloaded texture %s", t.name);
}

// Gives back the textures freed while the frame just handed over drew
// them: their deletion is queued after that frame (at video close the
// context took them already: gl false).
void release_held(bool gl) {
    for (uint32_t i = 0; i < g_video.held.count(); ++i) {
        uint32_t slot = g_video.held.data()[i];
        Texture& t = g_video.textures.items[slot];
        if (gl) render_tex_delete(t.gl_name);
        MEM_FREE(t.name);
        g_video.textures.release(slot);
    }
    g_video.held.clear();
}

// Writes the frame's pixels, read back by the drawing thread, as the
// asked-for screenshot.
void write_screenshot(uint8_t* px) {
    char* path = g_video.screenshot;
    g_video.screenshot = nullptr;
    // The window shows no alpha: the framebuffer's alpha is what blending
    // left there, and a picture of the window is opaque.
    size_t bytes = (size_t)g_video.width * g_video.height * 4;
    for (size_t i = 3; i < bytes; i += 4) px[i] = 255;
    image_write_png(path, g_video.width, g_video.height, px);
    log_info("Screenshot written to %s", path_get_file(path));
    MEM_FREE(px);
    MEM_FREE(path);
}

// Fits the virtual area into the drawable by the scale mode, centred.
RenderViewport layout(uint32_t dw, uint32_t dh) {
    RenderViewport v{dw, dh, 0, 0, dw, dh};
    if (g_video.scale_mode == SCALE_STRETCH || !g_video.vwidth || !g_video.vheight) return v;
    double s = std::min((double)dw / g_video.vwidth, (double)dh / g_video.vheight);
    if (g_video.scale_mode == SCALE_INTEGER && s >= 1) s = std::floor(s);
    v.w = std::max<uint32_t>(1, (uint32_t)std::lround(g_video.vwidth * s));
    v.h = std::max<uint32_t>(1, (uint32_t)std::lround(g_video.vheight * s));
    v.w = std::min(v.w, dw);
    v.h = std::min(v.h, dh);
    v.x = (int32_t)(dw - v.w) / 2;
    v.y = (int32_t)(dh - v.h) / 2;
    return v;
}

// Lays the virtual area out again when the window or its drawable changed
// size (or force): the drawing thread's viewport and the pointer's mapping.
void follow_window(bool force = false) {
    uint32_t ww, wh, dw, dh;
    plat_window_size(&ww, &wh);
    plat_drawable_size(&dw, &dh);
    if (!ww || !wh || !dw || !dh) return;  // minimised: keep what was
    if (!force && ww == g_video.win_w && wh == g_video.win_h && dw == g_video.width && dh == g_video.height) return;
    g_video.win_w = ww;
    g_video.win_h = wh;
    g_video.width = dw;
    g_video.height = dh;
    RenderViewport v = layout(dw, dh);
    g_video.view = v;
    render_set_viewport(v);
    // Window units per pixel: pointer positions count in window units.
    float ux = (float)ww / (float)dw, uy = (float)wh / (float)dh;
    g_video.scale_x = (float)g_video.vwidth / ((float)v.w * ux);
    g_video.scale_y = (float)g_video.vheight / ((float)v.h * uy);
    system_set_input_transform((float)v.x * ux, (float)v.y * uy, g_video.scale_x, g_video.scale_y,
                               (float)g_video.vwidth, (float)g_video.vheight);
}

void toggle_fullscreen() { video_set_fullscreen(!plat_window_fullscreen()); }

}  // namespace

void video_native_resolution(uint32_t* width, uint32_t* height) {
    start_sdl();
    *width = g_video.native_w;
    *height = g_video.native_h;
}

void video_init(uint32_t width, uint32_t height, const char* title) {
    video_init_ex(width, height, width, height, title, false);
}

void video_init_exr(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight, const char* title,
                    bool fullscreen) {
    g_video.nearest = true;
    video_init_ex(width, height, vwidth, vheight, title, fullscreen);
}

void video_init_ex(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight, const char* title,
                   bool fullscreen) {
    if (g_video.open) video_close();  // one window at a time
    // A closed video system shut SDL down; opening again starts it anew.
    start_sdl();
    if (!plat_window_open(title, width, height, fullscreen)) fatal_error("Unable to set video mode");
    g_video.vwidth = vwidth;
    g_video.vheight = vheight;
    plat_drawable_size(&g_video.width, &g_video.height);
    render_setup(g_video.width, g_video.height, vwidth, vheight);
    g_video.open = true;
    video_set_vsync(g_video.vsync);
    g_video.win_w = g_video.win_h = 0;  // the layout follows at once
    follow_window();
    system_set_fullscreen_key(g_video.alt_enter ? toggle_fullscreen : nullptr);
    g_video.current_blend = BM_NORMAL;
    render_clear_color(g_video.clear_color);

    g_video.frame = 0;
    g_video.stats = VideoStats{};
    g_video.stats.layer_count = LAYER_COUNT;
    g_video.stats.layer_quads = static_cast<uint32_t*>(MEM_CALLOC(LAYER_COUNT, sizeof(uint32_t)));
    g_video.stats.layer_lines = static_cast<uint32_t*>(MEM_CALLOC(LAYER_COUNT, sizeof(uint32_t)));

    g_video.scratch.create(32);
    g_video.textures.open();  // the handles of before name nothing from now on
    for (Layer& l : g_video.screen.layers) l = Layer{};
    g_video.target = &g_video.screen;
    g_video.open = true;
    log_info("Video initialized");
}

namespace {

TexHandle shape_texture() {
    if (g_video.has_shape_tex) return g_video.shape_tex;
    static uint32_t px[SHAPE_SIDE * SHAPE_SIDE];
    const float c = SHAPE_SIDE / 2.0f;
    for (uint32_t y = 0; y < SHAPE_SIDE; ++y) {
        for (uint32_t x = 0; x < SHAPE_SIDE; ++x) {
            float d = hypotf((float)x + 0.5f - c, (float)y + 0.5f - c);
            float a = SHAPE_RADIUS + 0.5f - d;  // 1 inside, 0 outside, a ramp across the edge texel
            a = a < 0 ? 0 : (a > 1 ? 1 : a);
            px[y * SHAPE_SIDE + x] = 0x00FFFFFFu | (uint32_t)lrintf(a * 255.0f) << 24;
        }
    }
    uint32_t gl_name = make_gl_texture(SHAPE_SIDE, SHAPE_SIDE, px);
    g_video.shape_tex = add_texture(Texture{nullptr, 1, SHAPE_SIDE, SHAPE_SIDE, gl_name, 1.0f, nullptr, 0, 0});
    g_video.has_shape_tex = true;
    return g_video.shape_tex;
}

}  // namespace

void video_fill_rect(uint32_t layer, const Rect* dest, Color color, float angle) {
    if (!g_video.open) return;  // textures exist only while the window does
    video_draw_rect_rotated(shape_texture(), layer, &SHAPE_MIDDLE, dest, color, angle);
}

void video_fill_circle(uint32_t layer, const Vec2* centre, float radius, Color color) {
    if (!g_video.open) return;
    float half = radius * (SHAPE_SIDE / 2.0f) / SHAPE_RADIUS;  // the quad is larger than the disc in it
    Rect src = {0, 0, (float)SHAPE_SIDE, (float)SHAPE_SIDE};
    Rect dst = {centre->x - half, centre->y - half, centre->x + half, centre->y + half};
    video_draw_rect_rotated(shape_texture(), layer, &src, &dst, color, 0.0f);
}

namespace {

void free_layers(VideoTarget* t) {
    for (Layer& l : t->layers) {
        l.quads.free();
        l.lines.free();
    }
}

}  // namespace

void video_close() {
    canvas_video_closed();
    shader_video_closed();
    render_shutdown();  // while the context is still there
    plat_stop();
    // SDL is down now: a later video_init_ex starts it again.
    g_video.sdl_started = false;
    MEM_FREE(g_video.stats.layer_quads);
    MEM_FREE(g_video.stats.layer_lines);
    g_video.stats.layer_quads = g_video.stats.layer_lines = nullptr;
    // The OpenGL textures went with the context.
    release_held(false);
    HandleTable<Texture>& t = g_video.textures;
    TexHandle h;
    for (uint32_t i = 0; i < t.slot_count(); ++i) {
        if (!t.live_at(i, &h)) continue;
        if (!g_video.has_shape_tex || h != g_video.shape_tex)
            log_warning("Texture %s still unfreed!", t.items[i].name ? t.items[i].name : "(created)");
        MEM_FREE(t.items[i].name);
    }
    t.close();
    g_video.held.free();
    g_video.has_shape_tex = false;
    g_video.scratch.free();
    free_layers(&g_video.screen);
    g_video.passes.free();
    for (uint32_t i = 0; i < 2; ++i) {
        g_video.gl_targets[i].free();
        g_video.programs[i].free();
        g_video.verts[i].free();
        g_video.points[i].free();
        g_video.cmds[i].free();
    }
    MEM_FREE(g_video.screenshot);
    g_video.screenshot = nullptr;
    g_video.open = false;
    log_info("Video closed");
}

bool video_is_open() { return g_video.open; }

bool video_set_fullscreen(bool on) { return g_video.open && plat_window_set_fullscreen(on); }

void video_set_resizable(bool on) {
    if (g_video.open) plat_window_set_resizable(on);
}

void video_set_scale_mode(ScaleMode mode) {
    g_video.scale_mode = mode;
    if (g_video.open) follow_window(true);
}

void video_set_alt_enter(bool on) {
    g_video.alt_enter = on;
    if (g_video.open) system_set_fullscreen_key(on ? toggle_fullscreen : nullptr);
}

void video_window_size(uint32_t* width, uint32_t* height) { plat_window_size(width, height); }

bool video_set_vsync(bool on) {
    g_video.vsync = on;
    return g_video.open && render_set_vsync(on && system_frames_paced());
}

void video_clear_color(Color c) {
    g_video.clear_color = c;
    if (g_video.open) render_clear_color(c);
}

uint32_t video_get_frame() { return g_video.frame; }
const VideoStats* video_stats() { return &g_video.stats; }
double video_present_us() { return g_video.present_us; }
double video_swap_us() { return render_swap_us(); }
double video_draw_us() { return render_draw_us(); }

void video_set_blendmode(uint32_t layer, BlendMode mode) { g_video.target->layers[layer].blend = mode; }
void video_set_transform(uint32_t layer, const float* matrix) {
    Layer& l = g_video.target->layers[layer];
    l.transformed = matrix != nullptr;
    if (matrix) memcpy(l.transform, matrix, sizeof l.transform);
}
void video_set_layer_shader(uint32_t layer, ShaderHandle shader) { g_video.target->layers[layer].shader = shader; }

VideoTarget* video_target_new(uint32_t fbo, uint32_t width, uint32_t height, TexHandle tex) {
    VideoTarget* t = static_cast<VideoTarget*>(MEM_CALLOC(1, sizeof(VideoTarget)));
    t->gl = RenderTarget{fbo, width, height, 0};
    t->tex = tex;
    return t;
}

void video_target_free(VideoTarget* t) {
    if (!t) return;
    if (g_video.target == t) g_video.target = &g_video.screen;
    free_layers(t);
    MEM_FREE(t);
}

void video_target_clear_color(VideoTarget* t, Color c) { t->gl.clear = c; }

void video_set_target(VideoTarget* t) {
    if (!t) t = &g_video.screen;
    g_video.target = t;
    if (t == &g_video.screen || t->pass_frame == g_video.frame + 1) return;
    t->pass_frame = g_video.frame + 1;
    if (!g_video.passes.created()) g_video.passes.create(8);
    *g_video.passes.append() = t;
}

VideoTarget* video_target() { return g_video.target == &g_video.screen ? nullptr : g_video.target; }

void video_input_scale(float* sx, float* sy) {
    *sx = g_video.scale_x;
    *sy = g_video.scale_y;
}

void video_screenshot(const char* path) {
    MEM_FREE(g_video.screenshot);
    g_video.screenshot = path ? STRCLONE(path) : nullptr;
}

void video_draw_rect_rotated(TexHandle tex, uint32_t layer, const Rect* source, const Rect* dest, Color tint,
                             float angle) {
    Texture* tp = slot_of(tex);
    if (!tp) return;
    Texture& t = *tp;
    if (tex == g_video.target->tex) {
        log_warning("A canvas cannot be drawn into itself: the quad is left out");
        return;
    }
    t.queued = g_video.frame + 1;
    float w = (float)t.width, h = (float)t.height, s = t.scale;
    Rect src = source ? *source : Rect{0.0f, 0.0f, w, h};
    Rect dst = *dest;
    if (dst.right == 0.0f && dst.bottom == 0.0f) {
        dst.right = dst.left + (src.right - src.left);
        dst.bottom = dst.top + (src.bottom - src.top);
    }
    Layer& l = g_video.target->layers[layer];
    if (!l.quads.created()) l.quads.create(32);
    QuadItem* q = l.quads.append();
    q->tex = tex;
    q->uv_left = src.left / (w * s);
    q->uv_top = src.top / (h * s);
    q->uv_right = src.right / (w * s);
    q->uv_bottom = src.bottom / (h * s);
    q->dst_left = dst.left;
    q->dst_top = dst.top;
    q->dst_right = dst.right;
    q->dst_bottom = dst.bottom;
    q->tint = tint;
    q->angle = angle;
}

void video_draw_rect(TexHandle tex, uint32_t layer, const Rect* source, const Rect* dest, Color tint) {
    video_draw_rect_rotated(tex, layer, source, dest, tint, 0.0f);
}

void video_draw_line(uint32_t layer, const Vec2* start, const Vec2* end, Color color) {
    if (!g_video.open) return;  // the queue exists only while the window does
    Layer& l = g_video.target->layers[layer];
    if (!l.lines.created()) l.lines.create(32);
    LineItem* li = l.lines.append();
    *li = LineItem{start->x, start->y, end->x, end->y, color};
}

bool video_sort_quads(QuadItem* items, uint32_t count, QuadItem* scratch) {
    if (count < 3) return false;
    if (count <= 8) {
        // Stable insertion sort by the handle's slot.
        for (uint32_t i = 1; i < count; ++i) {
            QuadItem v = items[i];
            uint32_t j = i;
            while (j > 0 && tex_slot(items[j - 1].tex) > tex_slot(v.tex)) {
                items[j] = items[j - 1];
                --j;
            }
            items[j] = v;
        }
        return true;
    }
    // Stable counting sort on the handle's low byte. It is skipped when
    // few distinct bytes occur, or when every run is already its own
    // byte value's only run (distinct bytes == changes between neighbours).
    uint32_t counts[256] = {};
    uint32_t distinct = 0, changes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t b = (uint32_t)(items[i].tex & 0xFF);
        if (counts[b]++ == 0) ++distinct;
        if (i > 0 && items[i].tex != items[i - 1].tex) ++changes;
    }
    if (distinct < 3 || distinct == changes) return false;
    uint32_t start[256];
    uint32_t sum = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        start[b] = sum;
        sum += counts[b];
    }
    for (uint32_t i = 0; i < count; ++i) scratch[start[items[i].tex & 0xFF]++] = items[i];
    memcpy(items, scratch, sizeof(QuadItem) * count);
    return true;
}

namespace {

// Corners of a quad after its rotation about the centre and the layer's
// transform, written as four vertices.
inline void emit_quad(const QuadItem& q, const float* m, RenderVertex* out) {
    float xs[4] = {q.dst_left, q.dst_right, q.dst_right, q.dst_left};
    float ys[4] = {q.dst_top, q.dst_top, q.dst_bottom, q.dst_bottom};
    if (q.angle != 0.0f) {
        float cx = (q.dst_left + q.dst_right) / 2.0f, cy = (q.dst_top + q.dst_bottom) / 2.0f;
        float c = cosf(q.angle), s = sinf(q.angle);
        for (int k = 0; k < 4; ++k) {
            float dx = xs[k] - cx, dy = ys[k] - cy;
            xs[k] = dx * c - dy * s + cx;
            ys[k] = dy * c + dx * s + cy;
        }
    }
    if (m) {
        for (int k = 0; k < 4; ++k) {
            float x = xs[k], y = ys[k];
            xs[k] = m[0] * x + m[1] * y + m[2];
            ys[k] = m[3] * x + m[4] * y + m[5];
        }
    }
    out[0] = RenderVertex{xs[0], ys[0], q.uv_left, q.uv_top, q.tint};
    out[1] = RenderVertex{xs[1], ys[1], q.uv_right, q.uv_top, q.tint};
    out[2] = RenderVertex{xs[2], ys[2], q.uv_right, q.uv_bottom, q.tint};
    out[3] = RenderVertex{xs[3], ys[3], q.uv_left, q.uv_bottom, q.tint};
}

inline void emit_line(const LineItem& li, const float* m, RenderVertex* out) {
    float x1 = li.x1, y1 = li.y1, x2 = li.x2, y2 = li.y2;
    if (m) {
        x1 = m[0] * li.x1 + m[1] * li.y1 + m[2];
        y1 = m[3] * li.x1 + m[4] * li.y1 + m[5];
        x2 = m[0] * li.x2 + m[1] * li.y2 + m[2];
        y2 = m[3] * li.x2 + m[4] * li.y2 + m[5];
    }
    out[0] = RenderVertex{x1, y1, 0.0f, 0.0f, li.color};
    out[1] = RenderVertex{x2, y2, 0.0f, 0.0f, li.color};
}

// Quads drawn as points instead of two triangles each: a point is
// one vertex and one primitive, but its fragments fill the quad's bounding
// square. Runs of at least POINT_RUN quads in a row of one batch, each at
// most POINT_MAX_PX window pixels across, become points when their squares
// are small on average (the renderer's work per quad is the cost there) or
// fill at most POINT_FILL times the quads' own pixels.
constexpr float POINT_MAX_PX = 16.0f;
constexpr float POINT_SMALL_PX = 4.0f;
constexpr float POINT_FILL = 2.0f;
constexpr uint32_t POINT_RUN = 64;

// The longer side of the bounding box of the quad of vertices v (corners
// in order around it) and the quad's area, in window pixels; false when it
// may not be a point: too large, flat, or not wholly on the screen (a
// point whose centre leaves the screen is dropped whole).
bool point_quad(const RenderVertex* v, float sx, float sy, float* side, float* area) {
    // std::min and std::max are one instruction each where fminf and fmaxf
    // are library calls; a NaN corner only keeps the quad from being a point.
    float lx = v[0].x, hx = v[0].x, ly = v[0].y, hy = v[0].y;
    for (int k = 1; k < 4; ++k) {
        lx = std::min(lx, v[k].x);
        hx = std::max(hx, v[k].x);
        ly = std::min(ly, v[k].y);
        hy = std::max(hy, v[k].y);
    }
    if (!(lx >= 0 && ly >= 0 && hx <= (float)g_video.vwidth && hy <= (float)g_video.vheight)) return false;
    *side = std::max((hx - lx) * sx, (hy - ly) * sy);
    float ax = v[1].x - v[0].x, ay = v[1].y - v[0].y, bx = v[3].x - v[0].x, by = v[3].y - v[0].y;
    *area = fabsf(ax * by - ay * bx) * sx * sy;
    return *side <= POINT_MAX_PX && *area > 1e-3f;  // at least a thousandth of a pixel
}

RenderPoint quad_point(const RenderVertex* v) {
    return RenderPoint{v[0].x,        v[0].y,        v[1].x - v[0].x, v[1].y - v[0].y, v[3].x - v[0].x, v[3].y - v[0].y,
                       v[0].u,        v[0].v,        v[1].u - v[0].u, v[3].v - v[0].v, v[0].color};
}

}  // namespace

void video_present() {
    // Without a window there is nothing to draw or present.
    if (!g_video.open) {
        log_warning("video_present called while the video system is closed");
        return;
    }
    double t0 = clock_us();
    follow_window();
    VideoStats& st = g_video.stats;
    st.frame = g_video.frame + 1;
    st.active_textures = g_video.textures.slot_count();
    st.sorted_layers = st.draw_calls = st.quads = st.lines = st.texture_switches = st.point_quads = 0;

    // The frame's passes: the canvases in the order they were targeted,
    // then the screen.
    VideoTarget* const* canvases = g_video.passes.data();
    const uint32_t pass_count = g_video.passes.count() + 1;
    auto pass = [&](uint32_t p) { return p + 1 < pass_count ? canvases[p] : &g_video.screen; };

    // Sort each layer, then write the whole frame's vertices into one
    // array: every layer's quads first (quad i of the frame at vertex 4i,
    // which the shared index buffer expects), then every layer's lines.
    uint32_t total_quads = 0, total_lines = 0;
    for (uint32_t p = 0; p < pass_count; ++p)
        for (uint32_t i = 0; i < LAYER_COUNT; ++i) {
            Layer& l = pass(p)->layers[i];
            uint32_t n = l.quads.count();
            if (p + 1 == pass_count) {
                st.layer_quads[i] = n;
                st.layer_lines[i] = l.lines.count();
            }
            if (n >= 3) {
                st.sorted_layers++;
                if (n > 8 && g_video.scratch.room() < n) {
                    uint32_t twice = g_video.scratch.room() * 2;
                    g_video.scratch.reserve(n > twice ? n : twice);
                }
                video_sort_quads(l.quads.data(), n, g_video.scratch.data());
            }
            total_quads += n;
            total_lines += l.lines.count();
        }
    uint32_t total_verts = total_quads * 4 + total_lines * 2;
    Array<RenderVertex>& verts = g_video.verts[g_video.frame & 1];
    Array<RenderCmd>& cmds = g_video.cmds[g_video.frame & 1];
    verts.reserve(total_verts ? total_verts : 1);
    Array<RenderPoint>& points = g_video.points[g_video.frame & 1];
    if (!cmds.created()) cmds.create(64);
    if (!points.created()) points.create(64);
    cmds.clear();
    points.clear();
    RenderVertex* quad_out = verts.data();
    RenderVertex* line_out = quad_out + (size_t)total_quads * 4;
    for (uint32_t p = 0; p < pass_count; ++p)
        for (Layer& l : pass(p)->layers) {
            const float* m = l.transformed ? l.transform : nullptr;
            for (uint32_t i = 0; i < l.quads.count(); ++i, quad_out += 4) emit_quad(l.quads.data()[i], m, quad_out);
            for (uint32_t i = 0; i < l.lines.count(); ++i, line_out += 2) emit_line(l.lines.data()[i], m, line_out);
        }

    auto command = [&](RenderOp op, uint32_t a, uint32_t b) { *cmds.append() = RenderCmd{op, a, b}; };
    const Texture* texes = g_video.textures.items;
    TexHandle current = ~(TexHandle)0;
    // Batches are runs of quads of one texture and one blend mode, which
    // lie next to each other in the vertex array: a batch stays open from
    // one layer to the next unless the texture or the blend mode changes
    // or the layer draws lines (they go over its quads and under the next
    // layer's). A new texture closes the open batch and binds.
    uint32_t quad_base = 0, line_base = total_quads * 4;
    uint32_t open_first = 0, open_count = 0;
    // Points are drawn on the screen with the engine's own program.
    bool points_drawn = false;
    // A batch is drawn as triangles, except its runs of small quads, which
    // become points (each run its own call).
    auto quads_call = [&](uint32_t first, uint32_t count) {
        if (!count) return;
        command(RENDER_QUADS, first, count);
        st.draw_calls++;
    };
    auto close_batch = [&]() {
        if (!open_count) return;
        uint32_t end = open_first + open_count, from = open_first;
        const RenderVertex* v = verts.data();
        const float sx = (float)g_video.view.w / (float)g_video.vwidth;
        const float sy = (float)g_video.view.h / (float)g_video.vheight;
        for (uint32_t q = open_first; points_drawn && q < end;) {
            float side, area, sides = 0, squares = 0, areas = 0;
            uint32_t run_end = q;
            while (run_end < end && point_quad(v + 4 * (size_t)run_end, sx, sy, &side, &area)) {
                sides += side;
                squares += (side + 0.5f) * (side + 0.5f);  // the point as drawn: about the side, give or take a pixel
                areas += area;
                ++run_end;
            }
            uint32_t n = run_end - q;
            if (n == 0) {
                ++q;
                continue;
            }
            if (n >= POINT_RUN && (sides <= POINT_SMALL_PX * (float)n || squares <= POINT_FILL * areas)) {
                quads_call(from, q - from);
                points.reserve(points.count() + n);
                command(RENDER_POINTS, points.count(), n);
                for (uint32_t k = q; k < run_end; ++k) *points.append() = quad_point(v + 4 * (size_t)k);
                st.draw_calls++;
                st.point_quads += n;
                from = run_end;
            }
            q = run_end;
        }
        quads_call(from, end - from);
        open_count = 0;
    };
    Array<RenderTarget>& gl_targets = g_video.gl_targets[g_video.frame & 1];
    Array<RenderProgram>& programs = g_video.programs[g_video.frame & 1];
    gl_targets.reserve(pass_count);
    gl_targets.clear();
    programs.reserve(8);
    programs.clear();
    *programs.append() = RenderProgram{0, -1, -1, {}};
    for (uint32_t p = 0; p < pass_count; ++p) {
        VideoTarget* target = pass(p);
        bool screen = target == &g_video.screen;
        // Each target starts with the engine's program: a shader's
        // target_size is the target's own.
        ShaderHandle current_shader = 0;
        if (pass_count > 1) {
            close_batch();
            *gl_targets.append() = screen ? RenderTarget{0, g_video.view.w, g_video.view.h, 0} : target->gl;
            command(RENDER_TARGET, gl_targets.count() - 1, 0);
            command(RENDER_PROGRAM, 0, 0);
        }
        for (Layer& l : target->layers) {
            uint32_t nq = l.quads.count(), nl = l.lines.count();
            if (nq && l.blend != g_video.current_blend) {
                close_batch();
                command(RENDER_BLEND, l.blend, 0);
                g_video.current_blend = l.blend;
            }
            if (nq && l.shader != current_shader) {
                close_batch();
                RenderProgram rp{0, -1, -1, {}};
                current_shader = shader_render_program(l.shader, &rp) ? l.shader : 0;
                if (current_shader) *programs.append() = rp;
                command(RENDER_PROGRAM, current_shader ? programs.count() - 1 : 0, 0);
            }
            points_drawn = screen && !current_shader && render_has_points();
            for (uint32_t i = 0; i < nq; ++i) {
                TexHandle t = l.quads.data()[i].tex;
                if (t != current) {
                    close_batch();
                    command(RENDER_BIND, texes[tex_slot(t)].gl_name, 0);
                    st.texture_switches++;
                    current = t;
                }
                if (!open_count) open_first = quad_base + i;
                open_count++;
            }
            if (nl) {
                close_batch();
                command(RENDER_LINES, line_base, nl);
            }
            st.draw_calls++;  // the layer's line step counts whether it draws or not
            st.quads += nq;
            st.lines += nl;
            quad_base += nq;
            line_base += nl * 2;
        }
    }
    close_batch();

    // The drawing thread draws and swaps the frame while the game goes on
    // (render_frame waits for the frame before). A screenshot waits for its
    // pixels.
    RenderFrame f{verts.data(), total_verts,  points.data(),  points.count(), cmds.data(),
                  cmds.count(),  nullptr,      g_video.width, g_video.height};
    f.targets = gl_targets.data();
    f.target_count = gl_targets.count();
    f.programs = programs.data();
    f.program_count = programs.count();
    f.time = time_s();
    uint8_t* shot = nullptr;
    if (g_video.screenshot) {
        size_t bytes = (size_t)g_video.width * g_video.height * 4;
        f.pixels = shot = static_cast<uint8_t*>(MEM_ALLOC(bytes ? bytes : 1));
    }
    render_frame(&f);
    release_held(true);
    if (shot) {
        render_finish();
        write_screenshot(shot);
    }
    g_video.frame++;
    for (uint32_t p = 0; p < pass_count; ++p) {
        for (Layer& l : pass(p)->layers) {
            l.quads.clear();
            l.lines.clear();
        }
    }
    g_video.passes.clear();
    // The frame is handed over: what it still drew may go now.
    canvas_frame_drawn();
    g_video.present_us = clock_us() - t0;
}

TexHandle tex_load(const char* path) { return tex_load_filter(path, nullptr); }

TexHandle tex_load_filter(const char* path, TexFilterFn filter) {
    uint32_t t0 = plat_ticks_ms();
    uint32_t w = 0, h = 0;
    uint8_t format = 0;
    bool dig = false;
    // Before the window exists the file is still read, so a wrong path is
    // reported as such rather than as a call made too early.
    if (!g_video.open) image_free(image_load(path, &w, &h, &format, &dig));
    if (TexHandle loaded = find_loaded(path)) return loaded;
    uint8_t* px = image_load(path, &w, &h, &format, &dig);
    if (!px) fatal_error("%s: the image file could not be decoded (damaged, or not an image)", path);
    if (const char* why = texture_fault(w, h, format, dig)) fatal_error("%s: %s", path, why);
    if (filter && px) filter(px, w, h);
    uint32_t gl_name = make_gl_texture(w, h, px);
    image_free(px);
    TexHandle handle =
        add_texture(Texture{STRCLONE(path), 1, w, h, gl_name, 1.0f, filter, fs_dev() ? file_change_stamp(path) : 0, 0});
    log_info("Loaded texture from file %s in %ums", path, plat_ticks_ms() - t0);
    return handle;
}

TexHandle tex_create(uint32_t width, uint32_t height) {
    find_loaded(nullptr);
    uint32_t max = render_max_tex_size();
    if (width > max || height > max) fatal_error("Can't create texture so large!");
    if (!is_pow2(width) || !is_pow2(height)) fatal_error("Texture dimensions must be power of 2");
    uint32_t gl_name = make_gl_texture(width, height, nullptr);
    return add_texture(Texture{nullptr, 1, width, height, gl_name, 1.0f, nullptr, 0, 0});
}

TexHandle tex_create_canvas(uint32_t width, uint32_t height, uint32_t* gl_name, const char* name) {
    find_loaded(nullptr);
    *gl_name = make_gl_texture(width, height, nullptr);
    Texture t{name ? STRCLONE(name) : nullptr, 1, width, height, *gl_name, 1.0f, nullptr, 0, 0};
    t.canvas = true;
    return add_texture(t);
}

bool tex_is_loaded(const char* path) {
    const HandleTable<Texture>& t = g_video.textures;
    TexHandle h;
    for (uint32_t i = 0; g_video.open && i < t.slot_count(); ++i)
        if (t.live_at(i, &h) && t.items[i].name && strcmp(t.items[i].name, path) == 0) return true;
    return false;
}

uint32_t tex_gl_name(TexHandle tex) {
    // Quietly: a shader may keep a texture uniform after the texture went,
    // and it is asked at every present.
    const Texture* t = g_video.textures.get(tex);
    return t ? t->gl_name : 0;
}

void tex_blit(TexHandle tex, const void* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (const Texture* t = slot_of(tex)) render_tex_blit(t->gl_name, pixels, x, y, w, h);
}

void tex_size(TexHandle tex, uint32_t* width, uint32_t* height) {
    const Texture* t = slot_of(tex);
    *width = t ? t->width : 0;
    *height = t ? t->height : 0;
}

void tex_scale(TexHandle tex, float scale) {
    if (Texture* t = slot_of(tex)) t->scale = scale;
}

void tex_free(TexHandle tex) {
    Texture* tp = slot_of(tex);
    if (!tp) return;
    Texture& t = *tp;
    if (t.refs-- != 1) return;
    // A texture that quads of the frame being built still draw stays until
    // that frame is handed over; its handle is stale at once.
    bool queued = t.queued == g_video.frame + 1;
    g_video.textures.remove(tex, queued);
    if (queued) {
        if (!g_video.held.created()) g_video.held.create(8);
        *g_video.held.append() = tex_slot(tex);
        return;
    }
    render_tex_delete(t.gl_name);
    MEM_FREE(t.name);
}

HandleState tex_state(TexHandle tex) { return g_video.textures.state(tex); }

void tex_reload_changed() {
    HandleTable<Texture>& t = g_video.textures;
    TexHandle h;
    for (uint32_t i = 0; i < t.slot_count(); ++i) {
        Texture& tx = t.items[i];
        if (t.live_at(i, &h) && tx.name && !tx.canvas && file_changed(tx.name, &tx.stamp)) reload_texture(tx);
    }
}
