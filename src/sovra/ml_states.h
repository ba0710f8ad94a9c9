// The script module `states` over the engine's state stack (game/states.h),
// and the script host that answers for states registered by scripts.
#pragma once
extern "C" {
#include <lua.h>
}

#include "game/states.h"

// Registers the script module `states`, sets states.transition_len = 0 and
// installs the script host.
void ml_states_register(lua_State* L);
