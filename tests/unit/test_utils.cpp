/*
 * Checks base helpers against fixed values and second implementations: a hash, a block packer,
 * sorts, a substring search and a base64 codec. The packer tests go through pack and unpack, which
 * copy the returned block into a Bytes and free it, so a test can compare memtrack_count before
 * and after. naive_pack builds the packed format byte by byte, and lz_compress must give the same
 * bytes. Random data comes from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/memtrack.h"
#include "base/utils.h"
#include "test_support.h"

namespace {

using test_support::Bytes;

TEST(Hash, CheckValues) {
    struct Case {
        const char* text;
        uint32_t seed, want;
    } cases[] = {
        {"", 0, 0u},
        {"a", 0, 2456313694u},
        {"ab", 0, 3339188039u},  // the tail shift of 6 (8 would give 446775395)
        {"abc", 0, 1936009364u},
        {"abc", 7, 695225750u},
        {"abcd", 0, 646393889u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hash_murmur(c.text, (uint32_t)strlen(c.text), c.seed), c.want) << '"' << c.text << "\" seed " << c.seed;
}

TEST(Hash, CoversEveryByteIncludingZeros) {
    const char a[] = "key\0one", b[] = "key\0two";
    // Both inputs agree up to the zero at index 3, so a hash that stopped there would give equal
    // values.
    EXPECT_NE(hash_murmur(a, 7, 0), hash_murmur(b, 7, 0));
    // Each tail length reaches every tail byte.
    for (uint32_t n = 5; n <= 7; ++n) {
        std::string s(n, 'q'), t = s;
        t[n - 1] = 'r';
        EXPECT_NE(hash_murmur(s.data(), n, 3), hash_murmur(t.data(), n, 3)) << n;
    }
}

// Packs, checks the block unpacks to the same bytes, and returns it.
Bytes pack(const Bytes& in) {
    uint32_t n = 0;
    auto* p = static_cast<uint8_t*>(lz_compress(in.data(), (uint32_t)in.size(), &n));
    EXPECT_LE(n, lz_compress_bound((uint32_t)in.size()));
    Bytes out(p, p + n);
    MEM_FREE(p);
    return out;
}

// An empty result can mean a failed call or a block of length 0, and ok tells the two apart. It is
// set from the returned pointer, which must be non-null even when there is no output.
Bytes unpack(const Bytes& block, bool* ok) {
    // Starts nonzero, so a block of length 0 comes back empty only if lz_decompress writes the
    // count itself.
    uint32_t n = 12345;
    auto* p = static_cast<uint8_t*>(lz_decompress(block.data(), block.size(), &n));
    *ok = p != nullptr;
    if (!p) return {};
    Bytes out(p, p + n);
    MEM_FREE(p);
    return out;
}

TEST(Lz, FortyEqualBytesPackToTen) {
    Bytes in(40, 'x');
    Bytes block = pack(in);
    // Length 40; flags 0b110; literal; match pos 0 len 34; match pos 0 len 5.
    EXPECT_EQ(block, (Bytes{40, 0, 0, 0, 0x06, 'x', 0x00, (34 - 3) << 3, 0x00, (5 - 3) << 3}));
    bool ok = false;
    EXPECT_EQ(unpack(block, &ok), in);
    EXPECT_TRUE(ok);
}

TEST(Lz, EmptyInputIsTheLengthAlone) {
    Bytes block = pack({});
    EXPECT_EQ(block, (Bytes{0, 0, 0, 0}));
    bool ok = false;
    EXPECT_TRUE(unpack(block, &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(Lz, EarliestWindowPositionWinsTies) {
    const char* s = "abcXabcYabc";
    // The flag byte 0x50 has bits 4 and 6 set, for the fifth and seventh items, since bit 0
    // belongs to the first. For the last abc the candidates at 0 and 4 are both 3 long, and the
    // lower position must be chosen.
    Bytes block = pack(Bytes(s, s + strlen(s)));
    // Items: a b c X [abc@0] Y [abc@0, not @4].
    EXPECT_EQ(block, (Bytes{11, 0, 0, 0, 0x50, 'a', 'b', 'c', 'X', 0, 0, 'Y', 0, 0}));
}

TEST(Lz, RoundTrips) {
    std::mt19937 rng(42);
    std::vector<Bytes> inputs;
    inputs.push_back({7});
    inputs.push_back({1, 2});
    Bytes random(5000);
    for (auto& b : random) b = (uint8_t)rng();
    inputs.push_back(random);
    Bytes text;
    for (int i = 0; i < 400; ++i) {
        std::string line = "tile " + std::to_string(i % 37) + " row " + std::to_string(i / 37) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    inputs.push_back(text);
    // A pattern repeating at a distance beyond the window, then within it.
    Bytes far(9000);
    for (size_t i = 0; i < far.size(); ++i) far[i] = (uint8_t)((i % 3000) * 7 + (i % 3000) / 256);
    inputs.push_back(far);
    // Tilemap-like: little-endian u16 ids in runs.
    Bytes tiles;
    for (int i = 0; i < 20000; ++i) {
        uint16_t id = (uint16_t)((i / 13) % 5 == 0 ? 0 : (i / 7) % 300);
        test_support::put16(tiles, id);
    }
    inputs.push_back(tiles);
    inputs.push_back(Bytes(30000, 0));

    size_t blocks = memtrack_count();
    for (const auto& in : inputs) {
        Bytes block = pack(in);
        bool ok = false;
        EXPECT_EQ(unpack(block, &ok), in) << "input of " << in.size() << " bytes";
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(memtrack_count(), blocks);
    EXPECT_LT(pack(tiles).size(), tiles.size() / 4);  // the runs do pack
}

// The greedy packer written plainly: every window position tried in order.
Bytes naive_pack(const Bytes& in) {
    // The output opens with the length, low byte first, followed by groups of one flag byte and up
    // to 8 items. A set flag bit marks a two-byte match, a clear one a literal.
    uint32_t n = (uint32_t)in.size();
    Bytes out = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
    uint32_t p = 0;
    while (p < n) {
        size_t flag_at = out.size();
        out.push_back(0);
        for (int bit = 0; bit < 8 && p < n; ++bit) {
            // Positions are stored relative to the window start ws, not as a distance back from p.
            // At p = 3000 ws is 952, so a match at 1000 is stored as 48; the largest value, 2047,
            // fits the 11 bits available.
            uint32_t ws = p > 2048 ? p - 2048 : 0, best = 0, best_at = 0;
            for (uint32_t i = ws; i < p; ++i) {
                // i + l may pass p, which lets a match overlap the bytes it produces. Only p + l
                // needs a bound, as i is below p.
                uint32_t l = 0;
                while (l < 34 && p + l < n && in[i + l] == in[p + l]) ++l;
                if (l > best) best = l, best_at = i;
            }
            if (best < 3) {
                out.push_back(in[p++]);
                continue;
            }
            out.push_back((uint8_t)(best_at - ws));
            // The high 5 bits hold the length less 3, so 3 to 34 map to 0 to 31, and the low 3
            // bits hold the top of the position. Length 10 at position 300 gives the bytes 0x2C
            // and 0x39.
            out.push_back((uint8_t)(((best - 3) << 3) | ((best_at - ws) >> 8)));
            out[flag_at] |= (uint8_t)(1 << bit);
            p += best;
        }
    }
    return out;
}

TEST(Lz, PacksExactlyAsTheGreedySearch) {
    std::mt19937 rng(8);
    std::vector<Bytes> inputs;
    Bytes mixed;
    for (int i = 0; i < 6000; ++i) mixed.push_back((uint8_t)(rng() % 8 == 0 ? rng() : "abcabcabd"[i % 9]));
    inputs.push_back(mixed);
    Bytes far(7000);
    for (size_t i = 0; i < far.size(); ++i) far[i] = (uint8_t)((i % 2500) * 13 + (i % 2500) / 256);
    inputs.push_back(far);
    inputs.push_back(Bytes(3000, 9));
    for (const auto& in : inputs) EXPECT_EQ(pack(in), naive_pack(in)) << in.size() << " bytes";
}

TEST(Lz, DamagedBlocksAreRefused) {
    Bytes good = pack(Bytes(40, 'x'));  // 28 00 00 00 06 'x' 00 f8 00 10
    // In the match past the unpacked size, 0x38 is length 7 + 3 = 10, which after one literal
    // makes 11 bytes where 10 are allowed. The huge size 0x7FFFFFFF is followed by three bytes,
    // enough for one match of at most 34.
    struct Case {
        const char* what;
        Bytes block;
    } cases[] = {
        {"shorter than the length", {1, 0, 0}},
        {"no groups", {3, 0, 0, 0}},
        {"literal missing", {2, 0, 0, 0, 0x00, 'a'}},
        {"flag byte missing", {9, 0, 0, 0, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"match cut short", {4, 0, 0, 0, 0x02, 'a', 0x00}},
        {"match before any output", {3, 0, 0, 0, 0x01, 0x00, 0x00}},
        {"match from bytes not produced yet", {5, 0, 0, 0, 0x02, 'a', 0x01, 0x00}},
        {"match past the unpacked size", {10, 0, 0, 0, 0x02, 'a', 0x00, 0x38}},
        {"unpacked size beyond what the bytes can give", {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0, 0xF8}},
        {"truncated good block", Bytes(good.begin(), good.end() - 1)},
    };
    size_t blocks = memtrack_count();
    for (const auto& c : cases) {
        bool ok = true;
        unpack(c.block, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
    EXPECT_EQ(memtrack_count(), blocks);  // nothing leaks on the failure path
}

TEST(Lz, BytesAfterTheLastItemAreIgnored) {
    Bytes block = pack(Bytes(40, 'x'));
    block.push_back(0xAB);
    bool ok = false;
    EXPECT_EQ(unpack(block, &ok), Bytes(40, 'x'));
    EXPECT_TRUE(ok);
}

// The difference has the right sign only while it fits an int, which holds for the values sorted
// here, -100 to 99.
int cmp_int(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }

// seq records the original index, which cmp_tagged ignores, so elements with equal keys show
// whether a sort kept their order.
struct Tagged {
    uint8_t key;
    uint16_t seq;
    uint8_t pad;
};
int cmp_tagged(const void* a, const void* b) { return (int)((const Tagged*)a)->key - (int)((const Tagged*)b)->key; }

TEST(Sort, HeapSortOrdersArrays) {
    std::mt19937 rng(5);
    std::vector<std::vector<int>> inputs = {{}, {4}, {3, 1, 2}, {2, 2, 1, 1}, {5, 4, 3, 2, 1, 0}};
    std::vector<int> big(1001);
    for (int& v : big) v = (int)(rng() % 200) - 100;
    inputs.push_back(big);
    for (auto v : inputs) {
        std::vector<int> want = v, w32 = v;
        std::sort(want.begin(), want.end());
        sort_heap(v.data(), (uint32_t)v.size(), sizeof(int), cmp_int);
        EXPECT_EQ(v, want);
        sort_heap_int(w32.data(), (uint32_t)w32.size());
        EXPECT_EQ(w32, want);
    }
}

TEST(Sort, HeapSortMovesWholeElementsOfAnySize) {
    struct Rec {
        char name[7];
    };
    std::vector<Rec> v = {{"delta"}, {"alpha"}, {"echo"}, {"bravo"}, {"charl"}};
    sort_heap(v.data(), (uint32_t)v.size(), sizeof(Rec),
              [](const void* a, const void* b) { return strcmp((const char*)a, (const char*)b); });
    const char* want[] = {"alpha", "bravo", "charl", "delta", "echo"};
    for (size_t i = 0; i < v.size(); ++i) EXPECT_STREQ(v[i].name, want[i]);
}

TEST(Sort, MergeAndInsertionAreStable) {
    std::mt19937 rng(11);
    // Counts around the run size, and one whose scratch exceeds the stack buffer.
    for (uint32_t n : {0u, 1u, 3u, 4u, 5u, 9u, 17u, 255u, 256u, 1000u}) {
        std::vector<Tagged> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = {(uint8_t)(rng() % 7), (uint16_t)i, 0};
        std::vector<Tagged> want = v;
        std::stable_sort(want.begin(), want.end(), [](const Tagged& a, const Tagged& b) { return a.key < b.key; });
        for (auto sorter : {sort_merge, sort_insertion}) {
            std::vector<Tagged> got = v;
            sorter(got.data(), n, sizeof(Tagged), cmp_tagged);
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_EQ(got[i].key, want[i].key) << n << " at " << i;
                ASSERT_EQ(got[i].seq, want[i].seq) << n << " at " << i;
            }
        }
    }
}

TEST(Strfind, Cases) {
    // Several needles repeat their own start. For ababc in abababc the first mismatch comes after
    // four matched characters, and the search must keep the last two of them as a fresh start to
    // find position 2.
    struct Case {
        const char *needle, *haystack;
        int32_t want;
    } cases[] = {
        {"lo", "hello", 3},     {"x", "hello", -1},       {"", "hello", 0},
        {"", "", 0},            {"o", "hello", 4},        {"h", "hello", 0},
        {"hello", "hello", 0},  {"hellp", "hello", -1},   {"helloo", "hello", -1},
        {"aab", "aaab", 1},     {"ababc", "abababc", 2},  {"abcabd", "abcabcabd", 3},
        {"ll", "hello", 2},     {"lox", "hello", -1},     {"a", "", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(strfind(c.needle, c.haystack), c.want) << c.needle << " in " << c.haystack;
    // hay ends up with 601 characters and needle with 301, and each has its only b at the end, so
    // 601 - 301 = 300 is the single possible match.
    std::string hay(600, 'a'), needle(300, 'a');
    hay += "b";
    needle += "b";  // a needle long enough to need a heap table
    EXPECT_EQ(strfind(needle.c_str(), hay.c_str()), 300);
}

TEST(Base64, LowBitsFirst) {
    char out[16];
    const uint8_t one[] = {0x01};
    EXPECT_EQ(base64_encode(one, 1, out), 4u);
    EXPECT_STREQ(out, "BA==");
    // Joined with the first byte lowest, these bytes are 0xFC003F, and the characters take 6 bits
    // at a time from the low end.
    const uint8_t three[] = {0x3F, 0x00, 0xFC};  // values 63, 0, 0, 63
    base64_encode(three, 3, out);
    EXPECT_STREQ(out, "/AA/");
    EXPECT_EQ(base64_encode(nullptr, 0, out), 0u);
    EXPECT_STREQ(out, "");
}

TEST(Base64, RoundTripsAndRefusesBadText) {
    std::mt19937 rng(3);
    for (size_t n = 0; n < 20; ++n) {
        Bytes in(n);
        for (auto& b : in) b = (uint8_t)rng();
        std::string text(base64_encoded_size(n) + 1, '\0');
        size_t len = base64_encode(in.data(), n, text.data());
        Bytes back(base64_decoded_max(len));
        ptrdiff_t got = base64_decode(text.data(), len, back.data());
        ASSERT_EQ(got, (ptrdiff_t)n);
        back.resize(n);
        EXPECT_EQ(back, in);
    }
    // In AE== the E is 4, but a single byte uses only the low 2 bits of the second character, so a
    // leftover bit is set and the text must be refused. The other cases have a wrong length, a
    // foreign character or misplaced padding.
    uint8_t out[8];
    for (const char* bad : {"BA=", "B*==", "A=AA", "AE==", "====", "AAAB=A=="})
        EXPECT_EQ(base64_decode(bad, strlen(bad), out), -1) << bad;
}

}  // namespace
