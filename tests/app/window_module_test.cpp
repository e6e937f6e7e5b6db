// The window monitor lives in a module beside the executable, loaded only
// when a window is to be opened: the executable itself needs no SDL2, and
// a kestrel without its module runs as a build without the window, except
// that the window asked for is refused with the loader's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "display/monitor/monitor_internal.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

// A 16 x 8 bilevel picture, half black.
void write_small_picture(const std::string& path) {
    TiffBuilder b;
    b.image.assign(16, 0);
    for (size_t i = 0; i < 8; ++i) b.image[i * 2] = 0xFF;
    b.longs(256, {16}).longs(257, {8}).shorts(258, {1}).shorts(259, {1}).shorts(262, {0});
    b.longs(273, {b.image_offset()}).longs(278, {8}).longs(279, {16});
    write_file(path, b.build());
}

TEST(WindowModule, TheExecutableDoesNotNeedSdl) {
    require_tool("readelf");
    const CommandResult r = run_program({"readelf", "-d", KESTREL_BINARY});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libSDL2"), std::string::npos) << r.out;
}

TEST(WindowModule, WithoutTheModuleAutoGoesOnAndTheWindowIsRefused) {
    if (!window_built()) GTEST_SKIP() << "this build has no window monitor";
    TempDir dir;
    const std::string program = dir.file("kestrel");
    write_file(program, read_file(KESTREL_BINARY));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    write_small_picture(dir.file("PIC.TIF"));
    // The display is only named: the module is looked for before any
    // display is reached.
    const std::vector<std::string> display = {"DISPLAY=:939", "KESTREL_SNAPSHOT=" + dir.file("shot.tif")};

    std::vector<std::string> env = display;
    env.push_back("KESTREL_SCREEN=auto");
    const CommandResult automatic = run_program({program, dir.file("PIC.TIF")}, {}, env);
    EXPECT_EQ(automatic.status, 0) << automatic.out << automatic.err;
    // Nothing is said about the window that could not be had.
    EXPECT_EQ(automatic.out.find("window"), std::string::npos) << automatic.out;
    EXPECT_EQ(automatic.err.find("window"), std::string::npos) << automatic.err;
    struct stat st {};
    EXPECT_EQ(stat(dir.file("shot.tif").c_str(), &st), 0) << "the run without the window wrote no snapshot";

    env = display;
    env.push_back("KESTREL_SCREEN=window");
    const CommandResult window = run_program({program, dir.file("PIC.TIF")}, {}, env);
    EXPECT_EQ(window.status, 1);
    const std::string expected =
        "KESTREL_SCREEN=window: the window monitor cannot be loaded: " + dir.file("") +
        "kestrel-window.so: cannot open shared object file";
    EXPECT_NE(window.out.find(expected), std::string::npos) << window.out;
    EXPECT_EQ(window.err, "");
}

}  // namespace
