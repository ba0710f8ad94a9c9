// Feeds arbitrary text to the sprite-sheet description reader; a sheet
// that reads is measured and its grid animations laid out.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memtrack.h"
#include "gfx/sprsheet.h"

// Keeps the computed values alive without the compiler warning about it.
volatile float g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(MEM_ALLOC(size + 1));
    memcpy(text, data, size);
    text[size] = 0;
    char err[512];
    if (sprsheet_parse(text, "fuzz.mml", err, sizeof err)) {
        float sum = 0;
        for (uint32_t i = 0; i < sprsheet_count(); ++i) {
            SprHandle h = sprsheet_handle_at(i);
            const SpriteEntry* e = sprsheet_entry(h);
            if (!e->tex_file) abort();
            sum += sprsheet_get_size_h(h).x;
            if (e->frames >= 2 && (int64_t)e->grid_columns * e->grid_rows != 0) {
                Rect r = sprsheet_frame_rect(e, e->frames - 1);
                sum += r.left;
            }
        }
        g_sink = sum;
        sprsheet_close();
    } else if (sprsheet_is_open()) {
        abort();
    }
    MEM_FREE(text);
    return 0;
}
