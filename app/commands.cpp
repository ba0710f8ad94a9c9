// The commands the shell answers instead of running a game.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/game_id.h"
#include "base/archive.h"
#include "base/files.h"
#include "base/log.h"
#include "sovra/sovra.h"

namespace {

constexpr const char* ENGINE_VERSION = "0.1.0";

// This text is a printf format whose three %s are filled by print_help. Adding or dropping one
// means changing that call too, and a literal percent sign here has to be written as %%.
constexpr const char* USAGE = R"(Usage: %s [GAME] [OPTION]... [ARGUMENT]...
       %s --fuse GAME -o OUT | --info GAME
       %s --help | --version

Runs a game: GAME is a folder that holds kelpo_scripts/main.lua, or a zip
archive of one (its contents at the archive's root or in one top folder).
Without GAME the game comes from ZORVEK_RESOURCES, else the Resources
folder beside the executable or in the working directory. Every argument,
GAME included, reaches the game's scripts in argv.

Options (read anywhere on the command line):
  -frames N          end the run after N frames
  -fixed-time        every frame advances game time by the same step; fixed random seed
  -record FILE       record the run's input to FILE in the user folder
  -replay FILE       replay input recorded in FILE instead of reading the devices
  -shots LIST        save a screenshot at each frame of LIST, as in 30,120,300
  -fsdev             development files from ../../bin/ and hot reload of changed scripts (game folders only)
  -profile           profile the scripts and log the figures at exit

Commands (only as the first argument):
  --fuse GAME -o OUT write OUT: this engine with the game folder or archive GAME appended
  --info GAME        GAME's identity, title, version and icon, one "field: value" a line
  --help             this text
  --version          the version and the script interpreter

Environment:
  ZORVEK_RESOURCES   the game folder when no GAME is given
  ZORVEK_USER_DIR    the folder the game writes to (default $XDG_DATA_HOME/zorvek/IDENTITY)
  ZORVEK_LOG_DIR     the folder of zorvek.log (default $XDG_STATE_HOME/zorvek/IDENTITY)
  XDG_DATA_HOME      default ~/.local/share
  XDG_STATE_HOME     default ~/.local/state
  ALSOFT_DRIVERS     OpenAL Soft's output, as in null or wave
  ZORVEK_NO_ERROR_SCREEN=1  a fatal error ends the run at once, without the error screen
  ZORVEK_ERROR_SCREEN=1     the error screen in test runs (-frames, -replay, -fixed-time) too

IDENTITY is game.mml's (identity NAME), else the game folder's name, the
archive's name without .zip, or a fused game's executable name.

Exit status:
  0  the game ended normally
  1  a fatal error (named in the log and on standard error; with a window
     open, the window shows it until Escape), a script error nothing caught
     (PANIC), a main script that failed, a game argument that names no
     game, or a bad command line
)";

// Ends a failed fuse with status 1. tmp names the unfinished file to delete and is empty when
// there is none. fmt takes exactly one %s, filled from a; a ready-made message is passed as a
// behind a plain "%s", so a percent sign in it is not read as a format.
[[noreturn]] void fuse_fail(const std::string& tmp, const char* fmt, const char* a) {
    if (!tmp.empty()) remove(tmp.c_str());
    fprintf(stderr, fmt, a);
    fputc('\n', stderr);
    exit(1);
}

// Appends the file at from to out; false on a short read or write.
bool append_file(FILE* out, const char* from) {
    FILE* in = fopen(from, "rb");
    if (!in) return false;
    char buf[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, out) == n;
    // fread returns 0 at the end of the file and on a read error alike. ferror tells them apart,
    // so a copy cut short by an error does not count as complete.
    ok = ok && !ferror(in);
    // out stays open for the caller, which lets fuse_game append a second file right behind the
    // first.
    fclose(in);
    return ok;
}

}  // namespace

