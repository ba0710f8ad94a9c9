#include "game/tweakables.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "base/mml.h"
#include "game/gui.h"
#include "platform/system.h"

namespace {

const char* const DEFAULT = "default";
constexpr float LINE_HEIGHT = 22.0f;

bool same(const char* a, const char* b) { return strcmp(a, b) == 0; }
bool is_default(const char* overload) { return same(overload, DEFAULT); }

// The context's copy of text, made on first use.
const char* intern(Tweakables* tw, const char* text) {
    if (const char* t = static_cast<const char*>(dict_get(&tw->text_index, text))) return t;
    char* copy = STRCLONE(text);
    darray_append(&tw->texts, &copy);
    dict_insert(&tw->text_index, copy, copy);
    return copy;
}

// The pointer is good only until a record is inserted or removed, as that may shift or move the
// array. Code that changes the array keeps indexes and fetches the record again.
TwVar* var_at(const Tweakables* tw, uint32_t i) { return static_cast<TwVar*>(darray_get(&tw->vars, i)); }

// Indexes hold 1 + an index, so that no entry is a null value.
void* as_entry(uint32_t i) { return reinterpret_cast<void*>((uintptr_t)i + 1); }
uint32_t entry_index(const void* v) { return (uint32_t)(reinterpret_cast<uintptr_t>(v) - 1); }

// The index key of a record, in the context's scratch buffer: each part's
// length before it, so that no names run into each other whatever they
// hold.
const char* build_key(Tweakables* tw, const char* g, const char* name, const char* overload) {
    size_t need = strlen(g) + strlen(name) + strlen(overload) + 48;
    if (need > tw->scratch_cap) {
        MEM_FREE(tw->scratch);
        tw->scratch_cap = need * 2;
        tw->scratch = static_cast<char*>(MEM_ALLOC(tw->scratch_cap));
    }
    snprintf(tw->scratch, tw->scratch_cap, "%zu:%s%zu:%s%s", strlen(g), g, strlen(name), name, overload);
    return tw->scratch;
}

// Brings the indexes up to date after records from `from` on moved (a
// record inserted or removed there). A key keeps its first record: entries
// before `from` did not move and stay.
void reindex(Tweakables* tw, uint32_t from) {
    const uint32_t n = tw->vars.size;
    for (uint32_t i = n; i-- > from;) {
        TwVar* v = var_at(tw, i);
        DictBucket* b = dict_find(&tw->records, v->key);
        if (!b || entry_index(b->value) >= from) dict_set(&tw->records, v->key, as_entry(i));
    }
    for (uint32_t i = from ? from - 1 : 0; i < n; ++i) {
        const char* g = var_at(tw, i)->group;
        if (i + 1 == n || !same(var_at(tw, i + 1)->group, g)) dict_set(&tw->group_ends, g, as_entry(i + 1));
    }
}

void insert_var(Tweakables* tw, uint32_t at, TwVar* v) {
    v->key = intern(tw, build_key(tw, v->group, v->name, v->overload));
    darray_insert(&tw->vars, at, v);
    reindex(tw, at);
}

void remove_var(Tweakables* tw, uint32_t at) {
    dict_delete(&tw->records, var_at(tw, at)->key);
    darray_remove(&tw->vars, at);
    reindex(tw, at);
}

// Reads through the type in the record, which therefore has to be the variable's real type. Only
// the matching member of the result means anything.
TwValue read_target(const TwVar* v) {
    TwValue x{};
    switch (v->type) {
        case TW_FLOAT: x.f = *static_cast<const float*>(v->target); break;
        case TW_INT: x.i = *static_cast<const int32_t*>(v->target); break;
        case TW_BOOL: x.b = *static_cast<const bool*>(v->target); break;
    }
    return x;
}

void write_target(TwVar* v, TwValue x) {
    switch (v->type) {
        case TW_FLOAT: *static_cast<float*>(v->target) = x.f; break;
        case TW_INT: *static_cast<int32_t*>(v->target) = x.i; break;
        case TW_BOOL: *static_cast<bool*>(v->target) = x.b; break;
    }
}

// The value the variable has now: its target's when it is bound.
TwValue current(const TwVar* v) { return v->target ? read_target(v) : v->value; }
// Saves the live value in the record, needed before another record is pushed to the same variable.
// Without a target the record's value is already the current one.
void pull(TwVar* v) {
    if (v->target) v->value = read_target(v);
}
void push(TwVar* v) {
    if (v->target) write_target(v, v->value);
}

// The end of the run of records of group g; false when it has none.
bool group_end(const Tweakables* tw, const char* g, uint32_t* end) {
    const void* e = dict_get(&tw->group_ends, g);
    if (e) *end = entry_index(e);
    return e != nullptr;
}

// The first record of (g, name, overload), or -1.
int32_t find_record(Tweakables* tw, const char* g, const char* name, const char* overload) {
    const void* i = dict_get(&tw->records, build_key(tw, g, name, overload));
    return i ? (int32_t)entry_index(i) : -1;
}

// The first record of run [b, e) (one group) with the run's name and the
// overload, or -1.
int32_t find_in(const Tweakables* tw, uint32_t b, uint32_t e, const char* name, const char* overload) {
    for (uint32_t i = b; i < e; ++i) {
        const TwVar* v = var_at(tw, i);
        if (same(v->name, name) && same(v->overload, overload)) return (int32_t)i;
    }
    return -1;
}

// created decides which side wins in register_var: the variable's value for a new record, the
// record's value for an old one.
struct Found {
    uint32_t index;
    bool created;
};

// The record for (group, name, overload), falling back to the default
// record; a new one at the end of the group's run when neither exists.
Found find_or_add(Tweakables* tw, const char* g, const char* name, const char* overload) {
    TwVar blank{TW_FLOAT, g, name, overload, {}, nullptr, {}, {}, nullptr};
    int32_t i = find_record(tw, g, name, overload);
    if (i < 0 && !is_default(overload)) i = find_record(tw, g, name, DEFAULT);
    if (i >= 0) return {(uint32_t)i, false};
    uint32_t e = tw->vars.size;
    group_end(tw, g, &e);
    insert_var(tw, e, &blank);
    return {e, true};
}

// The variable bound to any record of (group, name) of the type, or null.
// A record of another type (the file's, or one left behind when the program
// changed the variable's type) never takes it: its value would be written
// through the wrong type.
void* target_of(const Tweakables* tw, const char* g, const char* name, TwType type) {
    for (uint32_t i = 0; i < tw->vars.size; ++i) {
        const TwVar* v = var_at(tw, i);
        if (v->target && v->type == type && same(v->group, g) && same(v->name, name)) return v->target;
    }
    return nullptr;
}

void register_var(Tweakables* tw, const char* name, TwType type, void* var, TwValue min, TwValue max) {
    // The record keeps this pointer, so it must not depend on how long the caller's string lives.
    // The variable itself is not copied and has to outlive its binding.
    name = intern(tw, name);
    Found f = find_or_add(tw, tw->group, name, tw->overload);
    TwVar* v = var_at(tw, f.index);
    if (!f.created && v->type != type) {
        log_warning("Tweakable %s of group %s changed type; its record starts anew", name, tw->group);
        // The stored value belongs to the old type and cannot be written to the variable, so the
        // record is filled from the variable as if it were new.
        f.created = true;
    }
    if (f.created) {
        v->type = type;
        v->target = var;
        v->min = min;
        v->max = max;
        // Reads through type and target, so both have to be set first.
        v->value = read_target(v);
    } else {
        // Read before the target changes, so a record that was bound elsewhere passes its live
        // value on to the new variable. If the file holds 3.0 and the program starts with 2.0, the
        // variable becomes 3.0. The record's own min and max stay in force.
        TwValue cur = current(v);
        v->target = var;
        write_target(v, cur);
    }
}

// Whether a record's value text reads as its type: a number must start it
// (what follows is left, as the value readers do), and a bool is true or
// false. Any other value would load as 0 (or false) and be written back
// over what the file said.
bool reads_as(TwType type, const char* text) {
    if (type == TW_BOOL) return same(text, "true") || same(text, "false");
    char* end = nullptr;
    if (type == TW_INT)
        (void)strtoll(text, &end, 10);
    else
        (void)strtod(text, &end);
    return end != text;
}

// Whether an int record's number fits the variable: one that does not
// would load cut to 32 bits and be written back so.
bool int_in_range(const char* text) {
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    return errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX;
}

// What is wrong with a loaded document, or null.
const char* load_records(Tweakables* tw, const MmlDocument* doc, char* why, size_t why_size) {
    MmlNode root = mml_root(doc);
    if (!same(mml_get_name(doc, root), "tweakables")) return "the root is not \"tweakables\"";
    for (MmlNode g = mml_get_first_child(doc, root); g; g = mml_get_next(doc, g)) {
        if (!same(mml_get_name(doc, g), "group")) {
            snprintf(why, why_size, "\"%s\" where a group should be", mml_get_name(doc, g));
            return why;
        }
        const char* group = intern(tw, mml_getval_str(doc, g));
        for (MmlNode r = mml_get_first_child(doc, g); r; r = mml_get_next(doc, r)) {
            const char* kind = mml_get_name(doc, r);
            const char* name = mml_getval_str(doc, r);
            TwVar v{TW_FLOAT, group, intern(tw, name), DEFAULT, {}, nullptr, {}, {}, nullptr};
            if (same(kind, "int"))
                v.type = TW_INT;
            else if (same(kind, "bool"))
                v.type = TW_BOOL;
            else if (!same(kind, "float")) {
                snprintf(why, why_size, "record %s is a \"%s\", not a float, int or bool", name, kind);
                return why;
            }
            MmlNode eq = mml_get_child(doc, r, "=");
            MmlNode mn = mml_get_child(doc, r, "min");
            MmlNode mx = mml_get_child(doc, r, "max");
            MmlNode ov = mml_get_child(doc, r, "overload");
            if (!eq || (v.type != TW_BOOL && (!mn || !mx))) {
                snprintf(why, why_size, "record %s lacks its %s", name, !eq ? "value (=)" : "min or max");
                return why;
            }
            for (MmlNode n : {eq, v.type == TW_BOOL ? 0 : mn, v.type == TW_BOOL ? 0 : mx}) {
                if (n && !reads_as(v.type, mml_getval_str(doc, n))) {
                    snprintf(why, why_size, "record %s: \"%s\" is not %s", name, mml_getval_str(doc, n),
                             v.type == TW_BOOL ? "true or false" : "a number");
                    return why;
                }
                if (n && v.type == TW_INT && !int_in_range(mml_getval_str(doc, n))) {
                    snprintf(why, why_size, "record %s: %s is outside the int range -2147483648 to 2147483647", name,
                             mml_getval_str(doc, n));
                    return why;
                }
            }
            if (ov) v.overload = intern(tw, mml_getval_str(doc, ov));
            switch (v.type) {
                case TW_FLOAT:
                    v.value.f = mml_getval_float(doc, eq);
                    v.min.f = mml_getval_float(doc, mn);
                    v.max.f = mml_getval_float(doc, mx);
                    if (!std::isfinite(v.value.f) || !std::isfinite(v.min.f) || !std::isfinite(v.max.f)) {
                        snprintf(why, why_size, "record %s has a number that is not finite", name);
                        return why;
                    }
                    break;
                case TW_INT:
                    v.value.i = mml_getval_int(doc, eq);
                    v.min.i = mml_getval_int(doc, mn);
                    v.max.i = mml_getval_int(doc, mx);
                    break;
                case TW_BOOL: v.value.b = mml_getval_bool(doc, eq); break;
            }
            // A group the file names again goes on where its run ends:
            // lookups see only the first run of a group.
            uint32_t e = tw->vars.size;
            group_end(tw, group, &e);
            insert_var(tw, e, &v);
        }
    }
    return nullptr;
}

// Reads the records of text; false with the reason in why when it does
// not load (records read before the fault stay).
bool load_text(Tweakables* tw, const char* text, char* why, size_t why_size) {
    MmlDocument doc;
    if (!mml_deserialize(&doc, text, tw->path)) {
        snprintf(why, why_size, "%s", mml_last_error(&doc));
        return false;
    }
    const char* wrong = load_records(tw, &doc, why, why_size);
    if (wrong && wrong != why) snprintf(why, why_size, "%s", wrong);
    mml_free(&doc);
    return !wrong;
}

void load(Tweakables* tw) {
    char* text = txtfile_read(tw->path);
    char why[256];
    bool ok = load_text(tw, text, why, sizeof why);
    MEM_FREE(text);
    if (!ok) {
        log_warning("Tweakables file %s: %s", tw->path, why);
        // Loading ends the program here; going on would let tweakables_close write an incomplete
        // set of records over the file.
        fatal_error("Unable to parse tweakable vars from %s", tw->path);
    }
}

// One page: its first record, its group and its number within the group.
struct Page {
    uint32_t first;
    const char* group;
    uint32_t number;
};

// Counts the pages and fills *out with page want (when there is one). Each
// group starts a page; after lines_per_page variables (runs of one name)
// the group goes on on a new page.
uint32_t count_pages(const Tweakables* tw, uint32_t want, Page* out) {
    // With 2 lines per page, a group of three variables followed by a group of one gives 3 pages:
    // two for the first group, numbered 1 and 2, and one for the second, numbered 1.
    uint32_t count = 0, number = 0;
    int32_t rows = 0;
    const TwVar* prev = nullptr;
    for (uint32_t i = 0; i < tw->vars.size; ++i) {
        const TwVar* v = var_at(tw, i);
        bool new_group = !prev || !same(v->group, prev->group);
        bool new_run = new_group || !same(v->name, prev->name);
        prev = v;
        // Further records of the same variable, its overloads, share one row and do not count.
        if (!new_run) continue;
        if (new_group) number = 0;
        if (new_group || rows == tw->lines_per_page) {
            // Only reached when page want exists. Passing UINT32_MAX just counts, and out may then
            // be null.
            if (count == want) *out = {i, v->group, number + 1};
            ++count;
            ++number;
            rows = 0;
        }
        ++rows;
    }
    return count;
}

// The record a row shows: the current overload's, else the default one,
// else the first of the run [b, e).
uint32_t active_in(const Tweakables* tw, uint32_t b, uint32_t e) {
    // The run must hold at least one record, since its first one supplies the name.
    int32_t i = find_in(tw, b, e, var_at(tw, b)->name, tw->overload);
    if (i < 0) i = find_in(tw, b, e, var_at(tw, b)->name, DEFAULT);
    return i < 0 ? b : (uint32_t)i;
}

uint32_t run_end(const Tweakables* tw, uint32_t b) {
    uint32_t e = b + 1;
    const TwVar* first = var_at(tw, b);
    while (e < tw->vars.size && same(var_at(tw, e)->group, first->group) && same(var_at(tw, e)->name, first->name)) ++e;
    return e;
}

bool mouse_in(Rect r) {
    uint32_t mx, my;
    mouse_pos(&mx, &my);
    // Left and top belong to the rectangle, right and bottom do not, so two that touch never both
    // contain the mouse.
    return (float)mx >= r.left && (float)mx < r.right && (float)my >= r.top && (float)my < r.bottom;
}

// A click on the name under an overload gives the variable a record of the
// overload (a copy of the one shown) or takes it away again. Returns the
// active record and keeps *e the run's end.
uint32_t toggle_overload(Tweakables* tw, uint32_t b, uint32_t* e, uint32_t active) {
    TwVar* a = var_at(tw, active);
    pull(a);
    if (same(a->overload, tw->overload)) {
        if (*e - b < 2) return active;  // nothing to fall back to
        void* target = a->target;
        TwType type = a->type;
        remove_var(tw, active);
        --*e;
        active = active_in(tw, b, *e);
        TwVar* fallback = var_at(tw, active);
        if (!fallback->target && fallback->type == type) fallback->target = target;
    } else {
        TwVar copy = *a;
        copy.overload = tw->overload;
        insert_var(tw, active, &copy);
        ++*e;
    }
    push(var_at(tw, active));
    return active;
}

// The slider position of a value, 0 to 1; *ranged false when the range is
// empty (or not a number): the slider then shows 0 and moves nothing.
float to_slider(const TwVar* v, TwValue x, bool* ranged) {
    // Computed in double because the width of a full int range does not fit an int32_t. For a
    // range of 10 to 20 the value 15 gives 0.5; a range with min above max works as well, since
    // both differences change sign.
    double t, lo = v->type == TW_INT ? (double)v->min.i : v->min.f,
              hi = v->type == TW_INT ? (double)v->max.i : v->max.f;
    *ranged = true;
    if (v->type == TW_BOOL) return x.b ? 1.0f : 0.0f;
    if (!(hi - lo != 0.0) || !std::isfinite(hi - lo)) {
        *ranged = false;
        return 0.0f;
    }
    t = ((v->type == TW_INT ? (double)x.i : (double)x.f) - lo) / (hi - lo);
    // Written as a negated test so that a value that is not a number also ends at 0.
    if (!(t >= 0.0)) return 0.0f;
    return t > 1.0 ? 1.0f : (float)t;
}

TwValue from_slider(const TwVar* v, float t) {
    TwValue x{};
    switch (v->type) {
        case TW_FLOAT: x.f = v->min.f + (v->max.f - v->min.f) * t; break;
        case TW_INT: x.i = (int32_t)((double)v->min.i + ((double)v->max.i - (double)v->min.i) * t); break;
        case TW_BOOL: x.b = t > 0.5f; break;
    }
    return x;
}

void value_text(const TwVar* v, TwValue x, char* out, size_t size) {
    switch (v->type) {
        case TW_FLOAT: snprintf(out, size, "%f", (double)x.f); break;
        case TW_INT: snprintf(out, size, "%i", x.i); break;
        case TW_BOOL: snprintf(out, size, "%s", x.b ? "true" : "false"); break;
    }
}

// These are the kinds load_records accepts, so the two have to change together.
const char* type_name(TwType t) {
    switch (t) {
        case TW_FLOAT: return "float";
        case TW_INT: return "int";
        case TW_BOOL: return "bool";
    }
    fatal_error("Unexpected TwVar type");
}

void set_value(MmlDocument* doc, MmlNode parent, const char* name, TwType type, TwValue x) {
    MmlNode n = mml_node(doc, name, "");
    switch (type) {
        case TW_FLOAT: mml_setval_float(doc, n, x.f); break;
        case TW_INT: mml_setval_int(doc, n, x.i); break;
        case TW_BOOL: mml_setval_bool(doc, n, x.b); break;
    }
    mml_append(doc, parent, n);
}

}  // namespace

