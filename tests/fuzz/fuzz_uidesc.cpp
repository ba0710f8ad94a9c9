// Feeds arbitrary text to the UI-description reader, with a small sprite
// sheet loaded. A description that reads must hold "screen" with the
// screen rectangle, find each top-level element by its name (or an earlier
// one of that name) and each child under its parent; one that does not must
// leave nothing open and say why.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mml.h"
#include "game/uidesc.h"
#include "gfx/sprsheet.h"

namespace {

const Rect SCREEN{0, 0, 320, 240};

void walk(const UiElement* e, uint32_t depth) {
    if (!e->name) abort();
    for (uint32_t i = 0; i < e->children.size; ++i) {
        const UiElement* c = *static_cast<UiElement* const*>(darray_get(&e->children, i));
        const UiElement* found = uidesc_child(e, c->name);
        if (!found || strcmp(found->name, c->name) != 0) abort();
        walk(c, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!sprsheet_is_open()) {
        char err[256];
        if (!sprsheet_parse("(sprsheet _ (img a (tex a.png) (src 0,0,8,4)) (img b (tex a.png) (src 8,0,24,4)))",
                            "fuzz_sheet.mml", err, sizeof err))
            abort();
    }
    std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
    char why[256] = "";
    if (!uidesc_parse(text.c_str(), SCREEN, why, sizeof why)) {
        if (uidesc_is_open() || !why[0]) abort();
        return 0;
    }
    const UiElement* s = uidesc_get("screen");
    if (!s || !(s->flags & UI_HAS_RECT) || memcmp(&s->rect, &SCREEN, sizeof SCREEN) != 0) abort();
    // Top-level elements, read back from the text the reader saw.
    MmlDocument doc;
    if (!mml_deserialize(&doc, text.c_str())) abort();
    for (MmlNode n = mml_get_first_child(&doc, mml_root(&doc)); n; n = mml_get_next(&doc, n)) {
        const UiElement* e = uidesc_get(mml_getval_str(&doc, n));
        if (!e || strcmp(e->name, mml_getval_str(&doc, n)) != 0) abort();
        walk(e, 0);
    }
    mml_free(&doc);
    uidesc_close();
    return 0;
}
