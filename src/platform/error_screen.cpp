/*
 * Takes over the game's window after a fatal error and shows the message until the player
 * dismisses it. error_screen_enable records the window's thread and registers show, which checks
 * that it may draw, takes the OpenGL context from the drawing thread and enters the loop of
 * show_in_window. That loop bakes the font and wraps the text again whenever the drawable size
 * changes, then redraws and handles events. Text is turned into one byte per character before
 * wrapping, so string lengths count columns throughout.
 */
#include "platform/error_screen.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/utf8.h"
#include "error_screen_font.h"
#include "platform/gl_render.h"
#include "platform/platform.h"

namespace {

// Stays 0 until error_screen_enable runs; show compares the failing thread with it.
SDL_threadID g_window_thread = 0;

// UTF-8 as Latin-1 for the font's first 256 characters: line feeds and
// printable characters kept, a tab as four spaces, anything else '?'.
std::string to_latin1(const char* text) {
    std::string out;
    for (size_t at = 0, len = strlen(text); at < len;) {
        uint32_t used;
        int32_t c = utf8_decode(text + at, len - at, &used);
        at += used;
        // Carriage returns are dropped without a '?', so a CR LF pair ends up as one line break.
        if (c == '\t')
            out += "    ";
        else if (c == '\n' || (c >= 32 && c < 127) || (c >= 160 && c < 256))
            out += (char)c;
        else if (c != '\r')
            out += '?';
    }
    return out;
}

// The built-in font baked at one pixel height into an alpha texture.
constexpr int FIRST_CHAR = 32, CHAR_COUNT = 256 - FIRST_CHAR;
// The glyph boxes in chars are only valid together with the size and texture of the same bake, so
// bake replaces them together.
struct Face {
    stbtt_bakedchar chars[CHAR_COUNT];
    int size = 0;  // the texture's side
    float ascent = 0, line = 0, advance = 0;
    GLuint tex = 0;
};

bool bake(Face& f, float px) {
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, ERROR_SCREEN_FONT, 0)) return false;
    float scale = stbtt_ScaleForPixelHeight(&info, px);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    f.ascent = ascent * scale;
    // The font's descent is negative, so subtracting it adds the depth below the baseline.
    f.line = (ascent - descent + gap) * scale;
    std::vector<unsigned char> alpha;
    for (f.size = 128; f.size <= 4096; f.size *= 2) {
        alpha.assign((size_t)f.size * f.size, 0);
        // A positive result means that every character fitted; otherwise the next side is tried:
        // 128, 256 and so on up to 4096.
        if (stbtt_BakeFontBitmap(ERROR_SCREEN_FONT, 0, px, alpha.data(), f.size, f.size, FIRST_CHAR, CHAR_COUNT,
                                 f.chars) > 0)
            break;
    }
    // Reached with size 8192 when even the 4096 texture was too small.
    if (f.size > 4096) return false;
    // The font is monospaced, so the advance of one letter serves for all when columns are
    // counted.
    f.advance = f.chars['M' - FIRST_CHAR].xadvance;
    // A resize bakes into the same Face, so the texture of the old size is freed first.
    if (f.tex) glDeleteTextures(1, &f.tex);
    glGenTextures(1, &f.tex);
    glBindTexture(GL_TEXTURE_2D, f.tex);
    // The default minifying filter expects mipmaps, and a texture without them would not be
    // sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // An alpha-only texture under GL_MODULATE takes its colour from glColor4f and its coverage
    // from the glyphs.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, f.size, f.size, 0, GL_ALPHA, GL_UNSIGNED_BYTE, alpha.data());
    return glGetError() == GL_NO_ERROR;
}

