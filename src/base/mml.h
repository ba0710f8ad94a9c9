// MML: the engine's description language. A document is a tree of nodes,
// each with a name, a value (both strings) and an ordered list of children.
//
// Text form:  ( name value ( child value ... ) ... )
// Literals are bare words or "quoted text"; "#" starts a comment that runs
// to the next line feed; backslash escapes \b \t \n \r, and \x gives x.
//
// In memory a document is two flat arrays: the node records and a string
// pool of zero-terminated strings. Nodes are addressed by index; node 0 is
// the root, so 0 also means "no node" in links and search results.
#pragma once
#include <cstdint>

#include "base/darray.h"
#include "base/types.h"

typedef uint32_t MmlNode;

// One node record: offsets into the string pool and node indices.
struct MmlNodeRec {
    uint32_t name;
    uint32_t value;
    uint32_t first_child;
    uint32_t next;
    uint32_t line : 31;   // of the node's value in the parsed text; 0 for nodes made in memory
    uint32_t warned : 1;  // a typed getter has warned about the value
};

struct MmlDocument {
    DArray nodes;     // MmlNodeRec
    DArray strings;   // bytes: zero-terminated strings back to back
    uint32_t source;  // pool offset of the name of the parsed text, or MML_NO_SOURCE
    char last_error[128];
};
constexpr uint32_t MML_NO_SOURCE = 0xFFFFFFFFu;

// Deepest node nesting the parser accepts; deeper text fails with
// "PARSER: Nodes nested too deeply" instead of exhausting the stack.
constexpr uint32_t MML_MAX_DEPTH = 256;

// Documents.
void mml_empty(MmlDocument* doc);  // only the root "root" = "_"
// source names the text (its file) in the warnings of the typed getters.
bool mml_deserialize(MmlDocument* doc, const char* text,
                     const char* source = nullptr);   // false: error set and logged, doc empty
char* mml_serialize(const MmlDocument* doc);          // new tracked string, caller frees
char* mml_serialize_compact(const MmlDocument* doc);  // new tracked string, caller frees
void mml_free(MmlDocument* doc);
const char* mml_last_error(const MmlDocument* doc);
MmlNode mml_root(const MmlDocument* doc);
bool mml_is_whitespace(char c);

// Nodes. Name and value pointers point into the string pool and are valid
// until the next change of the document.
MmlNode mml_node(MmlDocument* doc, const char* name, const char* value);
const char* mml_get_name(const MmlDocument* doc, MmlNode node);
void mml_set_name(MmlDocument* doc, MmlNode node, const char* name);
MmlNode mml_get_first_child(const MmlDocument* doc, MmlNode node);
MmlNode mml_get_next(const MmlDocument* doc, MmlNode node);
uint32_t mml_count_children(const MmlDocument* doc, MmlNode node);
MmlNode mml_get_child(const MmlDocument* doc, MmlNode node, const char* name);
MmlNode mml_get_sibling(const MmlDocument* doc, MmlNode node, const char* name);
void mml_append(MmlDocument* doc, MmlNode parent, MmlNode node);
bool mml_insert_after(MmlDocument* doc, MmlNode parent, MmlNode node, const char* name);
bool mml_remove_child(MmlDocument* doc, MmlNode parent, const char* name);

// Typed values. Getters read a prefix of the value text; numbers the text
// does not supply read as 0. A value not read whole (text left after the
// numbers read, or a number that does not fit and wraps) is read so all
// the same, and warned about once per node:
//   WARNING: sprites.mml:3: value "48,0,six,16" of src read as 48,0,0,16: "six,16" is not read
// The source is the name given to mml_deserialize ("mml text" without one).
const char* mml_getval_str(const MmlDocument* doc, MmlNode node);
uint32_t mml_getval_uint(const MmlDocument* doc, MmlNode node);
int32_t mml_getval_int(const MmlDocument* doc, MmlNode node);
float mml_getval_float(const MmlDocument* doc, MmlNode node);
bool mml_getval_bool(const MmlDocument* doc, MmlNode node);
Vec2 mml_getval_vec2(const MmlDocument* doc, MmlNode node);
Rect mml_getval_rect(const MmlDocument* doc, MmlNode node);
Color mml_getval_color(const MmlDocument* doc, MmlNode node);

void mml_setval_str(MmlDocument* doc, MmlNode node, const char* value);
void mml_setval_uint(MmlDocument* doc, MmlNode node, uint32_t value);
void mml_setval_int(MmlDocument* doc, MmlNode node, int32_t value);
void mml_setval_float(MmlDocument* doc, MmlNode node, float value);
void mml_setval_bool(MmlDocument* doc, MmlNode node, bool value);
void mml_setval_vec2(MmlDocument* doc, MmlNode node, Vec2 value);
void mml_setval_rect(MmlDocument* doc, MmlNode node, Rect value);
void mml_setval_color(MmlDocument* doc, MmlNode node, Color value);

// The same family by type, for generic loaders: mml_getval<float>(doc, n).
// Color is uint32_t, so mml_getval<uint32_t> reads "%u"; use
// mml_getval_color for colours.
template <typename T> T mml_getval(const MmlDocument* doc, MmlNode node);
template <> inline const char* mml_getval<const char*>(const MmlDocument* d, MmlNode n) { return mml_getval_str(d, n); }
template <> inline uint32_t mml_getval<uint32_t>(const MmlDocument* d, MmlNode n) { return mml_getval_uint(d, n); }
template <> inline int32_t mml_getval<int32_t>(const MmlDocument* d, MmlNode n) { return mml_getval_int(d, n); }
template <> inline float mml_getval<float>(const MmlDocument* d, MmlNode n) { return mml_getval_float(d, n); }
template <> inline bool mml_getval<bool>(const MmlDocument* d, MmlNode n) { return mml_getval_bool(d, n); }
template <> inline Vec2 mml_getval<Vec2>(const MmlDocument* d, MmlNode n) { return mml_getval_vec2(d, n); }
template <> inline Rect mml_getval<Rect>(const MmlDocument* d, MmlNode n) { return mml_getval_rect(d, n); }

inline void mml_setval(MmlDocument* d, MmlNode n, const char* v) { mml_setval_str(d, n, v); }
inline void mml_setval(MmlDocument* d, MmlNode n, uint32_t v) { mml_setval_uint(d, n, v); }
inline void mml_setval(MmlDocument* d, MmlNode n, int32_t v) { mml_setval_int(d, n, v); }
inline void mml_setval(MmlDocument* d, MmlNode n, float v) { mml_setval_float(d, n, v); }
inline void mml_setval(MmlDocument* d, MmlNode n, bool v) { mml_setval_bool(d, n, v); }
inline void mml_setval(MmlDocument* d, MmlNode n, Vec2 v) { mml_setval_vec2(d, n, v); }
inline void mml_setval(MmlDocument* d, MmlNode n, Rect v) { mml_setval_rect(d, n, v); }
