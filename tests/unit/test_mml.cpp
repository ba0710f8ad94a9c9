/*
 * Checks the MML document library from both ends: text is parsed into an MmlDocument and compared,
 * and trees are built through the node calls and written out as text. The helpers convert between
 * a document and a plain Tree, so that an expected result can be written as a literal and a
 * difference anywhere in it shows up in one comparison. Nodes are numbers within their document,
 * with 0 for the root, and lookups also return 0 for "none". The later tests cover editing, typed
 * values and the warnings for values that are only partly read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/memtrack.h"
#include "base/mml.h"

namespace {

// A tree in plain C++ form, for building documents and comparing them.
struct Tree {
    std::string name, value;
    std::vector<Tree> kids;
    // Compares the children too, in order, down through all levels.
    bool operator==(const Tree&) const = default;
};

// Copies a node and everything below it. The loop can stop at 0 because node 0 is the root, which
// is nobody's child.
Tree to_tree(const MmlDocument& d, MmlNode n) {
    Tree t{mml_get_name(&d, n), mml_getval_str(&d, n), {}};
    for (MmlNode c = mml_get_first_child(&d, n); c; c = mml_get_next(&d, c)) t.kids.push_back(to_tree(d, c));
    return t;
}

// Overwrites the given node instead of adding one, so the root that mml_empty creates can become
// the root of t. Children are made empty, and the recursive call names them. The handle c stays
// usable while nodes are added, since it is a number and not an address.
void fill(MmlDocument& d, MmlNode n, const Tree& t) {
    mml_set_name(&d, n, t.name.c_str());
    mml_setval_str(&d, n, t.value.c_str());
    for (const Tree& k : t.kids) {
        MmlNode c = mml_node(&d, "", "");
        mml_append(&d, n, c);
        fill(d, c, k);
    }
}

// The serializers return text that the caller owns. It has to go back through MEM_FREE, so it is
// copied into a string first.
std::string take(char* text) {
    std::string s(text);
    MEM_FREE(text);
    return s;
}

std::string written(const Tree& t, bool compact = false) {
    MmlDocument d;
    mml_empty(&d);
    fill(d, mml_root(&d), t);
    std::string s = take(compact ? mml_serialize_compact(&d) : mml_serialize(&d));
    mml_free(&d);
    return s;
}

// Parses text; on failure returns the error text prefixed with "!".
std::string parse(const std::string& text, Tree* out = nullptr) {
    MmlDocument d;
    // A failed parse has already released both arrays, which the two checks confirm, so this path
    // needs no mml_free. The error text can still be read from the document.
    if (!mml_deserialize(&d, text.c_str())) {
        EXPECT_EQ(d.nodes.data, nullptr);
        EXPECT_EQ(d.strings.data, nullptr);
        return std::string("!") + mml_last_error(&d);
    }
    if (out) *out = to_tree(d, mml_root(&d));
    mml_free(&d);
    // Empty means success. The "!" on failures keeps even an empty error message distinct from it.
    return "";
}

// Opens all levels before closing any: nested(2) is "(n v (n v ))" and a newline.
std::string nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "(n v ";
    for (int i = 0; i < levels; ++i) s += ")";
    return s + "\n";
}

}  // namespace

// Escapes work in bare literals as well as in quoted ones: the text a\tb becomes a, a tab, b.
// Inside quotes, # and braces are ordinary characters. The input may do without a final newline
// when a closing brace ends it.
TEST(Mml, ParsesNodesLiteralsCommentsAndEscapes) {
    struct Case {
        const char* text;
        Tree tree;
    } cases[] = {
        {"(a b)\n", {"a", "b", {}}},
        {"(a b)", {"a", "b", {}}},  // the brace ends the literal
        {"# head\n( a b # note\n ( c d ) (e f(g h)) )\n",
         {"a", "b", {{"c", "d", {}}, {"e", "f", {{"g", "h", {}}}}}}},
        {"(\"two words\" \"(#)\"\n)", {"two words", "(#)", {}}},
        {"(\"\" \"\")", {"", "", {}}},
        {"(a\\tb \"x\\ny\\\"z\\\\\")", {"a\tb", "x\ny\"z\\", {}}},  // escaped quote, then escaped backslash
        {"(\\q \"\\b\\r\")", {"q", "\b\r", {}}},
        {"(a\x0b b)", {"a\x0b", "b", {}}},  // vertical tab is not whitespace
        {"\t\f\r(a b)\f", {"a", "b", {}}},
    };
    for (const Case& c : cases) {
        Tree t;
        EXPECT_EQ(parse(c.text, &t), "") << c.text;
        EXPECT_EQ(t, c.tree) << c.text;
    }
}

// Four tokens are the least a node can have: brace, name, value, brace. The count is checked
// before the braces, so "(a)" fails on its three tokens, while "a (b c)" has five and gets as far
// as the brace check.
TEST(Mml, EveryErrorMessage) {
    struct Case {
        std::string text, error;
    } cases[] = {
        {"", "PARSER: Node must contain at least 4 tokens"},
        {" \n\t", "PARSER: Node must contain at least 4 tokens"},
        {"(a)", "PARSER: Node must contain at least 4 tokens"},
        {"a (b c)\n", "PARSER: Node must begin and end with proper braces"},
        {"(a b c d\n", "PARSER: Node must begin and end with proper braces"},
        {"(a (b c) d)", "PARSER: Node must have name and value"},
        {"(() b c)", "PARSER: Node must have name and value"},
        {"(a b c)", "PARSER: Unexpected literal"},
        {"(a b (c d) e)", "PARSER: Unexpected literal"},
        {"(a\"b\" c)", "PARSER: Unexpected literal"},  // a quote ends a bare literal: a, b, c
        {"(a b))", "PARSER: Unexpected closing brace"},
        {"(a b) (c d)", "PARSER: Unexpected closing brace"},
        {"(a b (c d)\n", "PARSER: Misplaced brace"},
        {"(a b (c d (e f))\n", "PARSER: Misplaced brace"},
        {"(a b (c)\n)", "PARSER: Node must contain at least 4 tokens"},
        {"(a b) x", "TOKENIZER: Unexpected literal in the end"},
        {"(a \"b)\n", "TOKENIZER: Open qouted literal in the end"},
        {"(a \"b\\\")\n", "TOKENIZER: Open qouted literal in the end"},
        {"(a b)\n# c", "TOKENIZER: No newline after last comment"},
        {nested(MML_MAX_DEPTH + 1), "PARSER: Nodes nested too deeply"},
        {nested(100000), "PARSER: Nodes nested too deeply"},
    };
    // The text is cut to 40 characters because the nested cases run to hundreds of thousands.
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), "!" + c.error) << c.text.substr(0, 40);
    // The limit itself is allowed; one level more is the error in the table above.
    EXPECT_EQ(parse(nested(MML_MAX_DEPTH)), "");

    MmlDocument d;
    // A null text is treated like an empty one and gives the same message.
    EXPECT_FALSE(mml_deserialize(&d, nullptr));
    EXPECT_STREQ(mml_last_error(&d), "PARSER: Node must contain at least 4 tokens");
}

// Numbers are given as nodes open, depth first: b is 1, its child c is 2, and only then d is 3.
TEST(Mml, ParsedNodesAreInDocumentOrder) {
    MmlDocument d;
    ASSERT_TRUE(mml_deserialize(&d, "(a _ (b 1 (c 2)) (d 3))"));
    EXPECT_EQ(d.nodes.size, 4u);
    EXPECT_STREQ(mml_get_name(&d, 1), "b");
    EXPECT_STREQ(mml_get_name(&d, 2), "c");
    EXPECT_STREQ(mml_get_name(&d, 3), "d");
    EXPECT_EQ(mml_get_child(&d, 0, "d"), 3u);
    mml_free(&d);
}

TEST(Mml, WrittenAndCompactForms) {
    Tree t{"particles", "_", {{"psystem", "fire", {{"texture", "fire.png", {}}}}, {"x", "", {}}}};
    // Four spaces per level. A node without children stays on one line; one with children gets its
    // closing brace on a line of its own.
    EXPECT_EQ(written(t),
              "( particles _\n"
              "    ( psystem fire\n"
              "        ( texture fire.png )\n"
              "    )\n"
              "    ( x \"\" )\n"
              ")\n");
    // The compact form drops the indentation and the final newline, but keeps the space between
    // name and value, which separates the two literals.
    EXPECT_EQ(written(t, true), "(particles _(psystem fire(texture fire.png))(x \"\"))");
    EXPECT_EQ(written({"root", "_", {}}), "( root _ )\n");
}

TEST(Mml, LiteralQuoting) {
    struct Case {
        const char* value;
        const char* text;
    } cases[] = {
        {"plain", "plain"},
        {"two words", "\"two words\""},
        {"", "\"\""},
        {"a\nb", "\"a\\nb\""},
        {"\b\t\r", "\"\\b\\t\\r\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"dir\\", "\"dir\\\\\""},
        {"a\fb", "\"a\fb\""},  // form feed is whitespace to the reader: quoted, written as is
        {"#(x)", "\"#(x)\""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    // Each value is checked in both directions: the exact text written, and that reading this text
    // gives the value back. The name n needs no quotes, so only the value's form varies.
    for (const Case& c : cases) {
        Tree t{"n", c.value, {}};
        std::string w = written(t);
        EXPECT_EQ(w, std::string("( n ") + c.text + " )\n") << c.value;
        Tree back;
        EXPECT_EQ(parse(w, &back), "");
        EXPECT_EQ(back, t) << c.value;
    }
}

// Everything the writer produces reads back as the same tree, for names and
// values made of any bytes but zero.
TEST(Mml, RoundTripOfArbitraryBytes) {
    // A fixed seed, so a failing tree comes up again in the next run.
    std::mt19937 rng(12345);
    auto text = [&] {
        // Lengths 0 to 5, so empty names and values come up as well.
        std::string s(rng() % 6, ' ');
        for (char& c : s) {
            // Favour the characters the format treats specially.
            static const char special[] = "\\\"#() \t\n\r\f\b\x0b";
            // The - 1 leaves out the array's closing zero, and 1 + rng() % 255 gives 1 to 255. A
            // zero byte would end the C string early and the trees would differ.
            c = rng() % 2 ? special[rng() % (sizeof special - 1)] : (char)(1 + rng() % 255);
        }
        return s;
    };
    // A std::function, so that the lambda can call itself by name. Depths 0 to 3 get up to three
    // children each and depth 4 gets none, so a tree has at most 1 + 3 + 9 + 27 + 81 = 121 nodes.
    std::function<Tree(int)> make = [&](int depth) {
        Tree t{text(), text(), {}};
        int kids = depth < 4 ? (int)(rng() % 4) : 0;
        for (int i = 0; i < kids; ++i) t.kids.push_back(make(depth + 1));
        return t;
    };
    for (int i = 0; i < 2000; ++i) {
        Tree t = make(0);
        for (bool compact : {false, true}) {
            Tree back;
            std::string w = written(t, compact);
            ASSERT_EQ(parse(w, &back), "") << w;
            ASSERT_EQ(back, t) << w;
        }
    }
}

TEST(Mml, NodeApi) {
    MmlDocument d;
    mml_empty(&d);
    MmlNode root = mml_root(&d);
    EXPECT_EQ(root, 0u);
    EXPECT_STREQ(mml_get_name(&d, root), "root");
    EXPECT_STREQ(mml_getval_str(&d, root), "_");

    MmlNode a = mml_node(&d, "a", "1"), b = mml_node(&d, "b", "2"), a2 = mml_node(&d, "a", "3");
    mml_append(&d, root, a);
    mml_append(&d, root, b);
    mml_append(&d, root, a2);
    EXPECT_EQ(mml_count_children(&d, root), 3u);
    EXPECT_EQ(mml_get_child(&d, root, "a"), a);
    // 0 is the root's number too, but a root is not a child, so it can stand for "not found".
    EXPECT_EQ(mml_get_child(&d, root, "A"), 0u);  // case-sensitive
    EXPECT_EQ(mml_get_sibling(&d, a, "a"), a2);  // starts after the node itself
    EXPECT_EQ(mml_get_sibling(&d, a2, "a"), 0u);

    MmlNode x = mml_node(&d, "x", "9");
    EXPECT_TRUE(mml_insert_after(&d, root, x, "a"));
    // The new node y belongs to the document although it was not linked anywhere. It is not
    // counted as a child and does not appear in the text written below.
    EXPECT_FALSE(mml_insert_after(&d, root, mml_node(&d, "y", "0"), "zzz"));
    EXPECT_EQ(mml_get_next(&d, a), x);
    EXPECT_EQ(mml_get_next(&d, x), b);

    EXPECT_TRUE(mml_remove_child(&d, root, "a"));  // the first a
    EXPECT_FALSE(mml_remove_child(&d, root, "nope"));
    // The children were a, x, b, a2. Only the first a goes, which leaves x, b, a2.
    EXPECT_EQ(mml_get_first_child(&d, root), x);
    EXPECT_EQ(mml_count_children(&d, root), 3u);

    // Shorter text is written in place, longer text is appended to the pool.
    uint32_t used = d.strings.size;
    // Written over the old "x", so the pool does not grow.
    mml_set_name(&d, x, "");
    EXPECT_EQ(d.strings.size, used);
    mml_set_name(&d, x, "a much longer name");
    // 18 characters and the closing zero.
    EXPECT_EQ(d.strings.size, used + 19);
    EXPECT_STREQ(mml_get_name(&d, x), "a much longer name");
    // A name taken from the same pool survives the pool moving.
    for (int i = 0; i < 50; ++i) mml_setval_str(&d, b, mml_get_name(&d, x));
    EXPECT_STREQ(mml_getval_str(&d, b), "a much longer name");
    std::string big(5000, 'q');
    mml_setval_str(&d, a2, big.c_str());
    // The source text lies in the pool that has to take another 5001 bytes. If the pool moves
    // while growing, the pointer passed in goes stale, so the setter has to allow for that.
    mml_set_name(&d, b, mml_getval_str(&d, a2));
    EXPECT_EQ(mml_get_name(&d, b), big);

    // Shows x, b and a2 in that order, after all the renaming above. The removed a is gone.
    EXPECT_EQ(take(mml_serialize_compact(&d)),
              "(root _(\"a much longer name\" 9)(" + big + " \"a much longer name\")(a " + big + "))");
    mml_free(&d);
    EXPECT_EQ(d.nodes.data, nullptr);
}

TEST(Mml, TypedValues) {
    MmlDocument d;
    mml_empty(&d);
    MmlNode n = mml_root(&d);
    // Puts the text into the one node and returns that node, so a getter can be called on it in
    // the same expression.
    auto with = [&](const char* text) {
        mml_setval_str(&d, n, text);
        return n;
    };
    // Reading stops at the first character that does not belong to the number, and text without
    // any number gives 0.
    EXPECT_EQ(mml_getval_uint(&d, with("12abc")), 12u);
    // A negative number wraps around: 2^32 - 1.
    EXPECT_EQ(mml_getval_uint(&d, with("-1")), 4294967295u);
    EXPECT_EQ(mml_getval_uint(&d, with("abc")), 0u);
    EXPECT_EQ(mml_getval_int(&d, with(" -42")), -42);
    EXPECT_EQ(mml_getval_int(&d, with("x1")), 0);
    EXPECT_FLOAT_EQ(mml_getval_float(&d, with("2.5e1")), 25.0f);
    EXPECT_EQ(mml_getval_float(&d, with("")), 0.0f);
    EXPECT_TRUE(mml_getval_bool(&d, with("true")));
    // Only the exact word "true" counts, without capitals or a trailing space.
    EXPECT_FALSE(mml_getval_bool(&d, with("True")));
    EXPECT_FALSE(mml_getval_bool(&d, with("true ")));

    Vec2 v = mml_getval_vec2(&d, with("3"));
    EXPECT_EQ(v.x, 3.0f);
    // Components that the text lacks are 0.
    EXPECT_EQ(v.y, 0.0f);
    v = mml_getval_vec2(&d, with("1.5, -2"));
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(v.y, -2.0f);
    Rect r = mml_getval_rect(&d, with("1,2,x,4"));
    EXPECT_EQ(r.left, 1.0f);
    EXPECT_EQ(r.top, 2.0f);
    EXPECT_EQ(r.right, 0.0f);
    // Reading ends at the x, so the 4 behind it is not used either.
    EXPECT_EQ(r.bottom, 0.0f);
    // Each channel keeps its low eight bits: 300 becomes 44.
    EXPECT_EQ(mml_getval_color(&d, with("255,128,1,300")), COLOR_RGBA(255, 128, 1, 300 & 255));
    EXPECT_EQ(mml_getval_color(&d, with("junk")), 0u);

    struct Set {
        void (*set)(MmlDocument*, MmlNode);
        const char* text;
    } sets[] = {
        {[](MmlDocument* dd, MmlNode m) { mml_setval_float(dd, m, 0.5f); }, "0.500000"},
        {[](MmlDocument* dd, MmlNode m) { mml_setval_int(dd, m, -7); }, "-7"},
        {[](MmlDocument* dd, MmlNode m) { mml_setval_uint(dd, m, 4000000000u); }, "4000000000"},
        {[](MmlDocument* dd, MmlNode m) { mml_setval_bool(dd, m, false); }, "false"},
        {[](MmlDocument* dd, MmlNode m) { mml_setval_vec2(dd, m, {1, -2}); }, "1.000000,-2.000000"},
        {[](MmlDocument* dd, MmlNode m) { mml_setval_rect(dd, m, {1, 2, 3, 4}); },
         "1.000000,2.000000,3.000000,4.000000"},
        {[](MmlDocument* dd, MmlNode m) { mml_setval_color(dd, m, COLOR_RGBA(1, 2, 3, 255)); }, "1,2,3,255"},
        {[](MmlDocument* dd, MmlNode m) { mml_setval_float(dd, m, -3.4028235e38f); },
         "-340282346638528859811704183484516925440.000000"},
    };
    // The last entry is the lowest float, 47 characters long in this notation, so it also shows
    // that the setter's buffer has room for the longest single number.
    for (const Set& s : sets) {
        s.set(&d, n);
        EXPECT_STREQ(mml_getval_str(&d, n), s.text);
    }
    // The typed family agrees with the named functions.
    mml_setval(&d, n, Rect{5, 6, 7, 8});
    EXPECT_EQ(mml_getval<Rect>(&d, n).bottom, 8.0f);
    mml_setval(&d, n, (int32_t)-3);
    EXPECT_EQ(mml_getval<int32_t>(&d, n), -3);
    mml_free(&d);
}

// A value not read whole is still read as before, and warned about once
// per node with the source, the line and what was left.
TEST(Mml, PartlyReadValuesAreWarnedOncePerNode) {
    MmlDocument d;
    ASSERT_TRUE(mml_deserialize(&d,
                                "(sheet _\n"
                                "  (src 48,0,six,16)\n"
                                "  (frames -5) (count 99999999999)\n"
                                "  # a comment line\n"
                                "  (scale 1.5x) (pivot 1,2,3) (tint 255,0,0,x)\n"
                                "  (fine 1,2,3,4) (whole 7 ) (short 1,2))",
                                "sprites.mml"));
    auto child = [&](const char* name) { return mml_get_child(&d, mml_root(&d), name); };
    // Capturing starts after the parse, so err holds just what the getters print.
    testing::internal::CaptureStderr();
    Rect r = mml_getval_rect(&d, child("src"));
    EXPECT_EQ(r.left, 48.0f);
    EXPECT_EQ(r.right, 0.0f);
    EXPECT_EQ(r.bottom, 0.0f);
    // The second read of src must add nothing to the output, as this node has been warned about
    // already.
    mml_getval_rect(&d, child("src"));
    // Wraps around: 2^32 - 5.
    EXPECT_EQ(mml_getval_uint(&d, child("frames")), 4294967291u);
    // The low 32 bits are kept: 99999999999 - 23 x 2^32 = 1215752191.
    EXPECT_EQ(mml_getval_int(&d, child("count")), 1215752191);
    EXPECT_EQ(mml_getval_float(&d, child("scale")), 1.5f);
    EXPECT_EQ(mml_getval_vec2(&d, child("pivot")).y, 2.0f);
    EXPECT_EQ(mml_getval_color(&d, child("tint")), COLOR_RGBA(255, 0, 0, 0));
    // This read and the next two give no warning. fine and whole are read to the end, and short
    // merely has fewer numbers than a rectangle takes, with no text left over.
    mml_getval_rect(&d, child("fine"));
    mml_getval_uint(&d, child("whole"));
    mml_getval_rect(&d, child("short"));
    std::string err = testing::internal::GetCapturedStderr();
    const char* const want[] = {
        "sprites.mml:2: value \"48,0,six,16\" of src read as 48,0,0,0: \",six,16\" is not read\n",
        "sprites.mml:3: value \"-5\" of frames read as 4294967291: the number does not fit\n",
        "sprites.mml:3: value \"99999999999\" of count read as 1215752191: the number does not fit\n",
        "sprites.mml:5: value \"1.5x\" of scale read as 1.5: \"x\" is not read\n",
        "sprites.mml:5: value \"1,2,3\" of pivot read as 1,2: \",3\" is not read\n",
        "sprites.mml:5: value \"255,0,0,x\" of tint read as 255,0,0,0: \",x\" is not read\n",
    };
    std::string expected;
    for (const char* w : want) expected += std::string("WARNING: ") + w;
    // One comparison of the whole output, so a missing, extra or misplaced warning fails. The list
    // above follows the order of the reads.
    EXPECT_EQ(err, expected);
    mml_free(&d);
}
