/*
 * Turns recorded input events into lines of text and reads such lines back. On the way in,
 * replay_parse cuts the text into lines, checks that frame numbers do not go back and hands what
 * follows each number to parse_event, which gives pad events and quoted texts to helpers of their
 * own. A helper reports failure as a fixed message, null meaning success, and that message travels
 * up to the caller's why. On the way out, replay_format writes one event in the same grammar, so a
 * change to a word or an escape on one side needs its match on the other.
 */
#include "platform/replay.h"

#include "platform/pads.h"
#include "platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/utf8.h"

namespace {

// Splits off the next word (runs of spaces and tabs separate words).
std::string_view next_word(std::string_view* rest) {
    // Carriage returns count as separators too, so lines ending in CR LF read like those ending in
    // LF.
    size_t b = rest->find_first_not_of(" \t\r");
    if (b == std::string_view::npos) {
        *rest = {};
        // An empty word means the line is used up; callers test for it to find missing or surplus
        // words.
        return {};
    }
    size_t e = rest->find_first_of(" \t\r", b);
    if (e == std::string_view::npos) e = rest->size();
    // The word is a view into the caller's text without a terminator, which is why the parsers
    // copy it into a small buffer before calling a C string function.
    std::string_view w = rest->substr(b, e - b);
    *rest = rest->substr(e);
    return w;
}

// A decimal number below limit.
bool parse_uint(std::string_view w, uint64_t limit, uint64_t* out) {
    // Ten digits at most keep v below 10^10, so the sum cannot overflow 64 bits before it meets
    // the limit. Leading zeros count towards the ten.
    if (w.empty() || w.size() > 10) return false;
    uint64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (uint64_t)(c - '0');
    }
    if (v >= limit) return false;
    *out = v;
    return true;
}

// A key's name as scripts use it ("z", "5", "space", "f1", ...), or its
// key symbol as a number of at least two digits ("07", "399").
bool parse_key(std::string_view w, uint32_t* key) {
    uint64_t v;
    // A single digit skips this and is looked up as a name: "5" means the key named 5, while "05"
    // means key symbol 5. A number of 400 or more also falls through to the names.
    if (w.size() >= 2 && parse_uint(w, PLAT_KEY_COUNT, &v)) {
        *key = (uint32_t)v;
        // Symbol 0 stands for no key, so "00" is refused.
        return v != 0;
    }
    char name[16];
    if (w.size() >= sizeof name) return false;
    memcpy(name, w.data(), w.size());
    name[w.size()] = 0;
    *key = key_code_by_name(name);
    return *key != 0;
}

bool parse_updown(std::string_view w, bool* down) {
    // The comma stores the direction and then yields true; on any other word down stays unwritten.
    if (w == "down") return *down = true, true;
    if (w == "up") return *down = false, true;
    return false;
}