char* tweakables_serialize(const Tweakables* tw) {
    MmlDocument doc;
    mml_empty(&doc);
    MmlNode root = mml_root(&doc);
    mml_set_name(&doc, root, "tweakables");
    MmlNode group = 0;
    const char* g = nullptr;
    for (uint32_t i = 0; i < tw->vars.size; ++i) {
        const TwVar* v = var_at(tw, i);
        // Relies on the records of a group being adjacent; a new group node is opened whenever the
        // name changes.
        if (!g || !same(v->group, g)) {
            g = v->group;
            group = mml_node(&doc, "group", g);
            mml_append(&doc, root, group);
        }
        MmlNode r = mml_node(&doc, type_name(v->type), v->name);
        mml_append(&doc, group, r);
        // Several records may be bound to one variable, which holds the default record's value
        // once the default overload is selected. Reading an overload's record through its target
        // would save that value for it too, so its stored one is used.
        set_value(&doc, r, "=", v->type, is_default(v->overload) ? current(v) : v->value);
        if (v->type != TW_BOOL) {
            set_value(&doc, r, "min", v->type, v->min);
            set_value(&doc, r, "max", v->type, v->max);
        }
        // Left out for default records, which is what load_records assumes when the child is
        // absent.
        if (!is_default(v->overload)) mml_append(&doc, r, mml_node(&doc, "overload", v->overload));
    }
    char* text = mml_serialize(&doc);
    mml_free(&doc);
    return text;
}

