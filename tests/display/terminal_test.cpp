// The terminal monitor: fitting the screen into the terminal, the drawn
// cells, and the view in the alternate screen of a pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"
#include "display/pc98/gfx.hpp"
#include "tests/display/pty_child.hpp"

namespace {

const std::string ENTER = "\x1b[?1049h";
const std::string LEAVE = "\x1b[?1049l";

struct LayoutCase {
    int columns, rows, cell_width, cell_height;
    TerminalLayout expected;
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, FitsAndKeepsProportions)
{
    const LayoutCase& c = GetParam();
    const TerminalLayout got = terminal_layout(c.columns, c.rows, c.cell_width, c.cell_height);
    EXPECT_EQ(got.columns, c.expected.columns);
    EXPECT_EQ(got.rows, c.expected.rows);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.top, c.expected.top);
}

// Cells twice as high as wide unless the pixel size says otherwise; the
// picture is 8:5, so w = 3.2 h in such cells.
INSTANTIATE_TEST_SUITE_P(
    Table, Layout,
    testing::Values(LayoutCase{80, 24, 0, 0, {77, 24, 1, 0}},        // height-bound
                    LayoutCase{200, 24, 0, 0, {77, 24, 61, 0}},      // wide: centred
                    LayoutCase{80, 50, 0, 0, {80, 25, 0, 12}},       // width-bound
                    LayoutCase{0, 0, 0, 0, {77, 24, 1, 0}},          // no size: 80 x 24
                    LayoutCase{80, 24, 10, 20, {77, 24, 1, 0}},      // reported 1:2 cells
                    LayoutCase{80, 24, 10, 10, {38, 24, 21, 0}},     // square cells
                    LayoutCase{1000, 500, 0, 0, {640, 200, 180, 150}},  // never below a pixel
                    LayoutCase{1000, 500, 8, 20, {640, 160, 180, 170}},
                    LayoutCase{1, 1, 0, 0, {1, 1, 0, 0}}));

void fill_rows(int y0, int y1, uint16_t colour)
{
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) gfx_plot(static_cast<uint16_t>(x), static_cast<uint16_t>(y), colour);
    }
}

TEST(TerminalFrame, UpperHalfIsForegroundLowerIsBackground)
{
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
    EXPECT_EQ(terminal_frame(pc98_screen(), layout, false),
              "\x1b[6;4H\x1b[38;5;88;48;5;28m" + row + "\x1b[0m" + "\x1b[7;4H\x1b[38;5;18;48;5;231m" + row +
                  "\x1b[0m");
}

TEST(TerminalFrame, DitherIsAveragedNotAliased)
{
    pc98_reset();
    gfx_init_palette(0);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            gfx_plot(static_cast<uint16_t>(x), static_cast<uint16_t>(y), ((x + y) & 1) ? 15 : 0);
        }
    }
    gfx_plot(0, 401, 0);
    // 640 / 77 and 400 / 48 are not whole: cells cover 8 or 9 columns and 8 or 9 rows.
    const std::string frame = terminal_frame(pc98_screen(), terminal_layout(80, 24, 0, 0), true);
    EXPECT_EQ(frame.find("255;255;255"), std::string::npos);
    EXPECT_EQ(frame.find("2;0;0;0"), std::string::npos);
    EXPECT_NE(frame.find("38;2;128;128;128;48;2;128;128;128m"), std::string::npos);
    // A cell of odd size holds one pixel more of one colour (126 or 129).
    int values = 0;
    for (size_t p = frame.find(";2;"); p != std::string::npos; p = frame.find(";2;", p + 1)) {
        const int v = atoi(frame.c_str() + p + 3);
        EXPECT_TRUE(v >= 126 && v <= 129) << v;
        ++values;
    }
    EXPECT_GT(values, 24);
}

