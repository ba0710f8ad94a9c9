/* The floor of the sprite benchmark: the fastest frame this renderer can
 * draw for a workload of bench/sprites_workload.lua, with no script and no
 * engine in between.
 *
 *   floor [--parts] DIR quads|quads8|lines|shapes|tiny|empty N
 *
 * It opens a 1024x768 window with an OpenGL 2.1 context (no vsync), builds
 * the workload's frame once (the same sprites, textures from DIR, tints,
 * layer order and blending as the engine's first frame), puts its vertices
 * in a buffer object, and then draws that buffer each frame in one draw
 * call (the 8 textures of quads8 are packed into one texture, each quad's
 * coordinates moved into its part) with the engine's texture-times-colour
 * program. It measures FRAMES frames (BENCH_FRAMES, 300 by default) after
 * 30 of warm-up, each from the clear to the return of the swap, and prints
 * "RESULT kind n ms" with the median milliseconds.
 *
 * With --parts the buffer goes to the driver in the engine's parts instead
 * (at least 5000 primitives, at most about 8 parts, a glFlush after each):
 * a software rasteriser then fills one part while the next is sent, which
 * one call does not let it do. */
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <math.h>
#include <stb_image.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { W = 1024, H = 768, WARMUP = 30, LAYERS = 16, SHAPE = 128 };

typedef struct {
    float x, y, u, v;
    uint8_t r, g, b, a;
} Vertex;

typedef struct {
    float x, y, a, scale, r, g, b, al, len;
    int layer, tex, cell, index;
} Sprite;

static double lcg_state;
static double rnd(void) {
    lcg_state = fmod(lcg_state * 1103515245.0 + 12345.0, 2147483648.0);
    return lcg_state / 2147483648.0;
}

/* The sprites of the workload as sprites_workload.lua makes them, moved
 * once (its first frame). */
static Sprite* make_sprites(int n, int textures, int tiny) {
    Sprite* s = calloc(n ? n : 1, sizeof *s);
    lcg_state = 42;
    for (int i = 0; i < n; ++i) {
        Sprite* p = s + i;
        double x = rnd() * W, y = rnd() * H, vx = rnd() * 2 - 1, vy = rnd() * 2 - 1;
        double a = rnd() * 6.28, w = rnd() * 0.1 - 0.05, scale = 0.25 + rnd() * 0.5;
        p->r = 0.5f + (float)rnd() * 0.5f;
        p->g = 0.5f + (float)rnd() * 0.5f;
        p->b = 0.5f + (float)rnd() * 0.5f;
        p->al = 0.6f + (float)rnd() * 0.4f;
        p->len = 10 + (float)rnd() * 40;
        x += vx;
        y += vy;
        if (x < 0)
            x += W;
        else if (x > W)
            x -= W;
        if (y < 0)
            y += H;
        else if (y > H)
            y -= H;
        p->x = (float)x;
        p->y = (float)y;
        p->a = (float)(a + w);
        p->scale = tiny ? 0.05f : (float)scale;
        p->layer = i % LAYERS;
        p->tex = (i / 16) % textures;
        p->cell = i % 64;
        p->index = i + 1;
    }
    return s;
}

/* The engine's order: layer by layer, each layer's quads by texture. */
static int by_layer_then_texture(const void* a, const void* b) {
    const Sprite *p = a, *q = b;
    if (p->layer != q->layer) return p->layer - q->layer;
    if (p->tex != q->tex) return p->tex - q->tex;
    return p->index - q->index;
}

static uint8_t channel(float v) { return (uint8_t)(lrintf(v * 255.0f) & 255); }

/* A quad of the rect (l, t, r, b) turned by angle about its centre, with
 * texture coordinates u0 v0 u1 v1. */
static void quad(Vertex* out, float l, float t, float r, float b, float angle, float u0, float v0, float u1, float v1,
                 const Sprite* s) {
    float xs[4] = {l, r, r, l}, ys[4] = {t, t, b, b}, us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    float cx = (l + r) / 2, cy = (t + b) / 2, c = cosf(angle), sn = sinf(angle);
    for (int k = 0; k < 4; ++k) {
        float dx = xs[k] - cx, dy = ys[k] - cy;
        if (angle != 0.0f) {
            xs[k] = dx * c - dy * sn + cx;
            ys[k] = dy * c + dx * sn + cy;
        }
        out[k] = (Vertex){xs[k], ys[k], us[k], vs[k], channel(s->r), channel(s->g), channel(s->b), channel(s->al)};
    }
}

