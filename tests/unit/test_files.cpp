#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "test_support.h"

namespace {

using test_support::slurp;
using test_support::spit;
using Folders = test_support::TempFolders;

std::string owned(char* s) {
    std::string r = s ? s : "<none>";
    memtrack_free(s);
    return r;
}

std::string read_all(FILE* f) {
    std::string s;
    int c;
    while ((c = fgetc(f)) != EOF) s += (char)c;
    fclose(f);
    return s;
}

}  // namespace

TEST(Paths, Helpers) {
    struct {
        const char* in;
        const char* file;
        const char* folder;
    } cases[] = {
        {"a/b/c.png", "c.png", "a/b/"}, {"c.png", "c.png", "./"}, {"/c.png", "/c.png", "./"},
        {"a/b/", "<none>", "<none>"},   {"a/", "<none>", "<none>"}, {".", ".", "<none>"},
        {"a\\b.txt", "b.txt", "a\\"},
    };
    for (auto& c : cases) {
        const char* f = path_get_file(c.in);
        EXPECT_EQ(std::string(f ? f : "<none>"), c.file) << c.in;
        EXPECT_EQ(owned(path_get_folder(c.in)), c.folder) << c.in;
    }
    EXPECT_EQ(owned(path_get_folder("")), "<none>");

    struct {
        const char* path;
        const char* ext;
        const char* out;
    } ext[] = {
        {"a/b.png", "dig", "a/b.dig"}, {"a/b.png", "", "a/b"},        {"a/b", "lc", "a/b.lc"},
        {"a/.hidden", "x", "a/.hidden.x"}, {"a.b/c", "x", "a.b/c.x"}, {"a/b.png", ".x", "<none>"},
        {"a/b.png", "x-y", "<none>"},  {"", "x", "<none>"},           {"a/", "x", "<none>"},
        {".", "x", "<none>"},
    };
    for (auto& c : ext) EXPECT_EQ(owned(path_change_ext(c.path, c.ext)), c.out) << c.path << " " << c.ext;

    EXPECT_TRUE(path_ext_valid(""));
    EXPECT_FALSE(path_ext_valid(".png"));

    struct {
        const char* in;
        const char* out;
        bool popped;
    } pops[] = {{"a/b/c/", "a/b/", true}, {"a/b/c", "a/b/", true}, {"ab", "ab", false}, {"abc", "abc", false}};
    for (auto& c : pops) {
        char buf[32];
        strcpy(buf, c.in);
        EXPECT_EQ(path_pop(buf), c.popped) << c.in;
        EXPECT_STREQ(buf, c.out);
    }

    EXPECT_TRUE(text_ends_with("x/Resources/", "Resources/"));
    EXPECT_FALSE(text_ends_with("es/", "Resources/"));
    EXPECT_TRUE(text_ends_with("abc", ""));
}

