// Input recordings: the events a run's game saw, one per line with the
// frame whose pump took them, in a text a person can read and edit.
//
//   # comment, and blank lines, are skipped
//   12 key down z        a key by the name scripts use for it ("z",
//   14 key up space      "5", "space", "up", "f1", ...) or its key
//                        symbol as a number of two or more digits ("07")
//   30 motion 200 150    pointer position in window pixels
//   31 button down 1     classic button numbers: 1 left, 2 middle, 3 right
//   35 button up 1
//   40 wheel up          a wheel step (buttons 4 and 5)
//   50 pad added 0       a gamepad connected, by the platform's id
//   51 pad down 0 a      a pad button by its standard name
//   52 pad axis 0 leftx -0.5000   an axis, -1 to 1
//   60 pad up 0 a
//   70 pad removed 0
//   80 text "Zo\xC3\xAB"   text typed or pasted: quoted UTF-8 of at most 31
//                        bytes (\\, \", \n and \xNN escapes; others as they are)
//   81 edit 3 "にほ"      the input method's composition and its caret (bytes);
//                        "" ends it
//   99 quit              the platform asks the program to quit
//
// Frame numbers never go back; several events may share a frame and keep
// their order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/darray.h"
#include "platform/platform.h"

struct ReplayEvent {
    uint32_t frame;
    PlatEvent ev;
};

// Parses a whole recording into events (a DArray of ReplayEvent the
// caller creates and frees). On failure *line receives the 1-based line
// number and *why the reason, and events holds the lines before it.
bool replay_parse(const char* text, size_t size, DArray* events, uint32_t* line, const char** why);

// Writes the line of one event, newline included, into buf; the line is
// shorter than REPLAY_LINE_MAX.
constexpr size_t REPLAY_LINE_MAX = 160;
void replay_format(uint32_t frame, const PlatEvent& ev, char* buf, size_t size);
