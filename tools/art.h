// Colour helpers shared by the art generators in tools/: colours as four
// floats from 0 to 1, and a square RGBA canvas that stores them as 8-bit
// texels.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

struct RGBA {
    float r, g, b, a;
};

inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline float smooth(float e0, float e1, float x) {
    float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
inline RGBA mix(RGBA a, RGBA b, float t) {
    return RGBA{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// size x size texels, transparent black to begin with.
struct ArtCanvas {
    int size;
    std::vector<uint8_t> px;
    explicit ArtCanvas(int s) : size(s), px((size_t)s * s * 4, 0) {}
    void put(int x, int y, RGBA c) {
        uint8_t* p = &px[((size_t)y * size + x) * 4];
        p[0] = (uint8_t)lrintf(clamp01(c.r) * 255);
        p[1] = (uint8_t)lrintf(clamp01(c.g) * 255);
        p[2] = (uint8_t)lrintf(clamp01(c.b) * 255);
        p[3] = (uint8_t)lrintf(clamp01(c.a) * 255);
    }
};
