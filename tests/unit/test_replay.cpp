// Input recordings: every event the platform reports survives writing and
// reading back, and the reader refuses what a person may get wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/replay.h"

namespace {

// Builds a key, button, motion or quit event. The argument a lands in key or button according to
// the type and is dropped for any other type, which is why motion passes 0 for it.
PlatEvent ev(PlatEventType type, uint32_t a = 0, int32_t x = 0, int32_t y = 0) {
    PlatEvent e{};
    e.type = type;
    if (type == PLAT_EV_KEY_DOWN || type == PLAT_EV_KEY_UP || type == PLAT_EV_KEY_REPEAT) e.key = a;
    if (type == PLAT_EV_BUTTON_DOWN || type == PLAT_EV_BUTTON_UP) e.button = a;
    e.x = x;
    e.y = y;
    return e;
}

PlatEvent pad(PlatEventType type, uint32_t id, uint32_t index = 0, float value = 0) {
    // Value-initialising sets the fields this event doesn't use to zero. The round-trip test
    // compares whole structs, so a leftover value here would count as a difference.
    PlatEvent e{};
    e.type = type;
    e.pad = id;
    // Pad buttons and pad axes share the button field for their index; added and removed events
    // leave it at 0.
    e.button = index;
    e.value = value;
    return e;
}

// The string must fit in the event's text field with its terminator, since strcpy checks nothing.
// The caret counts bytes, not characters: 3 in the six-byte composition below falls between its
// two characters.
PlatEvent text(PlatEventType type, const char* t, int32_t caret = 0) {
    PlatEvent e{};
    e.type = type;
    strcpy(e.text, t);
    e.x = caret;
    return e;
}

// Formats all the events into one recording, parses it in a single call and expects the same
// events back in the same order.
TEST(Replay, EveryEventRoundTrips) {
    // Letters, digits, named keys, punctuation, upper-case codes and codes
    // without a name (written as numbers), all buttons but the wheel's,
    // wheel steps, motion, quit; an editing key's repeat.
    // Typed text and compositions come with quotes, backslashes, a line
    // break and other control bytes, and the longest text.
    const PlatEvent events[] = {
        ev(PLAT_EV_KEY_DOWN, 'z'),
        ev(PLAT_EV_KEY_UP, 'z'),
        ev(PLAT_EV_KEY_DOWN, '5'),
        ev(PLAT_EV_KEY_DOWN, 273),
        ev(PLAT_EV_KEY_DOWN, 27),
        ev(PLAT_EV_KEY_DOWN, '#'),
        ev(PLAT_EV_KEY_DOWN, ' '),
        ev(PLAT_EV_KEY_UP, 399),
        ev(PLAT_EV_KEY_DOWN, 1),
        ev(PLAT_EV_KEY_DOWN, 'Q'),
        ev(PLAT_EV_KEY_DOWN, 282),
        ev(PLAT_EV_KEY_UP, 13),
        ev(PLAT_EV_KEY_REPEAT, 8),
        ev(PLAT_EV_BUTTON_DOWN, 1),
        ev(PLAT_EV_BUTTON_UP, 3),
        ev(PLAT_EV_BUTTON_DOWN, 7),
        ev(PLAT_EV_BUTTON_DOWN, 4),
        ev(PLAT_EV_BUTTON_DOWN, 5),
        ev(PLAT_EV_MOTION, 0, 799, 0),
        pad(PLAT_EV_PAD_ADDED, 0),
        pad(PLAT_EV_PAD_DOWN, 0, 0),
        pad(PLAT_EV_PAD_UP, 0, 14),
        pad(PLAT_EV_PAD_AXIS, 0, 0, -0.5f),
        pad(PLAT_EV_PAD_AXIS, 7, 5, 1.0f),
        pad(PLAT_EV_PAD_REMOVED, 4000000000u),
        text(PLAT_EV_TEXT, "Zo\xC3\xAB"),
        text(PLAT_EV_TEXT, "say \"hi\" \\ \n\t\x7F"),
        text(PLAT_EV_TEXT, "0123456789012345678901234567890"),
        text(PLAT_EV_EDIT, "\xE6\x97\xA5\xE6\x9C\xAC", 3),
        text(PLAT_EV_EDIT, ""),
        ev(PLAT_EV_QUIT),
    };
    // The comment line and the blank line must yield no event, or the count check below fails.
    // From here on this string hides the helper function of the same name.
    std::string text = "# header\n\n";
    uint32_t frame = 0;
    for (const PlatEvent& e : events) {
        char line[REPLAY_LINE_MAX];
        replay_format(frame, e, line, sizeof line);
        // No line break is added here, so replay_format has to end each line itself.
        text += line;
        // Steps of 7 give frames 0, 7, 14 and so on, so a reader that merely counted lines would
        // not pass.
        frame += 7;
    }
    DArray out = DARRAY_CREATE(sizeof(ReplayEvent), 0);
    uint32_t line = 0;
    const char* why = nullptr;
    ASSERT_TRUE(replay_parse(text.data(), text.size(), &out, &line, &why)) << line << ": " << why << "\n" << text;
    // Fatal on a mismatch, because the loop below uses the parsed index to read the events array.
    ASSERT_EQ(out.size, sizeof events / sizeof events[0]);
    for (uint32_t i = 0; i < out.size; ++i) {
        const ReplayEvent* r = static_cast<const ReplayEvent*>(darray_get(&out, i));
        EXPECT_EQ(r->frame, i * 7) << text;
        // Compares every byte, including the text field beyond its terminator, so the reader too
        // must leave unused fields at zero.
        EXPECT_EQ(memcmp(&r->ev, &events[i], sizeof(PlatEvent)), 0) << "event " << i << "\n" << text;
    }
    darray_free(&out);
}

// Each case must make the parser fail with the expected line number and exactly the expected
// message, so rewording a message means changing it here as well.
TEST(Replay, DamagedLinesNameTheirLine) {
    struct Case {
        const char* text;
        uint32_t line;
        const char* why;
    };
    // Several cases sit just past a limit that the round trip reaches: key 400 against 399, and 32
    // bytes of text against 31. The frame number 99999999999 doesn't fit in 32 bits and is
    // reported as if no number were there.
    const Case cases[] = {
        {"1 key down z\nkey down z\n", 2, "a line must begin with a frame number"},
        {"1 jump\n", 1, "unknown event"},
        {"5 quit\n4 quit\n", 2, "frame number goes back"},
        {"1 key down 400\n", 1, "unknown key"},
        {"1 key down 00\n", 1, "unknown key"},
        {"1 key down Z\n", 1, "unknown key"},
        {"1 key sideways z\n", 1, "key needs down, up or repeat"},
        {"1 button down 4\n", 1, "button needs a number (1-255, not 4 or 5)"},
        {"1 motion 3 -4\n", 1, "motion needs two positions"},
        {"1 motion 3 4 5\n", 1, "unexpected text after the event"},
        {"99999999999 quit\n", 1, "a line must begin with a frame number"},
        {"3\n", 1, "an event must follow the frame number"},
        {"1 pad down 0 z\n", 1, "unknown pad button"},
        {"1 pad axis 0 leftx 1.5\n", 1, "pad axis needs a value from -1 to 1"},
        {"1 pad axis 0 leftx nan\n", 1, "pad axis needs a value from -1 to 1"},
        {"1 pad axis 0 up 0\n", 1, "unknown pad axis"},
        {"1 pad added\n", 1, "pad needs an id"},
        {"1 pad added 0 0\n", 1, "unexpected text after the event"},
        {"1 pad shake 0\n", 1, "pad needs added, removed, down, up or axis"},
        {"1 text abc\n", 1, "text needs a quoted UTF-8 text of at most 31 bytes"},
        {"1 text \"abc\n", 1, "text needs a quoted UTF-8 text of at most 31 bytes"},
        {"1 text \"\xC3\"\n", 1, "text needs a quoted UTF-8 text of at most 31 bytes"},
        {"1 text \"\\xC3\"\n", 1, "text needs a quoted UTF-8 text of at most 31 bytes"},
        {"1 text \"\\q\"\n", 1, "text needs a quoted UTF-8 text of at most 31 bytes"},
        {"1 text \"\\x00\"\n", 1, "text needs a quoted UTF-8 text of at most 31 bytes"},
        {"1 text \"01234567890123456789012345678901\"\n", 1, "text needs a quoted UTF-8 text of at most 31 bytes"},
        {"1 text \"a\" b\n", 1, "unexpected text after the event"},
        {"1 edit \"a\"\n", 1, "edit needs a caret in bytes"},
        {"1 edit 2 \"a\"\n", 1, "edit needs a caret within its text"},
    };
    for (const Case& c : cases) {
        // A new array for each case, so events read before a bad line don't carry over into the
        // next case.
        DArray out = DARRAY_CREATE(sizeof(ReplayEvent), 0);
        uint32_t line = 0;
        const char* why = nullptr;
        // strlen gives the full length because the zero-byte case spells its escape out as
        // characters and holds no real zero byte. A failed expectation doesn't leave the loop, so
        // the remaining cases still run and the array is still freed.
        EXPECT_FALSE(replay_parse(c.text, strlen(c.text), &out, &line, &why)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_STREQ(why, c.why) << c.text;
        darray_free(&out);
    }
}

}  // namespace
