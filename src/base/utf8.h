// UTF-8: the one decoder of the engine. Strict: a well-formed sequence is
// the shortest form of a code point in U+0000..U+10FFFF outside the
// surrogates; anything else is one bad byte.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int32_t UTF8_REPLACEMENT = 0xFFFD;

// Length (1 to 4) of the well-formed sequence at p, or 0 when the byte at
// p does not start one. Reads at most avail bytes and stops at the first
// byte that cannot continue the sequence (a terminator among them).
uint32_t utf8_length(const char* p, size_t avail);
// Decodes the character at p: its code point and in *used its bytes; a bad
// byte gives -1 with *used 1.
int32_t utf8_decode(const char* p, size_t avail, uint32_t* used);
// Length of the well-formed sequence ending just before p (avail bytes lie
// before it), or 0 when there is none.
uint32_t utf8_length_before(const char* p, size_t avail);
// Writes code (a scalar value) to out; the bytes written, 0 when code is a
// surrogate or above U+10FFFF.
uint32_t utf8_encode(uint32_t code, char out[4]);

// Text modules draw U+FFFD for every bad byte and report them here: each
// counts, and the first text met with one is named in a warning.
void utf8_report_bad(const char* text, uint32_t bad_bytes);
uint64_t utf8_bad_bytes_seen();
