#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <lauxlib.h>
}
#include "game/gui.h"
#include "gfx/font.h"
#include "gfx/video.h"
#include "sovra/ml_font.h"
#include "sovra/ml_video.h"
#include "sovra/sovra.h"
#include "test_support.h"

namespace {

// A switch here keys to 0, the value an empty entry once had.
constexpr Vec2 KEY_ZERO{40.0f, 30.33601951599121f};

struct GuiTest : test_support::TempFolders {
    void TearDown() override {
        gui_close();
        TempFolders::TearDown();
    }
    // Distinct positions, none of them KEY_ZERO.
    static Vec2 nth(uint32_t i) { return Vec2{(float)(i % 20) * 7.0f, (float)(i / 20) * 11.0f + 500.0f}; }
};

TEST_F(GuiTest, StateTableKeepsEveryKeyUntilFullThenOverflows) {
    ASSERT_EQ(gui_key(GUI_SWITCH, KEY_ZERO), 0u);
    GuiStyle style{};
    gui_init(&style);
    gui_switch_set_state(KEY_ZERO, true);
    for (uint32_t i = 0; i < GUI_STATE_SIZE - 1; ++i) {
        EXPECT_EQ(gui_slider_state(nth(i)), 0.5f) << i;  // a new slider starts in the middle
        gui_slider_set_state(nth(i), (float)i);
    }
    EXPECT_EQ(gui_state_count(), GUI_STATE_SIZE);
    EXPECT_TRUE(gui_switch_state(KEY_ZERO));
    for (uint32_t i = 0; i < GUI_STATE_SIZE - 1; ++i) EXPECT_EQ(gui_slider_state(nth(i)), (float)i) << i;
    // A switch where a slider is, is one more widget: the 132nd.
    EXPECT_EXIT(gui_switch_state(nth(3)), testing::ExitedWithCode(1), "ERROR: GUI hash map overflow");

    // gui_init empties the table; the zero-key switch starts off again.
    gui_init(&style);
    EXPECT_EQ(gui_state_count(), 0u);
    EXPECT_FALSE(gui_switch_state(KEY_ZERO));
    EXPECT_EQ(gui_state_count(), 1u);
}

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        _exit(1);
    }
}

// Ends the process: status 0 when the GUI freed its own loads and nothing
// of the game's.
void check_default_style_ownership() {
    font_free_all();  // whatever earlier tests in this process left loaded
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    video_init(64, 64, "gui test");
    const TexHandle own_tex = tex_load("gui.png");  // the same file as the default style's
    const FontHandle own_font = font_load("nova.bft");
    const GuiStyle a = gui_default_style(nullptr), b = gui_default_style("");
    check(a.texture == own_tex && b.texture == own_tex, "one texture slot per path");
    check(a.font != b.font && a.font != own_font, "each call loads its own font");
    GuiStyle mine = a;
    mine.texture = own_tex;
    mine.font = own_font;
    gui_init(&mine);
    gui_close();
    check(font_get(own_font) && !font_get(a.font) && !font_get(b.font), "only the default fonts freed");
    check(tex_slot(tex_load("other.png")) != tex_slot(own_tex), "the game's reference to gui.png survives");
    gui_close();  // nothing left to free
    check(font_get(own_font) != nullptr, "a second close frees nothing");
    tex_free(own_tex);
    check(tex_slot(tex_load("third.png")) == tex_slot(own_tex), "the game's free was the last reference");
    _exit(0);
}

// Runs in a child process: it opens a window (SDL's offscreen driver, no
// display needed) that the test runner itself never owns.
TEST_F(GuiTest, CloseFreesExactlyWhatTheDefaultStyleLoaded) {
    const std::string src = std::string(ZORVEK_TEST_DIR) + "/../Resources/";
    for (const char* name : {"gui.png", "nova.bft", "nova.png"}) put(name, test_support::slurp(src + name));
    put("other.png", test_support::slurp(src + "nova.png"));
    put("third.png", test_support::slurp(src + "nova.png"));
    EXPECT_EXIT(check_default_style_ownership(), testing::ExitedWithCode(0), "");
}

// Ends the process: status 0 when gui.close leaves alone the default
// style's handles that the script gave back itself, and so the texture and
// font slots the game took since.
void check_script_freed_default_style() {
    font_free_all();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    video_init(64, 64, "gui test");
    sovra_init();
    lua_State* L = sovra_state();
    const char* code = R"(
        own = tex.load("gui.png")
        local s = gui.default_style()
        tex.free(s.texture)
        font.free(s.font)
        again = font.load("nova.bft")
        gui.close())";
    check(luaL_dostring(L, code) == 0, "the script runs");
    lua_getglobal(L, "own");
    const TexHandle own = sovra_check_tex(L, -1, BindFn("test"));
    lua_getglobal(L, "again");
    const FontHandle again = *static_cast<FontHandle*>(lua_touserdata(L, -1));
    check(font_get(again) != nullptr, "the font loaded into the freed slot survives");
    check(tex_slot(tex_load("other.png")) != tex_slot(own), "the game's reference to gui.png survives");
    _exit(0);
}

