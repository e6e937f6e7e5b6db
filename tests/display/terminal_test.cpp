// The terminal monitor: fitting the screen into the terminal, the drawn
// cells, and the view in the alternate screen of a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"
#include "display/pc98/gfx.hpp"
#include "tests/display/pty_child.hpp"
#include "tests/support/support.hpp"

namespace {

// Tests the terminal view at three levels. The layout table checks where the picture goes, the
// frame tests parse the escape sequences of a drawn frame and compare the colours with the
// emulated screen, and the view tests run the monitor in a child on a pseudo-terminal. In those,
// the parent waits for a marker in the child's output before it types or sends a signal, then
// checks what was written, in which order, and whether the terminal settings came back.
const std::string ENTER = "\x1b[?1049h";
const std::string LEAVE = "\x1b[?1049l";

struct LayoutCase {
    // The cell size is in pixels, and 0 stands for a terminal that does not report it.
    int columns, rows, cell_width, cell_height;
    TerminalLayout expected;
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, FitsAndKeepsProportions) {
    const LayoutCase& c = GetParam();
    // With 80 x 24 cells of unknown size, 24 rows want 24 * 3.2 = 76.8, so 77 columns, and (80 -
    // 77) / 2 leaves 1 at the left. With 80 x 50 the width limits: 80 / 3.2 = 25 rows, and (50 -
    // 25) / 2 gives top 12. Square cells need 24 * 1.6 = 38.4, so 38 columns.
    const TerminalLayout got = terminal_layout(c.columns, c.rows, c.cell_width, c.cell_height);
    EXPECT_EQ(got.columns, c.expected.columns);
    EXPECT_EQ(got.rows, c.expected.rows);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.top, c.expected.top);
}

// Cells twice as high as wide unless the pixel size says otherwise; the
// picture is 8:5, so w = 3.2 h in such cells.
INSTANTIATE_TEST_SUITE_P(Table, Layout,
                         testing::Values(LayoutCase{80, 24, 0, 0, {77, 24, 1, 0}},     // height-bound
                                         LayoutCase{200, 24, 0, 0, {77, 24, 61, 0}},   // wide: centred
                                         LayoutCase{80, 50, 0, 0, {80, 25, 0, 12}},    // width-bound
                                         LayoutCase{0, 0, 0, 0, {77, 24, 1, 0}},       // no size: 80 x 24
                                         LayoutCase{80, 24, 10, 20, {77, 24, 1, 0}},   // reported 1:2 cells
                                         LayoutCase{80, 24, 10, 10, {38, 24, 21, 0}},  // square cells
                                         LayoutCase{
                                             1000, 500, 0, 0, {640, 200, 180, 150}},  // never below a pixel
                                         LayoutCase{1000, 500, 8, 20, {640, 160, 180, 170}},
                                         LayoutCase{1, 1, 0, 0, {1, 1, 0, 0}}));

// Fills rows y0 up to but not including y1. The last byte plotted stays in the plot cache, so
// callers plot off screen at (0, 401) before they read the picture.
void fill_rows(int y0, int y1, uint16_t colour) {
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            gfx_plot(static_cast<uint16_t>(x), static_cast<uint16_t>(y), colour);
    }
}

// The colour of an entry 16..255 of the 256-colour palette.
std::array<int, 3> entry_rgb(int entry) {
    static const int levels[6] = {0, 95, 135, 175, 215, 255};
    if (entry >= 232) {
        const int v = 8 + 10 * (entry - 232);
        return {v, v, v};
    }
    return {levels[(entry - 16) / 36], levels[(entry - 16) / 6 % 6], levels[(entry - 16) % 6]};
}

// The palette entries of a 256-colour frame's halves, row by row: upper
// then lower half of each cell (a space's one colour twice).
std::vector<std::vector<std::array<int, 2>>> frame_entries(const std::string& frame) {
    std::vector<std::vector<std::array<int, 2>>> rows;
    std::array<int, 2> current{-1, -1};
    for (size_t i = 0; i < frame.size();) {
        if (frame[i] == '\x1b') {
            const size_t end = frame.find_first_of("Hm", i);
            const std::string seq = frame.substr(i + 2, end - i - 2);
            int fg = 0, bg = 0;
            if (frame[end] == 'H') {
                rows.emplace_back();
            } else if (sscanf(seq.c_str(), "38;5;%d;48;5;%d", &fg, &bg) == 2) {
                current = {fg, bg};
            } else if (sscanf(seq.c_str(), "48;5;%d", &bg) == 1) {
                current = {bg, bg};
            }
            i = end + 1;
        } else {
            const size_t n = frame.compare(i, 3, "\xe2\x96\x80") == 0 ? 3 : 1;
            if (!rows.empty()) rows.back().push_back(current);
            i += n;
        }
    }
    return rows;
}

