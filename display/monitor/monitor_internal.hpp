// What the parts of the monitor directory offer one another: the terminal
// view, the keyboards and their restoring, and the pieces of the terminal
// rendering that are worth testing on their own.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "display/monitor/monitor.hpp"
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
// Enters the alternate screen and writes `picture` there, at the top left.
void terminal_view_show_with(const std::string& picture);
// Leaves the alternate screen, if shown; safe to call twice.
void terminal_view_end();
void terminal_view_restore_on_signal();

// Pixel monitors in the terminal's graphics.
// The whole factor by which 640 x 400 fits the terminal's pixel area; 1
// when the terminal does not report it or is smaller.
int graphics_scale(int columns, int rows, int width_pixels, int height_pixels);
std::string sixel_image(const Pc98Screen& screen, int scale);
// The kitty graphics sequences of the picture, one per chunk.
std::vector<std::string> kitty_image(const Pc98Screen& screen, int scale);
// One sequence wrapped for tmux's pass-through.
std::string tmux_wrap(const std::string& sequence);
// What the terminal's replies to the probe say it can show: kitty when it
// answered the graphics query, sixel when its device attributes hold 4,
// else terminal.
MonitorKind graphics_from_replies(const std::string& replies);
// Asks the terminal (standard output, replies on standard input) and reads
// its replies for at most about 100 ms.
MonitorKind probe_terminal_graphics();
// Shows the screen in sixel or kitty graphics in the alternate screen.
void graphics_view_show(const Pc98Screen& screen, MonitorKind kind);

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
