// What the parts of the monitor directory offer one another: the terminal
// view, the keyboards and their restoring, and the pieces of the terminal
// rendering that are worth testing on their own.
#pragma once

#include <cstdint>
#include <string>

#include "display/pc98/gfx.hpp"

// Terminal view: the screen in the terminal's alternate screen.
struct TerminalLayout {
    int columns = 0, rows = 0;  // cells the picture covers; 2 screen halves per row
    int left = 0, top = 0;      // first cell, 0-based
};
// Fits 640 x 400 into a terminal of `columns` x `rows` cells, keeping the
// picture's proportions. cell_width/cell_height are the cell size in pixels
// when the terminal reports it, else 0 (a cell is then taken as twice as
// high as it is wide).
TerminalLayout terminal_layout(int columns, int rows, int cell_width, int cell_height);
// The escape sequences and characters that draw the screen in the layout,
// with 24-bit colour or with the nearest of the 256-colour palette.
std::string terminal_frame(const Pc98Screen& screen, const TerminalLayout& layout, bool truecolour);
// The nearest colour of the 256-colour palette's cube and grey ramp (16..255).
uint8_t nearest_256(uint8_t red, uint8_t green, uint8_t blue);
// True when COLORTERM says the terminal takes 24-bit colour.
bool terminal_has_truecolour();

// Enters the alternate screen on standard output and draws the screen.
void terminal_view_show(const Pc98Screen& screen);
// Leaves the alternate screen, if shown; safe to call twice.
void terminal_view_end();
void terminal_view_restore_on_signal();

// Keyboards.
enum class KeyboardKind { unchosen, window, terminal, stream };
// Chooses the keyboard from standard input; sets up the terminal if it is one.
void keyboard_start();
// Puts standard input back as it was; the next poll chooses afresh.
void keyboard_stop();
KeyboardKind keyboard_kind();
void keyboard_restore_on_signal();

// Writes everything, retrying on interruption and short writes; -1 on failure.
int write_all(int fd, const char* data, size_t size);
