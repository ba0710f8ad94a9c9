#include "gfx/image.h"

#include <lz4.h>
#include <lz4hc.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/files.h"
#include "base/geometry.h"
#include "base/log.h"
#include "base/memtrack.h"

namespace {

// Largest output a compressed block of n bytes can honestly produce. LZ4
// expands at most about 255:1 and deflate about 1032:1; a header asking for
// more than that is damaged, and refusing it keeps a hostile header from
// making a buffer no real file needs.
uint64_t lz4_max_output(uint64_t n) { return n * 256 + 64; }
uint64_t zlib_max_output(uint64_t n) { return n * 1040 + 1024; }

// Palette stream -> npix 16-bit pixels in out. The stream must supply
// exactly npix pixels; a code-255 escape must carry its two value bytes.
bool palette_decode(const uint8_t* s, size_t size, uint64_t npix, uint8_t* out) {
    if (size < DIG_PALETTE_BYTES + 1) return npix == 0;
    size_t pos = DIG_PALETTE_BYTES;
    uint64_t count = 0;
    while (pos < size) {
        if (count == npix) return false;  // codes left over
        uint8_t code = s[pos++];
        uint16_t v;
        if (code == 255) {
            if (size - pos < 2) return false;  // escape cut short
            v = le16(s + pos);
            pos += 2;
        } else {
            v = le16(s + 2 * code);
        }
        put_le16(out + 2 * count, v);
        ++count;
    }
    return count == npix;
}

// Undoes 5-6-5 delta coding in place over count 16-bit values.
void delta_decode(uint8_t* px, uint64_t count) {
    uint16_t prev = le16(px);
    for (uint64_t i = 1; i < count; ++i) {
        uint16_t d = le16(px + 2 * i);
        uint16_t r = ((prev >> 11) + (d >> 11)) & 31;
        uint16_t g = (((prev >> 5) & 63) + ((d >> 5) & 63)) & 63;
        uint16_t b = ((prev & 31) + (d & 31)) & 31;
        prev = (uint16_t)((r << 11) | (g << 5) | b);
        put_le16(px + 2 * i, prev);
    }
}

DigStatus damaged(DigImage* out, uint8_t* buf) {
    free(buf);
    out->pixels = nullptr;
    out->size = 0;
    return DIG_DAMAGED;
}

}  // namespace

uint32_t dig_bits_per_pixel(uint8_t format) {
    switch (format & 0x7F) {
        case 1: return 24;
        case 2:
        case 4:
        case 5:
        case 6: return 16;
        case 3: return 32;
        case 16: return 2;
        case 32: return 4;
        default: return 0;
    }
}

uint64_t dig_pixel_bytes(uint32_t width, uint32_t height, uint8_t format) {
    return (uint64_t)width * height * dig_bits_per_pixel(format) / 8;
}

bool image_texture_shape(uint32_t width, uint32_t height, uint8_t format) {
    return is_pow2(width) && is_pow2(height) && width <= IMAGE_MAX_TEXTURE_SIDE && height <= IMAGE_MAX_TEXTURE_SIDE &&
           format == DIG_FORMAT_RGBA8888;
}

const char* dig_status_text(DigStatus status) {
    switch (status) {
        case DIG_OK: return "ok";
        case DIG_NOT_DIG: return "not a dig file";
        case DIG_SHORT_HEADER: return "truncated dig header";
        case DIG_UNKNOWN_FORMAT: return "Unknown dig pixel format";
        case DIG_UNCOMPRESS_ERROR: return "miniz uncompress error";
        case DIG_DAMAGED: return "damaged dig pixel data";
    }
    return "?";
}

