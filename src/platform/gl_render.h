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

// Drawing commands of a frame, in order. BLEND a: a BlendMode (0 normal,
// 1 add, 2 multiply, 3 screen, 4 premultiplied). BIND a: an OpenGL texture name. QUADS a, b: quads a ..
// a+b-1 of the frame's vertices (quad i at vertices 4i to 4i+3) in one
// call. LINES a, b: b lines (2 vertices each, from vertex a) untextured.
// POINTS a, b: the frame's points a .. a+b-1 in one call.
// TARGET a: the frame's target a from now on (see RenderTarget).
// PROGRAM a: the frame's program a draws the quads from now on (see
// RenderProgram); lines and points keep their own programs.
enum RenderOp : uint32_t {
    RENDER_BLEND,
    RENDER_BIND,
    RENDER_QUADS,
    RENDER_LINES,
    RENDER_POINTS,
    RENDER_TARGET,
    RENDER_PROGRAM
};
struct RenderCmd {
    RenderOp op;
    uint32_t a, b;
};

// A target of the frame. A framebuffer (fbo not 0) is bound with a
// viewport of its size and a projection of width x height units, y down
// and row 0 at the texture's first row, then cleared to clear. fbo 0 is
// the window again: its own viewport and projection, not cleared again
// (the frame starts with the window cleared).
struct RenderTarget {
    uint32_t fbo;
    uint32_t width, height;  // pixels; the program uniform target_size
    Color clear;
};

// Texture units: 0 holds the quads' texture, 1 to RENDER_UNITS - 1 the
// texture uniforms of a program.
constexpr uint32_t RENDER_UNITS = 8;

// A program of the frame: 0 the engine's own, else a program of
// render_program_create, with the locations of its time and target_size
// uniforms (-1: not used) and the OpenGL textures bound to units 1 and up
// while it draws (0: none).
struct RenderProgram {
    uint32_t program;
    int32_t time_loc, size_loc;
    uint32_t textures[RENDER_UNITS];
};

// A whole frame: cleared, its vertices uploaded at once, its commands
// run, then swapped to the screen. With pixels set, the drawn frame is
// read into them (width x height RGBA, top row first) before the swap.
// time is the value of the programs' time uniform.
struct RenderFrame {
    const RenderVertex* verts;
    uint32_t vert_count;
    const RenderPoint* points;
    uint32_t point_count;
    const RenderCmd* cmds;
    uint32_t cmd_count;
    uint8_t* pixels;
    uint32_t width, height;
    const RenderTarget* targets = nullptr;
    uint32_t target_count = 0;
    const RenderProgram* programs = nullptr;
    uint32_t program_count = 0;
    float time = 0.0f;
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

// Framebuffers (canvases): whether the driver has them (after
// render_setup); one drawing into the OpenGL texture tex, or 0 when the
// driver refuses it (*status: the framebuffer status it answered); its
// deletion; and its pixels as the frames drawn so far left them (width x
// height RGBA, the texture's first row first), waiting for them.
bool render_has_targets();
uint32_t render_target_create(uint32_t tex, uint32_t* status);
void render_target_delete(uint32_t fbo);
void render_target_read(uint32_t fbo, uint32_t width, uint32_t height, uint8_t* out);

// Fragment programs (shaders): whether the driver has them; one made of
// the engine's vertex stage and the fragment source, or 0 with the
// driver's compile or link log in *log (MEM_ALLOC'd text, the caller
// frees it). The vertex stage gives the fragment stage `varying vec2 uv`
// (texture coordinate) and `varying vec4 col` (vertex colour); the quads'
// texture is `uniform sampler2D tex` on unit 0.
bool render_has_programs();
uint32_t render_program_create(const char* fragment, char** log);
void render_program_delete(uint32_t program);
// The active uniforms of a program, at most max of them; names longer
// than RENDER_UNIFORM_NAME - 1 bytes are cut.
enum RenderUniformType : uint32_t {
    RENDER_U_FLOAT,
    RENDER_U_VEC2,
    RENDER_U_VEC3,
    RENDER_U_VEC4,
    RENDER_U_SAMPLER,
    RENDER_U_OTHER
};
constexpr uint32_t RENDER_UNIFORM_NAME = 64;
struct RenderUniform {
    char name[RENDER_UNIFORM_NAME];  // an array's name without its "[0]"
    int32_t location;
    RenderUniformType type;
    uint32_t size;  // elements (1 unless an array)
};
uint32_t render_program_uniforms(uint32_t program, RenderUniform* out, uint32_t max);
// Sets a uniform of a program, in order with the frames: count elements
// of components floats each (copied), or a sampler's unit (values null).
void render_program_set(uint32_t program, int32_t location, uint32_t components, uint32_t count, const float* values,
                        int32_t unit = 0);

// Releases the buffers and the index storage, stops the drawing thread and
// makes the context current on the caller again (at video close).
void render_shutdown();

// For the error screen, when a run ends on the thread that opened the
// window: stops the drawing thread (waiting a few seconds at most for what
// it is doing) and makes the context current on the caller. False when
// the thread did not stop in time or the context cannot be had.
bool render_take_context();
