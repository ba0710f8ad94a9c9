/*
 * Checks the DIG picture format and the loading and writing of images around it. Two routes are
 * taken: hand-built byte vectors go straight to dig_decode, which reports a status, while the
 * writers and image_load work on files in a temporary user folder that the fixture provides. The
 * helpers at the top build the pieces, a header, pixel data and compressed blocks, so that a test
 * can break just one of them. Faults that image_load treats as fatal end the process, so those
 * tests run the call in a child process and match its exit code and message.
 */
#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "gfx/image.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::put16;
using test_support::put32;

struct ImageFolders : test_support::TempFolders {
    Bytes user_bytes(const std::string& name) { return test_support::slurp_bytes(user_path(name)); }
    // image_load, returning the pixels as bytes (empty vector for none).
    Bytes load(const char* path, uint32_t* w, uint32_t* h, uint8_t* fmt, size_t size) {
        uint8_t* px = image_load(path, w, h, fmt);
        Bytes out;
        // image_load reports sides and format but no byte count, so the caller passes size. It
        // must not exceed the real pixel size, or this copy reads past the block.
        if (px) out.assign(px, px + size);
        image_free(px);
        return out;
    }
};

// Eight bytes: the signature, width and height with the low byte first, then the format at offset
// 6 and the flags at offset 7, which other tests index directly. A width of 300 (0x012C) is stored
// as 2C 01.
Bytes dig_header(uint16_t w, uint16_t h, uint8_t fmt, uint8_t flags) {
    return Bytes{'D', 'I', (uint8_t)w, (uint8_t)(w >> 8), (uint8_t)h, (uint8_t)(h >> 8), fmt, flags};
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Pixel data that compresses well (few runs) or not at all (noise).
Bytes smooth(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)((i / 97) * 13);
    return b;
}
// A linear congruential generator with a given seed, so every run sees the same bytes. The top
// byte is taken because the low bits of such a generator repeat after short periods.
Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = (uint8_t)(seed >> 24);
    }
    return b;
}

DigStatus decode(const Bytes& file, DigImage* img) { return dig_decode(file.data(), file.size(), img); }

// A palette stream: palette entries (the rest 0), then the codes.
Bytes palette_stream(const std::vector<uint16_t>& pal, const Bytes& codes) {
    // Entry i goes to bytes 2i and 2i+1, low byte first. The palette part has its full length even
    // when one entry is given, since the codes start right behind it.
    Bytes s(DIG_PALETTE_BYTES, 0);
    for (size_t i = 0; i < pal.size(); ++i) {
        s[2 * i] = (uint8_t)pal[i];
        s[2 * i + 1] = (uint8_t)(pal[i] >> 8);
    }
    append(s, codes);
    return s;
}

// Makes a bare LZ4 block without frame or stored length, so a reader has to know the unpacked size
// from elsewhere. The bound makes room for data that does not shrink.
Bytes lz4_block(const Bytes& src) {
    Bytes dst(LZ4_compressBound((int)src.size()));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(src.data()), reinterpret_cast<char*>(dst.data()),
                                 (int)src.size(), (int)dst.size());
    dst.resize(n);
    return dst;
}
Bytes zlib_block(const Bytes& src) {
    // n goes in as the room in dst and comes back as the length used, hence the resize afterwards.
    uLongf n = compressBound(src.size());
    Bytes dst(n);
    compress2(dst.data(), &n, src.data(), src.size(), 9);
    dst.resize(n);
    return dst;
}

}  // namespace

