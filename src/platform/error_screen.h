// The error screen: when a fatal error or a script error nothing caught
// ends the run, the game's window shows the error text in the engine's
// built-in font (DejaVu Sans Mono, sized to the window) until the player
// presses Escape or closes the window; Ctrl+C copies the text to the
// clipboard. It draws with OpenGL of its own and reads SDL's events
// itself, using nothing of the engine's state but the window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Registers the screen with the log's fatal path. Only the calling thread
// (the one that opens the window and reads its events) shows it; an error
// on another thread, or with no window open, ends the run as before. With
// ZORVEK_ERROR_SCREEN_SHOT naming a file, every drawn screen is also
// written there as a PNG (for tests).
void error_screen_enable();

// The lines shown for text at `columns` characters a line and at most
// `rows` lines: the text in Latin-1 (other characters as '?'), tabs as
// four spaces, a long line wrapped at its last space when that lies in the
// line's second half, else cut. When the lines do not fit, the first
// rows - 1 are shown and a last line says how many more there are in the
// log (its path; "" when there is no log file, and the lines went to
// standard error).
std::vector<std::string> error_screen_layout(const char* text, uint32_t columns, uint32_t rows, const char* log);
