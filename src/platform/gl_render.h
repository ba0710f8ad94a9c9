// The OpenGL side of the video system: fixed-function state, textures and
// vertex-array submission. Only this module talks to OpenGL.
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

// Viewport of the window size, orthographic projection of the virtual
// size (origin top-left, y down), texturing and blending on.
void render_setup(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight);
void render_clear_color(Color c);
void render_clear();

// Creates a texture of RGBA pixels (null: contents undefined). Returns the
// OpenGL name; *gl_error receives the OpenGL error code (0 when fine).
uint32_t render_tex_create(uint32_t width, uint32_t height, const void* pixels, bool nearest, uint32_t* gl_error);
void render_tex_delete(uint32_t name);
void render_tex_blit(uint32_t name, const void* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
uint32_t render_max_tex_size();

// 0 normal, 1 add, 2 multiply.
void render_blend(uint32_t mode);
void render_bind(uint32_t name);
// Hands the frame's vertices to OpenGL (one upload per frame): quad i of
// the frame at vertices 4i to 4i+3, lines after the quads.
void render_upload(const RenderVertex* v, uint32_t count);
// Draws quads first .. first+count-1 of the uploaded vertices in one call.
void render_quads(uint32_t first, uint32_t count);
// Draws count lines (2 vertices each, from vertex first) untextured, in one call.
void render_lines(uint32_t first, uint32_t count);
// Sends the queued drawing commands on without waiting for them.
void render_flush();
// Reads the back buffer (width x height RGBA), top row first.
void render_read_pixels(uint32_t width, uint32_t height, uint8_t* out);
// Releases the index storage (at video close).
void render_shutdown();
