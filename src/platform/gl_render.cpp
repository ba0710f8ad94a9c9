// OpenGL with vertex arrays, on the drawing thread: the frame's vertices
// (and its points after them) go to one vertex buffer object whose
// store is kept between frames, and each batch of quads (indexed triangles
// from a shared 16-bit index buffer, up to 16384 quads a call), run of
// points or lines is one draw call. Without buffer objects the same calls
// read client memory; without shaders the fixed-function stages do the
// same work, and there are no points.
#include "platform/gl_render.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/darray.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "platform/platform.h"

namespace {

// A large frame goes to the rasteriser in parts: the driver starts to fill
// each part's pixels while this thread sends the next (a software
// rasteriser's threads otherwise wait for the whole frame, then fill it
// while this one waits). A part is at least PART_PRIMS quads, lines or
// points, and a frame at most about PARTS parts: each costs the
// rasteriser a pass over the screen's tiles.
constexpr uint32_t PART_PRIMS = 5000, PARTS = 8;

struct GLState {
    PFNGLGENBUFFERSPROC gen_buffers = nullptr;
    PFNGLBINDBUFFERPROC bind_buffer = nullptr;
    PFNGLBUFFERDATAPROC buffer_data = nullptr;
    PFNGLBUFFERSUBDATAPROC buffer_sub_data = nullptr;
    PFNGLDELETEBUFFERSPROC delete_buffers = nullptr;
    PFNGLBLENDFUNCSEPARATEPROC blend_separate = nullptr;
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
    // Quads drawn as points: one vertex each instead of four, and
    // one primitive instead of two triangles.
    GLuint prog_point = 0;
    GLint px_at = -1, win_at = -1;  // its uniforms that follow the viewport
    GLuint quad_prog = 0;  // the program drawing quads now: prog_tex or a frame's program
    PFNGLVERTEXATTRIBPOINTERPROC attrib_pointer = nullptr;
    PFNGLENABLEVERTEXATTRIBARRAYPROC enable_attrib = nullptr;
    PFNGLDISABLEVERTEXATTRIBARRAYPROC disable_attrib = nullptr;
    const char* points = nullptr;  // the frame's points: client memory or an offset into the buffer
    // Indices 0,1,2, 0,2,3 for every quad of a batch of up to BATCH_QUADS
    // quads (16-bit, so a batch starts its vertices anew).
    uint16_t* idx = nullptr;
    const RenderVertex* verts = nullptr;  // client memory when there are no buffer objects
    uint32_t part_prims = PART_PRIMS, part_done = 0;  // the frame's part: its size, primitives sent of it
    // The virtual size and where it is drawn: the viewport in the drawable
    // (x, y from its top left corner, in pixels), and whether that leaves
    // bars around it, which are cleared black and never drawn into.
    uint32_t vwidth = 0, vheight = 0;
    RenderViewport view{};
    bool bars = false;
    Color clear = 0;
    // Framebuffers (core or extension names: the same calls and numbers).
    PFNGLGENFRAMEBUFFERSPROC gen_fbs = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_fb = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC fb_texture = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC fb_status = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_fbs = nullptr;
    bool in_target = false;  // a framebuffer is bound, the window's viewport and projection pushed
    RenderTarget target{};   // the frame's current target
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
    "varying vec2 uv; varying vec4 col;"
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;"
    " uv = gl_MultiTexCoord0.xy; col = gl_Color; }";
const char* FS_TEX =
    "uniform sampler2D tex; varying vec2 uv; varying vec4 col;"
    "void main() { gl_FragColor = texture2D(tex, uv) * col; }";
const char* FS_COL = "varying vec2 uv; varying vec4 col; void main() { gl_FragColor = col; }";

// A point covers the pixels whose centres lie in the quad's bounding box.
// The box's first and last pixel centres on each axis give a count of
// pixels; the larger count is the point's width w. On the shorter axis
// the extra pixels go half before and half after the box, which keeps the
// point's centre inside the box and so on the screen (a point whose
// centre leaves it is dropped whole). The centre is then w/2 past the left
// (top) edge of the first pixel: on a pixel centre for odd w, on a pixel
// corner for even w, where the rules for plain points (the pixel holding
// the centre and (w-1)/2 more each side; w/2 each side of the corner) and
// for squares of side w give the same pixels. Each fragment finds where
// its centre lies in the quad, is dropped outside it, and samples the
// texture there: the pixels two triangles would cover, with the same
// texture coordinates. px is window pixels per virtual unit; win is
// virtual units per pixel and the window coordinates of the viewport's top
// left corner.
const char* VS_POINT =
    "attribute vec2 corner, ea, eb, uv0, duv; attribute vec4 colour;"
    "uniform vec2 px;"
    "varying vec4 inv; varying vec2 org, uva, uvs; varying vec4 col;"
    "void main() {"
    " vec2 lo = min(min(corner, corner + ea), min(corner + eb, corner + ea + eb)) * px;"
    " vec2 hi = max(max(corner, corner + ea), max(corner + eb, corner + ea + eb)) * px;"
    " vec2 first = ceil(lo - 0.5), count = floor(hi - 0.5) - first + 1.0;"
    " float w = max(max(count.x, count.y), 1.0);"
    " first -= ceil((w - count) * 0.5);"
    " gl_Position = gl_ModelViewProjectionMatrix * vec4((first + 0.5 * w) / px, 0.0, 1.0);"
    " gl_PointSize = w;"
    " inv = vec4(eb.y, -ea.y, -eb.x, ea.x) / (ea.x * eb.y - ea.y * eb.x);"
    " org = corner; uva = uv0; uvs = duv; col = colour; }";
const char* FS_POINT =
    "uniform sampler2D tex; uniform vec4 win;"
    "varying vec4 inv; varying vec2 org, uva, uvs; varying vec4 col;"
    "void main() {"
    " vec2 d = vec2((gl_FragCoord.x - win.z) * win.x, (win.w - gl_FragCoord.y) * win.y) - org;"
    " vec2 st = vec2(inv.x * d.x + inv.z * d.y, inv.y * d.x + inv.w * d.y);"
    " if (st.x < 0.0 || st.y < 0.0 || st.x >= 1.0 || st.y >= 1.0) discard;"
    " gl_FragColor = texture2D(tex, uva + st * uvs) * col; }";
const char* POINT_ATTRIBS[] = {"corner", "ea", "eb", "uv0", "duv", "colour"};
// Generic attribute numbers clear of 0, 3 and 8, which some drivers share
// with the vertex, colour and texture coordinate arrays the quads use.
constexpr GLuint POINT_ATTRIB_AT[] = {1, 2, 4, 5, 6, 7};

// The shader entry points, looked up once at setup (all null when the
// driver lacks one of them).
struct ShaderProcs {
    PFNGLCREATESHADERPROC create_shader;
    PFNGLSHADERSOURCEPROC shader_source;
    PFNGLCOMPILESHADERPROC compile;
    PFNGLGETSHADERIVPROC get_shader;
    PFNGLGETSHADERINFOLOGPROC shader_log;
    PFNGLDELETESHADERPROC delete_shader;
    PFNGLCREATEPROGRAMPROC create_program;
    PFNGLATTACHSHADERPROC attach;
    PFNGLLINKPROGRAMPROC link;
    PFNGLGETPROGRAMIVPROC get_program;
    PFNGLGETPROGRAMINFOLOGPROC program_log;
    PFNGLDELETEPROGRAMPROC delete_program;
    PFNGLGETUNIFORMLOCATIONPROC uniform_loc;
    PFNGLGETACTIVEUNIFORMPROC active_uniform;
    PFNGLUNIFORM1IPROC uniform1i;
    PFNGLUNIFORM1FVPROC uniform1fv;
    PFNGLUNIFORM2FVPROC uniform2fv;
    PFNGLUNIFORM3FVPROC uniform3fv;
    PFNGLUNIFORM4FVPROC uniform4fv;
    PFNGLUNIFORM4FPROC uniform4f;
    PFNGLUNIFORM2FPROC uniform2f;
    PFNGLUNIFORM3FPROC uniform3f;
    PFNGLUNIFORM1FPROC uniform1f;
    PFNGLBINDATTRIBLOCATIONPROC bind_attrib;
    PFNGLACTIVETEXTUREPROC active_texture;
};
ShaderProcs g_sh{};

bool load_shader_procs() {
    ShaderProcs p{proc<PFNGLCREATESHADERPROC>("glCreateShader"),
                  proc<PFNGLSHADERSOURCEPROC>("glShaderSource"),
                  proc<PFNGLCOMPILESHADERPROC>("glCompileShader"),
                  proc<PFNGLGETSHADERIVPROC>("glGetShaderiv"),
                  proc<PFNGLGETSHADERINFOLOGPROC>("glGetShaderInfoLog"),
                  proc<PFNGLDELETESHADERPROC>("glDeleteShader"),
                  proc<PFNGLCREATEPROGRAMPROC>("glCreateProgram"),
                  proc<PFNGLATTACHSHADERPROC>("glAttachShader"),
                  proc<PFNGLLINKPROGRAMPROC>("glLinkProgram"),
                  proc<PFNGLGETPROGRAMIVPROC>("glGetProgramiv"),
                  proc<PFNGLGETPROGRAMINFOLOGPROC>("glGetProgramInfoLog"),
                  proc<PFNGLDELETEPROGRAMPROC>("glDeleteProgram"),
                  proc<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation"),
                  proc<PFNGLGETACTIVEUNIFORMPROC>("glGetActiveUniform"),
                  proc<PFNGLUNIFORM1IPROC>("glUniform1i"),
                  proc<PFNGLUNIFORM1FVPROC>("glUniform1fv"),
                  proc<PFNGLUNIFORM2FVPROC>("glUniform2fv"),
                  proc<PFNGLUNIFORM3FVPROC>("glUniform3fv"),
                  proc<PFNGLUNIFORM4FVPROC>("glUniform4fv"),
                  proc<PFNGLUNIFORM4FPROC>("glUniform4f"),
                  proc<PFNGLUNIFORM2FPROC>("glUniform2f"),
                  proc<PFNGLUNIFORM3FPROC>("glUniform3f"),
                  proc<PFNGLUNIFORM1FPROC>("glUniform1f"),
                  proc<PFNGLBINDATTRIBLOCATIONPROC>("glBindAttribLocation"),
                  proc<PFNGLACTIVETEXTUREPROC>("glActiveTexture")};
    void* all[sizeof p / sizeof(void*)];
    memcpy(all, &p, sizeof p);
    for (void* f : all)
        if (!f) return false;
    g_sh = p;
    return true;
}

// Whether the shader or program object reached its status (compiled,
// linked); if not, its info log goes to *log (MEM_ALLOC'd text, when log is
// not null) and the object is deleted.
template <typename Get, typename Log, typename Del>
bool built(GLuint object, GLenum status, Get get, Log info, Del del, char** log) {
    GLint ok = 0, len = 0;
    get(object, status, &ok);
    if (ok) return true;
    if (log) {
        get(object, GL_INFO_LOG_LENGTH, &len);
        *log = static_cast<char*>(MEM_ALLOC((size_t)len + 1));
        (*log)[0] = 0;
        info(object, len + 1, nullptr, *log);
    }
    del(object);
    return false;
}

// A shader of the kind compiled from src: 0 when it does not compile, with
// the driver's log in *log when log is not null.
GLuint compile_shader(GLenum kind, const char* src, char** log) {
    GLuint sh = g_sh.create_shader(kind);
    g_sh.shader_source(sh, 1, &src, nullptr);
    g_sh.compile(sh);
    return built(sh, GL_COMPILE_STATUS, g_sh.get_shader, g_sh.shader_log, g_sh.delete_shader, log) ? sh : 0;
}

// The program of the two sources, with the point attributes at their
// numbers: 0 when either stage does not compile or they do not link (the
// driver's log in *log when log is not null).
GLuint link_program(const char* vs_src, const char* fs_src, char** log) {
    GLuint vs = compile_shader(GL_VERTEX_SHADER, vs_src, log);
    if (!vs) return 0;
    GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fs_src, log);
    if (!fs) {
        g_sh.delete_shader(vs);
        return 0;
    }
    GLuint p = g_sh.create_program();
    g_sh.attach(p, vs);
    g_sh.attach(p, fs);
    for (GLuint i = 0; i < 6; ++i) g_sh.bind_attrib(p, POINT_ATTRIB_AT[i], POINT_ATTRIBS[i]);
    g_sh.link(p);
    g_sh.delete_shader(vs);  // they go with the program
    g_sh.delete_shader(fs);
    return built(p, GL_LINK_STATUS, g_sh.get_program, g_sh.program_log, g_sh.delete_program, log) ? p : 0;
}

// Builds the programs; leaves them 0 (fixed function, and no points) when
// shaders are not available or do not compile.
void make_programs() {
    g_gl.use_program = proc<PFNGLUSEPROGRAMPROC>("glUseProgram");
    g_gl.attrib_pointer = proc<PFNGLVERTEXATTRIBPOINTERPROC>("glVertexAttribPointer");
    g_gl.enable_attrib = proc<PFNGLENABLEVERTEXATTRIBARRAYPROC>("glEnableVertexAttribArray");
    g_gl.disable_attrib = proc<PFNGLDISABLEVERTEXATTRIBARRAYPROC>("glDisableVertexAttribArray");
    if (!load_shader_procs() || !g_gl.use_program || !g_gl.attrib_pointer || !g_gl.enable_attrib ||
        !g_gl.disable_attrib)
        return;
    GLuint t = link_program(VS, FS_TEX, nullptr), c = link_program(VS, FS_COL, nullptr);
    if (!t || !c) return;
    g_gl.prog_tex = t;
    g_gl.prog_col = c;
    if (GLuint p = link_program(VS_POINT, FS_POINT, nullptr)) {
        g_gl.use_program(p);
        g_sh.uniform1i(g_sh.uniform_loc(p, "tex"), 0);
        g_gl.px_at = g_sh.uniform_loc(p, "px");
        g_gl.win_at = g_sh.uniform_loc(p, "win");
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        g_gl.prog_point = p;
    }
    g_gl.use_program(t);
    g_sh.uniform1i(g_sh.uniform_loc(t, "tex"), 0);
    g_gl.quad_prog = t;
}

// Points the arrays at vertex first of v: client memory, or with a buffer
// object bound (v null) an offset into it.
void set_pointers(const RenderVertex* v, size_t first = 0) {
    const char* base = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(v) + first * sizeof(RenderVertex));
    glVertexPointer(2, GL_FLOAT, sizeof(RenderVertex), base + offsetof(RenderVertex, x));
    glTexCoordPointer(2, GL_FLOAT, sizeof(RenderVertex), base + offsetof(RenderVertex, u));
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(RenderVertex), base + offsetof(RenderVertex, color));
}