TEST(TerminalFrame, UpperHalfIsForegroundLowerIsBackground) {
    pc98_reset();
    gfx_init_palette(0);
    fill_rows(0, 100, 2);    // dark red 7 -> 119
    fill_rows(100, 200, 4);  // dark green
    fill_rows(200, 300, 1);  // dark blue
    fill_rows(300, 400, 15);
    gfx_plot(0, 401, 0);
    const TerminalLayout layout{4, 2, 3, 5};
    const std::string block = "\xe2\x96\x80";
    const std::string row = block + block + block + block;
    EXPECT_EQ(terminal_frame(pc98_screen(), layout, true),
              "\x1b[6;4H\x1b[38;2;119;0;0;48;2;0;119;0m" + row + "\x1b[0m" +
                  "\x1b[7;4H\x1b[38;2;0;0;119;48;2;255;255;255m" + row + "\x1b[0m");
    // In 256 colours each half is one of the two cube colours around its
    // own: 119 lies between 95 and 135; white is in the palette.
    const auto rows = frame_entries(terminal_frame(pc98_screen(), layout, false));
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& cells : rows) ASSERT_EQ(cells.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(rows[0][i][0] == 52 || rows[0][i][0] == 88) << rows[0][i][0];  // (95|135, 0, 0)
        EXPECT_TRUE(rows[0][i][1] == 22 || rows[0][i][1] == 28) << rows[0][i][1];  // (0, 95|135, 0)
        EXPECT_TRUE(rows[1][i][0] == 17 || rows[1][i][0] == 18) << rows[1][i][0];  // (0, 0, 95|135)
        EXPECT_EQ(rows[1][i][1], 231);
    }
}

// Half blocks in 256 colours are ordered-dithered: an area of one colour
// reads as a pattern that repeats every 4 cells across and 4 halves down
// (no speckle), whose mean is the colour to within what the 4 x 4 pattern
// can tell apart; a colour of the palette stays itself.
TEST(TerminalFrame, HalfBlocksIn256ColoursAreOrderedDithered) {
    // The mean of the 16 places of the pattern, against the colour.
    const auto check_mean = [](int r, int g, int b, double tolerance) {
        std::array<double, 3> mean{};
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const std::array<int, 3> c =
                    entry_rgb(dithered_256(uint8_t(r), uint8_t(g), uint8_t(b), x, y));
                for (int k = 0; k < 3; ++k) mean[k] += c[k] / 16.0;
                // The same place of the next pattern gives the same entry.
                EXPECT_EQ(dithered_256(uint8_t(r), uint8_t(g), uint8_t(b), x, y),
                          dithered_256(uint8_t(r), uint8_t(g), uint8_t(b), x + 4, y + 8));
            }
        }
        EXPECT_NEAR(mean[0], r, tolerance) << r << "," << g << "," << b;
        EXPECT_NEAR(mean[1], g, tolerance) << r << "," << g << "," << b;
        EXPECT_NEAR(mean[2], b, tolerance) << r << "," << g << "," << b;
    };
    for (int v = 0; v < 256; ++v) {
        check_mean(v, v, v, 17.0 / 32 + 0.01);  // the steps between greys: at most 17
        // Colours away from grey: cube steps of at most 95.
        check_mean(v, 255 - v, v < 128 ? 255 : 0, 95.0 / 32 + 0.01);
        check_mean(v, v / 3, 200, 95.0 / 32 + 0.01);
    }
    for (int entry = 16; entry < 256; ++entry) {
        const std::array<int, 3> c = entry_rgb(entry);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int got = dithered_256(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), x, y);
                EXPECT_EQ(entry_rgb(got), c) << entry;
            }
        }
    }

    // Through the frame: a screen of one colour between palette entries,
    // 24 x 12 cells.
    pc98_reset();
    gfx_init_palette(0);
    gfx_set_palette_entry(3, 11, 6, 2);  // (187, 102, 34)
    fill_rows(0, SCREEN_HEIGHT, 3);
    gfx_plot(0, 401, 0);
    const auto rows = frame_entries(terminal_frame(pc98_screen(), TerminalLayout{24, 12, 0, 0}, false));
    ASSERT_EQ(rows.size(), 12u);
    std::array<double, 3> mean{};
    for (size_t y = 0; y < 24; ++y) {
        ASSERT_EQ(rows[y / 2].size(), 24u);
        for (size_t x = 0; x < 24; ++x) {
            const int entry = rows[y / 2][x][y % 2];
            EXPECT_EQ(entry, rows[(y % 4) / 2][x % 4][y % 2]) << x << "," << y;
            const std::array<int, 3> c = entry_rgb(entry);
            for (int k = 0; k < 3; ++k) mean[k] += c[k] / (24.0 * 24.0);
        }
    }
    EXPECT_NEAR(mean[0], 187, 40.0 / 32 + 0.01);
    EXPECT_NEAR(mean[1], 102, 40.0 / 32 + 0.01);
    EXPECT_NEAR(mean[2], 34, 95.0 / 32 + 0.01);
}