// The size must be worked out in 64 bits: 65535 x 65535 x 4 is 17,179,344,900, about four times
// what 32 bits hold.
TEST(ImageFormat, BitsPerPixelAndSizes) {
    struct {
        uint8_t fmt;
        uint32_t bpp;
    } cases[] = {{1, 24}, {2, 16}, {3, 32}, {4, 16}, {5, 16}, {6, 16}, {16, 2}, {32, 4}, {0x83, 32}, {0, 0}, {7, 0}, {64, 0}, {0x80, 0}};
    // A result of 0 marks a format without a known pixel size. 0x83 gives 32 bits just as 3 does,
    // but 0x80 alone gives 0.
    for (auto& c : cases) EXPECT_EQ(dig_bits_per_pixel(c.fmt), c.bpp) << (int)c.fmt;
    // The largest header never wraps: 65535 x 65535 x 32 bits.
    EXPECT_EQ(dig_pixel_bytes(65535, 65535, 3), 65535ull * 65535ull * 4ull);
    EXPECT_EQ(dig_pixel_bytes(3, 1, 16), 0u);  // 6 bits truncate to 0 bytes
    // 5 pixels of 4 bits are 20 bits, and the half byte left over is dropped.
    EXPECT_EQ(dig_pixel_bytes(5, 1, 32), 2u);
}

// Every writer and format reads back unchanged, and each writer picks the
// container its rules say (compressed only when it pays).
TEST_F(ImageFolders, WritersRoundTrip) {
    typedef void (*Writer)(const char*, uint32_t, uint32_t, uint8_t, const void*);
    struct {
        const char* name;
        Writer write;
        uint8_t fmt;
        bool compressible;
        uint8_t flags;  // expected in the file
    } cases[] = {
        {"raw", image_write_dig, 3, true, 0},
        {"raw", image_write_dig, 1, false, 0},
        {"raw", image_write_dig, 16, true, 0},
        {"lz4", image_write_dig_lz4, 3, true, DIG_FLAG_LZ4},
        {"lz4", image_write_dig_lz4, 0x83, true, DIG_FLAG_LZ4},
        {"lz4", image_write_dig_lz4, 32, true, DIG_FLAG_LZ4},
        {"lz4", image_write_dig_lz4, 3, false, 0},
        {"zlib", image_write_dig_zlib, 3, true, DIG_FLAG_ZLIB},
        {"zlib", image_write_dig_zlib, 1, true, DIG_FLAG_ZLIB},
        {"zlib", image_write_dig_zlib, 5, true, DIG_FLAG_ZLIB},
        {"zlib", image_write_dig_zlib, 3, false, 0},
        {"zlib", image_write_dig_zlib, 2, false, 0},
    };
    // 8192 pixels, so even format 32 at 4 bits has 4096 bytes, room enough for LZ4 to save the
    // more than 1024 bytes it needs to be chosen.
    const uint32_t w = 128, h = 64;
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(c.fmt));
        size_t n = dig_pixel_bytes(w, h, c.fmt);
        Bytes px = c.compressible ? smooth(n) : noise(n, c.fmt);
        c.write("rt.dig", w, h, c.fmt, px.data());
        Bytes file = user_bytes("rt.dig");
        ASSERT_GE(file.size(), 8u);
        EXPECT_EQ(file[6], c.fmt);
        // Noise does not shrink, so the compressing writers must fall back to flags 0 for it and
        // store the pixels raw.
        EXPECT_EQ(file[7], c.flags);
        uint32_t rw, rh;
        uint8_t rf;
        // rt.png is never written: the load has to find rt.dig through the twin name, so this
        // covers that lookup as well as the decoding.
        EXPECT_EQ(load("rt.png", &rw, &rh, &rf, n), px);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        EXPECT_EQ(rf, c.fmt);
    }
}

