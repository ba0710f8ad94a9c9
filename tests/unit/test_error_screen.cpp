// The error screen's text layout: characters the font has, wrapping to the
// window's columns, and the note on the lines that do not fit.
#include <gtest/gtest.h>

#include "platform/error_screen.h"

// Each row is one call and the exact lines expected back. With 12 columns, "hello world again" has
// its space at index 11, past the middle, so the line breaks there and the space is dropped. With
// 8 columns, "ab cdefghijk" has its space at index 2, so the text is cut at 8 characters instead.
TEST(ErrorScreen, LaysTheTextOut) {
    using Lines = std::vector<std::string>;
    const struct {
        const char* name;
        const char* text;
        // The note takes one of the rows: 5 lines in 3 rows show 2 and report 3 more. Zero columns
        // and rows give the result of a single cell.
        uint32_t columns, rows;
        const char* log;
        Lines lines;
    } cases[] = {
        {"fits", "a\n\nb", 10, 5, "", {"a", "", "b"}},
        {"last line feed and carriage returns dropped", "a\r\nb\n", 10, 5, "", {"a", "b"}},
        {"tab as four spaces", "x\n\ty", 10, 5, "", {"x", "    y"}},
        {"Latin-1 kept, the rest and broken UTF-8 as ?", "\xc3\xbc\xe2\x98\x83\x80\xc3", 10, 5, "", {"\xfc???"}},
        {"wrapped at a space in the second half", "hello world again", 12, 5, "", {"hello world", "again"}},
        {"cut without a space", "abcdefghij", 4, 5, "", {"abcd", "efgh", "ij"}},
        {"cut when the space is in the first half", "ab cdefghijk", 8, 5, "", {"ab cdefg", "hijk"}},
        {"too many lines: how many more, and where",
         "1\n2\n3\n4\n5",
         80,
         3,
         "/l/zorvek.log",
         {"1", "2", "... and 3 more lines in the log, /l/zorvek.log (Ctrl+C copies the whole text)"}},
        {"no log file",
         "1\n2\n3",
         80,
         2,
         "",
         {"1", "... and 2 more lines on standard error (Ctrl+C copies the whole text)"}},
        {"the note cut to the width", "1\n2\n3", 12, 2, "", {"1", "... and 2 mo"}},
        {"no room at all still shows the note", "1\n2", 0, 0, "", {"."}},
    };
    // The case name identifies the failing row.
    for (const auto& c : cases) EXPECT_EQ(error_screen_layout(c.text, c.columns, c.rows, c.log), c.lines) << c.name;
}
