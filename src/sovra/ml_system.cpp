// Script value types and utility modules.
//
// vec2 and rect are tables with their numbers in the array part; colours
// are tables with fields r, g, b, a or h, s, v, a. Each kind has a registry
// metatable giving arithmetic, field names and printing.
#include "sovra/ml_system.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "base/files.h"
#include "base/geometry.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "base/utf8.h"
#include "base/utils.h"
#include "sovra/bind.h"

namespace {

// Walks the list up to the entry whose name is null, so a table passed here must end with
// {nullptr, nullptr}. A global that already has one of the names is replaced.
void set_globals(lua_State* L, const luaL_Reg* fns) {
    for (; fns->name; ++fns) {
        lua_pushcfunction(L, fns->func);
        lua_setglobal(L, fns->name);
    }
}

// Always hands four numbers to snprintf, so v must have four elements even when the format prints
// fewer; surplus arguments are evaluated and ignored. Text that would overflow the buffer is cut
// but still terminated, which can happen because %f writes out every digit of a huge double.
int push_formatted(lua_State* L, const char* fmt, const double* v) {
    char buf[512];
    snprintf(buf, sizeof buf, fmt, v[0], v[1], v[2], v[3]);
    lua_pushstring(L, buf);
    return 1;
}

// First character of a string key, 0 for any other key.
char key_char(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TSTRING ? lua_tostring(L, idx)[0] : 0; }

// Array slot (1-based) named by the first character of the key, 0 if none.
int slot_of(char c, const char* letters) {
    // strchr also finds the terminating zero, so without this test an empty or non-string key
    // would get the slot just past the last letter. For "ltrb", 't' is at offset 1 and gives slot
    // 2, while 'x' gives 0.
    if (!c) return 0;
    const char* p = strchr(letters, c);
    return p ? (int)(p - letters) + 1 : 0;
}

// The metamethods of vec2 and rect can be called by hand with any first
// argument: it must be a table before its slots are read or written.
int index_slots(lua_State* L, const char* letters) {
    // Lua calls __index only for keys absent from the table, so v[1] is read directly and v.x ends
    // up here. Only the first letter counts: v.xyz reads the same slot as v.x. Any other absent
    // key gives nil.
    luaL_checktype(L, 1, LUA_TTABLE);
    int slot = slot_of(key_char(L, 2), letters);
    if (!slot) {
        lua_pushnil(L);
        return 1;
    }
    // The read is raw, so an empty slot gives nil and does not call __index again.
    lua_rawgeti(L, 1, slot);
    return 1;
}

int newindex_slots(lua_State* L, const char* letters) {
    luaL_checktype(L, 1, LUA_TTABLE);
    int slot = slot_of(key_char(L, 2), letters);
    // A key that names no slot is dropped silently, so a vec2 or rect cannot gain extra fields by
    // plain assignment. A known letter is stored in the array part, never under its own name;
    // otherwise later reads of v.x would find that field and bypass the slot.
    if (slot) {
        lua_pushvalue(L, 3);
        lua_rawseti(L, 1, slot);
    }
    return 0;
}

// Elements of a vec2 or rect table as script numbers (doubles), for the
// functions that work on the values themselves: their arithmetic keeps the
// script's precision. Only the shape tests read them into engine floats.
// Raises the standard argument errors like bind_check_vec2.
struct D2 {
    double x, y;
};
// The member order matches slots 1 to 4 and the letters "ltrb" used for field names; all three
// must change together.
struct D4 {
    double l, t, r, b;
};

// Fills out[0] to out[count - 1] from slots 1 to count by raw access, leaving the stack as it was.
// lua_isnumber also accepts strings that convert to numbers, so {"3", 4} passes. Slots beyond
// count are not looked at, so a longer table is accepted too.
void read_numbers(lua_State* L, int idx, int count, double* out) {
    luaL_checktype(L, idx, LUA_TTABLE);
    for (int i = 0; i < count; ++i) {
        lua_rawgeti(L, idx, i + 1);
        if (!lua_isnumber(L, -1)) luaL_argerror(L, idx, "number expected in table");
        out[i] = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
}
D2 check_v2(lua_State* L, int idx) {
    double v[2];
    read_numbers(L, idx, 2, v);
    return {v[0], v[1]};
}
D4 check_r4(lua_State* L, int idx) {
    double v[4];
    read_numbers(L, idx, 4, v);
    return {v[0], v[1], v[2], v[3]};
}

// --- vec2 ------------------------------------------------------------------

int vec2_add(lua_State* L) {
    D2 a = check_v2(L, 1), b = check_v2(L, 2);
    sovra_push_vec2(L, a.x + b.x, a.y + b.y);
    return 1;
}
int vec2_sub(lua_State* L) {
    D2 a = check_v2(L, 1), b = check_v2(L, 2);
    sovra_push_vec2(L, a.x - b.x, a.y - b.y);
    return 1;
}
int vec2_mul(lua_State* L) {
    // Lua passes operands in the order written, so the vec2 must be on the left: v * 2 works,
    // while 2 * v raises an argument error for argument 1.
    D2 a = check_v2(L, 1);
    double k = luaL_checknumber(L, 2);
    sovra_push_vec2(L, a.x * k, a.y * k);
    return 1;
}
int vec2_div(lua_State* L) {
    D2 a = check_v2(L, 1);
    double k = luaL_checknumber(L, 2);
    sovra_push_vec2(L, a.x / k, a.y / k);
    return 1;
}
int vec2_unm(lua_State* L) {
    D2 a = check_v2(L, 1);
    sovra_push_vec2(L, -a.x, -a.y);
    return 1;
}
int vec2_tostring(lua_State* L) {
    D2 a = check_v2(L, 1);
    // push_formatted reads four values, hence the two zeros that the format does not print.
    const double v[4] = {a.x, a.y, 0, 0};
    return push_formatted(L, "vec2(%f, %f)", v);
}
int vec2_index(lua_State* L) { return index_slots(L, "xy"); }
int vec2_newindex(lua_State* L) { return newindex_slots(L, "xy"); }

// The argument count selects the form: none gives (0, 0), a table is read and pushed as a vec2,
// and two numbers are x and y. The table form also turns a plain {3, 4} into a vec2 with field
// names and arithmetic. Nothing follows the default case, so bind_wrong_args must not return.
int l_vec2(lua_State* L) {
    switch (lua_gettop(L)) {
        case 0: sovra_push_vec2(L, 0, 0); return 1;
        case 1: {
            D2 v = check_v2(L, 1);
            sovra_push_vec2(L, v.x, v.y);
            return 1;
        }
        case 2: sovra_push_vec2(L, luaL_checknumber(L, 1), luaL_checknumber(L, 2)); return 1;
        default: bind_wrong_args(L, "vec2", "got %d, expected 0 to 2", lua_gettop(L));
    }
}

int l_vec2_from_str(lua_State* L) {
    // sscanf stops at the first part that does not match and leaves the rest untouched, so these
    // zeros are the defaults: "5" gives (5, 0) and text without a number gives (0, 0). Blanks are
    // skipped before a number but not before the comma, so "5 ,6" also gives (5, 0).
    double x = 0, y = 0;
    sscanf(luaL_checkstring(L, 1), "%lf,%lf", &x, &y);
    sovra_push_vec2(L, x, y);
    return 1;
}

int l_dot(lua_State* L) {
    D2 a = check_v2(L, 1), b = check_v2(L, 2);
    lua_pushnumber(L, a.x * b.x + a.y * b.y);
    return 1;
}
int l_length(lua_State* L) {
    D2 a = check_v2(L, 1);
    lua_pushnumber(L, sqrt(a.x * a.x + a.y * a.y));
    return 1;
}
int l_length_sq(lua_State* L) {
    D2 a = check_v2(L, 1);
    lua_pushnumber(L, a.x * a.x + a.y * a.y);
    return 1;
}
int l_normalize(lua_State* L) {
    D2 a = check_v2(L, 1);
    // The inverse length is computed once and scales both parts: (3, 4) has length 5, so inv is
    // 0.2 and the result is (0.6, 0.8).
    double inv = 1.0 / sqrt(a.x * a.x + a.y * a.y);
    sovra_push_vec2(L, a.x * inv, a.y * inv);
    return 1;
}
int l_rotate(lua_State* L) {
    D2 a = check_v2(L, 1);
    // The angle is in radians and turns the x axis towards the y axis: (1, 0) turned by pi/2
    // becomes (0, 1), up to rounding.
    double ang = luaL_checknumber(L, 2), c = cos(ang), s = sin(ang);
    sovra_push_vec2(L, a.x * c - a.y * s, a.y * c + a.x * s);
    return 1;
}

// --- rect ------------------------------------------------------------------

int rect_tostring(lua_State* L) {
    D4 r = check_r4(L, 1);
    const double v[4] = {r.l, r.t, r.r, r.b};
    return push_formatted(L, "rect(%f, %f, %f, %f)", v);
}
int rect_index(lua_State* L) { return index_slots(L, "ltrb"); }
int rect_newindex(lua_State* L) { return newindex_slots(L, "ltrb"); }

int l_rect(lua_State* L) {
    switch (lua_gettop(L)) {
        case 0: sovra_push_rect(L, 0, 0, 0, 0); return 1;
        case 1: {
            D4 r = check_r4(L, 1);
            sovra_push_rect(L, r.l, r.t, r.r, r.b);
            return 1;
        }
        // Two numbers set only the left and top edges; right and bottom stay 0. They are not a
        // width and height.
        case 2: sovra_push_rect(L, luaL_checknumber(L, 1), luaL_checknumber(L, 2), 0, 0); return 1;
        case 4:
            sovra_push_rect(L, luaL_checknumber(L, 1), luaL_checknumber(L, 2), luaL_checknumber(L, 3),
                            luaL_checknumber(L, 4));
            return 1;
        default: bind_wrong_args(L, "rect", "got %d, expected 0, 1, 2 or 4", lua_gettop(L));
    }
}

int l_rect_from_str(lua_State* L) {
    int n = bind_nargs(L, 1, 2, "rect_from_str");
    const char* text = luaL_checkstring(L, 1);
    double scale = n == 2 ? luaL_checknumber(L, 2) : 1.0;
    // Parts missing from the text stay 0, as sscanf stops at the first mismatch. The scale applies
    // to all four edges, so "1,2,3,4" with scale 2 gives rect(2, 4, 6, 8).
    double v[4] = {0, 0, 0, 0};
    sscanf(text, "%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]);
    sovra_push_rect(L, v[0] * scale, v[1] * scale, v[2] * scale, v[3] * scale);
    return 1;
}

int l_width(lua_State* L) {
    D4 r = check_r4(L, 1);
    // The result is signed: a rect whose right edge lies left of its left edge has a negative
    // width. l_height treats bottom and top the same way.
    lua_pushnumber(L, r.r - r.l);
    return 1;
}
int l_height(lua_State* L) {
    D4 r = check_r4(L, 1);
    lua_pushnumber(L, r.b - r.t);
    return 1;
}

int l_rect_rect_collision(lua_State* L) {
    // The shape tests from here to l_segment_to_point read their arguments through the bind_
    // helpers into engine types, so they work in float precision, unlike width and height above.
    Rect a = bind_check_rect(L, 1), b = bind_check_rect(L, 2);
    lua_pushboolean(L, rect_rect_collision(a, b));
    return 1;
}
int l_rect_point_collision(lua_State* L) {
    Rect r = bind_check_rect(L, 1);
    Vec2 p = bind_check_vec2(L, 2);
    lua_pushboolean(L, rect_point_collision(r, p));
    return 1;
}
int l_rect_circle_collision(lua_State* L) {
    Rect r = bind_check_rect(L, 1);
    Vec2 c = bind_check_vec2(L, 2);
    float radius = bind_float(L, 3);
    lua_pushboolean(L, rect_circle_collision(r, c, radius));
    return 1;
}
int l_rect_tri_collision(lua_State* L) {
    Rect r = bind_check_rect(L, 1);
    // Scripts pass the rect first and then the three corners, but the engine function takes the
    // triangle first. The braces make the corners evaluate from left to right, so the first bad
    // one is the one reported.
    Triangle t = {bind_check_vec2(L, 2), bind_check_vec2(L, 3), bind_check_vec2(L, 4)};
    lua_pushboolean(L, rect_tri_collision(t, r));
    return 1;
}
int l_rect_raycast(lua_State* L) {
    Rect r = bind_check_rect(L, 1);
    Vec2 hit = rect_raycast(r, bind_check_vec2(L, 2), bind_check_vec2(L, 3));
    sovra_push_vec2(L, hit.x, hit.y);
    return 1;
}
int l_rect_rect_sweep(lua_State* L) {
    Rect a = bind_check_rect(L, 1), b = bind_check_rect(L, 2);
    Vec2 v = rect_rect_sweep(a, b, bind_check_vec2(L, 3));
    sovra_push_vec2(L, v.x, v.y);
    return 1;
}
int l_segment_intersect(lua_State* L) {
    Vec2 p1 = bind_check_vec2(L, 1), p2 = bind_check_vec2(L, 2);
    Vec2 q1 = bind_check_vec2(L, 3), q2 = bind_check_vec2(L, 4);
    Vec2 at;
    // The point is read only when the call answers true; otherwise the script gets nil, so it must
    // test the result before using its fields.
    if (segment_intersect(p1, p2, q1, q2, &at))
        sovra_push_vec2(L, at.x, at.y);
    else
        lua_pushnil(L);
    return 1;
}
int l_segment_to_point(lua_State* L) {
    Vec2 a = bind_check_vec2(L, 1), b = bind_check_vec2(L, 2), p = bind_check_vec2(L, 3);
    lua_pushnumber(L, segment_to_point(a, b, p));
    return 1;
}

// --- colours ---------------------------------------------------------------

struct ColorKind {
    // The field order is also the order of the values in every double[4] used below, with alpha
    // last.
    const char* fields[4];
    // push_kind compares this pointer itself, not the text behind it, so it must be set from the
    // MT_ constant and not from an equal string.
    const char* mt;
    const char* format;
};
constexpr ColorKind K_RGBA = {{"r", "g", "b", "a"}, MT_RGBA, "rgba(%f, %f, %f, %f)"};
constexpr ColorKind K_HSVA = {{"h", "s", "v", "a"}, MT_HSVA, "hsva(%f, %f, %f, %f)"};

// Reads the four fields of a colour table (ordinary indexing); false when
// one is not a number.
bool get_fields(lua_State* L, int idx, const ColorKind& k, double* out) {
    // A value that is not a table leaves out untouched. For a table, all four fields are read even
    // after one has failed, with 0 stored for a non-number; operand_fields depends on this.
    if (!lua_istable(L, idx)) return false;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        lua_getfield(L, idx, k.fields[i]);
        ok = ok && lua_isnumber(L, -1);
        out[i] = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
    return ok;
}

// Operands of colour arithmetic: tables whose missing fields count as 0.
void operand_fields(lua_State* L, int idx, const ColorKind& k, double* out) {
    luaL_checktype(L, idx, LUA_TTABLE);
    // The result is ignored on purpose: a missing field has already been stored as 0, so adding {r
    // = 0.5} to an rgba colour changes only red. An operand of the other colour kind is accepted
    // too, but only the fields named in k are read from it.
    get_fields(L, idx, k, out);
}

void push_kind(lua_State* L, const ColorKind& k, const double* v) {
    if (k.mt == MT_RGBA)
        sovra_push_rgba(L, v[0], v[1], v[2], v[3]);
    else
        sovra_push_hsva(L, v[0], v[1], v[2], v[3]);
}

enum class Op { add, sub, mul, div };

// Shared body of the arithmetic metamethods. The left operand must be a table; the result has kind
// k, and nothing is clamped here. Alpha is treated like the other fields, so rgba(1, 0.5, 0, 1) *
// 0.5 gives (0.5, 0.25, 0, 0.5), and adding two opaque colours gives alpha 2.
int color_arith(lua_State* L, const ColorKind& k, Op op) {
    double a[4], b[4], r[4];
    operand_fields(L, 1, k, a);
    // Division accepts only a number on the right. Multiplication accepts a number or a table, the
    // latter multiplied field by field; anything else falls to luaL_checknumber, which raises the
    // error. Addition and subtraction need a table.
    bool scalar = op == Op::div || (op == Op::mul && !lua_istable(L, 2));
    if (scalar) {
        double s = luaL_checknumber(L, 2);
        for (int i = 0; i < 4; ++i) r[i] = op == Op::mul ? a[i] * s : a[i] / s;
    } else {
        operand_fields(L, 2, k, b);
        for (int i = 0; i < 4; ++i) r[i] = op == Op::add ? a[i] + b[i] : op == Op::sub ? a[i] - b[i] : a[i] * b[i];
    }
    push_kind(L, k, r);
    return 1;
}

int color_tostring(lua_State* L, const ColorKind& k) {
    double v[4];
    operand_fields(L, 1, k, v);
    return push_formatted(L, k.format, v);
}

// A plain lua_CFunction carries no extra data, so each pair of kind and operation needs its own
// function to fix the arguments of color_arith.
int rgba_add(lua_State* L) { return color_arith(L, K_RGBA, Op::add); }
int rgba_sub(lua_State* L) { return color_arith(L, K_RGBA, Op::sub); }
int rgba_mul(lua_State* L) { return color_arith(L, K_RGBA, Op::mul); }
int rgba_div(lua_State* L) { return color_arith(L, K_RGBA, Op::div); }
int rgba_tostring(lua_State* L) { return color_tostring(L, K_RGBA); }
int hsva_add(lua_State* L) { return color_arith(L, K_HSVA, Op::add); }
int hsva_sub(lua_State* L) { return color_arith(L, K_HSVA, Op::sub); }
int hsva_mul(lua_State* L) { return color_arith(L, K_HSVA, Op::mul); }
int hsva_div(lua_State* L) { return color_arith(L, K_HSVA, Op::div); }
int hsva_tostring(lua_State* L) { return color_tostring(L, K_HSVA); }

int make_color(lua_State* L, const ColorKind& k, const char* fn) {
    // Three numbers are enough; the fourth, alpha, then defaults to 1.
    int n = bind_nargs(L, 3, 4, fn);
    double v[4] = {luaL_checknumber(L, 1), luaL_checknumber(L, 2), luaL_checknumber(L, 3),
                   n == 4 ? luaL_checknumber(L, 4) : 1.0};
    push_kind(L, k, v);
    return 1;
}
int l_rgba(lua_State* L) { return make_color(L, K_RGBA, "rgba"); }
int l_hsva(lua_State* L) { return make_color(L, K_HSVA, "hsva"); }

int l_to_rgba(lua_State* L) {
    double c[4];
    // Stricter than the arithmetic: all four fields must be numbers, so an rgba colour, which has
    // no h, is refused instead of being read as zeros.
    if (!get_fields(L, 1, K_HSVA, c)) bind_bad_argument(L, "to_rgba", 1, "an hsva colour (numbers h, s, v, a)");
    double h = c[0], s = c[1], v = c[2], r, g, b;
    // Without saturation the colour is a grey of brightness v. The hue is not looked at, so even
    // one outside the range gives grey here and not black.
    if (s == 0) {
        r = g = b = v;
    } else {
        // The hue is a fraction of a full turn, so x counts sextants. For h = 0.5, s = 1, v = 1: x
        // = 3, f = 0, p = 0 and q = 1, so case 3 gives (0, 1, 1), cyan. The range is tested before
        // the cast because converting a double that does not fit an int is undefined.
        double x = h * 6, fl = floor(x);
        // Sextants 0 to 6 (6 is red again); anything else, negative hues
        // and hues above a full turn included, is black.
        int i = (fl >= 0 && fl <= 6) ? (int)fl : -1;
        double f = x - fl, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        switch (i) {
            case 0:
            case 6: r = v, g = t, b = p; break;
            case 1: r = q, g = v, b = p; break;
            case 2: r = p, g = v, b = t; break;
            case 3: r = p, g = q, b = v; break;
            case 4: r = t, g = p, b = v; break;
            case 5: r = v, g = p, b = q; break;
            default: r = g = b = 0; break;
        }
    }
    sovra_push_rgba(L, r, g, b, c[3]);
    return 1;
}

int l_to_hsva(lua_State* L) {
    double c[4];
    if (!get_fields(L, 1, K_RGBA, c)) bind_bad_argument(L, "to_hsva", 1, "an rgba colour (numbers r, g, b, a)");
    double r = c[0], g = c[1], b = c[2], h = 0, s = 0;
    // The value is the largest channel. Black leaves h and s at 0, which also avoids dividing by
    // v; a grey has d = 0 and keeps h at 0, which avoids dividing by d.
    double v = fmax(r, fmax(g, b));
    if (v != 0) {
        double d = v - fmin(r, fmin(g, b));
        s = d / v;
        if (d != 0) {
            // The largest channel picks the part of the colour circle: around 0 for red, 2 for
            // green, 4 for blue, each plus or minus 1. Comparing with == is exact because v is a
            // copy of one of the channels. On a tie red wins over green, and green over blue.
            if (r == v)
                h = (g - b) / d;
            else if (g == v)
                h = (b - r) / d + 2;
            else
                h = (r - g) / d + 4;
            h /= 6;
            // Only the red branch can go negative. For rgba(1, 0, 0.5, 1), h is -0.5, then -0.083
            // after the division, and becomes 0.917 here, so hues stay from 0 up to 1.
            if (h < 0) h += 1;
        }
    }
    sovra_push_hsva(L, h, s, v, c[3]);
    return 1;
}

// --- lerp, smoothstep, clamp, hash ---------------------------------------

// Reads the named fields of both tables at 1 and 2; false unless all are
// numbers.
bool both_fields(lua_State* L, const char* const* names, double* a, double* b) {
    // A list shorter than four names ends with a null; the colour lists fill all four places and
    // have no null, so the count must be tested first.
    for (int i = 0; i < 4 && names[i]; ++i) {
        lua_getfield(L, 1, names[i]);
        lua_getfield(L, 2, names[i]);
        bool ok = lua_isnumber(L, -2) && lua_isnumber(L, -1);
        a[i] = lua_tonumber(L, -2);
        b[i] = lua_tonumber(L, -1);
        lua_pop(L, 2);
        // Stops at the first failure with a and b partly filled; they mean something only after
        // true. The pop comes before this test so that both paths leave the stack balanced and the
        // caller can try another list.
        if (!ok) return false;
    }
    return true;
}

// Common part of lerp and smoothstep. f is not limited here, so lerp(10, 20, 1.5) gives 25. Both
// arguments must be of the same sort, and the strict type test refuses numeric strings.
int interpolate(lua_State* L, double f) {
    int ta = lua_type(L, 1), tb = lua_type(L, 2);
    if (ta == LUA_TNUMBER && tb == LUA_TNUMBER) {
        double a = lua_tonumber(L, 1), b = lua_tonumber(L, 2);
        lua_pushnumber(L, a + (b - a) * f);
        return 1;
    }
    if (ta == LUA_TTABLE && tb == LUA_TTABLE) {
        static const char* const xy[] = {"x", "y", nullptr, nullptr};
        double a[4], b[4], r[4];
        // Field lookup decides the kind, not the metatable, so plain tables such as {x = 1, y = 2}
        // work as well. x and y are tried first, then the two colour kinds. Two rects match none
        // of them: they answer to r but not to g, and so reach the error below.
        if (both_fields(L, xy, a, b)) {
            sovra_push_vec2(L, a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f);
            return 1;
        }
        for (const ColorKind* k : {&K_RGBA, &K_HSVA}) {
            if (!both_fields(L, k->fields, a, b)) continue;
            for (int i = 0; i < 4; ++i) r[i] = a[i] + (b[i] - a[i]) * f;
            push_kind(L, *k, r);
            return 1;
        }
    }
    bind_arg_error(L, BindFn("lerp", "bad arguments provided for lerp/smoothstep"),
                   "arguments 1 and 2 must be two numbers, two vec2 or two colours of one kind, got %s and %s",
                   bind_describe(L, 1), bind_describe(L, 2));
}

int l_lerp(lua_State* L) { return interpolate(L, luaL_checknumber(L, 3)); }

int l_smoothstep(lua_State* L) {
    double x = luaL_checknumber(L, 3);
    // Limits the position to 0..1 before the curve x * x * (3 - 2x), which would turn back outside
    // that range. A position of 0.25 gives 0.15625, so smoothstep(0, 10, 0.25) is 1.5625.
    x = x < 0 ? 0 : x > 1 ? 1 : x;
    return interpolate(L, x * x * (3 - 2 * x));
}

int l_clamp(lua_State* L) {
    // The bounds come first and the value last: clamp(0, 10, 15) gives 10. Equal bounds are
    // refused as well as reversed ones. A NaN value comes out as the minimum, since fmax returns
    // its other argument.
    double lo = luaL_checknumber(L, 1), hi = luaL_checknumber(L, 2), v = luaL_checknumber(L, 3);
    if (lo >= hi)
        bind_arg_error(L, BindFn("clamp", "bad range provided for clamp"), "minimum %g is not below maximum %g", lo,
                       hi);
    lua_pushnumber(L, fmin(hi, fmax(lo, v)));
    return 1;
}

int l_hash(lua_State* L) {
    int n = bind_nargs(L, 1, 2, "hash");
    size_t len;
    // The length is taken from Lua, so zero bytes inside the string are hashed too.
    const char* text = luaL_checklstring(L, 1, &len);
    // A missing seed means 0. The cast keeps the low 32 bits, so -1 becomes 4294967295.
    uint32_t seed = n == 2 ? (uint32_t)luaL_checkinteger(L, 2) : 0;
    lua_pushnumber(L, hash_murmur(text, (uint32_t)len, seed));
    return 1;
}

// --- rand ------------------------------------------------------------------

int l_rand_seed(lua_State* L) {
    rand_init((uint32_t)luaL_checkinteger(L, 1));
    return 0;
}
int l_rand_int(lua_State* L) {
    int32_t lo = (int32_t)luaL_checkinteger(L, 1), hi = (int32_t)luaL_checkinteger(L, 2);
    lua_pushinteger(L, rand_int(lo, hi));
    return 1;
}
int l_rand_float(lua_State* L) {
    int n = lua_gettop(L);
    // A single argument is refused, as it could not say which bound it is.
    if (n != 0 && n != 2) bind_wrong_args(L, "rand.float", "got %d, expected 0 or 2", n);
    double lo = n ? luaL_checknumber(L, 1) : 0.0, hi = n ? luaL_checknumber(L, 2) : 1.0;
    // 4294967296 is 2 to the 32nd, so a 32-bit random value is scaled to at least 0 and just below
    // 1, then stretched over the range. With bounds 2 and 4, the middle value 2147483648 gives 3.
    // Bounds in reverse order are not refused; the result then runs down from the first.
    lua_pushnumber(L, rand_uint() * (1.0 / 4294967296.0) * (hi - lo) + lo);
    return 1;
}

// --- log, file, os ------------------------------------------------------

int l_log_error(lua_State* L) { fatal_error("%s", luaL_checkstring(L, 1)); }
int l_log_warning(lua_State* L) {
    log_warning("%s", luaL_checkstring(L, 1));
    return 0;
}
int l_log_info(lua_State* L) {
    log_info("%s", luaL_checkstring(L, 1));
    return 0;
}

int l_file_exists(lua_State* L) {
    lua_pushboolean(L, file_exists(luaL_checkstring(L, 1)));
    return 1;
}
int l_file_read(lua_State* L) {
    uint64_t size = 0;
    char* text = txtfile_read(luaL_checkstring(L, 1), &size);
    // Lua makes its own copy, so the buffer is freed only after the push. Passing the size keeps
    // any zero bytes in the text.
    lua_pushlstring(L, text, size);
    MEM_FREE(text);
    return 1;
}
int l_file_write(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    txtfile_write(path, luaL_checkstring(L, 2));
    return 0;
}

// Stands behind the os entries that have no effect here: it ignores its arguments and returns no
// values. The has_ queries use l_false, so a script that asks first learns that the feature is
// absent.
int l_nothing(lua_State*) { return 0; }
int l_false(lua_State* L) {
    lua_pushboolean(L, 0);
    return 1;
}
int l_os_move(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    file_move(path, luaL_checkstring(L, 2));
    return 0;
}
// As the standard os.remove answers: true, or nil, a message and the error number.
int l_os_remove(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    if (file_remove(path)) {
        lua_pushboolean(L, 1);
        return 1;
    }
    // errno is saved at once because the Lua calls below may allocate memory and change it.
    int err = errno;
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", path, strerror(err));
    lua_pushinteger(L, err);
    return 3;
}

// --- string UTF-8 -----------------------------------------------------------

[[noreturn]] void invalid_utf8(lua_State* L) { bind_error(L, "invalid utf-8 string"); }

// Takes a byte index and returns the index after the character, then the character, which suits a
// generic for loop: for i, ch in string.nextutf8, s, 1. In "aé" (3 bytes), index 1 gives 2 and
// "a", index 2 gives 4 and "é", and index 4 is past the end and gives nil, which ends the loop.
// Here i is already the next position.
int l_nextutf8(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer i = luaL_checkinteger(L, 2);
    // Indices below 1 would read before the string.
    if (i < 1) bind_error(L, "bad index value : %lld", (long long)i);
    if ((size_t)i > len) {
        lua_pushnil(L);
        return 1;
    }
    int n = (int)utf8_length(s + i - 1, len - (size_t)(i - 1));
    if (n == 0) invalid_utf8(L);
    lua_pushinteger(L, i + n);
    lua_pushlstring(L, s + i - 1, n);
    return 2;
}

int l_utf8len(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer count = 0;
    for (size_t i = 0; i < len; ++count) {
        int n = (int)utf8_length(s + i, len - i);
        // Raising the error here also keeps the loop finite, since a length of 0 would never move
        // i on. An empty string counts 0.
        if (n == 0) invalid_utf8(L);
        i += n;
    }
    lua_pushinteger(L, count);
    return 1;
}

// Moves byte index i by a signed number of characters and returns the new byte index, or nil when
// the text runs out or a character cannot be measured. In "aéb" (4 bytes), index 4 with count -2
// steps from offset 3 to 1 to 0 and gives 1.
int l_seekutf8(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer i = luaL_checkinteger(L, 2);
    // A count beyond the text's length runs off it whatever its sign; it is
    // compared as a number, since converting a huge one to an integer would
    // give the most negative integer, which has no opposite.
    lua_Number count = luaL_checknumber(L, 3);
    // Written as a negated <= so that NaN also counts as beyond. The 1 below is only a non-zero
    // filler that avoids the conversion; nothing steps by it.
    bool beyond = !(fabs(count) <= (lua_Number)len);
    lua_Integer n = beyond ? 1 : luaL_checkinteger(L, 3);
    // A count of 0 returns the index as given, before the range test, so here even an index
    // outside the string passes. For other counts the index is tested before nil is returned, so a
    // bad index raises an error even when the count is too large.
    if (n == 0) {
        lua_pushinteger(L, i);
        return 1;
    }
    if (i < 1 || (size_t)i > len) bind_error(L, "invalid index (arg #2)");
    lua_Integer steps = n < 0 ? -n : n;
    // Each character takes at least one byte, so more steps than bytes can never succeed.
    if (beyond || (size_t)steps > len) {
        lua_pushnil(L);
        return 1;
    }
    size_t pos = (size_t)i - 1;
    for (lua_Integer k = 0; k < steps; ++k) {
        if (n > 0) {
            // Only a single-byte step can leave pos at the end. If that was the last step, the
            // answer is len + 1; if another is due, there is nothing left to pass.
            if (pos == len) {
                lua_pushnil(L);
                return 1;
            }
            if ((uint8_t)s[pos] < 0x80) {
                pos += 1;
                continue;
            }
            int c = (int)utf8_length(s + pos, len - pos);
            pos += c;
            if (c == 0 || pos >= len) {
                lua_pushnil(L);
                return 1;
            }
        } else {
            // pos is both the place to look back from and the number of bytes available before it.
            int c = (int)utf8_length_before(s + pos, pos);
            if (c == 0) {
                lua_pushnil(L);
                return 1;
            }
            pos -= c;
        }
    }
    lua_pushinteger(L, (lua_Integer)pos + 1);
    return 1;
}

int l_utf8code(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    uint32_t n;
    int32_t code = utf8_decode(s, len, &n);
    // The string must hold exactly one character: the decoder has to use up all the bytes, so "ab"
    // is refused. The empty string is ruled out first, before n is looked at.
    if (len == 0 || code < 0 || n != len) invalid_utf8(L);
    // The byte-order mark stands for code 0 (utf8char writes 0 as one).
    lua_pushinteger(L, code == 0xFEFF ? 0 : code);
    return 1;
}

int l_utf8char(lua_State* L) {
    lua_Integer code = luaL_checkinteger(L, 1);
    // Four bytes suffice for the largest code let through, 0x10FFFF. The range is tested on the
    // full integer before the cast, which could otherwise cut a large code down to a valid one.
    // The buffer has no terminator, so the push gives the length.
    char b[4];
    uint32_t n = code < 0 || code > 0x10FFFF ? 0 : utf8_encode(code == 0 ? 0xFEFF : (uint32_t)code, b);
    if (n == 0) bind_error(L, "invalid utf-8 code");
    lua_pushlstring(L, b, n);
    return 1;
}

}  // namespace

namespace {
const luaL_Reg VEC2_META[] = {
    {"__add", vec2_add},     {"__sub", vec2_sub},           {"__mul", vec2_mul},
    {"__div", vec2_div},     {"__unm", vec2_unm},           {"__tostring", vec2_tostring},
    {"__index", vec2_index}, {"__newindex", vec2_newindex}, {nullptr, nullptr},
};
const luaL_Reg VEC2_FUNCS[] = {
    {"vec2", l_vec2},           {"vec2_from_str", l_vec2_from_str}, {"dot", l_dot},       {"length", l_length},
    {"length_sq", l_length_sq}, {"normalize", l_normalize},         {"rotate", l_rotate}, {nullptr, nullptr},
};
// Rects get field names and printing, but no arithmetic entries.
const luaL_Reg RECT_META[] = {
    {"__tostring", rect_tostring},
    {"__index", rect_index},
    {"__newindex", rect_newindex},
    {nullptr, nullptr},
};
const luaL_Reg RECT_FUNCS[] = {
    {"rect", l_rect},
    {"rect_from_str", l_rect_from_str},
    {"width", l_width},
    {"height", l_height},
    {"rect_rect_collision", l_rect_rect_collision},
    {"rect_point_collision", l_rect_point_collision},
    {"rect_circle_collision", l_rect_circle_collision},
    {"rect_tri_collision", l_rect_tri_collision},
    {"rect_raycast", l_rect_raycast},
    {"rect_rect_sweep", l_rect_rect_sweep},
    {"segment_intersect", l_segment_intersect},
    {"segment_to_point", l_segment_to_point},
    {nullptr, nullptr},
};
// Neither colour list has __index or __newindex: colours store their fields under their own names,
// so ordinary table access finds them.
const luaL_Reg RGBA_META[] = {
    {"__add", rgba_add}, {"__sub", rgba_sub},           {"__mul", rgba_mul},
    {"__div", rgba_div}, {"__tostring", rgba_tostring}, {nullptr, nullptr},
};
const luaL_Reg HSVA_META[] = {
    {"__add", hsva_add}, {"__sub", hsva_sub},           {"__mul", hsva_mul},
    {"__div", hsva_div}, {"__tostring", hsva_tostring}, {nullptr, nullptr},
};
const luaL_Reg COLOR_FUNCS[] = {
    {"rgba", l_rgba}, {"hsva", l_hsva}, {"to_rgba", l_to_rgba}, {"to_hsva", l_to_hsva}, {nullptr, nullptr},
};
// These become plain globals through set_globals, so scripts call lerp(...) and not
// math.lerp(...).
const luaL_Reg MATH_FUNCS[] = {
    {"lerp", l_lerp}, {"smoothstep", l_smoothstep}, {"clamp", l_clamp}, {"hash", l_hash}, {nullptr, nullptr},
};
const luaL_Reg RAND_FUNCS[] = {
    {"seed", l_rand_seed},
    {"int", l_rand_int},
    {"float", l_rand_float},
    {nullptr, nullptr},
};
const luaL_Reg LOG_FUNCS[] = {
    {"error", l_log_error},
    {"warning", l_log_warning},
    {"info", l_log_info},
    {nullptr, nullptr},
};
const luaL_Reg FILE_FUNCS[] = {
    {"exists", l_file_exists},
    {"read", l_file_read},
    {"write", l_file_write},
    {nullptr, nullptr},
};
const luaL_Reg OS_FUNCS[] = {
    {"open", l_nothing},       {"alert", l_nothing},         {"has_twitter", l_false}, {"tweet", l_nothing},
    {"has_facebook", l_false}, {"facebook_post", l_nothing}, {"has_mail", l_false},    {"mail", l_nothing},
    {"move", l_os_move},       {"remove", l_os_remove},      {nullptr, nullptr},
};
const luaL_Reg STRING_FUNCS[] = {
    {"nextutf8", l_nextutf8}, {"utf8len", l_utf8len},   {"seekutf8", l_seekutf8},
    {"utf8code", l_utf8code}, {"utf8char", l_utf8char}, {nullptr, nullptr},
};
}  // namespace

void ml_string_utf8_register(lua_State* L) { bind_register_module(L, "string", STRING_FUNCS); }

void ml_vec2_register(lua_State* L) {
    // The metatable is made before the globals, so it is in place before a script can call a
    // function that creates a vec2. The rect and colour registrations keep the same order.
    bind_new_metatable(L, MT_VEC2, VEC2_META);
    set_globals(L, VEC2_FUNCS);
}

void ml_rect_register(lua_State* L) {
    bind_new_metatable(L, MT_RECT, RECT_META);
    set_globals(L, RECT_FUNCS);
}

void ml_color_register(lua_State* L) {
    // Both kinds are registered together because to_rgba and to_hsva read one kind and create the
    // other.
    bind_new_metatable(L, MT_RGBA, RGBA_META);
    bind_new_metatable(L, MT_HSVA, HSVA_META);
    set_globals(L, COLOR_FUNCS);
}

void ml_math_register(lua_State* L) { set_globals(L, MATH_FUNCS); }

void ml_rand_register(lua_State* L) {
    bind_register_module(L, "rand", RAND_FUNCS);
    // Seeds from the clock in whole seconds, so random sequences differ between runs started in
    // different seconds. A script that needs a repeatable sequence calls rand.seed afterwards;
    // registering again would replace that seed.
    rand_init((uint32_t)time(nullptr));
}

void ml_log_register(lua_State* L) { bind_register_module(L, "log", LOG_FUNCS); }

void ml_file_register(lua_State* L) { bind_register_module(L, "file", FILE_FUNCS); }

void ml_os_register(lua_State* L) { bind_register_module(L, "os", OS_FUNCS); }