// Draws the virtual area into the viewport v of the drawable, scissored to
// it, and tells the point program where that lies.
void gl_viewport(const RenderViewport& v) {
    g_gl.view = v;
    GLint bottom = (GLint)v.height - v.y - (GLint)v.h;  // OpenGL counts rows from the bottom
    glViewport(v.x, bottom, (GLsizei)v.w, (GLsizei)v.h);
    glScissor(v.x, bottom, (GLsizei)v.w, (GLsizei)v.h);
    g_gl.bars = v.x > 0 || v.y > 0 || v.w < v.width || v.h < v.height;
    if (g_gl.bars)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    if (!g_gl.prog_point) return;
    float w = (float)v.w, h = (float)v.h, vw = (float)g_gl.vwidth, vh = (float)g_gl.vheight;
    g_gl.use_program(g_gl.prog_point);
    g_sh.uniform2f(g_gl.px_at, vw > 0 ? w / vw : 1, vh > 0 ? h / vh : 1);
    g_sh.uniform4f(g_gl.win_at, w > 0 ? vw / w : 1, h > 0 ? vh / h : 1, (float)v.x, (float)v.height - (float)v.y);
    g_gl.use_program(g_gl.quad_prog);
}

void gl_blend(uint32_t mode);

// The framebuffer calls by their core names, else by the extension's.
void load_framebuffer_procs() {
    auto either = [](const char* core, const char* ext) {
        void* f = SDL_GL_GetProcAddress(core);
        return f ? f : SDL_GL_GetProcAddress(ext);
    };
    g_gl.gen_fbs = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(either("glGenFramebuffers", "glGenFramebuffersEXT"));
    g_gl.bind_fb = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(either("glBindFramebuffer", "glBindFramebufferEXT"));
    g_gl.fb_texture =
        reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(either("glFramebufferTexture2D", "glFramebufferTexture2DEXT"));
    g_gl.fb_status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(
        either("glCheckFramebufferStatus", "glCheckFramebufferStatusEXT"));
    g_gl.delete_fbs =
        reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(either("glDeleteFramebuffers", "glDeleteFramebuffersEXT"));
    if (!g_gl.gen_fbs || !g_gl.bind_fb || !g_gl.fb_texture || !g_gl.fb_status || !g_gl.delete_fbs)
        g_gl.gen_fbs = nullptr;  // no framebuffers
}