DigStatus dig_decode(const void* data, size_t size, DigImage* out) {
    const uint8_t* d = static_cast<const uint8_t*>(data);
    *out = DigImage{nullptr, 0, 0, 0, 0};
    if (size < DIG_HEADER_SIZE) return DIG_SHORT_HEADER;
    if (d[0] != 'D' || d[1] != 'I') return DIG_NOT_DIG;
    out->width = le16(d + 2);
    out->height = le16(d + 4);
    out->format = d[6];
    uint8_t flags = d[7];
    if (dig_bits_per_pixel(out->format) == 0) return DIG_UNKNOWN_FORMAT;

    const uint64_t expected = dig_pixel_bytes(out->width, out->height, out->format);
    const uint64_t npix = (uint64_t)out->width * out->height;
    const bool compressed = flags & (DIG_FLAG_LZ4 | DIG_FLAG_ZLIB);
    const bool palette = flags & DIG_FLAG_PALETTE;
    // A palette stream always decodes to 16-bit pixels.
    if (palette && npix * 2 != expected) return damaged(out, nullptr);

    const uint8_t* body = d + DIG_HEADER_SIZE;
    size_t body_size = size - DIG_HEADER_SIZE;
    uint8_t* buf = nullptr;  // decompressed data (malloc) or null for raw
    size_t data_size = body_size;
    const uint8_t* data_ptr = body;

    if (compressed) {
        uint64_t n = expected;
        if (palette) {
            if (body_size < 4) return DIG_SHORT_HEADER;
            n = le32(body);
            body += 4;
            body_size -= 4;
            // A stream holds the palette and at most three bytes a pixel.
            if (n > DIG_PALETTE_BYTES + 3 * npix) return damaged(out, nullptr);
        }
        if (flags & DIG_FLAG_LZ4) {
            if (n > (uint64_t)INT_MAX || body_size > (size_t)INT_MAX || n > lz4_max_output(body_size))
                return damaged(out, nullptr);
            buf = static_cast<uint8_t*>(malloc(n ? n : 1));
            if (!buf) return damaged(out, nullptr);
            int got = LZ4_decompress_safe(reinterpret_cast<const char*>(body), reinterpret_cast<char*>(buf),
                                          (int)body_size, (int)n);
            if (got < 0 || (uint64_t)got != n) return damaged(out, buf);
        } else {
            if (n > zlib_max_output(body_size)) return damaged(out, nullptr);
            buf = static_cast<uint8_t*>(malloc(n ? n : 1));
            if (!buf) return damaged(out, nullptr);
            uLongf got = (uLongf)n;
            int rc = uncompress(buf, &got, body, (uLong)body_size);
            if (rc != Z_OK) {
                free(buf);
                return DIG_UNCOMPRESS_ERROR;
            }
            n = got;
        }
        data_ptr = buf;
        data_size = (size_t)n;
    }

    if (palette) {
        // Each pixel needs at least one code byte, which bounds the output
        // by the stream before it is made.
        if (npix > 0 && (data_size < DIG_PALETTE_BYTES || npix > data_size - DIG_PALETTE_BYTES))
            return damaged(out, buf);
        uint8_t* px = static_cast<uint8_t*>(malloc(npix ? npix * 2 : 1));
        if (!px) return damaged(out, buf);
        bool ok = palette_decode(data_ptr, data_size, npix, px);
        free(buf);
        if (!ok) return damaged(out, px);
        buf = px;
        data_ptr = px;
        data_size = (size_t)(npix * 2);
    }

    if (data_size != expected) return damaged(out, buf);
    if (!buf) {  // raw data: copy it out of the file's bytes
        buf = static_cast<uint8_t*>(malloc(data_size ? data_size : 1));
        if (!buf) return damaged(out, nullptr);
        memcpy(buf, data_ptr, data_size);
    }
    // Delta coding runs over the 16-bit values present: a format of fewer
    // bits per pixel holds fewer than one per pixel.
    uint64_t values = std::min<uint64_t>(npix, data_size / 2);
    if ((flags & DIG_FLAG_DELTA) && values >= 2) delta_decode(buf, values);
    out->pixels = buf;
    out->size = data_size;
    return DIG_OK;
}

