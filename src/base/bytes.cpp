/*
 * Reads binary data through a bounded cursor over memory or an open file, and loads whole files
 * into tracked blocks. The reading calls test the recorded error and the bytes left, advance pos
 * only on success and otherwise store a reason in the reader's ByteError. The whole-file path
 * works differently: bytes_open_file checks kind and size before bytes_read_file allocates, and a
 * failure there ends the program instead of leaving a reason.
 */
#include "base/bytes.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>

#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"

bool ByteError::vfail(const char* fmt, va_list ap) {
    if (!failed) vsnprintf(text, sizeof text, fmt, ap);
    failed = true;
    return false;
}

bool ByteError::fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfail(fmt, ap);
    va_end(ap);
    return false;
}

ByteReader ByteReader::over(const void* data, size_t size) {
    ByteReader r;
    r.mem = static_cast<const uint8_t*>(data);
    r.size = size;
    return r;
}

ByteReader ByteReader::over_file(FILE* f, uint64_t size) {
    ByteReader r;
    r.file = f;
    r.size = size;
    // A failed seek is recorded like a short read, so the reader comes back already failed and
    // refuses what follows.
    if (fseeko(f, 0, SEEK_SET) != 0) r.fail("%s", BYTES_SHORT_READ);
    return r;
}

bool ByteReader::fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    error.vfail(fmt, ap);
    va_end(ap);
    return false;
}

namespace {

bool short_read(ByteReader& r, const char* what) {
    return what ? r.fail("truncated %s", what) : r.fail("%s", BYTES_SHORT_READ);
}

}  // namespace

bool ByteReader::read(void* dest, uint64_t n, const char* what) {
    // Comparing n with remaining() instead of adding it to pos keeps a huge 64-bit n from wrapping
    // past the test.
    if (failed() || n > remaining()) return short_read(*this, what);
    if (mem) {
        if (n) memcpy(dest, mem + pos, n);
    } else if (n && fread(dest, 1, n, file) != n) {
        return short_read(*this, what);
    }
    pos += n;
    return true;
}

bool ByteReader::skip(uint64_t n, const char* what) {
    if (failed() || n > remaining()) return short_read(*this, what);
    if (file && fseeko(file, (off_t)n, SEEK_CUR) != 0) return short_read(*this, what);
    pos += n;
    return true;
}

const uint8_t* ByteReader::bytes(uint64_t n, const char* what) {
    // A file reader has no block to point into, so it takes the failure path too.
    if (!mem || failed() || n > remaining()) {
        short_read(*this, what);
        return nullptr;
    }
    const uint8_t* p = mem + pos;
    pos += n;
    return p;
}

uint8_t ByteReader::u8(const char* what) {
    uint8_t b = 0;
    read(&b, 1, what);
    return b;
}

uint16_t ByteReader::u16(const char* what) {
    uint8_t b[2] = {};
    read(b, 2, what);
    return le16(b);
}

uint32_t ByteReader::u32(const char* what) {
    uint8_t b[4] = {};
    read(b, 4, what);
    return le32(b);
}

uint64_t ByteReader::u64(const char* what) {
    uint8_t b[8] = {};
    read(b, 8, what);
    return le64(b);
}

FILE* bytes_open_file(const char* path, uint64_t limit, uint64_t* size) {
    FILE* f = file_open(path);
    struct stat st;
    // The test runs on the open handle, so kind and size belong to the very file that is handed
    // back.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        fatal_error("%s: not a file", path);
    }
    *size = (uint64_t)st.st_size;
    if (*size > limit) {
        fclose(f);
        fatal_error("%s: %llu bytes, larger than the %llu bytes a file of its kind may have", path,
                    (unsigned long long)*size, (unsigned long long)limit);
    }
    return f;
}

uint8_t* bytes_read_file(const char* path, uint64_t limit, uint64_t* size, const char* file, unsigned line) {
    FILE* f = bytes_open_file(path, limit, size);
    // The extra byte holds the terminator, so an empty file still gets a block of one byte.
    uint8_t* data = static_cast<uint8_t*>(memtrack_alloc(*size + 1, file, line));
    bool ok = *size == 0 || fread(data, 1, *size, f) == *size;
    fclose(f);
    if (!ok) {
        memtrack_free(data);
        fatal_error("%s: %s", path, BYTES_SHORT_READ);
    }
    data[*size] = 0;
    return data;
}