// "pad added ID", "pad removed ID", "pad down ID BUTTON", "pad up ID
// BUTTON", "pad axis ID AXIS VALUE" after the word "pad".
const char* parse_pad(std::string_view what, std::string_view id, std::string_view rest, PlatEvent* ev) {
    uint64_t v;
    if (!parse_uint(id, UINT32_MAX, &v)) return "pad needs an id";
    ev->pad = (uint32_t)v;
    // Both words are taken before the kind of event is known. Each branch leaves in value only
    // what it did not use, and the check at the end refuses it.
    std::string_view name = next_word(&rest), value = next_word(&rest);
    auto index_of = [&](int32_t (*by_name)(const char*)) {
        char buf[16];
        if (name.empty() || name.size() >= sizeof buf) return -1;
        memcpy(buf, name.data(), name.size());
        buf[name.size()] = 0;
        return by_name(buf);
    };
    if (what == "added" || what == "removed") {
        ev->type = what == "added" ? PLAT_EV_PAD_ADDED : PLAT_EV_PAD_REMOVED;
        // These two events take nothing after the id, so even the first further word is surplus.
        value = name;
    } else if (what == "down" || what == "up") {
        int32_t b = index_of(pad_button_by_name);
        if (b < 0) return "unknown pad button";
        ev->type = what == "down" ? PLAT_EV_PAD_DOWN : PLAT_EV_PAD_UP;
        ev->button = (uint32_t)b;
    } else if (what == "axis") {
        int32_t a = index_of(pad_axis_by_name);
        if (a < 0) return "unknown pad axis";
        char buf[24], *end;
        if (value.empty() || value.size() >= sizeof buf) return "pad axis needs a value from -1 to 1";
        memcpy(buf, value.data(), value.size());
        buf[value.size()] = 0;
        float f = strtof(buf, &end);
        // Written as a negated range test so that "nan", which strtof accepts, fails as well; *end
        // catches trailing characters, as in "0.5x".
        if (*end || !(f >= -1.0f && f <= 1.0f)) return "pad axis needs a value from -1 to 1";
        ev->type = PLAT_EV_PAD_AXIS;
        ev->button = (uint32_t)a;
        ev->value = f;
        value = {};
    } else {
        return "pad needs added, removed, down, up or axis";
    }
    if (!value.empty() || !next_word(&rest).empty()) return "unexpected text after the event";
    return nullptr;
}

// A quoted text ("...", with \\, \" , \n and \xNN escapes) of UTF-8,
// shorter than PLAT_TEXT_MAX bytes, and nothing after it.
const char* parse_text(std::string_view rest, char* out) {
    const char* bad = "text needs a quoted UTF-8 text of at most 31 bytes";
    size_t b = rest.find_first_not_of(" \t");
    if (b == std::string_view::npos || rest[b] != '"') return bad;
    size_t n = 0, i = b + 1;
    for (;; ++i) {
        if (i >= rest.size()) return bad;
        char c = rest[i];
        if (c == '"') break;
        if (c == '\\') {
            if (++i >= rest.size()) return bad;
            c = rest[i];
            if (c == 'n') {
                c = '\n';
            } else if (c == 'x') {
                char hex[3] = {0, 0, 0};
                // i stands on the x here, and both digits must lie within the line.
                if (i + 2 >= rest.size()) return bad;
                memcpy(hex, rest.data() + i + 1, 2);
                char* end;
                c = (char)strtoul(hex, &end, 16);
                // A zero byte would end the text early, so \x00 is refused along with digits that
                // are not hexadecimal.
                if (*end || !c) return bad;
                // Stops on the second digit; the loop's own step moves past it.
                i += 2;
            } else if (c != '"' && c != '\\') {
                return bad;
            }
        }
        // Keeps one byte for the terminator: with 31 bytes stored, a 32nd is refused.
        if (n + 1 >= PLAT_TEXT_MAX) return bad;
        out[n++] = c;
    }
    out[n] = 0;
    // Checked after the escapes are resolved, since several of them may form one character:
    // \xC3\xA9 is a single two-byte one.
    for (size_t k = 0; k < n;) {
        uint32_t len = utf8_length(out + k, n - k);
        if (!len) return bad;
        k += len;
    }
    if (!next_word(&(rest = rest.substr(i + 1))).empty()) return "unexpected text after the event";
    return nullptr;
}

// text quoted as parse_text reads it.
void quote(const char* text, char* out, size_t size) {
    size_t n = 0;
    out[n++] = '"';
    // One step writes at most four bytes (\xNN), and the closing quote and the terminator must
    // still fit, hence the margin of 5. A text that does not fit is cut short but still closed.
    for (const char* p = text; *p && n + 5 < size; ++p) {
        // Unsigned, so that bytes from 0x80 up are not taken for control characters; UTF-8 passes
        // through unchanged.
        unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            out[n++] = '\\';
            out[n++] = (char)c;
        } else if (c == '\n') {
            out[n++] = '\\';
            out[n++] = 'n';
        } else if (c < 0x20 || c == 0x7F) {
            n += (size_t)snprintf(out + n, size - n, "\\x%02X", c);
        } else {
            out[n++] = (char)c;
        }
    }
    out[n++] = '"';
    out[n] = 0;
}

