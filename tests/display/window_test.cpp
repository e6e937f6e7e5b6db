// The window monitor's pieces that need no display: its factor and title,
// the rows found changed and their painting; and its choice when no display
// is reachable, where no window code may run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"
#include "display/pc98/gfx.hpp"

namespace {

// Tests the parts of the window monitor that work without a display. The frame tests draw a known
// picture through the gfx calls, then compare window_paint with expected_pixel, or make one change
// and ask window_take_changes which rows differ from the WindowPicture copy, which that call also
// brings up to date. The choice tests run monitor_start under chosen environment variables and
// read its status, its printed text and the count of video starts. The screen and the environment
// belong to the whole process, so the fixtures reset or restore them around each test.
struct ScaleCase {
    int width, height, scale;
};

class WindowScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(WindowScale, IsTheLargestWholeFactorThatFits) {
    const ScaleCase& c = GetParam();
    EXPECT_EQ(window_scale(c.width, c.height), c.scale) << c.width << " x " << c.height;
}

// The factor is the smaller of width / 640 and height / 400, cut to a whole number, and at least
// 1. 3840 x 2160 gives 6 and 5.4, so 5; 1919 x 1200 misses 3 by one pixel; 800 x 300 and 0 x 0
// have no room for the screen and still give 1.
INSTANTIATE_TEST_SUITE_P(Table, WindowScale,
                         testing::Values(ScaleCase{1600, 1000, 2}, ScaleCase{1920, 1080, 2},
                                         ScaleCase{1920, 1200, 3}, ScaleCase{1919, 1200, 2},
                                         ScaleCase{1920, 1199, 2}, ScaleCase{3840, 2160, 5},
                                         ScaleCase{640, 400, 1}, ScaleCase{639, 400, 1},
                                         ScaleCase{800, 300, 1}, ScaleCase{0, 0, 1}, ScaleCase{1280, 800, 2},
                                         ScaleCase{1280, 799, 1}));

TEST(WindowTitle, IsTheProgramAndTheFileName) {
    EXPECT_EQ(window_title("PIC.TIF"), "KESTREL - PIC.TIF");
    EXPECT_EQ(window_title("/tmp/some dir/PIC.TIF"), "KESTREL - PIC.TIF");
    EXPECT_EQ(window_title("../photo.tif"), "KESTREL - photo.tif");
    EXPECT_EQ(window_title("\xe7\x94\xbb\xe5\x83\x8f.tif"), "KESTREL - \xe7\x94\xbb\xe5\x83\x8f.tif");
}

class WindowFrame : public testing::Test {
   protected:
    void SetUp() override { pc98_reset(); }
    void TearDown() override { pc98_reset(); }
};

// A picture with every index, uneven components, and the cache flushed.
void draw_picture() {
    gfx_init_palette(0);
    gfx_clear();
    for (uint16_t i = 0; i < 16; ++i) {
        // The components follow different rules, so a swap shows in the painted colours. Entry 4
        // gets 4, 11 and 20 & 15 = 4, which a change case below relies on.
        gfx_set_palette_entry(i, i, static_cast<uint16_t>(15 - i), static_cast<uint16_t>((i * 5) & 15));
    }
    for (uint16_t y = 0; y < SCREEN_HEIGHT; ++y) {
        for (uint16_t x = 0; x < SCREEN_WIDTH; ++x)
            gfx_plot(x, y, static_cast<uint16_t>((x * 3 + y * 7 + x / 5) & 15));
    }
    // Row 401 is below the 400 visible rows, so this plot alters no visible pixel; it makes the
    // graphics code write out the byte still cached from the last plot.
    gfx_plot(0, 401, 0);
}

uint32_t expected_pixel(int x, int y) {
    const Pc98Screen& screen = pc98_screen();
    if (!screen.graphics_on) return 0;
    const PaletteEntry& e = screen.hardware_palette[pc98_pixel(x, y)];
    // Times 17 spreads 0 to 15 over 0 to 255: 4 becomes 0x44. Red is in bits 16 to 23, and the top
    // byte stays 0.
    return static_cast<uint32_t>(e.red * 17) << 16 | static_cast<uint32_t>(e.green * 17) << 8 |
           static_cast<uint32_t>(e.blue * 17);
}

TEST_F(WindowFrame, PaintsEveryScreenPixelAsASquareOfItsColour) {
    draw_picture();
    for (const int scale : {1, 2, 3}) {
        const size_t width = static_cast<size_t>(SCREEN_WIDTH) * scale;
        const size_t pitch = width + 5;  // lines longer than the picture
        const size_t height = static_cast<size_t>(SCREEN_HEIGHT) * scale;
        // The filler has a non-zero top byte, which no expected colour has, so a pixel left out
        // shows. The pitch counts pixels, not bytes.
        std::vector<uint32_t> pixels(pitch * height, 0xDEADBEEF);
        window_paint(pc98_screen(), scale, RowRange{0, SCREEN_HEIGHT}, pixels.data(), pitch);
        int wrong = 0;
        for (size_t wy = 0; wy < height; ++wy) {
            for (size_t wx = 0; wx < pitch; ++wx) {
                const uint32_t want =
                    wx < width ? expected_pixel(static_cast<int>(wx) / scale, static_cast<int>(wy) / scale)
                               : 0xDEADBEEF;  // past the picture: untouched
                // The count goes up at each mismatch, but only the first five are reported singly,
                // so a wholly wrong picture does not flood the log.
                if (pixels[wy * pitch + wx] != want && ++wrong <= 5) {
                    ADD_FAILURE() << "scale " << scale << " window pixel (" << wx << ", " << wy << ")";
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "scale " << scale;
    }
}

TEST_F(WindowFrame, PaintsOnlyTheRowsAskedFor) {
    draw_picture();
    const int scale = 2;
    const size_t pitch = SCREEN_WIDTH * scale;
    std::vector<uint32_t> pixels(pitch * SCREEN_HEIGHT * scale, 1);
    // The range is half open and in screen rows: 10 to 13 at factor 2 is window rows 20 to 25. The
    // pointer is to the start of the whole window, not of the range, so window_paint has to find
    // the offset itself.
    window_paint(pc98_screen(), scale, RowRange{10, 13}, pixels.data(), pitch);
    for (size_t wy = 0; wy < static_cast<size_t>(SCREEN_HEIGHT) * scale; ++wy) {
        const bool inside = wy >= 20 && wy < 26;
        // Window column 7 at factor 2 is screen column 3. The filler 1 cannot be a painted colour,
        // as each component is a multiple of 17.
        EXPECT_EQ(pixels[wy * pitch + 7], inside ? expected_pixel(3, static_cast<int>(wy) / 2) : 1u) << wy;
    }
}

TEST_F(WindowFrame, GraphicsScreenOffIsBlack) {
    draw_picture();
    // The flag is cleared in a copy, so the shared screen stays as drawn.
    Pc98Screen off = pc98_screen();
    off.graphics_on = false;
    std::vector<uint32_t> pixels(SCREEN_WIDTH * SCREEN_HEIGHT, 1);
    window_paint(off, 1, RowRange{0, SCREEN_HEIGHT}, pixels.data(), SCREEN_WIDTH);
    for (const uint32_t p : pixels) ASSERT_EQ(p, 0u);
}

struct ChangeCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)();
    // The end is one past the last changed row. {0, 0} means no change, and as both ends are
    // compared, an empty range elsewhere would fail.
    RowRange rows;
};

class WindowChanges : public WindowFrame, public testing::WithParamInterface<ChangeCase> {};

TEST_P(WindowChanges, AreTheRowsThatDiffer) {
    const ChangeCase& c = GetParam();
    WindowPicture shown;
    draw_picture();
    // This call fills the empty copy; without it the change made below would be lost in a full
    // repaint.
    const RowRange first = window_take_changes(shown, pc98_screen());
    EXPECT_EQ(first.first, 0);  // nothing shown yet: everything
    EXPECT_EQ(first.end, SCREEN_HEIGHT);
    const RowRange same = window_take_changes(shown, pc98_screen());
    EXPECT_EQ(same.end - same.first, 0);

    c.change();
    const RowRange rows = window_take_changes(shown, pc98_screen());
    EXPECT_EQ(rows.first, c.rows.first) << c.what;
    EXPECT_EQ(rows.end, c.rows.end) << c.what;
    const RowRange after = window_take_changes(shown, pc98_screen());
    EXPECT_EQ(after.end - after.first, 0) << c.what << ": the copy did not catch up";
    // An empty range alone would not prove that the copy holds the screen's bytes, so the planes
    // are compared too.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(memcmp(shown.planes[k], pc98_screen().planes[k], PLANE_BYTES), 0) << c.what;
    }
}

// The colour index that differs from what (x, y) holds in draw_picture.
uint16_t other_colour(uint16_t x, uint16_t y) {
    // Adding 1 and keeping four bits gives another index in every case: (100, 37) holds 579 & 15 =
    // 3 and gets 4, while 15 wraps to 0.
    return static_cast<uint16_t>(((x * 3 + y * 7 + x / 5) + 1) & 15);
}

// A new palette entry can recolour pixels anywhere, so it must report all rows, although the
// planes stay the same.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowChanges,
    testing::Values(
        ChangeCase{"one pixel",
                   [] {
                       gfx_plot(100, 37, other_colour(100, 37));
                       // Pushes the cached byte out to the planes. Without this the change would
                       // go unseen, as in the case that plots only (5, 200).
                       gfx_plot(0, 401, 0);
                   },
                   {37, 38}},
        ChangeCase{"first and last rows",
                   [] {
                       gfx_plot(0, 0, other_colour(0, 0));
                       gfx_plot(639, 399, other_colour(639, 399));
                       gfx_plot(0, 401, 0);
                   },
                   {0, 400}},
        ChangeCase{
            "a cached byte is not on the screen yet", [] { gfx_plot(5, 200, other_colour(5, 200)); }, {0, 0}},
        ChangeCase{"rows 120 to 130",
                   [] {
                       // Rows 120, 125 and 130 change, but the result is one range, so it takes in
                       // the unchanged rows between them.
                       for (uint16_t y = 120; y <= 130; y += 5) gfx_plot(320, y, other_colour(320, y));
                       gfx_plot(0, 401, 0);
                   },
                   {120, 131}},
        ChangeCase{"the clear, which no hook reports", [] { gfx_clear(); }, {0, 400}},
        ChangeCase{"one palette entry", [] { gfx_set_palette_entry(4, 1, 2, 3); }, {0, 400}},
        ChangeCase{"a palette entry set as it was", [] { gfx_set_palette_entry(4, 4, 11, 4); }, {0, 0}},
        ChangeCase{"the graphics screen", [] { gfx_start(); }, {0, 0}}));