void gl_setup(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight) {
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    g_gl.blend_separate = proc<PFNGLBLENDFUNCSEPARATEPROC>("glBlendFuncSeparate");
    gl_blend(0);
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
    load_framebuffer_procs();
    make_programs();
    g_gl.vwidth = vwidth;
    g_gl.vheight = vheight;
    gl_viewport(RenderViewport{width, height, 0, 0, width, height});
}

void set_clear_color(Color c) {
    glClearColor((float)(c & 255) / 255.0f, (float)((c >> 8) & 255) / 255.0f, (float)((c >> 16) & 255) / 255.0f,
                 (float)((c >> 24) & 255) / 255.0f);
}

void gl_clear_color(Color c) {
    g_gl.clear = c;
    set_clear_color(c);
}

// Only colour: nothing is drawn with the depth test on, so the depth
// buffer's contents never reach the picture. Bars around the viewport are
// black, whatever the game's clear colour.
void gl_clear() {
    if (g_gl.bars) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        set_clear_color(g_gl.clear);
        glEnable(GL_SCISSOR_TEST);
    }
    glClear(GL_COLOR_BUFFER_BIT);
}

uint32_t gl_tex_create(uint32_t width, uint32_t height, const void* pixels, bool nearest, uint32_t* gl_error) {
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

void gl_tex_delete(uint32_t name) {
    GLuint n = name;
    glDeleteTextures(1, &n);
}

void gl_tex_blit(uint32_t name, const void* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

uint32_t gl_max_tex_size() {
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    return v > 0 ? (uint32_t)v : 0;
}

// The blend functions of the modes. Normal blending keeps the target's
// alpha as coverage (one, one minus source alpha) where the driver can
// blend alpha apart, so a canvas cleared transparent ends up holding
// premultiplied colour with the right alpha.
void gl_blend(uint32_t mode) {
    switch (mode) {
        case 1: glBlendFunc(GL_SRC_ALPHA, GL_ONE); break;
        case 2: glBlendFunc(GL_DST_COLOR, GL_ZERO); break;
        case 3: glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_COLOR); break;
        case 4: glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
        default:
            if (g_gl.blend_separate)
                g_gl.blend_separate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            else
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            break;
    }
}


// The frame's vertices, then its points (from a 16-byte boundary), in one
// buffer store.
void gl_upload(const RenderFrame& f) {
    size_t vert_bytes = sizeof(RenderVertex) * (size_t)f.vert_count;
    size_t point_at = (vert_bytes + 15) & ~(size_t)15;
    size_t point_bytes = sizeof(RenderPoint) * (size_t)f.point_count;
    if (g_gl.buffers) {
        size_t bytes = point_at + point_bytes;
        if (bytes > g_gl.vbo_bytes) {
            size_t room = g_gl.vbo_bytes ? g_gl.vbo_bytes : sizeof(RenderVertex) * 4096;
            while (room < bytes) room *= 2;
            g_gl.buffer_data(GL_ARRAY_BUFFER, (GLsizeiptr)room, nullptr, GL_STREAM_DRAW);
            g_gl.vbo_bytes = room;
        }
        if (vert_bytes) g_gl.buffer_sub_data(GL_ARRAY_BUFFER, 0, (GLsizeiptr)vert_bytes, f.verts);
        if (point_bytes) g_gl.buffer_sub_data(GL_ARRAY_BUFFER, (GLintptr)point_at, (GLsizeiptr)point_bytes, f.points);
        g_gl.verts = nullptr;  // offsets into the buffer
        g_gl.points = reinterpret_cast<const char*>(point_at);
    } else {
        g_gl.verts = f.verts;
        g_gl.points = reinterpret_cast<const char*>(f.points);
    }
    set_pointers(g_gl.verts);
}

// Calls draw(done, n) over count primitives, n at most limit at a time
// (done: how many came before), and flushes each time the frame's part is
// full.
template <typename Draw> void draw_parts(uint32_t count, uint32_t limit, Draw draw) {
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done < limit ? count - done : limit;
        uint32_t room = g_gl.part_prims - g_gl.part_done;
        if (n > room) n = room;
        draw(done, n);
        done += n;
        g_gl.part_done += n;
        if (g_gl.part_done == g_gl.part_prims) {
            glFlush();
            g_gl.part_done = 0;
        }
    }
}