// The engine's drawing may have left shaders, a framebuffer object, a
// scissor box or odd pixel-store settings behind: back to the plain
// fixed-function state, with an orthographic projection of the window's
// pixels (origin top-left).
void reset_state(int w, int h) {
    // Looked up at run time because a driver may lack these calls; a missing one is skipped.
    if (auto use_program = reinterpret_cast<PFNGLUSEPROGRAMPROC>(SDL_GL_GetProcAddress("glUseProgram"))) use_program(0);
    if (auto bind_fbo = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer")))
        bind_fbo(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A row length or skip left over from another upload would shear or shift the glyph texture.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glViewport(0, 0, w, h);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// One line of Latin-1 text with its top-left corner at (x, top).
void draw_line(const Face& f, const std::string& s, float x, float top, const float rgb[3]) {
    glColor4f(rgb[0], rgb[1], rgb[2], 1);
    // stb_truetype places glyphs from the baseline, so the ascent moves the line's top edge to
    // top.
    float y = top + f.ascent;
    glBegin(GL_QUADS);
    // Read as unsigned, or Latin-1 characters above 127 would give negative indices into the baked
    // table.
    for (unsigned char c : s) {
        if (c < FIRST_CHAR) continue;
        stbtt_aligned_quad q;
        // Moves x on by the glyph's advance, so the next character follows; the last argument
        // picks OpenGL's pixel alignment.
        stbtt_GetBakedQuad(f.chars, f.size, f.size, c - FIRST_CHAR, &x, &y, &q, 1);
        glTexCoord2f(q.s0, q.t0);
        glVertex2f(q.x0, q.y0);
        glTexCoord2f(q.s1, q.t0);
        glVertex2f(q.x1, q.y0);
        glTexCoord2f(q.s1, q.t1);
        glVertex2f(q.x1, q.y1);
        glTexCoord2f(q.s0, q.t1);
        glVertex2f(q.x0, q.y1);
    }
    glEnd();
}

// The drawn screen as a PNG (top row first), written whole before it
// takes the name, so a reader never sees half a file.
void write_shot(const char* path, int w, int h) {
    std::vector<unsigned char> px((size_t)w * h * 4), rows(px.size());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // OpenGL returns the bottom row first: at a height of 600, output row 0 comes from row 599.
    for (int y = 0; y < h; ++y) std::copy_n(&px[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4, &rows[(size_t)y * w * 4]);
    std::string tmp = std::string(path) + ".part";
    // If writing the PNG fails, whatever already has the final name stays untouched.
    if (stbi_write_png(tmp.c_str(), w, h, 4, rows.data(), w * 4)) rename(tmp.c_str(), path);
}

constexpr float HEADING[3] = {1.0f, 0.55f, 0.45f}, TEXT[3] = {0.92f, 0.92f, 0.92f}, HINT[3] = {0.6f, 0.6f, 0.65f};

void show_in_window(const char* text) {
    SDL_Window* win = SDL_GL_GetCurrentWindow();
    if (!win) return;
    // The game may have captured or hidden the mouse, or hidden the window; the player needs all
    // three back to read and close the screen.
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_SetWindowGrab(win, SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
    SDL_ShowWindow(win);
    const char* shot = getenv("ZORVEK_ERROR_SCREEN_SHOT");
    Face face;
    std::vector<std::string> lines;
    int w = 0, h = 0;
    float margin = 0;
    bool copied = false;
    for (bool done = false; !done;) {
        int nw, nh;
        SDL_GL_GetDrawableSize(win, &nw, &nh);
        // w and h start at 0, so the first pass always gets here and prepares the face and the
        // lines.
        if (nw != w || nh != h) {  // sized to the window: about 30 lines of about 80 columns
            w = nw > 0 ? nw : 1;
            h = nh > 0 ? nh : 1;
            reset_state(w, h);
            // A 1280 x 720 window gives min(24, 26.7) = 24 pixels; small windows stop at 10.
            float px = std::max(10.0f, std::min(h / 30.0f, w / 48.0f));
            if (!bake(face, px)) return;
            margin = face.line;
            // Raised to 1 before the conversion, because a negative float has no defined unsigned
            // value.
            auto columns = (uint32_t)std::max(1.0f, (w - 2 * margin) / face.advance);
            // The four lines held back are the heading, the blank line under it, a blank line
            // above the hint and the hint. If the height less its margins holds 23.7 lines, 19
            // remain for the text.
            auto rows = (uint32_t)std::max(1.0f, (h - 2 * margin) / face.line - 4);
            lines = error_screen_layout(text, columns, rows, log_path());
        }
        glClearColor(0.1f, 0.1f, 0.13f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindTexture(GL_TEXTURE_2D, face.tex);
        draw_line(face, "The game stopped with an error", margin, margin, HEADING);
        for (size_t i = 0; i < lines.size(); ++i) draw_line(face, lines[i], margin, margin + (i + 2) * face.line, TEXT);
        draw_line(face,
                  copied ? "Escape: close    The text is on the clipboard" : "Escape: close    Ctrl+C: copy the text",
                  margin, h - margin - face.line, HINT);
        // Read before the swap, since the back buffer's contents are undefined after it.
        if (shot) write_shot(shot, w, h);
        SDL_GL_SwapWindow(win);
        SDL_Event e;
        // Without an event the loop still redraws about every quarter of a second, which picks up
        // a new size or a damaged window.
        if (!SDL_WaitEventTimeout(&e, 250)) continue;
        do {
            if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
                done = true;
            // In this do-while, continue jumps to the SDL_PollEvent test, so it moves on to the
            // next waiting event and skips none.
            if (e.type != SDL_KEYDOWN || e.key.repeat) continue;
            if (e.key.keysym.sym == SDLK_ESCAPE) done = true;
            // Copies the whole original text, not the wrapped or shortened lines; the hint changes
            // only if the clipboard accepted it.
            if (e.key.keysym.sym == SDLK_c && (e.key.keysym.mod & KMOD_CTRL)) copied = SDL_SetClipboardText(text) == 0;
        } while (SDL_PollEvent(&e));
    }
}

// Only on the window's thread, and only when the drawing thread lets go
// of the context. The run may be ending for want of memory: a screen that
// cannot get its own leaves the exit as it was.
void show(const char* text) {
    // render_take_context comes last because it stops the drawing thread; when an earlier test
    // fails, that thread is left running.
    if (SDL_ThreadID() != g_window_thread || !plat_window_is_open() || !render_take_context()) return;
    try {
        show_in_window(text);
    } catch (...) {
    }
}

}  // namespace

void error_screen_enable() {
    g_window_thread = SDL_ThreadID();
    fatal_error_set_screen(show);
}

std::vector<std::string> error_screen_layout(const char* text, uint32_t columns, uint32_t rows, const char* log) {
    // A width of 0 would never shorten a line in the wrapping loop, and 0 rows would make rows - 1
    // wrap around.
    columns = std::max(columns, 1u);
    rows = std::max(rows, 1u);
    std::string all = to_latin1(text);
    while (!all.empty() && all.back() == '\n') all.pop_back();
    std::vector<std::string> lines;
    // The <= lets an empty text yield one empty line. After the last line start is all.size() + 1,
    // which ends the loop.
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        while (line.size() > columns) {
            // The search includes index columns, so a word that exactly fills the line stays
            // whole. At 10 columns "hello brave world" finds the space at 5, which is not below 10
            // / 2, and becomes "hello", "brave" and "world".
            size_t cut = line.rfind(' ', columns);
            bool at_space = cut != std::string::npos && cut >= columns / 2 && cut > 0;
            if (!at_space) cut = columns;
            lines.push_back(line.substr(0, cut));
            // Also removes the space broken at; a hard cut removes nothing extra, so no character
            // is lost.
            line.erase(0, cut + at_space);
        }
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.size() > rows) {
        // The note takes one row itself: 25 lines in 20 rows keep 19 and report 6 more.
        size_t more = lines.size() - (rows - 1);
        lines.resize(rows - 1);
        char note[700];
        if (*log)
            snprintf(note, sizeof note, "... and %zu more lines in the log, %s (Ctrl+C copies the whole text)", more,
                     log);
        else
            snprintf(note, sizeof note, "... and %zu more lines on standard error (Ctrl+C copies the whole text)",
                     more);
        // The log's path may hold UTF-8, so the note is converted before it is cut to the width.
        lines.push_back(to_latin1(note).substr(0, columns));
    }
    return lines;
}
