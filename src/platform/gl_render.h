// The OpenGL side of the video system: fixed-function state, textures and
// vertex-array submission, on a drawing thread of its own. Only this module
// talks to OpenGL.
#pragma once
#include <cstdint>

#include "base/types.h"

// One vertex of a quad or line: position in virtual units, texture
// coordinates, and the packed RGBA colour (its bytes are red, green, blue,
// alpha in memory, which is what the colour array reads).
struct RenderVertex {
    float x, y, u, v;
    Color color;
};

// A quad drawn as one point: corner (x, y) and the two edges a and
// b from it (the quad is the parallelogram they span), the texture
// coordinates at the corner and their change along a (du) and b (dv).
struct RenderPoint {
    float x, y, ax, ay, bx, by, u, v, du, dv;
    Color color;
};

// Drawing commands of a frame, in order. BLEND a: 0 normal, 1 add,
// 2 multiply. BIND a: an OpenGL texture name. QUADS a, b: quads a ..
// a+b-1 of the frame's vertices (quad i at vertices 4i to 4i+3) in one
// call. LINES a, b: b lines (2 vertices each, from vertex a) untextured.
// POINTS a, b: the frame's points a .. a+b-1 in one call.
enum RenderOp : uint32_t { RENDER_BLEND, RENDER_BIND, RENDER_QUADS, RENDER_LINES, RENDER_POINTS };
struct RenderCmd {
    RenderOp op;
    uint32_t a, b;
};

// A whole frame: cleared, its vertices uploaded at once, its commands
// run, then swapped to the screen. With pixels set, the drawn frame is
// read into them (width x height RGBA, top row first) before the swap.
struct RenderFrame {
    const RenderVertex* verts;
    uint32_t vert_count;
    const RenderPoint* points;
    uint32_t point_count;
    const RenderCmd* cmds;
    uint32_t cmd_count;
    uint8_t* pixels;
    uint32_t width, height;
};

// Every OpenGL call runs on one drawing thread, which owns the window's
// context from render_setup to render_shutdown (both called on the thread
// that opened the window; the context is current there before and after).
// Requests run on it in the order they are made: those with an answer wait
// for it, the others are queued and the caller goes on. When the thread
// cannot be started, every request runs on the caller instead.

// Starts the drawing thread and sets up the viewport of the window size,
// an orthographic projection of the virtual size (origin top-left, y
// down), texturing and blending.
void render_setup(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight);
void render_clear_color(Color c);
// Where the virtual area is drawn: the drawable's size in pixels and the
// rectangle of it the virtual area fills (x, y from the top left). The rest
// is cleared black and never drawn into. Frames queued after it use it.
struct RenderViewport {
    uint32_t width, height;
    int32_t x, y;
    uint32_t w, h;
};
void render_set_viewport(const RenderViewport& v);
// Whether RENDER_POINTS can be drawn (after render_setup): it needs shaders.
bool render_has_points();

// Creates a texture of RGBA pixels (null: contents undefined) and waits
// for it. Returns the OpenGL name; *gl_error receives the OpenGL error
// code (0 when fine).
uint32_t render_tex_create(uint32_t width, uint32_t height, const void* pixels, bool nearest, uint32_t* gl_error);
void render_tex_delete(uint32_t name);
// Copies the pixels, so the caller's may go at once.
void render_tex_blit(uint32_t name, const void* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// The largest texture side the driver takes (asked once, at render_setup).
uint32_t render_max_tex_size();

// Hands the frame to the drawing thread, then waits until the frame before
// is drawn and on the screen: the frame's pixels are drawn while the caller
// works on the next one. The arrays frame points to must stay as they are
// until the next render_frame or render_finish returns (so a caller
// alternates two sets); the RenderFrame itself is copied.
void render_frame(const RenderFrame* frame);
// Has the swap wait for the display or not (plat_set_vsync, on the drawing
// thread); returns whether it now waits.
bool render_set_vsync(bool on);
// Waits until everything asked so far is done (a frame drawn and swapped).
void render_finish();
// The last drawn frame's time on the drawing thread (clear to swap) and
// of its swap alone (waiting for its pixels included), in microseconds.
double render_draw_us();
double render_swap_us();

// Releases the buffers and the index storage, stops the drawing thread and
// makes the context current on the caller again (at video close).
void render_shutdown();

// For the error screen, when a run ends on the thread that opened the
// window: stops the drawing thread (waiting a few seconds at most for what
// it is doing) and makes the context current on the caller. False when
// the thread did not stop in time or the context cannot be had.
bool render_take_context();