// RGB565 art with few colours takes the palette scheme; values outside the
// 255 most frequent ones travel as escapes.
TEST_F(ImageFolders, ZlibPaletteRoundTrip) {
    const uint32_t w = 128, h = 64;
    Bytes px(w * h * 2);
    Bytes pick = noise(w * h, 5);
    for (uint32_t i = 0; i < w * h; ++i) {
        // The largest value is 199 x 263 = 52337, which still fits 16 bits, so the colours do not
        // wrap onto each other.
        uint16_t v = (uint16_t)((pick[i] % 200) * 263);  // 200 colours in noisy order
        // i reaches 8177 here, giving 48177 at most, again without wrapping. With 200 common
        // colours, about 55 of the 255 palette entries are left for these values, so more than 400
        // of them have to be escaped.
        if (i % 17 == 0) v = (uint16_t)(40000 + i);  // ~480 rare values: escapes
        px[2 * i] = (uint8_t)v;
        px[2 * i + 1] = (uint8_t)(v >> 8);
    }
    image_write_dig_zlib("pal.dig", w, h, 2, px.data());
    Bytes file = user_bytes("pal.dig");
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(file[7], DIG_FLAG_ZLIB | DIG_FLAG_PALETTE);
    // With the palette flag and compression, the unpacked stream length follows the 8-byte header,
    // low byte first. An escape takes 3 bytes in that stream where a palette code takes 1.
    uint32_t stream = file[8] | file[9] << 8 | file[10] << 16 | (uint32_t)file[11] << 24;
    EXPECT_GT(stream, DIG_PALETTE_BYTES + w * h);  // escapes make it longer than one code a pixel
    uint32_t rw, rh;
    uint8_t rf;
    EXPECT_EQ(load("pal.dig", &rw, &rh, &rf, px.size()), px);
}

TEST_F(ImageFolders, Lz4KeepsRawUnlessItSavesMoreThan1024Bytes) {
    // Zeros compress to a few bytes; 1024 raw bytes still stay raw.
    struct {
        uint32_t w;
        uint8_t flags;
    } cases[] = {{256, 0}, {300, DIG_FLAG_LZ4}};  // 1024 and 1200 bytes
    for (auto& c : cases) {
        Bytes px(c.w * 4, 0);
        image_write_dig_lz4("z.dig", c.w, 1, 3, px.data());
        // Saving more than 1024 bytes is impossible for a 1024-byte picture, whose block still
        // takes some bytes, but 1200 zeros manage it.
        EXPECT_EQ(user_bytes("z.dig")[7], c.flags) << c.w;
    }
}

