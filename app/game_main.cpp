// The game's main function: create the interpreter, run the main script,
// the game and the main loop, close the interpreter.
#include "app/zorvek_app.h"
#include "sovra/sovra.h"

int zorvek_main(int argc, char** argv) {
    sovra_init();
    sovra_params(argc, argv);
    int result = sovra_run("kelpo_scripts/main.lua");
    sovra_close();
    return result;
}
