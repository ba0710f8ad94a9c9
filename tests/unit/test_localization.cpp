/*
 * Drives the string lookup in its two roles: recording the source strings a program asks for, and
 * translating them through a selected language file. Collecting starts with an init that is not
 * frozen, and the close merges what was gathered into base.loc in the user folder, whatever name
 * the init was given. Selecting a language is independent of that, so the tests use either role
 * alone and then both together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "game/localization.h"
#include "test_support.h"

namespace {

using test_support::spit;

struct LocTest : test_support::TempFolders {
    void TearDown() override {
        // The close may write base.loc, so it must come before the folders are taken down. Tests
        // that closed already make this a second close.
        loc_close();
        TempFolders::TearDown();
    }
    // One whole session: init, lookups, close. It expects every string back unchanged, so it is
    // meant for use with no language selected.
    void run(std::initializer_list<const char*> strings, bool frozen = false) {
        loc_init("whatever.loc", frozen);
        for (const char* s : strings) EXPECT_STREQ(s, loc_str(s));
        loc_close();
    }
};

}  // namespace

TEST_F(LocTest, CollectedStringsAreMergedIntoTheBaseFile) {
    loc_init("strings/any.loc", false);
    loc_str("Hello");
    loc_str("Hello");
    loc_str("Two words");
    // Repeated lookups raise the count but give a single entry in the file.
    EXPECT_EQ(2u, loc_request_count("Hello"));
    EXPECT_EQ(1u, loc_request_count("Two words"));
    EXPECT_EQ(0u, loc_request_count("never"));
    loc_close();
    const std::string first = user_file("base.loc");
    // Both orders are possible: new strings follow the table's bucket order.
    EXPECT_TRUE(first == "( lang base\n    ( Hello Hello )\n    ( \"Two words\" \"Two words\" )\n)\n" ||
                first == "( lang base\n    ( \"Two words\" \"Two words\" )\n    ( Hello Hello )\n)\n")
        << first;
    EXPECT_FALSE(std::filesystem::exists(user_path(".base.loc.tmp")));

    // The same strings again change nothing; a new one is appended, and
    // strings not asked for this time stay.
    run({"Hello", "Two words"});
    EXPECT_EQ(first, user_file("base.loc"));
    run({"Third", "Hello"});
    // Dropping the last two characters removes the closing parenthesis and its newline; the new
    // entry goes there and the list is closed again. "Hello" is already listed and adds nothing.
    EXPECT_EQ(first.substr(0, first.size() - 2) + "    ( Third Third )\n)\n", user_file("base.loc"));
}

TEST_F(LocTest, AFurtherInitKeepsWhatWasCollected) {
    loc_init("first.loc", false);
    loc_str("One");
    loc_init("second.loc", false);
    loc_str("One");
    loc_str("Two");
    // One lookup came before the second init and one after it, so the count has to survive the
    // init.
    EXPECT_EQ(2u, loc_request_count("One"));
    loc_init("third.loc", true);  // collecting stops; what was collected stays
    loc_str("Frozen");
    EXPECT_EQ(0u, loc_request_count("Frozen"));
    loc_close();
    const std::string base = user_file("base.loc");
    EXPECT_EQ(0u, base.find("( lang base\n")) << base;
    EXPECT_NE(std::string::npos, base.find("( One One )")) << base;
    EXPECT_NE(std::string::npos, base.find("( Two Two )")) << base;
    EXPECT_EQ(std::string::npos, base.find("Frozen")) << base;
}

TEST_F(LocTest, NothingIsWrittenWithoutCollecting) {
    // A lookup before any init hands back the source text and records nothing.
    EXPECT_STREQ("plain", loc_str("plain"));
    loc_close();
    run({"frozen text"}, true);
    EXPECT_FALSE(std::filesystem::exists(user_path("base.loc")));
}

TEST_F(LocTest, LanguagesTranslateAndWarnAboutMissingStrings) {
    put("fr.loc", "( lang fr\n  ( Hello Bonjour )\n  ( Hello Salut )\n  ( \"Good night\" \"Bonne nuit\" )\n)\n");
    loc_select("fr.loc");
    EXPECT_STREQ("Bonjour", loc_str("Hello"));  // the earlier child wins
    EXPECT_STREQ("Bonne nuit", loc_str("Good night"));
    testing::internal::CaptureStderr();
    EXPECT_STREQ("Missing", loc_str("Missing"));
    EXPECT_STREQ("Missing", loc_str("Missing"));
    std::string warned = testing::internal::GetCapturedStderr();
    size_t n = 0;
    // Stepping one past each match lets the search find the next. Two lookups must give two
    // warnings: a missing string is reported each time.
    for (size_t at = 0; (at = warned.find("WARNING: Can't translate string \"Missing\"", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(2u, n) << warned;
    // Selecting the same language again does not reload it.
    put("fr.loc", "( lang fr\n  ( Hello Coucou )\n)\n");
    loc_select("fr.loc");
    EXPECT_STREQ("Bonjour", loc_str("Hello"));
    // Going back to "base" drops the loaded language, so the next selection reads the changed
    // file.
    loc_select("base");
    EXPECT_STREQ("Hello", loc_str("Hello"));
    loc_select("fr.loc");
    EXPECT_STREQ("Coucou", loc_str("Hello"));
    // Collecting and translating together: the source strings are collected.
    loc_init("x", false);
    EXPECT_STREQ("Coucou", loc_str("Hello"));
    loc_close();
    // The entry pairs "Hello" with itself, not with its translation.
    EXPECT_EQ("( lang base\n    ( Hello Hello )\n)\n", user_file("base.loc"));
}

TEST_F(LocTest, UnparsableFilesAreFatal) {
    put("bad.loc", "( lang\n");
    EXPECT_EXIT(loc_select("bad.loc"), testing::ExitedWithCode(1), "Unable to parse lang bad.loc");
    spit(user_path("base.loc"), "( lang base ( x\n");
    // Here the user's own base.loc is the broken file, so an ordinary collecting session ends the
    // program instead of overwriting it.
    EXPECT_EXIT(run({"a"}), testing::ExitedWithCode(1), "Can't parse base.loc");
}
