// The bundled sample pictures: written by tools/make_samples through the
// kit's writing side, read by libtiff without a warning, classified by the
// kit, and the same bytes on every run.
#include <libgen.h>

#include "tests/write/write_support.hpp"

namespace {

std::string make_samples_path() {
    std::string kestrel = KESTREL_BINARY;
    return kestrel.substr(0, kestrel.rfind('/') + 1) + "make_samples";
}

struct Sample {
    const char* name;
    int width, height;
    ImageClass cls;
};
// clang-format off
const Sample SAMPLES[] = {
    {"colours.tif", 640, 400, CLASS_R},   {"grey.tif", 512, 128, CLASS_G8},     {"palette.tif", 320, 200, CLASS_P8},
    {"palette16.tif", 160, 100, CLASS_P4}, {"bilevel.tif", 640, 400, CLASS_B},
};
// clang-format on

}  // namespace

TEST(Samples, WrittenReadableAndTheSameEveryTime) {
    const std::string tool = make_samples_path();
    ASSERT_TRUE(file_exists(tool)) << tool << " is not built (build the make_samples target)";
    TempDir dir;
    const std::string first = dir.file("a"), second = dir.file("b");
    CommandResult r = run_program({tool, first});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(run_program({tool, second}).status, 0);

    for (const Sample& s : SAMPLES) {
        const std::string path = first + "/" + s.name;
        EXPECT_EQ(read_file(path), read_file(second + "/" + s.name)) << s.name;
        quiet_tool("tiffinfo", {path});
        RgbImage rgb = quiet_decode(path);
        EXPECT_EQ(rgb.width, s.width) << s.name;
        EXPECT_EQ(rgb.height, s.height) << s.name;
        TiffFile* file = open_tiff(path.c_str(), OPEN_READ);
        ASSERT_NE(file, nullptr) << s.name;
        EXPECT_EQ(classify_image(*file, 1), s.cls) << s.name;
        close_tiff(file);

        if (std::string(s.name) == "colours.tif") {
            // The colour bars along the bottom, left to right.
            const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
            for (int i = 0; i < 8; ++i) {
                const uint8_t* p = &rgb.rgb[3 * (390 * 640 + i * 80 + 40)];
                EXPECT_EQ(std::vector<uint8_t>(p, p + 3), std::vector<uint8_t>(bars[i], bars[i] + 3))
                    << "bar " << i;
            }
        }
    }
    // A directory that cannot be made is refused.
    r = run_program({tool, "/nonexistent-dir/samples"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent-dir/samples"), std::string::npos);
}
