// Every failed allocation of the kit says why: each load of a few kinds of
// file (memory strips, the temporary file, a palette, tiles, CMYK), in every
// mode and in the report, is run again and again with the first, second,
// third ... allocation failing, until one runs through without reaching it.
// Each run that fails must have reported a message, as must a driver table
// that cannot be had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "colour/colour.hpp"
#include "display/display.hpp"
#include "display/pc98/gfx.hpp"
#include "kit/alloc.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"
#include "tests/support/support.hpp"

namespace {

std::vector<std::string> g_reports;
void capture(const char* message) { g_reports.emplace_back(message); }

// The road of one run in the mode (-1: the report at level 2), as the
// program takes it.
int16_t run_mode(int mode, const std::string& path) {
    if (mode < 0) return print_tiff_report(path.c_str(), 2);
    int16_t result = 0;
    if (mode == MODE_TWO_PASS) {
        result = prescan_image(path.c_str());
        if (result == PRESCAN_TOO_MANY_COLOURS) return 0;
    }
    return result == 0 ? load_and_display(path.c_str(), 0) : result;
}

#define OLD_JPEG "/usr/bin/python3 " KESTREL_SOURCE_DIR "/tests/support/old_jpeg.py"

struct Picture {
    const char* name;
    const char* made_by;  // shell commands making NAME.tif from in.ppm
};

// clang-format off
const Picture PICTURES[] = {
    {"lzw_strips", "tiffcp -c lzw -r 8 in.tif lzw_strips.tif"},
    {"temporary_file", "tiffcp -c packbits -r 48 in.tif temporary_file.tif"},
    {"palette", "convert in.ppm -colors 16 -type Palette -compress None palette.tif"},
    {"tiles", "tiffcp -c zip -t -w 16 -l 16 in.tif tiles.tif"},
    {"cmyk", "convert in.ppm -colorspace CMYK -compress LZW cmyk.tif"},
    // The decoders of outside libraries (refused by name in a build without
    // one).
    {"zstd", "tiffcp -c zstd -r 8 in.tif zstd.tif"},
    {"lzma", "tiffcp -c lzma -r 8 in.tif lzma.tif"},
    {"lerc_in_deflate", "tiffcp -c lerc:s1 -r 8 in.tif lerc_in_deflate.tif"},
    {"webp", "tiffcp -c webp -r 8 in.tif webp.tif"},
    {"jbig", "convert in.ppm -threshold 50% -monochrome -compress Group4 bi.tif && tiffcp -c jbig bi.tif jbig.tif"},
    // Old-style JPEG: the whole stream's decoder kept between strips, and
    // the header of the tables in tags.
    {"old_jpeg_stream", OLD_JPEG " interchange old_jpeg_stream.tif --width 600 --height 48 --rows 8"},
    {"old_jpeg_tables", OLD_JPEG " tables old_jpeg_tables.tif --width 600 --height 48 --rows 16"},
};
// clang-format on

TEST(AllocationFailures, EveryFailedLoadSaysWhy) {
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    // 600 x 48 RGB: the PackBits file's one strip of 86400 bytes goes
    // through the temporary file.
    const CommandResult source =
        run_shell("cd " + dir.path() +
                  " && convert -size 600x48 gradient:red-blue -depth 8 -type TrueColor in.ppm"
                  " && convert in.ppm -compress None in.tif");
    ASSERT_EQ(source.status, 0) << source.err;
    setenv("TIFF_TEMP", dir.path().c_str(), 1);
    set_error_handler(capture);
    // Standard output (the report, the pre-scan's lines) goes nowhere while
    // a run lasts.
    const int test_out = dup(STDOUT_FILENO);
    const int null_out = open("/dev/null", O_WRONLY);
    ASSERT_GE(test_out, 0);
    ASSERT_GE(null_out, 0);
    for (const Picture& picture : PICTURES) {
        const CommandResult made = run_shell("cd " + dir.path() + " && " + picture.made_by);
        ASSERT_EQ(made.status, 0) << picture.name << made.err;
        const std::string path = dir.file(std::string(picture.name) + ".tif");
        for (int mode : {-1, int{MODE_GREY}, int{MODE_ONE_PASS}, int{MODE_TWO_PASS}}) {
            SCOPED_TRACE(std::string(picture.name) + " mode " + std::to_string(mode));
            bool reached = true;
            int failures = 0;
            for (int nth = 1; reached && nth < 10000; ++nth) {
                reset_kit_state();
                reset_colour_processing();
                pc98_reset();
                ASSERT_EQ(install_mode_drivers(mode < 0 ? MODE_ONE_PASS : static_cast<DisplayMode>(mode)), 0);
                g_reports.clear();
                fflush(stdout);
                dup2(null_out, STDOUT_FILENO);
                kit_fail_allocation_after(nth);
                const int16_t result = run_mode(mode, path);
                reached = allocation_hook().fail_countdown == 0;
                kit_fail_allocation_after(0);
                drivers_release();
                fflush(stdout);
                dup2(test_out, STDOUT_FILENO);
                if (!reached) {
                    EXPECT_EQ(result, 0) << "the run without a failed allocation";
                } else if (result == -1) {
                    ++failures;
                    EXPECT_FALSE(g_reports.empty()) << "allocation " << nth << " failed without a word";
                }
            }
            EXPECT_FALSE(reached) << "the run never came to its end";
            EXPECT_GT(failures, 0);
        }
    }
    // The driver table itself.
    for (int nth : {1, 2}) {
        g_reports.clear();
        kit_fail_allocation_after(nth);
        EXPECT_EQ(install_mode_drivers(MODE_ONE_PASS), -1) << nth;
        kit_fail_allocation_after(0);
        EXPECT_EQ(g_reports.size(), 1u) << nth;
        drivers_release();
    }
    close(test_out);
    close(null_out);
    set_error_handler(nullptr);
    unsetenv("TIFF_TEMP");
}

}  // namespace
