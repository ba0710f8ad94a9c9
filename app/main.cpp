// The Linux application shell: finds the game (a folder, an archive, or
// one appended to this executable), reads its identity, prepares the
// argument vector and the folders the file helpers need, then runs the
// engine entry and exits with its result. Also answers --help, --version
// and --fuse.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/game_id.h"
#include "app/zorvek_app.h"
#include "base/archive.h"
#include "base/files.h"
#include "base/log.h"

namespace {

constexpr const char* MAIN_SCRIPT = "kelpo_scripts/main.lua";

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

// Creates the folder and its parents; false when it cannot exist.
bool make_folders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string strip_slash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string absolute(const std::string& p) {
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf)) return buf;
    return p;
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool holds_game(const std::string& dir) {
    return is_file(dir + "/" + MAIN_SCRIPT) || is_file(dir + "/kelpo_scripts/main.lc");
}

std::string self_exe(const char* argv0) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, (size_t)n) : std::string(argv0 ? argv0 : "");
}

std::string base_name(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A game archive: checked member by member, then opened as the resources.
// Fatal (before anything is written) when it is no usable game archive.
void open_archive(const std::string& archive) {
    char why[1024];
    if (!archive_check(archive.c_str(), why, sizeof why) ||
        !fs_mount_archive(archive.c_str(), MAIN_SCRIPT, why, sizeof why))
        fatal_error("%s", why);
}

// Where the game comes from, and the name its identity defaults to.
struct GameSource {
    std::string res;   // resource folder or archive; empty when none was found
    std::string name;  // folder name, archive name without .zip, executable name
};

// The game: the archive appended to this executable (a fused game), else a
// first argument naming a game folder or archive (it stays in argv), else
// ZORVEK_RESOURCES, else "Resources" beside the executable, else
// "Resources" in the working directory. Without ZORVEK_RESOURCES a first
// argument that is no option names the game, and naming nothing usable is
// fatal: a mistyped path never runs another game. With it, the argument is
// the game only when it is one. When no place holds a game, every place
// tried is named on standard error.
GameSource find_game(int argc, char** argv, bool fused, const std::string& exe) {
    if (fused) return {exe, base_name(exe)};
    const char* env = getenv("ZORVEK_RESOURCES");
    bool by_env = env && *env;
    std::string arg = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
    std::string tried;
    if (!arg.empty()) {
        std::string name = base_name(strip_slash(absolute(arg)));
        if (holds_game(arg)) return {absolute(arg), name};
        bool zip = text_ends_with(arg.c_str(), ".zip");
        if (is_file(arg) && (!by_env || zip)) {
            open_archive(absolute(arg));  // PhysFS reopens it by name after the working folder changes
            return {absolute(arg), zip ? name.substr(0, name.size() - 4) : name};
        }
        if (!by_env && is_dir(arg))
            fatal_error("%s: no %s in this folder, so it is no game folder", argv[1], MAIN_SCRIPT);
        if (!by_env) fatal_error("%s: no such game folder or archive", argv[1]);
        if (is_dir(arg)) {  // most likely a game folder with a mistake in it: say so
            fprintf(stderr, "%s holds no kelpo_scripts/main.lua (nor main.lc): not taken as the game folder\n",
                    argv[1]);
            tried += "\n  " + arg + " (no kelpo_scripts/main.lua in it)";
        } else {
            tried += "\n  " + arg + (is_file(arg) ? " (a file, not a folder)" : " (no such folder)");
        }
    }
    for (int i = 2; i < argc; ++i)  // options before the game folder leave it unseen
        if (argv[1][0] == '-' && argv[i][0] != '-' && holds_game(argv[i]))
            fprintf(stderr, "%s holds a game, but the game folder must be the first argument: zorvek %s %s ...\n",
                    argv[i], argv[i], argv[1]);
    if (by_env) {
        if (is_dir(env)) return {absolute(env), base_name(strip_slash(absolute(env)))};
        tried += std::string("\n  ") + env + " (ZORVEK_RESOURCES)";
    } else {
        size_t slash = exe.rfind('/');
        if (slash != std::string::npos) {
            std::string beside = exe.substr(0, slash) + "/Resources";
            if (is_dir(beside)) return {absolute(beside), "Resources"};
            tried += "\n  " + beside;
        }
        if (is_dir("Resources")) return {absolute("Resources"), "Resources"};
        tried += "\n  " + absolute(".") + "/Resources";
    }
    fprintf(stderr,
            "No resource folder found. Looked in:%s\n"
            "Run a game with: zorvek DIR, where DIR holds kelpo_scripts/main.lua\n",
            tried.c_str());
    return {};
}

// The log of the previous run is kept beside the new one.
void keep_previous_log(const std::string& logs) {
    std::string log = logs + "/zorvek.log";
    if (is_file(log)) rename(log.c_str(), (log + ".1").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string exe = self_exe(argc > 0 ? argv[0] : nullptr);
    char why[256];
    bool fused = fs_mount_archive(exe.c_str(), MAIN_SCRIPT, why, sizeof why);
    if (argc > 1 && strcmp(argv[1], "--fuse") == 0) return fuse_game(argc, argv, exe, fused);

    std::string home = strip_slash(env_or("HOME", "/tmp"));
    if (argc > 1 && strcmp(argv[1], "--info") == 0) {
        // The game named after the command, found as a first argument is.
        if (argc != 3) fatal_error("Usage: %s --info GAME", argv[0]);
        GameSource game = find_game(argc - 1, argv + 1, false, exe);
        if (game.res.empty()) return 1;
        fs_set_folders(home.c_str(), nullptr, nullptr, strip_slash(game.res).c_str());
        return print_info(game_id_read(game.name));
    }
    bool asks = argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "--version") == 0);
    GameSource game = asks && !fused ? GameSource{} : find_game(argc, argv, fused, exe);
    std::string res = strip_slash(game.res);
    fs_set_folders(home.c_str(), nullptr, nullptr, res.c_str());
    GameId id = game_id_read(game.name);
    if (asks)
        return strcmp(argv[1], "--help") == 0 ? print_help(fused ? &id : nullptr)
                                              : print_version(fused ? &id : nullptr);

    std::string shared = env_or("XDG_DATA_HOME", home + "/.local/share") + "/zorvek";
    std::string user = strip_slash(env_or("ZORVEK_USER_DIR", shared + "/" + id.identity));
    std::string logs = strip_slash(
        env_or("ZORVEK_LOG_DIR", env_or("XDG_STATE_HOME", home + "/.local/state") + "/zorvek/" + id.identity));
    // Earlier versions kept every game's saves in the shared folder: the run
    // that creates this game's folder takes over the files it opens there.
    bool first_run = !getenv("ZORVEK_USER_DIR") && !is_dir(user) && is_dir(shared);
    if (!make_folders(user)) fprintf(stderr, "Unable to create the user folder %s\n", user.c_str());
    if (!make_folders(logs)) fprintf(stderr, "Unable to create the log folder %s\n", logs.c_str());
    if (first_run) fs_set_migration(shared.c_str());
    keep_previous_log(logs);
    fs_set_folders(nullptr, absolute(user).c_str(), absolute(logs).c_str(), nullptr);
    game_id_apply(id);
    return sys_main(argc, argv);
}
