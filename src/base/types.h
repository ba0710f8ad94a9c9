// Value types shared by every subsystem.
#pragma once
#include <cstdint>

// The drawing layers, 0 (drawn first) to LAYER_COUNT - 1.
constexpr uint32_t LAYER_COUNT = 16;

// A point or offset in virtual-resolution units (origin top-left, y down).
struct Vec2 {
    float x, y;
};

// Left, top, right, bottom.
struct Rect {
    float left, top, right, bottom;
};

// Packed RGBA: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
typedef uint32_t Color;

constexpr Color COLOR_RGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return (r & 255) | ((g & 255) << 8) | ((b & 255) << 16) | ((a & 255) << 24);
}
constexpr Color COLOR_WHITE = 0xFFFFFFFFu;
constexpr Color COLOR_BLACK = 0xFF000000u;