TEST_F(Folders, LookupOrders) {
    spit(res + "/both.txt", "resource");
    spit(user + "/both.txt", "user");
    spit(user + "/only_user.txt", "u");
    spit(res + "/sub/deep.txt", "deep");

    // Reading prefers the resources; any folder part names the same user file.
    EXPECT_EQ(read_all(file_open("both.txt")), "resource");
    EXPECT_EQ(read_all(file_open("some/dir/only_user.txt")), "u");
    EXPECT_EQ(read_all(file_open("sub/deep.txt")), "deep");
    EXPECT_TRUE(file_exists("both.txt"));
    EXPECT_TRUE(file_exists("only_user.txt"));
    EXPECT_FALSE(file_exists("nowhere.txt"));
    EXPECT_EQ(owned(resource_path("nowhere.txt")), "<none>");
    EXPECT_EQ(owned(resource_path("sub")), "<none>");  // a folder is not a file
    EXPECT_EQ(owned(resource_path("sub/deep.txt")), res + "/sub/deep.txt");
    EXPECT_EQ(owned(user_file_path("x/y/z.dat")), user + "/z.dat");
    EXPECT_EQ(owned(user_file_path("x/")), "<none>");

    // Removal deletes the user copy first.
    file_remove("both.txt");
    EXPECT_EQ(access((user + "/both.txt").c_str(), F_OK), -1);
    EXPECT_EQ(access((res + "/both.txt").c_str(), F_OK), 0);

    file_move("only_user.txt", "renamed.txt");
    EXPECT_EQ(slurp(user + "/renamed.txt"), "u");

    // Development lookup: only with fsdev, relative to the working directory.
    mkdir((root + "/a").c_str(), 0755);
    mkdir((root + "/a/b").c_str(), 0755);
    mkdir((root + "/bin").c_str(), 0755);
    spit(root + "/bin/dev.txt", "dev");
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir((root + "/a/b").c_str()), 0);
    EXPECT_FALSE(file_exists("dev.txt"));
    fs_set_dev(true);
    EXPECT_TRUE(file_exists("dev.txt"));
    EXPECT_EQ(read_all(file_open("dev.txt")), "dev");
    fs_set_dev(false);
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(Folders, TextAndBinaryFiles) {
    txtfile_write("dir/notes.txt", "hello\nworld");
    EXPECT_EQ(slurp(user + "/notes.txt"), "hello\nworld");
    uint64_t size = 0;
    char* t = txtfile_read("notes.txt", &size);
    EXPECT_STREQ(t, "hello\nworld");
    EXPECT_EQ(size, 11u);
    memtrack_free(t);

    FILE* f = file_create("bin.dat");
    file_write_uint8(f, 0xAB);
    file_write_uint16(f, 0x1234);
    file_write_uint32(f, 0xDEADBEEF);
    file_write_float(f, -1.5f);
    file_write(f, "xyz", 3);
    fclose(f);
    std::string raw = slurp(user + "/bin.dat");
    EXPECT_EQ(raw.substr(1, 2), std::string("\x34\x12", 2));  // little-endian
    f = file_open("bin.dat");
    EXPECT_EQ(file_size(f), 14u);
    EXPECT_EQ(file_read_uint8(f), 0xAB);
    EXPECT_EQ(file_size(f), 14u);  // the position stays
    EXPECT_EQ(file_read_uint16(f), 0x1234);
    EXPECT_EQ(file_read_uint32(f), 0xDEADBEEFu);
    EXPECT_EQ(file_read_float(f), -1.5f);
    char buf[3];
    file_read(f, buf, 3);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    file_seek(f, 1);
    EXPECT_EQ(file_read_uint16(f), 0x1234);
    fclose(f);

    // Atomic replacement leaves no temporary behind.
    f = file_create_atomic("bin.dat");
    file_write(f, "new", 3);
    file_commit_atomic(f, "bin.dat");
    EXPECT_EQ(slurp(user + "/bin.dat"), "new");
    EXPECT_EQ(access((user + "/.bin.dat.tmp").c_str(), F_OK), -1);
}

TEST_F(Folders, FatalFileErrors) {
    EXPECT_EXIT(file_open("missing.png"), testing::ExitedWithCode(1), "ERROR: Unable to open file missing.png");
    spit(user + "/short.dat", "ab");
    EXPECT_EXIT(
        {
            FILE* f = file_open("short.dat");
            file_read_uint32(f);
        },
        testing::ExitedWithCode(1), "File reading error. Unexpected EOF\\?");
    std::string longname(300, 'x');
    EXPECT_EXIT(file_create(longname.c_str()), testing::ExitedWithCode(1), "for writing");
    EXPECT_EQ(owned(user_file_path(longname.c_str())), "<none>");  // never cut or overrun
}

