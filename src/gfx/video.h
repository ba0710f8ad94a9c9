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

enum BlendMode : uint32_t { BM_NORMAL = 0, BM_ADD = 1, BM_MULTIPLY = 2 };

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
void video_set_blendmode(uint32_t layer, BlendMode mode);
// The layer keeps the pointer; the caller keeps the six floats alive.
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
void tex_blit(TexHandle tex, const void* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void tex_size(TexHandle tex, uint32_t* width, uint32_t* height);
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
