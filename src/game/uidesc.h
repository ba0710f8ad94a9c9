// UI descriptions: an MML file naming the rectangles, points and sprites of
// a screen layout, each given by a small expression over the screen
// rectangle, earlier elements and sprite sizes. Loading evaluates every
// expression once; code then looks elements up by name.
//
//   ( ui _
//     ( panel panel
//       ( rect "10,10,200,100" )
//       ( def button ( radd ( get_rect panel ) ( vec2 "5,5" ) ) ) ) )
//
// An element node's value is its name; its children are "def" (a nested
// element), rect expressions ("rect", "get_rect", "radd"), vec2
// expressions ("vec2", "get_vec2", "add", "sub", "avg", "middle", "x", "y",
// "tl", "tr", "bl", "br", "spr_size") and "spr" (a sprite of the loaded
// sheet); anything else is ignored, and a later expression of a kind
// replaces an earlier one. A name inside an expression is looked up among
// the element's own children, then its parent's, then the top-level
// elements and "screen": only what was built earlier is found.
//
// Only text that does not parse is fatal. A name that resolves to nothing,
// an expression of an unknown name and a function given no argument log a
// warning and give zeros; loading goes on. A sprite name the sheet lacks
// (or any sprite with no sheet loaded) is the sheet's fatal error.
//
// One description is loaded at a time; loading another closes the first.
// Elements live, at fixed addresses, until uidesc_close.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/darray.h"
#include "base/types.h"
#include "gfx/sprsheet.h"

enum : uint8_t { UI_HAS_RECT = 1, UI_HAS_VEC2 = 2, UI_HAS_SPRITE = 4 };

struct UiElement {
    const char* name;
    uint8_t flags;  // UI_HAS_*
    Rect rect;
    Vec2 vec2;
    SprHandle sprite;
    DArray children;  // UiElement*, in file order
};

void uidesc_init(const char* path, Rect screen);
void uidesc_init_from_string(const char* text, Rect screen);
// Loads a description held in memory without ending the program: false,
// with nothing left open and the reason in why, when the text does not
// parse or names a sprite the sheet lacks.
bool uidesc_parse(const char* text, Rect screen, char* why, size_t why_size);
void uidesc_close();
bool uidesc_is_open();
// A top-level element or "screen"; null when none has the name.
const UiElement* uidesc_get(const char* name);
// The first child of e with the name, or null.
const UiElement* uidesc_child(const UiElement* e, const char* name);
