// Stand-in for the state stack until it lands: no states, so the main loop
// ends at once after saying so.
#include "sovra/ml_states.h"

#include "base/log.h"

void states_reset() {}
void states_close() {}
void states_enter() {}
bool states_iterate() {
    log_info("State stack is empty, quitting");
    return false;
}
void states_leave() {}
