// Helpers shared by the sprite-sheet, animation and particle unit tests.
#pragma once
#include <cstring>
#include <string>

namespace content_test {

// The exact text as a death-test pattern (regex characters escaped).
inline std::string lit(const std::string& text) {
    std::string r;
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c)) r += '\\';
        r += c;
    }
    return r;
}

}  // namespace content_test