TEST_F(Folders, LogLinesLevelsAndCut) {
    mutex_table_init();
    ASSERT_TRUE(log_init("t.log", LOG_INFO));
    log_warning("careful %d", 1);
    log_info("%s", std::string(600, 'm').c_str());
    log_write(7, "odd");
    log_close();
    std::string log = slurp(logs + "/t.log");
    EXPECT_NE(log.find("INFO: Log initialized\n"), std::string::npos);
    EXPECT_NE(log.find("WARNING: careful 1\n"), std::string::npos);
    EXPECT_NE(log.find("INFO: " + std::string(511, 'm') + "\n"), std::string::npos);
    EXPECT_EQ(log.find(std::string(512, 'm')), std::string::npos);
    EXPECT_NE(log.find("INFO: Log closed\n"), std::string::npos);

    ASSERT_TRUE(log_init("t0.log", LOG_ERROR));
    log_warning("hidden");
    log_close();
    EXPECT_EQ(slurp(logs + "/t0.log").find("hidden"), std::string::npos);

    // An error line is written at any threshold, then the process ends with 1.
    EXPECT_EXIT(
        {
            log_init("t1.log", LOG_ERROR);
            fatal_error("boom %d", 42);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(slurp(logs + "/t1.log"), "ERROR: boom 42\n");

    // The threshold outlives log_close; leave it admitting every line again.
    ASSERT_TRUE(log_init("t2.log", LOG_INFO));
    log_close();
    mutex_table_close();
}

TEST(Mutexes, NumbersAndExhaustion) {
    EXPECT_EXIT(
        {
            mutex_table_init();
            if (mutex_make() != 4 || mutex_make() != 5) _exit(3);
            mutex_lock(5);
            mutex_unlock(5);
            for (int i = 6; i <= 15; ++i) mutex_make();
            mutex_make();  // the 13th number does not exist
        },
        testing::ExitedWithCode(1), "Out of mutexes");
}

// Writing where a folder of the name is: the file is named and nothing is
// left behind (the write used to run to the end, fail on the rename with
// "File writing error" naming no file and leave ".blocked.tmp").
TEST_F(Folders, WritingOntoAFolder) {
    ASSERT_EQ(mkdir((user + "/blocked").c_str(), 0755), 0);
    EXPECT_EXIT(txtfile_write("x/blocked", "text"), testing::ExitedWithCode(1),
                "ERROR: Unable to open file x/blocked for writing");
    EXPECT_EQ(access((user + "/.blocked.tmp").c_str(), F_OK), -1);
}

namespace {

// Writes `size` bytes to `name` and expects the write to fail naming it,
// leaving neither a temporary file nor a changed old file.
void expect_failed_write(const std::string& user, const char* name, size_t size) {
    std::string before = slurp(user + "/" + name);
    EXPECT_EXIT(txtfile_write(name, std::string(size, 'z').c_str()), testing::ExitedWithCode(1),
                std::string("ERROR: ") + name + ": File writing error");
    EXPECT_EQ(access((user + "/." + name + ".tmp").c_str(), F_OK), -1) << name;
    EXPECT_EQ(slurp(user + "/" + name), before) << name;
}

}  // namespace

// A write that fails part way (the disk is full) removes its temporary
// file, which would otherwise keep the disk full, and keeps the old file.
TEST_F(Folders, FailedWritesLeaveNoTemporaryFile) {
    // Without a small disk: the temporary file's name leads to /dev/full,
    // where every write fails when the file is flushed.
    txtfile_write("save.txt", "old");
    ASSERT_EQ(symlink("/dev/full", (user + "/.save.txt.tmp").c_str()), 0);
    expect_failed_write(user, "save.txt", 10);

    // On a 64 KiB disk, where the write fails in the middle.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    std::string disk = root + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (system(("mount -t tmpfs -o size=64k tmpfs " + disk + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs";
    fs_set_folders(root.c_str(), disk.c_str(), logs.c_str(), res.c_str());
    txtfile_write("kv.db", "old store");
    expect_failed_write(disk, "kv.db", 200000);
    expect_failed_write(disk, "new.db", 200000);
    txtfile_write("other.txt", std::string(30000, 'o').c_str());  // the space is there again
    EXPECT_EQ(slurp(disk + "/other.txt").size(), 30000u);
    EXPECT_EQ(system(("umount " + disk).c_str()), 0);
}
