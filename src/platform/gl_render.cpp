// OpenGL with vertex arrays: the frame's vertices go to one vertex
// buffer object whose store is kept between frames, and each batch of quads
// (indexed triangles from a shared 16-bit index buffer, up to 16384 quads a
// call) or lines is one draw call. Without buffer objects
// the same calls read client memory; without shaders the fixed-function
// stages do the same work.
#include "platform/gl_render.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <cstddef>
#include <cstring>

#include "base/memtrack.h"

namespace {

struct GLState {
    PFNGLGENBUFFERSPROC gen_buffers = nullptr;
    PFNGLBINDBUFFERPROC bind_buffer = nullptr;
    PFNGLBUFFERDATAPROC buffer_data = nullptr;
    PFNGLBUFFERSUBDATAPROC buffer_sub_data = nullptr;
    PFNGLDELETEBUFFERSPROC delete_buffers = nullptr;
    bool buffers = false;
    GLuint vbo = 0, ibo = 0;
    // Bytes in the vertex buffer's store: the largest frame so far, grown
    // by doubling. Frames are written into it in place, so a warm frame
    // makes the driver allocate (and the kernel fault in) nothing.
    size_t vbo_bytes = 0;
    // The fixed-function texture-times-colour and colour-only stages as
    // two small programs: the same result, and a cheaper pixel path on a
    // software rasteriser.
    GLuint prog_tex = 0, prog_col = 0;
    PFNGLUSEPROGRAMPROC use_program = nullptr;
    // Indices 0,1,2, 0,2,3 for every quad of a batch of up to BATCH_QUADS
    // quads (16-bit, so a batch starts its vertices anew).
    uint16_t* idx = nullptr;
    const RenderVertex* verts = nullptr;  // client memory when there are no buffer objects
};
GLState g_gl;

// Quads per draw call at most: their vertices fit 16-bit indices.
constexpr uint32_t BATCH_QUADS = 16384;

void make_indices() {
    if (g_gl.idx) return;
    g_gl.idx = static_cast<uint16_t*>(MEM_ALLOC(sizeof(uint16_t) * 6 * BATCH_QUADS));
    for (uint32_t q = 0; q < BATCH_QUADS; ++q) {
        uint16_t* i = g_gl.idx + 6 * q;
        uint16_t b = (uint16_t)(q * 4);
        i[0] = b;
        i[1] = (uint16_t)(b + 1);
        i[2] = (uint16_t)(b + 2);
        i[3] = b;
        i[4] = (uint16_t)(b + 2);
        i[5] = (uint16_t)(b + 3);
    }
}

template <typename T> T proc(const char* name) { return reinterpret_cast<T>(SDL_GL_GetProcAddress(name)); }

const char* VS =
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;"
    " gl_TexCoord[0] = gl_MultiTexCoord0; gl_FrontColor = gl_Color; }";
const char* FS_TEX =
    "uniform sampler2D tex;"
    "void main() { gl_FragColor = texture2D(tex, gl_TexCoord[0].xy) * gl_Color; }";
const char* FS_COL = "void main() { gl_FragColor = gl_Color; }";

// Builds the two programs; leaves them 0 (fixed function) when shaders
// are not available or do not compile.
void make_programs() {
    auto create_shader = proc<PFNGLCREATESHADERPROC>("glCreateShader");
    auto shader_source = proc<PFNGLSHADERSOURCEPROC>("glShaderSource");
    auto compile = proc<PFNGLCOMPILESHADERPROC>("glCompileShader");
    auto get_shader = proc<PFNGLGETSHADERIVPROC>("glGetShaderiv");
    auto create_program = proc<PFNGLCREATEPROGRAMPROC>("glCreateProgram");
    auto attach = proc<PFNGLATTACHSHADERPROC>("glAttachShader");
    auto link = proc<PFNGLLINKPROGRAMPROC>("glLinkProgram");
    auto get_program = proc<PFNGLGETPROGRAMIVPROC>("glGetProgramiv");
    auto uniform_loc = proc<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation");
    auto uniform1i = proc<PFNGLUNIFORM1IPROC>("glUniform1i");
    g_gl.use_program = proc<PFNGLUSEPROGRAMPROC>("glUseProgram");
    if (!create_shader || !shader_source || !compile || !get_shader || !create_program || !attach || !link ||
        !get_program || !uniform_loc || !uniform1i || !g_gl.use_program)
        return;
    auto shader = [&](GLenum kind, const char* src) -> GLuint {
        GLuint sh = create_shader(kind);
        shader_source(sh, 1, &src, nullptr);
        compile(sh);
        GLint ok = 0;
        get_shader(sh, GL_COMPILE_STATUS, &ok);
        return ok ? sh : 0;
    };
    auto program = [&](const char* fs_src) -> GLuint {
        GLuint vs = shader(GL_VERTEX_SHADER, VS), fs = shader(GL_FRAGMENT_SHADER, fs_src);
        if (!vs || !fs) return 0;
        GLuint p = create_program();
        attach(p, vs);
        attach(p, fs);
        link(p);
        GLint ok = 0;
        get_program(p, GL_LINK_STATUS, &ok);
        return ok ? p : 0;
    };
    GLuint t = program(FS_TEX), c = program(FS_COL);
    if (!t || !c) return;
    g_gl.prog_tex = t;
    g_gl.prog_col = c;
    g_gl.use_program(t);
    uniform1i(uniform_loc(t, "tex"), 0);
}

// Points the arrays at vertex first of v: client memory, or with a buffer
// object bound (v null) an offset into it.
void set_pointers(const RenderVertex* v, size_t first = 0) {
    const char* base = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(v) + first * sizeof(RenderVertex));
    glVertexPointer(2, GL_FLOAT, sizeof(RenderVertex), base + offsetof(RenderVertex, x));
    glTexCoordPointer(2, GL_FLOAT, sizeof(RenderVertex), base + offsetof(RenderVertex, u));
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(RenderVertex), base + offsetof(RenderVertex, color));
}

}  // namespace

