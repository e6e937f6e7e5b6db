// The installed program: `cmake --install` into a temporary prefix, then
// the installed kestrel run from there, finding its catalogue and its
// window module relative to itself, with its manual page and sample.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.hpp"

namespace {

TEST(Install, TheInstalledProgramRunsFromItsPrefix) {
    require_tool("man");
    TempDir prefix;
    CommandResult installed =
        run_program({"cmake", "--install", KESTREL_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string kestrel = prefix.file("bin/kestrel");
    const std::string sample = prefix.file("share/kestrel/colours.tif");
    ASSERT_TRUE(file_exists(kestrel));
    ASSERT_TRUE(file_exists(sample));

    // The sample shows as it does from the build tree.
    TempDir work;
    auto shot = [&](const std::string& program, const std::string& name) {
        CommandResult r =
            run_program({program, sample}, {},
                        {"KESTREL_SCREEN=none", "LC_ALL=C.UTF-8", "KESTREL_SNAPSHOT=" + work.file(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(work.file(name));
    };
    const std::vector<uint8_t> from_prefix = shot(kestrel, "installed.png");
    EXPECT_FALSE(from_prefix.empty());
    EXPECT_EQ(from_prefix, shot(KESTREL_BINARY, "built.png"));

    // The English catalogue is found beside it.
    CommandResult english = run_program({kestrel, "-i", work.file("missing")}, {},
                                        {"LC_ALL=en_US.UTF-8", "LANGUAGE", "KESTREL_SCREEN=none"});
    EXPECT_EQ(english.status, 255);
    EXPECT_NE(english.err.find("The file does not exist or is not a TIFF file\n"), std::string::npos)
        << english.err;

    // The window module is found in lib/kestrel: without a display the
    // window is refused for want of a display, not of the module.
    if (file_exists(prefix.file("lib/kestrel/kestrel-window.so"))) {
        CommandResult window = run_program({kestrel, sample}, {},
                                           {"KESTREL_SCREEN=window", "DISPLAY=:32767", "WAYLAND_DISPLAY"});
        EXPECT_EQ(window.status, 1);
        EXPECT_EQ(window.out.find("cannot be loaded"), std::string::npos) << window.out;
        EXPECT_NE(window.out.find("no graphical display is reachable"), std::string::npos) << window.out;
    }

    // The manual page reads, with its sections.
    CommandResult manual = run_program({"man", "-l", prefix.file("share/man/man1/kestrel.1")}, {},
                                       {"MANPAGER=cat", "PAGER=cat", "MANWIDTH=80", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(manual.status, 0) << manual.err;
    for (const char* section : {"SYNOPSIS", "OPTIONS", "CONFIGURATION FILE", "ENVIRONMENT", "EXIT STATUS",
                                "EXAMPLES", "KESTREL_PAGE", "KESTREL_SCREEN=sixel"}) {
        EXPECT_NE(manual.out.find(section), std::string::npos) << section;
    }
}

}  // namespace