static GLuint texture(int w, int h, const void* px) {
    GLuint t;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return t;
}

/* The atlases, side by side in one texture of `count` x 256 by 256. */
static GLuint atlases(const char* dir, int count) {
    uint8_t* all = calloc((size_t)count * 256 * 256, 4);
    for (int i = 0; i < count; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/atlas%d.png", dir, i);
        int w, h, n;
        uint8_t* px = stbi_load(path, &w, &h, &n, 4);
        if (!px || w != 256 || h != 256) {
            fprintf(stderr, "floor: %s is no 256x256 image\n", path);
            exit(1);
        }
        for (int y = 0; y < 256; ++y)
            memcpy(all + ((size_t)y * count * 256 + (size_t)i * 256) * 4, px + y * 256 * 4, 256 * 4);
        stbi_image_free(px);
    }
    GLuint t = texture(count * 256, 256, all);
    free(all);
    return t;
}

/* The engine's texture for filled shapes: a white disc with a one-texel edge. */
static GLuint shape_texture(void) {
    static uint32_t px[SHAPE * SHAPE];
    const float c = SHAPE / 2.0f, radius = SHAPE / 2.0f - 2.0f;
    for (int y = 0; y < SHAPE; ++y) {
        for (int x = 0; x < SHAPE; ++x) {
            float a = radius + 0.5f - hypotf(x + 0.5f - c, y + 0.5f - c);
            a = a < 0 ? 0 : (a > 1 ? 1 : a);
            px[y * SHAPE + x] = 0x00FFFFFFu | (uint32_t)lrintf(a * 255.0f) << 24;
        }
    }
    return texture(SHAPE, SHAPE, px);
}

static GLuint program(const char* fs) {
    static const char* vs =
        "varying vec2 uv; varying vec4 col;"
        "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;"
        " uv = gl_MultiTexCoord0.xy; col = gl_Color; }";
    GLuint p = glCreateProgram(), v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(v, 1, &vs, NULL);
    glShaderSource(f, 1, &fs, NULL);
    glCompileShader(v);
    glCompileShader(f);
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        fprintf(stderr, "floor: the program does not link\n");
        exit(1);
    }
    return p;
}

