// Fixed-function OpenGL with client-side vertex arrays: one draw call per
// batch of quads (as indexed triangles) or lines.
#include "platform/gl_render.h"

#include <GL/gl.h>

#include <cstddef>
#include <cstring>

#include "base/memtrack.h"

namespace {

// Indices 0,1,2, 0,2,3 for every quad, grown when a larger batch comes and
// kept for later frames.
struct QuadIndices {
    uint32_t* idx = nullptr;
    uint32_t quads = 0;
};
QuadIndices g_indices;

void ensure_indices(uint32_t quads) {
    if (quads <= g_indices.quads) return;
    uint32_t room = g_indices.quads ? g_indices.quads : 1024;
    while (room < quads) room *= 2;
    size_t bytes = sizeof(uint32_t) * 6 * (size_t)room;
    g_indices.idx = static_cast<uint32_t*>(g_indices.idx ? MEM_REALLOC(g_indices.idx, bytes) : MEM_ALLOC(bytes));
    for (uint32_t q = g_indices.quads; q < room; ++q) {
        uint32_t* i = g_indices.idx + 6 * (size_t)q;
        uint32_t b = q * 4;
        i[0] = b;
        i[1] = b + 1;
        i[2] = b + 2;
        i[3] = b;
        i[4] = b + 2;
        i[5] = b + 3;
    }
    g_indices.quads = room;
}

void set_pointers(const RenderVertex* v) {
    glVertexPointer(2, GL_FLOAT, sizeof(RenderVertex), &v->x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(RenderVertex), &v->u);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(RenderVertex), &v->color);
}

}  // namespace

void render_setup(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight) {
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);
    glClearDepth(1.0);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, (GLsizei)width, (GLsizei)height);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, (double)vwidth, (double)vheight, 0.0, -1.0, 1.0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

void render_clear_color(Color c) {
    glClearColor((float)(c & 255) / 255.0f, (float)((c >> 8) & 255) / 255.0f, (float)((c >> 16) & 255) / 255.0f,
                 (float)((c >> 24) & 255) / 255.0f);
}

void render_clear() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

uint32_t render_tex_create(uint32_t width, uint32_t height, const void* pixels, bool nearest, uint32_t* gl_error) {
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (GLsizei)width, (GLsizei)height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    *gl_error = glGetError();
    return name;
}

void render_tex_delete(uint32_t name) {
    GLuint n = name;
    glDeleteTextures(1, &n);
}

void render_tex_blit(uint32_t name, const void* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels);
}

uint32_t render_max_tex_size() {
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    return v > 0 ? (uint32_t)v : 0;
}

void render_blend(uint32_t mode) {
    switch (mode) {
        case 1: glBlendFunc(GL_SRC_ALPHA, GL_ONE); break;
        case 2: glBlendFunc(GL_DST_COLOR, GL_ZERO); break;
        default: glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
    }
}

void render_bind(uint32_t name) { glBindTexture(GL_TEXTURE_2D, name); }

void render_quads(const RenderVertex* v, uint32_t count) {
    if (count == 0) return;
    ensure_indices(count);
    set_pointers(v);
    glDrawElements(GL_TRIANGLES, (GLsizei)(count * 6), GL_UNSIGNED_INT, g_indices.idx);
}

void render_lines(const RenderVertex* v, uint32_t count) {
    if (count == 0) return;
    glDisable(GL_TEXTURE_2D);
    set_pointers(v);
    glDrawArrays(GL_LINES, 0, (GLsizei)(count * 2));
    glEnable(GL_TEXTURE_2D);
}

void render_read_pixels(uint32_t width, uint32_t height, uint8_t* out) {
    glFinish();
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, (GLsizei)width, (GLsizei)height, GL_RGBA, GL_UNSIGNED_BYTE, out);
    // OpenGL's rows run bottom to top; turn them over in place.
    size_t stride = (size_t)width * 4;
    uint8_t tmp[4096];
    for (uint32_t r = 0; r < height / 2; ++r) {
        uint8_t* a = out + stride * r;
        uint8_t* b = out + stride * (height - 1 - r);
        for (size_t off = 0; off < stride; off += sizeof tmp) {
            size_t n = stride - off < sizeof tmp ? stride - off : sizeof tmp;
            memcpy(tmp, a + off, n);
            memcpy(a + off, b + off, n);
            memcpy(b + off, tmp, n);
        }
    }
}

void render_shutdown() {
    MEM_FREE(g_indices.idx);
    g_indices = QuadIndices{};
}