// One event after its frame number; null on success, else the reason.
const char* parse_event(std::string_view rest, PlatEvent* ev) {
    *ev = PlatEvent{};
    std::string_view kind = next_word(&rest);
    // Texts are handled before any further words are split off, because spaces inside the quotes
    // belong to the text.
    if (kind == "text") {
        ev->type = PLAT_EV_TEXT;
        return parse_text(rest, ev->text);
    }
    if (kind == "edit") {
        uint64_t caret;
        if (!parse_uint(next_word(&rest), PLAT_TEXT_MAX, &caret)) return "edit needs a caret in bytes";
        ev->type = PLAT_EV_EDIT;
        ev->x = (int32_t)caret;
        if (const char* why = parse_text(rest, ev->text)) return why;
        // The caret may stand right behind the last byte: for "abc", 0 to 3 are valid.
        return caret <= strlen(ev->text) ? nullptr : "edit needs a caret within its text";
    }

    // As in parse_pad, a branch that uses b empties it, and whatever remains is refused below.
    std::string_view a = next_word(&rest), b = next_word(&rest);
    const char* extra = "unexpected text after the event";
    bool down;
    uint64_t v1, v2;
    if (kind == "quit") {
        if (!a.empty()) return extra;
        ev->type = PLAT_EV_QUIT;
    } else if (kind == "motion") {
        if (!parse_uint(a, INT32_MAX, &v1) || !parse_uint(b, INT32_MAX, &v2)) return "motion needs two positions";
        ev->type = PLAT_EV_MOTION;
        ev->x = (int32_t)v1;
        ev->y = (int32_t)v2;
        b = {};
    } else if (kind == "key") {
        bool repeat = a == "repeat";
        if (!repeat && !parse_updown(a, &down)) return "key needs down, up or repeat";
        if (!parse_key(b, &ev->key)) return "unknown key";
        // down is unset for a repeat, so repeat must be tested first.
        ev->type = repeat ? PLAT_EV_KEY_REPEAT : down ? PLAT_EV_KEY_DOWN : PLAT_EV_KEY_UP;
        b = {};
    } else if (kind == "button") {
        if (!parse_updown(a, &down)) return "button needs down or up";
        // Buttons 4 and 5 are wheel steps, which have a spelling of their own.
        if (!parse_uint(b, 256, &v1) || v1 == 0 || v1 == 4 || v1 == 5)
            return "button needs a number (1-255, not 4 or 5)";
        ev->type = down ? PLAT_EV_BUTTON_DOWN : PLAT_EV_BUTTON_UP;
        ev->button = (uint32_t)v1;
        b = {};
    } else if (kind == "pad") {
        // Returns directly because parse_pad checks for surplus words itself.
        return parse_pad(a, b, rest, ev);
    } else if (kind == "wheel") {
        if (!parse_updown(a, &down)) return "wheel needs up or down";
        ev->type = PLAT_EV_BUTTON_DOWN;
        ev->button = down ? 5 : 4;
    } else {
        return kind.empty() ? "an event must follow the frame number" : "unknown event";
    }
    if (!b.empty() || !next_word(&rest).empty()) return extra;
    return nullptr;
}

}  // namespace

// Events are appended as they are read, so after a failure the array still holds those from the
// lines before the bad one. line then gives that line's number, counted from 1, and why the
// reason.
bool replay_parse(const char* text, size_t size, DArray* events, uint32_t* line, const char** why) {
    std::string_view all(text, size);
    uint32_t last = 0;
    // n counts blank lines and comments too, so that it matches what an editor shows.
    for (uint32_t n = 1; !all.empty(); ++n) {
        size_t nl = all.find('\n');
        std::string_view l = all.substr(0, nl);
        all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
        std::string_view rest = l;
        std::string_view first = next_word(&rest);
        if (first.empty() || first[0] == '#') continue;
        *line = n;
        uint64_t frame;
        if (!parse_uint(first, UINT32_MAX, &frame)) {
            *why = "a line must begin with a frame number";
            return false;
        }
        // Equal numbers are fine: several events may share a frame and keep their order in the
        // text.
        if (frame < last) {
            *why = "frame number goes back";
            return false;
        }
        ReplayEvent e{(uint32_t)frame, {}};
        if ((*why = parse_event(rest, &e.ev))) return false;
        last = e.frame;
        darray_append(events, &e);
    }
    return true;
}

