// The monitor chosen by KESTREL_SCREEN, the snapshot asked for by
// KESTREL_SNAPSHOT, and the PNG snapshot against an outside decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "display/monitor/monitor.hpp"
#include "display/pc98/gfx.hpp"
#include "tests/support/support.hpp"

namespace {

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // auto would try a window on a named display.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("KESTREL_SCREEN");
        unsetenv("KESTREL_SNAPSHOT");
        pc98_reset();
    }
    void TearDown() override
    {
        monitor_stop();
        unsetenv("KESTREL_SCREEN");
        unsetenv("KESTREL_SNAPSHOT");
    }

    static void set_or_unset(const char* name, const std::optional<std::string>& value)
    {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    // monitor_start with standard output captured (so it is not a terminal).
    static int start(std::string& printed)
    {
        testing::internal::CaptureStdout();
        const int status = monitor_start("PIC.TIF");
        printed = testing::internal::GetCapturedStdout();
        return status;
    }

    TempDir dir_;
};

// Every colour index somewhere, in a pattern that differs from byte to byte,
// with a palette of uneven components so that v x 17 is visible.
void draw_test_picture()
{
    gfx_init_palette(0);
    gfx_clear();
    for (uint16_t i = 0; i < 16; ++i) {
        gfx_set_palette_entry(i, static_cast<uint16_t>(i), static_cast<uint16_t>(15 - i),
                              static_cast<uint16_t>((i * 7) & 15));
    }
    gfx_set_palette_entry(3, 0x12, 0x100, 0xFF);  // only the low 4 bits reach the palette
    for (uint16_t y = 0; y < SCREEN_HEIGHT; ++y) {
        for (uint16_t x = 0; x < SCREEN_WIDTH; ++x) {
            gfx_plot(x, y, static_cast<uint16_t>((x / 3 + y * 5 + (x * y) / 7) & 15));
        }
    }
    gfx_plot(0, 401, 0);
}

