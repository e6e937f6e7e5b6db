// What the parts of the monitor directory offer one another: the terminal
// view, the keyboards and their restoring, and the pieces of the terminal
// rendering that are worth testing on their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/monitor/monitor.hpp"
#include "display/pc98/gfx.hpp"

// The screen at width x height pixels, a row at a time (area_filter.cpp):
// each pixel the area average of the screen pixels it covers, partial
// pixels weighted, or at a whole factor the screen pixel repeated. Made
// once per picture; the rows allocate nothing.
struct AreaFilter {
    struct Tap {
        uint16_t x;       // a screen column
        uint16_t weight;  // the share of it that an output pixel covers, in 1 / width of a pixel
    };
    AreaFilter(const Pc98Screen& screen, int width, int height);
    int width, height;  // 1 and above
    int scale = 0;      // the whole factor, 0 when averaging
    ShownColour palette[16];
    std::vector<Tap> taps;            // the output pixels' taps, one after the other
    std::vector<uint32_t> first_tap;  // width + 1 entries: where each pixel's taps begin
    std::vector<uint64_t> sums;       // width x 3 weighted sums of the row being made
    uint8_t indices[SCREEN_WIDTH] = {};
};
// Output row y (0..height - 1) as width x 3 bytes of red, green and blue.
void area_filter_row(AreaFilter& filter, const Pc98Screen& screen, int y, uint8_t* rgb);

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
// with 24-bit colour or with the nearest of the 256-colour palette. Each
// half shows the area average of the screen pixels it covers, partial
// pixels weighted.
// The nearest colour of the 256-colour palette's cube and grey ramp (16..255).
uint8_t nearest_256(uint8_t red, uint8_t green, uint8_t blue);
// The colour of the 256-colour palette for the half at column x, half-row
// y: each component one of the two cube levels around it, chosen by a 4 x 4
// ordered dither, so that an area of one colour reads as a steady pattern
// whose mean is that colour; near-greys dithered on the grey ramp.
uint8_t dithered_256(uint8_t red, uint8_t green, uint8_t blue, int x, int y);
// True when COLORTERM says the terminal takes 24-bit colour.
bool terminal_has_truecolour();

// Half blocks where the locale's character set has the upper half block
// (UTF-8, and the C locale whose output is UTF-8 too); else background
// coloured spaces, each cell the average of both its halves.
bool terminal_has_half_block();
std::string terminal_frame(const Pc98Screen& screen, const TerminalLayout& layout, bool truecolour,
                           bool half_block = true);

// The cursor placement and the picture for the terminal on standard output,
// at its size now; with keep_last_row the picture keeps off the last row.
using ViewPicture = std::string (*)(const Pc98Screen& screen, bool keep_last_row);
// The picture in half blocks.
std::string half_block_view_picture(const Pc98Screen& screen, bool keep_last_row);
// Enters the alternate screen on standard output and draws the picture
// there (again at each new size, until terminal_view_end).
void terminal_view_show(const Pc98Screen& screen, ViewPicture picture);
// The screen in half blocks.
void half_block_view_show(const Pc98Screen& screen);
// Leaves the alternate screen, if shown; safe to call twice.
void terminal_view_end();
// A line of text for the terminal's last row under the picture, from the
// next view on (empty: none, the picture may take every row).
void terminal_view_set_status(const std::string& text);
// The cursor placement and the text of that row in a terminal `columns`
// wide and `rows` high: control bytes become "?", and the text is cut to
// fit the row.
std::string terminal_status_line(const std::string& text, int columns, int rows);
void terminal_view_restore_on_signal();
// Watches for SIGWINCH on a terminal; the next poll after one reads the
// size again and draws the view afresh, if shown. Stopped by terminal_view_end.
void terminal_view_watch_size();
void terminal_view_follow_size();

// Pixel monitors in the terminal's graphics.
struct GraphicsPlacement {
    int width = 640, height = 400;  // the picture, in pixels
    int left = 0, top = 0;          // its first cell, 0-based
};
// Where the picture goes in a terminal of columns x rows cells covering
// width_pixels x height_pixels: the largest whole multiple of 640 x 400
// that fits the area and the terminal's graphics limit (0: none), or the
// largest 8:5 size below it; centred to the cell. keep_last_row leaves the
// last row out of the area. With the pixel size unknown: 640 x 400 at the
// top left.
GraphicsPlacement graphics_placement(int columns, int rows, int width_pixels, int height_pixels,
                                     int limit_width, int limit_height, bool keep_last_row);
// The picture at width x height pixels: magnified by a whole factor, or
// scaled down with an area filter.
std::string sixel_image(const Pc98Screen& screen, int width, int height);
// The kitty graphics sequences of the picture, one per chunk.
std::vector<std::string> kitty_image(const Pc98Screen& screen, int width, int height);
// One sequence wrapped for tmux's pass-through.
std::string tmux_wrap(const std::string& sequence);
// What the terminal's replies to the probe say it can show: kitty when it
// answered the graphics query, sixel when its device attributes hold 4,
// else terminal.
MonitorKind graphics_from_replies(const std::string& replies);
// The sixel size limit in an XTSMGRAPHICS reply; false when there is none.
bool graphics_limit_from_replies(const std::string& replies, int& width, int& height);
// Asks the terminal (standard output, replies on standard input) and reads
// its replies until its device attributes have come, for about a second at
// most; keys typed after them go back to the keyboard.
MonitorKind probe_terminal_graphics();
// Forced sixel or kitty graphics on a terminal inside tmux: asks tmux and,
// through its pass-through, the terminal outside, and sends the pictures
// so that they reach it (unwrapped to a tmux that draws sixel itself).
// False when the terminal outside did not answer: tmux lets nothing
// through.
bool probe_forced_graphics_in_tmux(MonitorKind kind);
// The picture in sixel or kitty graphics, as a ViewPicture.
std::string sixel_view_picture(const Pc98Screen& screen, bool keep_last_row);
std::string kitty_view_picture(const Pc98Screen& screen, bool keep_last_row);
// Shows the screen in sixel or kitty graphics: in the alternate screen of
// a terminal, or the picture alone when standard output is not one.
void sixel_view_show(const Pc98Screen& screen);
void kitty_view_show(const Pc98Screen& screen);