// The monitor chosen when no display is reachable; standard output is
// captured and standard input is /dev/null, so neither is a terminal,
// however the tests are run.
class WindowChoice : public testing::Test {
   protected:
    void SetUp() override {
        saved_stdin_ = dup(STDIN_FILENO);
        const int null_fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(null_fd, 0);
        dup2(null_fd, STDIN_FILENO);
        close(null_fd);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "KESTREL_SCREEN", "KESTREL_SNAPSHOT"}) {
            if (const char* value = getenv(name)) saved_.push_back({name, value});
            unsetenv(name);
        }
    }
    void TearDown() override {
        monitor_stop();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "KESTREL_SCREEN"}) unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        if (saved_stdin_ >= 0) {
            dup2(saved_stdin_, STDIN_FILENO);
            close(saved_stdin_);
        }
    }
    static int start(std::string& printed) {
        testing::internal::CaptureStdout();
        const int status = monitor_start("PIC.TIF");
        printed = testing::internal::GetCapturedStdout();
        return status;
    }
    // A display number with no server behind it.
    static std::string unused_display() {
        for (int n = 937;; ++n) {
            struct stat st {};
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (stat(socket.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0)
                return ":" + std::to_string(n);
        }
    }

    std::vector<std::pair<std::string, std::string>> saved_;
    int saved_stdin_ = -1;
};

