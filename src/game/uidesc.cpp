/*
 * Turns an MML text into a tree of named elements, each with an optional rect, vec2 and sprite,
 * and keeps the one current tree in g_ui. load discards the previous tree, adds the screen rect as
 * an element, then has build evaluate the root's children in file order. Expressions are computed
 * once, while building, by eval_rect and eval_vec2, which call each other; a name therefore
 * resolves only to something built earlier in the text. Missing sprites are collected in g_loading
 * and judged after the whole tree is built.
 */
#include "game/uidesc.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/datastruct.h"
#include "base/files.h"
#include "base/geometry.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "base/mml.h"

namespace {

struct UiDesc {
    bool open = false;
    // The one owning list: children arrays and the dictionary only point at these elements, so
    // each is freed once from here.
    DArray elements;  // UiElement*, every element, for release
    Dict names;       // top-level elements and "screen"
};
UiDesc g_ui;

// Needs g_ui.elements to exist already. The zeroed memory leaves flags at 0, so an element has no
// rect, vec2 or sprite until build sets one.
UiElement* new_element(const char* name) {
    auto* e = static_cast<UiElement*>(MEM_CALLOC(1, sizeof(UiElement)));
    e->name = STRCLONE(name);
    e->children = DARRAY_CREATE(sizeof(UiElement*), 4);
    darray_append(&g_ui.elements, &e);
    return e;
}

// A null e is allowed because top-level elements have no parent. With duplicate names the first
// child wins.
UiElement* child_named(const UiElement* e, const char* name) {
    if (!e) return nullptr;
    for (uint32_t i = 0; i < e->children.size; ++i) {
        UiElement* c = *static_cast<UiElement**>(darray_get(&e->children, i));
        if (strcmp(c->name, name) == 0) return c;
    }
    return nullptr;
}

// The element's own children, then its parent's, then the dictionary.
const UiElement* lookup(const UiElement* e, const UiElement* parent, const char* name) {
    // A nearer name hides a farther one. Children of ancestors above the parent are not searched.
    if (const UiElement* c = child_named(e, name)) return c;
    if (const UiElement* c = child_named(parent, name)) return c;
    return static_cast<const UiElement*>(dict_get(&g_ui.names, name));
}

// The first sprite name that the sheet lacks, kept while loading so that
// the caller decides between the sheet's fatal error and a reason.
struct Loading {
    // Borrowed from the document being loaded, so load copies it before freeing that document.
    const char* missing_sprite = nullptr;
};
Loading g_loading;

// A sprite name the sheet has; otherwise the first missing one is noted and
// the element goes on with handle 0 and size (0, 0).
bool sprite_known(const char* name) {
    if (sprsheet_has(name)) return true;
    if (!g_loading.missing_sprite) g_loading.missing_sprite = name;
    return false;
}

// What an expression is evaluated against: e is the element still being built, parent is null at
// top level.
struct Eval {
    const MmlDocument* doc;
    const UiElement* e;
    const UiElement* parent;
};

Vec2 eval_vec2(const Eval& ev, MmlNode n);

// The first child of a function node; 0 (with a warning) when it has none.
MmlNode argument(const Eval& ev, MmlNode n) {
    MmlNode a = mml_get_first_child(ev.doc, n);
    if (!a) log_warning("Unable to eval %s: it has no argument", mml_get_name(ev.doc, n));
    return a;
}

Rect eval_rect(const Eval& ev, MmlNode n) {
    const char* fn = mml_get_name(ev.doc, n);
    if (strcmp(fn, "rect") == 0) return mml_getval_rect(ev.doc, n);
    if (strcmp(fn, "get_rect") == 0) {
        const char* name = mml_getval_str(ev.doc, n);
        const UiElement* t = lookup(ev.e, ev.parent, name);
        // The flag tells a rect that was really set from the zeroed one of an element that has
        // none, or none yet.
        if (t && (t->flags & UI_HAS_RECT)) return t->rect;
        log_warning("Unable to get_rect %s", name);
        return {0, 0, 0, 0};
    }
    // Moves a rect by each following vec2 and keeps its size: left 10, top 20, right 30, bottom 40
    // with (5, 0) and (0, -2) gives 15, 18, 35, 38.
    if (strcmp(fn, "radd") == 0) {
        MmlNode a = argument(ev, n);
        if (!a) return {0, 0, 0, 0};
        Rect r = eval_rect(ev, a);
        for (MmlNode v = mml_get_next(ev.doc, a); v; v = mml_get_next(ev.doc, v)) {
            Vec2 d = eval_vec2(ev, v);
            r = {r.left + d.x, r.top + d.y, r.right + d.x, r.bottom + d.y};
        }
        return r;
    }
    log_warning("Unable to eval rect function %s", fn);
    return {0, 0, 0, 0};
}

// Corner and centre functions of a rect argument.
struct RectPoint {
    const char* name;
    Vec2 (*of)(Rect);
};
constexpr RectPoint RECT_POINTS[] = {
    {"middle", [](Rect r) { return rect_center(r); }},      {"tl", [](Rect r) { return Vec2{r.left, r.top}; }},
    {"tr", [](Rect r) { return Vec2{r.right, r.top}; }},    {"bl", [](Rect r) { return Vec2{r.left, r.bottom}; }},
    {"br", [](Rect r) { return Vec2{r.right, r.bottom}; }},
};

Vec2 eval_vec2(const Eval& ev, MmlNode n) {
    const MmlDocument* doc = ev.doc;
    const char* fn = mml_get_name(doc, n);
    if (strcmp(fn, "vec2") == 0) return mml_getval_vec2(doc, n);
    if (strcmp(fn, "get_vec2") == 0) {
        const char* name = mml_getval_str(doc, n);
        const UiElement* t = lookup(ev.e, ev.parent, name);
        if (t && (t->flags & UI_HAS_VEC2)) return t->vec2;
        log_warning("Unable to get_vec2 %s", name);
        return {0, 0};
    }
    bool add = strcmp(fn, "add") == 0, avg = strcmp(fn, "avg") == 0, sub = strcmp(fn, "sub") == 0;
    // One loop serves all three; sub negates every argument after the first. For (10, 10), (3, 1),
    // (2, 1): add gives (15, 12), sub (5, 8), avg (5, 4).
    if (add || avg || sub) {
        Vec2 sum{0, 0};
        uint32_t count = 0;
        for (MmlNode c = mml_get_first_child(doc, n); c; c = mml_get_next(doc, c), ++count) {
            Vec2 v = eval_vec2(ev, c);
            float k = (sub && count > 0) ? -1.0f : 1.0f;
            sum = {sum.x + k * v.x, sum.y + k * v.y};
        }
        // This also keeps avg from dividing by zero.
        if (count == 0) {
            log_warning("Unable to calculate sum/avg");
            return {0, 0};
        }
        return avg ? Vec2{sum.x / (float)count, sum.y / (float)count} : sum;
    }
    for (const RectPoint& p : RECT_POINTS) {
        if (strcmp(fn, p.name) != 0) continue;
        MmlNode a = argument(ev, n);
        return a ? p.of(eval_rect(ev, a)) : Vec2{0, 0};
    }
    // The other component becomes 0, so adding an x and a y result joins them: x of (7, 9) is (7,
    // 0), y of (1, 4) is (0, 4), their sum (7, 4).
    bool x = strcmp(fn, "x") == 0;
    if (x || strcmp(fn, "y") == 0) {
        MmlNode a = argument(ev, n);
        if (!a) return {0, 0};
        Vec2 v = eval_vec2(ev, a);
        return x ? Vec2{v.x, 0} : Vec2{0, v.y};
    }
    if (strcmp(fn, "spr_size") == 0) {
        const char* name = mml_getval_str(doc, n);
        return sprite_known(name) ? sprsheet_get_size(name) : Vec2{0, 0};
    }
    log_warning("Unable to eval vec2 function %s", fn);
    return {0, 0};
}

bool is_one_of(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (strcmp(name, n) == 0) return true;
    return false;
}

// Works through the node's children in order; a later rect or vec2 expression replaces an earlier
// one, and an unknown kind is skipped without a warning.
UiElement* build(const MmlDocument* doc, MmlNode node, const UiElement* parent) {
    UiElement* e = new_element(mml_getval_str(doc, node));
    Eval ev{doc, e, parent};
    for (MmlNode c = mml_get_first_child(doc, node); c; c = mml_get_next(doc, c)) {
        const char* kind = mml_get_name(doc, c);
        if (strcmp(kind, "def") == 0) {
            UiElement* child = build(doc, c, e);
            // Appended only once complete, so a child cannot find itself by name, but it does find
            // the siblings before it through its parent.
            darray_append(&e->children, &child);
        } else if (is_one_of(kind, {"rect", "get_rect", "radd"})) {
            e->rect = eval_rect(ev, c);
            e->flags |= UI_HAS_RECT;
        } else if (is_one_of(kind, {"vec2", "get_vec2", "add", "sub", "avg", "middle", "x", "y", "tl", "tr", "bl", "br",
                                    "spr_size"})) {
            e->vec2 = eval_vec2(ev, c);
            e->flags |= UI_HAS_VEC2;
        } else if (strcmp(kind, "spr") == 0) {
            const char* name = mml_getval_str(doc, c);
            if (sprite_known(name)) e->sprite = sprsheet_get_handle(name);
            // Set even when the sprite is missing; load then throws the whole tree away.
            e->flags |= UI_HAS_SPRITE;
        }
    }
    return e;
}

// Builds the description from text; on failure nothing stays open and why
// says what is wrong. *missing_sprite (a copy, or null) names the first
// sprite the sheet lacks when that was the failure.
bool load(const char* text, Rect screen, char* why, size_t why_size, char** missing_sprite) {
    // Comes before parsing, so a text that does not parse also leaves no description open, and
    // pointers into the old tree become invalid.
    uidesc_close();
    *missing_sprite = nullptr;
    MmlDocument doc;
    if (!mml_deserialize(&doc, text)) {
        snprintf(why, why_size, "%s", mml_last_error(&doc));
        return false;
    }
    g_ui.elements = DARRAY_CREATE(sizeof(UiElement*), 32);
    dict_init(&g_ui.names);
    // Must be set before the build, since uidesc_close does nothing while it is false and the
    // failure path below relies on it.
    g_ui.open = true;
    UiElement* s = new_element("screen");
    // Inserted before the root's children so that the first of them can already use it. Rects
    // derived from it are fixed at load; another screen size needs another load.
    s->rect = screen;
    s->flags = UI_HAS_RECT;
    dict_insert(&g_ui.names, s->name, s);

    g_loading = Loading{};
    MmlNode root = mml_root(&doc);
    for (MmlNode n = mml_get_first_child(&doc, root); n; n = mml_get_next(&doc, n)) {
        UiElement* e = build(&doc, n, nullptr);
        // Only top-level elements enter the dictionary; nested ones are reached through their
        // parent with uidesc_child.
        dict_insert(&g_ui.names, e->name, e);
    }
    bool ok = !g_loading.missing_sprite;
    if (!ok) {
        snprintf(why, why_size, "Sprite %s does not exist", g_loading.missing_sprite);
        *missing_sprite = STRCLONE(g_loading.missing_sprite);
        uidesc_close();
    }
    // Drops the borrowed sprite name before the document goes.
    g_loading = Loading{};
    mml_free(&doc);
    return ok;
}

// The fatal errors of the loaders: the text's (path null: it came as a
// string), or the sheet's own for a sprite it lacks.
void load_or_fail(const char* text, Rect screen, const char* path) {
    char why[256];
    char* sprite;
    // On success sprite is null, so there is nothing to free here.
    if (load(text, screen, why, sizeof why, &sprite)) return;
    if (sprite) sprsheet_get_handle(sprite);  // the sheet's fatal error; does not return
    if (path) fatal_error("Unable to parse uidesc %s", path);
    fatal_error("Unable to parse uidesc from string");
}

}  // namespace

