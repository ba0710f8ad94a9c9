// Bytes of binary files: little-endian values, one bounded reader over
// memory or an open file, and the whole-file read every loader uses.
//
// The loader contract: a format's parse works on bytes held in memory,
// never ends the program and reports what is wrong as a reason (this is
// what the fuzz targets call); its file loader reads the file with
// bytes_read_file and turns a reason into a fatal error naming the file.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Little-endian values at p; the caller has checked the bytes are there.
inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint64_t le64(const uint8_t* p) { return (uint64_t)le32(p) | ((uint64_t)le32(p + 4) << 32); }
inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
inline void put_le64(uint8_t* p, uint64_t v) {
    put_le32(p, (uint32_t)v);
    put_le32(p + 4, (uint32_t)(v >> 32));
}

// The reason a parse gives up, formatted once: the first failure wins.
struct ByteError {
    char text[192] = "";
    bool failed = false;
    // Records the reason (unless one is recorded) and returns false.
    bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool vfail(const char* fmt, va_list ap);
};

// The long-standing reason of a read past the end.
constexpr const char* BYTES_SHORT_READ = "File reading error. Unexpected EOF?";

// A cursor over size bytes, in memory or in an open file, that never reads
// past them. A read that does not fit fails the reader (reason "truncated
// <what>", or BYTES_SHORT_READ without a what) and gives zeros; once
// failed, every further read fails, so a parse may check once at the end.
struct ByteReader {
    const uint8_t* mem = nullptr;
    FILE* file = nullptr;
    uint64_t pos = 0;
    uint64_t size = 0;
    ByteError error;

    static ByteReader over(const void* data, size_t size);
    static ByteReader over_file(FILE* f, uint64_t size);  // from the file's start

    uint64_t remaining() const { return size - pos; }
    bool failed() const { return error.failed; }
    const char* why() const { return error.text; }
    bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    bool read(void* dest, uint64_t n, const char* what = nullptr);
    bool skip(uint64_t n, const char* what = nullptr);
    // The next n bytes in place (memory readers only), or null.
    const uint8_t* bytes(uint64_t n, const char* what = nullptr);
    uint8_t u8(const char* what = nullptr);
    uint16_t u16(const char* what = nullptr);
    int16_t s16(const char* what = nullptr) { return (int16_t)u16(what); }
    uint32_t u32(const char* what = nullptr);
    uint64_t u64(const char* what = nullptr);
};

// Largest file any loader takes (what the image decoder and the formats'
// 32-bit lengths can address).
constexpr uint64_t BYTES_FILE_MAX = 0x7FFFFFFF;

// Opens path through file_open's lookup for reading from its start and
// gives its size in 64 bits. Fatal, naming the file, when it is missing,
// is not a file or is larger than limit bytes.
FILE* bytes_open_file(const char* path, uint64_t limit, uint64_t* size);

// The whole file as a new tracked block (recorded under the caller's call
// site) with one zero byte after its size bytes, so text can be used as a
// string. Fatal, naming the file, as bytes_open_file and on a short read.
// Never allocates more than the file holds.
uint8_t* bytes_read_file(const char* path, uint64_t limit, uint64_t* size, const char* file = __builtin_FILE(),
                         unsigned line = __builtin_LINE());
