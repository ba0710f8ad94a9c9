/*
 * Loads small animation descriptions from a temporary folder and checks which frame an instance
 * shows at a given time, how sequences chain, which pointers count as live instances, and which
 * inputs end the program. Each test writes its text as a.mml and has anim_init read it; instances
 * are then made with anim_new_at and asked through anim_frame. The tests pass in every time
 * themselves, so no result depends on a clock. Fatal errors run in a child process through
 * EXPECT_EXIT, which leaves the state of the test process as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/files.h"
#include "gfx/anim.h"
#include "content_test_util.h"
#include "test_support.h"

namespace {

using content_test::lit;

struct AnimFiles : test_support::TempFolders {
    // Also runs after a test that has already called anim_close, and after one whose anim_init
    // calls all happened in child processes, so closing with nothing open has to be accepted.
    void TearDown() override {
        anim_close();
        TempFolders::TearDown();
    }
    void load(const std::string& text) {
        put("a.mml", text);
        anim_init("a.mml");
    }
};

// At 10 fps each frame lasts 0.1 s. Some sequences carry an edge case: jump separates its frames
// with a tab, odd has a comma and a word that is no number, wrap has values beyond one byte, and
// ping and pong play each other without end.
const char* const HERO =
    "(anims _\n"
    "  (anim hero\n"
    "    (fps 10)\n"
    "    (start_seq idle)\n"
    "    (seq idle (frames \"1 2 3\") (on_finish loop))\n"
    "    (seq land (frames \"4 5\") (on_finish stop))\n"
    "    (seq jump (frames \"20\t21\") (on_finish play.fly))\n"
    "    (seq fly (frames \"7 8\") (on_finish loop))\n"
    "    (seq odd (frames \"1, 2 x 3\") (on_finish stop))\n"
    "    (seq wrap (frames \"300 256 255\") (on_finish stop))\n"
    "    (seq ping (frames \"1 2\") (on_finish play.pong))\n"
    "    (seq pong (frames \"3\") (on_finish play.ping))))\n";

}  // namespace

// The expected frames fit the index nearest(t * 10 - 0.5). For idle at 0.26 that is nearest(2.1) =
// 2, so frame 3; at 0.31 it is 3, which loops round to index 0, frame 1. A stop sequence stays on
// its last frame. In wrap the numbers are kept modulo 256: 300 becomes 44 and 256 becomes 0.
TEST_F(AnimFiles, FramesAtTimes) {
    load(HERO);
    Anim* a = anim_new_at("hero", 0.0f);
    struct {
        const char* seq;
        float t;
        uint32_t frame;
    } cases[] = {
        {"idle", 0.0f, 1},  {"idle", 0.26f, 3}, {"idle", 0.31f, 1}, {"idle", 10.05f, 2},
        {"land", 0.1f, 4},  // i = nearest(0.5), ties to even: 0
        {"land", 0.12f, 5}, {"land", 50.0f, 5},
        {"odd", 0.0f, 1},   {"odd", 0.12f, 2}, {"odd", 5.0f, 2},  // parsing stopped at x
        {"wrap", 0.0f, 44}, {"wrap", 0.12f, 0}, {"wrap", 0.2f, 255},
        {"idle", -3.0f, 1},  // before the start: the first frame
    };
    // One instance serves all cases, because anim_play_at sets both the sequence and its start
    // time anew.
    for (auto& c : cases) {
        anim_play_at(a, c.seq, 0.0f);
        EXPECT_EQ(anim_frame(a, c.t), c.frame) << c.seq << " at " << c.t;
    }
    anim_del(a);
}

TEST_F(AnimFiles, PlayChainsFollowElapsedTime) {
    load(HERO);
    Anim* a = anim_new_at("hero", 0.0f);
    anim_play_at(a, "jump", 0.0f);
    EXPECT_EQ(anim_frame(a, 0.05f), 20u);
    EXPECT_EQ(anim_frame(a, 0.15f), 21u);
    // Past the end of jump: the instance moves on to fly, its start time
    // advanced by jump's 2 frames at 10 fps.
    EXPECT_EQ(anim_frame(a, 0.25f), 7u);
    EXPECT_FLOAT_EQ(a->start_time, 0.2f);
    EXPECT_EQ(a->seq->frames[0], 7);
    // Counted from the new start at 0.2, 0.11 s have passed, which is the second frame of fly.
    EXPECT_EQ(anim_frame(a, 0.31f), 8u);
    // A cycle of play sequences far in the future still ends: ping (1 2)
    // and pong (3) repeat every 0.3 s.
    anim_play_at(a, "ping", 0.0f);
    EXPECT_EQ(anim_frame(a, 0.25f), 3u);
    // A float near 100000 moves in steps of 1/128 s and the turn is not a whole number of those,
    // so only membership in the cycle is checked, not the exact frame.
    uint32_t f = anim_frame(a, 100000.05f);
    EXPECT_TRUE(f == 1 || f == 2 || f == 3) << f;
    // Half-way through frame k of the ping-pong turn (1 2 | 3) the frame is
    // 1, 2, 3 for k mod 3 = 0, 1, 2: asked once from the start, and asked
    // frame by frame as a game does, including after more sequences than
    // the animation has, where whole turns are skipped at once.
    const uint32_t turn[] = {1, 2, 3};
    // HERO has 8 sequences, and 8 steps of ping and pong cover 4 turns or 12 frames, so 13 to 17
    // lie just past that count. For k = 14 the time is 1.45 s; 4 turns take 1.2 s, and the
    // remaining 0.25 s falls in pong, frame 3. The half frame keeps rounding away from frame
    // borders.
    for (uint32_t k : {0u, 1u, 2u, 5u, 13u, 14u, 15u, 16u, 17u, 28u, 29u, 30u, 100u, 301u}) {
        anim_play_at(a, "ping", 0.0f);
        EXPECT_EQ(anim_frame(a, ((float)k + 0.5f) / 10.0f), turn[k % 3]) << "frame " << k << " from the start";
    }
    anim_play_at(a, "ping", 0.0f);
    // No restart between calls, so the start time is carried through 79 sequence changes by the
    // last frame, and rounding errors that add up would show here.
    for (uint32_t k = 0; k < 120; ++k)
        EXPECT_EQ(anim_frame(a, ((float)k + 0.5f) / 10.0f), turn[k % 3]) << "frame " << k << " step by step";
    anim_del(a);
}

TEST_F(AnimFiles, InstancesAreCheckedHandles) {
    load(HERO);
    Anim* a = anim_new_at("hero", 1.0f);
    Anim* b = anim_new_at("hero", 2.0f);
    EXPECT_TRUE(anim_is_live(a));
    EXPECT_TRUE(anim_is_live(b));
    int local = 0;
    // Neither this address nor a deleted instance may be read through, so the answer has to come
    // from what the module knows about its own instances.
    EXPECT_FALSE(anim_is_live(&local));
    EXPECT_FALSE(anim_is_live(nullptr));
    anim_del(a);
    EXPECT_FALSE(anim_is_live(a));
    EXPECT_TRUE(anim_is_live(b));
    EXPECT_EQ(b->seq, b->desc->start);
    EXPECT_FLOAT_EQ(b->start_time, 2.0f);
    // b was never deleted; closing the module ends it too.
    anim_close();
    EXPECT_FALSE(anim_is_live(b));
}

TEST_F(AnimFiles, DescriptionErrorsAreFatal) {
    struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"(anims _ (a x (fps 10)", "Unable to parse anim desc a.mml"},
        {"(animations _ (a x (fps 10)))", "Invalid anim desc a.mml"},
        {"(anims _ (a x (fps 1) (start_seq s) (seq s (frames 1) (on_finish loop)))"
         " (a x (fps 1) (start_seq s) (seq s (frames 1) (on_finish loop))))",
         "Anim x already exists."},
        {"(anims _ (a x (fps 1) (start_seq s) (seq s (frames 1) (on_finish loop)) (seq s (frames 2) (on_finish loop))))",
         "Seq x$s already exists."},
        {"(anims _ (a x (fps 1) (start_seq t) (seq s (frames 1) (on_finish loop))))", "No such seq t to start in"},
        {"(anims _ (a x (fps 1) (start_seq s) (seq s (frames 1) (on_finish play.u))))", "No such seq u to play"},
        {"(anims _ (a x (start_seq s) (seq s (frames 1) (on_finish loop))))", "Anim x in a.mml has no fps"},
        {"(anims _ (a x (fps 0) (start_seq s) (seq s (frames 1) (on_finish loop))))", "Anim x in a.mml has no fps"},
        {"(anims _ (a x (fps 5) (seq s (frames 1) (on_finish loop))))", "Anim x in a.mml has no start_seq"},
        {"(anims _ (a x (fps 5) (start_seq s) (seq s (on_finish loop))))", "Seq x$s has no frames"},
        {"(anims _ (a x (fps 5) (start_seq s) (seq s (frames \"x 1\") (on_finish loop))))", "Seq x$s has no frames"},
        {"(anims _ (a x (fps 5) (start_seq s) (seq s (frames 1))))", "Seq x$s has no on_finish"},
        {"(anims _ (a x (fps 5) (start_seq s) (seq s (frames 1) (on_finish bounce))))",
         "Seq x$s has an unknown on_finish 'bounce'"},
    };
    for (auto& c : cases) {
        put("a.mml", c.text);
        // Every case starts afresh, since the child process takes its loaded state with it. The
        // message goes through lit because it holds regex characters: unescaped, the $ in x$s
        // would mean the end of the line.
        EXPECT_EXIT(anim_init("a.mml"), testing::ExitedWithCode(1), lit(c.message)) << c.text;
    }
}

TEST_F(AnimFiles, UnknownNamesAreFatal) {
    load(HERO);
    EXPECT_EXIT(anim_new_at("villain", 0.0f), testing::ExitedWithCode(1), lit("Anim villain does not exist"));
    // A sequence key is not an animation.
    EXPECT_EXIT(anim_new_at("hero$idle", 0.0f), testing::ExitedWithCode(1), lit("Anim hero$idle does not exist"));
    Anim* a = anim_new_at("hero", 0.0f);
    EXPECT_EXIT(anim_play_at(a, "swim", 0.0f), testing::ExitedWithCode(1), lit("Anim hero has no seq swim"));
    std::string long_name(300, 's');
    // The pattern asks for at least one s and not for all 300, so a message that cuts the long
    // name still matches.
    EXPECT_EXIT(anim_play_at(a, long_name.c_str(), 0.0f), testing::ExitedWithCode(1), "has no seq s+");
    anim_del(a);
}