namespace {

Tweakables* make(const char* path, uint32_t layer, FontHandle font, Vec2 topleft, Vec2 bottomright) {
    auto* tw = static_cast<Tweakables*>(MEM_CALLOC(1, sizeof(Tweakables)));
    tw->texts = DARRAY_CREATE(sizeof(char*), 32);
    tw->vars = DARRAY_CREATE(sizeof(TwVar), 32);
    dict_init(&tw->text_index);
    dict_init(&tw->records);
    dict_init(&tw->group_ends);
    tw->path = path ? intern(tw, path) : nullptr;
    tw->topleft = topleft;
    tw->bottomright = bottomright;
    tw->layer = layer;
    tw->font = font;
    tw->text_color = COLOR_WHITE;
    tw->header_color = COLOR_RGBA(156, 176, 156, 255);
    tw->line_height = LINE_HEIGHT;
    float lines = std::floor((bottomright.y - topleft.y) / LINE_HEIGHT) - 1.0f;
    tw->lines_per_page = lines >= 1.0f ? (lines < 1e6f ? (int32_t)lines : 1000000) : 1;
    tw->group = intern(tw, "ungrouped");
    tw->overload = intern(tw, DEFAULT);
    return tw;
}

void release(Tweakables* tw) {
    for (uint32_t i = 0; i < tw->texts.size; ++i) MEM_FREE(*static_cast<char**>(darray_get(&tw->texts, i)));
    darray_free(&tw->texts);
    darray_free(&tw->vars);
    dict_free(&tw->text_index);
    dict_free(&tw->records);
    dict_free(&tw->group_ends);
    MEM_FREE(tw->scratch);
    MEM_FREE(tw);
}

}  // namespace

