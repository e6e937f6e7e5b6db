// The pixel monitors: sixel and kitty graphics of the screen, checked by
// decoding them with outside tools, and the probe of the terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"
#include "display/pc98/gfx.hpp"
#include "tests/display/pty_child.hpp"
#include "tests/support/support.hpp"

namespace {

// Colour bands and a fine pattern, on a palette whose components differ.
void draw_picture()
{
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

// Compares a decoded picture with the screen magnified by `scale`; sixel
// colour registers are in percent, so a tolerance is allowed.
void expect_screen(const RgbImage& image, int scale, int tolerance)
{
    ASSERT_EQ(image.width, SCREEN_WIDTH * scale);
    ASSERT_EQ(image.height, SCREEN_HEIGHT * scale);
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const PaletteEntry& e = pc98_screen().hardware_palette[pc98_pixel(x / scale, y / scale)];
            const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
            const int want[3] = {e.red * 17, e.green * 17, e.blue * 17};
            for (int c = 0; c < 3; ++c) {
                if (std::abs(p[c] - want[c]) > tolerance && ++wrong <= 5) {
                    ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": " << int(p[c]) << " not "
                                  << want[c];
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A reader of sixel data written from the format's description, for the
// test alone: ImageMagick's sixel reader on this system turns every pixel
// black (its own sixel output too), so it cannot serve as the oracle.
RgbImage read_sixel(const std::string& data)
{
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
                for (int k = 0; k < 3; ++k) registers[colour][k] = static_cast<uint8_t>((rgb[k] * 255 + 50) / 100);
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

TEST(Sixel, DecodesToTheScreen)
{
    draw_picture();
    for (int scale : {1, 2}) {
        const std::string image = sixel_image(pc98_screen(), scale);
        EXPECT_EQ(image.compare(image.size() - 2, 2, "\x1b\\"), 0);
        expect_screen(read_sixel(image), scale, 2);
    }
}

TEST(Kitty, ChunksCarryTheScreenAsRgb)
{
    require_tool("base64");
    draw_picture();
    const std::vector<std::string> sequences = kitty_image(pc98_screen(), 1);
    ASSERT_GT(sequences.size(), 1u);
    std::string payload;
    for (size_t i = 0; i < sequences.size(); ++i) {
        const std::string& s = sequences[i];
        const std::string head = i == 0 ? "\x1b_Ga=T,f=24,q=2,s=640,v=400," : "\x1b_G";
        ASSERT_EQ(s.compare(0, head.size(), head), 0) << s.substr(0, 40);
        const std::string more = i + 1 < sequences.size() ? "m=1;" : "m=0;";
        ASSERT_EQ(s.compare(head.size(), 4, more), 0);
        ASSERT_EQ(s.compare(s.size() - 2, 2, "\x1b\\"), 0);
        const std::string data = s.substr(head.size() + 4, s.size() - head.size() - 6);
        EXPECT_LE(data.size(), 4096u);
        if (i + 1 < sequences.size()) {
            EXPECT_EQ(data.size() % 4, 0u);
        }
        payload += data;
    }
    TempDir dir;
    write_text(dir.file("payload.b64"), payload);
    const CommandResult r = run_shell("base64 -d " + dir.file("payload.b64") + " > " + dir.file("screen.rgb"));
    ASSERT_EQ(r.status, 0) << r.err;
    RgbImage image;
    image.width = SCREEN_WIDTH;
    image.height = SCREEN_HEIGHT;
    image.rgb = read_file(dir.file("screen.rgb"));
    ASSERT_EQ(image.rgb.size(), size_t{SCREEN_WIDTH} * SCREEN_HEIGHT * 3);
    expect_screen(image, 1, 0);
}

TEST(Graphics, ScaleRepliesAndTmux)
{
    EXPECT_EQ(graphics_scale(80, 24, 0, 0), 1);
    EXPECT_EQ(graphics_scale(80, 24, 640, 480), 1);
    EXPECT_EQ(graphics_scale(80, 24, 500, 300), 1);
    EXPECT_EQ(graphics_scale(200, 60, 1600, 1200), 2);
    EXPECT_EQ(graphics_scale(300, 90, 2560, 1600), 4);

    EXPECT_EQ(graphics_from_replies(""), MonitorKind::terminal);
    EXPECT_EQ(graphics_from_replies("\x1b[?62;4;6c"), MonitorKind::sixel);
    EXPECT_EQ(graphics_from_replies("\x1b[?4c"), MonitorKind::sixel);
    EXPECT_EQ(graphics_from_replies("\x1b[?62;44;6c"), MonitorKind::terminal);
    EXPECT_EQ(graphics_from_replies("\x1b[?64;1;2;6;9;15;22c"), MonitorKind::terminal);
    EXPECT_EQ(graphics_from_replies("\x1b_Gi=31;OK\x1b\\\x1b[?62;c"), MonitorKind::kitty);
    EXPECT_EQ(graphics_from_replies("\x1b_Gi=31;ENOTSUPPORTED\x1b\\\x1b[?62;4c"), MonitorKind::sixel);
    EXPECT_EQ(graphics_from_replies("\x1b[?62;4"), MonitorKind::terminal);  // cut short

    EXPECT_EQ(tmux_wrap("\x1bPq#0-\x1b\\"), "\x1bPtmux;\x1b\x1bPq#0-\x1b\x1b\\\x1b\\");
}

TEST(Graphics, ForcedWithoutATerminalWritesThePictureWithoutQueries)
{
    setenv("KESTREL_SCREEN", "kitty", 1);
    unsetenv("KESTREL_SNAPSHOT");
    testing::internal::CaptureStdout();
    ASSERT_EQ(monitor_start("PIC.TIF"), 0);
    draw_picture();
    text_display_off();
    text_display_on();
    monitor_stop();
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("KESTREL_SCREEN");
    EXPECT_EQ(monitor_kind(), MonitorKind::kitty);
    EXPECT_NE(out.find("\x1b_Ga=T,f=24,q=2,s=640,v=400,m=1;"), std::string::npos);
    EXPECT_EQ(out.find("a=q"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[c"), std::string::npos);
    EXPECT_LT(out.find("\x1b[?1049h"), out.find("\x1b_G"));
    EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
}

// In a child on a pseudo-terminal: the probe, then one key.
int probe_and_wait()
{
    unsetenv("KESTREL_SCREEN");
    unsetenv("TMUX");
    if (monitor_start("PIC.TIF") != 0) return 3;
    printf("KIND=%d\n", static_cast<int>(monitor_kind()));
    fflush(stdout);
    pc98_reset();
    gfx_init_palette(0);
    gfx_plot(0, 401, 0);
    text_display_off();
    uint16_t key = 0;
    while ((key = keyboard_poll()) == 0) usleep(1000);
    text_display_on();
    monitor_stop();
    printf("KEY=%u\n", key);
    return 0;
}

struct ProbeCase {
    const char* reply;
    int kind;
    const char* picture;
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, TerminalAnswerChoosesTheMonitorAndIsConsumed)
{
    const ProbeCase& c = GetParam();
    PtyChild child(probe_and_wait);
    ASSERT_TRUE(child.wait_for("\x1b[c")) << child.output();
    EXPECT_NE(child.output().find("\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"), std::string::npos);
    child.type(c.reply);
    ASSERT_TRUE(child.wait_for("\x1b[?1049h"));
    child.type("z");
    ASSERT_TRUE(child.wait_for("KEY="));
    EXPECT_EQ(child.finish(), 0);
    const std::string& out = child.output();
    EXPECT_NE(out.find("KIND=" + std::to_string(c.kind)), std::string::npos) << out;
    EXPECT_NE(out.find(c.picture, out.find("\x1b[?1049h")), std::string::npos);
    EXPECT_NE(out.find("KEY=122"), std::string::npos) << out;  // the reply was not taken for keys
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Probe,
    testing::Values(ProbeCase{"\x1b[?62;4;22c", static_cast<int>(MonitorKind::sixel), "\x1bP0;1;0q\"1;1;640;400"},
                    ProbeCase{"\x1b_Gi=31;OK\x1b\\\x1b[?62;22c", static_cast<int>(MonitorKind::kitty),
                              "\x1b_Ga=T,f=24"},
                    ProbeCase{"\x1b[?1;2c", static_cast<int>(MonitorKind::terminal), "\xe2\x96\x80"},
                    ProbeCase{"", static_cast<int>(MonitorKind::terminal), "\xe2\x96\x80"}));

}  // namespace