// Hand-built files for what no writer produces: delta coding, uncompressed
// and LZ4-compressed palette streams.
TEST(DigDecode, DeltaAndPaletteVariants) {
    // A successful decode leaves img.pixels to the caller, to be released with free. That has to
    // happen before img is used again, or the earlier block is lost.
    DigImage img;
    // White, then +1 in every channel: each wraps to 0.
    Bytes f = dig_header(2, 1, 2, DIG_FLAG_DELTA);
    // The second value, 0x0821, is 1 in each of the 5, 6 and 5 bit channels. The channels must be
    // added apart: 31+1, 63+1 and 31+1 all wrap to 0, whereas one 16-bit addition would carry
    // between them and give 0x0820.
    append(f, {0xFF, 0xFF, 0x21, 0x08});
    ASSERT_EQ(decode(f, &img), DIG_OK);
    EXPECT_EQ(Bytes(img.pixels, img.pixels + 4), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
    free(img.pixels);
    // Several steps accumulate: 0x0841 then +0x0841 twice.
    f = dig_header(3, 1, 2, DIG_FLAG_DELTA);
    append(f, {0x41, 0x08, 0x41, 0x08, 0x41, 0x08});
    ASSERT_EQ(decode(f, &img), DIG_OK);
    EXPECT_EQ(Bytes(img.pixels, img.pixels + 6), (Bytes{0x41, 0x08, 0x82, 0x10, 0xC3, 0x18}));
    free(img.pixels);
    // One pixel is returned as stored.
    f = dig_header(1, 1, 2, DIG_FLAG_DELTA);
    append(f, {0x34, 0x12});
    ASSERT_EQ(decode(f, &img), DIG_OK);
    EXPECT_EQ(Bytes(img.pixels, img.pixels + 2), (Bytes{0x34, 0x12}));
    free(img.pixels);

    // Palette entry 0, then an escaped value (low byte first).
    Bytes stream = palette_stream({0xBEEF}, {0, 255, 0x34, 0x12});
    // Without a compression flag the palette stream follows the header directly, with no length in
    // front.
    f = dig_header(2, 1, 2, DIG_FLAG_PALETTE);
    append(f, stream);
    ASSERT_EQ(decode(f, &img), DIG_OK);
    EXPECT_EQ(Bytes(img.pixels, img.pixels + 4), (Bytes{0xEF, 0xBE, 0x34, 0x12}));
    free(img.pixels);
    // The same stream LZ4-compressed (flags 9), then delta on top (flags 11).
    f = dig_header(2, 1, 2, DIG_FLAG_PALETTE | DIG_FLAG_LZ4);
    // A compressed palette stream needs its unpacked length here, because it depends on the number
    // of escapes and cannot be worked out from the header's sides.
    put32(f, (uint32_t)stream.size());
    append(f, lz4_block(stream));
    ASSERT_EQ(decode(f, &img), DIG_OK);
    EXPECT_EQ(Bytes(img.pixels, img.pixels + 4), (Bytes{0xEF, 0xBE, 0x34, 0x12}));
    free(img.pixels);
    f[7] |= DIG_FLAG_DELTA;
    ASSERT_EQ(decode(f, &img), DIG_OK);
    uint16_t second = img.pixels[2] | img.pixels[3] << 8;
    // The palette is resolved first and the delta applied to the resulting colours. For the top
    // channel, 0xBEEF gives 23 and 0x1234 gives 2, so 25 is expected.
    EXPECT_EQ(second >> 11, ((0xBEEF >> 11) + (0x1234 >> 11)) & 31);
    free(img.pixels);
}

// Damaged and hostile files: each is refused without reading or allocating
// beyond what the file holds.
TEST(DigDecode, DamagedFiles) {
    // Two codes, so it fits a picture of exactly two 16-bit pixels. The cases below use it with 3
    // pixels for missing codes and with 1 for codes left over.
    Bytes good_stream = palette_stream({7}, {0, 0});
    // Unpacks to 64 bytes, just what a 4 x 4 picture in format 3 needs. An 8 x 4 header wants 128
    // and so gets too little; the same data through zlib is too much for the 32 bytes of 2 x 4.
    Bytes lz = lz4_block(Bytes(64, 9));
    auto file = [](Bytes head, const Bytes& body) {
        append(head, body);
        return head;
    };
    auto with_size = [](Bytes head, uint32_t n, const Bytes& body) {
        put32(head, n);
        append(head, body);
        return head;
    };
    Bytes lz_trail = lz;
    lz_trail.push_back(0);
    Bytes zl = zlib_block(Bytes(64, 9));
    // A zlib stream ends in a 4-byte checksum, so dropping 5 bytes also cuts into the compressed
    // data.
    Bytes zl_cut(zl.begin(), zl.end() - 5);
    // The statuses separate two kinds of zlib fault. A stream that is cut, or that overruns the
    // expected size, gives DIG_UNCOMPRESS_ERROR; one that ends properly but yields too few bytes
    // gives DIG_DAMAGED, as the LZ4 faults do. The last three cases show that delta on 2-bit and
    // 4-bit formats is accepted, even when the picture is smaller than one 16-bit value.
    struct {
        const char* what;
        Bytes bytes;
        DigStatus expect;
    } cases[] = {
        {"empty", {}, DIG_SHORT_HEADER},
        {"seven bytes", Bytes{'D', 'I', 1, 0, 1, 0, 3}, DIG_SHORT_HEADER},
        {"no signature", Bytes{'P', 'N', 1, 0, 1, 0, 3, 0}, DIG_NOT_DIG},
        {"unknown format", file(dig_header(1, 1, 7, 0), Bytes(4)), DIG_UNKNOWN_FORMAT},
        {"raw one byte short", file(dig_header(4, 2, 3, 0), Bytes(31)), DIG_DAMAGED},
        {"raw one byte long", file(dig_header(4, 2, 3, 0), Bytes(33)), DIG_DAMAGED},
        {"largest header, tiny body", file(dig_header(65535, 65535, 3, 0), Bytes(16)), DIG_DAMAGED},
        {"lz4 block cut", file(dig_header(4, 4, 3, DIG_FLAG_LZ4), Bytes(lz.begin(), lz.end() - 1)), DIG_DAMAGED},
        {"lz4 block with trailing byte", file(dig_header(4, 4, 3, DIG_FLAG_LZ4), lz_trail), DIG_DAMAGED},
        {"lz4 gives too little", file(dig_header(8, 4, 3, DIG_FLAG_LZ4), lz), DIG_DAMAGED},
        {"lz4 header wants more than the block can hold", file(dig_header(65535, 65535, 3, DIG_FLAG_LZ4), lz),
         DIG_DAMAGED},
        {"zlib stream cut", file(dig_header(4, 4, 3, DIG_FLAG_ZLIB), zl_cut), DIG_UNCOMPRESS_ERROR},
        {"zlib gives too little", file(dig_header(8, 4, 3, DIG_FLAG_ZLIB), zl), DIG_DAMAGED},
        {"zlib gives too much", file(dig_header(2, 4, 3, DIG_FLAG_ZLIB), zl), DIG_UNCOMPRESS_ERROR},
        {"zlib header wants more than deflate can hold", file(dig_header(65535, 65535, 3, DIG_FLAG_ZLIB), zl),
         DIG_DAMAGED},
        {"palette without stream size", file(dig_header(2, 1, 2, DIG_FLAG_PALETTE | DIG_FLAG_ZLIB), {1, 2}),
         DIG_SHORT_HEADER},
        {"palette stream size above 3 bytes a pixel",
         with_size(dig_header(2, 1, 2, DIG_FLAG_PALETTE | DIG_FLAG_ZLIB), 510 + 7, zlib_block(Bytes(517))),
         DIG_DAMAGED},
        {"palette stream size 4 GiB", with_size(dig_header(65535, 65535, 2, DIG_FLAG_PALETTE | DIG_FLAG_LZ4),
                                                0xFFFFFFFF, lz4_block(good_stream)),
         DIG_DAMAGED},
        {"palette on a 32-bit format", file(dig_header(2, 1, 3, DIG_FLAG_PALETTE), good_stream), DIG_DAMAGED},
        {"palette stream too short", file(dig_header(2, 1, 2, DIG_FLAG_PALETTE), Bytes(510)), DIG_DAMAGED},
        {"palette codes missing", file(dig_header(3, 1, 2, DIG_FLAG_PALETTE), good_stream), DIG_DAMAGED},
        {"palette codes left over", file(dig_header(1, 1, 2, DIG_FLAG_PALETTE), good_stream), DIG_DAMAGED},
        {"final escape without value", file(dig_header(2, 1, 2, DIG_FLAG_PALETTE), palette_stream({}, {0, 255})),
         DIG_DAMAGED},
        {"final escape with one byte", file(dig_header(2, 1, 2, DIG_FLAG_PALETTE), palette_stream({}, {0, 255, 1})),
         DIG_DAMAGED},
        {"huge image, short raw palette stream",
         file(dig_header(65535, 65535, 2, DIG_FLAG_PALETTE), palette_stream({}, {1, 2, 3})), DIG_DAMAGED},
        {"delta on a 2-bit format", file(dig_header(16, 1, 16, DIG_FLAG_DELTA), Bytes(4, 0x55)), DIG_OK},
        {"delta on a 2-bit format, no whole value", file(dig_header(2, 1, 16, DIG_FLAG_DELTA), {}), DIG_OK},
        {"delta on a 4-bit format, one value", file(dig_header(4, 1, 32, DIG_FLAG_DELTA), {1, 2}), DIG_OK},
    };
    for (auto& c : cases) {
        DigImage img;
        EXPECT_EQ(decode(c.bytes, &img), c.expect) << c.what;
        // Success has to mean a non-null block even for the 2 x 1 picture in format 16, whose 4
        // bits round down to 0 bytes.
        if (c.expect == DIG_OK)
            EXPECT_NE(img.pixels, nullptr) << c.what;
        else
            EXPECT_EQ(img.pixels, nullptr) << c.what;
        // Also reached after a refusal, where pixels is null and free does nothing.
        free(img.pixels);
    }
}

// The twin's name comes from replacing the last three characters with "dig". If that file exists
// it wins, whichever extension was asked for.
TEST_F(ImageFolders, DigTwinIsPreferredOverPng) {
    const Bytes png_px = {10, 20, 30, 255, 40, 50, 60, 255};
    const Bytes dig_px = {1, 2, 3, 4, 5, 6, 7, 8};
    image_write_png("hero.png", 2, 1, png_px.data());
    uint32_t w, h;
    uint8_t f;
    EXPECT_EQ(load("hero.png", &w, &h, &f, 8), png_px);  // no twin: the PNG, as RGBA
    EXPECT_EQ(f, DIG_FORMAT_RGBA8888);
    image_write_dig("hero.dig", 2, 1, 3, dig_px.data());
    EXPECT_EQ(load("hero.png", &w, &h, &f, 8), dig_px);
    // Any three-letter extension maps the same way; a file under the DIG
    // name without the signature is decoded as what it is.
    EXPECT_EQ(load("hero.jpg", &w, &h, &f, 8), dig_px);
    // The rename replaces the real DIG, so hero.dig now holds PNG data and no hero.png is left.
    // The next load can succeed only through the twin, by looking at the content rather than the
    // name.
    rename((user + "/hero.png").c_str(), (user + "/hero.dig").c_str());
    EXPECT_EQ(load("hero.png", &w, &h, &f, 8), png_px);
    // Paths shorter than three characters form no twin name.
    rename((user + "/hero.dig").c_str(), (user + "/ab").c_str());
    EXPECT_EQ(load("ab", &w, &h, &f, 8), png_px);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);
}