// Window monitor: the screen in a desktop window, scaled by a whole factor.
// The parts that need no window system (window_frame.cpp) are built always;
// the window itself comes from window_sdl.cpp, built as a module that
// window_load.cpp loads when a window is to be opened, or from
// window_stub.cpp in a build without SDL2.

// The largest whole factor by which 640 x 400 fits a usable display area of
// width x height pixels; at least 1.
int window_scale(int width, int height);
// "KESTREL - " and the last component of the picture's path.
std::string window_title(const std::string& file_name);

// What the window shows, kept to find what changed on the screen since.
struct WindowPicture {
    uint8_t planes[4][PLANE_BYTES] = {};
    PaletteEntry palette[16] = {};
    bool graphics_on = false;
    bool valid = false;  // false: nothing shown yet, everything counts as changed
};
struct RowRange {
    int first = 0, end = 0;  // screen rows [first, end); empty when first == end
};
// The screen rows that differ between `shown` and `screen` (all of them
// when the palette or the graphics switch changed), and makes `shown` a
// copy of the screen.
RowRange window_take_changes(WindowPicture& shown, const Pc98Screen& screen);
// Paints screen rows `rows` into a 640 x 400 picture scaled by `scale`, as
// 0x00RRGGBB pixels with components v x 17 (black with the graphics screen
// off). `pitch` is the pixels from one line of `pixels` to the next.
void window_paint(const Pc98Screen& screen, int scale, RowRange rows, uint32_t* pixels, size_t pitch);

// True when this build has the window monitor.
bool window_built();
// Loads the window monitor's module (once); false, with the reason, when
// it or the libraries under it cannot be loaded. window_open loads it too.
bool window_loadable(std::string& reason);
// Opens the window on the graphical display named by DISPLAY or
// WAYLAND_DISPLAY. False, with the reason, when the build has no window,
// neither variable is set, or the display cannot be reached; nothing is
// then left open.
bool window_open(const std::string& title, std::string& reason);
// Brings the window up to date with the screen and reads its events; does
// the work at most about 30 times a second unless `now` is set.
void window_refresh(bool now);
// The next key pressed in the window, 0 when none; Escape (27) at every
// poll once the window has been closed.
uint16_t window_poll_key();
// The factor of the open window (0 when none is open, or when it is too
// small for the screen at 1:1 and shows it scaled down).
int window_open_scale();
// Gives the window a new title and, for bar_permille 0..1000, a progress
// bar over the picture (none for -1).
void window_set_status(const std::string& title, int bar_permille);
// Where the screen goes in a window of width x height pixels: the largest
// whole factor that fits, else the largest 8:5 size, centred on black.
struct WindowPlacement {
    int left = 0, top = 0, width = 640, height = 400;
    int scale = 1;  // the whole factor, 0 when scaled down
};
WindowPlacement window_placement(int width, int height);
// Closes the window and leaves the video subsystem; safe to call twice.
void window_close();
// How many times the video subsystem has been started in this process
// (so a test can see that no window code ran).
int window_video_starts();

// Loads the PNG writer's module (once); false, with the reason, when it or
// libpng under it cannot be loaded. write_snapshot_png loads it too.
bool png_writer_loadable(std::string& reason);

// The screen as the snapshot files store it (snapshot_pixels.cpp): 400
// rows of SNAPSHOT_ROW_BYTES, two 4-bit pixels a byte, the left one high;
// and the palette as 16 RGB triples, components v x 17.
inline constexpr int SNAPSHOT_ROW_BYTES = SCREEN_WIDTH / 2;
std::vector<uint8_t> snapshot_pixels(const Pc98Screen& screen);
void snapshot_palette(const Pc98Screen& screen, uint8_t (&triples)[48]);

// Writes the snapshot through a temporary file beside `path`, renamed over
// it once complete: a reader sees the old file or the new, whole. A path
// that exists and is no regular file (a device, a pipe) is written as it
// is. Returns 0, or -1 with the reason in `error`.
int write_snapshot_atomically(const std::string& path, bool png, const Pc98Screen& screen,
                              std::string& error);

// Keyboards.
enum class KeyboardKind { unchosen, window, terminal, stream, absent };
// Chooses the keyboard from standard input; sets up the terminal if it is one.
void keyboard_start();
// The keyboard of a run that shows nothing to a person: standard input as
// a byte stream when it is not a terminal; a terminal is left alone (its
// settings untouched, nothing read from it), and every poll gives 0.
void keyboard_start_unattended();
// Makes the window's keyboard the keyboard, leaving standard input alone.
void keyboard_start_window();
// Puts standard input back as it was; the next poll chooses afresh.
void keyboard_stop();
KeyboardKind keyboard_kind();
// Hands the terminal keyboard bytes read from standard input by someone
// else (what followed the replies to the probe), to be read first.
void keyboard_push_input(const char* bytes, size_t count);
void keyboard_restore_on_signal();

// Writes everything, retrying on interruption and short writes; -1 on failure.
int write_all(int fd, const char* data, size_t size);