namespace {

// Most RGBA bytes a file of n bytes can honestly decode to: far above what
// deflate, RLE or JPEG reach on real art (a one-colour 16384 x 16384 PNG
// holds about 1 MB), far below a header's claim over a few bytes.
uint64_t general_max_output(uint64_t n) { return n * 65536 + 65536; }

uint8_t* decode_general(const char* path, const uint8_t* data, uint64_t size, uint32_t* width, uint32_t* height,
                        uint8_t* format) {
    *width = *height = 0;
    *format = DIG_FORMAT_RGBA8888;
    if (size > (uint64_t)INT_MAX) {
        log_warning("%s: image file too large to decode", path);
        return nullptr;
    }
    int w = 0, h = 0, n = 0;
    // Some decoders trust the header's size without checking the data
    // against it: the size is judged before anything is decoded.
    if (stbi_info_from_memory(data, (int)size, &w, &h, &n)) {
        if ((uint32_t)w > IMAGE_MAX_TEXTURE_SIDE || (uint32_t)h > IMAGE_MAX_TEXTURE_SIDE)
            fatal_error("%s: a %dx%d image is larger than a texture may be (%u)", path, w, h, IMAGE_MAX_TEXTURE_SIDE);
        if ((uint64_t)w * (uint64_t)h * 4 > general_max_output(size))
            fatal_error("%s: a %dx%d image cannot come from a file of %llu bytes", path, w, h,
                        (unsigned long long)size);
    }
    uint8_t* px = stbi_load_from_memory(data, (int)size, &w, &h, &n, 4);
    if (!px) {
        log_warning("%s: cannot decode image (%s)", path, stbi_failure_reason());
        return nullptr;
    }
    *width = (uint32_t)w;
    *height = (uint32_t)h;
    return px;
}

}  // namespace

uint8_t* image_load(const char* path, uint32_t* width, uint32_t* height, uint8_t* format, bool* from_dig) {
    bool dig_unused;
    bool& dig = from_dig ? *from_dig : dig_unused;
    dig = false;
    size_t len = strlen(path);
    char* dig_name = nullptr;
    if (len >= 3) {
        dig_name = STRCLONE(path);
        // sprites.png -> sprites.dig: the last character stays.
        dig_name[len - 3] = 'd';
        dig_name[len - 2] = 'i';
    }
    uint8_t* result = nullptr;
    if (dig_name && file_exists(dig_name)) {
        uint64_t size;
        uint8_t* data = bytes_read_file(dig_name, BYTES_FILE_MAX, &size);
        DigImage img;
        DigStatus st = dig_decode(data, size, &img);
        if (st == DIG_NOT_DIG) {
            result = decode_general(dig_name, data, size, width, height, format);
        } else if (st == DIG_OK) {
            dig = true;
            result = img.pixels;
            *width = img.width;
            *height = img.height;
            *format = img.format;
        } else if (st == DIG_DAMAGED) {
            // The header is all there is to go on: an image of its size with
            // defined (zero) contents, but only when that size could be a
            // texture at all. Any other header is no image worth a block
            // (up to 17 GB for 65535 x 65535), so the file is refused.
            if (!image_texture_shape(img.width, img.height, img.format)) {
                MEM_FREE(data);
                char name[256];
                snprintf(name, sizeof name, "%s", dig_name);
                MEM_FREE(dig_name);
                fatal_error("%s: %s, and its %ux%u format %u header is no texture", name, dig_status_text(st),
                            img.width, img.height, img.format);
            }
            dig = true;
            log_warning("%s: %s", dig_name, dig_status_text(st));
            uint64_t bytes = dig_pixel_bytes(img.width, img.height, img.format);
            result = static_cast<uint8_t*>(calloc(bytes, 1));
            if (!result) fatal_error("%s: out of memory for a %ux%u image", dig_name, img.width, img.height);
            *width = img.width;
            *height = img.height;
            *format = img.format;
        } else {
            MEM_FREE(data);
            char name[256];
            snprintf(name, sizeof name, "%s", dig_name);
            MEM_FREE(dig_name);
            fatal_error("%s: %s", name, dig_status_text(st));
        }
        MEM_FREE(data);
        MEM_FREE(dig_name);
        return result;
    }
    MEM_FREE(dig_name);
    uint64_t size;
    uint8_t* data = bytes_read_file(path, BYTES_FILE_MAX, &size);
    result = decode_general(path, data, size, width, height, format);
    MEM_FREE(data);
    return result;
}

void image_free(void* pixels) { free(pixels); }

