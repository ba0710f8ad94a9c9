// Script module http: GET and POST requests whose results reach a script
// callback in a later frame. It has no global: require("http") opens it.
#pragma once
extern "C" {
#include <lua.h>
}

// Adds the module's loader to package.preload.
void ml_http_register(lua_State* L);