Tweakables* tweakables_init(const char* path, uint32_t layer, FontHandle font, Vec2 topleft, Vec2 bottomright) {
    Tweakables* tw = make(path, layer, font, topleft, bottomright);
    // Without a file the context starts empty, and tweakables_close creates the file.
    if (file_exists(path)) load(tw);
    return tw;
}

Tweakables* tweakables_parse(const char* text, char* why, size_t why_size) {
    // The missing path keeps tweakables_close from writing a file, and the empty area gives one
    // line per page.
    Tweakables* tw = make(nullptr, 0, 0, Vec2{0, 0}, Vec2{0, 0});
    if (load_text(tw, text, why, why_size)) return tw;
    release(tw);
    return nullptr;
}

void tweakables_close(Tweakables* tw) {
    // Must come before serializing: it stores the live values of the selected overload in its
    // records and gives the variables their default values back. The bound variables are read and
    // written here, so they still have to exist.
    tweakables_overload(tw, nullptr);
    if (tw->path) {
        char* text = tweakables_serialize(tw);
        txtfile_write(tw->path, text);
        MEM_FREE(text);
    }
    release(tw);
}

// Affects only variables registered from now on; existing records stay where they are.
void tweakables_group(Tweakables* tw, const char* group) { tw->group = intern(tw, group); }

