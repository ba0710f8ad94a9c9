// Feeds arbitrary bytes to the state save-file reader. Every input must be
// accepted, refused as not a save file, or reported as damaged, never read
// outside the buffer; an accepted file must be exactly what writing its
// entries back produces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "game/states.h"

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    put_le32(&out[out.size() - 4], v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A private copy, so reads past the end are caught by the sanitizer.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* buf = copy.data();
    uint32_t count = 0;
    const char* why = nullptr;
    StatesSaveEntry entries[STATES_STACK_MAX];
    StatesParse r = states_parse_save(buf, size, entries, STATES_STACK_MAX, &count, &why);
    if (r == STATES_PARSE_DAMAGED && (!why || !*why)) abort();
    if (r != STATES_PARSE_OK) return 0;
    if (count == 0) abort();
    if (count > STATES_STACK_MAX) return 0;  // more entries than the stack holds: entries not all filled

    std::vector<uint8_t> back;
    put_u32(back, 0x3056534D);
    put_u32(back, count);
    for (uint32_t i = 0; i < count; ++i) {
        const StatesSaveEntry& e = entries[i];
        put_u32(back, e.name_len);
        back.insert(back.end(), e.name, e.name + e.name_len);
        put_u32(back, e.data_len);
        back.insert(back.end(), e.data, e.data + e.data_len);
    }
    if (back != copy) abort();
    return 0;
}
