// Image files: the engine's DIG container (raw, LZ4 or zlib compressed,
// palette and delta coding for 16-bit art) and every common format through
// stb_image, plus writers for DIG, PNG and TGA.
#pragma once
#include <cstddef>
#include <cstdint>

// DIG pixel formats: the low 7 bits of the format byte. Bit 7 is carried
// through to the caller untouched.
enum : uint8_t {
    DIG_FORMAT_RGB888 = 1,    // 24 bits per pixel
    DIG_FORMAT_RGB565 = 2,    // 16: red bits 11-15, green 5-10, blue 0-4
    DIG_FORMAT_RGBA8888 = 3,  // 32: bytes red, green, blue, alpha
    DIG_FORMAT_16_A = 4,      // 16, passed through
    DIG_FORMAT_16_B = 5,      // 16, passed through
    DIG_FORMAT_16_C = 6,      // 16, passed through
    DIG_FORMAT_2BPP = 16,     // 2, passed through
    DIG_FORMAT_4BPP = 32,     // 4, passed through
};

// DIG header flags.
enum : uint8_t {
    DIG_FLAG_LZ4 = 1,
    DIG_FLAG_DELTA = 2,
    DIG_FLAG_ZLIB = 4,
    DIG_FLAG_PALETTE = 8,
};

constexpr uint32_t DIG_HEADER_SIZE = 8;
constexpr uint32_t DIG_PALETTE_BYTES = 510;  // 255 entries of 16 bits

// Bits per pixel of a format byte (bit 7 ignored); 0 for an unknown code.
uint32_t dig_bits_per_pixel(uint8_t format);

// Outcome of decoding a DIG file held in memory.
enum DigStatus : uint32_t {
    DIG_OK = 0,
    DIG_NOT_DIG,           // no "DI" signature: the bytes are some other format
    DIG_SHORT_HEADER,      // fewer than 8 bytes (or 12 with a stream size)
    DIG_UNKNOWN_FORMAT,    // pixel format code not in the table
    DIG_UNCOMPRESS_ERROR,  // the zlib stream does not decompress
    DIG_DAMAGED,           // header is sound, pixel data is not
};

// A decoded DIG image. width, height and format come from the header and
// are set for every status from DIG_UNKNOWN_FORMAT on (format also for
// DIG_UNKNOWN_FORMAT); pixels is a malloc block of size bytes on DIG_OK
// and null otherwise.
struct DigImage {
    uint8_t* pixels;
    size_t size;
    uint32_t width, height;
    uint8_t format;
};

// Decodes a whole DIG file from memory. Never ends the program and never
// allocates more than the file's own bytes can justify, so it can be handed
// arbitrary input.
DigStatus dig_decode(const void* data, size_t size, DigImage* out);

// Short English description of a status, for messages.
const char* dig_status_text(DigStatus status);

// Loads an image file. For "name.ext" a DIG twin "name.dig" is read instead
// when it exists. Returns a pixel block that the caller releases with
// image_free (a plain malloc block, so free() is fine too), and the size
// and format byte: RGBA8888 (3) for everything the general decoder reads.
//
// A DIG file whose header is sound but whose pixel data is damaged logs a
// warning and gives a block of the header's size filled with zero bytes;
// when the header could be no texture (image_texture_shape) the damaged
// file is a fatal error naming it instead, so no block is made for it.
// When the general decoder cannot read a file the result is null and the
// width and height are 0. An unknown DIG pixel format, a zlib stream that
// does not decompress and a truncated DIG header are fatal errors naming
// the file; a missing file is fatal through file_open.
// *from_dig (when given) tells whether the pixels came from a DIG file.
uint8_t* image_load(const char* path, uint32_t* width, uint32_t* height, uint8_t* format, bool* from_dig = nullptr);
void image_free(void* pixels);

// Largest texture side the engine's drivers take (Mesa's llvmpipe and most
// desktop GL implementations stop at 16384).
constexpr uint32_t IMAGE_MAX_TEXTURE_SIDE = 16384;

// Whether an image of this size and format byte could become a texture:
// power-of-two sides up to IMAGE_MAX_TEXTURE_SIDE, RGBA8888.
bool image_texture_shape(uint32_t width, uint32_t height, uint8_t format);

// Byte size of a width x height image of the format byte, in 64 bits so it
// never wraps (truncated to whole bytes for the 2 and 4 bit formats).
uint64_t dig_pixel_bytes(uint32_t width, uint32_t height, uint8_t format);

// Writers. Each creates its file in the user folder (replacing an old file
// atomically). Sizes are at most 65535 for DIG files. pixels holds
// dig_pixel_bytes(width, height, format) bytes for the DIG writers and
// width x height x 4 RGBA bytes for PNG and TGA.
void image_write_dig(const char* path, uint32_t width, uint32_t height, uint8_t format, const void* pixels);
// LZ4 high-compression block when it saves more than 1024 bytes, else raw.
void image_write_dig_lz4(const char* path, uint32_t width, uint32_t height, uint8_t format, const void* pixels);
// zlib level 9 (for RGB565 also the palette scheme, when smaller) when it
// is smaller than the raw data, else raw.
void image_write_dig_zlib(const char* path, uint32_t width, uint32_t height, uint8_t format, const void* pixels);
void image_write_png(const char* path, uint32_t width, uint32_t height, const void* rgba);
void image_write_tga(const char* path, uint32_t width, uint32_t height, const void* rgba);
