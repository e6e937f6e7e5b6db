// The terminal monitor: the emulated screen drawn in the terminal's
// alternate screen with the upper half block, two screen halves per cell
// (foreground the upper half, background the lower). Each half shows the
// average of the screen pixels it covers, so a dither reads as its mean
// colour instead of aliasing into stripes.
#include <errno.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/monitor/monitor_internal.hpp"

namespace {

// Builds a picture as one string of escape sequences and writes it straight to standard output,
// past stdio. terminal_layout picks the cells to use, terminal_frame averages the screen into
// them, and write_all sends the result. A view begins with terminal_view_show_kind, is redrawn by
// terminal_view_follow_size after a resize, and ends with terminal_view_end or, from a signal
// handler, terminal_view_restore_on_signal. g_view_shown tells all four whether the alternate
// screen is in use, so that it is entered and left once.
constexpr const char ENTER_SEQUENCE[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J\x1b[H";
// Written as it stands from a signal handler, so it is a fixed literal.
constexpr const char LEAVE_SEQUENCE[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr const char UPPER_HALF_BLOCK[] = "\xe2\x96\x80";  // U+2580

// Used when the terminal's size is unknown, as when standard output is not a terminal.
constexpr int FALLBACK_COLUMNS = 80;
constexpr int FALLBACK_ROWS = 24;

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// The 256-colour cube's six levels.
constexpr int CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};

int nearest_cube_level(int v) {
    // Midpoints between the levels: 47.5, 115, 155, 195, 235.
    if (v < 48) return 0;
    if (v < 115) return 1;
    // The levels from 95 up are 40 apart, so one division finds the nearest: 160 gives 125 / 40 =
    // 3, level 175.
    return (v - 35) / 40;  // 115..154 -> 2, 155..194 -> 3, 195..234 -> 4, 235..255 -> 5
}

// Left squared, as only the order of two distances matters.
int square_distance(int r1, int g1, int b1, int r2, int g2, int b2) {
    return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// Digits come out lowest first and are pushed in reverse. The do loop makes 0 print as "0"; the
// buffer limits the output to four digits, enough for colours up to 255.
void append_number(std::string& out, unsigned v) {
    char digits[4];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 4);
    while (n > 0) out.push_back(digits[--n]);
}

// The 4 x 4 ordered-dither thresholds, 0..15.
// clang-format off
constexpr uint8_t BAYER[4][4] = {
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
};
// clang-format on

// True when v lies above the threshold's place between low and high
// (threshold t of 16 stands at (2t + 1) / 32 of the way).
bool above_threshold(int v, int low, int high, int threshold) {
    return (v - low) * 32 > (2 * threshold + 1) * (high - low);
}

// The cube level (0..5) for v: the level below or the one above it.
int dithered_cube_level(int v, int threshold) {
    const int k = v >= 95 ? (v - 55) / 40 : 0;  // the level at or below v
    if (k >= 5) return 5;
    return above_threshold(v, CUBE_LEVELS[k], CUBE_LEVELS[k + 1], threshold) ? k + 1 : k;
}

// Greys keep the palette's finer steps between greys: the grey ramp's
// 8, 18, ..., 238 (232..255) beside the cube's greys 0, 95, 135, 175, 215
// and 255.
struct GreyLevel {
    uint8_t value, entry;
};
// clang-format off
constexpr GreyLevel GREY_LEVELS[] = {
    {0, 16}, {8, 232}, {18, 233}, {28, 234}, {38, 235}, {48, 236}, {58, 237}, {68, 238}, {78, 239},
    {88, 240}, {95, 59}, {98, 241}, {108, 242}, {118, 243}, {128, 244}, {135, 102}, {138, 245},
    {148, 246}, {158, 247}, {168, 248}, {175, 145}, {178, 249}, {188, 250}, {198, 251}, {208, 252},
    {215, 188}, {218, 253}, {228, 254}, {238, 255}, {255, 231},
};
// clang-format on
constexpr size_t GREY_COUNT = sizeof GREY_LEVELS / sizeof GREY_LEVELS[0];

// For every v, the grey level at or below it (an index into GREY_LEVELS).
constexpr std::array<uint8_t, 256> GREY_BELOW = [] {
    std::array<uint8_t, 256> below{};
    size_t k = 0;
    for (int v = 0; v < 256; ++v) {
        while (k + 1 < GREY_COUNT && GREY_LEVELS[k + 1].value <= v) ++k;
        below[static_cast<size_t>(v)] = static_cast<uint8_t>(k);
    }
    return below;
}();

uint8_t dithered_grey(int v, int threshold) {
    const size_t k = GREY_BELOW[static_cast<size_t>(v)];
    if (k + 1 == GREY_COUNT) return GREY_LEVELS[k].entry;
    const GreyLevel& low = GREY_LEVELS[k];
    const GreyLevel& high = GREY_LEVELS[k + 1];
    return above_threshold(v, low.value, high.value, threshold) ? high.entry : low.entry;
}

// Colours closer than one step of the grey ramp to grey are taken as grey.
constexpr int GREY_SPREAD = 10;

// c is the colour itself in 24-bit colour, else its palette index in red.
void append_colour(std::string& out, bool foreground, const Rgb& c, bool truecolour) {
    out += foreground ? "38;" : "48;";
    if (truecolour) {
        out += "2;";
        append_number(out, c.red);
        out.push_back(';');
        append_number(out, c.green);
        out.push_back(';');
        append_number(out, c.blue);
    } else {
        out += "5;";
        append_number(out, c.red);
    }
}

}  // namespace

// Compares the nearest cube colour with the nearest grey of the ramp; a tie goes to the cube. Grey
// 128 is 3 x 49 = 147 from cube level 135 but 0 from ramp step 12, so the result is 244. White
// matches the cube exactly and gives 231.
uint8_t nearest_256(uint8_t red, uint8_t green, uint8_t blue) {
    const int ri = nearest_cube_level(red), gi = nearest_cube_level(green), bi = nearest_cube_level(blue);
    const int cube = square_distance(red, green, blue, CUBE_LEVELS[ri], CUBE_LEVELS[gi], CUBE_LEVELS[bi]);
    // The grey ramp 232..255 runs 8, 18, ..., 238.
    const int mean = (red + green + blue) / 3;
    // Rounds to the nearest step: a mean of 12 gives step 0 (grey 8), 13 gives step 1 (grey 18).
    int k = (mean - 3) / 10;
    if (k < 0) k = 0;
    // The ramp ends at 238, so means from 243 up would otherwise run past index 255.
    if (k > 23) k = 23;
    const int grey = 8 + 10 * k;
    const int ramp = square_distance(red, green, blue, grey, grey, grey);
    if (ramp < cube) return static_cast<uint8_t>(232 + k);
    return static_cast<uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

uint8_t dithered_256(uint8_t red, uint8_t green, uint8_t blue, int x, int y) {
    const int threshold = BAYER[y & 3][x & 3];
    const int high = std::max({red, green, blue}), low = std::min({red, green, blue});
    if (high - low < GREY_SPREAD) return dithered_grey((red + green + blue) / 3, threshold);
    return static_cast<uint8_t>(16 + 36 * dithered_cube_level(red, threshold) +
                                6 * dithered_cube_level(green, threshold) +
                                dithered_cube_level(blue, threshold));
}

bool terminal_has_truecolour() {
    const char* value = getenv("COLORTERM");
    return value && (strcasecmp(value, "truecolor") == 0 || strcasecmp(value, "24bit") == 0);
}

// Fits the picture to the full height first and falls back to the full width if that is too wide,
// then centres it. For 80 x 24 cells of unknown pixel size the ratio is 3.2, so 24 rows want 77
// columns, with 1 column free on the left. For 64 x 24 the width is cut to 64, the height becomes
// 20 and the top margin 2.
TerminalLayout terminal_layout(int columns, int rows, int cell_width, int cell_height) {
    if (columns <= 0 || rows <= 0) {
        columns = FALLBACK_COLUMNS;
        rows = FALLBACK_ROWS;
    }
    // How many cell widths one cell is high.
    const double cell_aspect =
        cell_width > 0 && cell_height > 0 ? static_cast<double>(cell_height) / cell_width : 2.0;
    // A picture of w x h cells keeps 640:400 when w = h x cell_aspect x 1.6.
    const double ratio = cell_aspect * SCREEN_WIDTH / SCREEN_HEIGHT;
    // The box to fit: no cell half narrower or lower than one screen pixel.
    const int box_columns = std::min(columns, SCREEN_WIDTH);
    const int box_rows = std::min(rows, SCREEN_HEIGHT / 2);
    int height = box_rows;
    int width = static_cast<int>(std::lround(height * ratio));
    if (width > box_columns) {
        width = box_columns;
        height = static_cast<int>(std::lround(width / ratio));
    }
    // Rounding can reach 0 in a very flat or narrow terminal; terminal_frame divides by both
    // sizes, so each stays at least 1.
    width = std::clamp(width, 1, box_columns);
    height = std::clamp(height, 1, box_rows);
    TerminalLayout layout;
    layout.columns = width;
    layout.rows = height;
    layout.left = (columns - width) / 2;
    layout.top = (rows - height) / 2;
    return layout;
}

// Goes by the codeset of the current locale. ANSI_X3.4-1968 is glibc's name for the plain C
// locale, which a program has until it calls setlocale; it counts as able to show the block.
bool terminal_has_half_block() {
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset) return true;
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0 ||
           strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

std::string terminal_frame(const Pc98Screen& screen, const TerminalLayout& layout, bool truecolour,
                           bool half_block) {
    const int w = layout.columns;
    // One filtered row of the screen per cell half.
    AreaFilter filter(screen, w, layout.rows * 2);
    std::vector<uint8_t> upper_rgb(static_cast<size_t>(w) * 3), lower_rgb(static_cast<size_t>(w) * 3);

    std::string out;
    out.reserve(static_cast<size_t>(w) * static_cast<size_t>(layout.rows) * 40 + 64);
    for (int row = 0; row < layout.rows; ++row) {
        area_filter_row(filter, screen, row * 2, upper_rgb.data());
        area_filter_row(filter, screen, row * 2 + 1, lower_rgb.data());
        out += "\x1b[";
        append_number(out, static_cast<unsigned>(layout.top + row + 1));
        out.push_back(';');
        append_number(out, static_cast<unsigned>(layout.left + 1));
        out.push_back('H');
        bool have_colours = false;
        Rgb fg{}, bg{};
        // The colour as written: itself in 24-bit colour, else the palette
        // index the dither gives its place (in red).
        const auto written = [truecolour](const Rgb& c, int x, int y) {
            return truecolour ? c : Rgb{dithered_256(c.red, c.green, c.blue, x, y), 0, 0};
        };
        for (int i = 0; i < w; ++i) {
            const uint8_t* up = &upper_rgb[static_cast<size_t>(i) * 3];
            const uint8_t* low = &lower_rgb[static_cast<size_t>(i) * 3];
            Rgb u{up[0], up[1], up[2]};
            Rgb l{low[0], low[1], low[2]};
            if (!half_block) {
                // One colour for the cell: the mean of its halves.
                l = written({static_cast<uint8_t>((u.red + l.red + 1) / 2),
                             static_cast<uint8_t>((u.green + l.green + 1) / 2),
                             static_cast<uint8_t>((u.blue + l.blue + 1) / 2)},
                            i, row);
                if (!have_colours || !(l == bg)) {
                    out += "\x1b[";
                    append_colour(out, false, l, truecolour);
                    out.push_back('m');
                    bg = l;
                    have_colours = true;
                }
                out.push_back(' ');
                continue;
            }
            u = written(u, i, 2 * row);
            l = written(l, i, 2 * row + 1);
            if (!have_colours || !(u == fg) || !(l == bg)) {
                out += "\x1b[";
                append_colour(out, true, u, truecolour);
                out.push_back(';');
                append_colour(out, false, l, truecolour);
                out.push_back('m');
                fg = u;
                bg = l;
                have_colours = true;
            }
            out += UPPER_HALF_BLOCK;
        }
        out += "\x1b[0m";
    }
    return out;
}

// Continues after partial writes until all bytes are out. Returns 0, or -1 on any error other than
// EINTR and EAGAIN, when part of the data may already be written.
int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // A non-blocking descriptor is full: waits up to 100 ms for room. The result of poll
            // is not needed, since the write is simply tried again.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return -1;
        }
    }
    return 0;
}

