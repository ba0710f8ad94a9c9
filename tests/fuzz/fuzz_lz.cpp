// Feeds arbitrary bytes to the LZ block reader, and packs them and reads
// them back, which must give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memtrack.h"
#include "base/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t n = 0;
    if (void* out = lz_decompress(data, size, &n)) {
        // A block that reads cleanly cannot claim more than 16 bytes per packed byte.
        if ((uint64_t)n > 16 * (uint64_t)(size - 4)) abort();
        MEM_FREE(out);
    }

    if (size > (1u << 20)) return 0;
    uint32_t packed_size = 0;
    void* packed = lz_compress(data, (uint32_t)size, &packed_size);
    if (packed_size > lz_compress_bound((uint32_t)size)) abort();
    void* back = lz_decompress(packed, packed_size, &n);
    if (!back || n != size || (size && memcmp(back, data, size) != 0)) abort();
    MEM_FREE(back);
    MEM_FREE(packed);
    return 0;
}
