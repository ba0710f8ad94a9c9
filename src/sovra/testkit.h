// Runs for testing and developing a game: the command-line flags that
// bound a run (-frames N), fix its time (-fixed-time), record or replay
// its input (-record FILE, -replay FILE) and shoot listed frames
// (-shots LIST), and, with -fsdev, hot reload of changed scripts and
// textures at the next frame.
#pragma once
extern "C" {
#include <lua.h>
}

// Reads the flags among the arguments and applies them; a flag with a
// missing or malformed value is a fatal error naming it. Called once the
// interpreter exists and before the main script (script, relative to the
// resource folder) runs; its folder is the one watched for changes.
void testkit_start(lua_State* L, int argc, char** argv, const char* script);
// Closes the recording and stops watching.
void testkit_stop();

// Runs the chunk of a script file again in the running game: functions it
// defines replace the old ones, while the tables and values the running
// code holds (globals, states' tables, a module's table, locals shared by
// its functions) stay. module names the module the file was required as
// (null for the main script). False, keeping the old code, when the file
// does not load or run; the error (with file and line) is logged.
bool testkit_reload_script(lua_State* L, const char* path, const char* module);
// True while a reload runs the chunk: states.register then only sets the
// state's table; the reload merges it into a registered name's table, or
// registers a new name once the chunk has run without error.
bool testkit_reloading();