void expect_matches_screen(const RgbImage& image)
{
    ASSERT_EQ(image.width, SCREEN_WIDTH);
    ASSERT_EQ(image.height, SCREEN_HEIGHT);
    const Pc98Screen& screen = pc98_screen();
    int wrong = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const PaletteEntry& e = screen.hardware_palette[pc98_pixel(x, y)];
            const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * SCREEN_WIDTH + x) * 3];
            if (p[0] != e.red * 17 || p[1] != e.green * 17 || p[2] != e.blue * 17) {
                if (++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

struct ChoiceCase {
    std::optional<std::string> screen;
    std::optional<std::string> snapshot;
    int status;
    MonitorKind kind;     // when accepted
    const char* printed;  // part of the refusal, "" when accepted
};

class MonitorChoice : public MonitorTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(MonitorChoice, FollowsTheEnvironment)
{
    const ChoiceCase& c = GetParam();
    set_or_unset("KESTREL_SCREEN", c.screen);
    std::optional<std::string> snapshot;
    if (c.snapshot) snapshot = c.snapshot->empty() ? "" : dir_.file(*c.snapshot);
    set_or_unset("KESTREL_SNAPSHOT", snapshot);
    std::string printed;
    EXPECT_EQ(start(printed), c.status);
    if (c.status == 0) {
        EXPECT_EQ(monitor_kind(), c.kind);
        EXPECT_EQ(printed, "");
    } else {
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
    EXPECT_FALSE(monitor_failed());
}

// Standard output is captured here, so auto finds no terminal, and no
// display is named, so the window is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, MonitorChoice,
    testing::Values(ChoiceCase{std::nullopt, std::nullopt, 0, MonitorKind::none, ""},
                    ChoiceCase{"", std::nullopt, 0, MonitorKind::none, ""},
                    ChoiceCase{"auto", std::nullopt, 0, MonitorKind::none, ""},
                    ChoiceCase{"none", std::nullopt, 0, MonitorKind::none, ""},
                    ChoiceCase{"terminal", std::nullopt, 0, MonitorKind::terminal, ""},
                    ChoiceCase{"window", std::nullopt, 1, MonitorKind::none, "KESTREL_SCREEN=window: "},
                    ChoiceCase{"sixel", std::nullopt, 0, MonitorKind::sixel, ""},
                    ChoiceCase{"kitty", std::nullopt, 0, MonitorKind::kitty, ""},
                    ChoiceCase{"Terminal", std::nullopt, 1, MonitorKind::none, "unknown monitor"},
                    ChoiceCase{"vga", std::nullopt, 1, MonitorKind::none, "KESTREL_SCREEN=vga: unknown"},
                    ChoiceCase{"none", "shot.png", 0, MonitorKind::none, ""},
                    ChoiceCase{"none", "SHOT.PnG", 0, MonitorKind::none, ""},
                    ChoiceCase{"none", "shot.tif", 0, MonitorKind::none, ""},
                    ChoiceCase{"none", "shot.TIFF", 0, MonitorKind::none, ""},
                    ChoiceCase{"none", "", 0, MonitorKind::none, ""},
                    ChoiceCase{"none", "shot.jpg", 1, MonitorKind::none, "must end in .png, .tif or .tiff"},
                    ChoiceCase{"none", "shot", 1, MonitorKind::none, "shot"},
                    ChoiceCase{"none", "shot.png.bak", 1, MonitorKind::none, "shot.png.bak"},
                    ChoiceCase{"vga", "shot.png", 1, MonitorKind::none, "unknown monitor"}));

TEST_F(MonitorTest, PngSnapshotIsTheScreenPixelForPixel)
{
    require_tool("convert");
    draw_test_picture();
    const std::string path = dir_.file("screen.png");
    std::string error;
    ASSERT_EQ(write_snapshot_png(path.c_str(), pc98_screen(), error), 0) << error;
    expect_matches_screen(decode_with_imagemagick(path));
    EXPECT_EQ(pc98_screen().hardware_palette[3].red, 2);  // the palette really carries odd components
}

TEST_F(MonitorTest, SnapshotIsWrittenWhenThePictureIsDone)
{
    require_tool("convert");
    const std::string path = dir_.file("Done.PNG");
    setenv("KESTREL_SCREEN", "none", 1);
    setenv("KESTREL_SNAPSHOT", path.c_str(), 1);
    std::string printed;
    ASSERT_EQ(start(printed), 0);
    draw_test_picture();
    EXPECT_FALSE(file_exists(path));
    text_display_off();  // nothing shown with the none monitor, nothing written
    text_display_on();
    EXPECT_FALSE(file_exists(path));
    gfx_picture_done();
    EXPECT_FALSE(monitor_failed());
    expect_matches_screen(decode_with_imagemagick(path));
}

TEST_F(MonitorTest, SnapshotThatCannotBeWrittenIsReportedAndFailsTheRun)
{
    const std::string path = dir_.file("missing/shot.png");
    setenv("KESTREL_SCREEN", "none", 1);
    setenv("KESTREL_SNAPSHOT", path.c_str(), 1);
    std::string printed;
    ASSERT_EQ(start(printed), 0);
    testing::internal::CaptureStderr();
    gfx_picture_done();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(monitor_failed());
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    monitor_stop();
    EXPECT_TRUE(monitor_failed());  // still there for the exit status
}

TEST_F(MonitorTest, PngWriteFailureGivesTheReason)
{
    std::string error;
    EXPECT_EQ(write_snapshot_png("/dev/full", pc98_screen(), error), -1);
    EXPECT_EQ(error, "No space left on device");
    error.clear();
    EXPECT_EQ(write_snapshot_png(dir_.path().c_str(), pc98_screen(), error), -1);  // a directory
    EXPECT_EQ(error, "Is a directory");
}

TEST_F(MonitorTest, StopIsSafeTwiceAndDetachesTheObserver)
{
    const std::string path = dir_.file("late.png");
    setenv("KESTREL_SCREEN", "none", 1);
    setenv("KESTREL_SNAPSHOT", path.c_str(), 1);
    std::string printed;
    ASSERT_EQ(start(printed), 0);
    monitor_stop();
    monitor_stop();
    gfx_picture_done();
    EXPECT_FALSE(file_exists(path));
}

}  // namespace
