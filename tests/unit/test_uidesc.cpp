/*
 * Checks the loader that turns a text description of a user interface into named elements holding
 * a vec2, a rect, a sprite and child elements. Tests feed it text, then look elements up and
 * compare both their flags and their values. The loaded description is global state shared by the
 * lookups, replaced by the next load and closed by the fixture after each test. Problems fall into
 * two groups: unresolved names and missing arguments log a warning and give zeros, while syntax
 * errors and missing sprites end the program or, through uidesc_parse, return a reason.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/memtrack.h"
#include "content_test_util.h"
#include "game/uidesc.h"
#include "gfx/sprsheet.h"
#include "test_support.h"

namespace {

using content_test::lit;

const Rect SCREEN{0, 0, 640, 480};

struct UiDescTest : test_support::TempFolders {
    // Closes the description and the sprite sheet even when a test stopped early, so no global
    // state reaches the next test. The base class goes last because it removes the folders.
    void TearDown() override {
        uidesc_close();
        sprsheet_close();
        TempFolders::TearDown();
    }
    // Loads text and returns what was logged on standard error.
    static std::string load(const std::string& text) {
        // The capture is ended before returning, since googletest allows only one capture of
        // standard error at a time.
        testing::internal::CaptureStderr();
        uidesc_init_from_string(text.c_str(), SCREEN);
        return testing::internal::GetCapturedStderr();
    }
    // One sprite of 32 x 16 at scale 2, so spr_size gives 64 x 32. A failed assertion leaves only
    // this helper, not the calling test.
    static void sheet() {
        char err[256];
        ASSERT_TRUE(sprsheet_parse("(sprsheet _ (img hero (tex hero.png) (src 0,0,32,16)) (scale 2))", "s.mml", err,
                                   sizeof err))
            << err;
    }
};

// Reports a missing element but still returns null, so callers check the pointer before reading
// through it.
const UiElement* get(const char* name) {
    const UiElement* e = uidesc_get(name);
    EXPECT_NE(e, nullptr) << name;
    return e;
}

// Nested elements cannot be found with uidesc_get, so callers pass them as e, and name then only
// labels the failure. The flag is checked as well because a zero value alone does not show that a
// vec2 was set.
void expect_vec2(const char* name, Vec2 want, const UiElement* e = nullptr) {
    if (!e) e = get(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_TRUE(e->flags & UI_HAS_VEC2) << name;
    EXPECT_FLOAT_EQ(e->vec2.x, want.x) << name;
    EXPECT_FLOAT_EQ(e->vec2.y, want.y) << name;
}

void expect_rect(const char* name, Rect want, const UiElement* e = nullptr) {
    if (!e) e = get(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_TRUE(e->flags & UI_HAS_RECT) << name;
    EXPECT_FLOAT_EQ(e->rect.left, want.left) << name;
    EXPECT_FLOAT_EQ(e->rect.top, want.top) << name;
    EXPECT_FLOAT_EQ(e->rect.right, want.right) << name;
    EXPECT_FLOAT_EQ(e->rect.bottom, want.bottom) << name;
}

}  // namespace

TEST_F(UiDescTest, EveryExpressionKind) {
    sheet();
    std::string log = load(
        "(ui _\n"
        "  (el whole (get_rect screen))\n"
        "  (el box (rect 1,2,3,4) (vec2 9,9) (tr _ (rect 1,2,3,4)))\n"  // a later vec2 replaces the first
        "  (el moved (radd _ (rect 0,0,10,10) (vec2 5,5) (add _ (vec2 1,0) (vec2 0,1))))\n"
        "  (el average (avg _ (vec2 0,0) (vec2 10,20)))\n"
        "  (el diff (sub _ (vec2 0,0) (vec2 10,20) (vec2 1,1)))\n"
        "  (el sum (add _ (vec2 1,2) (get_vec2 diff)))\n"
        "  (el centre (middle _ (rect 0,0,10,20)))\n"
        "  (el tl (tl _ (get_rect box))) (el bl (bl _ (get_rect box))) (el br (br _ (get_rect box)))\n"
        "  (el onlyx (x _ (vec2 3,4))) (el onlyy (y _ (vec2 3,4)))\n"
        "  (el hero (spr hero) (spr_size hero) (colour ignored))\n"
        "  (el panel (rect 100,100,200,200)\n"
        "    (def a (rect 1,1,2,2))\n"
        "    (def b (radd _ (get_rect a) (vec2 1,0))\n"  // its parent's earlier child
        "      (def c (vec2 7,7))\n"
        "      (tl _ (get_rect a)))\n"
        "    (def a (rect 5,5,5,5)))\n"
        "  (el whole (rect 9,9,9,9)))\n");
    // An empty log also shows that the unknown colour entry is skipped without a warning.
    EXPECT_EQ(log, "");
    expect_rect("whole", SCREEN);  // a repeated top-level name keeps its first element
    expect_rect("box", {1, 2, 3, 4});
    // The top right corner of 1,2,3,4 is (right, top), so (3, 2).
    expect_vec2("box", {3, 2});
    // The nested add gives (1, 1); with (5, 5) the rect moves by (6, 6).
    expect_rect("moved", {6, 6, 16, 16});
    expect_vec2("average", {5, 10});
    // The later arguments are subtracted from the first: 0 - 10 - 1 = -11 and 0 - 20 - 1 = -21.
    // The sum below adds (1, 2) to that result, giving (-10, -19).
    expect_vec2("diff", {-11, -21});
    expect_vec2("sum", {-10, -19});
    expect_vec2("centre", {5, 10});
    expect_vec2("tl", {1, 2});
    expect_vec2("bl", {1, 4});
    expect_vec2("br", {3, 4});
    expect_vec2("onlyx", {3, 0});
    expect_vec2("onlyy", {0, 4});
    const UiElement* hero = get("hero");
    ASSERT_NE(hero, nullptr);
    // Compares the whole flag set, so a stray rect flag would fail too.
    EXPECT_EQ(hero->flags, UI_HAS_SPRITE | UI_HAS_VEC2);
    EXPECT_EQ(hero->sprite, sprsheet_get_handle("hero"));
    expect_vec2("hero", {64, 32});

    const UiElement* panel = get("panel");
    ASSERT_NE(panel, nullptr);
    // Both children named a are kept, but a lookup by name gives the first.
    ASSERT_EQ(panel->children.size, 3u);
    const UiElement* a = uidesc_child(panel, "a");
    expect_rect("a", {1, 1, 2, 2}, a);  // the first child of the name
    const UiElement* b = uidesc_child(panel, "b");
    // While b is read, the name a resolves to its parent's child: 1,1,2,2 moved by (1, 0).
    expect_rect("b", {2, 1, 3, 2}, b);
    expect_vec2("b", {1, 1}, b);
    expect_vec2("c", {7, 7}, uidesc_child(b, "c"));
    // uidesc_child looks at an element's own children and does not climb to the parent the way
    // get_rect does inside an expression.
    EXPECT_EQ(uidesc_child(b, "a"), nullptr);
    EXPECT_EQ(uidesc_get("a"), nullptr);
    EXPECT_EQ(uidesc_get("nothing"), nullptr);
}

TEST_F(UiDescTest, UnresolvedNamesAndMissingArgumentsGiveZerosAndGoOn) {
    struct Case {
        const char* element;
        const char* warning;
    };
    // Names resolve in reading order, so an element defined further down, or one still being read,
    // counts as unknown. An element that exists but lacks the wanted kind of value is reported the
    // same way.
    const Case cases[] = {
        {"(el later (get_vec2 defined_after))", "WARNING: Unable to get_vec2 defined_after\n"},
        {"(el norect (get_rect has_only_vec2))", "WARNING: Unable to get_rect has_only_vec2\n"},
        {"(el self (rect 1,1,1,1) (def kid (get_rect self)))", "WARNING: Unable to get_rect self\n"},
        {"(el badr (radd _ (vec2 1,1) (vec2 2,2)))", "WARNING: Unable to eval rect function vec2\n"},
        {"(el badv (add _ (rect 1,1,1,1)))", "WARNING: Unable to eval vec2 function rect\n"},
        {"(el empty (avg _))", "WARNING: Unable to calculate sum/avg\n"},
        {"(el bare (middle _))", "WARNING: Unable to eval middle: it has no argument\n"},
        {"(el bare (tr _))", "WARNING: Unable to eval tr: it has no argument\n"},
        {"(el bare (x _))", "WARNING: Unable to eval x: it has no argument\n"},
        {"(el bare (radd _))", "WARNING: Unable to eval radd: it has no argument\n"},
    };
    for (const Case& c : cases) {
        std::string text = std::string("(ui _ (el has_only_vec2 (vec2 1,1)) ") + c.element +
                           " (el defined_after (vec2 4,4)) (el last (vec2 1,2)))";
        // The whole log is compared, so a second warning caused by the first would fail the case.
        EXPECT_EQ(load(text), c.warning) << c.element;
        expect_vec2("last", {1, 2});  // loading went on
    }
    // The values themselves are zeros.
    load("(ui _ (el a (get_vec2 b) (get_rect b)) (el b (vec2 1,1) (rect 1,1,1,1)) (el c (middle _) (radd _)))");
    expect_vec2("a", {0, 0});
    expect_rect("a", {0, 0, 0, 0});
    expect_vec2("c", {0, 0});
    expect_rect("c", {0, 0, 0, 0});
}

TEST_F(UiDescTest, LoadingAgainReplacesTheDescription) {
    // One close has to bring the block count back after two loads, which holds only if the second
    // load released the first description.
    size_t before = memtrack_count();
    load("(ui _ (el one (vec2 1,1) (def inner (rect 0,0,1,1))))");
    load("(ui _ (el two (vec2 2,2)))");
    EXPECT_EQ(uidesc_get("one"), nullptr);
    expect_vec2("two", {2, 2});
    // The screen element is made anew by each load from the rect passed in, though the text never
    // defines it.
    expect_rect("screen", SCREEN);
    uidesc_close();
    EXPECT_EQ(memtrack_count(), before);
    EXPECT_EQ(uidesc_get("screen"), nullptr);
}

TEST_F(UiDescTest, ParseErrorsAndMissingSpritesAreFatal) {
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test and
    // nothing it loads is left behind here.
    EXPECT_EXIT(uidesc_init_from_string("(ui _ (el a", SCREEN), testing::ExitedWithCode(1),
                lit("Unable to parse uidesc from string"));
    // One closing parenthesis is missing, so the file variant fails on syntax and names the file.
    put("layout.mml", "(ui _ (el a (vec2 1,1))");
    EXPECT_EXIT(uidesc_init("layout.mml", SCREEN), testing::ExitedWithCode(1), lit("Unable to parse uidesc layout.mml"));
    put("good.mml", "(ui _ (el a (vec2 1,1)))");
    uidesc_init("good.mml", SCREEN);
    expect_vec2("a", {1, 1});
    // A sprite with no sheet loaded, and one the sheet lacks.
    EXPECT_EXIT(uidesc_init_from_string("(ui _ (el a (spr hero)))", SCREEN), testing::ExitedWithCode(1),
                lit("Sprite hero does not exist"));
    sheet();
    EXPECT_EXIT(uidesc_init_from_string("(ui _ (el a (spr_size villain)))", SCREEN), testing::ExitedWithCode(1),
                lit("Sprite villain does not exist"));
}

// The reader on memory refuses, with the reason and nothing left open, what
// the loaders end the program for.
TEST_F(UiDescTest, ParseGivesTheReasonInsteadOfEnding) {
    sheet();
    // Counted after the sheet is loaded, so its blocks belong to the baseline and any difference
    // comes from a refused parse.
    size_t before = memtrack_count();
    char why[256];
    const struct {
        const char* text;
        const char* why;
    } refused[] = {
        {"(ui _ (el a", "Unexpected literal in the end"},
        {"(ui _ (el a (vec2 1,1) (def b (spr villain))))", "Sprite villain does not exist"},
        {"(ui _ (el a (spr_size villain) (spr hero)))", "Sprite villain does not exist"},
    };
    // The nested villain fails after its parent already has a vec2, so a half-built tree has to be
    // released as well. In the last case a valid sprite follows the bad one and must not hide the
    // failure.
    for (const auto& c : refused) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(uidesc_parse(c.text, SCREEN, why, sizeof why)) << c.text;
        testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        EXPECT_FALSE(uidesc_is_open());
        EXPECT_EQ(memtrack_count(), before);
    }
    // The same context accepts good text after the refusals and stays open; TearDown closes it.
    ASSERT_TRUE(uidesc_parse("(ui _ (el a (spr hero) (spr_size hero)))", SCREEN, why, sizeof why)) << why;
    expect_vec2("a", {64, 32});
    expect_rect("screen", SCREEN);
}