void gl_quads(uint32_t first, uint32_t count) {
    const uint16_t* at = g_gl.buffers ? nullptr : g_gl.idx;
    draw_parts(count, BATCH_QUADS, [at, first](uint32_t done, uint32_t n) {
        set_pointers(g_gl.verts, 4 * ((size_t)first + done));
        glDrawElements(GL_TRIANGLES, (GLsizei)(n * 6), GL_UNSIGNED_SHORT, at);
    });
}

void gl_lines(uint32_t first, uint32_t count) {
    if (count == 0) return;
    glDisable(GL_TEXTURE_2D);
    if (g_gl.prog_col) g_gl.use_program(g_gl.prog_col);
    set_pointers(g_gl.verts);
    draw_parts(count, UINT32_MAX, [first](uint32_t done, uint32_t n) {
        glDrawArrays(GL_LINES, (GLint)(first + 2 * done), (GLsizei)(n * 2));
    });
    if (g_gl.quad_prog) g_gl.use_program(g_gl.quad_prog);
    glEnable(GL_TEXTURE_2D);
}

void gl_points(uint32_t first, uint32_t count) {
    if (count == 0 || !g_gl.prog_point) return;
    g_gl.use_program(g_gl.prog_point);
    const char* base = g_gl.points + sizeof(RenderPoint) * (size_t)first;
    const GLsizei stride = sizeof(RenderPoint);
    const size_t offsets[] = {offsetof(RenderPoint, x),  offsetof(RenderPoint, ax), offsetof(RenderPoint, bx),
                              offsetof(RenderPoint, u),  offsetof(RenderPoint, du), offsetof(RenderPoint, color)};
    for (GLuint i = 0; i < 6; ++i) {
        bool colour = i == 5;
        g_gl.attrib_pointer(POINT_ATTRIB_AT[i], colour ? 4 : 2, colour ? GL_UNSIGNED_BYTE : GL_FLOAT,
                            colour ? GL_TRUE : GL_FALSE, stride, base + offsets[i]);
        g_gl.enable_attrib(POINT_ATTRIB_AT[i]);
    }
    draw_parts(count, UINT32_MAX, [](uint32_t done, uint32_t n) { glDrawArrays(GL_POINTS, (GLint)done, (GLsizei)n); });
    for (GLuint i = 0; i < 6; ++i) g_gl.disable_attrib(POINT_ATTRIB_AT[i]);
    g_gl.use_program(g_gl.quad_prog);
}

