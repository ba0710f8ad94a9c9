// The byte reader and the whole-file read under every binary loader: reads
// never pass the end, sizes are 64-bit, a file too large for its loader is
// refused by name before anything is allocated for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "base/bytes.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "game/keyval.h"
#include "game/states.h"
#include "gfx/font.h"
#include "gfx/image.h"
#include "gfx/tilemap.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::put16;
using test_support::put32;
using Folders = test_support::TempFolders;

}  // namespace

TEST_F(Folders, ByteReaderStopsAtTheEndInMemoryAndInFiles) {
    Bytes b = {0x01};
    put16(b, 0xBEEF);
    put32(b, 0xDEADBEEF);
    put32(b, 7);
    put32(b, 0x12345678);  // u64 0x12345678_00000007
    b.push_back(0xAA);
    test_support::spit(user_path("r.bin"), b);
    FILE* f = fopen(user_path("r.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (ByteReader r : {ByteReader::over(b.data(), b.size()), ByteReader::over_file(f, b.size())}) {
        EXPECT_EQ(r.u8(), 0x01);
        EXPECT_EQ(r.u16(), 0xBEEF);
        EXPECT_EQ(r.u32(), 0xDEADBEEFu);
        EXPECT_EQ(r.u64(), 0x1234567800000007ull);
        EXPECT_EQ(r.remaining(), 1u);
        EXPECT_FALSE(r.failed());
        // A read that does not fit gives zeros and fails; the first reason stays.
        EXPECT_EQ(r.u16("tail"), 0);
        EXPECT_TRUE(r.failed());
        EXPECT_STREQ(r.why(), "truncated tail");
        EXPECT_EQ(r.u8(), 0);  // the byte that is there is not read once failed
        r.fail("later reason");
        EXPECT_STREQ(r.why(), "truncated tail");
    }
    fclose(f);
    ByteReader r = ByteReader::over(b.data(), b.size());
    EXPECT_EQ(r.bytes(b.size() + 1), nullptr);
    EXPECT_STREQ(r.why(), BYTES_SHORT_READ);
}

// Sizes read in 32 bits saw a file of 4 GiB + n bytes as its first n: a
// good save file followed by 4 GiB of zeros loaded as good. Every loader
// refuses a file past its limit, naming it (sparse files: no disk used).
TEST_F(Folders, LoadersRefuseFilesPastTheirLimitByName) {
    mutex_table_init();
    Bytes save;
    put32(save, 0x3056534D);  // "MSV0", one entry: "a" with data "x"
    put32(save, 1);
    put32(save, 1);
    save.push_back('a');
    put32(save, 1);
    save.push_back('x');
    const uint64_t huge = (4ull << 30) + save.size();
    struct Case {
        const char* name;
        std::function<void()> load;
    };
    const Case cases[] = {
        {"states.db", [] { states_load("states.db"); }},
        {"kv.db", [] { keyval_init("kv.db"); }},
        {"art.png", [] {
             uint32_t w, h;
             uint8_t f;
             image_load("art.png", &w, &h, &f);
         }},
        {"glyphs.bft", [] { font_load("glyphs.bft"); }},
        {"level.btm", [] { tilemap_load("level.btm"); }},
        {"beep.wav", [] { wav_load("beep.wav"); }},
        {"notes.txt", [] { txtfile_read("notes.txt"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::spit(user_path(c.name), save);
        std::filesystem::resize_file(user_path(c.name), huge);
        EXPECT_EXIT(c.load(), testing::ExitedWithCode(1),
                    std::string("ERROR: ") + c.name + ": " + std::to_string(huge) + " bytes, larger than the");
        std::filesystem::remove(user_path(c.name));
    }
}

// A folder where a file is expected is no file: the lookup does not find it
// (it opened as a file of 4294967295 bytes and 4 GiB were allocated).
TEST_F(Folders, AFolderIsNoFile) {
    mutex_table_init();
    std::filesystem::create_directory(user_path("kv.db"));
    std::filesystem::create_directory(res_path("art.png"));
    EXPECT_FALSE(file_exists("kv.db"));
    EXPECT_FALSE(file_exists("art.png"));
    EXPECT_EXIT(file_open("kv.db"), testing::ExitedWithCode(1), "ERROR: Unable to open file kv.db\n");
    keyval_init("kv.db");  // a new, empty store
    EXPECT_STREQ(keyval_get("k", "none"), "none");
    keyval_set("k", "v");
    // Its file cannot be written where the folder is: the error names it.
    EXPECT_EXIT(keyval_flush(), testing::ExitedWithCode(1), "ERROR: Unable to open file kv.db for writing");
    EXPECT_FALSE(std::filesystem::exists(user_path(".kv.db.tmp")));
    std::filesystem::remove(user_path("kv.db"));
    keyval_close();  // writes the store now that its place is free
    EXPECT_TRUE(std::filesystem::is_regular_file(user_path("kv.db")));
}
