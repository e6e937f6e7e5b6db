// The terminal monitor: the emulated screen drawn in the terminal's
// alternate screen with the upper half block, two screen halves per cell
// (foreground the upper half, background the lower). Each half shows the
// average of the screen pixels it covers, so a dither reads as its mean
// colour instead of aliasing into stripes.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "display/monitor/monitor_internal.hpp"

namespace {

constexpr const char ENTER_SEQUENCE[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
// Written as it stands from a signal handler, so it is a fixed literal.
constexpr const char LEAVE_SEQUENCE[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr const char UPPER_HALF_BLOCK[] = "\xe2\x96\x80";  // U+2580

constexpr int FALLBACK_COLUMNS = 80;
constexpr int FALLBACK_ROWS = 24;

volatile sig_atomic_t g_view_shown = 0;

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// The 256-colour cube's six levels.
constexpr int CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};

int nearest_cube_level(int v)
{
    // Midpoints between the levels: 47.5, 115, 155, 195, 235.
    if (v < 48) return 0;
    if (v < 115) return 1;
    return (v - 35) / 40;  // 115..154 -> 2, 155..194 -> 3, 195..234 -> 4, 235..255 -> 5
}

int square_distance(int r1, int g1, int b1, int r2, int g2, int b2)
{
    return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

void append_number(std::string& out, unsigned v)
{
    char digits[4];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 4);
    while (n > 0) out.push_back(digits[--n]);
}

void append_colour(std::string& out, bool foreground, const Rgb& c, bool truecolour)
{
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
        append_number(out, nearest_256(c.red, c.green, c.blue));
    }
}

}  // namespace

uint8_t nearest_256(uint8_t red, uint8_t green, uint8_t blue)
{
    const int ri = nearest_cube_level(red), gi = nearest_cube_level(green), bi = nearest_cube_level(blue);
    const int cube = square_distance(red, green, blue, CUBE_LEVELS[ri], CUBE_LEVELS[gi], CUBE_LEVELS[bi]);
    // The grey ramp 232..255 runs 8, 18, ..., 238.
    const int mean = (red + green + blue) / 3;
    int k = (mean - 3) / 10;
    if (k < 0) k = 0;
    if (k > 23) k = 23;
    const int grey = 8 + 10 * k;
    const int ramp = square_distance(red, green, blue, grey, grey, grey);
    if (ramp < cube) return static_cast<uint8_t>(232 + k);
    return static_cast<uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

bool terminal_has_truecolour()
{
    const char* value = getenv("COLORTERM");
    return value && (strcasecmp(value, "truecolor") == 0 || strcasecmp(value, "24bit") == 0);
}

TerminalLayout terminal_layout(int columns, int rows, int cell_width, int cell_height)
{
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
    width = std::clamp(width, 1, box_columns);
    height = std::clamp(height, 1, box_rows);
    TerminalLayout layout;
    layout.columns = width;
    layout.rows = height;
    layout.left = (columns - width) / 2;
    layout.top = (rows - height) / 2;
    return layout;
}

std::string terminal_frame(const Pc98Screen& screen, const TerminalLayout& layout, bool truecolour)
{
    Rgb palette[16];
    for (int i = 0; i < 16; ++i) {
        const PaletteEntry& e = screen.hardware_palette[i];
        palette[i] = {static_cast<uint8_t>((e.red & 0x0F) * 17), static_cast<uint8_t>((e.green & 0x0F) * 17),
                      static_cast<uint8_t>((e.blue & 0x0F) * 17)};
    }
    const int w = layout.columns;
    const int halves = layout.rows * 2;

    // Column spans of the cells, once: cell i covers screen columns
    // [x_start[i], x_start[i + 1]).
    std::vector<int> x_start(static_cast<size_t>(w) + 1);
    for (int i = 0; i <= w; ++i) x_start[static_cast<size_t>(i)] = i * SCREEN_WIDTH / w;

    // One line of halves: sums per cell, then the averaged colours.
    std::vector<uint32_t> sums(static_cast<size_t>(w) * 3);
    std::vector<Rgb> upper(static_cast<size_t>(w)), lower(static_cast<size_t>(w));

    std::string out;
    out.reserve(static_cast<size_t>(w) * static_cast<size_t>(layout.rows) * 40 + 64);
    for (int row = 0; row < layout.rows; ++row) {
        for (int half = 0; half < 2; ++half) {
            const int j = row * 2 + half;
            const int y0 = j * SCREEN_HEIGHT / halves, y1 = (j + 1) * SCREEN_HEIGHT / halves;
            std::fill(sums.begin(), sums.end(), 0u);
            for (int y = y0; y < y1; ++y) {
                const int line = y * (SCREEN_WIDTH / 8);
                for (int i = 0; i < w; ++i) {
                    uint32_t* s = &sums[static_cast<size_t>(i) * 3];
                    for (int x = x_start[static_cast<size_t>(i)]; x < x_start[static_cast<size_t>(i) + 1]; ++x) {
                        const int offset = line + x / 8;
                        const int shift = 7 - (x & 7);
                        const unsigned index = ((screen.planes[0][offset] >> shift) & 1u) |
                                               (((screen.planes[1][offset] >> shift) & 1u) << 1) |
                                               (((screen.planes[2][offset] >> shift) & 1u) << 2) |
                                               (((screen.planes[3][offset] >> shift) & 1u) << 3);
                        s[0] += palette[index].red;
                        s[1] += palette[index].green;
                        s[2] += palette[index].blue;
                    }
                }
            }
            std::vector<Rgb>& target = half == 0 ? upper : lower;
            for (int i = 0; i < w; ++i) {
                const uint32_t n =
                    static_cast<uint32_t>((y1 - y0) * (x_start[static_cast<size_t>(i) + 1] - x_start[static_cast<size_t>(i)]));
                const uint32_t* s = &sums[static_cast<size_t>(i) * 3];
                target[static_cast<size_t>(i)] = {static_cast<uint8_t>((s[0] + n / 2) / n),
                                                  static_cast<uint8_t>((s[1] + n / 2) / n),
                                                  static_cast<uint8_t>((s[2] + n / 2) / n)};
            }
        }
        out += "\x1b[";
        append_number(out, static_cast<unsigned>(layout.top + row + 1));
        out.push_back(';');
        append_number(out, static_cast<unsigned>(layout.left + 1));
        out.push_back('H');
        bool have_colours = false;
        Rgb fg{}, bg{};
        for (int i = 0; i < w; ++i) {
            const Rgb& u = upper[static_cast<size_t>(i)];
            const Rgb& l = lower[static_cast<size_t>(i)];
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

int write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return -1;
        }
    }
    return 0;
}

void terminal_view_show(const Pc98Screen& screen)
{
    if (g_view_shown) return;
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
    const TerminalLayout layout = terminal_layout(columns, rows, cell_width, cell_height);
    terminal_view_show_with(terminal_frame(screen, layout, terminal_has_truecolour()));
}

void terminal_view_show_with(const std::string& picture)
{
    if (g_view_shown) return;
    std::string burst = ENTER_SEQUENCE;
    burst += "\x1b[H";
    burst += picture;
    fflush(stdout);
    g_view_shown = 1;  // from here on a signal must leave the alternate screen
    write_all(STDOUT_FILENO, burst.data(), burst.size());
}

void terminal_view_end()
{
    if (!g_view_shown) return;
    fflush(stdout);
    write_all(STDOUT_FILENO, LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1);
    g_view_shown = 0;
}

void terminal_view_restore_on_signal()
{
    if (!g_view_shown) return;
    g_view_shown = 0;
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