TEST_F(ImageFolders, DamagedDigGivesZeroedImageOfHeaderSize) {
    Bytes f = dig_header(4, 2, 3, 0);
    // One byte less than the 4 x 2 x 4 = 32 that the header calls for. The filler is not zero, so
    // pixels copied from the file would show up in the comparison with zeros.
    append(f, Bytes(31, 0xAB));
    put("broken.dig", f);
    uint32_t w = 0, h = 0;
    uint8_t fmt = 0;
    EXPECT_EQ(load("broken.png", &w, &h, &fmt, 32), Bytes(32, 0));
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(fmt, 3);
    // The largest texture side still stands in.
    f = dig_header(IMAGE_MAX_TEXTURE_SIDE, 1, 3, 0);
    append(f, Bytes(5));
    put("wide.dig", f);
    EXPECT_EQ(load("wide.png", &w, &h, &fmt, IMAGE_MAX_TEXTURE_SIDE * 4), Bytes(IMAGE_MAX_TEXTURE_SIDE * 4, 0));
    EXPECT_EQ(w, IMAGE_MAX_TEXTURE_SIDE);
}

TEST_F(ImageFolders, UndecodableFileGivesNone) {
    put("junk.png", Bytes(40, 0x11));
    // Set to 7 beforehand, so the zeros below prove that a failed load writes both sides. Unlike a
    // missing file, content that no decoder knows returns null and does not end the process.
    uint32_t w = 7, h = 7;
    uint8_t f;
    EXPECT_EQ(image_load("junk.png", &w, &h, &f), nullptr);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
}