void render_setup(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight) {
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);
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

    g_gl.gen_buffers = reinterpret_cast<PFNGLGENBUFFERSPROC>(SDL_GL_GetProcAddress("glGenBuffers"));
    g_gl.bind_buffer = reinterpret_cast<PFNGLBINDBUFFERPROC>(SDL_GL_GetProcAddress("glBindBuffer"));
    g_gl.buffer_data = reinterpret_cast<PFNGLBUFFERDATAPROC>(SDL_GL_GetProcAddress("glBufferData"));
    g_gl.delete_buffers = reinterpret_cast<PFNGLDELETEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteBuffers"));
    g_gl.buffer_sub_data = proc<PFNGLBUFFERSUBDATAPROC>("glBufferSubData");
    g_gl.buffers =
        g_gl.gen_buffers && g_gl.bind_buffer && g_gl.buffer_data && g_gl.buffer_sub_data && g_gl.delete_buffers;
    g_gl.vbo_bytes = 0;
    if (g_gl.buffers) {
        g_gl.gen_buffers(1, &g_gl.vbo);
        g_gl.gen_buffers(1, &g_gl.ibo);
        g_gl.bind_buffer(GL_ARRAY_BUFFER, g_gl.vbo);
        g_gl.bind_buffer(GL_ELEMENT_ARRAY_BUFFER, g_gl.ibo);
    }
    make_indices();
    if (g_gl.buffers)
        g_gl.buffer_data(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(sizeof(uint16_t) * 6 * BATCH_QUADS), g_gl.idx,
                         GL_STATIC_DRAW);
    make_programs();
}

void render_clear_color(Color c) {
    glClearColor((float)(c & 255) / 255.0f, (float)((c >> 8) & 255) / 255.0f, (float)((c >> 16) & 255) / 255.0f,
                 (float)((c >> 24) & 255) / 255.0f);
}

// Only colour: nothing is drawn with the depth test on, so the depth
// buffer's contents never reach the picture.
void render_clear() { glClear(GL_COLOR_BUFFER_BIT); }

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
    glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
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

void render_upload(const RenderVertex* v, uint32_t count) {
    if (g_gl.buffers) {
        size_t bytes = sizeof(RenderVertex) * (size_t)count;
        if (bytes > g_gl.vbo_bytes) {
            size_t room = g_gl.vbo_bytes ? g_gl.vbo_bytes : sizeof(RenderVertex) * 4096;
            while (room < bytes) room *= 2;
            g_gl.buffer_data(GL_ARRAY_BUFFER, (GLsizeiptr)room, nullptr, GL_STREAM_DRAW);
            g_gl.vbo_bytes = room;
        }
        if (bytes) g_gl.buffer_sub_data(GL_ARRAY_BUFFER, 0, (GLsizeiptr)bytes, v);
        g_gl.verts = nullptr;  // offsets into the buffer
    } else {
        g_gl.verts = v;
    }
    set_pointers(g_gl.verts);
}

void render_quads(uint32_t first, uint32_t count) {
    const uint16_t* at = g_gl.buffers ? nullptr : g_gl.idx;
    while (count > 0) {
        uint32_t n = count < BATCH_QUADS ? count : BATCH_QUADS;
        set_pointers(g_gl.verts, 4 * (size_t)first);
        glDrawElements(GL_TRIANGLES, (GLsizei)(n * 6), GL_UNSIGNED_SHORT, at);
        first += n;
        count -= n;
    }
}

void render_lines(uint32_t first, uint32_t count) {
    if (count == 0) return;
    glDisable(GL_TEXTURE_2D);
    if (g_gl.prog_col) g_gl.use_program(g_gl.prog_col);
    set_pointers(g_gl.verts);
    glDrawArrays(GL_LINES, (GLint)first, (GLsizei)(count * 2));
    if (g_gl.prog_tex) g_gl.use_program(g_gl.prog_tex);
    glEnable(GL_TEXTURE_2D);
}

void render_flush() { glFlush(); }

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
    if (g_gl.buffers) {
        g_gl.delete_buffers(1, &g_gl.vbo);
        g_gl.delete_buffers(1, &g_gl.ibo);
    }
    MEM_FREE(g_gl.idx);
    g_gl = GLState{};
}
