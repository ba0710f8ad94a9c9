// Small drawing helpers between the video system and the modules that
// draw: a textured quad centred on a point, and in-place point transforms.
#pragma once
#include <cstdint>

#include "base/types.h"
#include "gfx/video.h"

// Queues one quad: source (or the whole texture when there is none or its
// right and bottom are both 0) centred on centre, scaled and rotated.
void gfx_draw_textured_rect(TexHandle tex, uint32_t layer, const Rect* source, Vec2 centre, Color tint, float rotation,
                            float scale);
// Scale, then rotate about the origin, then translate each point.
void gfx_transform(Vec2* points, uint32_t count, Vec2 translation, float rotation, float scale);
// x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5.
void gfx_matrix_transform(Vec2* points, uint32_t count, const float* m);
