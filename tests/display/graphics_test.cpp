// The pixel monitors: sixel and kitty graphics of the screen, checked by
// decoding them with outside tools, and the probe of the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"
#include "display/pc98/gfx.hpp"
#include "tests/display/pty_child.hpp"
#include "tests/support/support.hpp"

namespace {

// Colour bands and a fine pattern, on a palette whose components differ.
void draw_picture() {
    pc98_reset();
    gfx_init_palette(0);
    for (uint16_t i = 0; i < 16; ++i) {
        gfx_set_palette_entry(i, i, static_cast<uint16_t>((i * 5) & 15), static_cast<uint16_t>(15 - i));
    }
    for (uint16_t y = 0; y < SCREEN_HEIGHT; ++y) {
        for (uint16_t x = 0; x < SCREEN_WIDTH; ++x) {
            gfx_plot(x, y, static_cast<uint16_t>(y < 200 ? (x / 40 + y / 50) & 15 : (x * 3 + y) & 15));
        }
    }
    gfx_plot(0, 401, 0);
}

// The screen shown at width x height, worked out here in floating point:
// each pixel the area average of the screen pixels it covers.
RgbImage scaled_screen(int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    const double fx = double(SCREEN_WIDTH) / width, fy = double(SCREEN_HEIGHT) / height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double sum[3] = {0, 0, 0};
            const double x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
            for (int sy = int(y0); sy < y1 && sy < SCREEN_HEIGHT; ++sy) {
                const double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
                for (int sx = int(x0); sx < x1 && sx < SCREEN_WIDTH; ++sx) {
                    const double wx = std::min(x1, sx + 1.0) - std::max(x0, double(sx));
                    const PaletteEntry& e = pc98_screen().hardware_palette[pc98_pixel(sx, sy)];
                    sum[0] += wx * wy * e.red * 17;
                    sum[1] += wx * wy * e.green * 17;
                    sum[2] += wx * wy * e.blue * 17;
                }
            }
            for (int c = 0; c < 3; ++c) {
                image.rgb[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<uint8_t>(std::lround(sum[c] / (fx * fy)));
            }
        }
    }
    return image;
}

