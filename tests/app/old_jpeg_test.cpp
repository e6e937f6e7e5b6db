// Old-style JPEG (Compression 6), which no tool here writes: the files come
// from the test's own writer (tests/support/old_jpeg.py) around baseline
// JPEG streams ImageMagick makes, a whole stream named by
// JPEGInterchangeFormat or the tables in tags and a scan a strip. Files are
// drawn in every mode exactly as libtiff's uncompressed copy of the same file:
// `tiffcp -c none` where it copies one, and for subsampled YCbCr, which tiffcp
// will not copy, the stored blocks libtiff's TIFFReadEncodedStrip hands out
// (tests/support/libtiff_strips.py). Where libtiff refuses the file or reads
// it otherwise (a stream named by more than one strip, the tables in tags
// big-endian, grey strips of one row) the reference is libtiff's reading of a
// twin it does read, or ImageMagick's decoding of the streams. Large strips go
// through the temporary strip file; damaged streams end the run with their
// message, status 255 and no strip file left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace {

#define OLD_JPEG "/usr/bin/python3 " KESTREL_SOURCE_DIR "/tests/support/old_jpeg.py"

std::vector<std::string> strip_files(const TempDir& dir) {
    const CommandResult r = run_shell("ls " + dir.path() + " | grep '^STRIPIMG' || true");
    return r.out.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.out};
}

struct Recipe {
    const char* name;
    const char* make;  // out.tif and its reference ref.tif, in the test's directory
};

#define NONE " && tiffcp -c none out.tif ref.tif"
#define DECODED " --jpeg out.jpg && convert out.jpg -depth 8 -compress none ref.tif"
#define STRIPS_DECODED " --reference ref.tif"
#define LIBTIFF " && /usr/bin/python3 " KESTREL_SOURCE_DIR "/tests/support/libtiff_strips.py"
#define BLOCKS LIBTIFF " out.tif ref.tif"

// clang-format off
const Recipe RECIPES[] = {
    {"interchange_grey", OLD_JPEG " interchange out.tif --grey" NONE},
    {"interchange_grey_big_endian", OLD_JPEG " interchange out.tif --grey --big-endian --width 64 --height 33" NONE},
    {"interchange_ycbcr_2x2", OLD_JPEG " interchange out.tif" BLOCKS},
    {"interchange_ycbcr_2x1_big_endian", OLD_JPEG " interchange out.tif --sampling 2x1 --big-endian" BLOCKS},
    {"interchange_ycbcr_1x1", OLD_JPEG " interchange out.tif --sampling 1x1" NONE},
    // Strips of 16 rows, each naming the whole stream: its rows in turn,
    // as libtiff reads the twin of one strip.
    {"interchange_strips", OLD_JPEG " interchange out.tif --rows 16 && " OLD_JPEG " interchange twin.tif"
     LIBTIFF " twin.tif ref.tif"},
    {"interchange_grey_strips", OLD_JPEG " interchange out.tif --grey --rows 7 --jpeg out.jpg && "
     "convert out.jpg -depth 8 -compress none ref.tif"},
    // A decoded strip of 900000 bytes goes through the temporary file.
    {"interchange_read_back", OLD_JPEG " interchange out.tif --width 1000 --height 300" BLOCKS},
    // JPEGInterchangeFormatLength covers the stream up to its scan data,
    // which the one strip holds.
    {"interchange_header_only_grey", OLD_JPEG " interchange out.tif --grey --header-only" NONE},
    {"interchange_header_only_ycbcr", OLD_JPEG " interchange out.tif --header-only --big-endian" BLOCKS},
    {"interchange_header_only_read_back", OLD_JPEG " interchange out.tif --header-only --width 1000 --height 300"
     BLOCKS},
    {"tables_grey", OLD_JPEG " tables out.tif --grey" NONE},
    {"tables_grey_strips", OLD_JPEG " tables out.tif --grey --rows 16" NONE},
    // libtiff draws the big-endian twin of the file above otherwise than
    // the file itself, and refuses strips of one row.
    {"tables_grey_strips_big_endian", OLD_JPEG " tables out.tif --grey --rows 16 --big-endian" STRIPS_DECODED},
    {"tables_grey_one_row_strips", OLD_JPEG " tables out.tif --grey --rows 1 --width 40 --height 9" STRIPS_DECODED},
    {"tables_ycbcr_2x2", OLD_JPEG " tables out.tif" BLOCKS},
    {"tables_ycbcr_2x2_strips", OLD_JPEG " tables out.tif --rows 16" BLOCKS},
    // libtiff takes strips of a multiple of 8 x v rows only, and reads the
    // big-endian file otherwise than its little-endian twin.
    {"tables_ycbcr_2x1_big_endian", OLD_JPEG " tables out.tif --sampling 2x1 --rows 8 --big-endian && " OLD_JPEG
     " tables twin.tif --sampling 2x1 --rows 8" LIBTIFF " twin.tif ref.tif"},
    {"tables_ycbcr_1x1_strips", OLD_JPEG " tables out.tif --sampling 1x1 --rows 8" NONE},
    {"tables_read_back", OLD_JPEG " tables out.tif --width 1000 --height 300 --rows 112" BLOCKS},
};
// clang-format on

