// The key and button states frame by frame, with the events fed from a
// recording in place of the window: a press shows as down in the frame
// after the pump that took it, a release as up, and a tap inside one pump
// is held for its frame and released in the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async.h"
#include "platform/system.h"
#include "test_support.h"

namespace {

// pressed / down / up of the key z (the a key), 'q', the primary button and
// the wheel, as one string.
std::string states() {
    auto f = [](bool p, bool d, bool u) { return std::string(p ? "P" : "-") + (d ? "D" : "-") + (u ? "U" : "-"); };
    return f(key_pressed(KEY_A), key_down(KEY_A), key_up(KEY_A)) + " " + f(char_pressed('q'), char_down('q'), char_up('q')) +
           " " + f(mouse_pressed(MBTN_PRIMARY), mouse_down(MBTN_PRIMARY), mouse_up(MBTN_PRIMARY)) + " " +
           f(mouse_pressed(MBTN_WHEELUP), mouse_down(MBTN_WHEELUP), mouse_up(MBTN_WHEELUP));
}

struct InputState : test_support::TempFolders {
    void SetUp() override {
        TempFolders::SetUp();
        async_init();  // each update runs the due timed tasks
    }
    void TearDown() override {
        system_run_close();
        async_close();
        TempFolders::TearDown();
    }
    // Replays the recording and gives the states after each update, with
    // whether the update went on ("" or "quit").
    std::vector<std::string> play(const std::string& recording, uint32_t frames) {
        put("in.rec", recording);
        system_run_close();
        system_set_frame_limit(frames);
        system_replay("in.rec");
        std::vector<std::string> out;
        for (uint32_t f = 1; f <= frames; ++f) {
            bool going = system_update();
            out.push_back(states() + (going || f == frames ? "" : " quit"));
        }
        return out;
    }
};

}  // namespace

TEST_F(InputState, PressesAndReleasesShowInTheFramesOfTheirPumps) {
    std::vector<std::string> want = {
        "--- --- --- ---",
        // Taps inside one pump: held for that frame, released in the next.
        "PD- --- PD- PD-",
        "--U --- --U --U",
        "--- --- --- ---",
        // Presses held over frames, released in later pumps.
        "--- PD- PD- ---",
        "--- P-- P-- ---",
        "--- --U P-- ---",
        "PD- --- --U ---",
        // Released and pressed again inside one pump: still held, not new.
        "P-- --- --- ---",
        "--U --- --- ---",
    };
    EXPECT_EQ(play("2 key down z\n2 key up z\n2 button down 1\n2 button up 1\n2 wheel up\n"
                   "5 key down q\n5 button down 1\n7 key up q\n8 button up 1\n8 key down z\n"
                   "9 key up z\n9 key down z\n10 key up z\n",
                   10),
              want);
}

TEST_F(InputState, AQuitLeavesKeysForTheNextPump) {
    // Buttons settle at once; keys pressed before the quit show, as new,
    // after the next pump (which ends the same frame again); the events
    // of the following frame come after that.
    std::vector<std::string> want = {"--- --- --- ---", "--- --- PD- --- quit", "PD- --- P-- ---", "P-- PD- P-- ---"};
    EXPECT_EQ(play("2 key down z\n2 button down 1\n2 quit\n3 key down q\n", 4), want);
}