// Compares a decoded picture with the screen scaled to its size; sixel
// colour registers are in percent (and a scaled-down sixel picture keeps
// 4-bit components), so a tolerance is allowed.
void expect_screen(const RgbImage& image, int width, int height, int tolerance) {
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    const RgbImage want = scaled_screen(width, height);
    int wrong = 0;
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        if (std::abs(image.rgb[i] - want.rgb[i]) > tolerance && ++wrong <= 5) {
            const size_t pixel = i / 3;
            ADD_FAILURE() << "(" << pixel % width << ", " << pixel / width << ") channel " << i % 3 << ": "
                          << int(image.rgb[i]) << " not " << int(want.rgb[i]);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A reader of sixel data written from the format's description, for the
// test alone: ImageMagick's sixel reader on this system turns every pixel
// black (its own sixel output too, checked again), so it cannot serve as
// the oracle.
RgbImage read_sixel(const std::string& data) {
    RgbImage image;
    size_t i = data.find('q');
    if (data.compare(0, 2, "\x1bP") != 0 || i == std::string::npos) return image;
    ++i;
    auto number = [&](int fallback) {
        if (i >= data.size() || data[i] < '0' || data[i] > '9') return fallback;
        int v = 0;
        while (i < data.size() && data[i] >= '0' && data[i] <= '9') v = v * 10 + (data[i++] - '0');
        return v;
    };
    uint8_t registers[256][3] = {};
    int colour = 0, x = 0, band = 0;
    while (i < data.size()) {
        const char c = data[i];
        if (c == '"') {
            ++i;
            number(0);
            ++i;
            number(0);
            ++i;
            image.width = number(0);
            ++i;
            image.height = number(0);
            image.rgb.assign(static_cast<size_t>(image.width) * image.height * 3, 0);
        } else if (c == '#') {
            ++i;
            colour = number(0) & 255;
            if (i < data.size() && data[i] == ';') {
                ++i;
                number(0);  // 2: RGB in percent
                int rgb[3];
                for (int& v : rgb) {
                    ++i;
                    v = number(0);
                }
                for (int k = 0; k < 3; ++k)
                    registers[colour][k] = static_cast<uint8_t>((rgb[k] * 255 + 50) / 100);
            }
        } else if (c == '$') {
            ++i;
            x = 0;
        } else if (c == '-') {
            ++i;
            x = 0;
            band += 6;
        } else if (c == '!' || (c >= 63 && c <= 126)) {
            int count = 1;
            if (c == '!') {
                ++i;
                count = number(1);
            }
            const int bits = data[i++] - 63;
            for (int n = 0; n < count; ++n, ++x) {
                for (int k = 0; k < 6; ++k) {
                    const int y = band + k;
                    if ((bits >> k & 1) && x < image.width && y < image.height) {
                        uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
                        p[0] = registers[colour][0];
                        p[1] = registers[colour][1];
                        p[2] = registers[colour][2];
                    }
                }
            }
        } else if (c == '\x1b') {
            break;
        } else {
            ++i;
        }
    }
    return image;
}

// Whole factors repeat pixels; below 640 x 400 the area filter averages.
TEST(Sixel, DecodesToTheScreenAtEverySize) {
    draw_picture();
    for (const auto& [width, height, tolerance] : {std::tuple{640, 400, 2}, std::tuple{1280, 800, 2},
                                                   std::tuple{483, 302, 11}, std::tuple{400, 250, 11}}) {
        const std::string image = sixel_image(pc98_screen(), width, height);
        EXPECT_EQ(image.compare(image.size() - 2, 2, "\x1b\\"), 0);
        expect_screen(read_sixel(image), width, height, tolerance);
    }
}

// The base64 payload of kitty sequences, decoded by base64(1).
RgbImage read_kitty(const std::vector<std::string>& sequences, int width, int height) {
    std::string payload;
    for (size_t i = 0; i < sequences.size(); ++i) {
        const std::string& s = sequences[i];
        const std::string head = i == 0 ? "\x1b_Ga=T,f=24,q=2,C=1,s=" + std::to_string(width) +
                                              ",v=" + std::to_string(height) + ","
                                        : "\x1b_G";
        EXPECT_EQ(s.compare(0, head.size(), head), 0) << s.substr(0, 40);
        const std::string more = i + 1 < sequences.size() ? "m=1;" : "m=0;";
        EXPECT_EQ(s.compare(head.size(), 4, more), 0);
        EXPECT_EQ(s.compare(s.size() - 2, 2, "\x1b\\"), 0);
        const std::string data = s.substr(head.size() + 4, s.size() - head.size() - 6);
        EXPECT_LE(data.size(), 4096u);
        if (i + 1 < sequences.size()) {
            EXPECT_EQ(data.size() % 4, 0u);
        }
        payload += data;
    }
    TempDir dir;
    write_text(dir.file("payload.b64"), payload);
    const CommandResult r =
        run_shell("base64 -d " + dir.file("payload.b64") + " > " + dir.file("screen.rgb"));
    EXPECT_EQ(r.status, 0) << r.err;
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb = read_file(dir.file("screen.rgb"));
    EXPECT_EQ(image.rgb.size(), size_t(width) * height * 3);
    return image;
}

TEST(Kitty, ChunksCarryTheScreenAsRgbAtEverySize) {
    require_tool("base64");
    draw_picture();
    for (const auto& [width, height] : {std::pair{640, 400}, std::pair{1280, 800}, std::pair{484, 303}}) {
        const std::vector<std::string> sequences = kitty_image(pc98_screen(), width, height);
        ASSERT_GT(sequences.size(), 1u);
        expect_screen(read_kitty(sequences, width, height), width, height, 1);
    }
}

struct PlacementCase {
    int columns, rows, width_pixels, height_pixels, limit_width, limit_height;
    bool sixel;
    GraphicsPlacement expected;
};

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, LargestFitCentredToTheCell) {
    const PlacementCase& c = GetParam();
    const GraphicsPlacement got = graphics_placement(c.columns, c.rows, c.width_pixels, c.height_pixels,
                                                     c.limit_width, c.limit_height, c.sixel);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.top, c.expected.top);
}