TEST_F(ImageFolders, FatalDigFaultsNameTheFile) {
    Bytes bad_format = dig_header(1, 1, 9, 0);
    append(bad_format, Bytes(4));
    put("fmt.dig", bad_format);
    Bytes bad_zlib = dig_header(4, 4, 3, DIG_FLAG_ZLIB);
    append(bad_zlib, Bytes(20, 0x77));
    put("zl.dig", bad_zlib);
    put("cut.dig", Bytes{'D', 'I', 1});
    uint32_t w, h;
    uint8_t f;
    // The message names the twin that was opened, fmt.dig, and not the fmt.png that was asked for.
    // missing.png has no twin, so there the requested name appears.
    EXPECT_EXIT(image_load("fmt.png", &w, &h, &f), testing::ExitedWithCode(1), "fmt.dig: Unknown dig pixel format");
    EXPECT_EXIT(image_load("zl.png", &w, &h, &f), testing::ExitedWithCode(1), "zl.dig: miniz uncompress error");
    EXPECT_EXIT(image_load("cut.png", &w, &h, &f), testing::ExitedWithCode(1), "cut.dig: truncated dig header");
    EXPECT_EXIT(image_load("missing.png", &w, &h, &f), testing::ExitedWithCode(1), "Unable to open file missing.png");
    // Damaged files whose header could be no texture get no zero block of
    // the header's size (4 GiB for the first) but a fatal error.
    struct {
        const char* name;
        uint16_t w, h;
        uint8_t fmt;
    } no_texture[] = {{"huge", 32768, 32768, 3}, {"side", 8192, 32768, 3}, {"odd", 6, 2, 3},
                      {"zero", 0, 4, 3}, {"rgb", 4, 4, 2}, {"flagged", 4, 4, 0x83}};
    for (auto& c : no_texture) {
        Bytes d = dig_header(c.w, c.h, c.fmt, 0);
        // Sixteen bytes match none of these headers, so each file counts as damaged: 6 x 2 in
        // format 3 needs 48, for instance, and 0 x 4 needs none. What differs from the 4 x 2 file
        // that loads as zeros is that these sides or formats are not accepted for a texture.
        append(d, Bytes(16));
        put(std::string(c.name) + ".dig", d);
        std::string path = std::string(c.name) + ".png";
        EXPECT_EXIT(image_load(path.c_str(), &w, &h, &f), testing::ExitedWithCode(1),
                    std::string(c.name) + ".dig: damaged dig pixel data, and its")
            << c.name;
    }
}

