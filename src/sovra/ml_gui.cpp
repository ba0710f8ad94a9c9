#include "sovra/ml_gui.h"

extern "C" {
#include <lauxlib.h>
}

#include "game/gui.h"
#include "sovra/bind.h"
#include "sovra/ml_font.h"
#include "sovra/ml_video.h"

namespace {

// Registry field holding the handle userdata that gui.default_style made:
// gui.close frees what each names unless the game already freed it through
// that handle (tex.free, font.free), so no reference is given back twice.
constexpr const char* LOADED_KEY = "_gui.loaded";

// The style's rectangles by field name, in the order of the style table.
struct RectField {
    const char* name;
    Rect GuiStyle::*field;
};
constexpr RectField RECTS[] = {
    {"src_button_down", &GuiStyle::src_button_down},
    {"src_button_up", &GuiStyle::src_button_up},
    {"src_switch_on_up", &GuiStyle::src_switch_on_up},
    {"src_switch_on_down", &GuiStyle::src_switch_on_down},
    {"src_switch_off_up", &GuiStyle::src_switch_off_up},
    {"src_switch_off_down", &GuiStyle::src_switch_off_down},
    {"src_slider", &GuiStyle::src_slider},
    {"src_slider_knob_up", &GuiStyle::src_slider_knob_up},
    {"src_slider_knob_down", &GuiStyle::src_slider_knob_down},
};
struct LayerField {
    const char* name;
    uint32_t GuiStyle::*field;
};
constexpr LayerField LAYERS[] = {
    {"first_layer", &GuiStyle::first_layer},
    {"second_layer", &GuiStyle::second_layer},
    {"text_layer", &GuiStyle::text_layer},
};

// The userdata at idx when it carries metatable mt, else null.
void* test_udata(lua_State* L, int idx, const char* mt) {
    void* p = lua_touserdata(L, idx);
    if (!p || !lua_getmetatable(L, idx)) return nullptr;
    luaL_getmetatable(L, mt);
    bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same ? p : nullptr;
}

// Widgets and state calls need an open GUI: its style names the texture
// and the font they draw with.
void check_open(lua_State* L) {
    if (!gui_is_open()) bind_error(L, "gui used before gui.init or after gui.close");
}

Vec2 check_pos(lua_State* L) {
    check_open(L);
    return bind_vec2(L, 1, BindFn("gui", "bad pos"));
}

// Reads the style table at idx; false when a field is missing or of the
// wrong kind, a layer is not a drawing layer, or the slider track has no
// width (the knob's position is a share of it).
bool read_style(lua_State* L, int idx, GuiStyle* s) {
    if (!lua_istable(L, idx)) return false;
    lua_getfield(L, idx, "texture");
    auto* tex = static_cast<TexUdata*>(test_udata(L, -1, MT_TEX));
    lua_getfield(L, idx, "font");
    auto* font = static_cast<FontHandle*>(test_udata(L, -1, MT_FONT));
    lua_getfield(L, idx, "text_color");
    bool ok = tex && !tex->freed && font && sovra_get_color(L, -1, &s->text_color);
    lua_pop(L, 3);
    if (!ok) return false;
    s->texture = tex->tex;
    s->font = *font;
    for (const LayerField& f : LAYERS) {
        lua_getfield(L, idx, f.name);
        const lua_Number v = lua_tonumber(L, -1);
        ok = lua_type(L, -1) == LUA_TNUMBER && v == (lua_Number)(lua_Integer)v && v >= 0 && v < LAYER_COUNT;
        lua_pop(L, 1);
        if (!ok) return false;
        s->*f.field = (uint32_t)v;
    }
    for (const RectField& f : RECTS) {
        lua_getfield(L, idx, f.name);
        ok = sovra_get_rect(L, -1, &(s->*f.field));
        lua_pop(L, 1);
        if (!ok) return false;
    }
    return s->src_slider.right - s->src_slider.left > 0.0f;
}

// Keeps the userdata at the top of the stack in the registry list.
void remember_loaded(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, LOADED_KEY);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, LOADED_KEY);
    }
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, (int)lua_objlen(L, -2) + 1);
    lua_pop(L, 1);
}

