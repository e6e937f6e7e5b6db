// The small codings no tool here writes (NeXT's 2-bit and ThunderScan's
// 4-bit grey), in files made by the test's own encoder
// (tests/support/small_codecs.py) with every code of each: drawn in every
// mode exactly as libtiff's uncompressed copy of the same file (`tiffcp -c
// none`), large strips through the temporary strip file; damaged streams
// end the run with their message, status 255 and no strip file left.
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
    const char* args;    // after small_codecs.py, writing out.tif
    const char* report;  // the compression line of the report
};

// clang-format off
const Recipe RECIPES[] = {
    {"next", "next out.tif", "NeXT Compression"},
    {"next_big_endian_one_row_strips", "next out.tif --big-endian --rows 1 --width 37", "NeXT Compression"},
    // A decoded strip of 100000 bytes goes through the temporary file, its
    // stored bytes read a chunk at a time.
    {"next_read_back", "next out.tif --width 1000 --height 400 --rows 400", "NeXT Compression"},
    {"thunderscan", "thunderscan out.tif", "ThunderScan Compression"},
    {"thunderscan_big_endian_even_width", "thunderscan out.tif --big-endian --width 64 --rows 7",
     "ThunderScan Compression"},
    {"thunderscan_read_back", "thunderscan out.tif --width 1001 --height 300 --rows 300",
     "ThunderScan Compression"},
};
// clang-format on

class SmallCodecFiles : public ::testing::TestWithParam<Recipe> {};

TEST_P(SmallCodecFiles, AreDrawnAsLibtiffsUncompressedCopy) {
    require_tool("tiffcp");
    const Recipe& r = GetParam();
    TempDir dir;
    const CommandResult made = run_shell("cd " + dir.path() + " && " SMALL_CODECS " " + r.args +
                                         " && tiffcp -c none out.tif ref.tif");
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
    const char* args;     // after small_codecs.py, writing bad.tif
    const char* message;  // after the kit's prefix
};

// clang-format off
const Damage DAMAGES[] = {
    {"next_cut", "next bad.tif --damage cut", "NeXTﾃﾞｰﾀに誤りがあります( strip 1 )"},
    {"next_run_past_the_row", "next bad.tif --damage run", "NeXTﾃﾞｰﾀに誤りがあります( strip 0 )"},
    {"next_span_past_the_row", "next bad.tif --damage span --rows 2", "NeXTﾃﾞｰﾀに誤りがあります( strip 1 )"},
    {"next_cut_read_back", "next bad.tif --damage cut --width 1000 --height 400 --rows 200",
     "NeXTﾃﾞｰﾀに誤りがあります( strip 1 )"},
    {"thunderscan_cut", "thunderscan bad.tif --damage cut", "ThunderScanﾃﾞｰﾀに誤りがあります( strip 1 )"},
    {"thunderscan_run_past_the_row", "thunderscan bad.tif --damage run --rows 3",
     "ThunderScanﾃﾞｰﾀに誤りがあります( strip 1 )"},
};
// clang-format on

class DamagedSmallCodecFiles : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedSmallCodecFiles, EndTheRunWithTheirMessage) {
    const Damage& d = GetParam();
    TempDir dir;
    const CommandResult made = run_shell("cd " + dir.path() + " && " SMALL_CODECS " " + d.args);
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