int print_help(const GameId* id) {
    const char* me = id ? id->identity.c_str() : "zorvek";
    if (id)
        printf("%s: a game made with zorvek; it runs without GAME.\n\n", id->title.empty() ? me : id->title.c_str());
    printf(USAGE, me, me, me);
    return 0;
}

int print_version(const GameId* id) {
    if (id) {
        // Title "Kite" with version "1.2.0" starts the line "Kite 1.2.0 (zorvek 0.1.0"; without a
        // title the identity stands in, and without a version no stray space is added.
        std::string name = id->title.empty() ? id->identity : id->title;
        if (!id->version.empty()) name += " " + id->version;
        printf("%s (zorvek %s, scripts run by %s)\n", name.c_str(), ENGINE_VERSION, sovra_interpreter());
    } else
        printf("zorvek %s (scripts run by %s)\n", ENGINE_VERSION, sovra_interpreter());
    return 0;
}

int print_info(const GameId& id) {
    printf("identity: %s\ntitle: %s\nversion: %s\nicon: %s\n", id.identity.c_str(), id.title.c_str(),
           id.version.c_str(), id.icon.c_str());
    return 0;
}

int fuse_game(int argc, char** argv, const std::string& exe, bool fused) {
    if (argc != 5 || strcmp(argv[3], "-o") != 0) fuse_fail("", "Usage: %s --fuse GAME_DIR_OR_ZIP -o OUT", argv[0]);
    // The running executable is copied whole, so a fused one would carry its own game into the new
    // file as well.
    if (fused) fuse_fail("", "%s is a fused game already: fuse with the engine itself", exe.c_str());
    std::string game = argv[2], out = argv[4];
    // Both temporary names extend OUT (game gives game.part and game.zip.part), which keeps the
    // final rename inside one folder. zip stays empty when GAME is an archive already; later steps
    // read that as "append GAME itself and delete nothing".
    std::string tmp = out + ".part", zip;
    char why[1024];
    struct stat st;
    if (stat(game.c_str(), &st) != 0) fuse_fail("", "%s: no such game folder or archive", game.c_str());
    if (S_ISDIR(st.st_mode)) {
        // Either script form is enough: the folder is refused only when both lookups fail. Reusing
        // st is fine because the folder test above is done with it.
        if (stat((game + "/kelpo_scripts/main.lua").c_str(), &st) != 0 &&
            stat((game + "/kelpo_scripts/main.lc").c_str(), &st) != 0)
            fuse_fail("", "%s: no kelpo_scripts/main.lua in this folder, so it is no game folder", game.c_str());
        zip = out + ".zip.part";
        if (!archive_write_folder(game.c_str(), zip.c_str(), why, sizeof why)) fuse_fail("", "%s", why);
    } else if (!archive_check(game.c_str(), why, sizeof why) ||
               !fs_mount_archive(game.c_str(), "kelpo_scripts/main.lua", why, sizeof why)) {
        // why comes from whichever step failed; an archive that fails the check is not mounted.
        fuse_fail("", "%s", why);
    }
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) fuse_fail(zip, "%s: unable to write", out.c_str());
    // The order matters: the system loads a program from the header at the start of the file,
    // while a zip is located from its directory at the end, so one file can serve as both.
    bool ok = append_file(f, exe.c_str()) && append_file(f, zip.empty() ? game.c_str() : zip.c_str());
    // fclose stands first so that it runs even after a failed copy. Its result counts because
    // buffered bytes may be written, and fail, only here.
    ok = fclose(f) == 0 && ok;
    // Removed on success and failure alike, so the check below has just tmp left to clean up.
    if (!zip.empty()) remove(zip.c_str());
    // The mode is set before the rename, so OUT appears under its name complete and executable,
    // and an earlier OUT stays in place if a step fails.
    if (!ok || chmod(tmp.c_str(), 0755) != 0 || rename(tmp.c_str(), out.c_str()) != 0)
        fuse_fail(tmp, "%s: unable to write", out.c_str());
    printf("Wrote %s: the engine with %s appended\n", out.c_str(), game.c_str());
    return 0;
}