// sixel keeps off the last row and has xterm's 1000 x 1000 unless the
// terminal gave its limit; kitty has the whole area.
INSTANTIATE_TEST_SUITE_P(
    Table, Placement,
    testing::Values(PlacementCase{80, 24, 484, 316, 1000, 1000, true, {483, 302, 0, 0}},  // scaled down
                    PlacementCase{80, 24, 484, 316, 0, 0, false, {484, 303, 0, 0}},
                    PlacementCase{80, 24, 720, 550, 1000, 1000, true, {640, 400, 4, 2}},
                    PlacementCase{80, 24, 720, 550, 0, 0, false, {640, 400, 4, 3}},
                    PlacementCase{
                        200, 50, 1804, 1044, 1000, 1000, true, {640, 400, 64, 14}},  // xterm's limit
                    PlacementCase{200, 50, 1804, 1044, 2048, 2048, true, {1280, 800, 29, 5}},  // its answer
                    PlacementCase{200, 50, 1804, 1044, 0, 0, false, {1280, 800, 29, 5}},
                    PlacementCase{200, 50, 1804, 1044, 400, 400, true, {400, 250, 77, 18}},  // a small limit
                    PlacementCase{80, 24, 0, 0, 1000, 1000, true, {640, 400, 0, 0}}));       // no pixel size

TEST(Graphics, RepliesAndTmux) {
    EXPECT_EQ(graphics_from_replies(""), MonitorKind::terminal);
    EXPECT_EQ(graphics_from_replies("\x1b[?62;4;6c"), MonitorKind::sixel);
    EXPECT_EQ(graphics_from_replies("\x1b[?4c"), MonitorKind::sixel);
    EXPECT_EQ(graphics_from_replies("\x1b[?62;44;6c"), MonitorKind::terminal);
    EXPECT_EQ(graphics_from_replies("\x1b[?64;1;2;6;9;15;22c"), MonitorKind::terminal);
    EXPECT_EQ(graphics_from_replies("\x1b_Gi=31;OK\x1b\\\x1b[?62;c"), MonitorKind::kitty);
    EXPECT_EQ(graphics_from_replies("\x1b_Gi=31;ENOTSUPPORTED\x1b\\\x1b[?62;4c"), MonitorKind::sixel);
    EXPECT_EQ(graphics_from_replies("\x1b[?62;4"), MonitorKind::terminal);  // cut short

    int width = 0, height = 0;
    EXPECT_TRUE(graphics_limit_from_replies("\x1b[?2;0;2048;1536S\x1b[?62;4c", width, height));
    EXPECT_EQ(width, 2048);
    EXPECT_EQ(height, 1536);
    for (const char* refused : {"\x1b[?2;3;0S", "\x1b[?2;0;2048S", "\x1b[?2;0;0;0S", "\x1b[?62;4c"}) {
        EXPECT_FALSE(graphics_limit_from_replies(refused, width, height)) << refused + 1;
    }

    EXPECT_EQ(tmux_wrap("\x1bPq#0-\x1b\\"), "\x1bPtmux;\x1b\x1bPq#0-\x1b\x1b\\\x1b\\");
}

TEST(Graphics, ForcedWithoutATerminalWritesThePictureAloneWithoutQueries) {
    require_tool("base64");
    unsetenv("KESTREL_SNAPSHOT");
    for (const char* kind : {"kitty", "sixel"}) {
        setenv("KESTREL_SCREEN", kind, 1);
        testing::internal::CaptureStdout();
        ASSERT_EQ(monitor_start("PIC.TIF"), 0);
        draw_picture();
        text_display_off();
        text_display_on();
        monitor_stop();
        const std::string out = testing::internal::GetCapturedStdout();
        unsetenv("KESTREL_SCREEN");
        // Nothing but the picture: it shows when the file is written to a
        // terminal.
        if (kind[0] == 'k') {
            EXPECT_EQ(monitor_kind(), MonitorKind::kitty);
            std::vector<std::string> sequences;
            for (size_t at = 0; at < out.size();) {
                const size_t end = out.find("\x1b\\", at);
                ASSERT_NE(end, std::string::npos);
                sequences.push_back(out.substr(at, end + 2 - at));
                at = end + 2;
            }
            expect_screen(read_kitty(sequences, SCREEN_WIDTH, SCREEN_HEIGHT), SCREEN_WIDTH, SCREEN_HEIGHT, 0);
        } else {
            EXPECT_EQ(monitor_kind(), MonitorKind::sixel);
            EXPECT_EQ(out.compare(0, 2, "\x1bP"), 0);
            EXPECT_EQ(out.find("\x1b\\"), out.size() - 2);
            expect_screen(read_sixel(out), SCREEN_WIDTH, SCREEN_HEIGHT, 2);
        }
    }
}

