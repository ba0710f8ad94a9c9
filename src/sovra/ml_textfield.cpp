/*
 * Lets scripts create, edit, draw and free one-line text fields through handles. textfield.new
 * creates a field and pushes its handle; the functions that work on a field turn argument 1 back
 * into it, check the remaining arguments and pass the work to the engine's field code. The
 * composition function stands apart, as it takes no field and reads the text being composed from
 * the input state. Positions are counted in bytes, so scripts must not treat them as character
 * counts.
 */
#include "sovra/ml_textfield.h"

extern "C" {
#include <lauxlib.h>
}

#include "game/textfield.h"
#include "gfx/vfont.h"
#include "platform/system.h"
#include "sovra/bind.h"

namespace {

constexpr const char* MT_TEXTFIELD = "_TextField.mt";
constexpr BindHandleKind FIELD = {"text field", MT_TEXTFIELD, "textfield.free", textfield_state};
// Used when a script gives no limit. It counts bytes, so text in multi-byte UTF-8 characters
// reaches it with fewer than 256 characters.
constexpr lua_Integer DEFAULT_LIMIT = 256;

TextField* check_field(lua_State* L, const BindFn& fn) { return textfield_get(bind_handle(L, 1, FIELD, fn)); }

// textfield.new([text [, limit]]) -> field
int l_new(lua_State* L) {
    static const BindFn FN("textfield.new");
    int n = bind_nargs(L, 0, 2, FN);
    // The argument count decides whether the default applies, so an explicit nil is a given
    // argument and fails the string check.
    const char* text = n >= 1 ? luaL_checkstring(L, 1) : "";
    lua_Integer limit = n >= 2 ? bind_int_range(L, 2, 1, 65536, "a byte limit from 1 to 65536", FN) : DEFAULT_LIMIT;
    bind_push_handle(L, textfield_new(text, (uint32_t)limit), FIELD);
    return 1;
}

int l_free(lua_State* L) {
    static const BindFn FN("textfield.free");
    bind_nargs(L, 1, 1, FN);
    textfield_free(bind_handle(L, 1, FIELD, FN));
    return 0;
}

// textfield.update(field) -> changed
int l_update(lua_State* L) {
    static const BindFn FN("textfield.update");
    bind_nargs(L, 1, 1, FN);
    lua_pushboolean(L, textfield_update(check_field(L, FN)));
    return 1;
}

int l_text(lua_State* L) {
    static const BindFn FN("textfield.text");
    bind_nargs(L, 1, 1, FN);
    const TextField* f = check_field(L, FN);
    // Passing the length makes Lua copy exactly that many bytes, and later edits to the field
    // leave the script's string unchanged.
    lua_pushlstring(L, f->text, f->length);
    return 1;
}

int l_set_text(lua_State* L) {
    static const BindFn FN("textfield.set_text");
    bind_nargs(L, 2, 2, FN);
    TextField* f = check_field(L, FN);
    textfield_set(f, luaL_checkstring(L, 2));
    return 0;
}

// textfield.caret(field) -> bytes before the caret
int l_caret(lua_State* L) {
    static const BindFn FN("textfield.caret");
    bind_nargs(L, 1, 1, FN);
    lua_pushinteger(L, check_field(L, FN)->caret);
    return 1;
}

// textfield.draw(field, layer, pos [, color [, caret]])
int l_draw(lua_State* L) {
    static const BindFn FN("textfield.draw");
    int n = bind_nargs(L, 3, 5, FN);
    const TextField* f = check_field(L, FN);
    uint32_t layer = bind_layer(L, 2, FN);
    Vec2 pos = bind_vec2(L, 3, FN);
    Color tint = n >= 4 ? bind_color(L, 4, FN) : COLOR_BLACK;
    // The caret shows unless argument 5 is present and false or nil.
    bool caret = n < 5 || lua_toboolean(L, 5);
    // Measuring and drawing need a selected font and an open window, so this comes before the draw
    // call.
    if (!vfont_has_font() || !video_is_open())
        bind_error(L, "textfield.draw called before vfont.select and video.init");
    textfield_draw(f, layer, pos, tint, caret);
    return 0;
}

// textfield.composition() -> text, caret (bytes)
int l_composition(lua_State* L) {
    uint32_t caret;
    lua_pushstring(L, input_composition(&caret));
    lua_pushinteger(L, caret);
    return 2;
}

const luaL_Reg FUNCS[] = {
    {"new", l_new},     {"free", l_free}, {"update", l_update},           {"text", l_text},   {"set_text", l_set_text},
    {"caret", l_caret}, {"draw", l_draw}, {"composition", l_composition}, {nullptr, nullptr},
};

}  // namespace

void ml_textfield_register(lua_State* L) {
    bind_new_handle_metatable(L, FIELD, nullptr);
    bind_register_module(L, "textfield", FUNCS);
}
