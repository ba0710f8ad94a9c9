// Centred textured quads and in-place point transforms.
#include "gfx/gfx_utils.h"

#include <cmath>

void gfx_draw_textured_rect(TexHandle tex, uint32_t layer, const Rect* source, Vec2 centre, Color tint, float rotation,
                            float scale) {
    Rect src;
    if (!source || (source->right == 0.0f && source->bottom == 0.0f)) {
        uint32_t w = 0, h = 0;
        tex_size(tex, &w, &h);
        src = Rect{0.0f, 0.0f, (float)w, (float)h};
    } else {
        src = *source;
    }
    // Half the scaled size on each side keeps centre in the middle: a 64 x 32 source at scale 0.5
    // gives hw 16 and hh 8, so a 32 x 16 quad.
    float hw = (src.right - src.left) * scale / 2.0f;
    float hh = (src.bottom - src.top) * scale / 2.0f;
    Rect dst{centre.x - hw, centre.y - hh, centre.x + hw, centre.y + hh};
    video_draw_rect_rotated(tex, layer, &src, &dst, tint, rotation);
}

void gfx_transform(Vec2* points, uint32_t count, Vec2 translation, float rotation, float scale) {
    float c = cosf(rotation), s = sinf(rotation);
    for (uint32_t i = 0; i < count; ++i) {
        // Both scaled coordinates are taken before either is stored, since the new y still needs
        // the old x. With scale 2 and a rotation of pi/2 radians, (1, 0) becomes (0, 2) before the
        // translation.
        float x = points[i].x * scale, y = points[i].y * scale;
        points[i].x = c * x - s * y + translation.x;
        points[i].y = s * x + c * y + translation.y;
    }
}

void gfx_matrix_transform(Vec2* points, uint32_t count, const float* m) {
    for (uint32_t i = 0; i < count; ++i) {
        // Copies, because the second row needs the x that the first one overwrites.
        float x = points[i].x, y = points[i].y;
        points[i].x = m[0] * x + m[1] * y + m[2];
        points[i].y = m[3] * x + m[4] * y + m[5];
    }
}