TEST_F(GuiTest, CloseSkipsDefaultStyleHandlesTheScriptFreed) {
    const std::string src = std::string(ZORVEK_TEST_DIR) + "/../Resources/";
    for (const char* name : {"gui.png", "nova.bft", "nova.png"}) put(name, test_support::slurp(src + name));
    put("other.png", test_support::slurp(src + "nova.png"));
    EXPECT_EXIT(check_script_freed_default_style(), testing::ExitedWithCode(0), "");
}

void run(lua_State* L, const std::string& code) { ASSERT_EQ(luaL_dostring(L, code.c_str()), 0) << lua_tostring(L, -1); }
// The message of the error code raises ("" when it runs through).
std::string error_of(lua_State* L, const std::string& code) {
    if (luaL_dostring(L, code.c_str()) == 0) return "";
    std::string msg = lua_tostring(L, -1);
    lua_pop(L, 1);
    return msg;
}

TEST_F(GuiTest, ScriptCallsNeedAnOpenGuiAndAWholeStyle) {
    sovra_init();
    lua_State* L = sovra_state();
    // Handles as a game would hold them; nothing is drawn here.
    sovra_push_tex(L, 0);
    lua_setglobal(L, "T");
    sovra_push_font(L, 0);
    lua_setglobal(L, "F");
    sovra_push_tex(L, 1);
    lua_setglobal(L, "FREED");
    run(L, "tex.free(FREED)");
    run(L, R"(
        function style(k, v)
          local s = {texture = T, font = F, text_color = rgba(1, 1, 1, 1), first_layer = 1, second_layer = 2,
                     text_layer = 15}
          for _, n in ipairs({"src_button_down", "src_button_up", "src_switch_on_up", "src_switch_on_down",
                              "src_switch_off_up", "src_switch_off_down", "src_slider", "src_slider_knob_up",
                              "src_slider_knob_down"}) do
            s[n] = rect(1, 1, 129, 25)
          end
          if k then s[k] = v end
          return s
        end)");

    const char* closed = "gui used before gui.init or after gui.close";
    for (const char* call : {"gui.button(vec2(1, 2), 'x')", "gui.label(vec2(1, 2), 'x')", "gui.slider(vec2(1, 2))",
                             "gui.switch_set_state(vec2(1, 2), true)", "gui.slider_state(vec2(1, 2))"})
        EXPECT_EQ(error_of(L, call), closed) << call;

    struct Case {
        const char* style;
        const char* why;
    } bad[] = {
        {"", "no style"},
        {"5", "not a table"},
        {"style('src_slider', rect(1, 51, 1, 67))", "a slider track 0 wide"},
        {"style('texture', F)", "a font for the texture"},
        {"style('texture', FREED)", "a freed texture"},
        {"style('font', nil)", "no font"},
        {"style('text_color', hsva(0, 1, 1, 1))", "a colour without r, g, b"},
        {"style('text_layer', 16)", "a layer past the last"},
        {"style('first_layer', 1.5)", "a layer that is not an integer"},
        {"style('src_button_up', vec2(1, 2))", "a vec2 for a rectangle"},
    };
    // Argument errors come after the position of the call ("[string ...]:1: ").
    auto after_where = [](const std::string& msg) { return msg.substr(msg.find("]:1: ") + 5); };
    for (const Case& c : bad)
        EXPECT_EQ(after_where(error_of(L, std::string("gui.init(") + c.style + ")"))
                      .rfind("bad guidesc: argument 1 must be a style table with every field, got ", 0),
                  0u)
            << c.why;

    run(L, "gui.init(style())");
    EXPECT_EQ(after_where(error_of(L, "gui.switch_state({1})")), "bad pos: argument 1 must be a vec2, got table");
    run(L, R"(
        assert(gui.slider_state(vec2(3, 4)) == 0.5)
        gui.switch_set_state(vec2(40, 30.33601951599121), 1)
        assert(gui.switch_state(vec2(40, 30.33601951599121)) == true)
        gui.close())");
    EXPECT_EQ(error_of(L, "gui.switch(vec2(1, 2), 'x')"), closed);
    sovra_close();
}

}  // namespace