TEST_F(WindowChoice, WithoutADisplayAutoIsAsBeforeAndNoWindowCodeRuns) {
    // The counter is not reset between tests, so it is compared with its value at the start of the
    // test rather than with 0.
    const int starts = window_video_starts();
    for (const char* screen : {"auto", ""}) {
        setenv("KESTREL_SCREEN", screen, 1);
        std::string printed;
        ASSERT_EQ(start(printed), 0) << printed;
        EXPECT_EQ(monitor_kind(), MonitorKind::none) << screen;
        EXPECT_EQ(keyboard_kind(), KeyboardKind::stream) << screen;
        // Each start is stopped before the next one; the last is left to TearDown.
        monitor_stop();
    }
    unsetenv("KESTREL_SCREEN");
    setenv("DISPLAY", "", 1);  // set but empty names no display either
    std::string printed;
    ASSERT_EQ(start(printed), 0);
    EXPECT_EQ(monitor_kind(), MonitorKind::none);
    EXPECT_EQ(window_video_starts(), starts);
    EXPECT_EQ(window_open_scale(), 0);
}

TEST_F(WindowChoice, WindowWithoutADisplayIsRefused) {
    const int starts = window_video_starts();
    setenv("KESTREL_SCREEN", "window", 1);
    std::string printed;
    EXPECT_EQ(start(printed), 1);
    if (window_built()) {
        EXPECT_NE(
            printed.find("KESTREL_SCREEN=window: no graphical display is reachable: no graphical display "
                         "(DISPLAY and WAYLAND_DISPLAY are unset)\n"),
            std::string::npos)
            << printed;
    } else {
        EXPECT_NE(printed.find("KESTREL_SCREEN=window: this build has no window monitor"), std::string::npos)
            << printed;
    }
    EXPECT_EQ(window_video_starts(), starts);
    EXPECT_EQ(monitor_kind(), MonitorKind::none);
}

// A named display that does not answer: auto tries it and falls back, the
// window is refused with the reason.
TEST_F(WindowChoice, UnreachableDisplay) {
    const int starts = window_video_starts();
    setenv("DISPLAY", unused_display().c_str(), 1);
    std::string printed;
    ASSERT_EQ(start(printed), 0) << printed;
    EXPECT_EQ(monitor_kind(), MonitorKind::none);
    EXPECT_EQ(keyboard_kind(), KeyboardKind::stream);
    // A build with the window code tries the named display once before it falls back; a build
    // without it starts no video.
    EXPECT_EQ(window_video_starts(), window_built() ? starts + 1 : starts);
    monitor_stop();

    setenv("KESTREL_SCREEN", "window", 1);
    EXPECT_EQ(start(printed), 1);
    const std::string expected = window_built()
                                     ? "KESTREL_SCREEN=window: no graphical display is reachable: x11: "
                                     : "KESTREL_SCREEN=window: this build has no window monitor";
    // rfind at position 0 tests for a prefix, so the text must open with the refusal while the
    // reason after it is left open.
    EXPECT_EQ(printed.rfind(expected, 0), 0u) << printed;
    EXPECT_EQ(window_open_scale(), 0);
}

}  // namespace
