// Canvases: textures that frames draw into. A canvas is a texture of the
// texture table (drawn, used as a source rect or as a shader's texture like
// any other) with a framebuffer and a video target of its own (16 layers;
// see video_set_target). Canvases live in a handle table from the first
// canvas_new after video_init to video_close, which frees them all.
//
// A canvas freed while the frame being built may still draw it (or into
// it) stays until that frame is handed over: its handle is stale at once,
// its texture, framebuffer and target go after the present.
#pragma once
#include <cstdint>

#include "base/handle.h"
#include "gfx/video.h"

typedef Handle CanvasHandle;

constexpr uint32_t CANVAS_NAME_MAX = 127;
// Why a canvas of width x height (named name, which may be null) cannot be
// made, or null when it can: the video system closed, a side of 0 or above
// the driver's largest texture, a driver without framebuffers, a name that
// is empty, too long or a texture's already. The text lives until the next
// call.
const char* canvas_fault(uint32_t width, uint32_t height, const char* name = nullptr);
// A new canvas (transparent black, cleared to that colour when targeted);
// the caller checked canvas_fault. A named canvas is also the texture of
// that path for tex_load: a sprite sheet or particle system that names it
// draws the canvas (and keeps its texture, with the last frame drawn into
// it, until it lets the texture go, even after canvas_free).
CanvasHandle canvas_new(uint32_t width, uint32_t height, const char* name = nullptr);
// The calls below take live handles (the caller checks canvas_state).
void canvas_free(CanvasHandle c);
HandleState canvas_state(CanvasHandle c);
TexHandle canvas_texture(CanvasHandle c);
void canvas_size(CanvasHandle c, uint32_t* width, uint32_t* height);
// The colour the canvas is cleared to each frame it is targeted.
void canvas_clear_color(CanvasHandle c, Color color);
// Draws queue into the canvas from now on (0: the screen).
void canvas_set_target(CanvasHandle c);
// The canvas draws go into, 0 for the screen.
CanvasHandle canvas_target();
// The canvas's pixels as the frames presented so far left them: width x
// height RGBA, top row first (MEM_ALLOC'd; the caller frees).
uint8_t* canvas_read(CanvasHandle c);
// Writes those pixels as a PNG file in the user folder.
void canvas_screenshot(CanvasHandle c, const char* path);

// Called by the video system: after each present (the canvases freed
// before it go) and at video close, before the context goes (every canvas
// goes, a warning for each one not freed).
void canvas_frame_drawn();
void canvas_video_closed();
