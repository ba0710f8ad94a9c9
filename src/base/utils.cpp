/*
 * Plain byte-level routines with no state kept between calls: a hash, a packer and its unpacker,
 * sorts, a substring search and a text encoding with its decoder. The packer and unpacker must
 * agree on how a match is stored, so both derive its base from the same window helper and
 * constants. The sorts treat elements as raw bytes and learn their order through a callback,
 * except for one specialised for integers. Larger working memory comes from the tracked allocator:
 * packed and unpacked results pass to the caller, while scratch tables are released before
 * returning.
 */
#include "base/utils.h"

#include <cstring>

#include "base/bytes.h"
#include "base/memtrack.h"

// --- Hash --------------------------------------------------------------------

uint32_t hash_murmur(const void* data, uint32_t len, uint32_t seed) {
    constexpr uint32_t m = 0x5BD1E995u;
    const auto* p = static_cast<const uint8_t*>(data);
    // The length is part of the starting state, so inputs of different length start from different
    // values under one seed.
    uint32_t h = seed ^ len;
    while (len >= 4) {
        uint32_t k = le32(p);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        len -= 4;
    }
    // One to three bytes can remain. The cases fall through from the highest byte down, so the
    // single multiply in case 1 runs once for each non-empty tail.
    switch (len) {
        case 3: h ^= (uint32_t)p[2] << 16; [[fallthrough]];
        case 2:
            h ^= (uint32_t)p[1] << 6;  // 6, not 8: stored tables depend on it
            [[fallthrough]];
        case 1:
            h ^= p[0];
            h *= m;
            break;
        default: break;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// --- LZ ------------------------------------------------------------------------

namespace {

constexpr uint32_t LZ_WINDOW = 2048;
constexpr uint32_t LZ_MIN_MATCH = 3;
constexpr uint32_t LZ_MAX_MATCH = 34;
// One group (a flag byte and 8 two-byte matches, 17 bytes) unpacks to at
// most 8 * 34 = 272 bytes: 16 unpacked bytes per packed byte at best.
constexpr uint64_t LZ_MAX_RATIO = 16;

constexpr uint32_t LZ_HASH_BITS = 13;

// Reads three bytes, so the caller must have at least three left at p. The top 13 bits of the
// product index the 8192 chain heads.
inline uint32_t lz_hash3(const uint8_t* p) {
    uint32_t v = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    return (v * 2654435761u) >> (32 - LZ_HASH_BITS);
}

// Match positions are stored relative to this point, not as a distance back from p. For p = 3000
// the window starts at 952; up to p = 2048 it starts at 0.
inline uint32_t window_start(uint32_t p) { return p > LZ_WINDOW ? p - LZ_WINDOW : 0; }

}  // namespace

// The worst case is all literals: every byte copied, plus one flag byte per eight. A match only
// shrinks this, as it spends two bytes on at least three. Widening to size_t comes before the
// additions so that they cannot wrap in 32 bits where size_t is wider.
size_t lz_compress_bound(uint32_t len) { return 4 + (size_t)len + ((size_t)len + 7) / 8; }

void* lz_compress(const void* data, uint32_t n, uint32_t* packed_size, const char* file, unsigned line) {
    const auto* in = static_cast<const uint8_t*>(data);
    auto* out = static_cast<uint8_t*>(memtrack_alloc(lz_compress_bound(n), file, line));
    put_le32(out, n);
    size_t o = 4;

    // Hash chains over the three bytes at each position: every window
    // position whose first three bytes equal those at p is on p's chain, and
    // no other position can give a match of three or more.
    constexpr uint32_t NONE = UINT32_MAX;
    uint32_t* head = nullptr;
    uint32_t* prev = nullptr;
    if (n >= LZ_MIN_MATCH) {
        head = MEM_NEW_ARRAY(uint32_t, 1u << LZ_HASH_BITS);
        for (uint32_t i = 0; i < (1u << LZ_HASH_BITS); ++i) head[i] = NONE;
        prev = MEM_NEW_ARRAY(uint32_t, n);
    }
    // Insertion lags behind p, because a match moves p over several positions at once; the loop
    // below catches up on all of them.
    uint32_t inserted = 0;  // positions below this are on their chains

    uint32_t p = 0;
    while (p < n) {
        // The flag byte precedes its items but is known only after they are chosen, so its slot is
        // reserved here and filled after the group.
        size_t flag_pos = o++;
        uint8_t flags = 0;
        for (int bit = 0; bit < 8 && p < n; ++bit) {
            uint32_t max_len = n - p < LZ_MAX_MATCH ? n - p : LZ_MAX_MATCH;
            uint32_t best_len = 0, best_at = 0;
            if (max_len >= LZ_MIN_MATCH) {
                // Stops short of p, so a match source always lies before p. At least three bytes
                // remain at p here, which also keeps the three-byte hash reads inside the input.
                for (; inserted < p; ++inserted) {
                    uint32_t h = lz_hash3(in + inserted);
                    prev[inserted] = head[h];
                    head[h] = inserted;
                }
                uint32_t ws = window_start(p);
                // Chains run from the most recent position backwards, so
                // taking ties as they come leaves the earliest position.
                for (uint32_t i = head[lz_hash3(in + p)]; i != NONE && i >= ws; i = prev[i]) {
                    // The comparison may run past p into the bytes being matched. Such an
                    // overlapping match is valid because the unpacker reproduces it byte by byte.
                    uint32_t l = 0;
                    while (l < max_len && in[i + l] == in[p + l]) ++l;
                    if (l >= LZ_MIN_MATCH && l >= best_len) {
                        best_len = l;
                        best_at = i;
                    }
                }
            }
            if (best_len < LZ_MIN_MATCH) {
                out[o++] = in[p++];
                continue;
            }
            // The source is before p and at most 2048 back, so pos is 0 to 2047 and fits 11 bits.
            uint32_t pos = best_at - window_start(p);
            out[o++] = (uint8_t)(pos & 0xFF);
            // The length minus 3 takes the upper five bits and the top of pos the lower three.
            // With p = 3000, a source at 1500 and length 10, pos is 548, giving the bytes 36 and
            // 58.
            out[o++] = (uint8_t)(((best_len - LZ_MIN_MATCH) << 3) | (pos >> 8));
            flags |= (uint8_t)(1u << bit);
            p += best_len;
        }
        out[flag_pos] = flags;
    }
    MEM_FREE(prev);
    MEM_FREE(head);
    *packed_size = (uint32_t)o;
    return out;
}

void* lz_decompress(const void* packed, size_t packed_size, uint32_t* unpacked_size, const char* file, unsigned line) {
    const auto* in = static_cast<const uint8_t*>(packed);
    if (packed_size < 4) return nullptr;
    uint32_t size = le32(in);
    // Checked before allocating, so a damaged header cannot request memory out of proportion to
    // the block. With 17 bytes after the header, a size above 272 is refused.
    if ((uint64_t)size > LZ_MAX_RATIO * (uint64_t)(packed_size - 4)) return nullptr;

    auto* out = static_cast<uint8_t*>(memtrack_alloc(size ? size : 1, file, line));
    size_t r = 4;
    uint32_t p = 0;
    while (p < size) {
        if (r >= packed_size) goto damaged;
        // r never exceeds packed_size, which keeps the unsigned subtractions below from wrapping.
        uint32_t flags = in[r++];
        // A group of eight literals with room on both sides is one copy.
        if (flags == 0 && size - p >= 8 && packed_size - r >= 8) {
            memcpy(out + p, in + r, 8);
            p += 8;
            r += 8;
            continue;
        }
        for (int bit = 0; bit < 8 && p < size; ++bit) {
            if (!(flags & (1u << bit))) {
                if (r >= packed_size) goto damaged;
                out[p++] = in[r++];
                continue;
            }
            if (packed_size - r < 2) goto damaged;
            uint32_t b0 = in[r], b1 = in[r + 1];
            r += 2;
            uint32_t len = (b1 >> 3) + LZ_MIN_MATCH;
            // Reverses the packing: at p = 3000 the bytes 36 and 58 give length 7 + 3 = 10 and
            // source 952 + 2 * 256 + 36 = 1500.
            uint32_t from = window_start(p) + (b1 & 7) * 256 + b0;
            // The source must be bytes already produced; the copy may
            // overlap the bytes it produces (a repeating pattern).
            if (from >= p || len > size - p) goto damaged;
            // memcpy requires separate ranges. When the source is closer than len, the forward
            // byte loop is needed: a source at p - 1 with length 5 repeats the last byte five
            // times.
            if (p - from >= len)
                memcpy(out + p, out + from, len);
            else
                for (uint32_t i = 0; i < len; ++i) out[p + i] = out[from + i];
            p += len;
        }
    }
    *unpacked_size = size;
    return out;

damaged:
    // Partial output is discarded, and *unpacked_size is left as the caller had it.
    MEM_FREE(out);
    return nullptr;
}

// --- Sorting -------------------------------------------------------------------

namespace {

// Elements are moved as raw bytes, so their type must tolerate that; no constructors or assignment
// operators run.
inline void swap_bytes(uint8_t* a, uint8_t* b, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Sorts up to four elements with adjacent compare-exchanges (odd-even
// transposition), which never reorders equal elements.
void sort_run4(uint8_t* base, uint32_t n, size_t size, SortCmp cmp) {
    auto cx = [&](uint32_t i) {
        // The bound check lets the same fixed sequence serve runs shorter than four.
        if (i + 1 < n && cmp(base + i * size, base + (i + 1) * size) > 0)
            swap_bytes(base + i * size, base + (i + 1) * size, size);
    };
    // Two rounds make four alternating phases, enough for four elements: 4 3 2 1 becomes 3 1 4 2
    // after the first round and 1 2 3 4 after the second.
    for (int round = 0; round < 2; ++round) {
        cx(0);
        cx(2);
        cx(1);
    }
}

}  // namespace

void sort_heap(void* base_, uint32_t count, size_t size, SortCmp cmp) {
    auto* base = static_cast<uint8_t*>(base_);
    auto at = [&](uint32_t i) { return base + (size_t)i * size; };
    // Builds a heap with the largest element at the root by sifting each new element up past
    // smaller parents.
    for (uint32_t i = 1; i < count; ++i) {
        uint32_t c = i;
        while (c > 0) {
            uint32_t parent = (c - 1) / 2;
            if (cmp(at(c), at(parent)) <= 0) break;
            swap_bytes(at(c), at(parent), size);
            c = parent;
        }
    }
    // Each step moves the root, the largest left, to position end, then sifts its replacement
    // down. Starting from 0 for an empty array avoids wrapping count - 1.
    for (uint32_t end = count ? count - 1 : 0; end >= 1; --end) {
        swap_bytes(at(0), at(end), size);
        uint32_t d = 0;
        for (;;) {
            // Computed in 64 bits because doubling a large index could overflow 32.
            uint64_t child = 2 * (uint64_t)d + 1;
            if (child >= end) break;
            uint32_t c = (uint32_t)child;
            // The test against end keeps the already sorted tail out of the heap.
            if (c + 1 < end && cmp(at(c), at(c + 1)) < 0) c = c + 1;
            if (cmp(at(c), at(d)) <= 0) break;
            swap_bytes(at(c), at(d), size);
            d = c;
        }
    }
}

// The same two phases as sort_heap, with direct comparisons in place of the callback and byte
// swaps.
void sort_heap_int(int32_t* v, uint32_t count) {
    for (uint32_t i = 1; i < count; ++i) {
        uint32_t c = i;
        while (c > 0 && v[c] > v[(c - 1) / 2]) {
            int32_t t = v[c];
            v[c] = v[(c - 1) / 2];
            v[(c - 1) / 2] = t;
            c = (c - 1) / 2;
        }
    }
    for (uint32_t end = count ? count - 1 : 0; end >= 1; --end) {
        int32_t t = v[0];
        v[0] = v[end];
        v[end] = t;
        uint32_t d = 0;
        for (;;) {
            uint64_t child = 2 * (uint64_t)d + 1;
            if (child >= end) break;
            uint32_t c = (uint32_t)child;
            if (c + 1 < end && v[c] < v[c + 1]) c = c + 1;
            if (v[c] <= v[d]) break;
            t = v[c];
            v[c] = v[d];
            v[d] = t;
            d = c;
        }
    }
}

void sort_insertion(void* base_, uint32_t count, size_t size, SortCmp cmp) {
    auto* base = static_cast<uint8_t*>(base_);
    // Swapping only on a strictly positive result keeps equal elements in order. Sorted input
    // costs one comparison per element, but reversed input costs quadratic time.
    for (uint32_t i = 1; i < count; ++i)
        for (uint32_t j = i; j > 0 && cmp(base + (size_t)(j - 1) * size, base + (size_t)j * size) > 0; --j)
            swap_bytes(base + (size_t)(j - 1) * size, base + (size_t)j * size, size);
}

void sort_merge(void* base_, uint32_t count, size_t size, SortCmp cmp) {
    auto* base = static_cast<uint8_t*>(base_);
    if (count < 2 || size == 0) return;
    for (uint32_t i = 0; i < count; i += 4)
        sort_run4(base + (size_t)i * size, count - i < 4 ? count - i : 4, size, cmp);
    if (count <= 4) return;

    size_t bytes = (size_t)count * size;
    uint8_t stack_buf[1024];
    uint8_t* scratch = bytes < sizeof(stack_buf) ? stack_buf : static_cast<uint8_t*>(MEM_ALLOC(bytes));
    uint8_t* src = base;
    uint8_t* dst = scratch;
    // Passes alternate between the two buffers while the run width doubles. Ten elements merge as
    // 4+4 with 2 left alone, then as 8+2. The 64-bit width keeps the sums below from overflowing.
    for (uint64_t width = 4; width < count; width *= 2) {
        for (uint64_t lo = 0; lo < count; lo += 2 * width) {
            // Clamping makes mid and hi both equal count for a run without a partner, which is
            // then simply copied across.
            uint64_t mid = lo + width < count ? lo + width : count;
            uint64_t hi = lo + 2 * width < count ? lo + 2 * width : count;
            uint64_t i = lo, j = mid, k = lo;
            // Equal elements come from the left run first: the merge is stable.
            while (i < mid && j < hi) {
                if (cmp(src + j * size, src + i * size) < 0)
                    memcpy(dst + k++ * size, src + j++ * size, size);
                else
                    memcpy(dst + k++ * size, src + i++ * size, size);
            }
            if (i < mid) memcpy(dst + k * size, src + i * size, (mid - i) * size), k += mid - i;
            if (j < hi) memcpy(dst + k * size, src + j * size, (hi - j) * size);
        }
        uint8_t* t = src;
        src = dst;
        dst = t;
    }
    // After an odd number of passes the result sits in scratch; five to eight elements, for
    // example, take one pass and need this copy.
    if (src != base) memcpy(base, src, bytes);
    if (scratch != stack_buf) MEM_FREE(scratch);
}

// --- Substring search ------------------------------------------------------------

int32_t strfind(const char* needle, const char* haystack) {
    size_t nlen = strlen(needle);
    if (nlen == 0) return 0;
    if (nlen == 1) {
        const char* hit = strchr(haystack, needle[0]);
        return hit ? (int32_t)(hit - haystack) : -1;
    }
    size_t hlen = strlen(haystack);
    if (nlen > hlen) return -1;
    if (nlen == hlen) return strcmp(needle, haystack) == 0 ? 0 : -1;

    // Knuth-Morris-Pratt: fail[i] is the length of the longest proper
    // border of needle[0..i].
    uint32_t small[256];
    uint32_t* fail = nlen <= 256 ? small : MEM_NEW_ARRAY(uint32_t, nlen);
    fail[0] = 0;
    // Extends the border of the previous prefix, falling back to shorter borders on a mismatch.
    // For "abab" the table is 0, 0, 1, 2.
    for (size_t i = 1, k = 0; i < nlen; ++i) {
        while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
        if (needle[i] == needle[k]) ++k;
        fail[i] = (uint32_t)k;
    }
    int32_t found = -1;
    // k counts the needle characters matched so far, and i never moves back, so the search takes
    // linear time. Finding "abab" in "abaabab", the mismatch at index 3 drops k from 3 to 0, the
    // same character then restarts it at 1, and the match ends at index 6, giving 3.
    for (size_t i = 0, k = 0; i < hlen; ++i) {
        while (k > 0 && haystack[i] != needle[k]) k = fail[k - 1];
        if (haystack[i] == needle[k]) ++k;
        if (k == nlen) {
            found = (int32_t)(i + 1 - nlen);
            break;
        }
    }
    if (fail != small) MEM_FREE(fail);
    return found;
}

// --- Base64 alphabet, low bits first ---------------------------------------------

namespace {

constexpr char B64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for '=' too, which is how the decoder rejects fill anywhere but at the end of the
// last group.
int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

size_t base64_encoded_size(size_t len) { return (len + 2) / 3 * 4; }

size_t base64_encode(const void* data, size_t len, char* out) {
    const auto* in = static_cast<const uint8_t*>(data);
    size_t o = 0;
    for (size_t i = 0; i < len; i += 3) {
        size_t n = len - i < 3 ? len - i : 3;
        // Missing bytes of a short group stay zero in v. The single byte 255 gives sextets 63 and
        // 3, written as "/D==".
        uint32_t v = in[i];
        if (n > 1) v |= (uint32_t)in[i + 1] << 8;
        if (n > 2) v |= (uint32_t)in[i + 2] << 16;
        out[o++] = B64_ALPHABET[v & 63];
        out[o++] = B64_ALPHABET[(v >> 6) & 63];
        out[o++] = n > 1 ? B64_ALPHABET[(v >> 12) & 63] : '=';
        out[o++] = n > 2 ? B64_ALPHABET[(v >> 18) & 63] : '=';
    }
    // The terminator takes one byte beyond base64_encoded_size and is not counted in the result.
    out[o] = 0;
    return o;
}

// Ignores fill, so it can exceed the decoded length by up to two bytes.
size_t base64_decoded_max(size_t text_len) { return text_len / 4 * 3; }

ptrdiff_t base64_decode(const char* text, size_t text_len, void* out_) {
    auto* out = static_cast<uint8_t*>(out_);
    if (text_len % 4 != 0) return -1;
    size_t o = 0;
    for (size_t i = 0; i < text_len; i += 4) {
        bool last = i + 4 == text_len;
        size_t fill = 0;
        // Fill is recognised only in the last group, as one or two trailing characters.
        if (last && text[i + 3] == '=') fill = text[i + 2] == '=' ? 2 : 1;
        uint32_t v = 0;
        for (size_t c = 0; c < 4 - fill; ++c) {
            int d = b64_value(text[i + c]);
            if (d < 0) return -1;
            v |= (uint32_t)d << (6 * c);
        }
        // Two characters carry 12 bits but only one byte. "/D==" gives 255 and passes, while
        // "/E==" gives 319, whose bit 8 is set, and is refused. Thus each byte sequence has just
        // one accepted text.
        size_t n = 3 - fill;
        // Bits beyond the bytes a short group carries must be clear.
        if (n < 3 && (v >> (8 * n)) != 0) return -1;
        // Bytes are written group by group, so a failure in a later group leaves earlier output in
        // the buffer.
        for (size_t b = 0; b < n; ++b) out[o++] = (uint8_t)(v >> (8 * b));
    }
    return (ptrdiff_t)o;
}
