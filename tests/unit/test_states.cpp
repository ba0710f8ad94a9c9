#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
}
#include "base/async.h"
#include "base/memtrack.h"
#include "sovra/ml_states.h"
#include "sovra/sovra.h"

namespace {

int lua_bytes(lua_State* L) { return lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0); }

}  // namespace

// Once the loop is warm a frame allocates nothing, neither in the engine nor
// in the interpreter, also for a state that lacks a render function (whose
// name no script string holds) and for an engine-registered state.
TEST(States, FramesAllocateNothingOnceWarm) {
    async_init();  // the frame pump runs the timed tasks
    sovra_init();
    lua_State* L = sovra_state();
    static int engine_updates;
    StateDesc desc = {};
    desc.update = [] { return ++engine_updates > 0; };
    states_register_cb("engine", &desc);
    ASSERT_EQ(luaL_dostring(L,
                            "frames = 0\n"
                            "states.register('logic', {update = function() frames = frames + 1 return true end})\n"
                            "states.push('logic')\n"),
              0)
        << lua_tostring(L, -1);

    states_loop_enter();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(states_loop_step());
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    int before = lua_bytes(L);
    size_t blocks = memtrack_count();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(states_loop_step());
    EXPECT_EQ(lua_bytes(L), before);
    EXPECT_EQ(memtrack_count(), blocks);

    // The same for the engine state, reached through the same lookups.
    ASSERT_EQ(luaL_dostring(L, "states.replace('engine')"), 0) << lua_tostring(L, -1);
    ASSERT_TRUE(states_loop_step());  // the transition ends
    ASSERT_TRUE(states_loop_step());
    before = lua_bytes(L);
    int updates = engine_updates;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(states_loop_step());
    EXPECT_EQ(engine_updates, updates + 10);
    EXPECT_EQ(lua_bytes(L), before);

    // An engine state answers for a name even when a script registered the
    // name first: the lookup finds the script's slot, the engine's callbacks run.
    ASSERT_EQ(luaL_dostring(L, "states.register('dual', {update = function() frames = -1000 return true end})"), 0);
    states_register_cb("dual", &desc);
    ASSERT_EQ(luaL_dostring(L, "states.replace('dual')"), 0) << lua_tostring(L, -1);
    ASSERT_TRUE(states_loop_step());  // the transition ends
    updates = engine_updates;
    ASSERT_TRUE(states_loop_step());
    EXPECT_EQ(engine_updates, updates + 1);

    lua_getglobal(L, "frames");
    EXPECT_EQ(lua_tointeger(L, -1), 13);
    lua_pop(L, 1);
    lua_gc(L, LUA_GCRESTART, 0);
    states_loop_leave();
    ASSERT_EQ(luaL_dostring(L, "states.pop()"), 0) << lua_tostring(L, -1);
    states_close();
    sovra_close();
    async_close();
}

// Engine states whose leave or preenter changes the stack while a push or
// pop runs: the stack is in its new shape before those callbacks, and the
// change they make takes over, so nothing recurses or reads past the stack.
TEST(States, LeaveAndPreenterThatChangeTheStack) {
    static std::string calls;
    states_reset();
    StateDesc plain = {};
    plain.leave = [] { calls += "plain.leave "; };
    plain.preenter = [] { calls += "plain.preenter "; };
    StateDesc popper = plain;
    popper.leave = [] {
        calls += "popper.leave ";
        states_pop();
    };
    StateDesc pusher = plain;
    pusher.leave = [] { calls += "pusher.leave "; };
    pusher.preenter = [] {
        calls += "pusher.preenter ";
        if (states_size() < 3) states_push("plain");
    };
    states_register_cb("plain", &plain);
    states_register_cb("popper", &popper);
    states_register_cb("pusher", &pusher);

    states_push("plain");
    states_push("popper");
    calls.clear();
    states_pop();  // popper's leave pops plain: the stack ends empty
    EXPECT_EQ(calls, "popper.leave plain.leave ");
    EXPECT_EQ(states_size(), 0u);

    states_push("plain");
    calls.clear();
    states_push("pusher");  // its preenter pushes plain on top of it
    EXPECT_EQ(calls, "plain.leave pusher.preenter pusher.leave plain.preenter ");
    ASSERT_EQ(states_size(), 3u);
    EXPECT_STREQ(states_at(0), "plain");
    EXPECT_STREQ(states_at(1), "pusher");
    states_reset();
}
