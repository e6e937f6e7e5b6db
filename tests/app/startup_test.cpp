// A run pays for no library it does not use: liblerc (which brings the C++
// runtime with it) is loaded when a LERC strip is first read, not when the
// program starts. The dynamic loader's own report (LD_DEBUG=files) says
// which objects the process loaded.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.hpp"

namespace {

#if KESTREL_HAVE_LERC
TEST(Startup, LercLibraryIsLoadedOnlyForLercStrips) {
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    CommandResult made =
        run_shell("cd " + dir.path() +
                  " && convert -seed 3 -size 61x23 plasma:fractal -depth 8 -type TrueColor"
                  " -compress none plain.tif 2>/dev/null && tiffcp -c lerc plain.tif lerc.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* name : {"plain.tif", "lerc.tif"}) {
        SCOPED_TRACE(name);
        const bool lerc = std::string(name) == "lerc.tif";
        for (const char* mode : {"-m1", "-i2"}) {
            CommandResult run =
                run_kestrel({mode, dir.file(name)}, {}, {"KESTREL_SCREEN=none", "LD_DEBUG=files"});
            EXPECT_EQ(run.status, 0) << run.err;
            // The report names every object loaded, the executable's own
            // libraries among them.
            EXPECT_NE(run.err.find("libc.so"), std::string::npos) << run.err;
            const bool loaded = run.err.find("libLerc") != std::string::npos;
            EXPECT_EQ(loaded, lerc && std::string(mode) == "-m1") << mode << "\n" << run.err;
        }
    }
}
#endif

}  // namespace
