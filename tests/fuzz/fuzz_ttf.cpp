// Feeds arbitrary bytes to the outline font loader; a font it accepts is
// measured and rendered with texts that reach shaping, bidi ordering,
// marks and lines the way the text cache does, so every read FreeType and
// HarfBuzz make happens on the fuzzer's exact-size buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memtrack.h"
#include "gfx/vfont_ft.h"

namespace {
const char* const TEXTS[] = {
    "Hello, World! AVAWTo\xef\xac\x81 office",
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
    "\xc3\xa0\xc3\xa9\xc3\xb6\xc5\x93\xe2\x82\xac\xef\xac\x81\xe6\x97\xa5\xf0\x9f\x98\x80\xc3",
    "e\xcc\x81 \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 abc \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\n(\xd8\xa8\xd8\xaa) 12",
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The exact bytes: the loader reads only within them.
    uint8_t* copy = static_cast<uint8_t*>(memtrack_alloc(size ? size : 1, __FILE__, __LINE__));
    if (size) memcpy(copy, data, size);
    const char* reason = nullptr;
    VfontFace* face = vfont_ft_open(copy, size, 14.0f, &reason);
    if (!face) return 0;
    for (const char* text : TEXTS) {
        uint32_t w, h;
        vfont_ft_measure(face, text, &w, &h);
        // The cache never renders a text larger than a texture.
        if ((uint64_t)w * h <= (1u << 22)) vfont_ft_render(face, text, w, h);
    }
    vfont_ft_close(face);
    return 0;
}