void gl_read_pixels(uint32_t width, uint32_t height, uint8_t* out) {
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

// Binds the target's framebuffer with its viewport and projection, no
// scissor, and clears it; or goes back to the window's viewport, scissor
// and projection (kept as they were on the attribute and matrix stacks).
void gl_target(const RenderTarget& t) {
    if (t.fbo && !g_gl.in_target) {
        glPushAttrib(GL_VIEWPORT_BIT | GL_SCISSOR_BIT);
        glDisable(GL_SCISSOR_TEST);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
    }
    if (!t.fbo && g_gl.in_target) {
        glPopAttrib();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
    }
    g_gl.in_target = t.fbo != 0;
    g_gl.target = t;
    if (g_gl.bind_fb) g_gl.bind_fb(GL_FRAMEBUFFER, t.fbo);
    if (!t.fbo) return;
    glViewport(0, 0, (GLsizei)t.width, (GLsizei)t.height);
    glLoadIdentity();
    glOrtho(0.0, (double)t.width, 0.0, (double)t.height, -1.0, 1.0);
    set_clear_color(t.clear);
    glClear(GL_COLOR_BUFFER_BIT);
    set_clear_color(g_gl.clear);
}

// Makes p the program of the quads, with its time, target size and
// texture units.
void gl_program(const RenderProgram& p, float time) {
    if (!g_gl.prog_tex) return;
    g_gl.quad_prog = p.program ? p.program : g_gl.prog_tex;
    g_gl.use_program(g_gl.quad_prog);
    if (!p.program) return;
    if (p.time_loc >= 0) g_sh.uniform1f(p.time_loc, time);
    if (p.size_loc >= 0) g_sh.uniform2f(p.size_loc, (float)g_gl.target.width, (float)g_gl.target.height);
    bool units = false;
    for (uint32_t u = 1; u < RENDER_UNITS; ++u) {
        if (!p.textures[u]) continue;
        g_sh.active_texture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, p.textures[u]);
        units = true;
    }
    if (units) g_sh.active_texture(GL_TEXTURE0);
}

void gl_shutdown() {
    if (g_gl.buffers) {
        g_gl.delete_buffers(1, &g_gl.vbo);
        g_gl.delete_buffers(1, &g_gl.ibo);
    }
    MEM_FREE(g_gl.idx);
    g_gl = GLState{};
}

// One frame: cleared, uploaded, drawn, read back when asked, swapped.
void gl_frame(const RenderFrame& f, std::atomic<double>* draw_us, std::atomic<double>* swap_us) {
    double t0 = clock_us();
    gl_clear();
    g_gl.target = RenderTarget{0, g_gl.view.w, g_gl.view.h, 0};
    gl_upload(f);
    uint32_t prims = f.vert_count / 4 + f.point_count;
    g_gl.part_prims = prims / PARTS > PART_PRIMS ? prims / PARTS : PART_PRIMS;
    g_gl.part_done = 0;
    for (uint32_t i = 0; i < f.cmd_count; ++i) {
        const RenderCmd& c = f.cmds[i];
        switch (c.op) {
            case RENDER_BLEND: gl_blend(c.a); break;
            case RENDER_BIND: glBindTexture(GL_TEXTURE_2D, c.a); break;
            case RENDER_QUADS: gl_quads(c.a, c.b); break;
            case RENDER_LINES: gl_lines(c.a, c.b); break;
            case RENDER_POINTS: gl_points(c.a, c.b); break;
            case RENDER_TARGET: gl_target(f.targets[c.a]); break;
            case RENDER_PROGRAM: gl_program(f.programs[c.a], f.time); break;
        }
    }
    if (g_gl.in_target) gl_target(RenderTarget{0, g_gl.view.w, g_gl.view.h, 0});
    if (g_gl.quad_prog != g_gl.prog_tex) gl_program(RenderProgram{0, -1, -1, {}}, 0.0f);
    if (f.pixels) gl_read_pixels(f.width, f.height, f.pixels);
    double t1 = clock_us();
    plat_swap();
    double t2 = clock_us();
    swap_us->store(t2 - t1);
    draw_us->store(t2 - t0);
}

// The drawing thread and its queue of requests. A request is a function
// and its argument, run in the order queued; a caller that needs the
// answer waits until the thread has done its request (done counts them).
using Job = void (*)(void* arg);
constexpr uint32_t QUEUE_SIZE = 256;

