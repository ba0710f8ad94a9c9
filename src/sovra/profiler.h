// Script profiler: a call/return hook that charges each script function
// with the calls made to it and with the wall-clock time and interpreter
// memory growth of its outermost activations; profiler_close prints the
// 20 most expensive functions by time, memory and calls on standard output.
//
// Activations are tracked by stack level, per coroutine, not matched by
// name: Lua 5.1 reports a tail return without the function, and an
// activation unwound by an error caught by pcall gets no return event at
// all. Every event first closes the open activations at or above its own
// level, so each activation is closed exactly once and every function's
// nesting returns to 0. A coroutine that dies of an error has its open
// activations closed when the resume that caught the error returns.
//
// A tail call is seen when the callee's next event shows it one level
// lower than its call event said. One case stays ambiguous: a callback
// that fails before making any call, caught by lua_pcall inside a C
// function that then calls another callback; its activation is closed
// when that C function returns (its time is then too long, its count is
// right).
#pragma once
extern "C" {
#include <lua.h>
}

void profiler_init(lua_State* L);
// Removes the hook, prints the report, frees everything. Activations still
// open are closed at this moment first.
void profiler_close(lua_State* L);
bool profiler_active();