void tweakables_overload(Tweakables* tw, const char* overload) {
    const char* want = intern(tw, overload ? overload : DEFAULT);
    if (same(want, tw->overload)) return;
    // Passing through the default resets variables that the new overload does not cover. With
    // speed 1 by default, 5 in one overload and no record in the next, it would otherwise stay 5.
    // The inner call asks for the default, so it goes no deeper.
    if (!is_default(want) && !is_default(tw->overload)) tweakables_overload(tw, nullptr);
    // This pass has to finish before the next one starts, because pushing overwrites the variables
    // from which the old values are read.
    for (uint32_t i = 0; i < tw->vars.size; ++i) {
        TwVar* v = var_at(tw, i);
        if (same(v->overload, tw->overload)) pull(v);
    }
    for (uint32_t i = 0; i < tw->vars.size; ++i) {
        TwVar* v = var_at(tw, i);
        if (!same(v->overload, want)) continue;
        // Records from the file come without a target. They borrow the variable from another
        // record of the same name and type once their overload is first selected.
        if (!v->target) v->target = target_of(tw, v->group, v->name, v->type);
        push(v);
    }
    // Set last, since the passes above still need to know the old overload.
    tw->overload = want;
}

void tweakables_float(Tweakables* tw, const char* name, float* var, float min, float max) {
    TwValue lo, hi;
    lo.f = min;
    hi.f = max;
    register_var(tw, name, TW_FLOAT, var, lo, hi);
}

