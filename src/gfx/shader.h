// Shaders: a game's own fragment programs for a layer's quads. A shader is
// a whole GLSL 1.20 fragment source with its main(), linked with the
// engine's vertex stage, which hands it
//   varying vec2 uv;   the texture coordinate
//   varying vec4 col;  the vertex colour (the quad's tint)
// and the engine sets, when the shader declares them,
//   uniform sampler2D tex;        the quad's texture (unit 0)
//   uniform float time;           game seconds (time_s) at the present
//   uniform vec2 target_size;     the target's size in pixels (a canvas's, or the window's)
// Other uniforms take values from the game (shader_send_*); a value sent
// holds from the next present on, until sent again.
//
// Shaders live in a handle table from the first shader made after
// video_init to video_close, which frees them all. A freed shader's layers
// draw with the engine's program; its OpenGL program goes once the frame
// before is drawn (requests run in order on the drawing thread).
#pragma once
#include <cstdint>

#include "base/handle.h"
#include "gfx/video.h"
#include "platform/gl_render.h"

// Texture uniforms a shader may have besides tex.
constexpr uint32_t SHADER_MAX_TEXTURES = RENDER_UNITS - 1;

// A shader of the source; name (a file name, or what the game calls it)
// heads the lines of the driver's log. Null error: the handle; otherwise
// 0 and *error a MEM_ALLOC'd text ("name:LINE: error: ..." per line of the
// driver's log, or why there are no shaders), the caller frees it.
ShaderHandle shader_new(const char* source, const char* name, char** error);
// As shader_new with the text of a resource file (reloaded when it changes
// on disk, under "-fsdev": see shader_reload_changed).
ShaderHandle shader_load(const char* path, char** error);
void shader_free(ShaderHandle sh);
HandleState shader_state(ShaderHandle sh);

// The type and array size of the live shader's uniform name; false when
// it has none of that name.
bool shader_uniform(ShaderHandle sh, const char* name, RenderUniformType* type, uint32_t* size);
// What a value sent to a uniform met.
enum ShaderSend {
    SHADER_SENT,
    SHADER_UNKNOWN,     // the shader has no such uniform (or the driver dropped it as unused)
    SHADER_WRONG_KIND,  // the uniform is of another type; *kind tells which
    SHADER_TOO_MANY,    // more numbers than the uniform's array holds
};
// count values of components numbers each (1: float or float array, 2:
// vec2, 4: vec4) to the uniform of the live shader sh. *kind receives the
// uniform's type ("float", "vec2", "vec3", "vec4", "sampler2D", "other").
ShaderSend shader_send(ShaderHandle sh, const char* name, uint32_t components, uint32_t count, const float* values,
                       const char** kind);
ShaderSend shader_send_texture(ShaderHandle sh, const char* name, TexHandle tex, const char** kind);
// Whether the name was not yet reported unknown for sh (and marks it so).
bool shader_first_unknown(ShaderHandle sh, const char* name);

// The program of a live shader as a frame draws it, with its texture
// uniforms resolved; false for a stale handle or 0.
bool shader_render_program(ShaderHandle sh, RenderProgram* out);
// Compiles again every loaded shader whose file changed on disk; one that
// no longer compiles is logged and the old program stays.
void shader_reload_changed();

// Called by the video system at video close (before the context goes).
void shader_video_closed();
