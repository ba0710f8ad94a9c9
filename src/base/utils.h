// Hashing, the engine's LZ block format, in-place sorts, substring search
// and a base64-alphabet encoder.
#pragma once
#include <cstddef>
#include <cstdint>

// 32-bit string hash (MurmurHash2-style, with a tail shift of 6 for the
// second tail byte). Stored key-value files and the hash table depend on
// these exact values; the table uses seed 7.
uint32_t hash_murmur(const void* data, uint32_t len, uint32_t seed);

// LZ block: a little-endian u32 unpacked size, then groups of one flag byte
// and up to 8 items (bit clear: a literal byte; bit set: a two-byte match of
// 3 to 34 bytes from a 2048-byte window).
//
// lz_compress returns a new tracked buffer holding the packed block and its
// size in *packed_size. The caller releases it with MEM_FREE. Buffers are
// recorded under the caller's file and line.
void* lz_compress(const void* data, uint32_t len, uint32_t* packed_size, const char* file = __builtin_FILE(),
                  unsigned line = __builtin_LINE());
// Upper bound of a packed block for len input bytes: 4 + len + ceil(len / 8).
size_t lz_compress_bound(uint32_t len);
// lz_decompress reads a packed block of packed_size bytes and returns a new
// tracked buffer of the unpacked bytes (size in *unpacked_size), or nullptr
// when the block is damaged: too short, ending early, a match reaching
// outside the bytes produced so far or past the unpacked size, or an
// unpacked size the packed bytes cannot produce. Bytes after the last item
// are ignored.
void* lz_decompress(const void* packed, size_t packed_size, uint32_t* unpacked_size,
                    const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

// Comparison of two elements: positive when the first belongs after the second.
typedef int (*SortCmp)(const void* a, const void* b);

// In-place heap sort, ascending by cmp; not stable.
void sort_heap(void* base, uint32_t count, size_t size, SortCmp cmp);
// In-place heap sort of 32-bit signed integers, ascending.
void sort_heap_int(int32_t* values, uint32_t count);
// Stable merge sort (runs of four sorted first, merged through a scratch
// buffer).
void sort_merge(void* base, uint32_t count, size_t size, SortCmp cmp);
// Stable insertion sort, for short arrays.
void sort_insertion(void* base, uint32_t count, size_t size, SortCmp cmp);

// Index of the first occurrence of needle in haystack, 0 for an empty
// needle, -1 when absent.
int32_t strfind(const char* needle, const char* haystack);

// Encoder over the alphabet A-Z a-z 0-9 + / with '=' as fill. Each group of
// three bytes is read as a little-endian 24-bit value and written low six
// bits first, so the text is not standard base64.
// base64_encode writes 4 * ceil(len / 3) characters and a terminating zero
// to out (room for base64_encoded_size(len) + 1 bytes) and returns the
// character count.
size_t base64_encoded_size(size_t len);
size_t base64_encode(const void* data, size_t len, char* out);
// Decodes text of text_len characters into out (room for
// base64_decoded_max(text_len) bytes). Returns the byte count, or -1 when
// the text is not a whole number of groups, holds a character outside the
// alphabet, misplaces the fill, or has fill bits that are not zero.
size_t base64_decoded_max(size_t text_len);
ptrdiff_t base64_decode(const char* text, size_t text_len, void* out);
