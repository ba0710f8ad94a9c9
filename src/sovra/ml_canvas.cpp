// Script module `canvas` and video.set_target.
#include "sovra/ml_canvas.h"

#include "base/memtrack.h"
#include "platform/gl_render.h"
#include "sovra/ml_video.h"

// Defined outside the unnamed namespace because the header declares it extern for other bindings.
// canvas_state lets a handle read tell a live canvas from a freed one.
const BindHandleKind CANVAS_KIND = {"canvas", MT_CANVAS, "video.close", canvas_state};

namespace {

CanvasHandle check_canvas(lua_State* L, int idx, const BindFn& fn) { return bind_handle(L, idx, CANVAS_KIND, fn); }

// canvas.new(width, height): each side from 1 to the driver's largest texture.
int l_new(lua_State* L) {
    static const BindFn FN("canvas.new");
    // The window test comes first because the size limit on the next line is asked of the driver.
    if (!video_is_open()) bind_error(L, "video not initialized");
    const lua_Integer max = render_max_tex_size();
    uint32_t w = (uint32_t)bind_int_range(L, 1, 1, max, "a canvas width", FN);
    uint32_t h = (uint32_t)bind_int_range(L, 2, 1, max, "a canvas height", FN);
    const char* name = nullptr;
    if (!lua_isnoneornil(L, 3)) {
        // The type is tested exactly, since lua_tostring would also accept a number and convert
        // it. The pointer stays valid while the string sits at index 3.
        if (lua_type(L, 3) != LUA_TSTRING) bind_bad_argument(L, FN, 3, "a name (string)");
        name = lua_tostring(L, 3);
    }
    // canvas_fault returns null when the canvas can be made, otherwise the reason. The reason goes
    // through "%s", so a percent sign in it is not read as a format.
    if (const char* why = canvas_fault(w, h, name)) bind_arg_error(L, FN, "%s", why);
    bind_push_handle(L, canvas_new(w, h, name), CANVAS_KIND);
    return 1;
}

int l_free(lua_State* L) {
    canvas_free(check_canvas(L, 1, BindFn("canvas.free")));
    return 0;
}

int l_size(lua_State* L) {
    uint32_t w, h;
    canvas_size(check_canvas(L, 1, BindFn("canvas.size")), &w, &h);
    sovra_push_vec2(L, w, h);
    return 1;
}

int l_clear_color(lua_State* L) {
    static const BindFn FN("canvas.clear_color");
    CanvasHandle c = check_canvas(L, 1, FN);
    canvas_clear_color(c, bind_color(L, 2, FN));
    return 0;
}

// canvas.read(c): the pixels as a string of RGBA bytes, top row first,
// then the width and the height.
int l_read(lua_State* L) {
    CanvasHandle c = check_canvas(L, 1, BindFn("canvas.read"));
    uint32_t w, h;
    canvas_size(c, &w, &h);
    uint8_t* px = canvas_read(c);
    // Lua copies the bytes, so the buffer can be freed right after. The cast to size_t comes first
    // because a 32768 x 32768 canvas needs 2^32 bytes, which would wrap to 0 in 32 bits.
    lua_pushlstring(L, reinterpret_cast<const char*>(px), (size_t)w * h * 4);
    MEM_FREE(px);
    lua_pushinteger(L, (lua_Integer)w);
    lua_pushinteger(L, (lua_Integer)h);
    return 3;
}

int l_screenshot(lua_State* L) {
    CanvasHandle c = check_canvas(L, 1, BindFn("canvas.screenshot"));
    canvas_screenshot(c, luaL_checkstring(L, 2));
    return 0;
}

// video.set_target(c | nil [, fn]): with fn, draws go to c while fn runs,
// then back to the target before (also when fn raises an error, which goes
// on).
int l_set_target(lua_State* L) {
    static const BindFn FN("video.set_target");
    int n = bind_nargs(L, 1, 2, FN);
    CanvasHandle c = lua_isnil(L, 1) ? 0 : check_canvas(L, 1, FN);
    if (n == 1) {
        canvas_set_target(c);
        return 0;
    }
    // Tested before the target changes, so a bad second argument leaves the current target as it
    // was.
    if (!lua_isfunction(L, 2)) bind_bad_argument(L, FN, 2, "a function");
    CanvasHandle before = canvas_target();
    canvas_set_target(c);
    lua_pushvalue(L, 2);
    // The protected call makes sure the next line runs even when fn fails. Nested calls unwind
    // correctly because each keeps its own earlier target in a local.
    int status = lua_pcall(L, 0, 0, 0);
    // fn may have freed the earlier canvas, in which case the target becomes none rather than a
    // stale handle.
    canvas_set_target(canvas_state(before) == HandleState::live ? before : 0);
    // The error value that lua_pcall left is still on top of the stack, so it is raised unchanged.
    if (status != 0) lua_error(L);
    return 0;
}

const luaL_Reg CANVAS_FUNCS[] = {
    {"new", l_new},     {"free", l_free},
    {"size", l_size},   {"clear_color", l_clear_color},
    {"read", l_read},   {"screenshot", l_screenshot},
    {nullptr, nullptr},
};
const luaL_Reg VIDEO_TARGET_FUNCS[] = {{"set_target", l_set_target}, {nullptr, nullptr}};

}  // namespace

bool sovra_canvas_tex(lua_State* L, int idx, const BindFn& fn, TexHandle* out) {
    Handle c;
    // Only the kind is tested here, and out stays untouched on false. A canvas that is stale gets
    // past this test and raises its error in check_canvas.
    if (!bind_is_handle(L, idx, CANVAS_KIND, &c)) return false;
    *out = canvas_texture(check_canvas(L, idx, fn));
    return true;
}

TexHandle sovra_check_draw_tex(lua_State* L, int idx, const BindFn& fn) {
    TexHandle tex = sovra_check_tex(L, idx, fn);
    // The target is tested first so that canvas_texture is not asked about handle 0. OpenGL leaves
    // the result undefined when a texture is sampled while it is being rendered into.
    if (canvas_target() && tex == canvas_texture(canvas_target()))
        bind_arg_error(L, fn, "argument %d is the canvas being drawn into: a canvas cannot be drawn into itself", idx);
    return tex;
}

void ml_canvas_register(lua_State* L) {
    bind_new_handle_metatable(L, CANVAS_KIND, nullptr);
    bind_register_module(L, "canvas", CANVAS_FUNCS);
    bind_register_module(L, "video", VIDEO_TARGET_FUNCS);
}
