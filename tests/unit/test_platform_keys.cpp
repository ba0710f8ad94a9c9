// SDL2 key codes become the classic key symbols the engine's key table uses.
#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/system.h"

TEST(PlatformKeys, TranslatesToClassicSymbols) {
    // Keys that stand for a character have the same number on both sides, SDLK_a being 97. SDL2
    // gives keys without a character large codes built from scancodes, so these need a real
    // mapping, such as SDLK_UP to 273. Both ends of the keypad digits are listed because SDL2
    // numbers keypad 0 after 9, while the classic range runs from 256 for 0 to 256 + 9 = 265.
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
        // Holds for dropped keys too, as they give 0, so a result can index a table of
        // PLAT_KEY_COUNT entries.
        EXPECT_LT(plat_translate_key(c.sdl2), PLAT_KEY_COUNT);
    }
}

// Every key name a script can ask for reaches the symbol the platform
// reports for that key, and only lower-case, known names have one.
TEST(PlatformKeys, NamesMeetTheTranslatedSymbols) {
    // Two names may share one key: "return" and "enter" both stand for SDLK_RETURN, while the
    // keypad's key has its own name, "kpenter".
    const struct {
        const char* name;
        SDL_Keycode sdl2;
    } cases[] = {
        {"a", SDLK_a},           {"z", SDLK_z},           {"0", SDLK_0},          {"9", SDLK_9},
        {"space", SDLK_SPACE},   {"return", SDLK_RETURN}, {"enter", SDLK_RETURN}, {"escape", SDLK_ESCAPE},
        {"tab", SDLK_TAB},       {"backspace", SDLK_BACKSPACE}, {"delete", SDLK_DELETE}, {"up", SDLK_UP},
        {"down", SDLK_DOWN},     {"left", SDLK_LEFT},     {"right", SDLK_RIGHT},  {"lshift", SDLK_LSHIFT},
        {"rshift", SDLK_RSHIFT}, {"lctrl", SDLK_LCTRL},   {"rctrl", SDLK_RCTRL},  {"lalt", SDLK_LALT},
        {"ralt", SDLK_RALT},     {"lgui", SDLK_LGUI},     {"rgui", SDLK_RGUI},    {"f1", SDLK_F1},
        {"f9", SDLK_F9},         {"f10", SDLK_F10},       {"f12", SDLK_F12},      {"f15", SDLK_F15},
        {"kp0", SDLK_KP_0},      {"kp9", SDLK_KP_9},      {"kp.", SDLK_KP_PERIOD}, {"kpenter", SDLK_KP_ENTER},
        {"kp+", SDLK_KP_PLUS},   {"home", SDLK_HOME},     {"end", SDLK_END},      {"pageup", SDLK_PAGEUP},
        {"pagedown", SDLK_PAGEDOWN}, {"insert", SDLK_INSERT}, {"capslock", SDLK_CAPSLOCK}, {"pause", SDLK_PAUSE},
        {"-", SDLK_MINUS},       {"/", SDLK_SLASH},       {"`", SDLK_BACKQUOTE},  {"\\", SDLK_BACKSLASH},
    };
    for (const auto& c : cases) {
        // Without this check a name and a key that are both unknown would agree on 0 and pass the
        // comparison below.
        EXPECT_NE(key_code_by_name(c.name), 0u) << c.name;
        EXPECT_EQ(key_code_by_name(c.name), plat_translate_key(c.sdl2)) << c.name;
    }
    // "f0" and "f16" lie just outside f1 to f15, and "ab" begins with a known name but must match
    // as a whole. The space bar answers to "space", not to the character itself.
    for (const char* bad : {"", "A", "F1", "f0", "f16", "shift", "spacebar", " ", "ab"})
        EXPECT_EQ(key_code_by_name(bad), 0u) << bad;
}
