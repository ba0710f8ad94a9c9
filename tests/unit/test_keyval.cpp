/*
 * Checks the key-value store both through its calls and through the bytes of the file it writes: a
 * header, a table of hash buckets and a pool of strings the buckets refer to. Many tests fill the
 * store, close it and read the file, then check its fields or change some and load the result.
 * keyval_check_image judges such bytes without opening the store, so many kinds of damage can be
 * tried in one process, while loading a damaged file ends the process and needs a child. The calls
 * share one open store, so it is closed before its file is edited or loaded again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/datastruct.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "game/keyval.h"
#include "test_support.h"

namespace {

using test_support::Bytes;

// Fields of a store image, read and changed in place.
uint32_t get32(const Bytes& b, size_t at) { return le32(&b[at]); }
uint64_t get64(const Bytes& b, size_t at) { return le64(&b[at]); }
void put32(Bytes& b, size_t at, uint32_t v) { put_le32(&b[at], v); }
void put64(Bytes& b, size_t at, uint64_t v) { put_le64(&b[at], v); }

// Within a bucket the key reference is at 0, the value reference at 8, the hash at 16 and the hop
// bits at 20; a key reference of 0 marks it empty. With i equal to the bucket count this gives the
// start of the pool, as bucket_at(64) does for a table of 64.
size_t bucket_at(uint32_t i) { return KEYVAL_HEADER + (size_t)i * KEYVAL_BUCKET_REC; }

struct KeyvalTest : test_support::TempFolders {
    void SetUp() override {
        TempFolders::SetUp();
        mutex_table_init();
    }
    void TearDown() override {
        keyval_close();
        TempFolders::TearDown();
    }
    Bytes read(const std::string& path) { return test_support::slurp_bytes(path); }
    void write(const std::string& path, const Bytes& b) { test_support::spit(path, b); }
    bool exists(const std::string& path) { return std::filesystem::exists(path); }
    // A store file of three keys written by the store itself.
    Bytes sample() {
        keyval_init("kv.db");
        keyval_set("alpha", "one");
        keyval_set("beta", "two");
        keyval_set_int("gamma", 3);
        keyval_flush();
        keyval_close();
        return read(user_path("kv.db"));
    }
    // Index of the first live bucket.
    uint32_t first_live(const Bytes& b) {
        uint32_t i = 0;
        while (get64(b, bucket_at(i)) == 0) ++i;
        return i;
    }
};

// Turns a null result, which means a good image, into "ok" so that results compare as text.
std::string check(const Bytes& b) {
    KeyvalImage img;
    const char* err = keyval_check_image(b.data(), b.size(), &img);
    return err ? err : "ok";
}

}  // namespace

TEST_F(KeyvalTest, FileIsAnImageOfTableAndPool) {
    Bytes b = sample();
    ASSERT_GE(b.size(), (size_t)KEYVAL_HEADER);
    EXPECT_EQ(0, memcmp(b.data(), "KVS0", 4));
    EXPECT_EQ(16u, get32(b, 4));
    EXPECT_EQ(24u, get32(b, 8));
    EXPECT_EQ(24u, get32(b, 12));
    EXPECT_EQ(3u, get32(b, 16));   // live entries
    EXPECT_EQ(63u, get32(b, 20));  // 64 buckets
    // References go against a fixed base, not the pool's address: the same
    // contents make the same file.
    uint64_t base = get64(b, 32);
    EXPECT_EQ(KEYVAL_FILE_BASE, base);
    EXPECT_EQ(0u, get64(b, 24));
    // The first file has to go, or sample would load it and add to its strings.
    std::filesystem::remove(user_path("kv.db"));
    EXPECT_EQ(b, sample());
    EXPECT_EQ(1u, get64(b, 40));
    // 27 here: 6 + 4 + 5 + 4 + 6 + 2 bytes, each string counted with its zero.
    uint32_t used = get32(b, 48);
    EXPECT_GE(get32(b, 52), used);
    EXPECT_EQ((size_t)KEYVAL_HEADER + 64 * 24 + used, b.size());
    const char* pool = reinterpret_cast<const char*>(&b[bucket_at(64)]);
    // Every live bucket references its strings in the pool and is placed by
    // the table's hash.
    std::vector<std::pair<std::string, std::string>> found;
    for (uint32_t i = 0; i < 64; ++i) {
        uint64_t k = get64(b, bucket_at(i));
        if (!k) continue;
        // A reference less the base is an offset in the pool: "alpha" is at base + 0 and "beta" at
        // base + 10, after "alpha" and "one" with their zeros.
        std::string key = pool + (k - base), value = pool + (get64(b, bucket_at(i) + 8) - base);
        EXPECT_EQ(dict_hash(key.c_str()), get32(b, bucket_at(i) + 16));
        uint32_t home = dict_hash(key.c_str()) & 63;
        // Bit n of the home bucket's hop word says that the bucket n places on holds one of its
        // keys. The mask wraps at the table's end: home 62 and i 1 give (1 - 62) & 63 = 3.
        EXPECT_TRUE(get32(b, bucket_at(home) + 20) & (1u << ((i - home) & 63)));
        found.emplace_back(key, value);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"alpha", "one"}, {"beta", "two"}, {"gamma", "3"}}),
              found);
    // The pool is the strings back to back in the order they were set.
    EXPECT_EQ(std::string("alpha\0one\0beta\0two\0gamma\0" "3\0", 27), std::string(pool, used));
    EXPECT_EQ("ok", check(b));
}

TEST_F(KeyvalTest, ValuesAreStoredAsText) {
    keyval_init("kv.db");
    EXPECT_EQ(5.0f, keyval_get_float("n", 5));
    keyval_set_float("n", 3);
    EXPECT_STREQ("3.000000", keyval_get("n", "?"));
    EXPECT_EQ(3.0f, keyval_get_float("n", 5));
    EXPECT_EQ(3, keyval_get_int("n", 0));
    keyval_set_float("big", 16777217.0f);
    // A float has 24 bits of precision, so 16777217 (2^24 + 1) is already rounded to 16777216
    // before it is stored.
    EXPECT_EQ(16777216.0f, keyval_get_float("big", 0));
    keyval_set_bool("b", false);
    EXPECT_STREQ("", keyval_get("b", "?"));
    // An empty value counts as present, so the default of true is not used.
    EXPECT_FALSE(keyval_get_bool("b", true));
    keyval_set_bool("b", true);
    EXPECT_STREQ("1", keyval_get("b", "?"));
    EXPECT_TRUE(keyval_get_bool("b", false));
    EXPECT_TRUE(keyval_get_bool("absent", true));
    keyval_set_int("i", -42);
    EXPECT_STREQ("-42", keyval_get("i", "?"));
    // A value taken from the store itself survives the pool moving.
    for (int i = 0; i < 200; ++i) keyval_set(("copy" + std::to_string(i)).c_str(), keyval_get("i", "?"));
    EXPECT_STREQ("-42", keyval_get("copy199", "?"));
    keyval_wipe();
    EXPECT_STREQ("gone", keyval_get("i", "gone"));
    EXPECT_EQ(7, keyval_get_int("n", 7));
}

TEST_F(KeyvalTest, ReloadFindsKeysWhateverTheStoredBase) {
    keyval_init("kv.db");
    for (int i = 0; i < 300; ++i) keyval_set_int(("key" + std::to_string(i)).c_str(), i * 7);
    keyval_close();
    Bytes b = read(user_path("kv.db"));
    // Move every reference to another base, as a file written by another
    // run would have.
    uint64_t base = get64(b, 32), other = base ^ 0x5a5a00000000ull;
    put64(b, 32, other);
    uint32_t nb = get32(b, 20) + 1;
    for (uint32_t i = 0; i < nb; ++i) {
        // An empty bucket's 0 must stay 0; shifted to the other base, it would read as a key.
        if (!get64(b, bucket_at(i))) continue;
        put64(b, bucket_at(i), get64(b, bucket_at(i)) - base + other);
        put64(b, bucket_at(i) + 8, get64(b, bucket_at(i) + 8) - base + other);
    }
    // The file holds only the used pool bytes, so a stored reserve far above
    // them is no damage; the loaded pool is sized by what it holds.
    put32(b, 52, 0xFFFFFFFF);
    write(user_path("kv.db"), b);
    MemStats before, after;
    memtrack_stats(&before);
    keyval_init("kv.db");
    memtrack_stats(&after);
    // A pool sized by the stored reserve would take 4 GiB and break this bound.
    EXPECT_LT(after.bytes_allocated - before.bytes_allocated, (size_t)b.size() * 4);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(i * 7, keyval_get_int(("key" + std::to_string(i)).c_str(), -1)) << i;
    // The loaded table keeps working: updates, new keys and growth.
    for (int i = 0; i < 300; ++i) keyval_set_int(("key" + std::to_string(i)).c_str(), i);
    for (int i = 300; i < 400; ++i) keyval_set_int(("key" + std::to_string(i)).c_str(), i);
    keyval_close();
    keyval_init("kv.db");
    for (int i = 0; i < 400; ++i) EXPECT_EQ(i, keyval_get_int(("key" + std::to_string(i)).c_str(), -1)) << i;
}

TEST_F(KeyvalTest, DamagedFilesAreRefused) {
    const Bytes good = sample();
    ASSERT_EQ("ok", check(good));
    const uint64_t base = get64(good, 32);
    const uint32_t used = get32(good, 48);
    // Where the three keys land depends on their hashes, so the bucket to damage is looked up, not
    // assumed.
    const uint32_t live = first_live(good);
    const std::string LOAD = "Unable to load keyval file", SIZES = "keyval struct size mismatch";
    struct Case {
        const char* what;
        std::string expect;
        std::function<void(Bytes&)> damage;
    };
    // Each entry damages a good image in one place. The bucket field holds the count less one, so
    // 62 means 63 buckets, 31 means 32, and 0xFFFFFFFF wraps to 0 when one is added in 32 bits. A
    // value at base + 0x100000000 would pass as offset 0 if the difference were cut to 32 bits.
    const std::vector<Case> cases = {
        {"wrong magic", LOAD, [](Bytes& b) { b[3] = 'X'; }},
        {"shorter than the record sizes", LOAD, [](Bytes& b) { b.resize(10); }},
        {"table record size", SIZES, [](Bytes& b) { put32(b, 4, 24); }},
        {"pool record size", SIZES, [](Bytes& b) { put32(b, 8, 16); }},
        {"bucket size", SIZES, [](Bytes& b) { put32(b, 12, 32); }},
        {"header cut short", LOAD, [](Bytes& b) { b.resize(40); }},
        {"pool of other items", LOAD, [](Bytes& b) { put64(b, 40, 2); }},
        {"bucket count not a power of two", LOAD, [](Bytes& b) { put32(b, 20, 62); }},
        {"bucket count below 64", LOAD, [](Bytes& b) { put32(b, 20, 31); }},
        {"more buckets than the file holds", LOAD, [](Bytes& b) { put32(b, 20, 127); }},
        {"bucket count overflowing", LOAD, [](Bytes& b) { put32(b, 20, 0xFFFFFFFF); }},
        {"pool cut short", LOAD, [](Bytes& b) { b.pop_back(); }},
        {"used size beyond the file", LOAD, [used](Bytes& b) { put32(b, 48, used + 1); }},
        {"reserve below used size", LOAD, [used](Bytes& b) { put32(b, 52, used - 1); }},
        {"key below the pool", LOAD, [live, base](Bytes& b) { put64(b, bucket_at(live), base - 1); }},
        {"key past the pool", LOAD, [live, base, used](Bytes& b) { put64(b, bucket_at(live), base + used); }},
        {"value past the pool", LOAD,
         [live, base](Bytes& b) { put64(b, bucket_at(live) + 8, base + 0x100000000ull); }},
        {"last string not terminated", LOAD, [](Bytes& b) { b.back() = 'x'; }},
        {"live count too high", LOAD, [](Bytes& b) { put32(b, 16, 4); }},
        {"live count too low", LOAD, [](Bytes& b) { put32(b, 16, 2); }},
        {"hop bit naming an empty bucket", LOAD,
         [&](Bytes& b) {
             // Looks for two empty buckets in a row; bit 1 (value 2) then claims that the second
             // holds a key whose home is the first. Three keys in 64 buckets leave such a pair.
             uint32_t e = 0;
             while (get64(b, bucket_at(e)) || get64(b, bucket_at((e + 1) & 63))) ++e;
             put32(b, bucket_at(e) + 20, get32(b, bucket_at(e) + 20) | 2);
         }},
        {"entry missing from its home's hop bits", LOAD,
         [live](Bytes& b) {
             uint32_t home = get32(b, bucket_at(live) + 16) & 63;
             // Clears the one bit by which a lookup from the home bucket would find this key; the
             // bucket itself stays intact.
             put32(b, bucket_at(home) + 20, get32(b, bucket_at(home) + 20) & ~(1u << ((live - home) & 63)));
         }},
        {"entry far from its home", LOAD,
         [live](Bytes& b) {
             uint32_t h = get32(b, bucket_at(live) + 16);
             // Only the hash moves: the old home's hop bits still name this bucket, and the new
             // home's do not.
             put32(b, bucket_at(live) + 16, h + 40);  // home 40 buckets away
         }},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.damage(b);
        EXPECT_EQ(c.expect, check(b)) << c.what;
    }
    // Trailing bytes after the pool do not matter.
    Bytes longer = good;
    longer.push_back(7);
    EXPECT_EQ("ok", check(longer));
}

TEST_F(KeyvalTest, LoadingADamagedFileEndsWithItsMessage) {
    Bytes b = sample();
    put32(b, 16, 9);
    write(user_path("kv.db"), b);
    EXPECT_EXIT(keyval_init("kv.db"), testing::ExitedWithCode(1), "Unable to load keyval file");
    // The wrong live count is still in b, so this also shows that the record sizes are checked
    // before it.
    put32(b, 12, 25);
    write(user_path("kv.db"), b);
    EXPECT_EXIT(keyval_init("kv.db"), testing::ExitedWithCode(1), "keyval struct size mismatch");
}

TEST_F(KeyvalTest, EveryThirtySecondSetWritesTheFile) {
    keyval_init("kv.db");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 31; ++i) keyval_set_int("k", i);
    std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(exists(user_path("kv.db")));
    EXPECT_EQ(std::string::npos, quiet.find("flushed"));
    testing::internal::CaptureStderr();
    keyval_set_int("k", 31);
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(exists(user_path("kv.db")));
    EXPECT_NE(std::string::npos, said.find("INFO: keyval db flushed in ")) << said;
    EXPECT_FALSE(exists(user_path(".kv.db.tmp")));
    // The written file holds all 32 copies; flushing again writes nothing new.
    Bytes b = read(user_path("kv.db"));
    EXPECT_EQ("ok", check(b));
    // Each set appends key and value with their zeros: 64 bytes for "k", 20 for the ten one-digit
    // numbers and 66 for the 22 two-digit ones, 150 in all.
    EXPECT_EQ(32u * 2 + 10 * 2 + 22 * 3, get32(b, 48));  // "k" and "0" to "31", 32 times
    keyval_flush();
    EXPECT_EQ(b, read(user_path("kv.db")));
}

TEST_F(KeyvalTest, GcKeepsOnlyLiveStrings) {
    keyval_init("kv.db");
    for (int i = 0; i < 100; ++i) keyval_set("same", "value");
    keyval_flush();
    // A flush writes the pool as it is, replaced strings included: 11 bytes for "same" and
    // "value", 100 times.
    EXPECT_EQ(100u * 11, get32(read(user_path("kv.db")), 48));
    // This set leaves something unsaved; without it the close would have no reason to write the
    // file again.
    keyval_set("other", "x");
    keyval_close();  // compacts, then writes
    Bytes b = read(user_path("kv.db"));
    EXPECT_EQ("ok", check(b));
    const char* pool = reinterpret_cast<const char*>(&b[bucket_at(64)]);
    // Keys first, then values, both in bucket order.
    std::string text(pool, get32(b, 48));
    EXPECT_EQ(11u + 8u, text.size());
    // Which bucket comes first depends on the hashes, so both orders pass, but keys and values
    // must follow the same one.
    EXPECT_TRUE(text == std::string("same\0other\0value\0x\0", 19) || text == std::string("other\0same\0x\0value\0", 19))
        << text;
    keyval_init("kv.db");
    EXPECT_STREQ("value", keyval_get("same", "?"));
    EXPECT_STREQ("x", keyval_get("other", "?"));
}

TEST_F(KeyvalTest, ResourceFileIsReadFirstAndFlushesGoToTheUserFolder) {
    keyval_init("kv.db");
    keyval_set("who", "resource");
    keyval_close();
    std::rename(user_path("kv.db").c_str(), res_path("kv.db").c_str());
    keyval_init("kv.db");
    keyval_set("who", "user");
    keyval_close();
    // The close wrote here although the store was loaded from the resource folder.
    ASSERT_TRUE(exists(user_path("kv.db")));
    keyval_init("kv.db");
    // The newer file in the user folder is not used while the resource folder has one.
    EXPECT_STREQ("resource", keyval_get("who", "?"));
    keyval_close();
}

TEST_F(KeyvalTest, WipeIsNotWrittenUntilALaterSet) {
    keyval_init("kv.db");
    keyval_set("a", "1");
    keyval_close();
    keyval_init("kv.db");
    keyval_wipe();
    EXPECT_STREQ("none", keyval_get("a", "none"));
    keyval_close();  // nothing unsaved: the file keeps the old contents
    keyval_init("kv.db");
    EXPECT_STREQ("1", keyval_get("a", "none"));
    keyval_wipe();
    // The set makes the store unsaved, and the write then carries the wipe too: "a" is gone from
    // the file.
    keyval_set("b", "2");
    keyval_close();
    keyval_init("kv.db");
    EXPECT_STREQ("none", keyval_get("a", "none"));
    EXPECT_STREQ("2", keyval_get("b", "none"));
}