class OldJpegFiles : public ::testing::TestWithParam<Recipe> {};

TEST_P(OldJpegFiles, AreDrawnAsTheirDecodedStreams) {
    require_tool("tiffcp");
    require_tool("convert");
    const Recipe& r = GetParam();
    TempDir dir;
    const CommandResult made = run_shell("cd " + dir.path() + " && " + r.make);
    ASSERT_EQ(made.status, 0) << made.err;
    expect_same_screens(dir, "out.tif", "ref.tif", r.name);
    EXPECT_TRUE(strip_files(dir).empty());
    const CommandResult report = run_kestrel({"-i", dir.file("out.tif")});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("JPEG Compression"), std::string::npos) << report.out;
}

INSTANTIATE_TEST_SUITE_P(Files, OldJpegFiles, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

struct Damage {
    const char* name;
    const char* make;     // bad.tif, in the test's directory
    const char* message;  // after the kit's prefix
};

// clang-format off
const Damage DAMAGES[] = {
    {"interchange_nine_bit_samples", OLD_JPEG " interchange bad.tif --damage precision",
     "JPEGﾃﾞｰﾀに誤りがあります( strip 0 : "},
    {"interchange_cut", OLD_JPEG " interchange bad.tif --damage cut", "JPEGﾃﾞｰﾀが途中で終わっています( strip 0 )"},
    // A third of the stream holds the blocks of the first 32 rows.
    {"interchange_cut_strips", OLD_JPEG " interchange bad.tif --damage cut --rows 16",
     "JPEGﾃﾞｰﾀが途中で終わっています( strip 2 )"},
    {"interchange_no_soi", OLD_JPEG " interchange bad.tif --damage marker", "JPEGﾃﾞｰﾀに誤りがあります( strip 0 : "},
    {"interchange_cut_read_back", OLD_JPEG " interchange bad.tif --damage cut --width 1000 --height 300",
     "JPEGﾃﾞｰﾀが途中で終わっています( strip 0 )"},
    {"interchange_header_only_strip_cut", OLD_JPEG " interchange bad.tif --header-only --damage cut",
     "JPEGﾃﾞｰﾀが途中で終わっています( strip 0 )"},
    {"tables_marker_in_scan", OLD_JPEG " tables bad.tif --rows 16 --damage scan",
     "JPEGﾃﾞｰﾀが途中で終わっています( strip 0 )"},
    {"tables_cut", OLD_JPEG " tables bad.tif --grey --rows 16 --damage cut",
     "JPEGﾃﾞｰﾀが途中で終わっています( strip 0 )"},
    {"tables_cut_read_back", OLD_JPEG " tables bad.tif --width 1000 --height 300 --damage cut",
     "JPEGﾃﾞｰﾀが途中で終わっています( strip 0 )"},
    {"tables_lossless_process", OLD_JPEG " tables bad.tif --damage lossless",
     "JPEGﾃﾞｰﾀに誤りがあります( strip 0 : no JPEG stream or tables that can be read )"},
    {"tables_table_past_the_end", OLD_JPEG " tables bad.tif --grey --damage table",
     "JPEGﾃﾞｰﾀに誤りがあります( strip 0 : no JPEG stream or tables that can be read )"},
};
// clang-format on

class DamagedOldJpegFiles : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedOldJpegFiles, EndTheRunWithTheirMessage) {
    const Damage& d = GetParam();
    TempDir dir;
    const CommandResult made = run_shell("cd " + dir.path() + " && " + d.make);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        SCOPED_TRACE(mode);
        const CommandResult run = run_kestrel({mode, dir.file("bad.tif")}, {}, {"TMPDIR=" + dir.path()});
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(run.err.find(std::string("(ORTOLAN v1.29.1) ") + d.message), std::string::npos) << run.err;
        EXPECT_TRUE(strip_files(dir).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedOldJpegFiles, ::testing::ValuesIn(DAMAGES),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
