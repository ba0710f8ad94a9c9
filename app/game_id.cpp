/*
 * Turns the optional game.mml into a checked GameId, then passes the window class and icon on to
 * the platform. Reading starts from an identity made out of the default name, and accepted fields
 * replace their parts of it, so a game without the file still has a usable identity. Only that
 * default name is repaired; a bad value in the file ends the run through fatal_error. The
 * resources must be set up before reading, since game.mml and the icon are opened from there.
 */
#include "app/game_id.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/files.h"
#include "base/log.h"
#include "base/mml.h"
#include "gfx/image.h"
#include "platform/platform.h"

namespace {

constexpr const char* GAME_FILE = "game.mml";
constexpr size_t IDENTITY_MAX = 64;
constexpr size_t GAME_FILE_MAX = 64 * 1024;

// Plain ASCII ranges keep the answer independent of the locale; the bytes of a non-ASCII letter
// fail whether char is signed or not.
bool identity_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

bool valid_identity(std::string_view s) {
    // The identity becomes the last part of the user and log paths, where "." would mean the
    // folder shared by all games and ".." its parent.
    if (s.empty() || s.size() > IDENTITY_MAX || s == "." || s == "..") return false;
    for (char c : s)
        if (!identity_char(c)) return false;
    return true;
}

// A folder or file name as an identity: other characters become '_'.
std::string identity_from(std::string name) {
    for (char& c : name)
        if (!identity_char(c)) c = '_';
    // "My Game!" has become "My_Game_" by now. Cutting comes before the final test, which then
    // fails only for an empty name, "." or "..", and these turn into "game".
    if (name.size() > IDENTITY_MAX) name.resize(IDENTITY_MAX);
    return valid_identity(name) ? name : "game";
}

// The whole of a resource file, or false when the resources hold none.
bool read_resource(const char* path, std::string* out, size_t limit) {
    FILE* f = resource_file_open(path);
    if (!f) return false;
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out->size() <= limit) out->append(buf, n);
    fclose(f);
    // The loop stops soon after passing the limit, so a huge file is not read whole. A file of
    // exactly limit bytes is accepted.
    if (out->size() > limit) fatal_error("%s: larger than the %zu bytes it may have", path, limit);
    return true;
}

// field and value are the caller's own string copies, so they outlive the document freed here.
[[noreturn]] void bad_field(MmlDocument* doc, const std::string& field, const std::string& value, const char* form) {
    mml_free(doc);
    fatal_error("%s: %s must be %s, not \"%s\"", GAME_FILE, field.c_str(), form, value.c_str());
}

}  // namespace

GameId game_id_read(const std::string& default_name) {
    GameId id{identity_from(default_name), "", "", ""};
    std::string text;
    if (!read_resource(GAME_FILE, &text, GAME_FILE_MAX)) return id;
    MmlDocument doc;
    if (!mml_deserialize(&doc, text.c_str())) fatal_error("%s: %s", GAME_FILE, mml_last_error(&doc));
    MmlNode root = mml_root(&doc);
    if (strcmp(mml_get_name(&doc, root), "game") != 0)
        fatal_error("%s: the first node must be game, not %s", GAME_FILE, mml_get_name(&doc, root));
    for (MmlNode n = mml_get_first_child(&doc, root); n; n = mml_get_next(&doc, n)) {
        std::string field = mml_get_name(&doc, n), value = mml_getval_str(&doc, n);
        // bad does not come back, so the assignments after each check see only valid values.
        auto bad = [&](const char* form) { bad_field(&doc, field, value, form); };
        if (field == "identity") {
            if (!valid_identity(value)) bad("letters, digits, -, _ and . (not . or ..), at most 64 characters");
            id.identity = value;
        } else if (field == "title") {
            if (value.empty() || value.size() > 128) bad("a text of 1 to 128 characters");
            id.title = value;
        } else if (field == "version") {
            if (value.empty() || value.size() > 32 || value.find_first_of(" \t\n/") != std::string::npos)
                bad("one word of at most 32 characters, as in 1.2.0");
            id.version = value;
        } else if (field == "icon") {
            FILE* f = resource_file_open(value.c_str());
            char sig[8] = {};
            // A file shorter than the 8-byte PNG signature fails at fread. Only the signature is
            // tested here; game_id_apply decodes the image.
            bool png = f && fread(sig, 1, 8, f) == 8 && memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0;
            // Closed before reporting, since bad would leave it open.
            if (f) fclose(f);
            if (!f) bad("a PNG file in the game");
            if (!png) bad("a PNG file in the game (that file is no PNG)");
            id.icon = value;
        } else {
            bad("one of identity, title, version and icon (a field of another name)");
        }
    }
    mml_free(&doc);
    return id;
}

void game_id_apply(const GameId& id) {
    // SDL reads the X and Wayland window class from these when the video
    // subsystem starts; a class the player chose still wins.
    setenv("SDL_VIDEO_X11_WMCLASS", id.identity.c_str(), 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", id.identity.c_str(), 0);
    if (id.icon.empty()) return;
    uint32_t w = 0, h = 0;
    uint8_t format = 0;
    uint8_t* pixels = image_load(id.icon.c_str(), &w, &h, &format);
    // plat_set_icon is given no format, so pixels in another layout have to be refused here.
    if (!pixels || format != DIG_FORMAT_RGBA8888)
        fatal_error("%s: icon must be a PNG image (%s could not be read as one)", GAME_FILE, id.icon.c_str());
    plat_set_icon(pixels, w, h);
    image_free(pixels);
}
