// The small codings. Those no tool here writes (NeXT's 2-bit and
// ThunderScan's 4-bit grey, CCITT 1D/Word, PixarLog) come from the test's own encoder
// (tests/support/small_codecs.py) with every code of each, and are drawn in
// every mode exactly as libtiff's uncompressed copy of the same file
// (`tiffcp -c none`). libtiff reads a 1D/Word row that ends on a word
// boundary as if a word of padding followed it: it judges strips of one
// row, and strips of many rows are drawn as the encoder's own picture. SGILog files are made by tiffcp from
// floating-point pictures and drawn as libtiff's RGBA reading of them (tiff2rgba), 8-bit grey for LogL. Large
// strips go through the temporary strip file; damaged streams end the run with their message, status 255 and
// no strip file left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace {

#define SMALL_CODECS "/usr/bin/python3 " KESTREL_SOURCE_DIR "/tests/support/small_codecs.py"

std::vector<std::string> strip_files(const TempDir& dir) {
    const CommandResult r = run_shell("ls " + dir.path() + " | grep '^STRIPIMG' || true");
    return r.out.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.out};
}

struct Recipe {
    const char* name;
    const char* make;    // out.tif and its reference ref.tif, in the test's directory
    const char* report;  // the compression line of the report
};

#define NONE " && tiffcp -c none out.tif ref.tif"
#define NONE_MSB " && tiffcp -f msb2lsb -c none out.tif ref.tif"
#define FLOAT_RGB SMALL_CODECS " float-rgb f.tif --width 203 --height 150 && "
#define FLOAT_GREY SMALL_CODECS " float-grey f.tif --width 203 --height 150 && "
#define RGBA_REF " && tiff2rgba -n out.tif ref.tif"
#define GREY_REF                                                                                     \
    " && tiff2rgba -n out.tif rgb.tif && convert rgb.tif -colorspace gray -type Grayscale -depth 8 " \
    "-compress none ref.tif"

// clang-format off
const Recipe RECIPES[] = {
    {"next", SMALL_CODECS " next out.tif" NONE, "NeXT Compression"},
    {"next_big_endian_one_row_strips", SMALL_CODECS " next out.tif --big-endian --rows 1 --width 37" NONE,
     "NeXT Compression"},
    // A decoded strip of 100000 bytes goes through the temporary file, its
    // stored bytes read a chunk at a time.
    {"next_read_back", SMALL_CODECS " next out.tif --width 1000 --height 400 --rows 400" NONE, "NeXT Compression"},
    // (The copies are written highest bit first: the kit reads samples
    // below a byte under FillOrder 2 in its own way.)
    {"next_fill_order_2", SMALL_CODECS " next out.tif --lsb" NONE_MSB, "NeXT Compression"},
    {"thunderscan", SMALL_CODECS " thunderscan out.tif" NONE, "ThunderScan Compression"},
    {"thunderscan_fill_order_2", SMALL_CODECS " thunderscan out.tif --lsb" NONE_MSB, "ThunderScan Compression"},
    {"thunderscan_big_endian_even_width", SMALL_CODECS " thunderscan out.tif --big-endian --width 64 --rows 7" NONE,
     "ThunderScan Compression"},
    {"thunderscan_read_back", SMALL_CODECS " thunderscan out.tif --width 1001 --height 300 --rows 300" NONE,
     "ThunderScan Compression"},
    {"rlew_one_row_strips", SMALL_CODECS " rlew out.tif --rows 1" NONE, "CCITT 1D/Word Compression"},
    {"rlew_fax_width_big_endian", SMALL_CODECS " rlew out.tif --rows 1 --width 1728 --height 40 --big-endian" NONE,
     "CCITT 1D/Word Compression"},
    {"rlew_fill_order_2", SMALL_CODECS " rlew out.tif --rows 1 --lsb" NONE, "CCITT 1D/Word Compression"},
    {"rlew_word_aligned_rows", SMALL_CODECS " rlew out.tif --rows 16 --reference ref.tif", "CCITT 1D/Word Compression"},
    {"rlew_read_back", SMALL_CODECS " rlew out.tif --width 1728 --height 400 --rows 400 --reference ref.tif",
     "CCITT 1D/Word Compression"},
    {"pixarlog_grey", SMALL_CODECS " pixarlog out.tif" NONE, "PixarLog Compression"},
    {"pixarlog_grey_alpha_16_bits", SMALL_CODECS " pixarlog out.tif --samples 2 --bits 16" NONE,
     "PixarLog Compression"},
    {"pixarlog_rgb_big_endian", SMALL_CODECS " pixarlog out.tif --samples 3 --big-endian --rows 9" NONE,
     "PixarLog Compression"},
    {"pixarlog_rgba_16_bits", SMALL_CODECS " pixarlog out.tif --samples 4 --bits 16 --rows 30" NONE,
     "PixarLog Compression"},
    {"pixarlog_fill_order_2", SMALL_CODECS " pixarlog out.tif --samples 3 --lsb" NONE, "PixarLog Compression"},
    {"pixarlog_one_column", SMALL_CODECS " pixarlog out.tif --width 1" NONE, "PixarLog Compression"},
    {"pixarlog_rgb_read_back", SMALL_CODECS " pixarlog out.tif --samples 3 --width 700 --height 100 --rows 100" NONE,
     "PixarLog Compression"},
    {"pixarlog_grey_16_bits_read_back",
     SMALL_CODECS " pixarlog out.tif --width 1000 --height 300 --rows 300 --bits 16 --big-endian" NONE,
     "PixarLog Compression"},
    {"logluv_strips", FLOAT_RGB "tiffcp -c sgilog -r 16 f.tif out.tif" RGBA_REF, "SGILog Compression"},
    {"logluv_big_endian", FLOAT_RGB "tiffcp -B -c sgilog -r 7 f.tif out.tif" RGBA_REF, "SGILog Compression"},
    {"logluv_tiles", FLOAT_RGB "tiffcp -c sgilog -t -w 48 -l 32 f.tif out.tif" RGBA_REF, "SGILog Compression"},
    {"logluv_fill_order_2", FLOAT_RGB "tiffcp -f lsb2msb -c sgilog -r 16 f.tif out.tif" RGBA_REF,
     "SGILog Compression"},
    {"logluv_read_back", FLOAT_RGB "tiffcp -c sgilog -r 150 f.tif out.tif" RGBA_REF, "SGILog Compression"},
    {"logl_strips", FLOAT_GREY "tiffcp -c sgilog -r 16 f.tif out.tif" GREY_REF, "SGILog Compression"},
    {"logl_tiles_big_endian", FLOAT_GREY "tiffcp -B -c sgilog -t -w 64 -l 64 f.tif out.tif" GREY_REF,
     "SGILog Compression"},
    {"logl_read_back", FLOAT_GREY "tiffcp -c sgilog -r 150 f.tif out.tif" GREY_REF, "SGILog Compression"},
};
// clang-format on

