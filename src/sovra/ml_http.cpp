#include "sovra/ml_http.h"

#include <cstdint>

#include "game/http.h"
#include "sovra/bind.h"
#include "sovra/sovra.h"

// Each request carries the registry reference of its script callback as the
// completion context. The reference is released just before the callback
// runs, so a callback that raises leaves nothing behind in the registry.

namespace {

void* as_ctx(int ref) { return reinterpret_cast<void*>(static_cast<intptr_t>(ref)); }

void on_done(void* ctx, uint32_t status, const uint8_t* body, size_t body_len, const char* headers,
             size_t headers_len) {
    lua_State* L = sovra_state();
    if (!L) return;
    int ref = static_cast<int>(reinterpret_cast<intptr_t>(ctx));
    BIND_STACK_ENTER(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    lua_pushnumber(L, status);
    lua_pushlstring(L, reinterpret_cast<const char*>(body), body_len);
    if (headers)
        lua_pushlstring(L, headers, headers_len);
    else
        lua_pushnil(L);
    sovra_invoke(L, 3, 0);  // from the frame pump: an error is reported with its traceback
    BIND_STACK_LEAVE(L, 0, "an http callback");
}

// The argument errors of get and post read "Bad args to http.<fn>".
constexpr BindFn args_fn(const char* name) { return BindFn::one_text(name, "Bad args to %s"); }

// Keeps the callback at idx for the request; it must be a function.
int keep_callback(lua_State* L, int idx, const BindFn& fn) {
    if (!lua_isfunction(L, idx)) bind_bad_argument(L, fn, idx, "a function");
    lua_pushvalue(L, idx);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// A refused request never calls back: its callback goes at once.
void sent(lua_State* L, uint32_t id, int ref) {
    if (!id) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

int l_get(lua_State* L) {
    static const BindFn FN = args_fn("http.get");
    bind_nargs(L, 2, 3, FN);
    const char* url = luaL_checkstring(L, 1);
    bool want_headers = lua_toboolean(L, 3);
    int ref = keep_callback(L, 2, FN);
    sent(L, http_get(url, want_headers, on_done, as_ctx(ref)), ref);
    return 0;
}

// (url, data, callback); (url, data, content_type, callback);
// (url, data, callback, want_headers);
// (url, data, content_type, callback, want_headers).
int l_post(lua_State* L) {
    static const BindFn FN = args_fn("http.post");
    int callback = 3, type = 0, want = 0;
    switch (lua_gettop(L)) {
        case 3: break;
        case 4:
            if (lua_isboolean(L, 4)) {
                want = 4;
            } else {
                callback = 4;
                if (lua_isstring(L, 3)) type = 3;
            }
            break;
        case 5:
            type = 3;
            callback = 4;
            want = 5;
            break;
        default: bind_wrong_args(L, FN, "got %d, expected 3 to 5", lua_gettop(L));
    }
    const char* url = luaL_checkstring(L, 1);
    const char* data = luaL_checkstring(L, 2);
    const char* content_type = type ? luaL_checkstring(L, type) : nullptr;
    if (content_type && !http_header_text_ok(content_type))
        bind_arg_error(L, FN, "argument %d, the content type, holds a line break", type);
    bool want_headers = want && lua_toboolean(L, want);
    int ref = keep_callback(L, callback, FN);
    sent(L, http_post(url, want_headers, data, content_type, on_done, as_ctx(ref)), ref);
    return 0;
}

uint32_t check_limit(lua_State* L, int idx, const BindFn& fn, uint32_t max = 0x7FFFFFFF) {
    lua_Number v = luaL_checknumber(L, idx);
    if (!(v >= 0 && v <= max))
        bind_arg_error(L, fn, "argument %d must be a number from 0 to %u, got %s", idx, max, bind_describe(L, idx));
    return static_cast<uint32_t>(v);
}

// Without the fourth argument the body limit stays as it is.
int l_set_limits(lua_State* L) {
    static const BindFn FN("http.set_limits");
    int n = bind_nargs(L, 3, 4, FN);
    HttpLimits limits{check_limit(L, 1, FN), check_limit(L, 2, FN), check_limit(L, 3, FN),
                      n == 4 ? check_limit(L, 4, FN, HTTP_MAX_BODY_LIMIT) : http_limits().max_body};
    http_set_limits(limits);
    return 0;
}

const luaL_Reg HTTP_FUNCS[] = {{"get", l_get}, {"post", l_post}, {"set_limits", l_set_limits}, {nullptr, nullptr}};

int open_http(lua_State* L) {
    lua_newtable(L);
    luaL_register(L, nullptr, HTTP_FUNCS);
    return 1;
}

}  // namespace

void ml_http_register(lua_State* L) { bind_preload(L, "http", open_http); }
