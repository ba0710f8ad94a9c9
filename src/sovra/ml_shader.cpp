// Script module `shader` and video.set_layer_shader.
#include "sovra/ml_shader.h"

#include "base/log.h"
#include "base/memtrack.h"
#include "gfx/shader.h"
#include "sovra/bind.h"
#include "sovra/ml_canvas.h"
#include "sovra/ml_video.h"

namespace {

// This one descriptor goes to the push, the check and the metatable setup, so all three agree on
// what a shader userdata is.
const BindHandleKind SHADER_KIND = {"shader", MT_SHADER, "video.close", shader_state};

// Pushes the new shader, or raises its error (the driver's log naming the
// shader's file and lines) after the call's position.
int push_made(lua_State* L, const char* fn, ShaderHandle sh, char* error) {
    // The error pointer alone decides the outcome, not the handle. That is why callers set it to
    // nullptr before they create the shader.
    if (!error) {
        bind_push_handle(L, sh, SHADER_KIND);
        return 1;
    }
    // Level 1 is the code that called the C function, so the text reads like "main.lua:12:
    // shader.new failed: ..." once lua_concat joins the two strings.
    luaL_where(L, 1);
    lua_pushfstring(L, "%s failed: %s", fn, error);
    // lua_pushfstring has already copied the text, and lua_error never returns, so the buffer must
    // be freed between the two.
    MEM_FREE(error);
    lua_concat(L, 2);
    return lua_error(L);
}

// shader.new(source [, name]): name heads the log's lines ("shader" by default).
int l_new(lua_State* L) {
    const char* source = luaL_checkstring(L, 1);
    const char* name = luaL_optstring(L, 2, "shader");
    char* error = nullptr;
    ShaderHandle sh = shader_new(source, name, &error);
    return push_made(L, "shader.new", sh, error);
}

int l_load(lua_State* L) {
    char* error = nullptr;
    // A bad path argument raises inside luaL_checkstring, before shader_load has allocated
    // anything.
    ShaderHandle sh = shader_load(luaL_checkstring(L, 1), &error);
    return push_made(L, "shader.load", sh, error);
}

int l_free(lua_State* L) {
    shader_free(bind_handle(L, 1, SHADER_KIND, BindFn("shader.free")));
    return 0;
}

// shader.send(sh, name, value): the value's form follows the uniform's
// type: a number (float), a vec2, an rgba (vec4), a texture or canvas
// (sampler2D), a table of numbers (a float array, at most its length).
int l_send(lua_State* L) {
    static const BindFn FN("shader.send");
    bind_nargs(L, 3, 3, FN);
    ShaderHandle sh = bind_handle(L, 1, SHADER_KIND, FN);
    const char* name = luaL_checkstring(L, 2);
    RenderUniformType type;
    uint32_t size;
    // The uniform's declared type picks how argument 3 is read, so the lookup comes before any
    // look at the value. An unknown name is no script error: the call returns without sending, and
    // a script can keep sending a uniform the driver dropped.
    if (!shader_uniform(sh, name, &type, &size)) {
        if (shader_first_unknown(sh, name))
            log_warning("shader.send: the shader has no uniform \"%s\" (or the driver left it out as unused)", name);
        return 0;
    }
    // The send calls fill this in, but nothing here reads it: the switch has already matched the
    // type.
    const char* kind = "";
    // Four floats are enough for the widest form, a vec4. Float arrays get their own buffer
    // instead.
    float v[4];
    switch (type) {
        case RENDER_U_FLOAT:
            if (lua_type(L, 3) == LUA_TNUMBER) {
                v[0] = (float)lua_tonumber(L, 3);
                shader_send(sh, name, 1, 1, v, &kind);
                return 0;
            }
            // Only a plain table counts as an array. One with a metatable drops to the error
            // below, even if it holds numbers.
            if (lua_istable(L, 3) && !lua_getmetatable(L, 3)) {
                uint32_t n = (uint32_t)lua_objlen(L, 3);
                // For a uniform of length 4, tables of 1 to 4 numbers pass, while an empty one or
                // one of 5 is refused. The check comes before the allocation, so its error has
                // nothing to free.
                if (n == 0 || n > size)
                    bind_arg_error(L, FN, "uniform \"%s\" holds 1 to %u numbers, got a table of %u", name, size, n);
                float* a = static_cast<float*>(MEM_ALLOC(sizeof(float) * n));
                for (uint32_t i = 0; i < n; ++i) {
                    lua_rawgeti(L, 3, (int)i + 1);
                    // The type is tested as well as the value because lua_tonumber turns a string
                    // like "2" into a number and gives 0 for anything it can't convert.
                    bool number = lua_type(L, -1) == LUA_TNUMBER;
                    a[i] = (float)lua_tonumber(L, -1);
                    lua_pop(L, 1);
                    if (!number) {
                        // The error leaves the function at once, so the array has to go first. The
                        // name stays valid, as argument 2 is still on the stack.
                        MEM_FREE(a);
                        bind_arg_error(L, FN, "uniform \"%s\": element %u is not a number", name, i + 1);
                    }
                }
                shader_send(sh, name, 1, n, a, &kind);
                MEM_FREE(a);
                return 0;
            }
            // This call does not return, so control never runs on into the vec2 case.
            bind_arg_error(L, FN,
                           "uniform \"%s\" is a float, argument 3 must be a number or a table of numbers, got %s", name,
                           bind_describe(L, 3));
        case RENDER_U_VEC2: {
            Vec2 p = bind_vec2(L, 3, FN);
            v[0] = p.x;
            v[1] = p.y;
            shader_send(sh, name, 2, 1, v, &kind);
            return 0;
        }
        case RENDER_U_VEC4: {
            bind_color(L, 3, FN);  // the form's error; the channels are read unrounded
            static const char* const CH[] = {"r", "g", "b", "a"};
            for (int i = 0; i < 4; ++i) {
                // The fields are passed on without scaling: a channel of 255 goes out as 255.0.
                lua_getfield(L, 3, CH[i]);
                v[i] = (float)lua_tonumber(L, -1);
                lua_pop(L, 1);
            }
            shader_send(sh, name, 4, 1, v, &kind);
            return 0;
        }
        case RENDER_U_SAMPLER: {
            TexHandle tex = sovra_check_tex(L, 3, FN);
            if (shader_send_texture(sh, name, tex, &kind) != SHADER_SENT)
                bind_arg_error(L, FN, "uniform \"%s\" is the quads' own texture", name);
            return 0;
        }
        // Types with no case of their own leave the switch and end in the error below it.
        default: break;
    }
    bind_arg_error(L, FN, "uniform \"%s\" is of a type scripts do not send (float, vec2, vec4, sampler2D are)", name);
}

// video.set_layer_shader(layer, sh | nil)
int l_set_layer_shader(lua_State* L) {
    static const BindFn FN("video.set_layer_shader");
    bind_nargs(L, 1, 2, FN);
    uint32_t layer = bind_layer(L, 1, FN);
    // Leaving the shader out or passing nil sends handle 0, which takes the layer's shader off.
    // Any other value must be a shader handle.
    video_set_layer_shader(layer, lua_isnoneornil(L, 2) ? 0 : bind_handle(L, 2, SHADER_KIND, FN));
    return 0;
}

const luaL_Reg SHADER_FUNCS[] = {
    {"new", l_new}, {"load", l_load}, {"free", l_free}, {"send", l_send}, {nullptr, nullptr},
};
const luaL_Reg VIDEO_SHADER_FUNCS[] = {{"set_layer_shader", l_set_layer_shader}, {nullptr, nullptr}};

}  // namespace

void ml_shader_register(lua_State* L) {
    bind_new_handle_metatable(L, SHADER_KIND, nullptr);
    bind_register_module(L, "shader", SHADER_FUNCS);
    bind_register_module(L, "video", VIDEO_SHADER_FUNCS);
}