// In a child on a pseudo-terminal: the probe, then keys until one is not
// 'r' (each key reported as it comes). Inside tmux when `tmux` is set.
int probe_and_wait_in(bool tmux) {
    unsetenv("KESTREL_SCREEN");
    if (tmux) {
        setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
    } else {
        unsetenv("TMUX");
    }
    if (monitor_start("PIC.TIF") != 0) return 3;
    printf("KIND=%d\n", static_cast<int>(monitor_kind()));
    fflush(stdout);
    draw_picture();
    text_display_off();
    uint16_t key = 0;
    do {
        while ((key = keyboard_poll()) == 0) usleep(1000);
        printf("KEY=%u\n", key);
        fflush(stdout);
    } while (key == 'r');
    text_display_on();
    monitor_stop();
    return 0;
}

int probe_and_wait() { return probe_and_wait_in(false); }

const std::string DA1_SIXEL = "\x1b[?62;4;22c";
// Replies no key makes, as terminals send them unasked or late.
const std::string LATE_REPLIES =
    "\x1b_Gi=31;OK\x1b\\"
    "\x1b[?62;4;22c"
    "\x1b[?2;0;1000;1000S"
    "\x1b[12;40R"
    "\x1b[4;800;1280t"
    "\x1b]11;rgb:0000/0000/0000\x07"
    "\x1bP1$r0m\x1b\\";

struct ProbeCase {
    const char* name;
    std::string reply;
    int delay_ms;  // before the reply
    int kind;
    const char* picture;
};

class Probe : public testing::TestWithParam<ProbeCase> {};

// Late or split, a reply chooses the monitor within the probe's second and
// is dropped, not taken for a key, after it; a real key still ends the wait.
TEST_P(Probe, TerminalAnswerChoosesTheMonitorAndNoReplyIsAKey) {
    const ProbeCase& c = GetParam();
    PtyChild child(probe_and_wait, 80, 24, 720, 550);
    ASSERT_TRUE(child.wait_for("\x1b[c")) << child.output();
    const std::string& out = child.output();
    EXPECT_NE(out.find("\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?2;1;0S"), std::string::npos);
    usleep(static_cast<useconds_t>(c.delay_ms) * 1000);
    if (c.reply == "split") {
        child.type("\x1b[?62;");
        usleep(30000);
        child.type("4;22c");
    } else {
        child.type(c.reply);
    }
    ASSERT_TRUE(child.wait_for("\x1b[?1049h")) << out;
    ASSERT_TRUE(child.wait_for(c.picture, out.find("\x1b[?1049h")));
    child.type(LATE_REPLIES);
    child.type("r");
    ASSERT_TRUE(child.wait_for("KEY=114"));
    // A real Escape ends it.
    child.type("\x1b");
    ASSERT_TRUE(child.wait_for("KEY=27"));
    EXPECT_EQ(child.finish(), 0);
    EXPECT_NE(out.find("KIND=" + std::to_string(c.kind)), std::string::npos) << out;
    const size_t first_key = out.find("KEY=");
    const std::string keys = "KEY=114\r\nKEY=27\r\n";
    EXPECT_EQ(out.compare(first_key, keys.size(), keys), 0) << out.substr(first_key);
}

const int SIXEL = static_cast<int>(MonitorKind::sixel);
const int KITTY = static_cast<int>(MonitorKind::kitty);
const int TERMINAL = static_cast<int>(MonitorKind::terminal);
const char* const SIXEL_PICTURE = "\x1b[3;5H\x1bP0;1;0q\"1;1;640;400";

