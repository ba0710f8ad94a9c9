// Tweakables: program variables (floats, ints, bools) bound to named
// records of an MML file, edited on screen with GUI sliders while the game
// runs, with alternative value sets ("overloads"), and written back to the
// file on close.
//
//   ( tweakables _
//     ( group player
//       ( float speed ( = 5.000000 ) ( min 0.000000 ) ( max 10.000000 ) )
//       ( float speed ( = 8.000000 ) ( min 0.000000 ) ( max 10.000000 ) ( overload fast ) )
//       ( bool god ( = false ) ) ) )
//
// Each variable has a "default" record and may have one record per
// overload; the records of one group are kept together, in file order.
// While an overload is active, its records drive the bound variables;
// clicking a variable's name on screen gives it (or takes away) a record of
// the active overload. Closing switches back to "default", so every bound
// variable ends at its default value, and saves the file atomically in the
// user folder.
//
// The file is read through the engine's lookup: a copy among the game's
// resources shadows the one saved in the user folder. A file that exists
// but fails to load (does not parse, a root other than "tweakables", a root
// child other than "group", a record kind other than "float", "int" or
// "bool", a record without "=", a float or int record without "min" or
// "max", a number that is not finite, an int outside the 32-bit range) is
// fatal: "Unable to parse tweakable
// vars from <path>", after a warning that says what is wrong.
//
// A group the file names more than once is one group: its later records
// join the run of its first.
//
// A registration binds a variable to its record. A record the lookup has
// just created takes the variable's value, type and range; an existing one
// gives the variable its value (a record of another type is retyped as
// new, with a warning; records of the old type under other overloads stay
// unbound, so they never write through the variable). The editor shows at least one variable per page,
// a slider whose range is empty at 0 (moving it changes nothing), and with
// no record at all only the overload line.
//
// The context copies every text it is given (path, group, overload and
// variable names); variables are the caller's, and must stay alive until
// tweakables_close.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/darray.h"
#include "base/datastruct.h"
#include "base/types.h"
#include "gfx/font.h"

enum TwType : uint32_t { TW_FLOAT = 0, TW_INT = 1, TW_BOOL = 2 };

union TwValue {
    float f;
    int32_t i;
    bool b;
};

struct TwVar {
    TwType type;
    const char* group;  // the context's copies, shared
    const char* name;
    const char* overload;  // "default" or an overload name
    TwValue value;
    void* target;      // float*, int32_t* or bool*; null when unbound
    TwValue min, max;  // floats and ints
    const char* key;   // the context's copy of the record's index key
};

struct Tweakables {
    const char* path;  // null: made from text, saves nothing
    Vec2 topleft, bottomright;
    uint32_t layer;
    FontHandle font;
    Color text_color, header_color;
    float line_height;
    int32_t lines_per_page;  // at least 1
    float name_width;
    const char* group;     // "ungrouped" at first
    const char* overload;  // "default" at first
    Vec2 page_slider_pos;  // where the page slider was last set to 0
    bool page_slider_set;
    DArray vars;   // TwVar
    DArray texts;  // char*: every copied text, each once
    // Indexes, kept in step with vars: text -> its copy; record key ->
    // 1 + the index of the first record of that group, name and overload;
    // group -> the end of its run of records.
    Dict text_index, records, group_ends;
    char* scratch;  // lookup keys are built here
    size_t scratch_cap;
};

Tweakables* tweakables_init(const char* path, uint32_t layer, FontHandle font, Vec2 topleft, Vec2 bottomright);
// A context holding the records of text in memory, with no file and no
// editor area (one variable per page), or null with the reason in why
// when the text does not load. Closing it saves nothing.
Tweakables* tweakables_parse(const char* text, char* why, size_t why_size);
void tweakables_close(Tweakables* tw);
void tweakables_group(Tweakables* tw, const char* group);
// null means "default".
void tweakables_overload(Tweakables* tw, const char* overload);
void tweakables_float(Tweakables* tw, const char* name, float* var, float min, float max);
void tweakables_int(Tweakables* tw, const char* name, int32_t* var, int32_t min, int32_t max);
void tweakables_bool(Tweakables* tw, const char* name, bool* var);
// Draws the editor and takes the mouse for one frame; with the GUI closed
// it does nothing.
void tweakables_render(Tweakables* tw);

// The editor's pages: returns their count and, when page is one of them,
// its first record, its group and its number within the group (from 1).
uint32_t tweakables_page(const Tweakables* tw, uint32_t page, uint32_t* first, const char** group, uint32_t* number);

// The file's text for the records as they are now (as closing writes it
// after switching to "default"); new tracked string, the caller frees it.
char* tweakables_serialize(const Tweakables* tw);

// The record of group, name and overload, or null (no insertion; the
// lookup key is built in the context's buffer).
const TwVar* tweakables_find(Tweakables* tw, const char* group, const char* name, const char* overload);