struct Thread {
    // An SDL thread: SDL keeps the thread's current context in storage of
    // its own, which it frees when a thread of its own ends.
    SDL_Thread* thread = nullptr;
    bool running = false;
    bool stop = false;
    std::mutex lock;
    std::condition_variable wake;  // the thread: a request or the stop
    std::condition_variable done_cv;  // callers: a request done, room in the queue
    struct Entry {
        Job fn;
        void* arg;
    } queue[QUEUE_SIZE];
    uint32_t head = 0, count = 0;
    std::atomic<uint64_t> queued{0}, done{0};
    // The frame being drawn and the one queued behind it, and the request
    // number of the last frame handed over.
    RenderFrame frames[2]{};
    uint32_t frame_count = 0;
    uint64_t last_frame = 0;
    std::atomic<double> draw_us{0}, swap_us{0};
    bool ended = false;        // the thread has left its loop (under lock; done_cv tells)
    bool has_context = false;  // the thread made the context its own (read after a request)
    uint32_t max_tex = 0;      // the largest texture side, asked once at setup
};
Thread g_rt;

// Spins up to us for ready() before the caller blocks: waking a sleeping
// thread costs more than the short waits between a frame and the next
// request. The thread waits SPIN_US for its next request. A caller waits
// FRAME_SPIN_US for the frame before: a blocked caller must be woken by
// the thread at the end of each frame, a cost on the thread's own path
// that a frame of a millisecond or less feels (spinning through it made
// the empty frame 4% faster). Longer frames block after that; a paced
// frame finds the one before long done.
constexpr double SPIN_US = 300.0, FRAME_SPIN_US = 2000.0;
template <typename F> void spin(F ready, double us = SPIN_US) {
    double until = clock_us() + us;
    while (!ready() && clock_us() < until) std::this_thread::yield();
}

int thread_main(void*) {
    g_rt.has_context = plat_gl_current(true);
    std::unique_lock<std::mutex> hold(g_rt.lock);
    for (;;) {
        if (g_rt.count == 0) {
            hold.unlock();
            spin([] { return g_rt.queued.load() > g_rt.done.load(); });
            hold.lock();
        }
        g_rt.wake.wait(hold, [] { return g_rt.count > 0 || g_rt.stop; });
        if (g_rt.count == 0) break;  // stopping, and nothing left to do
        Thread::Entry e = g_rt.queue[g_rt.head];
        g_rt.head = (g_rt.head + 1) % QUEUE_SIZE;
        g_rt.count--;
        hold.unlock();
        e.fn(e.arg);
        hold.lock();
        g_rt.done++;
        g_rt.done_cv.notify_all();
    }
    hold.unlock();
    plat_gl_current(false);
    hold.lock();
    g_rt.ended = true;
    g_rt.done_cv.notify_all();
    return 0;
}

// Queues fn(arg) and returns its number.
uint64_t enqueue(Job fn, void* arg) {
    std::unique_lock<std::mutex> hold(g_rt.lock);
    g_rt.done_cv.wait(hold, [] { return g_rt.count < QUEUE_SIZE; });
    g_rt.queue[(g_rt.head + g_rt.count) % QUEUE_SIZE] = {fn, arg};
    g_rt.count++;
    uint64_t n = ++g_rt.queued;
    g_rt.wake.notify_one();
    return n;
}

// Texture blits wait in a batch, which goes to the thread as one request
// ahead of the next other one, or once it holds BLIT_BATCH_BYTES: a frame's
// text uploads are a few requests instead of one each, and their pixels
// are copied into a buffer kept between frames instead of a block of their
// own. Two batches: one fills while the thread uploads the other. An entry
// is a BlitArgs and its w x h RGBA pixels.
constexpr uint32_t BLIT_BATCH_BYTES = 256 * 1024;
struct BlitArgs {
    uint32_t name, x, y, w, h;
};
struct BlitBatch {
    DArray bytes{};
    uint64_t request = 0;  // the request that uploads it (0: none yet)
};
BlitBatch g_blits[2];
uint32_t g_blit_fill = 0;  // the batch that fills

size_t blit_bytes(const BlitArgs* a) { return sizeof(BlitArgs) + (size_t)a->w * a->h * 4; }

void upload_batch(void* p) {
    const DArray* b = static_cast<const DArray*>(p);
    for (size_t at = 0; at < b->size;) {
        const BlitArgs* a = reinterpret_cast<const BlitArgs*>(static_cast<const char*>(b->data) + at);
        gl_tex_blit(a->name, a + 1, a->x, a->y, a->w, a->h);
        at += blit_bytes(a);
    }
}

void flush_blits() {
    BlitBatch& b = g_blits[g_blit_fill];
    if (b.bytes.size == 0) return;
    b.request = enqueue(upload_batch, &b.bytes);
    g_blit_fill ^= 1;
}

// Queues fn(arg) behind the blits so far and returns its number; runs it
// at once when there is no drawing thread.
uint64_t post(Job fn, void* arg) {
    if (!g_rt.running) {
        fn(arg);
        return 0;
    }
    flush_blits();
    return enqueue(fn, arg);
}

// Waits until request n (and so every one before it) is done, spinning
// up to spin_us first.
void wait_for(uint64_t n, double spin_us = SPIN_US) {
    if (!g_rt.running) return;
    spin([n] { return g_rt.done.load() >= n; }, spin_us);
    std::unique_lock<std::mutex> hold(g_rt.lock);
    g_rt.done_cv.wait(hold, [n] { return g_rt.done >= n; });
}

void call(Job fn, void* arg) { wait_for(post(fn, arg)); }

uint64_t last_queued() {
    std::lock_guard<std::mutex> hold(g_rt.lock);
    return g_rt.queued;
}