INSTANTIATE_TEST_SUITE_P(Replies, Probe,
                         testing::Values(ProbeCase{"sixel_at_once", DA1_SIXEL, 0, SIXEL, SIXEL_PICTURE},
                                         ProbeCase{"sixel_150ms", DA1_SIXEL, 150, SIXEL, SIXEL_PICTURE},
                                         ProbeCase{"sixel_500ms", DA1_SIXEL, 500, SIXEL, SIXEL_PICTURE},
                                         ProbeCase{"sixel_600ms", DA1_SIXEL, 600, SIXEL, SIXEL_PICTURE},
                                         ProbeCase{"sixel_split", "split", 0, SIXEL, SIXEL_PICTURE},
                                         ProbeCase{"kitty", "\x1b_Gi=31;OK\x1b\\\x1b[?62;22c", 0, KITTY,
                                                   "\x1b[4;5H\x1b_Ga=d,q=2\x1b\\\x1b_Ga=T,f=24"},
                                         ProbeCase{"no_graphics", "\x1b[?1;2c", 0, TERMINAL, "\xe2\x96\x80"},
                                         // No answer within the second: the half blocks, and
                                         // the reply that comes after is dropped.
                                         ProbeCase{"too_late", DA1_SIXEL, 1300, TERMINAL, "\xe2\x96\x80"},
                                         ProbeCase{"none", "", 0, TERMINAL, "\xe2\x96\x80"}),
                         [](const testing::TestParamInfo<ProbeCase>& info) {
                             return std::string(info.param.name);
                         });