namespace {

// This file's one record: the view in the alternate screen. The signal
// handlers read `shown` and set `resized`, nothing else.
struct TerminalViewState {
    volatile sig_atomic_t shown = 0;    // in the alternate screen: a signal must leave it
    volatile sig_atomic_t resized = 0;  // SIGWINCH came: the next poll draws afresh
    std::string status;                 // the text of the last row; empty: none
    ViewPicture picture = nullptr;      // what draws the view
    const Pc98Screen* screen = nullptr;
    bool watching = false;  // SIGWINCH is ours; previous_winch holds what was there
    struct sigaction previous_winch {};
};

namespace terminal_view_detail {
TerminalViewState view;
}
TerminalViewState& terminal_view_state() { return terminal_view_detail::view; }

std::string view_picture(const Pc98Screen& screen, ViewPicture picture) {
    TerminalViewState& view = terminal_view_state();
    const bool status = !view.status.empty();
    std::string burst = picture(screen, status);
    if (status) {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
            size.ws_col = FALLBACK_COLUMNS;
            size.ws_row = FALLBACK_ROWS;
        }
        burst += terminal_status_line(view.status, size.ws_col, size.ws_row);
    }
    return burst;
}

void on_window_change(int) { terminal_view_state().resized = 1; }

}  // namespace

