// The video system: window, texture table and the layered render queue.
// Everything drawn during a frame is queued as textured quads and coloured
// lines in one of 16 layers; video_present sorts each layer by texture,
// writes the layers 0 to 15 with their blend modes and transforms as one
// frame for the drawing thread (which draws and swaps it) and empties the
// queue (keeping its storage).
#pragma once
#include <cstdint>

#include "base/handle.h"
#include "base/types.h"

// A texture: a handle of the texture table (base/handle.h). Once the
// texture is given back, or the video system closed, its handles name no
// texture (a warning, nothing drawn), whatever takes the slot later. A
// texture given back while quads of the frame being built use it is drawn
// in that frame; its slot and OpenGL texture go once the frame is handed
// to the drawing thread.
typedef Handle TexHandle;
inline uint32_t tex_slot(TexHandle tex) { return handle_slot(tex); }

// How a layer's quads meet what is below (s the quad's colour, a its
// alpha, d the target's): normal s*a + d*(1-a); add s*a + d; multiply s*d;
// screen s + d*(1-s); premultiplied s + d*(1-a), for colours already
// multiplied by their alpha (a canvas drawn over a transparent clear).
enum BlendMode : uint32_t { BM_NORMAL = 0, BM_ADD = 1, BM_MULTIPLY = 2, BM_SCREEN = 3, BM_PREMULTIPLIED = 4 };

struct QuadItem {
    TexHandle tex;  // texture; its slot is the sort key
    float uv_left, uv_top, uv_right, uv_bottom;
    float dst_left, dst_top, dst_right, dst_bottom;
    Color tint;
    float angle;  // radians about the destination's centre
};

struct LineItem {
    float x1, y1, x2, y2;
    Color color;
};

struct VideoStats {
    uint32_t frame;            // number of the frame being presented
    uint32_t active_textures;  // slots in the texture table, used or not
    uint32_t sorted_layers;    // layers with 3 or more quads
    uint32_t draw_calls;       // closed quad batches + one per layer
    uint32_t quads;
    uint32_t lines;
    uint32_t texture_switches;
    uint32_t point_quads;   // quads drawn as points (long runs of small quads)
    uint32_t layer_count;   // 16
    uint32_t* layer_quads;  // queued per layer this frame
    uint32_t* layer_lines;
};

void video_native_resolution(uint32_t* width, uint32_t* height);
void video_init(uint32_t width, uint32_t height, const char* title);
void video_init_ex(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight, const char* title,
                   bool fullscreen);
// As video_init_ex, with nearest filtering for every texture made later.
void video_init_exr(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight, const char* title,
                    bool fullscreen);
void video_close();
bool video_is_open();
void video_clear_color(Color c);
// Vsync: the swap waits for the display (on by default); kept across
// windows. Off, or where the driver has none, the engine paces the frames
// itself. Returns whether the swap waits now (false while the window is
// closed, and while fixed-time frames run back to back).
bool video_set_vsync(bool on);
void video_present();
uint32_t video_get_frame();
const VideoStats* video_stats();
// Microseconds the last video_present took: sorting, writing the frame's
// vertices and commands, and waiting for the frame before to be drawn.
double video_present_us();
// Microseconds the drawing thread took for the last drawn frame (clear to
// swap), and for its swap alone (waiting for its pixels included).
double video_draw_us();
double video_swap_us();
// The blend mode, transform and shader of a layer of the current target
// (see video_set_target): each target has 16 layers of its own.
void video_set_blendmode(uint32_t layer, BlendMode mode);
// The layer keeps a copy of the six floats (null: no transform).
void video_set_transform(uint32_t layer, const float* matrix);
void video_draw_rect_rotated(TexHandle tex, uint32_t layer, const Rect* source, const Rect* dest, Color tint,
                             float angle);