// Writes one line with its newline, cut to size by snprintf when buf is too small.
void replay_format(uint32_t frame, const PlatEvent& ev, char* buf, size_t size) {
    switch (ev.type) {
        case PLAT_EV_QUIT: snprintf(buf, size, "%u quit\n", frame); return;
        case PLAT_EV_MOTION: snprintf(buf, size, "%u motion %d %d\n", frame, ev.x, ev.y); return;
        case PLAT_EV_BUTTON_DOWN:
        case PLAT_EV_BUTTON_UP:
            if (ev.button == 4 || ev.button == 5)
                snprintf(buf, size, "%u wheel %s\n", frame, ev.button == 4 ? "up" : "down");
            else
                snprintf(buf, size, "%u button %s %u\n", frame, ev.type == PLAT_EV_BUTTON_DOWN ? "down" : "up",
                         ev.button);
            return;
        case PLAT_EV_KEY_DOWN:
        case PLAT_EV_KEY_UP:
        case PLAT_EV_KEY_REPEAT: {
            // Its character when that names it, else its name, else its number.
            char name[16] = {(char)ev.key, 0};
            const char* named = key_name_of(ev.key);
            bool by_char = ev.key < 128 && key_code_by_name(name) == ev.key;
            if (!by_char && named) snprintf(name, sizeof name, "%s", named);
            // Two digits at least, because parse_key reads a lone digit as a name: symbol 7
            // without a name becomes "07".
            if (!by_char && !named) snprintf(name, sizeof name, "%02u", ev.key);
            const char* how = ev.type == PLAT_EV_KEY_DOWN ? "down" : ev.type == PLAT_EV_KEY_UP ? "up" : "repeat";
            snprintf(buf, size, "%u key %s %s\n", frame, how, name);
            return;
        }
        case PLAT_EV_PAD_ADDED:
        case PLAT_EV_PAD_REMOVED:
            snprintf(buf, size, "%u pad %s %u\n", frame, ev.type == PLAT_EV_PAD_ADDED ? "added" : "removed", ev.pad);
            return;
        case PLAT_EV_PAD_DOWN:
        case PLAT_EV_PAD_UP:
            snprintf(buf, size, "%u pad %s %u %s\n", frame, ev.type == PLAT_EV_PAD_DOWN ? "down" : "up", ev.pad,
                     pad_button_name(ev.button));
            return;
        case PLAT_EV_PAD_AXIS:
            // Four decimals round the value: 16384/32767, about 0.500015, is written as 0.5000 and
            // reads back as 0.5.
            snprintf(buf, size, "%u pad axis %u %s %.4f\n", frame, ev.pad, pad_axis_name(ev.button), (double)ev.value);
            return;
        case PLAT_EV_TEXT:
        case PLAT_EV_EDIT: {
            // Room for the worst case: 31 bytes escaped to four each make 124, plus two quotes and
            // the terminator, 127 of the 131 bytes.
            char q[4 * PLAT_TEXT_MAX + 3];
            quote(ev.text, q, sizeof q);
            if (ev.type == PLAT_EV_TEXT)
                snprintf(buf, size, "%u text %s\n", frame, q);
            else
                snprintf(buf, size, "%u edit %d %s\n", frame, ev.x, q);
            return;
        }
    }
    // A type without a case above becomes a line starting with #, which replay_parse skips as a
    // comment.
    snprintf(buf, size, "# %u ?\n", frame);
}