namespace {

void write_dig_file(const char* path, uint32_t width, uint32_t height, uint8_t format, uint8_t flags,
                    const uint32_t* stream_size, const void* data, size_t size) {
    if (width > 0xFFFF || height > 0xFFFF) fatal_error("%s: %ux%u is too large for a dig file", path, width, height);
    if (size > UINT32_MAX) fatal_error("%s: image data too large for a dig file", path);
    FILE* f = file_create_atomic(path);
    uint8_t h[DIG_HEADER_SIZE] = {'D', 'I', 0, 0, 0, 0, format, flags};
    put_le16(h + 2, (uint16_t)width);
    put_le16(h + 4, (uint16_t)height);
    file_write(f, h, sizeof h);
    if (stream_size) file_write_uint32(f, *stream_size);
    file_write(f, data, (uint32_t)size);
    file_commit_atomic(f, path);
}

size_t raw_size(const char* path, uint32_t width, uint32_t height, uint8_t format) {
    if (dig_bits_per_pixel(format) == 0) fatal_error("%s: Unknown dig pixel format", path);
    uint64_t n = dig_pixel_bytes(width, height, format);
    if (n > UINT32_MAX) fatal_error("%s: image data too large for a dig file", path);
    return (size_t)n;
}

[[noreturn]] void zlib_failed(int code) {
    printf("miniz error %d\n", code);
    fflush(stdout);
    fatal_error("miniz error %d", code);
}

// zlib level 9 into a new tracked block; *out_size gets the length.
uint8_t* deflate9(const uint8_t* src, size_t n, size_t* out_size) {
    uLongf cap = compressBound((uLong)n);
    uint8_t* dst = static_cast<uint8_t*>(MEM_ALLOC(cap));
    int rc = compress2(dst, &cap, src, (uLong)n, 9);
    if (rc != Z_OK) zlib_failed(rc);
    *out_size = cap;
    return dst;
}

// The palette stream of npix RGB565 pixels: the 255 most frequent values,
// then a code per pixel (255 + the value for pixels outside the palette).
uint8_t* build_palette_stream(const uint8_t* px, uint64_t npix, size_t* out_size) {
    uint32_t* counts = static_cast<uint32_t*>(MEM_CALLOC(65536, sizeof(uint32_t)));
    for (uint64_t i = 0; i < npix; ++i) ++counts[le16(px + 2 * i)];
    uint16_t* order = static_cast<uint16_t*>(MEM_ALLOC(65536 * sizeof(uint16_t)));
    uint32_t distinct = 0;
    for (uint32_t v = 0; v < 65536; ++v)
        if (counts[v]) order[distinct++] = (uint16_t)v;
    std::sort(order, order + distinct,
              [&](uint16_t a, uint16_t b) { return counts[a] != counts[b] ? counts[a] > counts[b] : a < b; });
    uint8_t* code_of = static_cast<uint8_t*>(MEM_ALLOC(65536));
    memset(code_of, 255, 65536);
    uint8_t* s = static_cast<uint8_t*>(MEM_ALLOC(DIG_PALETTE_BYTES + 3 * npix));
    for (uint32_t e = 0; e < 255; ++e) {
        // Spare entries repeat value 0; no code refers to them.
        uint16_t v = e < distinct ? order[e] : 0;
        if (e < distinct) code_of[v] = (uint8_t)e;
        put_le16(s + 2 * e, v);
    }
    size_t pos = DIG_PALETTE_BYTES;
    for (uint64_t i = 0; i < npix; ++i) {
        uint16_t v = le16(px + 2 * i);
        uint8_t c = code_of[v];
        s[pos++] = c;
        if (c == 255) {
            put_le16(s + pos, v);
            pos += 2;
        }
    }
    MEM_FREE(counts);
    MEM_FREE(order);
    MEM_FREE(code_of);
    *out_size = pos;
    return s;
}

}  // namespace

void image_write_dig(const char* path, uint32_t width, uint32_t height, uint8_t format, const void* pixels) {
    size_t n = raw_size(path, width, height, format);
    write_dig_file(path, width, height, format, 0, nullptr, pixels, n);
}

