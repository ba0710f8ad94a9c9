// Gamepads through the platform's real controller path: a virtual
// controller attached, pressed, moved and detached, seen frame by frame as
// scripts see it; and mapping databases with bad lines.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/async.h"
#include "platform/pads.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "test_support.h"

namespace {

// Drives SDL virtual joysticks and checks what the pad functions report after each
// system_update(), which stands for one frame. The fixture starts the pad layer for each test and
// registers a callback that logs connections and disconnections in g_calls, so their number and
// order can both be compared. The last test attaches no device and passes mapping text directly to
// the pad layer.
std::vector<std::string> g_calls;
void on_connect(uint32_t pad, bool connected) {
    g_calls.push_back(std::to_string(pad) + (connected ? " connected" : " gone"));
}

struct Pads : test_support::TempFolders {
    void SetUp() override {
        TempFolders::SetUp();
        async_init();
        time_set_frame_ms(0);
        // The log is a global that outlives the fixture, so entries from an earlier test must go
        // before the callback can add new ones.
        g_calls.clear();
        pads_set_callback(on_connect);
        ASSERT_TRUE(plat_pads_start()) << SDL_GetError();
    }
    void TearDown() override {
        pads_close();
        plat_stop();
        time_set_frame_ms(16);
        async_close();
        TempFolders::TearDown();
    }
    // pressed / down / released of a button of pad 1.
    static std::string a_state(uint32_t b = 0) {
        // One letter per query, in fixed order: a press reads "PD-" in its first frame, "P--"
        // while held, "--R" in the frame of release, then "---".
        return std::string(pad_pressed(1, b) ? "P" : "-") + (pad_down(1, b) ? "D" : "-") +
               (pad_released(1, b) ? "R" : "-");
    }
};

TEST_F(Pads, AVirtualControllerConnectsPressesMovesAndGoes) {
    int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                           SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    SDL_Joystick* joy = SDL_JoystickOpen(device);
    ASSERT_NE(joy, nullptr);
    system_update();
    EXPECT_EQ(pad_count(), 1u);
    ASSERT_TRUE(pad_connected(1));
    EXPECT_STREQ(pad_name(1), "Virtual Controller");
    EXPECT_EQ(g_calls, std::vector<std::string>{"1 connected"});
    EXPECT_EQ(a_state(), "---");

    SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTY, 3000);  // inside the dead zone
    system_update();
    EXPECT_EQ(a_state(), "PD-");
    EXPECT_FLOAT_EQ(pad_axis(1, 0), 1.0f);
    EXPECT_EQ(pad_axis(1, 1), 0.0f);
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, -16384);
    system_update();
    EXPECT_EQ(a_state(), "P--");
    // Half deflection, about 0.5. The travel beyond the dead zone is rescaled to 0..1, so the axis
    // starts from 0 at the zone's edge and still reaches 1 at full deflection; the sign is put
    // back afterwards.
    float raw = 16384.0f / 32767.0f;
    EXPECT_NEAR(pad_axis(1, 0), -(raw - PAD_DEADZONE) / (1 - PAD_DEADZONE), 1e-5);
    SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 0);
    system_update();
    EXPECT_EQ(a_state(), "--R");
    system_update();
    EXPECT_EQ(a_state(), "---");
    EXPECT_FALSE(pad_pressed(2, 0));  // no such pad: nothing pressed

    SDL_JoystickClose(joy);
    SDL_JoystickDetachVirtual(device);
    system_update();
    EXPECT_EQ(pad_count(), 0u);
    EXPECT_FALSE(pad_connected(1));
    EXPECT_EQ(pad_name(1), nullptr);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"1 connected", "1 gone"}));
}

TEST_F(Pads, NumbersFollowTheOrderOfConnectionAndFreedOnesAreReused) {
    std::vector<int> devices;
    for (int i = 0; i < 3; ++i) {
        devices.push_back(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0));
        // Updating after each attach lets the pads connect one at a time, which fixes their
        // numbers as 1, 2, 3.
        system_update();
    }
    EXPECT_EQ(pad_count(), 3u);
    // SDL takes a device index here, and the indices of later devices shift down after a detach,
    // so the other stored values no longer match their devices.
    SDL_JoystickDetachVirtual(devices[0]);  // pad 1 goes
    system_update();
    EXPECT_FALSE(pad_connected(1));
    EXPECT_TRUE(pad_connected(2));
    SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);  // takes number 1
    system_update();
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"1 connected", "2 connected", "3 connected", "1 gone", "1 connected"}));
}

TEST_F(Pads, MappingLinesThatAreMalformedAreSkippedWithTheirLine) {
    // Comment and blank lines count towards the reported number, hence 5 for the bad line. The two
    // well-formed mappings name different platforms, so just one is added, and the other is passed
    // over without a warning.
    std::string db =
        "# a comment\n"
        "\n"
        "03000000de2800000112000001000000,Test Pad,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,platform:Linux,\n"
        "03000000de2800000112000001000001,Other System Pad,a:b0,platform:Windows,\n"
        "not a mapping\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(pads_add_mappings(db.c_str(), "gamecontrollerdb.txt"), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: gamecontrollerdb.txt:5: malformed gamepad mapping, skipped\n");
}

}  // namespace