class SmallCodecFiles : public ::testing::TestWithParam<Recipe> {};

TEST_P(SmallCodecFiles, AreDrawnAsLibtiffDecodesThem) {
    require_tool("tiffcp");
    require_tool("tiff2rgba");
    require_tool("convert");
    const Recipe& r = GetParam();
    TempDir dir;
    const CommandResult made = run_shell("cd " + dir.path() + " && " + r.make);
    ASSERT_EQ(made.status, 0) << made.err;
    expect_same_screens(dir, "out.tif", "ref.tif", r.name);
    EXPECT_TRUE(strip_files(dir).empty());
    const CommandResult report = run_kestrel({"-i", dir.file("out.tif")});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find(r.report), std::string::npos) << report.out;
}

INSTANTIATE_TEST_SUITE_P(Files, SmallCodecFiles, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

struct Damage {
    const char* name;
    const char* make;     // bad.tif, in the test's directory
    const char* message;  // after the kit's prefix
};

#define LOGLUV FLOAT_RGB "tiffcp -c sgilog -r 16 f.tif bad.tif && "
#define LOGL_READ_BACK FLOAT_GREY "tiffcp -c sgilog -r 150 f.tif bad.tif && "
#define DAMAGE SMALL_CODECS " damage bad.tif "

// clang-format off
const Damage DAMAGES[] = {
    {"next_cut", SMALL_CODECS " next bad.tif --damage cut", "NeXTﾃﾞｰﾀに誤りがあります( strip 1 )"},
    {"next_run_past_the_row", SMALL_CODECS " next bad.tif --damage run", "NeXTﾃﾞｰﾀに誤りがあります( strip 0 )"},
    {"next_span_past_the_row", SMALL_CODECS " next bad.tif --damage span --rows 2",
     "NeXTﾃﾞｰﾀに誤りがあります( strip 1 )"},
    {"next_cut_read_back", SMALL_CODECS " next bad.tif --damage cut --width 1000 --height 400 --rows 200",
     "NeXTﾃﾞｰﾀに誤りがあります( strip 1 )"},
    {"thunderscan_cut", SMALL_CODECS " thunderscan bad.tif --damage cut", "ThunderScanﾃﾞｰﾀに誤りがあります( strip 1 )"},
    {"thunderscan_run_past_the_row", SMALL_CODECS " thunderscan bad.tif --damage run --rows 3",
     "ThunderScanﾃﾞｰﾀに誤りがあります( strip 1 )"},
    {"rlew_bad_code", SMALL_CODECS " rlew bad.tif --damage code",
     "( 0, 3) : ID 0 Hlen 15 Hcode   0 Decode Runlength 0 "},
    {"pixarlog_damaged_stream", SMALL_CODECS " pixarlog bad.tif --samples 3 --damage code",
     "PixarLogﾃﾞｰﾀに誤りがあります( strip 1 )"},
    {"pixarlog_stream_of_fewer_rows", SMALL_CODECS " pixarlog bad.tif --damage cut",
     "画像ﾃﾞｰﾀが途中で終わっています( strip 1 )"},
    // LogLuv in 24 bits is named, and not read.
    {"logluv_24_bits_refused", LOGLUV DAMAGE "compression 34677",
     " SGILog24で圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません"},
    {"logluv_cut", LOGLUV DAMAGE "cut 2", "SGILogﾃﾞｰﾀに誤りがあります( strip 2 )"},
    {"logluv_literal_past_the_plane", LOGLUV DAMAGE "overrun 3", "SGILogﾃﾞｰﾀに誤りがあります( strip 3 )"},
    {"logl_cut_read_back", LOGL_READ_BACK DAMAGE "cut 0", "SGILogﾃﾞｰﾀに誤りがあります( strip 0 )"},
    {"logl_literal_past_the_plane_read_back", LOGL_READ_BACK DAMAGE "overrun 0",
     "SGILogﾃﾞｰﾀに誤りがあります( strip 0 )"},
};
// clang-format on

class DamagedSmallCodecFiles : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedSmallCodecFiles, EndTheRunWithTheirMessage) {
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

INSTANTIATE_TEST_SUITE_P(Files, DamagedSmallCodecFiles, ::testing::ValuesIn(DAMAGES),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
