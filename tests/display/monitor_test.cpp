// The monitor chosen by KESTREL_SCREEN, the snapshot asked for by
// KESTREL_SNAPSHOT, and the PNG snapshot against an outside decoder.
#include "display/monitor/monitor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "display/pc98/gfx.hpp"
#include "tests/support/support.hpp"

namespace {

std::string read_text(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

class MonitorTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // auto would try a window on a named display.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("KESTREL_SCREEN");
        unsetenv("KESTREL_SNAPSHOT");
        pc98_reset();
    }
    void TearDown() override {
        monitor_stop();
        unsetenv("KESTREL_SCREEN");
        unsetenv("KESTREL_SNAPSHOT");
    }

    static void set_or_unset(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    // monitor_start with standard output captured (so it is not a terminal).
    static int start(std::string& printed) {
        testing::internal::CaptureStdout();
        const int status = monitor_start("PIC.TIF");
        printed = testing::internal::GetCapturedStdout();
        return status;
    }

    TempDir dir_;
};

// Every colour index somewhere, in a pattern that differs from byte to byte,
// with a palette of uneven components so that v x 17 is visible.
void draw_test_picture() {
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

void expect_matches_screen(const RgbImage& image) {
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

TEST_P(MonitorChoice, FollowsTheEnvironment) {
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
                    ChoiceCase{"vga", "shot.png", 1, MonitorKind::none, "unknown monitor"},
                    ChoiceCase{"none", "/nonexistent/x.png", 1, MonitorKind::none,
                               "/nonexistent/x.png: the directory cannot be written: No such file"},
                    ChoiceCase{"none", "/nonexistent/x.tif", 1, MonitorKind::none,
                               "the directory cannot be written"}));

// The PNG is a 4-bit palette of the 16 entries, and two outside decoders
// give back the screen's colours, v x 17, as the 8-bit RGB PNG did.
TEST_F(MonitorTest, PngSnapshotIsTheScreenPixelForPixel) {
    require_tool("convert");
    require_tool("/usr/bin/python3");
    draw_test_picture();
    const std::string path = dir_.file("screen.png");
    std::string error;
    ASSERT_EQ(write_snapshot_png(path.c_str(), pc98_screen(), error), 0) << error;
    expect_matches_screen(decode_with_imagemagick(path));
    EXPECT_EQ(pc98_screen().hardware_palette[3].red, 2);  // the palette really carries odd components

    const std::string script = dir_.file("decode.py");
    write_text(script,
               "import sys\n"
               "from PIL import Image\n"
               "im = Image.open(sys.argv[1])\n"
               "print(im.mode, im.info.get('transparency'), len(im.getpalette()) // 3, file=sys.stderr)\n"
               "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())\n");
    const CommandResult r = run_shell("/usr/bin/python3 " + script + " " + path + " " + dir_.file("pil.rgb"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "P None 16\n");
    RgbImage pil;
    pil.width = SCREEN_WIDTH;
    pil.height = SCREEN_HEIGHT;
    pil.rgb = read_file(dir_.file("pil.rgb"));
    ASSERT_EQ(pil.rgb.size(), size_t{SCREEN_WIDTH} * SCREEN_HEIGHT * 3);
    expect_matches_screen(pil);
    const std::string png = read_text(path);
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[24], 4);  // IHDR bit depth
    EXPECT_EQ(png[25], 3);  // IHDR colour type: palette
}

// The snapshot is made beside its name and renamed over it: an old file
// is replaced whole (a second link to it keeps the old contents), nothing
// temporary is left, and its permissions stay.
TEST_F(MonitorTest, SnapshotReplacesAnOldFileWhole) {
    require_tool("tiffinfo");
    for (const char* name : {"shot.tif", "shot.png"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_.file(name);
        write_text(path, "old contents");
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        const std::string link = dir_.file(std::string("link-") + name);
        ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
        setenv("KESTREL_SCREEN", "none", 1);
        setenv("KESTREL_SNAPSHOT", path.c_str(), 1);
        std::string printed;
        ASSERT_EQ(start(printed), 0) << printed;
        draw_test_picture();
        gfx_picture_done();
        monitor_stop();
        EXPECT_FALSE(monitor_failed());
        EXPECT_EQ(read_text(link), "old contents");
        if (name[6] == 't') {
            const CommandResult info = run_shell("tiffinfo " + path);
            EXPECT_EQ(info.status, 0) << info.err;
        } else {
            expect_matches_screen(decode_with_imagemagick(path));
        }
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        unlink(link.c_str());
    }
    const CommandResult left = run_shell("ls -A " + dir_.path());
    EXPECT_EQ(left.out, "shot.png\nshot.tif\n");
}

TEST_F(MonitorTest, SnapshotIsWrittenWhenThePictureIsDone) {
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

// A directory that goes away after the start: reported, the run fails.
TEST_F(MonitorTest, SnapshotThatCannotBeWrittenIsReportedAndFailsTheRun) {
    const std::string directory = dir_.file("gone");
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const std::string path = directory + "/shot.png";
    setenv("KESTREL_SCREEN", "none", 1);
    setenv("KESTREL_SNAPSHOT", path.c_str(), 1);
    std::string printed;
    ASSERT_EQ(start(printed), 0);
    ASSERT_EQ(rmdir(directory.c_str()), 0);
    testing::internal::CaptureStderr();
    gfx_picture_done();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(monitor_failed());
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    monitor_stop();
    EXPECT_TRUE(monitor_failed());  // still there for the exit status
}

TEST_F(MonitorTest, PngWriteFailureGivesTheReason) {
    std::string error;
    EXPECT_EQ(write_snapshot_png("/dev/full", pc98_screen(), error), -1);
    EXPECT_EQ(error, "No space left on device");
    error.clear();
    EXPECT_EQ(write_snapshot_png(dir_.path().c_str(), pc98_screen(), error), -1);  // a directory
    EXPECT_EQ(error, "Is a directory");
}

// A load that never reached its end still leaves the screen as it stands,
// once; after the stop nothing is written.
TEST_F(MonitorTest, StopWritesTheSnapshotOnceAndDetachesTheObserver) {
    require_tool("convert");
    const std::string path = dir_.file("late.png");
    setenv("KESTREL_SCREEN", "none", 1);
    setenv("KESTREL_SNAPSHOT", path.c_str(), 1);
    std::string printed;
    ASSERT_EQ(start(printed), 0);
    draw_test_picture();
    monitor_stop();
    expect_matches_screen(decode_with_imagemagick(path));
    unlink(path.c_str());
    monitor_stop();
    gfx_picture_done();
    EXPECT_FALSE(file_exists(path));
}

}  // namespace
