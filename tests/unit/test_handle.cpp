/*
 * Checks that a handle names one object only, and that a stale one can be told apart as freed or
 * closed even when its slot serves a new object. The first tests drive a HandleTable directly
 * through adding, removing, holding, trimming and reopening. The last one puts a global table
 * behind a few Lua functions and compares the text a script gets back. There the table must be
 * open and both metatables registered before a script makes a handle.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/handle.h"
#include "sovra/bind.h"
#include "sovra/sovra.h"

namespace {

struct Thing {
    int value;
};

TEST(HandleTable, StaleHandlesNameNothingAcrossReuseAndReopen) {
    HandleTable<Thing> t;
    t.open();
    Handle a, b;
    t.add(&a)->value = 1;
    t.add(&b)->value = 2;
    EXPECT_EQ(t.get(a)->value, 1);
    EXPECT_EQ(t.state(HANDLE_NONE), HandleState::never);

    ASSERT_TRUE(t.remove(a));
    EXPECT_FALSE(t.remove(a));  // twice is no second free
    Handle c;
    t.add(&c)->value = 3;
    EXPECT_EQ(handle_slot(c), handle_slot(a));  // the slot is reused...
    EXPECT_EQ(t.get(a), nullptr);               // ...but the old handle names nothing
    EXPECT_EQ(t.state(a), HandleState::freed);
    EXPECT_EQ(t.get(c)->value, 3);
    EXPECT_EQ(t.live(), 2u);

    // A held slot: stale at once, reused only once released.
    ASSERT_TRUE(t.remove(b, true));
    EXPECT_EQ(t.state(b), HandleState::freed);
    Handle d;
    t.add(&d);
    EXPECT_NE(handle_slot(d), handle_slot(b));
    // release takes a slot number, not a handle: b is already stale, and the slot is all that is
    // still reserved.
    t.release(handle_slot(b));
    Handle e;
    t.add(&e);
    EXPECT_EQ(handle_slot(e), handle_slot(b));

    // A table closed and opened again knows none of the handles of before,
    // although their slots exist again.
    t.close();
    t.open();
    Handle f;
    t.add(&f);
    EXPECT_EQ(handle_slot(f), 0u);
    // f now sits in the first slot, yet a and c read as closed, not freed, so the answer cannot
    // come from the slot number alone.
    EXPECT_EQ(t.state(a), HandleState::closed);
    EXPECT_EQ(t.state(c), HandleState::closed);
    EXPECT_EQ(t.get(c), nullptr);
    // A handle of another table never names a live slot here.
    HandleTable<Thing> other;
    other.open();
    Handle g;
    other.add(&g);
    // Both tables have made one handle since they were opened, so slot numbers alone could not
    // tell g from f.
    EXPECT_EQ(t.get(g), nullptr);
    EXPECT_EQ(other.get(f), nullptr);
    other.close();
    t.close();
    EXPECT_EQ(t.state(f), HandleState::closed);
}

TEST(HandleTable, TrimmedTableFreesItsMemoryAndKeepsOldHandlesFreed) {
    HandleTable<Thing> t;
    t.open();
    Handle a, b;
    t.add(&a);
    t.add(&b);
    t.trim();  // objects live: nothing happens
    EXPECT_NE(t.get(a), nullptr);
    t.remove(a);
    t.remove(b, true);
    t.trim();  // one held
    EXPECT_EQ(t.slot_count(), 2u);
    t.release(handle_slot(b));
    t.trim();
    EXPECT_EQ(t.slot_count(), 0u);
    EXPECT_EQ(t.items, nullptr);
    Handle c;
    t.add(&c)->value = 7;
    EXPECT_EQ(handle_slot(c), 0u);
    EXPECT_EQ(t.state(a), HandleState::freed);  // not "closed": the table stayed open
    EXPECT_EQ(t.state(b), HandleState::freed);
    EXPECT_EQ(t.get(c)->value, 7);
    t.close();
}

TEST(HandleTable, GrowsAndWalksLiveSlots) {
    HandleTable<Thing> t;
    t.open();
    Handle hs[100];
    for (int i = 0; i < 100; ++i) t.add(&hs[i])->value = i;
    for (int i = 0; i < 100; i += 2) t.remove(hs[i]);
    int sum = 0;
    Handle h;
    // Slots emptied above still count in slot_count, so live_at has to filter them; it also fills
    // in the handle that get needs.
    for (uint32_t s = 0; s < t.slot_count(); ++s)
        if (t.live_at(s, &h)) sum += t.get(h)->value;
    EXPECT_EQ(sum, 2500);  // 1 + 3 + ... + 99
    t.close();
}

// A handle kind as a module would declare it, over one table.
HandleTable<Thing> g_things;
HandleState thing_state(Handle h) { return g_things.state(h); }
constexpr BindHandleKind THING = {"thing", "_Thing.mt", "things.close", thing_state};
// Shares THING's table: a handle pushed as an image names a live object, so only its kind can make
// things.value refuse it.
constexpr BindHandleKind OTHER = {"image", "_Other.mt", "images.close", thing_state};

int l_new(lua_State* L) {
    Handle h;
    g_things.add(&h)->value = (int)luaL_checkinteger(L, 1);
    bind_push_handle(L, h, lua_toboolean(L, 2) ? OTHER : THING);
    return 1;
}
int l_value(lua_State* L) {
    // bind_handle raises the Lua error for a bad handle and does not return, so the result of get
    // is used without a null check.
    lua_pushinteger(L, g_things.get(bind_handle(L, 1, THING, "things.value"))->value);
    return 1;
}
int l_free(lua_State* L) {
    g_things.remove(bind_handle(L, 1, THING, "things.free"));
    return 0;
}
// Reopens at once, so that later things.new calls work while handles from before read as closed.
int l_close(lua_State*) {
    g_things.close();
    g_things.open();
    return 0;
}

std::string run(const char* code) {
    lua_State* L = sovra_state();
    int top = lua_gettop(L);
    std::string out;
    // If loading fails the call is skipped; either way the message or the one result is on top of
    // the stack. The chunk name gives messages their "main.lua:1:" prefix.
    if (luaL_loadbuffer(L, code, strlen(code), "@main.lua") || lua_pcall(L, 0, 1, 0)) out = "error: ";
    const char* s = lua_tostring(L, -1);
    out += s ? s : "(nil)";
    lua_settop(L, top);
    return out;
}

TEST(BindHandle, EveryBadHandleIsOneErrorNamingTheCallAndTheObject) {
    sovra_init();
    g_things.open();
    lua_State* L = sovra_state();
    bind_new_handle_metatable(L, THING, nullptr);
    bind_new_handle_metatable(L, OTHER, nullptr);
    static const luaL_Reg fns[] = {
        {"new", l_new}, {"value", l_value}, {"free", l_free}, {"close", l_close}, {nullptr, nullptr}};
    bind_register_module(L, "things", fns);
    struct Case {
        const char* code;
        const char* want;
    } cases[] = {
        {"local a = things.new(7) return (things.value(a))", "7"},
        {"local a = things.new(7) things.free(a) things.new(8)\nreturn (things.value(a))",
         "error: main.lua:2: bad handle provided to things.value: thing 1 was freed"},
        {"local a = things.new(7) things.close() things.new(8) return (things.value(a))",
         "error: main.lua:1: bad handle provided to things.value: thing 2 was freed by things.close"},
        {"return (things.value(things.new(1, true)))",
         "error: main.lua:1: bad handle provided to things.value: argument 1 must be a thing, got image"},
        {"return (things.value('x'))",
         "error: main.lua:1: bad handle provided to things.value: argument 1 must be a thing, got string"},
        {"return (things.value(io.stdout))",
         "error: main.lua:1: bad handle provided to things.value: argument 1 must be a thing, got userdata"},
    };
    // The cases share one table, so their order fixes the numbers in the messages: the first
    // leaves slot 0 in use, the second frees slot 1 and fills it again, the third gets slot 2.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.want) << c.code;
    sovra_close();
    g_things.close();
}

}  // namespace
