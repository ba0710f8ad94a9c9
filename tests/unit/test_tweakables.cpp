#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "base/memtrack.h"
#include "content_test_util.h"
#include "game/tweakables.h"
#include "test_support.h"

namespace {

using content_test::lit;

struct TweakablesTest : test_support::TempFolders {
    Tweakables* open(float height = 400) { return tweakables_init("tw.mml", 0, 0, Vec2{10, 50}, Vec2{400, 50 + height}); }
    // The saved file on one line: "(float a (= 1.000000) ...)".
    std::string saved() {
        std::string s;
        for (char c : user_file("tw.mml")) {
            bool space = c == ' ' || c == '\n' || c == '\t';
            if (space && (s.empty() || s.back() == ' ' || s.back() == '(')) continue;
            if (c == ')' && !s.empty() && s.back() == ' ') s.pop_back();
            s += space ? ' ' : c;
        }
        return s;
    }
    // Number of times text occurs in the saved file.
    size_t count_in_saved(const std::string& text) {
        std::string s = saved();
        size_t n = 0;
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
        return n;
    }
};

const char* const SAVED =
    "(tweakables _\n"
    "  (group player\n"
    "    (float speed (= 5) (min 0) (max 10))\n"
    "    (float speed (= 8) (min 0) (max 10) (overload fast))\n"
    "    (float boost (= 3) (min 0) (max 4) (overload fast))\n"
    "    (int count (= 25) (min 0) (max 100))\n"
    "    (bool god (= false))))\n";

// Variables of group "player"; still has the empty range 0..0.
struct Player {
    float speed, still;
    int32_t count;
    bool god;
    void bind(Tweakables* tw, float speed_max, int32_t count_max) {
        tweakables_group(tw, "player");
        tweakables_float(tw, "speed", &speed, 0, speed_max);
        tweakables_float(tw, "still", &still, 0, 0);
        tweakables_int(tw, "count", &count, 0, count_max);
        tweakables_bool(tw, "god", &god);
    }
};

}  // namespace

TEST_F(TweakablesTest, RegistrationsAreSavedAndReadBack) {
    size_t before = memtrack_count();
    Tweakables* tw = open();
    EXPECT_EQ(tw->vars.size, 0u);
    Player p{5, 0, 25, false};
    p.bind(tw, 10, 100);
    p.speed = 6.5f;  // the file keeps what the variable holds at close
    tweakables_close(tw);
    EXPECT_EQ(memtrack_count(), before);
    EXPECT_EQ(count_in_saved("(group player"), 1u);
    EXPECT_EQ(count_in_saved("(float speed (= 6.500000) (min 0.000000) (max 10.000000))"), 1u) << saved();
    EXPECT_EQ(count_in_saved("(bool god (= false))"), 1u) << saved();

    // Records with a zero value and range (a bool saved false, a float at 0
    // in 0..0) are the saved records, not new ones.
    tw = open();
    Player again{1, 9, 1, true};
    again.bind(tw, 1, 1);
    EXPECT_FLOAT_EQ(again.speed, 6.5f);
    EXPECT_FLOAT_EQ(again.still, 0);
    EXPECT_EQ(again.count, 25);
    EXPECT_FALSE(again.god);
    EXPECT_FLOAT_EQ(tweakables_find(tw, "player", "speed", nullptr)->max.f, 10);  // the file's range
    EXPECT_EQ(tw->vars.size, 4u);
    tweakables_close(tw);
    EXPECT_EQ(count_in_saved("(bool god (= false))"), 1u);
}

TEST_F(TweakablesTest, OverloadsSwitchValuesWithoutAddingRecords) {
    put("tw.mml", SAVED);
    Tweakables* tw = open();
    float speed = 0, boost = 1;
    tweakables_group(tw, "player");
    tweakables_float(tw, "speed", &speed, 0, 10);
    tweakables_float(tw, "boost", &boost, 0, 10);  // only a "fast" record: the default one is made
    EXPECT_FLOAT_EQ(speed, 5);
    EXPECT_FLOAT_EQ(boost, 1);
    tweakables_overload(tw, "fast");
    EXPECT_FLOAT_EQ(speed, 8);
    EXPECT_FLOAT_EQ(boost, 3);
    speed = 9;  // edited under "fast"
    tweakables_overload(tw, "slow");  // back through "default"; "slow" has no records
    EXPECT_FLOAT_EQ(speed, 5);
    EXPECT_FLOAT_EQ(boost, 1);
    tweakables_overload(tw, "fast");
    EXPECT_FLOAT_EQ(speed, 9);
    uint32_t records = tw->vars.size;
    tweakables_overload(tw, nullptr);
    EXPECT_EQ(tw->vars.size, records);
    EXPECT_EQ(tweakables_find(tw, "player", "speed", "slow"), nullptr);
    tweakables_close(tw);
    EXPECT_FLOAT_EQ(speed, 5);  // close leaves the default values
    EXPECT_EQ(count_in_saved("(float speed (= 9.000000) (min 0.000000) (max 10.000000) (overload fast))"), 1u)
        << saved();
    EXPECT_EQ(count_in_saved("(float boost"), 2u);
    EXPECT_EQ(count_in_saved("(overload slow)"), 0u);
    EXPECT_EQ(count_in_saved("(float "), 4u);

    // The game's copy again (it shadows the saved one): boost has a record
    // of "fast" only, and no variable; switching to "fast" and back adds
    // nothing.
    tw = open();
    tweakables_overload(tw, "fast");
    tweakables_overload(tw, nullptr);
    EXPECT_EQ(tw->vars.size, 5u);
    EXPECT_EQ(tweakables_find(tw, "player", "speed", "default")->value.f, 5);
    tweakables_close(tw);
}