void terminal_view_set_status(const std::string& text) { terminal_view_state().status = text; }

std::string terminal_status_line(const std::string& text, int columns, int rows) {
    std::string out = "\x1b[";
    append_number(out, static_cast<unsigned>(std::max(rows, 1)));
    out += ";1H\x1b[0m\x1b[2K";
    // Characters, not bytes: a UTF-8 continuation byte starts none. The
    // last column stays empty, so that the row never wraps.
    const int room = std::max(columns - 1, 0);
    int shown = 0;
    for (const char c : text) {
        const uint8_t byte = static_cast<uint8_t>(c);
        const bool starts = (byte & 0xC0) != 0x80;
        if (starts && shown == room) break;
        if (starts) ++shown;
        out.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
    }
    return out;
}

std::string half_block_view_picture(const Pc98Screen& screen, bool keep_last_row) {
    int columns = 0, rows = 0, cell_width = 0, cell_height = 0;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
        if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
            cell_width = size.ws_xpixel / size.ws_col;
            cell_height = size.ws_ypixel / size.ws_row;
        }
    }
    if (keep_last_row) rows = (rows > 1 ? rows : FALLBACK_ROWS) - 1;
    const TerminalLayout layout = terminal_layout(columns, rows, cell_width, cell_height);
    return terminal_frame(screen, layout, terminal_has_truecolour(), terminal_has_half_block());
}

