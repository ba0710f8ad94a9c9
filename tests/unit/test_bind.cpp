#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "sovra/bind.h"
#include "sovra/sovra.h"

namespace {

// tail(...): reads the whole call as an optional tail of up to two numbers
// and a colour; returns "count n1 n2 colour" with defaults 7, 8 and 0
// (the colour packed with red in the low byte).
int l_tail(lua_State* L) {
    float nums[2] = {7.0f, 8.0f};
    Color c = 0;
    int count = bind_tail(L, 1, 2, nums, &c, "t.tail");
    char buf[64];
    snprintf(buf, sizeof buf, "%d %g %g %08x", count, (double)nums[0], (double)nums[1], (unsigned)c);
    lua_pushstring(L, buf);
    return 1;
}

int l_layer(lua_State* L) {
    lua_pushinteger(L, bind_layer(L, 1, BindFn::one_text("t.layer", "bad layer to %s")));
    return 1;
}

int l_dest(lua_State* L) {
    Rect r = bind_dest(L, 1, "t.dest");
    lua_pushfstring(L, "%f %f %f %f", (double)r.left, (double)r.top, (double)r.right, (double)r.bottom);
    return 1;
}

int l_plain(lua_State* L) { bind_bad_argument(L, "t.plain"); }

// Runs code as the chunk "main.lua" and returns its result or its error.
// The cases put their calls in parentheses: a tail call runs without the
// caller's frame on LuaJIT, and its errors then name no script line.
std::string run(const char* code) {
    lua_State* L = sovra_state();
    int top = lua_gettop(L);
    std::string out;
    if (luaL_loadbuffer(L, code, strlen(code), "@main.lua") || lua_pcall(L, 0, 1, 0)) out = "error: ";
    const char* s = lua_tostring(L, -1);
    out += s ? s : "(nil)";
    lua_settop(L, top);
    return out;
}

class Bind : public testing::Test {
  protected:
    void SetUp() override {
        sovra_init();
        static const luaL_Reg fns[] = {
            {"tail", l_tail}, {"layer", l_layer}, {"dest", l_dest}, {"plain", l_plain}, {nullptr, nullptr}};
        bind_register_module(sovra_state(), "t", fns);
    }
    void TearDown() override { sovra_close(); }
};

TEST_F(Bind, OptionalTailTakesNumbersThenOneColour) {
    struct Case {
        const char* args;
        std::string want;
    } cases[] = {
        {"", "0 7 8 00000000"},
        {"1", "1 1 8 00000000"},
        {"1, 2", "2 1 2 00000000"},
        {"rgba(1, 0, 0)", "0 7 8 ff0000ff"},
        {"0.5, rgba(1, 0, 0)", "1 0.5 8 ff0000ff"},
        {"1, 2, rgba(1, 0, 0)", "2 1 2 ff0000ff"},
        // numeric strings are not numbers here: the overloads are told apart by type
        {"'1'",
         "error: main.lua:1: bad argument provided to t.tail: argument 1 must be a number or colour, got string"},
        {"1, 2, 3", "error: main.lua:1: bad argument provided to t.tail: argument 3 must be a colour, got 3"},
        {"1, {r = 1, g = 1, b = 1}",
         "error: main.lua:1: bad argument provided to t.tail: argument 2 must be a number or colour, got table"},
        {"rgba(1, 0, 0), 1",
         "error: main.lua:1: bad argument provided to t.tail: argument 2: nothing may follow the colour in argument 1, "
         "got 1"},
    };
    for (const Case& c : cases) {
        std::string code = std::string("return (t.tail(") + c.args + "))";
        EXPECT_EQ(run(code.c_str()), c.want) << c.args;
    }
}

// Each channel is lrintf(v * 255) & 255 (stored colours depend on it):
// halves to even, values out of range wrap, NaN and what fits no integer
// give 0; each channel lands in its own byte.
TEST(BindColour, PacksEachChannelAsLrintfDoes) {
    std::vector<double> values = {std::nan(""), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), 1e10, -1e10, 1e20, 2.0, -1.0, 1.5};
    for (int i = -600; i <= 600; ++i) values.push_back(i / 510.0);  // every half step from -300 to 300
    for (double v : values) {
        uint32_t want = (uint32_t)lrintf((float)(v * 255.0)) & 255u;
        EXPECT_EQ(bind_pack_color(v, 0, 0, 0), want) << v;
        EXPECT_EQ(bind_pack_color(0, 0, 0, v), want << 24) << v;
    }
    EXPECT_EQ(bind_pack_color(0.5, 1.0 / 255, 2.0, -1.0), 0x01FE0180u);
}

TEST_F(Bind, ArgumentErrorsNameThePositionTheArgumentAndTheValue) {
    EXPECT_EQ(run("return (t.layer(15))"), "15");
    EXPECT_EQ(run("\nreturn (t.layer(16))"),
              "error: main.lua:2: bad layer to t.layer: argument 1 must be a layer from 0 to 15, got 16");
    // 2^40 must not wrap into range
    EXPECT_EQ(run("return (t.layer(2^40))"),
              "error: main.lua:1: bad layer to t.layer: argument 1 must be a layer from 0 to 15, got 1099511627776");
    EXPECT_EQ(run("return (t.dest(vec2(1, 2)))"), "1 2 0 0");
    EXPECT_EQ(run("return (t.dest({1, 2, 3, 4}))"), "1 2 3 4");
    EXPECT_EQ(run("return (t.dest({1, 2, 3}))"),
              "error: main.lua:1: bad argument provided to t.dest: argument 1 must be a vec2 or rect, got table");
    EXPECT_EQ(run("return (t.dest(rgba(1, 1, 1)))"),
              "error: main.lua:1: bad argument provided to t.dest: argument 1 must be a vec2 or rect, got rgba");
    EXPECT_EQ(run("return (t.dest())"),
              "error: main.lua:1: bad argument provided to t.dest: argument 1 must be a vec2 or rect, got no value");
    EXPECT_EQ(run("return (t.plain())"), "error: main.lua:1: bad argument provided to t.plain");
    // called straight from pcall there is no script line to name
    EXPECT_EQ(run("local ok, e = pcall(t.dest, 5) return e"),
              "bad argument provided to t.dest: argument 1 must be a vec2 or rect, got 5");
}

}  // namespace

// The stack guard is active in the sanitizer build only.
#ifdef ZORVEK_STACK_CHECK
namespace {

// A call into scripts that leaves a value behind, as a faulty binding would.
void leaky_call(lua_State* L) {
    BIND_STACK_ENTER(L);
    lua_pushnil(L);
    BIND_STACK_LEAVE(L, 0, "a leaky call");
}

}  // namespace

TEST(BindStack, UnbalancedCallEndsTheProgramNamingIt) {
    sovra_init();
    EXPECT_EXIT(leaky_call(sovra_state()), testing::ExitedWithCode(1),
                "Script stack unbalanced after a leaky call: top 1 where 0 was expected");
    sovra_close();
}
#endif
