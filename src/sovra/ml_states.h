// The state stack and main loop driven by the host.
#pragma once

void states_reset();
void states_close();
// The main loop: enter once, iterate while it returns true, leave once.
void states_enter();
bool states_iterate();
void states_leave();