int distance_to_entry(int r, int g, int b, int entry)
{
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

TEST(TerminalFrame, Nearest256IsTheNearestEntry)
{
    EXPECT_EQ(nearest_256(0, 0, 0), 16);
    EXPECT_EQ(nearest_256(255, 255, 255), 231);
    EXPECT_EQ(nearest_256(255, 0, 0), 196);
    EXPECT_EQ(nearest_256(95, 135, 175), 67);
    EXPECT_EQ(nearest_256(128, 128, 128), 244);
    EXPECT_EQ(nearest_256(238, 238, 238), 255);
    // Against a search of all 240 entries (ties may go either way).
    int wrong = 0;
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 7) {
                int best = 1 << 30;
                for (int e = 16; e < 256; ++e) best = std::min(best, distance_to_entry(r, g, b, e));
                const int got = nearest_256(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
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
int show_and_wait(const char* screen_value, const char* colorterm)
{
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
    tcgetattr(STDIN_FILENO, &before);
    if (monitor_start("PIC.TIF") != 0) return 3;
    printf("KIND=%d\n", static_cast<int>(monitor_kind()));
    fflush(stdout);
    pc98_reset();
    gfx_init_palette(0);
    fill_rows(0, SCREEN_HEIGHT, 9);
    gfx_plot(0, 401, 0);
    gfx_picture_done();
    text_display_off();
    uint16_t key = 0;
    while ((key = keyboard_poll()) == 0) usleep(1000);
    text_display_on();
    monitor_stop();
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    printf("KEY=%u SAME=%d\n", key, memcmp(&before, &after, sizeof before) == 0 ? 1 : 0);
    return 0;
}

TEST(TerminalView, AutoShowsThePictureInTheAlternateScreenAndRestores)
{
    PtyChild child([] { return show_and_wait(nullptr, "truecolor"); }, 100, 30);
    ASSERT_TRUE(child.wait_for(ENTER)) << child.output();
    child.type("\x1b[D");  // an arrow key ends the wait and is not Escape
    ASSERT_TRUE(child.wait_for("SAME=")) << child.output();
    EXPECT_EQ(child.finish(), 0);

    const std::string& out = child.output();
    EXPECT_NE(out.find("KIND=1"), std::string::npos) << out;  // terminal
    const size_t enter = out.find(ENTER), leave = out.find(LEAVE);
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, leave);
    const std::string view = out.substr(enter, leave - enter);
    // 100 x 30 cells: the picture is 96 x 30, drawn in one colour change.
    EXPECT_NE(view.find("\x1b[1;3H\x1b[38;2;17;17;255;48;2;17;17;255m"), std::string::npos) << view;
    EXPECT_NE(view.find("\x1b[30;3H"), std::string::npos);
    EXPECT_EQ(view.find("\x1b[31;"), std::string::npos);
    EXPECT_NE(out.find("KEY=" + std::to_string(KEY_SEQUENCE + 'D') + " SAME=1"), std::string::npos) << out;
}

TEST(TerminalView, Without24BitColourUsesThe256Palette)
{
    PtyChild child([] { return show_and_wait("terminal", nullptr); });
    ASSERT_TRUE(child.wait_for(ENTER));
    child.type("\x1b");
    ASSERT_TRUE(child.wait_for("SAME="));
    EXPECT_EQ(child.finish(), 0);
    const std::string& out = child.output();
    EXPECT_NE(out.find("38;5;21;48;5;21m"), std::string::npos);
    EXPECT_EQ(out.find("38;2;"), std::string::npos);
    EXPECT_NE(out.find("KEY=27 SAME=1"), std::string::npos) << out;
}

TEST(TerminalView, NoneShowsNothing)
{
    PtyChild child([] { return show_and_wait("none", "truecolor"); });
    ASSERT_TRUE(child.wait_for("KIND="));
    child.type("k");
    ASSERT_TRUE(child.wait_for("SAME="));
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(child.output().find(ENTER), std::string::npos);
    EXPECT_NE(child.output().find("KEY=107 SAME=1"), std::string::npos) << child.output();
}

termios g_before_signal{};

// What the run's signal handler does with the terminal, then a report.
void on_term(int)
{
    monitor_restore_on_signal();
    termios now{};
    tcgetattr(STDIN_FILENO, &now);
    const char* text = memcmp(&now, &g_before_signal, sizeof now) == 0 ? "SIGSAME=1\n" : "SIGSAME=0\n";
    ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
    (void)ignored;
    _exit(0);
}

TEST(TerminalView, SignalLeavesTheAlternateScreenAndRestoresTheTerminal)
{
    PtyChild child([] {
        setenv("KESTREL_SCREEN", "terminal", 1);
        tcgetattr(STDIN_FILENO, &g_before_signal);
        struct sigaction action {};
        action.sa_handler = on_term;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        if (monitor_start("PIC.TIF") != 0) return 3;
        pc98_reset();
        gfx_init_palette(1);
        gfx_plot(0, 401, 0);
        text_display_off();
        printf("READY\n");
        fflush(stdout);
        for (;;) {
            keyboard_poll();
            usleep(1000);
        }
    });
    ASSERT_TRUE(child.wait_for("READY"));
    const size_t ready = child.output().find("READY");
    kill(child.pid(), SIGTERM);
    ASSERT_TRUE(child.wait_for("SIGSAME=", ready));
    EXPECT_EQ(child.finish(), 0);
    const std::string& out = child.output();
    EXPECT_NE(out.find("\x1b[0m\x1b[?25h" + LEAVE, ready), std::string::npos) << out;
    EXPECT_NE(out.find("SIGSAME=1", ready), std::string::npos) << out;
}

}  // namespace
