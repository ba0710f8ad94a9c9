/*
 * Checks, decodes and encodes UTF-8 one character at a time. utf8_length decides what is well
 * formed, and the decoder, the backward step and the log excerpt all rely on its answer. Malformed
 * input shows up in return values, while utf8_report_bad adds the callers' counts to one global
 * total.
 */
#include "base/utf8.h"

#include <cstdio>
#include <cstring>

#include "base/log.h"

namespace {

bool cont(uint8_t b) { return (b & 0xC0) == 0x80; }

uint64_t g_bad = 0;

}  // namespace

uint32_t utf8_length(const char* text, size_t avail) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    if (avail == 0) return 0;
    uint8_t c = p[0];
    if (c < 0x80) return 1;
    uint32_t n;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 could only encode values below 0x80, so they are refused as lead bytes.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong below
        if (c == 0xED) hi = 0x9F;  // surrogates above
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else
        return 0;
    // Length is tested before each read, and a terminating zero fails the range test, so
    // zero-terminated text may be passed with SIZE_MAX.
    if (avail < 2 || p[1] < lo || p[1] > hi) return 0;
    for (uint32_t k = 2; k < n; ++k)
        if (avail <= k || !cont(p[k])) return 0;
    return n;
}

// On failure used is still 1, so a decoding loop moves on; this holds for avail 0 too.
int32_t utf8_decode(const char* text, size_t avail, uint32_t* used) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    uint32_t n = utf8_length(text, avail);
    *used = n ? n : 1;
    if (n == 0) return -1;
    static const uint8_t LEAD_MASK[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    int32_t code = p[0] & LEAD_MASK[n];
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    for (uint32_t k = 1; k < n; ++k) code = code << 6 | (p[k] & 0x3F);
    return code;
}

uint32_t utf8_length_before(const char* p, size_t avail) {
    // Only a sequence of length n starting at p - n and ending exactly at p
    // counts, so no byte outside the avail before p is read.
    for (uint32_t n = 1; n <= 4 && n <= avail; ++n) {
        // The first non-continuation byte going back must lead exactly n bytes: "a" then a stray
        // 0x80 gives length 1, not 2, hence 0.
        if (!cont((uint8_t)p[-(ptrdiff_t)n])) return utf8_length(p - n, n) == n ? n : 0;
    }
    return 0;
}

uint32_t utf8_encode(uint32_t c, char out[4]) {
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | c >> 6), out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return 0;
    if (c < 0x10000) {
        out[0] = (char)(0xE0 | c >> 12), out[1] = (char)(0x80 | (c >> 6 & 0x3F)), out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    if (c > 0x10FFFF) return 0;
    out[0] = (char)(0xF0 | c >> 18), out[1] = (char)(0x80 | (c >> 12 & 0x3F));
    out[2] = (char)(0x80 | (c >> 6 & 0x3F)), out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

void utf8_report_bad(const char* text, uint32_t bad_bytes) {
    if (bad_bytes == 0) return;
    if (g_bad == 0) {
        // The text's start, bad bytes written as \xNN so the log stays UTF-8.
        char shown[200];
        size_t n = 0;
        // A step adds at most 4 bytes, so the reserve of 8 leaves room for the terminator.
        for (const char* p = text; *p && n + 8 < sizeof shown;) {
            uint32_t len = utf8_length(p, SIZE_MAX);
            if (len == 0) {
                n += (size_t)snprintf(shown + n, sizeof shown - n, "\\x%02X", (uint8_t)*p++);
                continue;
            }
            memcpy(shown + n, p, len);
            n += len;
            p += len;
        }
        shown[n] = 0;
        log_warning(
            "Text \"%s\" is not valid UTF-8: %u bad bytes drawn as U+FFFD (later ones are counted, not "
            "logged)",
            shown, bad_bytes);
    }
    g_bad += bad_bytes;
}

uint64_t utf8_bad_bytes_seen() { return g_bad; }
