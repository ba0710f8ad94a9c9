// Script value types (vec2, rect, rgba and hsva colours with their
// metatables and global functions) and the small utility modules: lerp,
// smoothstep, clamp, hash, rand, log, file, the os additions and the UTF-8
// functions of the string table. The host calls each at its place in the
// registration order.
#pragma once
extern "C" {
#include <lua.h>
}

void ml_string_utf8_register(lua_State* L);  // string.nextutf8, utf8len, seekutf8, utf8code, utf8char
void ml_vec2_register(lua_State* L);         // "_vec2.mt", vec2, vec2_from_str, dot, length, ...
void ml_rect_register(lua_State* L);         // "_rect.mt", rect, rect_from_str, width, height, collisions
void ml_color_register(lua_State* L);        // "_color_rgba.mt", "_color_hsva.mt", rgba, hsva, to_rgba, to_hsva
void ml_math_register(lua_State* L);         // lerp, smoothstep, clamp, hash
void ml_rand_register(lua_State* L);         // rand; seeds the global generator with the current time
void ml_log_register(lua_State* L);          // log.error, log.warning, log.info
void ml_file_register(lua_State* L);         // file.exists, file.read, file.write
void ml_os_register(lua_State* L);           // os.open, os.alert, ..., os.move, os.remove