void uidesc_init(const char* path, Rect screen) {
    char* text = txtfile_read(path);
    load_or_fail(text, screen, path);
    // Elements keep clones of their names, so the text is no longer needed.
    MEM_FREE(text);
}

void uidesc_init_from_string(const char* text, Rect screen) { load_or_fail(text, screen, nullptr); }

// Reports a failure through why instead of ending the program; the previous description is closed
// either way.
bool uidesc_parse(const char* text, Rect screen, char* why, size_t why_size) {
    char* sprite;
    bool ok = load(text, screen, why, why_size, &sprite);
    MEM_FREE(sprite);
    return ok;
}

// Calling it again is harmless. Every element pointer handed out earlier is invalid afterwards.
void uidesc_close() {
    if (!g_ui.open) return;
    for (uint32_t i = 0; i < g_ui.elements.size; ++i) {
        UiElement* e = *static_cast<UiElement**>(darray_get(&g_ui.elements, i));
        darray_free(&e->children);
        MEM_FREE(const_cast<char*>(e->name));
        MEM_FREE(e);
    }
    darray_free(&g_ui.elements);
    dict_free(&g_ui.names);
    g_ui.open = false;
}

bool uidesc_is_open() { return g_ui.open; }

const UiElement* uidesc_get(const char* name) {
    // The dictionary exists only while a description is open, hence the test first.
    return g_ui.open ? static_cast<const UiElement*>(dict_get(&g_ui.names, name)) : nullptr;
}

// Passes a null e through as null, so it can be chained onto a uidesc_get that found nothing.
const UiElement* uidesc_child(const UiElement* e, const char* name) { return child_named(e, name); }
