// Feeds arbitrary bytes to the TrueType check; a font it accepts is opened
// and texts are measured and rendered the way the text cache does, so every
// read stb_truetype makes happens on the fuzzer's exact-size buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memtrack.h"
#include "gfx/vfont_stbtt.h"

namespace {
const char* const TEXTS[] = {
    "Hello, World! AVAWTo",
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
    "\xc3\xa0\xc3\xa9\xc3\xb6\xc5\x93\xe2\x82\xac\xef\xac\x81\xe6\x97\xa5\xf0\x9f\x98\x80\xc3",
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ttf_check(data, size)) return 0;
    uint8_t* copy = static_cast<uint8_t*>(memtrack_alloc(size, __FILE__, __LINE__));
    memcpy(copy, data, size);
    const char* reason = nullptr;
    VfontFace* face = vfont_stbtt_open(copy, size, 14.0f, &reason);
    if (!face) return 0;
    for (const char* text : TEXTS) {
        uint32_t w, h;
        vfont_stbtt_measure(face, text, &w, &h);
        // The cache never renders a text larger than a texture.
        if ((uint64_t)w * h <= (1u << 22)) vfont_stbtt_render(face, text, w, h);
    }
    vfont_stbtt_close(face);
    return 0;
}
