// Feeds arbitrary bytes to the DIG decoder. Every input must be decoded or
// refused with a status, without reading outside the buffer or making a
// block the bytes cannot justify.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gfx/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DigImage img;
    DigStatus st = dig_decode(data, size, &img);
    if (st == DIG_OK) {
        if (img.size != dig_pixel_bytes(img.width, img.height, img.format)) abort();
        // Touch every byte so a short block shows up under the sanitizer.
        uint8_t sum = 0;
        for (size_t i = 0; i < img.size; ++i) sum = (uint8_t)(sum ^ img.pixels[i]);
        volatile uint8_t sink = sum;
        (void)sink;
    } else if (img.pixels) {
        abort();
    }
    free(img.pixels);
    return 0;
}