void tweakables_int(Tweakables* tw, const char* name, int32_t* var, int32_t min, int32_t max) {
    TwValue lo, hi;
    lo.i = min;
    hi.i = max;
    register_var(tw, name, TW_INT, var, lo, hi);
}

// A bool has no range, so both limits are left empty and are never saved.
void tweakables_bool(Tweakables* tw, const char* name, bool* var) { register_var(tw, name, TW_BOOL, var, {}, {}); }

uint32_t tweakables_page(const Tweakables* tw, uint32_t page, uint32_t* first, const char** group, uint32_t* number) {
    // These values are what the caller gets when the page does not exist; the returned total tells
    // the two cases apart.
    Page p{0, "", 0};
    uint32_t n = count_pages(tw, page, &p);
    *first = p.first;
    *group = p.group;
    *number = p.number;
    return n;
}

const TwVar* tweakables_find(Tweakables* tw, const char* group, const char* name, const char* overload) {
    int32_t i = find_record(tw, group, name, overload ? overload : DEFAULT);
    return i < 0 ? nullptr : var_at(tw, (uint32_t)i);
}

void tweakables_render(Tweakables* tw) {
    // Without the GUI every slider would read 0 and pull its variable to
    // its minimum: nothing is drawn or edited then.
    if (!gui_is_open()) return;
    const float x = tw->topleft.x;
    float y = tw->topleft.y;
    char text[512];
    snprintf(text, sizeof text, "overload: %s", tw->overload);
    font_draw(tw->font, text, tw->layer, Vec2{x, y - 35.0f}, tw->header_color);
    if (tw->vars.size == 0) return;

    // Measured over all records, not just the visible page, and never reduced, so the slider
    // column stays in place while paging.
    for (uint32_t i = 0; i < tw->vars.size; ++i) {
        float w = font_width(tw->font, var_at(tw, i)->name);
        if (w > tw->name_width) tw->name_width = w;
    }
    // The page slider starts at the first page for each context (and
    // again when a longer name moves it).
    const Vec2 page_pos{x + tw->name_width + 8.0f, y};
    if (!tw->page_slider_set || page_pos.x != tw->page_slider_pos.x || page_pos.y != tw->page_slider_pos.y) {
        gui_slider_set_state(page_pos, 0.0f);
        tw->page_slider_pos = page_pos;
        tw->page_slider_set = true;
    }
    // Pages are recounted every frame: a click may have added or removed
    // a record since the last one.
    const uint32_t pages = count_pages(tw, UINT32_MAX, nullptr);
    const float t = gui_slider(page_pos);
    // With 4 pages, position 0.5 gives page 2 counted from 0, and position 1 would give 4 but is
    // held at 3. There is at least one page, as an empty context returned earlier.
    uint32_t want = t > 0.0f ? (uint32_t)std::fmin(t * (float)pages, (float)(pages - 1)) : 0;
    Page page{0, "", 1};
    count_pages(tw, want, &page);
    snprintf(text, sizeof text, "page: %s %u", page.group, page.number);
    font_draw(tw->font, text, tw->layer, Vec2{x, y}, tw->text_color);
    y += LINE_HEIGHT;

    const bool overloaded = !is_default(tw->overload);
    const float fh = font_height(tw->font);
    uint32_t b = page.first;
    for (int32_t row = 0; row < tw->lines_per_page && b < tw->vars.size; ++row, y += LINE_HEIGHT) {
        // A page never runs into the next group, even with rows left over.
        if (!same(var_at(tw, b)->group, page.group)) break;
        uint32_t e = run_end(tw, b);
        uint32_t active = active_in(tw, b, e);
        const char* name = var_at(tw, b)->name;
        const float nw = font_width(tw->font, name);
        if (overloaded && mouse_down(MBTN_PRIMARY) && mouse_in(Rect{x, y, x + nw, y + fh}))
            active = toggle_overload(tw, b, &e, active);
        // Fetched after the click is handled, because adding or removing a record changes both the
        // index and the address.
        TwVar* a = var_at(tw, active);
        bool own = overloaded && same(a->overload, tw->overload);
        font_draw(tw->font, name, tw->layer, Vec2{x, y}, own ? tw->header_color : tw->text_color);

        const Vec2 slider_pos{x + tw->name_width + 28.0f, y};
        bool ranged;
        const float shown = to_slider(a, current(a), &ranged);
        // The slider is set to the value each frame, so it follows changes made by the program,
        // and a different result below means that the user moved it.
        gui_slider_set_state(slider_pos, shown);
        const float moved = gui_slider(slider_pos);
        // Writing only on a move keeps values the slider cannot show exactly. A 15 in a range of 0
        // to 10 is drawn at the right end but stays 15 until the slider is moved.
        if (ranged && moved != shown) {
            TwValue nv = from_slider(a, moved);
            // A bound record's own value is left behind here; it catches up when the record is
            // pulled.
            if (a->target)
                write_target(a, nv);
            else
                a->value = nv;
        }
        value_text(a, current(a), text, sizeof text);
        font_draw(tw->font, text, tw->layer, Vec2{tw->bottomright.x - font_width(tw->font, text), y}, tw->text_color);
        // toggle_overload adjusts e along with the array, so the next row starts right after this
        // variable's records.
        b = e;
    }
}
