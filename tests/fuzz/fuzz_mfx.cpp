// The effect description reader on arbitrary text: it must accept or
// refuse with a message, never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "game/mfx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
    mfx_check_desc(text.c_str(), "fuzz.mml");
    return 0;
}