void half_block_view_show(const Pc98Screen& screen) { terminal_view_show(screen, half_block_view_picture); }

void terminal_view_show(const Pc98Screen& screen, ViewPicture picture) {
    TerminalViewState& view = terminal_view_state();
    if (view.shown) return;
    view.picture = picture;
    view.screen = &screen;
    view.resized = 0;
    std::string burst = ENTER_SEQUENCE;
    burst += view_picture(screen, picture);
    fflush(stdout);
    view.shown = 1;  // from here on a signal must leave the alternate screen
    write_all(STDOUT_FILENO, burst.data(), burst.size());
}

void terminal_view_watch_size() {
    TerminalViewState& view = terminal_view_state();
    if (view.watching || !isatty(STDOUT_FILENO)) return;
    struct sigaction action {};
    action.sa_handler = on_window_change;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGWINCH, &action, &view.previous_winch) == 0) view.watching = true;
}

void terminal_view_follow_size() {
    TerminalViewState& view = terminal_view_state();
    if (!view.resized) return;
    view.resized = 0;
    if (!view.shown || !view.screen) return;
    // The whole screen cleared before the picture at the new size (a kitty
    // picture deletes the earlier one itself).
    std::string burst = "\x1b[0m\x1b[2J";
    burst += view_picture(*view.screen, view.picture);
    write_all(STDOUT_FILENO, burst.data(), burst.size());
}

void terminal_view_end() {
    TerminalViewState& view = terminal_view_state();
    if (view.watching) {
        sigaction(SIGWINCH, &view.previous_winch, nullptr);
        view.watching = false;
    }
    view.resized = 0;
    if (!view.shown) return;
    fflush(stdout);
    write_all(STDOUT_FILENO, LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1);
    view.shown = 0;
}

void terminal_view_restore_on_signal() {
    TerminalViewState& view = terminal_view_state();
    if (!view.shown) return;
    view.shown = 0;
    // write(2) only: no stdio, no allocation.
    const char* p = LEAVE_SEQUENCE;
    size_t left = sizeof LEAVE_SEQUENCE - 1;
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
}