TEST_F(TweakablesTest, ResourceCopyShadowsTheSavedOneAndTypesMayChange) {
    put("tw.mml", "(tweakables _ (group g (int count (= 7) (min 0) (max 9))))");
    test_support::spit(user_path("tw.mml"), "(tweakables _ (group g (int count (= 3) (min 0) (max 9))))");
    Tweakables* tw = open(30);
    EXPECT_EQ(tw->lines_per_page, 1);  // an area too low for a page still shows one row
    tweakables_group(tw, "g");
    int32_t count = 0;
    tweakables_int(tw, "count", &count, 0, 9);
    EXPECT_EQ(count, 7);
    float now_float = 2.5f;
    testing::internal::CaptureStderr();
    tweakables_group(tw, "g");
    tweakables_float(tw, "count", &now_float, 0, 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: Tweakable count of group g changed type"), std::string::npos) << err;
    EXPECT_FLOAT_EQ(now_float, 2.5f);
    tweakables_close(tw);
    EXPECT_EQ(count_in_saved("(float count (= 2.500000) (min 0.000000) (max 5.000000))"), 1u) << saved();
}

TEST_F(TweakablesTest, DamagedFilesAreFatal) {
    const char* const cases[] = {
        "(tweakables _ (group g (float a (= 1) (min 0) (max 2))",  // does not parse
        "(tweakable _ (group g))",
        "(tweakables _ (grp g))",
        "(tweakables _ (group g (double a (= 1) (min 0) (max 2))))",
        "(tweakables _ (group g (bool a (value true))))",
        "(tweakables _ (group g (float a (= 1) (max 2))))",
        "(tweakables _ (group g (int a (= 1) (min 2))))",
        "(tweakables _ (group g (float a (= nan) (min 0) (max 2))))",
        "(tweakables _ (group g (float a (= 1) (min 0) (max inf))))",
    };
    for (const char* text : cases) {
        put("tw.mml", text);
        EXPECT_EXIT(open(), testing::ExitedWithCode(1), lit("Unable to parse tweakable vars from tw.mml")) << text;
    }
}

TEST_F(TweakablesTest, GroupsSpreadOverPagesOfWholeVariables) {
    put("tw.mml",
        "(tweakables _ (group a (bool v1 (= true)) (bool v2 (= true)) (bool v2 (= false) (overload o))"
        " (bool v3 (= true)) (bool v4 (= true)) (bool v5 (= true))) (group b (bool w (= true))))");
    Tweakables* tw = open(3 * 22);  // two rows a page
    ASSERT_EQ(tw->lines_per_page, 2);
    struct Want {
        uint32_t first;
        const char* group;
        uint32_t number;
    };
    const Want want[] = {{0, "a", 1}, {3, "a", 2}, {5, "a", 3}, {6, "b", 1}};
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t first, number;
        const char* group;
        EXPECT_EQ(tweakables_page(tw, i, &first, &group, &number), 4u);
        EXPECT_EQ(first, want[i].first) << i;
        EXPECT_STREQ(group, want[i].group) << i;
        EXPECT_EQ(number, want[i].number) << i;
    }
    tweakables_close(tw);
}

// A variable whose type changed in the program keeps the old type's records
// of other overloads: switching to them must not write a value of the old
// type through the new variable.
TEST_F(TweakablesTest, RecordsOfAnotherTypeNeverDriveTheVariable) {
    put("tw.mml",
        "(tweakables _ (group g (float speed (= 5) (min 0) (max 10)) (float speed (= 8) (min 0) (max 10) (overload "
        "fast))))");
    Tweakables* tw = open();
    int32_t speed = 25;
    testing::internal::CaptureStderr();
    tweakables_group(tw, "g");
    tweakables_int(tw, "speed", &speed, 0, 100);  // the default record is retyped
    testing::internal::GetCapturedStderr();
    tweakables_overload(tw, "fast");
    EXPECT_EQ(speed, 25);
    speed = 30;  // no record of "fast" holds it: back at "default" the default value returns
    tweakables_overload(tw, nullptr);
    EXPECT_EQ(speed, 25);
    tweakables_close(tw);
    EXPECT_EQ(count_in_saved("(int speed (= 25) (min 0) (max 100))"), 1u) << saved();
    EXPECT_EQ(count_in_saved("(float speed (= 8.000000) (min 0.000000) (max 10.000000) (overload fast))"), 1u)
        << saved();
}