// Some decoders take a header's size on trust and fill what the data lacks:
// a few bytes claiming a huge image are refused, naming the file, before
// any decoding (they drove the process to 3.6 GB, or became a 1 GiB texture).
TEST_F(ImageFolders, HugeClaimsAreRefusedBeforeDecoding) {
    // Builds an uncompressed 32-bit TGA: an 18-byte header with the sides at offsets 12 and 14,
    // then pixel_bytes of filler, however many the sides call for. The files are named .png, so
    // the decoder has to be chosen by content.
    auto tga = [](uint16_t w, uint16_t h, size_t pixel_bytes) {
        Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        put16(b, w);
        put16(b, h);
        b.insert(b.end(), {32, 8});
        b.resize(b.size() + pixel_bytes, 0x55);
        return b;
    };
    put("small.png", tga(2, 1, 8));
    put("wide.png", tga(21759, 23694, 1));
    // Passes the limit on sides that stops wide.png, so the file length has to give it away: 18
    // header bytes and 4 pixel bytes make the 22 in the message.
    put("claim.png", tga(16384, 16384, 4));
    uint32_t w, h;
    uint8_t f;
    // An honest file of the same kind, 2 x 1 x 4 = 8 pixel bytes, must still load; otherwise the
    // refusals below could come from rejecting TGA altogether.
    EXPECT_EQ(load("small.png", &w, &h, &f, 8), Bytes(8, 0x55));
    EXPECT_EQ(w, 2u);
    EXPECT_EXIT(image_load("wide.png", &w, &h, &f), testing::ExitedWithCode(1),
                "ERROR: wide.png: a 21759x23694 image is larger than a texture may be");
    EXPECT_EXIT(image_load("claim.png", &w, &h, &f), testing::ExitedWithCode(1),
                "ERROR: claim.png: a 16384x16384 image cannot come from a file of 22 bytes");
}

TEST_F(ImageFolders, TgaWriterSwapsRedAndBlue) {
    const Bytes px = {10, 20, 30, 40, 1, 2, 3, 4};
    image_write_tga("shot.tga", 2, 1, px.data());
    Bytes file = user_bytes("shot.tga");
    // Type 2 at offset 2 is uncompressed true colour, followed by width 2 and height 1 with the
    // low byte first, 32 bits a pixel and 8 alpha bits.
    Bytes header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8};
    ASSERT_EQ(file.size(), 18u + 8u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), header);
    // TGA stores blue first, so 10, 20, 30, 40 becomes 30, 20, 10, 40, with green and alpha left
    // in place.
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), (Bytes{30, 20, 10, 40, 3, 2, 1, 4}));
}
