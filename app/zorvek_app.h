// The engine entry and the game's main function.
#pragma once

int sys_main(int argc, char** argv);
int zorvek_main(int argc, char** argv);