// Small arguments travel in the pointer itself.
void* pack(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }
uint32_t unpack(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Lets the thread finish what is queued, then stops it; it releases the
// context on its way out. At exit the wait is bounded: an exit from inside
// the window system (the display connection lost) holds the display's
// lock, which the thread may be waiting for, and the process would never
// end; the thread is then left to the exit. True when it has ended.
bool stop_thread(bool at_exit) {
    if (!g_rt.running) return true;
    // Not from the thread itself (an exit inside the driver): it cannot wait for itself.
    if (SDL_ThreadID() == SDL_GetThreadID(g_rt.thread)) return false;
    bool ended = true;
    {
        std::unique_lock<std::mutex> hold(g_rt.lock);
        g_rt.stop = true;
        g_rt.wake.notify_one();
        if (at_exit) ended = g_rt.done_cv.wait_for(hold, std::chrono::seconds(3), [] { return g_rt.ended; });
    }
    if (ended)
        SDL_WaitThread(g_rt.thread, nullptr);
    else
        SDL_DetachThread(g_rt.thread);
    g_rt.thread = nullptr;
    g_rt.running = false;
    return ended;
}

void stop_thread_at_exit() { stop_thread(true); }

struct SetupArgs {
    uint32_t width, height, vwidth, vheight;
};
struct TexArgs {
    uint32_t width, height;
    const void* pixels;
    bool nearest;
    uint32_t name, error;
};
}  // namespace

void render_setup(uint32_t width, uint32_t height, uint32_t vwidth, uint32_t vheight) {
    if (!g_rt.running) {
        plat_gl_current(false);
        g_rt.stop = g_rt.ended = false;
        g_rt.head = g_rt.count = 0;
        g_rt.queued.store(0);
        g_rt.done.store(0);
        g_rt.thread = SDL_CreateThread(thread_main, "drawing", nullptr);
        g_rt.running = g_rt.thread != nullptr;
        if (g_rt.running) {
            bool ok = false;
            call([](void* p) { *static_cast<bool*>(p) = g_rt.has_context; }, &ok);
            if (!ok) stop_thread(false);
        }
        if (!g_rt.running) plat_gl_current(true);  // no thread, or it got no context: draw on the caller
        // A game may end without closing the video system: the thread stops
        // before the exit tears down the queue and the driver.
        static const bool at_exit = std::atexit(stop_thread_at_exit) == 0;
        (void)at_exit;
    }
    SetupArgs a{width, height, vwidth, vheight};
    call([](void* p) {
        auto* s = static_cast<SetupArgs*>(p);
        gl_setup(s->width, s->height, s->vwidth, s->vheight);
        g_rt.max_tex = gl_max_tex_size();
    }, &a);
}

void render_clear_color(Color c) {
    post([](void* p) { gl_clear_color(unpack(p)); }, pack(c));
}

uint32_t render_tex_create(uint32_t width, uint32_t height, const void* pixels, bool nearest, uint32_t* gl_error) {
    TexArgs a{width, height, pixels, nearest, 0, 0};
    call([](void* p) {
        auto* t = static_cast<TexArgs*>(p);
        t->name = gl_tex_create(t->width, t->height, t->pixels, t->nearest, &t->error);
    }, &a);
    *gl_error = a.error;
    return a.name;
}

void render_tex_delete(uint32_t name) {
    post([](void* p) { gl_tex_delete(unpack(p)); }, pack(name));
}

void render_tex_blit(uint32_t name, const void* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!g_rt.running) {
        gl_tex_blit(name, pixels, x, y, w, h);
        return;
    }
    BlitBatch& b = g_blits[g_blit_fill];
    if (b.request) {  // emptied once the thread has uploaded it
        wait_for(b.request);
        b.bytes.size = 0;
        b.request = 0;
    }
    if (!b.bytes.data) b.bytes = DARRAY_CREATE(1, 1 << 16);
    if ((uint64_t)w * h > (UINT32_MAX - sizeof(BlitArgs) - b.bytes.size) / 4)
        fatal_error("A texture upload of %ux%u pixels is too large", w, h);
    BlitArgs a{name, x, y, w, h};
    darray_append_many(&b.bytes, &a, (uint32_t)sizeof a);
    darray_append_many(&b.bytes, pixels, (uint32_t)(blit_bytes(&a) - sizeof a));
    if (b.bytes.size >= BLIT_BATCH_BYTES) flush_blits();
}

bool render_has_points() { return g_gl.prog_point != 0; }

uint32_t render_max_tex_size() { return g_rt.max_tex; }

void render_frame(const RenderFrame* frame) {
    // Queued before waiting for the frame before, so the thread goes from
    // one frame to the next without waiting for the caller to wake.
    RenderFrame* slot = &g_rt.frames[g_rt.frame_count++ & 1];
    *slot = *frame;
    uint64_t before = g_rt.last_frame;
    g_rt.last_frame = post([](void* p) { gl_frame(*static_cast<RenderFrame*>(p), &g_rt.draw_us, &g_rt.swap_us); }, slot);
    wait_for(before, FRAME_SPIN_US);
}

void render_set_viewport(const RenderViewport& v) {
    RenderViewport copy = v;
    call([](void* p) { gl_viewport(*static_cast<RenderViewport*>(p)); }, &copy);
}

bool render_set_vsync(bool on) {
    struct Args {
        bool on, waits;
    } a{on, false};
    call([](void* p) {
        auto* v = static_cast<Args*>(p);
        v->waits = plat_set_vsync(v->on);
    }, &a);
    return a.waits;
}

void render_finish() {
    if (g_rt.running) flush_blits();
    wait_for(last_queued());
}

double render_draw_us() { return g_rt.draw_us.load(); }
double render_swap_us() { return g_rt.swap_us.load(); }

bool render_has_targets() { return g_gl.gen_fbs != nullptr; }

