// The script host: the single Lua 5.1 interpreter, the registration of
// every script module, the running of the main script and the game's
// entry points.
#pragma once
#include <cstddef>
extern "C" {
#include <lua.h>
}

void sovra_init();
void sovra_init_ex(bool pooled);
void sovra_params(int argc, char** argv);
// False when the main script failed to load or run (reported, not raised).
bool sovra_run_script(const char* path);
void sovra_game_init();
void sovra_game_close();
// 0 after a normal run, 1 when the main script failed to load or run.
int sovra_run(const char* path);
int sovra_run_file(const char* path);
void sovra_close();
lua_State* sovra_state();
double sovra_call(const char* name, const char* fmt, ...);
// Calls the function below its nargs arguments the way the engine calls
// into scripts (entry points, state callbacks, sovra_call). While a script
// is running it is a plain call, so an error passes on to that script.
// Called from the engine's own loop, an error prints "PANIC: unprotected
// error in call to Lua API (message)" and the script call stack on
// standard error and in the log, and ends the process with status 1.
void sovra_invoke(lua_State* L, int nargs, int nresults);
void sovra_gc_step(unsigned budget_ms);
void sovra_gc_full();

// The pooled allocation function (Lua's lua_Alloc contract) and whether the
// pool of a pooled size (64, 80 or 160 bytes) owns a block.
void* sovra_alloc(void* ud, void* block, size_t old_size, size_t new_size);
bool sovra_pooled();
bool sovra_pool_owns(size_t size, const void* block);
