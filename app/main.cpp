// The Linux application shell: prepares the argument vector and the folders
// the file helpers need, then runs the engine entry and exits with its
// result.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/zorvek_app.h"
#include "base/files.h"

namespace {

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

bool holds_game(const std::string& dir) {
    struct stat st;
    for (const char* script : {"/kelpo_scripts/main.lua", "/kelpo_scripts/main.lc"})
        if (stat((dir + script).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    return false;
}

// The resource folder: a first argument naming a folder that holds the main
// script (the argument stays in argv), else ZORVEK_RESOURCES, else
// "Resources" beside the executable, else "Resources" in the working
// directory. Empty when none of them is a folder; every place tried is then
// named on standard error.
std::string find_resources(int argc, char** argv) {
    std::string tried;
    if (argc > 1 && holds_game(argv[1])) return absolute(argv[1]);
    if (argc > 1 && is_dir(argv[1])) {  // most likely a game folder with a mistake in it: say so
        fprintf(stderr, "%s holds no kelpo_scripts/main.lua (nor main.lc): not taken as the game folder\n", argv[1]);
        tried += std::string("\n  ") + argv[1] + " (no kelpo_scripts/main.lua in it)";
    } else if (argc > 1 && argv[1][0] != '-') {  // a game folder misnamed, or a file given for it
        struct stat st;
        bool exists = stat(argv[1], &st) == 0;
        tried += std::string("\n  ") + argv[1] + (exists ? " (a file, not a folder)" : " (no such folder)");
    }
    for (int i = 2; i < argc; ++i)  // options before the game folder leave it unseen
        if (argv[1][0] == '-' && argv[i][0] != '-' && holds_game(argv[i]))
            fprintf(stderr, "%s holds a game, but the game folder must be the first argument: zorvek %s %s ...\n",
                    argv[i], argv[i], argv[1]);
    if (const char* env = getenv("ZORVEK_RESOURCES"); env && *env) {
        if (is_dir(env)) return absolute(env);
        tried += std::string("\n  ") + env + " (ZORVEK_RESOURCES)";
    } else {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string exe_path = n > 0 ? std::string(exe, (size_t)n) : std::string(argc > 0 ? argv[0] : "");
        size_t slash = exe_path.rfind('/');
        if (slash != std::string::npos) {
            std::string beside = exe_path.substr(0, slash) + "/Resources";
            if (is_dir(beside)) return absolute(beside);
            tried += "\n  " + beside;
        }
        if (is_dir("Resources")) return absolute("Resources");
        tried += "\n  " + absolute(".") + "/Resources";
    }
    fprintf(stderr,
            "No resource folder found. Looked in:%s\n"
            "Run a game with: zorvek DIR, where DIR holds kelpo_scripts/main.lua\n",
            tried.c_str());
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const char* prog = argc > 0 ? path_get_file(argv[0]) : nullptr;
    std::string name = prog ? prog : "zorvek";
    std::string home = strip_slash(env_or("HOME", "/tmp"));
    std::string user =
        strip_slash(env_or("ZORVEK_USER_DIR", env_or("XDG_DATA_HOME", home + "/.local/share") + "/" + name));
    std::string logs =
        strip_slash(env_or("ZORVEK_LOG_DIR", env_or("XDG_STATE_HOME", home + "/.local/state") + "/" + name));
    if (!make_folders(user)) fprintf(stderr, "Unable to create the user folder %s\n", user.c_str());
    if (!make_folders(logs)) fprintf(stderr, "Unable to create the log folder %s\n", logs.c_str());
    std::string res = strip_slash(find_resources(argc, argv));
    fs_set_folders(home.c_str(), absolute(user).c_str(), absolute(logs).c_str(), res.c_str());
    return sys_main(argc, argv);
}