uint32_t render_target_create(uint32_t tex, uint32_t* status) {
    uint32_t a[2] = {tex, 0};
    call(
        [](void* p) {
            uint32_t* io = static_cast<uint32_t*>(p);
            GLuint fbo = 0;
            g_gl.gen_fbs(1, &fbo);
            g_gl.bind_fb(GL_FRAMEBUFFER, fbo);
            g_gl.fb_texture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, io[0], 0);
            GLenum st = g_gl.fb_status(GL_FRAMEBUFFER);
            g_gl.bind_fb(GL_FRAMEBUFFER, 0);
            if (st != GL_FRAMEBUFFER_COMPLETE) {
                g_gl.delete_fbs(1, &fbo);
                fbo = 0;
            }
            io[0] = fbo;
            io[1] = st;
        },
        a);
    *status = a[1];
    return a[0];
}

void render_target_delete(uint32_t fbo) {
    post(
        [](void* p) {
            GLuint n = unpack(p);
            g_gl.delete_fbs(1, &n);
        },
        pack(fbo));
}

void render_target_read(uint32_t fbo, uint32_t width, uint32_t height, uint8_t* out) {
    struct Args {
        uint32_t fbo, width, height;
        uint8_t* out;
    } a{fbo, width, height, out};
    call(
        [](void* p) {
            const Args* r = static_cast<const Args*>(p);
            g_gl.bind_fb(GL_FRAMEBUFFER, r->fbo);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glReadPixels(0, 0, (GLsizei)r->width, (GLsizei)r->height, GL_RGBA, GL_UNSIGNED_BYTE, r->out);
            g_gl.bind_fb(GL_FRAMEBUFFER, 0);
        },
        &a);
}

bool render_has_programs() { return g_gl.prog_tex != 0; }

uint32_t render_program_create(const char* fragment, char** log) {
    struct Args {
        const char* src;
        char** log;
        uint32_t program;
    } a{fragment, log, 0};
    *log = nullptr;
    call(
        [](void* p) {
            Args* r = static_cast<Args*>(p);
            GLuint prog = link_program(VS, r->src, r->log);
            if (prog) {
                g_gl.use_program(prog);
                g_sh.uniform1i(g_sh.uniform_loc(prog, "tex"), 0);
                g_gl.use_program(g_gl.quad_prog);
            }
            r->program = prog;
        },
        &a);
    return a.program;
}

void render_program_delete(uint32_t program) {
    post([](void* p) { g_sh.delete_program(unpack(p)); }, pack(program));
}

uint32_t render_program_uniforms(uint32_t program, RenderUniform* out, uint32_t max) {
    struct Args {
        uint32_t program;
        RenderUniform* out;
        uint32_t max, count;
    } a{program, out, max, 0};
    call(
        [](void* p) {
            Args* r = static_cast<Args*>(p);
            GLint n = 0;
            g_sh.get_program(r->program, GL_ACTIVE_UNIFORMS, &n);
            for (GLint i = 0; i < n && r->count < r->max; ++i) {
                RenderUniform& u = r->out[r->count];
                GLint size = 0;
                GLenum type = 0;
                g_sh.active_uniform(r->program, (GLuint)i, RENDER_UNIFORM_NAME, nullptr, &size, &type, u.name);
                u.name[RENDER_UNIFORM_NAME - 1] = 0;
                if (char* bracket = strchr(u.name, '[')) *bracket = 0;
                if (strncmp(u.name, "gl_", 3) == 0) continue;  // the driver's own state
                u.location = g_sh.uniform_loc(r->program, u.name);
                u.size = size > 0 ? (uint32_t)size : 1;
                switch (type) {
                    case GL_FLOAT: u.type = RENDER_U_FLOAT; break;
                    case GL_FLOAT_VEC2: u.type = RENDER_U_VEC2; break;
                    case GL_FLOAT_VEC3: u.type = RENDER_U_VEC3; break;
                    case GL_FLOAT_VEC4: u.type = RENDER_U_VEC4; break;
                    case GL_SAMPLER_2D: u.type = RENDER_U_SAMPLER; break;
                    default: u.type = RENDER_U_OTHER; break;
                }
                r->count++;
            }
        },
        &a);
    return a.count;
}

// The values of one uniform on their way to the drawing thread.
struct UniformArgs {
    uint32_t program;
    int32_t location;
    uint32_t components, count;
    int32_t unit;
    float values[1];  // components * count of them
};

void render_program_set(uint32_t program, int32_t location, uint32_t components, uint32_t count, const float* values,
                        int32_t unit) {
    size_t n = values ? (size_t)components * count : 0;
    UniformArgs* a = static_cast<UniformArgs*>(MEM_ALLOC(sizeof(UniformArgs) + sizeof(float) * n));
    *a = UniformArgs{program, location, components, count, unit, {0}};
    if (n) memcpy(a->values, values, sizeof(float) * n);
    if (!values) a->components = 0;
    post(
        [](void* p) {
            UniformArgs* u = static_cast<UniformArgs*>(p);
            g_gl.use_program(u->program);
            GLsizei c = (GLsizei)u->count;
            switch (u->components) {
                case 0: g_sh.uniform1i(u->location, u->unit); break;
                case 1: g_sh.uniform1fv(u->location, c, u->values); break;
                case 2: g_sh.uniform2fv(u->location, c, u->values); break;
                case 3: g_sh.uniform3fv(u->location, c, u->values); break;
                default: g_sh.uniform4fv(u->location, c, u->values); break;
            }
            g_gl.use_program(g_gl.quad_prog);
            MEM_FREE(u);
        },
        a);
}

void render_shutdown() {
    call([](void*) { gl_shutdown(); }, nullptr);
    if (g_rt.running) {
        stop_thread(false);
        plat_gl_current(true);
    }
    for (BlitBatch& b : g_blits) {
        darray_free(&b.bytes);
        b.request = 0;
    }
    g_rt.frame_count = 0;
    g_rt.last_frame = 0;
    g_rt.draw_us.store(0);
    g_rt.swap_us.store(0);
}

bool render_take_context() { return stop_thread(true) && plat_gl_current(true); }
