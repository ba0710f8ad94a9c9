/*
 * Builds small WAV files in memory and checks what wav_parse and wav_load make of them. Tests
 * stack chunks with chunk() and fmt_body(), wrap them with riff() and hand the bytes to parse(),
 * which copies the samples out before it frees the parser's block. Intact files must give back
 * their format and samples; damaged ones must give a fixed message without a tracked allocation.
 * The last two tests put such files on disk and go through wav_load, where damage ends the
 * process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/wav.h"
#include "base/memtrack.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::put16;
using test_support::put32;

// Takes exactly four characters, so the trailing blank in "fmt " and "cue " is part of the id.
void put_id(Bytes& b, const char* id) { test_support::put_text(b, std::string(id, 4)); }

// A chunk with its pad byte when the size is odd.
void chunk(Bytes& b, const char* id, const Bytes& body) {
    put_id(b, id);
    // The size field leaves out the pad byte: a 5-byte body is stored as size 5 but takes 8 + 6 =
    // 14 bytes with its header. A reader that steps by the bare size lands one byte early.
    put32(b, (uint32_t)body.size());
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}

// extra is the number of bytes after the 16 basic ones. 2 adds just an extension size of 0 (18
// bytes in total); 24 switches to the extensible format tag and adds an extension size of 22 with
// 22 filler bytes (40 in total).
Bytes fmt_body(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t extra = 0) {
    Bytes f;
    put16(f, extra >= 24 ? 0xFFFE : 1);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * channels * bits / 8);
    put16(f, channels * bits / 8);
    put16(f, bits);
    if (extra >= 2) put16(f, extra - 2);
    for (uint32_t i = 2; i < extra; ++i) f.push_back((uint8_t)i);
    return f;
}

// Neighbouring bytes differ and the pattern repeats only after 256 bytes, so samples read from a
// slightly wrong offset don't compare equal.
Bytes pcm(size_t n) {
    Bytes d(n);
    for (size_t i = 0; i < n; ++i) d[i] = (uint8_t)(i * 7 + 3);
    return d;
}

// RIFF/WAVE around the given chunks.
Bytes riff(const Bytes& chunks) {
    Bytes b;
    put_id(b, "RIFF");
    // The RIFF size counts what follows it: the 4 bytes of the "WAVE" id plus the chunks.
    put32(b, (uint32_t)(chunks.size() + 4));
    put_id(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

struct Parsed {
    const char* err;
    WavData wav;
    Bytes data;
};

// The parser's block is freed on success and on failure alike, so checks on the samples must use
// the copy in data, not wav.data.
Parsed parse(const Bytes& file) {
    Parsed p;
    p.err = wav_parse(file.data(), file.size(), &p.wav);
    if (!p.err) p.data.assign(p.wav.data, p.wav.data + p.wav.size);
    wav_free_data(&p.wav);
    return p;
}

}  // namespace

TEST(Wav, ChunksAreWalkedBySize) {
    const Bytes data = pcm(100);
    const Bytes odd = pcm(5);
    struct Case {
        const char* what;
        Bytes chunks;
        uint32_t channels, rate, bits;
    } cases[] = {
        {"plain 16-bit mono", {}, 1, 22050, 16},
        {"8-bit stereo", {}, 2, 11025, 8},
        {"format chunk with extension size (18 bytes)", {}, 1, 44100, 16},
        {"extensible format chunk (40 bytes)", {}, 2, 48000, 16},
        {"LIST chunk of 4n bytes before data", {}, 1, 8000, 8},
        {"odd-sized chunk with its pad byte before data", {}, 2, 44100, 16},
        {"several chunks before data, one of 2 mod 4 bytes", {}, 1, 44100, 16},
    };
    // Runs parallel to cases, and the i == 4, 5 and 6 tests below also go by position: a case
    // added in the middle has to shift both.
    uint32_t fmt_extra[] = {0, 0, 2, 24, 0, 0, 0};
    for (size_t i = 0; i < std::size(cases); ++i) {
        Case& c = cases[i];
        Bytes b;
        chunk(b, "fmt ", fmt_body(c.channels, c.rate, c.bits, fmt_extra[i]));
        if (i == 4) chunk(b, "LIST", pcm(24));
        if (i == 5) chunk(b, "junk", odd);
        if (i == 6) {
            chunk(b, "fact", pcm(4));
            // 6 bytes is even, so there is no pad byte, yet the next chunk starts off a 4-byte
            // boundary. This catches a reader that rounds sizes up to 4.
            chunk(b, "cue ", pcm(6));
            chunk(b, "smpl", odd);
        }
        chunk(b, "data", data);
        chunk(b, "LIST", pcm(12));  // trailing chunks are left alone
        Parsed p = parse(riff(b));
        SCOPED_TRACE(c.what);
        ASSERT_EQ(p.err, nullptr) << p.err;
        EXPECT_EQ(p.wav.channels, c.channels);
        EXPECT_EQ(p.wav.sample_rate, c.rate);
        EXPECT_EQ(p.wav.bits, c.bits);
        EXPECT_EQ(p.wav.size, data.size());
        EXPECT_EQ(p.data, data);
    }
}

TEST(Wav, DamagedFilesAreRefusedWithoutLargeAllocations) {
    // Writes the data header by hand so that the declared size can differ from the bytes present.
    auto with_data_size = [](uint32_t size, size_t present) {
        Bytes b;
        chunk(b, "fmt ", fmt_body(1, 8000, 8));
        put_id(b, "data");
        put32(b, size);
        Bytes d = pcm(present);
        b.insert(b.end(), d.begin(), d.end());
        return riff(b);
    };
    Bytes good = with_data_size(10, 10);
    // In good the ids sit at 0 (RIFF), 8 (WAVE) and 12 (first chunk). The format body covers bytes
    // 20 to 35 and the data header 36 to 43, so the cuts at 30 and 40 fall inside them.
    auto patched = [&](size_t at, const char* id) {
        Bytes b = good;
        memcpy(&b[at], id, 4);
        return b;
    };
    Bytes no_data;
    chunk(no_data, "fmt ", fmt_body(1, 8000, 8));
    chunk(no_data, "LIST", pcm(8));
    Bytes short_fmt;
    chunk(short_fmt, "fmt ", pcm(14));
    chunk(short_fmt, "data", pcm(4));
    Bytes runaway;
    chunk(runaway, "fmt ", fmt_body(1, 8000, 8));
    put_id(runaway, "LIST");
    // The LIST body starts at 44. A 32-bit sum 44 + 0xFFFFFFF0 wraps to 28, back inside the file,
    // so the size has to be compared with the bytes left.
    put32(runaway, 0xFFFFFFF0u);
    chunk(runaway, "data", pcm(4));
    Bytes huge_fmt;
    put_id(huge_fmt, "fmt ");
    // An odd size: adding its pad byte in 32 bits would wrap to 0.
    put32(huge_fmt, 0xFFFFFFFFu);
    Bytes tmp = fmt_body(1, 8000, 8);
    huge_fmt.insert(huge_fmt.end(), tmp.begin(), tmp.end());

    struct Case {
        const char* what;
        Bytes file;
        const char* err;
    } cases[] = {
        {"not RIFF", patched(0, "RIFX"), "Bad file type"},
        {"not WAVE", patched(8, "AVI "), "Bad wave id"},
        {"first chunk not fmt", patched(12, "LIST"), "Not format chunk"},
        {"empty file", {}, "File reading error. Unexpected EOF?"},
        {"cut inside the format chunk", Bytes(good.begin(), good.begin() + 30), "File reading error. Unexpected EOF?"},
        {"cut inside a chunk header", Bytes(good.begin(), good.begin() + 40), "File reading error. Unexpected EOF?"},
        {"format chunk shorter than 16", riff(short_fmt), "Format chunk shorter than 16 bytes"},
        {"format chunk size past the end", riff(huge_fmt), "Chunk larger than the rest of the file"},
        {"chunk size past the end", riff(runaway), "Chunk larger than the rest of the file"},
        {"no data chunk", riff(no_data), "Data id is not 'data'"},
        {"data size 0", with_data_size(0, 0), "Data id is not 'data'"},
        {"data one byte longer than the file", with_data_size(11, 10), "Data chunk larger than the rest of the file"},
        {"data size near 4 GiB", with_data_size(0xFFFFFFF0u, 10), "Data chunk larger than the rest of the file"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemStats before, after;
        // Both counters are read right around parse(), so allocations made while building the
        // cases don't count.
        memtrack_stats(&before);
        size_t live = memtrack_count();
        Parsed p = parse(c.file);
        memtrack_stats(&after);
        ASSERT_NE(p.err, nullptr);
        EXPECT_STREQ(p.err, c.err);
        EXPECT_EQ(after.n_allocations, before.n_allocations);  // refused before any data block
        EXPECT_EQ(memtrack_count(), live);
    }
    // The undamaged base file must parse, or the refusals above could come from a fault in the
    // builders.
    EXPECT_EQ(parse(good).err, nullptr);
}

namespace {

using WavFiles = test_support::TempFolders;

}  // namespace

// Combines an 18-byte format chunk and an odd-sized chunk before the data, this time read from
// disk. The live block count must return to its start once wav_free has run.
TEST_F(WavFiles, LoadReadsFromTheResourceFolder) {
    size_t live = memtrack_count();
    Bytes b;
    chunk(b, "fmt ", fmt_body(2, 44100, 16, 2));
    chunk(b, "LIST", pcm(7));
    chunk(b, "data", pcm(400));
    put("tone.wav", riff(b));
    WavData* w = wav_load("tone.wav");
    EXPECT_EQ(w->channels, 2u);
    EXPECT_EQ(w->sample_rate, 44100u);
    EXPECT_EQ(w->bits, 16u);
    ASSERT_EQ(w->size, 400u);
    EXPECT_EQ(Bytes(w->data, w->data + w->size), pcm(400));
    wav_free(w);
    EXPECT_EQ(memtrack_count(), live);
}

TEST_F(WavFiles, DamagedFileIsFatal) {
    Bytes b;
    chunk(b, "fmt ", fmt_body(1, 8000, 8));
    put_id(b, "data");
    put32(b, 0x7FFFFFFF);
    put("big.wav", riff(b));
    // 12 bytes, as long as a whole RIFF header, so the refusal comes from the id and not from an
    // early end of file.
    put("text.wav", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'});
    // EXPECT_EXIT runs the call in a child process and matches the child's stderr, so the exit
    // doesn't stop the test run.
    EXPECT_EXIT(wav_load("big.wav"), testing::ExitedWithCode(1),
                "ERROR: Data chunk larger than the rest of the file: big.wav");
    EXPECT_EXIT(wav_load("text.wav"), testing::ExitedWithCode(1), "ERROR: Bad file type");
    EXPECT_EXIT(wav_load("missing.wav"), testing::ExitedWithCode(1), "Unable to open file missing.wav");
}
