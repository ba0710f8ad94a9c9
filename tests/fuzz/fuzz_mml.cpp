// Feeds arbitrary text to the MML parser. Every input must parse or fail
// with a message, never crash or exhaust the stack; a parsed document must
// write out (written and compact forms) and read back as the same tree, and
// a failed parse must leave nothing allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memtrack.h"
#include "base/mml.h"

namespace {

bool same(const MmlDocument& a, MmlNode na, const MmlDocument& b, MmlNode nb) {
    if (strcmp(mml_get_name(&a, na), mml_get_name(&b, nb)) != 0) return false;
    if (strcmp(mml_getval_str(&a, na), mml_getval_str(&b, nb)) != 0) return false;
    MmlNode ca = mml_get_first_child(&a, na), cb = mml_get_first_child(&b, nb);
    for (; ca && cb; ca = mml_get_next(&a, ca), cb = mml_get_next(&b, cb))
        if (!same(a, ca, b, cb)) return false;
    return ca == 0 && cb == 0;
}

void round_trip(const MmlDocument& doc, char* text) {
    MmlDocument back;
    if (!mml_deserialize(&back, text)) abort();
    if (!same(doc, mml_root(&doc), back, mml_root(&back))) abort();
    mml_free(&back);
    MEM_FREE(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = 0;
    MmlDocument doc;
    if (mml_deserialize(&doc, text)) {
        round_trip(doc, mml_serialize(&doc));
        round_trip(doc, mml_serialize_compact(&doc));
        // The typed getters read any value text.
        volatile float sink = 0;
        for (uint32_t n = 0; n < doc.nodes.size; ++n) {
            Rect r = mml_getval_rect(&doc, n);
            sink = sink + r.left + (float)mml_getval_int(&doc, n) + (float)mml_getval_color(&doc, n);
        }
        mml_free(&doc);
    } else if (doc.nodes.data || doc.strings.data || !mml_last_error(&doc)[0]) {
        abort();
    }
    free(text);
    return 0;
}