// The cells' colours as a 24-bit frame gives them: upper then lower half
// per cell, or the one background colour of a space.
std::vector<std::array<int, 6>> frame_cells(const std::string& frame) {
    std::vector<std::array<int, 6>> cells;
    // Colours persist across cells until the next colour sequence, as they do in a terminal, so a
    // run of cells under one sequence gets the same entry each time.
    std::array<int, 6> colours{};
    for (size_t i = 0; i < frame.size();) {
        if (frame[i] == '\x1b') {
            // The frames use sequences ending in H (cursor position) or m (colours). The text
            // between the two-byte introducer and that letter is what gets parsed; positions and
            // plain resets match neither pattern and leave the colours alone.
            const size_t end = frame.find_first_of("Hm", i);
            const std::string seq = frame.substr(i + 2, end - i - 2);
            int v[6];
            if (frame[end] == 'm' && sscanf(seq.c_str(), "38;2;%d;%d;%d;48;2;%d;%d;%d", &v[0], &v[1], &v[2],
                                            &v[3], &v[4], &v[5]) == 6) {
                std::copy(v, v + 6, colours.begin());
            } else if (frame[end] == 'm' && sscanf(seq.c_str(), "48;2;%d;%d;%d", &v[0], &v[1], &v[2]) == 3) {
                // A space shows background alone, so the one colour stands for both halves of the
                // cell.
                for (int k = 0; k < 3; ++k) colours[k] = colours[k + 3] = v[k];
            }
            i = end + 1;
        } else if (frame.compare(i, 3, "\xe2\x96\x80") == 0) {
            cells.push_back(colours);
            i += 3;
        } else if (frame[i] == ' ') {
            cells.push_back(colours);
            ++i;
        } else {
            ADD_FAILURE() << "byte " << int(static_cast<uint8_t>(frame[i])) << " at " << i;
            // An unexpected byte does not advance i, so the loop has to end here.
            break;
        }
    }
    return cells;
}

// The area average of screen rectangle [x0, x1) x [y0, y1), fractional
// edges weighted.
std::array<double, 3> area_average(double x0, double x1, double y0, double y1) {
    std::array<double, 3> sum{};
    // Truncation starts at the first pixel row touched, even partly. For y0 = 1.5 and y1 = 3.25
    // the rows 1, 2 and 3 weigh 0.5, 1 and 0.25, which add up to the height 1.75.
    for (int y = int(y0); y < y1; ++y) {
        const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
        for (int x = int(x0); x < x1; ++x) {
            const double wx = std::min(x1, x + 1.0) - std::max(x0, double(x));
            const PaletteEntry& e = pc98_screen().hardware_palette[pc98_pixel(x, y)];
            sum[0] += wx * wy * e.red * 17;
            sum[1] += wx * wy * e.green * 17;
            sum[2] += wx * wy * e.blue * 17;
        }
    }
    // The weights add up to the rectangle's area, so dividing by it turns the sums into averages
    // on the 0 to 255 scale.
    for (double& v : sum) v /= (x1 - x0) * (y1 - y0);
    return sum;
}

