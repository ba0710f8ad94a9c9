/*
 * Checks sprite sheet descriptions from text to lookup: parsing, sizes and pivots, the rectangle
 * of an animation frame, and the message each kind of bad input ends with. Tests that read a
 * description write it to a temporary resource folder and pass its name to `sprsheet_init`, after
 * which entries are looked up by name in one shared sheet. The frame layout tests need no files,
 * because they fill in a SpriteEntry by hand. Fatal cases run in a death test's child, so the
 * parent's sheet and entries stay as they were.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/files.h"
#include "gfx/sprsheet.h"
#include "content_test_util.h"
#include "test_support.h"

namespace {

using content_test::lit;

// A resource folder for description files.
struct SheetFiles : test_support::TempFolders {
    // The sheet is closed before the base class clears up its folders. This also runs after tests
    // whose `sprsheet_init` calls all happened in child processes, so closing must work with no
    // sheet open.
    void TearDown() override {
        sprsheet_close();
        TempFolders::TearDown();
    }
};

}  // namespace

TEST_F(SheetFiles, EntriesSizesAndPivots) {
    put("s.mml",
          "(sprsheet _\n"
          "  (img hero (tex hero.png) (src 0,0,32,16) (cntr 4,4))\n"
          "  (scale 2)\n"
          "  (img coin (tex items.png) (src 10,20,20,40) (cntr 15,-1))\n"
          "  (img bare (tex items.png))\n"
          "  (img nopivot (tex items.png) (src 0,0,8,8) (cntr -1,-3))\n"
          "  (anim walk (tex hero.png) (src 0,16,16,32) (frames 10) (offset 16,0) (grid 4,3))\n"
          "  (img hero (tex other.png) (src 0,0,1,1))\n"
          "  (unknown whatever))\n");
    sprsheet_init("s.mml");
    // Five img entries and one anim. The second "hero" keeps an entry of its own although lookup
    // by name never reaches it, and the unknown element is skipped without an error.
    EXPECT_EQ(sprsheet_count(), 6u);
    // The pivot offset uses the scale in force when the img was read (1.0),
    // sizes use the final scale (2.0).
    const SpriteEntry* hero = sprsheet_entry(sprsheet_get_handle("hero"));
    EXPECT_STREQ(hero->tex_file, "hero.png");  // the first of two alike names
    // The offset runs from the pivot to the middle of the source: 16 - 4 = 12 across and 8 - 4 = 4
    // down, at scale 1.
    EXPECT_FLOAT_EQ(hero->centre_offset.x, 12.0f);
    EXPECT_FLOAT_EQ(hero->centre_offset.y, 4.0f);
    Vec2 size = sprsheet_get_size("hero");
    // The source is 32 by 16, doubled by the final scale even though the img stands before the
    // scale element.
    EXPECT_FLOAT_EQ(size.x, 64.0f);
    EXPECT_FLOAT_EQ(size.y, 32.0f);
    // A pivot negative in one coordinate only still counts.
    const SpriteEntry* coin = sprsheet_entry(sprsheet_get_handle("coin"));
    // The pivot is given in texture coordinates, not relative to the source: the source's middle
    // is (10 + 20) / 2 = 15, and 15 - 15 = 0.
    EXPECT_FLOAT_EQ(coin->centre_offset.x, 0.0f);
    EXPECT_FLOAT_EQ(coin->centre_offset.y, 62.0f);  // (30 - (-1)) * 2
    const SpriteEntry* bare = sprsheet_entry(sprsheet_get_handle("bare"));
    // Without a src the rectangle stays empty here, since looking up an entry doesn't load its
    // texture.
    EXPECT_EQ(bare->source.right, 0.0f);
    // One frame is what marks an entry as a plain sprite; the animation calls refuse such entries.
    EXPECT_EQ(bare->frames, 1u);
    const SpriteEntry* np = sprsheet_entry(sprsheet_get_handle("nopivot"));
    // Negative in both coordinates means no pivot. Taken as a real pivot, it would give (4 - (-1))
    // * 2 = 10.
    EXPECT_EQ(np->centre_offset.x, 0.0f);
    EXPECT_EQ(sprsheet_get_anim_frames("walk"), 10u);
    // The size is that of one 16 by 16 frame at scale 2, not of the whole strip.
    Vec2 fs = sprsheet_get_size("walk");
    EXPECT_FLOAT_EQ(fs.x, 32.0f);
    EXPECT_FALSE(hero->loaded);  // nothing is loaded until used
}

TEST(SprsheetFrames, GridAndOffsetLayouts) {
    SpriteEntry grid{};
    grid.tex_file = "t.png";
    grid.source = {0, 16, 16, 32};
    grid.frames = 10;
    grid.grid_columns = 4;
    grid.grid_rows = 3;
    // With 4 columns, frame 9 is 2 * 4 + 1. Left is 0 + 1 * 16 = 16, and top is 16 + 2 * 16 = 48,
    // as the grid starts at the source's own top.
    Rect r = sprsheet_frame_rect(&grid, 9);  // row 2, column 1
    EXPECT_FLOAT_EQ(r.left, 16.0f);
    EXPECT_FLOAT_EQ(r.top, 48.0f);
    EXPECT_FLOAT_EQ(r.right, 32.0f);
    EXPECT_FLOAT_EQ(r.bottom, 64.0f);

    SpriteEntry row{};
    row.tex_file = "t.png";
    row.source = {0, 0, 32, 32};
    row.frames = 12;
    row.frame_offset = {32, 0};
    row.tex_size = {256, 256};  // 8 columns
    // 256 / 32 gives 8 frames in a row, so frame 9 wraps to row 1, column 1. The offset's y is 0,
    // so the step down is the frame's height of 32.
    r = sprsheet_frame_rect(&row, 9);
    EXPECT_FLOAT_EQ(r.left, 32.0f);
    EXPECT_FLOAT_EQ(r.top, 32.0f);
    // A grid whose rows are 0 is not used.
    row.grid_columns = 3;
    // The offset layout puts frame 3 at 3 * 32 = 96. A grid of 3 columns would have wrapped it to
    // left 0.
    r = sprsheet_frame_rect(&row, 3);
    EXPECT_FLOAT_EQ(r.left, 96.0f);
}

TEST(SprsheetFramesDeathTest, BadFramesAndLayouts) {
    SpriteEntry e{};
    e.tex_file = "strip.png";
    // Only 256 - 250 = 6 pixels are left for a 32-pixel step, so not even one column fits.
    e.source = {250, 0, 282, 32};
    e.frames = 4;
    e.frame_offset = {32, 0};
    e.tex_size = {256, 256};
    EXPECT_EXIT(sprsheet_frame_rect(&e, 0), testing::ExitedWithCode(1), "Anim in texture strip.png has a really weird size/place");
    e.frame_offset = {0, 5};  // nothing to divide the width by
    // Moves the source back to the texture's edge, so that the zero step alone causes the next
    // failure.
    e.source.left = 0;
    EXPECT_EXIT(sprsheet_frame_rect(&e, 0), testing::ExitedWithCode(1), "really weird size/place");
    e.frame_offset = {32, 0};
    // Frames count from 0, so with 4 of them the last is 3.
    EXPECT_EXIT(sprsheet_frame_rect(&e, 4), testing::ExitedWithCode(1), "Trying to get 4 frame out of 4");
    e.frames = 1;
    // Frame 0 is in range, yet an entry with a single frame is refused as an animation.
    EXPECT_EXIT(sprsheet_frame_rect(&e, 0), testing::ExitedWithCode(1), "Anim is a sprite");
}

TEST_F(SheetFiles, DescriptionErrorsAreFatal) {
    std::string long_prefix(64, 'p');
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"(sprsheet _ (img a (tex a.png)", "Unable to parse sprsheet desc d.mml"},
        {"(sheet _ (img a (tex a.png)))", "Invalid sprsheet desc d.mml"},
        {"(sprsheet _ (img a (src 0,0,1,1)))", "No 'tex' field in sprsheet img a"},
        {"(sprsheet _ (anim w))", "No 'tex' field in sprsheet img w"},
        {"(sprsheet _ (anim w (frames 3) (offset 4,0)))", "No 'tex' field in sprsheet img w"},
        {"(sprsheet _ (anim w (tex t.png) (frames 3)))", "No 'offset' field in sprsheet anim w"},
        {"(sprsheet _ (anim w (tex t.png) (offset 0,0) (frames 3)))", "No 'offset' field in sprsheet anim w"},
        {"(sprsheet _ (anim w (tex t.png) (offset 8,0)))", "No/wrong 'frames' field in sprsheet anim w"},
        {"(sprsheet _ (anim w (tex t.png) (offset 8,0) (frames 1)))", "No/wrong 'frames' field in sprsheet anim w"},
        {"(sprsheet _ (img a (tex a.png)) (preload \",,, b,a\"))", "Item  b in preload list is undefined!"},
        {"(sprsheet _ (img a (tex a.png)) (preload c))", "Item c in preload list is undefined!"},
    };
    // An animation that lacks everything is reported for its texture first. An offset of 0,0
    // counts as none, and a single frame is too few for an animation. The preload list is split at
    // commas with empty items skipped, but blanks are kept, so " b" shows up with two spaces
    // before it in the message.
    for (auto& c : cases) {
        put("d.mml", c.text);
        EXPECT_EXIT(sprsheet_init("d.mml"), testing::ExitedWithCode(1), lit(c.message)) << c.text;
    }
    put("d.mml", "(sprsheet _ (prefix " + long_prefix + ") (img a (tex a.png)))");
    // The prefix has 64 characters, one more than allowed.
    EXPECT_EXIT(sprsheet_init("d.mml"), testing::ExitedWithCode(1), lit("is longer than 63 characters"));
    // A prefix of 63 characters fits, but with the texture name the path
    // must still fit 127 characters.
    put("d.mml", "(sprsheet _ (prefix " + std::string(63, 'p') + ") (img a (tex " + std::string(65, 't') +
                       ")) (preload a))");
    // The prefix and the texture name each pass on their own, but together they have at least 63 +
    // 65 = 128 characters. Preloading the sprite makes init need the joined path at once.
    EXPECT_EXIT(sprsheet_init("d.mml"), testing::ExitedWithCode(1), lit("is longer than 127 characters"));
}

TEST_F(SheetFiles, LookupErrorsAreFatal) {
    put("d.mml",
          "(sprsheet _ (img a (tex a.png) (src 0,0,4,4)) (anim w (tex t.png) (offset 8,0) (frames 3)))");
    // Runs in the parent, so this one sheet serves all the failing lookups below.
    sprsheet_init("d.mml");
    EXPECT_EXIT(sprsheet_get_handle("nope"), testing::ExitedWithCode(1), lit("Sprite nope does not exist"));
    TexHandle t;
    Rect r;
    // Sprites and animations share one set of names but not their getters: each getter refuses the
    // other kind.
    EXPECT_EXIT(sprsheet_get("w", &t, &r), testing::ExitedWithCode(1), lit("Sprite is an animation"));
    EXPECT_EXIT(sprsheet_get_anim_frames("a"), testing::ExitedWithCode(1), lit("Anim is a sprite"));
    EXPECT_EXIT(sprsheet_get_anim("a", 0, &t, &r), testing::ExitedWithCode(1), lit("Anim is a sprite"));
}

TEST_F(SheetFiles, LongNamesAreKeptWholeOrRefusedNamingTheDescription) {
    const std::string l(1100, 'n');
    struct {
        std::string text, message;
    } cases[] = {
        {"(sprsheet _ (prefix " + l + ") (img a (tex a.png)))",
         "Prefix in sprsheet desc d.mml is longer than 63 characters: nnnnnnnn"},
        {"(sprsheet _ (img a (tex " + l + ")))", "Sprite sheet texture path in d.mml is longer than 127 characters: nnnnnnnn"},
    };
    for (auto& c : cases) {
        put("d.mml", c.text);
        // The pattern only has to match part of the output, so eight letters are enough to show
        // that the message quotes the long name.
        EXPECT_EXIT(sprsheet_init("d.mml"), testing::ExitedWithCode(1), lit(c.message)) << c.message;
    }
    // A sprite name of any length is its whole name.
    put("d.mml", "(sprsheet _ (img " + l + " (tex a.png) (src 0,0,4,2)) (img " + l + "x (tex a.png) (src 0,0,8,8)))");
    // The text goes straight to the parser without `sprsheet_init`, and the lookups below read the
    // entries it left.
    ASSERT_TRUE(sprsheet_parse(test_support::slurp(res_path("d.mml")).c_str(), "d.mml", nullptr, 0));
    EXPECT_EQ(sprsheet_get_size(l.c_str()).x, 4.0f);
    // The names differ only in their last character. If names were cut short, both would look
    // alike and the first entry would win, giving 4 instead of 8.
    EXPECT_EQ(sprsheet_get_size((l + "x").c_str()).x, 8.0f);
}
