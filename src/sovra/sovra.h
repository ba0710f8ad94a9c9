// The script host: the single Lua 5.1 (or LuaJIT) interpreter, the registration of
// every script module, the running of the main script and the game's
// entry points.
#pragma once
#include <cstddef>
extern "C" {
#include <lua.h>
}

// Creates the interpreter with the C heap (sovra_init) or with the pooled
// allocator below (sovra_init_ex(true)), installs the panic handler and
// registers every script module in the host's fixed order. A failure to
// create the interpreter is a fatal error.
void sovra_init();
void sovra_init_ex(bool pooled);
// Keeps the command line for the script global `argv` (the program path at
// index 1; "-fsdev" and "-profile" are also acted on when the main script
// runs). The strings must live as long as the interpreter.
void sovra_params(int argc, char** argv);
// Finds the resource folder from the main script's path, changes into it,
// sets the module search path "./<folder>?.lc;./<folder>?.lua", sets `argv`
// and runs the script (its ".lc" twin when there is one). The run is
// protected: an error is logged and printed and start-up goes on. False
// when the main script failed to load or run (reported, not raised).
bool sovra_run_script(const char* path);
// Call the script's global game_init / game_close when it defines them.
void sovra_game_init();
void sovra_game_close();
// The whole game: the main script, game_init, the state stack's main loop,
// game_close. 0 after a normal run, 1 when the main script failed to load
// or run.
int sovra_run(const char* path);
// Runs one script file in a fresh interpreter and closes it (tools).
int sovra_run_file(const char* path);
// Closes the state stack and the interpreter and drops the allocator pools.
void sovra_close();
// The interpreter, or none before sovra_init and after sovra_close.
lua_State* sovra_state();
// Calls the script's global function `name` with arguments described by
// fmt, one letter each: 'd' int32_t, 'u' uint32_t, 'f' double (also for
// float, which varargs promote), 's' const char* (copied). Returns the
// first result as a number (0 when it is not one). A missing function or an
// unknown letter is a fatal error; an error in the function is handled as
// sovra_invoke says.
double sovra_call(const char* name, const char* fmt, ...);
// Calls the function below its nargs arguments the way the engine calls
// into scripts (entry points, state callbacks, sovra_call). While a script
// is running it is a plain call, so an error passes on to that script.
// Called from the engine's own loop, an error prints "PANIC: unprotected
// error in call to Lua API (message)" and the script call stack on
// standard error and in the log, and ends the process with status 1 (at
// once, whatever worker threads run). callback and state (either may be
// null; both live until the call returns) name what the engine called, for
// that report: "update" of state "pause", or "game_init".
// The chunk name of the host's own script code (the protected call of
// sovra_invoke), which tracebacks and the profiler leave out.
constexpr const char* SOVRA_HOST_CHUNK = "=error handler";
void sovra_invoke(lua_State* L, int nargs, int nresults, const char* callback = nullptr, const char* state = nullptr);
// Runs steps of the garbage collector until a step frees nothing or
// budget_ms milliseconds have passed (0: one step).
void sovra_gc_step(unsigned budget_ms);
// A full collection.
void sovra_gc_full();

// The pooled allocation function (Lua's lua_Alloc contract) and whether the
// pool of a pooled size (64, 80 or 160 bytes) owns a block.
void* sovra_alloc(void* ud, void* block, size_t old_size, size_t new_size);
bool sovra_pooled();
// The interpreter the engine was built with: "LuaJIT" or "Lua 5.1".
const char* sovra_interpreter();
bool sovra_pool_owns(size_t size, const void* block);
