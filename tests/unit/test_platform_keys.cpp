// SDL2 key codes become the classic key symbols the engine's key table uses.
#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include "platform/platform.h"

TEST(PlatformKeys, TranslatesToClassicSymbols) {
    const struct {
        SDL_Keycode sdl2;
        uint32_t classic;
    } cases[] = {
        {SDLK_a, 97},        {SDLK_z, 122},          {SDLK_0, 48},          {SDLK_ESCAPE, 27},
        {SDLK_RETURN, 13},   {SDLK_SPACE, 32},       {SDLK_DELETE, 127},    {SDLK_UP, 273},
        {SDLK_DOWN, 274},    {SDLK_RIGHT, 275},      {SDLK_LEFT, 276},      {SDLK_KP_0, 256},
        {SDLK_KP_9, 265},    {SDLK_KP_ENTER, 271},   {SDLK_KP_EQUALS, 272}, {SDLK_INSERT, 277},
        {SDLK_PAGEDOWN, 281}, {SDLK_F1, 282},        {SDLK_F15, 296},       {SDLK_NUMLOCKCLEAR, 300},
        {SDLK_LSHIFT, 304},  {SDLK_RCTRL, 305},      {SDLK_LALT, 308},      {SDLK_PAUSE, 19},
        // Keys the classic table has no symbol for are dropped.
        {SDLK_AUDIOPLAY, 0}, {SDLK_F24, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat_translate_key(c.sdl2), c.classic) << "SDL2 key " << c.sdl2;
        EXPECT_LT(plat_translate_key(c.sdl2), PLAT_KEY_COUNT);
    }
}