void video_draw_rect(TexHandle tex, uint32_t layer, const Rect* source, const Rect* dest, Color tint);
void video_draw_line(uint32_t layer, const Vec2* start, const Vec2* end, Color color);
// Filled shapes in a colour, queued as quads of the engine's own shape
// texture (made on first use, freed with the window), so they sort, batch,
// blend and transform with the layer like any other quad. Nothing is
// queued while the video system is closed.
void video_fill_rect(uint32_t layer, const Rect* dest, Color color, float angle = 0.0f);
void video_fill_circle(uint32_t layer, const Vec2* centre, float radius, Color color);
// How the virtual area fills the window: as large as fits with black bars
// left over (fit, the default), the same by whole multiples where the
// window is large enough (integer), or all of it, out of proportion
// (stretch). Mouse and touch positions follow the same mapping.
enum ScaleMode : uint32_t { SCALE_FIT, SCALE_INTEGER, SCALE_STRETCH };
void video_set_scale_mode(ScaleMode mode);
// Desktop fullscreen at run time; off gives the window back its size and
// place. False without a window or when SDL refuses.
bool video_set_fullscreen(bool on);
void video_set_resizable(bool on);
// Whether Alt+Enter toggles fullscreen (on by default, kept across windows).
void video_set_alt_enter(bool on);
// The window's size now, in window units (0 x 0 without one).
void video_window_size(uint32_t* width, uint32_t* height);
// A shader (gfx/shader.h) for the layer's quads; 0 or a freed shader: the
// engine's own program.
typedef Handle ShaderHandle;
void video_set_layer_shader(uint32_t layer, ShaderHandle shader);

// Targets: where draws queue. The screen is one; each canvas (gfx/canvas.h)
// has one drawing into its framebuffer, with 16 layers of its own. A
// canvas's target made current for the first time in a frame joins the
// frame's passes: video_present draws them in that order, each cleared to
// its colour first, then the screen, so a canvas drawn on the screen (or
// into a canvas targeted after it) shows what the frame drew into it. A
// quad of a target's own texture queued into it is left out (a warning).
struct VideoTarget;
// A target of width x height pixels (and units) drawing into the
// framebuffer fbo, whose texture is tex. The caller frees it, once no
// frame being built holds it (after the present of the frame that
// targeted it).
VideoTarget* video_target_new(uint32_t fbo, uint32_t width, uint32_t height, TexHandle tex);
// Frees t; the screen becomes the current target if t was.
void video_target_free(VideoTarget* t);
void video_target_clear_color(VideoTarget* t, Color c);
// Draws queue into t from now on (null: the screen).
void video_set_target(VideoTarget* t);
// The current target, null for the screen.
VideoTarget* video_target();

// Input scale factors: virtual units per window unit.
void video_input_scale(float* sx, float* sy);
// The next video_present writes the frame it presents as a PNG file in the
// user folder, under the file name of path.
void video_screenshot(const char* path);

// Called with the decoded RGBA pixels before upload (may change them).
typedef void (*TexFilterFn)(uint8_t* pixels, uint32_t width, uint32_t height);
TexHandle tex_load(const char* path);
TexHandle tex_load_filter(const char* path, TexFilterFn filter);
TexHandle tex_create(uint32_t width, uint32_t height);
// A texture of any size up to render_max_tex_size (the caller checks),
// contents undefined, for a canvas; *gl_name receives its OpenGL name. A
// name (may be null) is the path by which tex_load finds it, as it finds
// a loaded file, so sprite sheets and particle systems naming that path
// draw the canvas; hot reload never reads a file for it.
TexHandle tex_create_canvas(uint32_t width, uint32_t height, uint32_t* gl_name, const char* name = nullptr);
// Whether a texture of the path (a file's or a canvas's name) is loaded.
bool tex_is_loaded(const char* path);
void tex_blit(TexHandle tex, const void* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void tex_size(TexHandle tex, uint32_t* width, uint32_t* height);
// The OpenGL texture of a live handle, else 0 (quietly: a shader asks
// for its texture uniforms at every present, freed ones too).
uint32_t tex_gl_name(TexHandle tex);
void tex_scale(TexHandle tex, float scale);
void tex_free(TexHandle tex);
// What a handle names in the texture table (for the script binding).
HandleState tex_state(TexHandle tex);
// Loads every texture whose file changed on disk since it was loaded again
// into its own handle (hot reload under "-fsdev"); a changed file that is
// no texture any more is logged and the old pixels stay.
void tex_reload_changed();

// The per-layer texture sort, callable without a window: sorts items in
// place (scratch has room for count items). Returns true when the items
// were reordered by the counting sort or the insertion sort ran, false when
// the layer is left in submission order (2 or fewer items, or the counting
// sort's skip rules).
bool video_sort_quads(QuadItem* items, uint32_t count, QuadItem* scratch);
