/*
 * Exercises the embedded Lua interpreter from outside: its pooled allocator, calls into Lua by
 * format string, collector control and running a script file. The first two tests open the shared
 * state with their own init call and end with sovra_close, so their globals do not leak from one
 * to the other. The third sets the engine's folders and lets sovra_run_file do the rest, judging
 * it by a file the script writes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

extern "C" {
#include <lauxlib.h>
}
#include "base/files.h"
#include "base/memtrack.h"
#include "sovra/sovra.h"

namespace {

// A failed ASSERT returns from this helper, not from the test that called it. The message printed
// is the error value Lua left on top of the stack.
void run_lua(const char* code) {
    lua_State* L = sovra_state();
    ASSERT_EQ(luaL_dostring(L, code), 0) << lua_tostring(L, -1);
}

}  // namespace

// Arguments follow lua_Alloc: user data, block, old size, new size. The old size must be the
// block's real one, and a new size of 0 frees.
TEST(Sovra, PooledAllocatorKeepsResizedBlocksOutOfPools) {
    sovra_init_ex(true);
    ASSERT_TRUE(sovra_pooled());
    void* p = sovra_alloc(nullptr, nullptr, 0, 64);
    EXPECT_TRUE(sovra_pool_owns(64, p));
    void* q = sovra_alloc(nullptr, p, 64, 80);  // grows out of pool64 into the C heap
    EXPECT_FALSE(sovra_pool_owns(80, q));
    EXPECT_FALSE(sovra_pool_owns(64, q));
    void* r = sovra_alloc(nullptr, nullptr, 0, 100);  // not a pooled size
    EXPECT_FALSE(sovra_pool_owns(64, r));
    EXPECT_EQ(sovra_alloc(nullptr, q, 80, 0), nullptr);  // an 80-byte heap block goes back to the heap
    sovra_alloc(nullptr, r, 100, 0);

    // The interpreter itself runs on the pools.
    run_lua("local t = {} for i = 1, 10000 do t[i] = {i, tostring(i)} end");
    sovra_gc_full();
    size_t before = memtrack_count();
    sovra_close();
    EXPECT_FALSE(sovra_pooled());
    EXPECT_LT(memtrack_count(), before);  // the pools' chunks were dropped
}

TEST(Sovra, CallByFormatAndCollection) {
    sovra_init();
    run_lua("function f(a, b, c, d) return a * 1000 + b + c + #d end");
    // Each format letter takes one argument: -2 * 1000 + 7 + 0.5 + 3 = -1989.5.
    EXPECT_DOUBLE_EQ(sovra_call("f", "dufs", -2, 7u, 0.5, "abc"), -2000 + 7 + 0.5 + 3);
    run_lua("function g() return 'not a number' end");
    EXPECT_EQ(sovra_call("g", ""), 0.0);
    // EXPECT_EXIT runs the call in a child process, so the exit leaves this state usable below.
    EXPECT_EXIT(sovra_call("nope", ""), testing::ExitedWithCode(1), "Unable to call nope - no such function");
    EXPECT_EXIT(sovra_call("f", "x", 1), testing::ExitedWithCode(1), "Unknown sovra_call fmt type x");

    run_lua("garbage = {} for i = 1, 50000 do garbage[i] = {} end garbage = nil");
    lua_State* L = sovra_state();
    int kb = lua_gc(L, LUA_GCCOUNT, 0);
    sovra_gc_step(0);  // one step
    sovra_gc_step(50);
    sovra_gc_full();
    EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), kb);
    sovra_close();
}

TEST(Sovra, RunFileRunsOnlyTheScript) {
    char tmpl[] = "/tmp/zorvek-sovra-XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::string res = root + "/Resources";
    mkdir(res.c_str(), 0755);
    mkdir((res + "/scripts").c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the script is on disk before it
    // runs.
    std::ofstream(res + "/scripts/tool.lua") << "ran = (ran or 0) + 1\n"
                                                "function game_init() error('must not run') end\n"
                                                "local f = io.open('" +
                                                    root +
                                                    "/out.txt', 'w')\n"
                                                    "f:write(package.path) f:close()\n";
    fs_set_folders(root.c_str(), root.c_str(), root.c_str(), res.c_str());
    // The working directory belongs to the whole process, so it is put back before later tests
    // run.
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    EXPECT_EQ(sovra_run_file("scripts/tool.lua"), 0);
    ASSERT_EQ(chdir(old), 0);
    std::ifstream in(root + "/out.txt");
    std::string path;
    std::getline(in, path);
    EXPECT_EQ(path, "./scripts/?.lc;./scripts/?.lua;./scripts/?/init.lc;./scripts/?/init.lua");
    std::system(("rm -rf " + root).c_str());
}
