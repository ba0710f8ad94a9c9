// mml.read, mml.read_str, mml.write, mml.write_str.
//
// A tree is a table {name = string, value = string, childs = {tree, ...}};
// childs is absent for a node without children.
#include "sovra/ml_mml.h"

#include "base/files.h"
#include "base/memtrack.h"
#include "base/mml.h"
#include "sovra/bind.h"

namespace {

// Pushes the tree of node n. Parsed documents nest at most MML_MAX_DEPTH
// levels, so the recursion is bounded.
void push_tree(lua_State* L, const MmlDocument* doc, MmlNode n) {
    luaL_checkstack(L, 4, "mml tree too deep");
    lua_createtable(L, 0, 3);
    lua_pushstring(L, mml_get_name(doc, n));
    lua_setfield(L, -2, "name");
    lua_pushstring(L, mml_getval_str(doc, n));
    lua_setfield(L, -2, "value");
    MmlNode c = mml_get_first_child(doc, n);
    if (!c) return;
    lua_createtable(L, (int)mml_count_children(doc, n), 0);
    for (int i = 1; c; c = mml_get_next(doc, c), ++i) {
        push_tree(L, doc, c);
        lua_rawseti(L, -2, i);
    }
    lua_setfield(L, -2, "childs");
}

// Reads field `key` of the table at idx as text (numbers become their
// text); null when it is neither a string nor a number. The string stays on
// the stack for the caller to pop.
const char* field_text(lua_State* L, int idx, const char* key) {
    lua_getfield(L, idx, key);
    int t = lua_type(L, -1);
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return nullptr;
    return lua_tostring(L, -1);
}

// Fills node n from the table at the top of the stack and appends its
// children. Returns false (leaving the stack as it found it) on a name or
// value that is not text, a child that is not a table, or nesting deeper
// than a document may be (a table that contains itself, for one).
bool fill_node(lua_State* L, MmlDocument* doc, MmlNode n, uint32_t depth) {
    if (depth >= MML_MAX_DEPTH || !lua_checkstack(L, 6)) return false;
    int t = lua_gettop(L);
    const char* name = field_text(L, t, "name");
    const char* value = field_text(L, t, "value");
    if (!name || !value) {
        lua_settop(L, t);
        return false;
    }
    mml_set_name(doc, n, name);
    mml_setval_str(doc, n, value);
    lua_settop(L, t);
    lua_getfield(L, t, "childs");
    if (lua_istable(L, -1)) {
        int count = (int)lua_objlen(L, -1);
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, t + 1, i);
            if (!lua_istable(L, -1)) {
                lua_settop(L, t);
                return false;
            }
            MmlNode c = mml_node(doc, "", "");
            mml_append(doc, n, c);
            if (!fill_node(L, doc, c, depth + 1)) {
                lua_settop(L, t);
                return false;
            }
            lua_pop(L, 1);
        }
    }
    lua_settop(L, t);
    return true;
}

// Builds the written form of the tree at stack index 1; raises "bad argument
// provided to <fn>" for a tree that is not one. Returns a tracked string.
char* tree_text(lua_State* L, const char* fn) {
    luaL_checktype(L, 1, LUA_TTABLE);
    MmlDocument doc;
    mml_empty(&doc);
    lua_pushvalue(L, 1);
    bool ok = fill_node(L, &doc, mml_root(&doc), 0);
    lua_pop(L, 1);
    char* text = ok ? mml_serialize(&doc) : nullptr;
    mml_free(&doc);
    if (!ok)
        bind_arg_error(L, fn,
                       "argument 1 must be a tree of nodes with text name and value and a table of child "
                       "nodes, at most %u deep",
                       (unsigned)MML_MAX_DEPTH);
    return text;
}

// Parses text and pushes its tree; false when it does not parse.
bool push_text(lua_State* L, const char* text) {
    MmlDocument doc;
    if (!mml_deserialize(&doc, text)) return false;
    push_tree(L, &doc, mml_root(&doc));
    mml_free(&doc);
    return true;
}

int l_read(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    char* text = txtfile_read(path);
    bool ok = push_text(L, text);
    MEM_FREE(text);
    if (!ok) bind_error(L, "Unable to read mml from file");
    return 1;
}

int l_read_str(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    if (!push_text(L, text)) bind_error(L, "Unable to read mml from string");
    return 1;
}

int l_write(lua_State* L) {
    const char* path = luaL_checkstring(L, 2);
    char* text = tree_text(L, "mml.write");
    txtfile_write(path, text);
    MEM_FREE(text);
    return 0;
}

int l_write_str(lua_State* L) {
    char* text = tree_text(L, "mml.write_str");
    lua_pushstring(L, text);
    MEM_FREE(text);
    return 1;
}

const luaL_Reg MML_FUNCS[] = {
    {"read", l_read}, {"read_str", l_read_str}, {"write", l_write}, {"write_str", l_write_str}, {nullptr, nullptr},
};

}  // namespace

void ml_mml_register(lua_State* L) { bind_register_module(L, "mml", MML_FUNCS); }