// A checkerboard dither over colour bands, at widths that do not divide
// 640 and heights that do not divide 400: every half is the area average
// of what it covers, so the dither has no grid.
TEST(TerminalFrame, EveryHalfIsTheAreaAverageOfItsPixels) {
    pc98_reset();
    gfx_init_palette(0);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            // Bands run from 1 to 14, so a band pixel never has the colour 15 of the other half of
            // the checkerboard.
            const uint16_t band = static_cast<uint16_t>(1 + (x / 37 + y / 23) % 14);
            gfx_plot(static_cast<uint16_t>(x), static_cast<uint16_t>(y), ((x + y) & 1) ? band : 15);
        }
    }
    gfx_plot(0, 401, 0);
    for (const auto& [columns, rows] : {std::pair{120, 40}, std::pair{300, 100}}) {
        const TerminalLayout layout = terminal_layout(columns, rows, 0, 0);
        // Guards the point of the test: if the width divided 640 evenly, no cell would have a
        // fractional left or right edge.
        ASSERT_NE(SCREEN_WIDTH % layout.columns, 0);
        const std::vector<std::array<int, 6>> cells =
            frame_cells(terminal_frame(pc98_screen(), layout, true));
        ASSERT_EQ(cells.size(), size_t(layout.columns) * layout.rows);
        // Width of a cell and height of half a cell, in screen pixels. Each text row shows two
        // halves, so half h of row r starts at (2 * r + h) * hh.
        const double cw = double(SCREEN_WIDTH) / layout.columns,
                     hh = double(SCREEN_HEIGHT) / (layout.rows * 2);
        int wrong = 0;
        for (int r = 0; r < layout.rows; ++r) {
            for (int c = 0; c < layout.columns; ++c) {
                const std::array<int, 6>& got = cells[size_t(r) * layout.columns + c];
                for (int half = 0; half < 2; ++half) {
                    const std::array<double, 3> want =
                        area_average(c * cw, (c + 1) * cw, (2 * r + half) * hh, (2 * r + half + 1) * hh);
                    for (int k = 0; k < 3; ++k) {
                        // Rounding to a whole level can be off by 0.5, and the extra 0.01 absorbs
                        // floating-point error. Every miss is counted, but only the first five are
                        // printed.
                        if (std::abs(got[half * 3 + k] - want[k]) > 0.51 && ++wrong <= 5) {
                            ADD_FAILURE() << columns << " columns, cell " << c << "," << r << " half " << half
                                          << ": " << got[half * 3 + k] << " not " << want[k];
                        }
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Under Shift_JIS the frame is spaces on their cell's colour: nothing but
// ASCII, which that character set reads as it is.
TEST(TerminalFrame, ShiftJisLocaleGetsColouredSpaces) {
    ASSERT_TRUE(ensure_shift_jis_locale()) << "no ja_JP.SJIS locale, and localedef cannot make one "
                                              "(is the locales package installed?)";
    ASSERT_NE(setlocale(LC_ALL, "ja_JP.SJIS"), nullptr);
    const bool half_block = terminal_has_half_block();
    setlocale(LC_ALL, "C");
    EXPECT_FALSE(half_block);
    EXPECT_TRUE(terminal_has_half_block());
    pc98_reset();
    gfx_init_palette(0);
    fill_rows(0, 110, 2);
    fill_rows(110, 400, 4);
    gfx_plot(0, 401, 0);
    const TerminalLayout layout = terminal_layout(80, 24, 0, 0);
    const std::string frame = terminal_frame(pc98_screen(), layout, true, false);
    EXPECT_TRUE(
        std::all_of(frame.begin(), frame.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; }));
    const std::vector<std::array<int, 6>> cells = frame_cells(frame);
    ASSERT_EQ(cells.size(), size_t(layout.columns) * layout.rows);
    // Row 7 covers screen rows 116.7 to 133.3: all green; row 6, from 100,
    // is 10 rows red and 6.7 green.
    EXPECT_EQ(cells[size_t(7) * layout.columns][4], 119);
    const std::array<int, 6>& mixed = cells[size_t(6) * layout.columns];
    EXPECT_NEAR(mixed[0], 71.4, 1.0);
    EXPECT_NEAR(mixed[1], 47.6, 1.0);
}

// Squared distance from a colour to a palette entry, for entries 16 to 255. From 232 on they are a
// grey ramp, so 244 is 8 + 10 * 12 = 128. Below that they are a 6 x 6 x 6 cube: 67 - 16 = 51 = 36
// * 1 + 6 * 2 + 3, which is 95, 135, 175.
int distance_to_entry(int r, int g, int b, int entry) {
    static const int levels[6] = {0, 95, 135, 175, 215, 255};
    int er, eg, eb;
    if (entry >= 232) {
        er = eg = eb = 8 + 10 * (entry - 232);
    } else {
        er = levels[(entry - 16) / 36];
        eg = levels[(entry - 16) / 6 % 6];
        eb = levels[(entry - 16) % 6];
    }
    return (r - er) * (r - er) + (g - eg) * (g - eg) + (b - eb) * (b - eb);
}

TEST(TerminalFrame, Nearest256IsTheNearestEntry) {
    EXPECT_EQ(nearest_256(0, 0, 0), 16);
    EXPECT_EQ(nearest_256(255, 255, 255), 231);
    EXPECT_EQ(nearest_256(255, 0, 0), 196);
    EXPECT_EQ(nearest_256(95, 135, 175), 67);
    EXPECT_EQ(nearest_256(128, 128, 128), 244);
    EXPECT_EQ(nearest_256(238, 238, 238), 255);
    // Against a search of all 240 entries (ties may go either way).
    int wrong = 0;
    // The steps 3, 5 and 7 keep the search affordable, at 86 * 52 * 37 = 165464 colours, while the
    // channels take different values from one another.
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 7) {
                int best = 1 << 30;
                for (int e = 16; e < 256; ++e) best = std::min(best, distance_to_entry(r, g, b, e));
                const int got =
                    nearest_256(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
                // The range check has to come first, because an entry below 16 would give negative
                // indexes into the level table.
                if (got < 16 || distance_to_entry(r, g, b, got) != best) {
                    if (++wrong <= 5) ADD_FAILURE() << r << "," << g << "," << b << " -> " << got;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// In a child on a pseudo-terminal: starts the monitor, shows a picture of
// colour 9 ((1, 1, 15) -> 17, 17, 255) with the text screen hidden, waits
// for a key like the end of display, and reports what happened.
int show_and_wait(const char* screen_value, const char* colorterm) {
    if (screen_value) {
        setenv("KESTREL_SCREEN", screen_value, 1);
    } else {
        unsetenv("KESTREL_SCREEN");
    }
    if (colorterm) {
        setenv("COLORTERM", colorterm, 1);
    } else {
        unsetenv("COLORTERM");
    }
    unsetenv("KESTREL_SNAPSHOT");
    termios before{};
    // Taken before the monitor can touch the terminal, as the reference for SAME.
    tcgetattr(STDIN_FILENO, &before);
    if (monitor_start("PIC.TIF") != 0) return 3;
    printf("KIND=%d\n", static_cast<int>(monitor_kind()));
    // The child inherits the parent's stdio state, which may be fully buffered if the parent
    // writes to a pipe, so a newline alone might not send the line. One test waits for this text
    // before typing.
    fflush(stdout);
    pc98_reset();
    gfx_init_palette(0);
    fill_rows(0, SCREEN_HEIGHT, 9);
    gfx_plot(0, 401, 0);
    gfx_picture_done();
    text_display_off();
    // keyboard_poll returns 0 while no key is waiting, so the loop sleeps a millisecond between
    // tries.
    uint16_t key = 0;
    while ((key = keyboard_poll()) == 0) usleep(1000);
    text_display_on();
    monitor_stop();
    termios after{};
    // Read after monitor_stop, so SAME=1 means the stop itself put the settings back. Both
    // structures start zeroed, which lets memcmp compare them whole.
    tcgetattr(STDIN_FILENO, &after);
    printf("KEY=%u SAME=%d\n", key, memcmp(&before, &after, sizeof before) == 0 ? 1 : 0);
    return 0;
}

TEST(TerminalView, AutoShowsThePictureInTheAlternateScreenAndRestores) {
    PtyChild child([] { return show_and_wait(nullptr, "truecolor"); }, 100, 30);
    ASSERT_TRUE(child.wait_for(ENTER)) << child.output();
    // The three bytes must arrive as one key, KEY_SEQUENCE + 'D'. Taking the first byte alone
    // would report 27.
    child.type("\x1b[D");  // an arrow key ends the wait and is not Escape
    ASSERT_TRUE(child.wait_for("SAME=")) << child.output();
    EXPECT_EQ(child.finish(), 0);

    const std::string& out = child.output();
    EXPECT_NE(out.find("KIND=1"), std::string::npos) << out;  // terminal
    const size_t enter = out.find(ENTER), leave = out.find(LEAVE);
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, leave);
    // Cut to the part inside the alternate screen, so that the KIND and KEY lines do not count as
    // picture output.
    const std::string view = out.substr(enter, leave - enter);
    // 100 x 30 cells: the picture is 96 x 30, drawn in one colour change.
    EXPECT_NE(view.find("\x1b[1;3H\x1b[38;2;17;17;255;48;2;17;17;255m"), std::string::npos) << view;
    // 30 rows want 30 * 3.2 = 96 columns, leaving (100 - 96) / 2 = 2 at the left, so rows start in
    // column 3. The picture ends on row 30, and nothing may address row 31.
    EXPECT_NE(view.find("\x1b[30;3H"), std::string::npos);
    EXPECT_EQ(view.find("\x1b[31;"), std::string::npos);
    EXPECT_NE(out.find("KEY=" + std::to_string(KEY_SEQUENCE + 'D') + " SAME=1"), std::string::npos) << out;
}

TEST(TerminalView, Without24BitColourUsesThe256Palette) {
    PtyChild child([] { return show_and_wait("terminal", nullptr); });
    ASSERT_TRUE(child.wait_for(ENTER));
    // A lone Escape with nothing after it has to come through as key 27 rather than be held as the
    // start of a sequence.
    child.type("\x1b");
    ASSERT_TRUE(child.wait_for("SAME="));
    EXPECT_EQ(child.finish(), 0);
    const std::string& out = child.output();
    // Colour 9 is 17, 17, 255; its nearest entry is 16 + 5 = 21, pure blue. Both halves of a cell
    // have that colour.
    EXPECT_NE(out.find("38;5;21;48;5;21m"), std::string::npos);
    EXPECT_EQ(out.find("38;2;"), std::string::npos);
    EXPECT_NE(out.find("KEY=27 SAME=1"), std::string::npos) << out;
}

// With nothing shown the terminal is left alone: its settings stay, and a
// line typed on it stays there for whoever reads it; the keyboard gives no
// key from it.
int show_nothing() {
    setenv("KESTREL_SCREEN", "none", 1);
    unsetenv("KESTREL_SNAPSHOT");
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    if (monitor_start("PIC.TIF") != 0) return 3;
    termios during{};
    tcgetattr(STDIN_FILENO, &during);
    printf("KIND=%d KEYBOARD=%d UNATTENDED=%d UNTOUCHED=%d\n", static_cast<int>(monitor_kind()),
           static_cast<int>(keyboard_kind()), monitor_unattended() ? 1 : 0,
           memcmp(&before, &during, sizeof before) == 0 ? 1 : 0);
    fflush(stdout);
    pc98_reset();
    gfx_init_palette(0);
    fill_rows(0, SCREEN_HEIGHT, 9);
    gfx_plot(0, 401, 0);
    gfx_picture_done();
    text_display_off();
    // The terminal is still canonical: the line is readable once typed whole.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, -1) != 1) return 4;
    const uint16_t key = keyboard_poll();
    text_display_on();
    monitor_stop();
    char line[16] = {};
    const ssize_t n = read(STDIN_FILENO, line, sizeof line - 1);
    printf("KEY=%u LINE=%s", key, n > 0 ? line : "none\n");
    return 0;
}

TEST(TerminalView, NoneShowsNothingAndLeavesTheTerminalAlone) {
    PtyChild child(show_nothing);
    ASSERT_TRUE(child.wait_for("UNTOUCHED="));
    child.type("k\n");
    ASSERT_TRUE(child.wait_for("LINE="));
    EXPECT_EQ(child.finish(), 0);
    const std::string& out = child.output();
    EXPECT_EQ(out.find(ENTER), std::string::npos);
    EXPECT_NE(out.find("KIND=0 KEYBOARD=4 UNATTENDED=1 UNTOUCHED=1"), std::string::npos) << out;
    EXPECT_NE(out.find("KEY=0 LINE=k"), std::string::npos) << out;
}

// On a terminal that says it is dumb: what the monitor chooses, or why it
// refuses, and what it writes.
int start_on_a_dumb_terminal(const char* screen_value) {
    setenv("TERM", "dumb", 1);
    setenv("COLORTERM", "truecolor", 1);
    if (screen_value) {
        setenv("KESTREL_SCREEN", screen_value, 1);
    } else {
        unsetenv("KESTREL_SCREEN");
    }
    for (const char* name : {"KESTREL_SNAPSHOT", "DISPLAY", "WAYLAND_DISPLAY", "TMUX"}) unsetenv(name);
    const int started = monitor_start("PIC.TIF");
    printf("STARTED=%d KIND=%d UNATTENDED=%d\n", started, static_cast<int>(monitor_kind()),
           monitor_unattended() ? 1 : 0);
    fflush(stdout);
    if (started != 0) return 0;
    pc98_reset();
    gfx_init_palette(0);
    fill_rows(0, SCREEN_HEIGHT, 9);
    gfx_plot(0, 401, 0);
    gfx_picture_done();
    text_display_off();
    text_display_on();
    monitor_stop();
    printf("DONE\n");
    return 0;
}

// TERM=dumb gets no graphics or colour sequences: auto shows nothing and
// asks nothing of the terminal; forced graphics or half blocks are refused.
TEST(TerminalView, ADumbTerminalGetsNoSequences) {
    struct Case {
        const char* screen;
        std::string says;
    };
    for (const Case& c : {Case{nullptr, "STARTED=0 KIND=0 UNATTENDED=1\r\nDONE"},
                          Case{"auto", "STARTED=0 KIND=0 UNATTENDED=1\r\nDONE"},
                          Case{"terminal", "KESTREL_SCREEN=terminal: this terminal is dumb (TERM=dumb)"},
                          Case{"sixel", "KESTREL_SCREEN=sixel: this terminal is dumb (TERM=dumb)"},
                          Case{"kitty", "KESTREL_SCREEN=kitty: this terminal is dumb (TERM=dumb)"}}) {
        SCOPED_TRACE(c.screen ? c.screen : "unset");
        const char* screen = c.screen;
        PtyChild child([screen] { return start_on_a_dumb_terminal(screen); });
        ASSERT_TRUE(child.wait_for("STARTED=")) << child.output();
        EXPECT_EQ(child.finish(), 0);
        const std::string& out = child.output();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
}

// A signal handler gets no argument of ours, so the reference settings live in a global, filled
// before the handler is installed.
termios g_before_signal{};

// What the run's signal handler does with the terminal, then a report.
void on_term(int) {
    monitor_restore_on_signal();
    termios now{};
    tcgetattr(STDIN_FILENO, &now);
    const char* text = memcmp(&now, &g_before_signal, sizeof now) == 0 ? "SIGSAME=1\n" : "SIGSAME=0\n";
    // write and _exit may be called from a signal handler; printf and exit may not, since the
    // signal can interrupt stdio halfway through its work.
    ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
    (void)ignored;
    _exit(0);
}

TEST(TerminalView, SignalLeavesTheAlternateScreenAndRestoresTheTerminal) {
    PtyChild child([] {
        setenv("KESTREL_SCREEN", "terminal", 1);
        tcgetattr(STDIN_FILENO, &g_before_signal);
        struct sigaction action {};
        action.sa_handler = on_term;
        sigemptyset(&action.sa_mask);
        // Installed before the monitor starts, so the handler is already in place whenever the
        // terminal is in a changed state.
        sigaction(SIGTERM, &action, nullptr);
        if (monitor_start("PIC.TIF") != 0) return 3;
        pc98_reset();
        gfx_init_palette(1);
        gfx_plot(0, 401, 0);
        text_display_off();
        printf("READY\n");
        fflush(stdout);
        // Polls forever, so a normal return is impossible once the monitor runs: exit status 0 can
        // come only from the handler's _exit.
        for (;;) {
            keyboard_poll();
            usleep(1000);
        }
    });
    ASSERT_TRUE(child.wait_for("READY"));
    // Later searches start at this position, so only output that follows the marker can satisfy
    // them.
    const size_t ready = child.output().find("READY");
    kill(child.pid(), SIGTERM);
    ASSERT_TRUE(child.wait_for("SIGSAME=", ready));
    EXPECT_EQ(child.finish(), 0);
    const std::string& out = child.output();
    // The order matters: colours are reset and the cursor is shown again before the switch back to
    // the normal screen.
    EXPECT_NE(out.find("\x1b[0m\x1b[?25h" + LEAVE, ready), std::string::npos) << out;
    EXPECT_NE(out.find("SIGSAME=1", ready), std::string::npos) << out;
}

}  // namespace