static int compare_ms(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    int parts = argc > 1 && strcmp(argv[1], "--parts") == 0;
    argv += parts;
    argc -= parts;
    if (argc < 4) {
        fprintf(stderr, "usage: floor [--parts] DIR quads|quads8|lines|shapes|tiny|empty N\n");
        return 2;
    }
    const char *dir = argv[1], *kind = argv[2];
    int n = atoi(argv[3]);
    int frames = getenv("BENCH_FRAMES") ? atoi(getenv("BENCH_FRAMES")) : 300;
    int lines = strcmp(kind, "lines") == 0, shapes = strcmp(kind, "shapes") == 0;
    int textures = strcmp(kind, "quads8") == 0 ? 8 : 1;
    if (strcmp(kind, "empty") == 0) n = 0;
    if (n < 0 || n > 10000000 || frames < 2) {
        fprintf(stderr, "floor: N from 0 to 10000000 and at least 2 frames\n");
        return 2;
    }

    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* win =
        SDL_CreateWindow("bench", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, W, H, SDL_WINDOW_OPENGL);
    SDL_GLContext ctx = win ? SDL_GL_CreateContext(win) : NULL;
    if (!ctx) {
        fprintf(stderr, "floor: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(0);
    glViewport(0, 0, W, H);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, W, H, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);

    Sprite* s = make_sprites(n, textures, strcmp(kind, "tiny") == 0);
    qsort(s, n, sizeof *s, by_layer_then_texture);
    int per = lines ? 2 : 4;
    Vertex* v = calloc((size_t)(n ? n : 1) * per, sizeof *v);
    for (int i = 0; i < n; ++i) {
        const Sprite* p = s + i;
        Vertex* q = v + (size_t)i * per;
        if (lines) {
            q[0] = (Vertex){p->x, p->y, 0, 0, channel(p->r), channel(p->g), channel(p->b), channel(p->al)};
            q[1] = q[0];
            q[1].x = p->x + cosf(p->a) * p->len;
            q[1].y = p->y + sinf(p->a) * p->len;
        } else if (shapes && p->index % 2 == 0) { /* a circle: the whole disc, larger than the circle in it */
            float h = 16 * p->scale * (SHAPE / 2.0f) / (SHAPE / 2.0f - 2.0f);
            quad(q, p->x - h, p->y - h, p->x + h, p->y + h, 0, 0, 0, 1, 1, p);
        } else if (shapes) { /* a turned rectangle: the disc's white middle */
            float h = 16 * p->scale, m0 = (SHAPE / 2.0f - 8) / SHAPE, m1 = (SHAPE / 2.0f + 8) / SHAPE;
            quad(q, p->x - h, p->y - h, p->x + h, p->y + h, p->a, m0, m0, m1, m1, p);
        } else {
            float h = 16 * p->scale, cu = (float)(p->cell % 8) * 32, cv = (float)(p->cell / 8) * 32;
            float u0 = (p->tex * 256 + cu) / (textures * 256.0f), u1 = (p->tex * 256 + cu + 32) / (textures * 256.0f);
            quad(q, p->x - h, p->y - h, p->x + h, p->y + h, p->a, u0, cv / 256, u1, (cv + 32) / 256, p);
        }
    }
    GLuint tex = lines ? 0 : shapes ? shape_texture() : atlases(dir, textures);
    GLuint prog = program(lines ? "varying vec4 col; void main() { gl_FragColor = col; }"
                                : "uniform sampler2D tex; varying vec2 uv; varying vec4 col;"
                                  "void main() { gl_FragColor = texture2D(tex, uv) * col; }");
    glUseProgram(prog);
    if (tex) glBindTexture(GL_TEXTURE_2D, tex);
    GLuint vbo, ibo;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)((size_t)n * per * sizeof *v), v, GL_STATIC_DRAW);
    uint32_t* idx = calloc((size_t)(n ? n : 1) * 6, sizeof *idx);
    for (uint32_t q = 0; q < (uint32_t)n; ++q) {
        uint32_t b = q * 4, *i = idx + 6 * (size_t)q;
        i[0] = b, i[1] = b + 1, i[2] = b + 2, i[3] = b, i[4] = b + 2, i[5] = b + 3;
    }
    glGenBuffers(1, &ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)((size_t)n * 6 * sizeof *idx), idx, GL_STATIC_DRAW);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, sizeof(Vertex), (void*)offsetof(Vertex, x));
    glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), (void*)offsetof(Vertex, u));
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), (void*)offsetof(Vertex, r));

    int part = parts ? (n / 8 > 5000 ? n / 8 : 5000) : (n ? n : 1);
    double* times = calloc((size_t)frames, sizeof *times);
    Uint64 freq = SDL_GetPerformanceFrequency();
    for (int f = 0; f < WARMUP + frames; ++f) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        Uint64 t0 = SDL_GetPerformanceCounter();
        glClear(GL_COLOR_BUFFER_BIT);
        for (int done = 0; done < n; done += part) {
            int count = n - done < part ? n - done : part;
            if (lines)
                glDrawArrays(GL_LINES, done * 2, count * 2);
            else
                glDrawElements(GL_TRIANGLES, count * 6, GL_UNSIGNED_INT, (void*)((size_t)done * 6 * sizeof *idx));
            if (parts) glFlush();
        }
        SDL_GL_SwapWindow(win);
        if (f >= WARMUP) times[f - WARMUP] = (double)(SDL_GetPerformanceCounter() - t0) * 1000.0 / (double)freq;
    }
    qsort(times, (size_t)frames, sizeof *times, compare_ms);
    printf("RESULT %s %d %.3f draw_calls=%d\n", kind, n, (times[frames / 2 - 1] + times[frames / 2]) / 2,
           (n + part - 1) / part);
    SDL_GL_DeleteContext(ctx);
    SDL_DestroyWindow(win);
    SDL_Quit();
    free(times);
    free(idx);
    free(v);
    free(s);
    return 0;
}
