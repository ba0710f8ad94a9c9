/*
 * Checks text field editing by playing short key scripts and comparing the resulting text and
 * caret, then checks what a handle reports once its field is gone. The run helper owns a field for
 * the length of one script and returns copies, so cases share nothing. Caret positions and the
 * limit are counted in bytes of UTF-8, while edits move and delete by whole visible characters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/textfield.h"

namespace {

// Steps: "+text" inserts, "<" ">" "^" "$" move left, right, home, end,
// "B" and "D" are Backspace and Delete.
std::string run(const char* start, std::vector<std::string> steps, uint32_t* caret, uint32_t limit = 64) {
    TextFieldHandle h = textfield_new(start, limit);
    TextField* f = textfield_get(h);
    for (const std::string& s : steps) {
        if (s[0] == '+') {
            textfield_insert(f, s.c_str() + 1, s.size() - 1);
            continue;
        }
        // The position in this string is cast to TextFieldKey, so its order must match the enum's.
        // A step must start with "+" or one of these six characters: for another one strchr gives
        // null.
        const char* keys = "<>^$BD";
        textfield_key(f, (TextFieldKey)(strchr(keys, s[0]) - keys));
    }
    // Text and caret are read before the free, which ends the field's life.
    std::string out(f->text, f->length);
    *caret = f->caret;
    textfield_free(h);
    return out;
}

}  // namespace

TEST(TextField, EditsWholeClusters) {
    const char* e_acute = "e\xcc\x81";                                    // e and a combining acute
    const char* family = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // woman, joiner, girl
    const char* flag = "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5";                // two regional indicators
    // A new field's caret starts at the end: "abc" goes 3, 2, 1, and inserting X gives 2. In "a",
    // accented e, "b" the caret steps from 5 to 4, then Backspace removes three bytes at once,
    // back to 1.
    struct {
        const char* start;
        std::vector<std::string> steps;
        std::string text;
        uint32_t caret;
    } cases[] = {
        {"", {"+Zo", "+\xc3\xab"}, "Zo\xc3\xab", 4},
        {"abc", {"<", "<", "+X"}, "aXbc", 2},
        {"abc", {"^", "D", "$", "B"}, "b", 1},
        {"abc", {"<", "<", "<", "<", ">"}, "abc", 1},  // the caret stops at the ends
        {"", {std::string("+a") + e_acute + "b", "<", "B"}, "ab", 1},
        {"", {std::string("+a") + e_acute, "^", ">", "D"}, "a", 1},
        {"", {std::string("+") + family, "B"}, "", 0},
        {"", {std::string("+") + flag + flag, "<", "D"}, flag, 8},
        {"", {"+a\nb\tc\x01"}, "abc", 3},  // no line breaks or controls
        {"",
         {"+a\xff"
          "b"},
         "a\xef\xbf\xbd"
         "b",
         5},                                                                             // a bad byte becomes U+FFFD
        {"", {"+\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"}, "\xe6\x97\xa5\xe6\x9c\xac", 6},  // limit 7: whole characters
    };
    for (auto& c : cases) {
        uint32_t caret;
        // Three 3-byte characters need 9 bytes; with 7 the third is left out whole, leaving 6.
        uint32_t limit = c.text == "\xe6\x97\xa5\xe6\x9c\xac" ? 7 : 64;
        EXPECT_EQ(run(c.start, c.steps, &caret, limit), c.text) << c.start << " " << c.steps[0];
        EXPECT_EQ(caret, c.caret) << c.start << " " << c.steps[0];
    }
}

TEST(TextField, StaleHandlesNameNothing) {
    TextFieldHandle h = textfield_new("x", 8);
    EXPECT_NE(textfield_get(h), nullptr);
    textfield_free(h);
    EXPECT_EQ(textfield_get(h), nullptr);
    EXPECT_EQ(textfield_state(h), HandleState::freed);
    // This field is still live when the module closes, so its handle reports closed rather than
    // freed.
    TextFieldHandle g = textfield_new("y", 8);
    textfield_close();
    EXPECT_EQ(textfield_state(g), HandleState::closed);
}