// In a child on a pseudo-terminal inside tmux: forced sixel, the picture
// shown, a key awaited; standard error goes to a pipe whose text is
// printed after "ERR=".
int forced_sixel_in_tmux() {
    setenv("KESTREL_SCREEN", "sixel", 1);
    setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
    unsetenv("KESTREL_SNAPSHOT");
    int err[2];
    if (pipe(err) != 0) return 5;
    const int terminal_err = dup(STDERR_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(err[1]);
    const int started = monitor_start("PIC.TIF");
    fflush(stderr);
    dup2(terminal_err, STDERR_FILENO);
    char text[512] = {};
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    const ssize_t n = read(err[0], text, sizeof text - 1);
    printf("ERR=%s|\n", n > 0 ? text : "");
    fflush(stdout);
    if (started != 0) return 3;
    draw_picture();
    text_display_off();
    while (keyboard_poll() == 0) usleep(1000);
    text_display_on();
    monitor_stop();
    return 0;
}

// Forced sixel inside tmux: when the terminal outside does not answer
// through the pass-through, standard error says what to set; when it
// answers, nothing is said and the picture goes wrapped; a tmux that
// draws sixel itself gets it unwrapped.
TEST(Graphics, ForcedSixelInsideTmuxSaysWhatToSetWhenNothingPassesThrough) {
    struct Case {
        std::string replies;
        bool said;
        const char* picture;
    };
    for (const Case& c : {Case{"\x1b[?1;2c", true, "\x1bPtmux;\x1b\x1bP0;1;0q"},
                          Case{"\x1b[?1;2c\x1b[?62;4;22c", false, "\x1bPtmux;\x1b\x1bP0;1;0q"},
                          Case{"\x1b[?62;4c", false, "H\x1bP0;1;0q"}}) {
        SCOPED_TRACE(c.replies.substr(1));
        PtyChild child(forced_sixel_in_tmux, 80, 24, 720, 550);
        ASSERT_TRUE(child.wait_for("\x1b[c\x1b\\\x1b[?2;1;0S\x1b[c")) << child.output();
        child.type(c.replies);
        ASSERT_TRUE(child.wait_for("|\r\n")) << child.output();
        const std::string& out = child.output();
        ASSERT_TRUE(child.wait_for(c.picture, out.find("|\r\n"))) << out;
        child.type("q");
        EXPECT_EQ(child.finish(), 0);
        const size_t said = out.find(
            "ERR=KESTREL_SCREEN=sixel: inside tmux the picture reaches the terminal only "
            "through tmux's pass-through; set it on with \"set -g allow-passthrough on\"");
        EXPECT_EQ(said != std::string::npos, c.said) << out;
        if (!c.said) {
            EXPECT_NE(out.find("ERR=|"), std::string::npos) << out;
        }
    }
}

// Inside tmux: tmux answers first for itself; the terminal outside answers
// through the pass-through only when tmux lets it, and then gets its
// pictures wrapped.
TEST(Graphics, InsideTmuxTheOuterTerminalIsAskedThroughThePassThrough) {
    struct TmuxCase {
        std::string replies;
        int kind;
        const char* picture;
    };
    for (const TmuxCase& c :
         {TmuxCase{"\x1b[?1;2c\x1b[?62;4;22c", SIXEL, "\x1bPtmux;\x1b\x1bP0;1;0q"},
          TmuxCase{"\x1b[?1;2c", TERMINAL, "\xe2\x96\x80"},
          TmuxCase{"\x1b[?62;4c", SIXEL, "H\x1bP0;1;0q"}}) {  // tmux that draws sixel itself
        SCOPED_TRACE(c.replies.substr(1));
        PtyChild child([] { return probe_and_wait_in(true); }, 80, 24, 720, 550);
        ASSERT_TRUE(child.wait_for("\x1b[c\x1b\\\x1b[?2;1;0S\x1b[c"));
        const std::string& out = child.output();
        EXPECT_NE(out.find("\x1bPtmux;\x1b\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\x1b\\\x1b\\"),
                  std::string::npos);
        child.type(c.replies);
        ASSERT_TRUE(child.wait_for("\x1b[?1049h"));
        ASSERT_TRUE(child.wait_for(c.picture, out.find("\x1b[?1049h")));
        child.type("z");
        EXPECT_EQ(child.finish(), 0);
        EXPECT_NE(out.find("KIND=" + std::to_string(c.kind)), std::string::npos) << out.substr(0, 200);
    }
}

// The sixel picture after the cursor placement that precedes it.
RgbImage sixel_after(const std::string& out, const std::string& placement) {
    const size_t at = out.find(placement + "\x1bP");
    if (at == std::string::npos) return RgbImage{};
    const size_t start = at + placement.size();
    return read_sixel(out.substr(start, out.find("\x1b\\", start) + 2 - start));
}

// Fitted to the terminal's pixels and its own limit, centred, and drawn
// again at the new size after a resize.
TEST(Graphics, SixelFitsTheTerminalAndFollowsItsSize) {
    draw_picture();
    PtyChild child(probe_and_wait, 80, 24, 484, 316);
    ASSERT_TRUE(child.wait_for("\x1b[c"));
    child.type("\x1b[?2;0;2048;2048S\x1b[?62;4;22c");
    ASSERT_TRUE(child.wait_for("\x1b[?1049h"));
    ASSERT_TRUE(child.wait_for("\x1b\\", child.output().find("\x1b[?1049h")));
    expect_screen(sixel_after(child.output(), "\x1b[1;1H"), 483, 302, 11);

    const size_t before = child.output().size();
    child.resize(200, 50, 1804, 1044);
    ASSERT_TRUE(child.wait_for("\x1b[2J", before));
    ASSERT_TRUE(child.wait_for("\x1b\\", child.output().find("\x1b[2J", before)));
    expect_screen(sixel_after(child.output().substr(before), "\x1b[6;30H"), 1280, 800, 2);
    child.type("z");
    EXPECT_EQ(child.finish(), 0);
}

// The half blocks, too, are drawn again at the new size.
TEST(Graphics, HalfBlocksFollowTheTerminalSize) {
    PtyChild child(probe_and_wait, 80, 24);
    ASSERT_TRUE(child.wait_for("\x1b[c"));
    child.type("\x1b[?1;2c");
    ASSERT_TRUE(child.wait_for("\x1b[24;2H"));  // the last row of 77 x 24 cells
    const size_t before = child.output().size();
    child.resize(120, 40);
    ASSERT_TRUE(child.wait_for("\x1b[2J", before));
    ASSERT_TRUE(child.wait_for("\x1b[39;1H", before));  // now 120 x 38 cells from row 2
    child.type("z");
    EXPECT_EQ(child.finish(), 0);
}

}  // namespace
