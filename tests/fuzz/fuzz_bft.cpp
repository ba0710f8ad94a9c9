// Feeds arbitrary bytes to the .bft parser, then measures a text with the
// result's glyph table the way the font module walks text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memtrack.h"
#include "gfx/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BftFile f;
    BftStatus st = bft_parse(data, size, &f);
    if (st != BFT_OK) {
        if (f.glyphs) abort();
        return 0;
    }
    if (f.glyph_count == 0 || strlen(f.texture_name) >= FONT_NAME_MAX) abort();
    BitmapFont font{};
    font.glyphs = f.glyphs;
    font.glyph_count = f.glyph_count;
    // Every glyph but one of code 0 is found again by its code, and the
    // space is there.
    for (uint32_t i = 0; i < f.glyph_count; ++i)
        if ((font_find_glyph(&font, f.glyphs[i].code) != nullptr) != (f.glyphs[i].code != 0)) abort();
    if (!font_find_glyph(&font, ' ')) abort();
    memtrack_free(f.glyphs);
    return 0;
}