int l_default_style(lua_State* L) {
    const char* prefix = luaL_optstring(L, 1, "");
    GuiStyle s = gui_load_default_style(prefix);
    lua_createtable(L, 0, 15);
    sovra_push_tex(L, s.texture);
    remember_loaded(L);
    lua_setfield(L, -2, "texture");
    sovra_push_font(L, s.font);
    remember_loaded(L);
    lua_setfield(L, -2, "font");
    sovra_push_rgba(L, (s.text_color & 255) / 255.0, (s.text_color >> 8 & 255) / 255.0,
                    (s.text_color >> 16 & 255) / 255.0, (s.text_color >> 24) / 255.0);
    lua_setfield(L, -2, "text_color");
    for (const LayerField& f : LAYERS) {
        lua_pushinteger(L, s.*f.field);
        lua_setfield(L, -2, f.name);
    }
    for (const RectField& f : RECTS) {
        const Rect& r = s.*f.field;
        sovra_push_rect(L, r.left, r.top, r.right, r.bottom);
        lua_setfield(L, -2, f.name);
    }
    return 1;
}

int l_init(lua_State* L) {
    GuiStyle s;
    int top = lua_gettop(L);
    if (top == 0 || !read_style(L, top, &s))
        bind_bad_argument(L, BindFn("gui.init", "bad guidesc"), top ? top : 1, "a style table with every field");
    gui_init(&s);
    return 0;
}

int l_close(lua_State* L) {
    gui_close();
    lua_getfield(L, LUA_REGISTRYINDEX, LOADED_KEY);
    if (lua_istable(L, -1)) {
        for (int i = 1, n = (int)lua_objlen(L, -1); i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            if (auto* t = static_cast<TexUdata*>(test_udata(L, -1, MT_TEX));
                t && !t->freed && tex_state(t->tex) == HandleState::live) {
                tex_free(t->tex);
                t->freed = true;
            }
            if (auto* f = static_cast<FontHandle*>(test_udata(L, -1, MT_FONT)); f && font_get(*f)) font_free(*f);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, LOADED_KEY);
    return 0;
}

int l_label(lua_State* L) {
    Vec2 p = check_pos(L);
    if (lua_type(L, 2) != LUA_TSTRING) bind_bad_argument(L, BindFn("gui.label"), 2, "a string");
    gui_label(p, lua_tostring(L, 2));
    return 0;
}

int l_button(lua_State* L) {
    Vec2 p = check_pos(L);
    lua_pushboolean(L, gui_button(p, luaL_checkstring(L, 2)));
    return 1;
}

int l_switch(lua_State* L) {
    Vec2 p = check_pos(L);
    lua_pushboolean(L, gui_switch(p, luaL_checkstring(L, 2)));
    return 1;
}

int l_slider(lua_State* L) {
    lua_pushnumber(L, gui_slider(check_pos(L)));
    return 1;
}

int l_switch_state(lua_State* L) {
    lua_pushboolean(L, gui_switch_state(check_pos(L)));
    return 1;
}

int l_switch_set_state(lua_State* L) {
    Vec2 p = check_pos(L);
    gui_switch_set_state(p, lua_toboolean(L, 2));
    return 0;
}

int l_slider_state(lua_State* L) {
    lua_pushnumber(L, gui_slider_state(check_pos(L)));
    return 1;
}

int l_slider_set_state(lua_State* L) {
    Vec2 p = check_pos(L);
    gui_slider_set_state(p, (float)luaL_checknumber(L, 2));
    return 0;
}

const luaL_Reg GUI_FUNCS[] = {
    {"default_style", l_default_style},
    {"init", l_init},
    {"close", l_close},
    {"label", l_label},
    {"button", l_button},
    {"switch", l_switch},
    {"slider", l_slider},
    {"switch_state", l_switch_state},
    {"switch_set_state", l_switch_set_state},
    {"slider_state", l_slider_state},
    {"slider_set_state", l_slider_set_state},
    {nullptr, nullptr},
};

}  // namespace

void ml_gui_register(lua_State* L) { bind_register_module(L, "gui", GUI_FUNCS); }