// Text held in memory loads into a context that saves nothing; text that
// does not load gives the reason instead of ending the program.
TEST_F(TweakablesTest, TextLoadsWithoutAFile) {
    char why[256] = "";
    Tweakables* tw = tweakables_parse(SAVED, why, sizeof why);
    ASSERT_NE(tw, nullptr) << why;
    EXPECT_EQ(tw->vars.size, 5u);
    char* text = tweakables_serialize(tw);
    EXPECT_NE(std::string(text).find("overload fast"), std::string::npos) << text;
    MEM_FREE(text);
    tweakables_close(tw);
    EXPECT_FALSE(std::ifstream(user_path("tw.mml")).good());
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"(tweakables _ (group g (float a", "Unexpected literal in the end"},
        {"(tweakables _ (grp g))", "\"grp\" where a group should be"},
        {"(tweakables _ (group g (int a (= 1) (min 2))))", "record a lacks its min or max"},
        // A value that is not of its type would load as 0 and be saved so.
        {"(tweakables _ (group g (float speed (= fast) (min 0) (max 9))))", "record speed: \"fast\" is not a number"},
        {"(tweakables _ (group g (int n (= 2) (min 0) (max many))))", "record n: \"many\" is not a number"},
        {"(tweakables _ (group g (bool on (= yes))))", "record on: \"yes\" is not true or false"},
        // An int the variable cannot hold would load cut to 32 bits.
        {"(tweakables _ (group g (int n (= 99999999999) (min 0) (max 9))))",
         "record n: 99999999999 is outside the int range -2147483648 to 2147483647"},
        {"(tweakables _ (group g (int n (= 0) (min -2147483649) (max 9))))", "record n: -2147483649 is outside"},
        {"(tweakables _ (group g (int n (= 1) (min 0) (max 99999999999999999999))))", "is outside the int range"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tweakables_parse(c.text, why, sizeof why), nullptr) << c.text;
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
}

// A group named twice in the file is one group: its later records are
// found, and it is saved once.
TEST_F(TweakablesTest, AGroupNamedAgainIsOneGroup) {
    put("tw.mml",
        "(tweakables _ (group a (int x (= 1) (min 0) (max 9))) (group b (int y (= 2) (min 0) (max 9)))"
        " (group a (int z (= 3) (min 0) (max 9))))");
    Tweakables* tw = open();
    int32_t z = 0;
    tweakables_group(tw, "a");
    tweakables_int(tw, "z", &z, 0, 9);
    EXPECT_EQ(z, 3);
    EXPECT_EQ(tw->vars.size, 3u);
    tweakables_close(tw);
    EXPECT_EQ(count_in_saved("(group a"), 1u) << saved();
    EXPECT_EQ(count_in_saved("(int z"), 1u) << saved();
}

// Records are found through the context's index whatever the order of the
// file: groups named again, overloads, and names that run into each other
// when joined ("a" + "bc" and "ab" + "c").
TEST_F(TweakablesTest, EveryRecordIsFoundByGroupNameAndOverload) {
    std::string text = "(tweakables _";
    for (int round = 0; round < 3; ++round)
        for (const char* g : {"a", "ab", "b"}) {
            text += std::string(" (group ") + g;
            for (int i = 0; i < 50; ++i) {
                std::string n = (i % 2 ? "c" : "bc") + std::to_string(round * 50 + i);
                text += " (int " + n + " (= " + std::to_string(i) + ") (min 0) (max 99))";
                if (i % 5 == 0) text += " (int " + n + " (= 77) (min 0) (max 99) (overload fast))";
            }
            text += ")";
        }
    text += ")";
    char why[256] = "";
    Tweakables* tw = tweakables_parse(text.c_str(), why, sizeof why);
    ASSERT_NE(tw, nullptr) << why;
    EXPECT_EQ(tw->vars.size, 3u * 3 * 60);
    for (uint32_t i = 0; i < tw->vars.size; ++i) {
        const TwVar* v = static_cast<const TwVar*>(darray_get(&tw->vars, i));
        EXPECT_EQ(tweakables_find(tw, v->group, v->name, v->overload), v) << v->group << " " << v->name;
        if (i > 0) {
            EXPECT_FALSE(strcmp(v->group, static_cast<const TwVar*>(darray_get(&tw->vars, i - 1))->group) < 0);
        }
    }
    EXPECT_EQ(tweakables_find(tw, "a", "bc0", "fast")->value.i, 77);
    EXPECT_EQ(tweakables_find(tw, "ab", "c1", nullptr)->value.i, 1);
    EXPECT_EQ(tweakables_find(tw, "a", "bc1", nullptr), nullptr);  // "ab" + "c1"
    EXPECT_EQ(tweakables_find(tw, "a", "c1", "fast"), nullptr);
    // A variable registered later joins its group's run and is found.
    int32_t x = 5;
    tweakables_group(tw, "a");
    tweakables_int(tw, "new", &x, 0, 9);
    EXPECT_NE(tweakables_find(tw, "a", "new", nullptr), nullptr);
    EXPECT_EQ(tweakables_find(tw, "b", "c149", nullptr)->value.i, 49);
    tweakables_close(tw);
}
