// A game's identity (its optional game.mml) and the shell's commands that
// run instead of a game: --help, --version and --fuse.
#pragma once
#include <string>

struct GameId {
    std::string identity;  // names the user and log folders and the window class
    std::string title;     // empty when game.mml gives none
    std::string version;   // empty when game.mml gives none
    std::string icon;      // PNG inside the game; empty for none
};

// The identity of the game in the resources: game.mml's fields where it
// has them, else default_name made fit for a folder name. A game.mml that
// is malformed, has a field of another name or a value out of its form is
// fatal, naming the file and the field.
GameId game_id_read(const std::string& default_name);
// Hands the window class and icon to the platform for the game's window.
void game_id_apply(const GameId& id);

// The commands; id is the fused game's identity, or null for the engine.
int print_help(const GameId* id);
int print_version(const GameId* id);
// zorvek --info GAME: the fields of the game's identity, for tools.
int print_info(const GameId& id);
// zorvek --fuse GAME_DIR_OR_ZIP -o OUT: the engine with the game appended.
int fuse_game(int argc, char** argv, const std::string& exe, bool fused);
