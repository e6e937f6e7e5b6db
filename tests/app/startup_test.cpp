// A run pays for no library it does not use: libzstd, liblzma, libjbig,
// ISA-L (for Deflate), liblerc (which brings the C++ runtime with it) and libwebp are loaded
// when a strip of theirs is first read, not when the program starts. The dynamic loader's own report
// (LD_DEBUG=files) says which objects the process loaded.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.hpp"

namespace {

#if KESTREL_TEST_HAVE_ISAL && KESTREL_HAVE_ZSTD && KESTREL_HAVE_LZMA && KESTREL_HAVE_JBIG && \
    KESTREL_HAVE_LERC && KESTREL_HAVE_WEBP
TEST(Startup, CodecLibrariesAreLoadedOnlyForTheirStrips) {
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    CommandResult made =
        run_shell("cd " + dir.path() +
                  " && convert -seed 3 -size 61x23 plasma:fractal -depth 8 -type TrueColor"
                  " -compress none plain.tif 2>/dev/null && tiffcp -c lerc plain.tif lerc.tif"
                  " && tiffcp -c webp plain.tif webp.tif && tiffcp -c zstd plain.tif zstd.tif"
                  " && tiffcp -c lzma plain.tif lzma.tif && convert plain.tif -monochrome -compress group4"
                  " fax.tif 2>/dev/null && tiffcp -c jbig fax.tif jbig.tif"
                  " && tiffcp -c zip plain.tif zip.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    struct Case {
        const char* file;
        const char* library;  // the one loaded to draw it, or none
    };
    const Case cases[] = {{"plain.tif", nullptr},  {"fax.tif", nullptr},    {"lerc.tif", "libLerc"},
                          {"webp.tif", "libwebp"}, {"zstd.tif", "libzstd"}, {"lzma.tif", "liblzma"},
                          {"jbig.tif", "libjbig"}, {"zip.tif", "libisal"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (const char* mode : {"-m1", "-i2"}) {
            CommandResult run =
                run_kestrel({mode, dir.file(c.file)}, {}, {"KESTREL_SCREEN=none", "LD_DEBUG=files"});
            EXPECT_EQ(run.status, 0) << run.err;
            // The report names every object loaded, the executable's own
            // libraries among them.
            EXPECT_NE(run.err.find("libc.so"), std::string::npos) << run.err;
            const bool drawn = std::string(mode) == "-m1";
            for (const char* library : {"libLerc", "libwebp", "libzstd", "liblzma", "libjbig", "libisal"}) {
                const bool wanted = drawn && c.library != nullptr && std::string(library) == c.library;
                EXPECT_EQ(run.err.find(library) != std::string::npos, wanted) << mode << " " << library;
            }
        }
    }
}
#endif

}  // namespace