void image_write_dig_lz4(const char* path, uint32_t width, uint32_t height, uint8_t format, const void* pixels) {
    size_t n = raw_size(path, width, height, format);
    if (n == 0 || n > (size_t)LZ4_MAX_INPUT_SIZE) {
        write_dig_file(path, width, height, format, 0, nullptr, pixels, n);
        return;
    }
    size_t cap = n + n / 255 + 16;
    char* dst = static_cast<char*>(MEM_ALLOC(cap));
    int c = LZ4_compress_HC(static_cast<const char*>(pixels), dst, (int)n, (int)cap, LZ4HC_CLEVEL_MAX);
    if (c > 0 && (size_t)c + 1024 < n)
        write_dig_file(path, width, height, format, DIG_FLAG_LZ4, nullptr, dst, (size_t)c);
    else
        write_dig_file(path, width, height, format, 0, nullptr, pixels, n);
    MEM_FREE(dst);
}

void image_write_dig_zlib(const char* path, uint32_t width, uint32_t height, uint8_t format, const void* pixels) {
    size_t n = raw_size(path, width, height, format);
    const uint8_t* px = static_cast<const uint8_t*>(pixels);
    size_t csize;
    uint8_t* comp = deflate9(px, n, &csize);
    uint8_t flags = DIG_FLAG_ZLIB;
    uint32_t stream_size = 0;
    if ((format & 0x7F) == DIG_FORMAT_RGB565) {
        size_t ssize;
        uint8_t* stream = build_palette_stream(px, (uint64_t)width * height, &ssize);
        size_t pcsize;
        uint8_t* pcomp = deflate9(stream, ssize, &pcsize);
        MEM_FREE(stream);
        if (pcsize < csize && ssize <= UINT32_MAX) {
            MEM_FREE(comp);
            comp = pcomp;
            csize = pcsize;
            flags = DIG_FLAG_ZLIB | DIG_FLAG_PALETTE;
            stream_size = (uint32_t)ssize;
        } else {
            MEM_FREE(pcomp);
        }
    }
    if (csize < n)
        write_dig_file(path, width, height, format, flags, (flags & DIG_FLAG_PALETTE) ? &stream_size : nullptr, comp,
                       csize);
    else
        write_dig_file(path, width, height, format, 0, nullptr, pixels, n);
    MEM_FREE(comp);
}

namespace {
void png_sink(void* ctx, void* data, int size) { file_write(static_cast<FILE*>(ctx), data, (uint32_t)size); }
}  // namespace

void image_write_png(const char* path, uint32_t width, uint32_t height, const void* rgba) {
    if (width == 0 || height == 0 || width > (uint32_t)INT_MAX / 4 || height > (uint32_t)INT_MAX)
        fatal_error("%s: cannot write a %ux%u PNG", path, width, height);
    FILE* f = file_create_atomic(path);
    if (!stbi_write_png_to_func(png_sink, f, (int)width, (int)height, 4, rgba, (int)(width * 4))) {
        file_abandon_atomic(f);
        fatal_error("%s: PNG encoding failed", path);
    }
    file_commit_atomic(f, path);
}

void image_write_tga(const char* path, uint32_t width, uint32_t height, const void* rgba) {
    if (width > 0xFFFF || height > 0xFFFF) fatal_error("%s: %ux%u is too large for a TGA file", path, width, height);
    FILE* f = file_create_atomic(path);
    uint8_t h[18] = {0};
    h[2] = 2;  // uncompressed true-colour
    put_le16(h + 12, (uint16_t)width);
    put_le16(h + 14, (uint16_t)height);
    h[16] = 32;
    h[17] = 0x08;  // 8 alpha bits
    file_write(f, h, sizeof h);
    // One row at a time, red and blue swapped.
    const uint8_t* src = static_cast<const uint8_t*>(rgba);
    uint8_t* row = static_cast<uint8_t*>(MEM_ALLOC(width ? width * 4 : 1));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = src + ((size_t)y * width + x) * 4;
            row[x * 4 + 0] = p[2];
            row[x * 4 + 1] = p[1];
            row[x * 4 + 2] = p[0];
            row[x * 4 + 3] = p[3];
        }
        file_write(f, row, width * 4);
    }
    MEM_FREE(row);
    file_commit_atomic(f, path);
}
