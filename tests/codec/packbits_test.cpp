// PackBits: the worked example, the run kinds, the ends of a strip, and
// files encoded by libtiff and ImageMagick decoded to the pixels written.
#include <gtest/gtest.h>

#include "decoder_feed.hpp"
#include "kit/codec/codec.hpp"
#include "strip_fixture.hpp"
#include "tests/support/support.hpp"

namespace {

// Runs decode_packbits through run_decoder and returns the bytes left in an output of out_size
// bytes. The lambda reports 0 because the decoder hands back no status, so the tests judge it by
// its output alone.
std::vector<uint8_t> packbits(LoadingHandle& h, const std::vector<uint8_t>& input, uint32_t out_size,
                              uint32_t byte_count) {
    int16_t result = 0;
    return run_decoder(
        h, input, out_size,
        [&](TiffFile&, StripIo& io, uint32_t) {
            decode_packbits(io, byte_count);
            return int16_t{0};
        },
        &result);
}

// Pads expected output with 0xEE up to the full buffer size, so a comparison also proves that the
// decoder wrote nothing past the bytes it should.
std::vector<uint8_t> with_fill(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0xEE);
    return bytes;
}

TEST(PackBits, WorkedExampleStopsWhenTheRowCountIsReached) {
    LoadingHandle h(24, 1, 24);
    // A count byte n up to 0x7F copies n + 1 literals, and one above 0x80 repeats the next byte
    // 257 - n times. Here 0xFE gives 3 bytes, 0x02 gives 3, 0xFD gives 4, 0x03 gives 4 and 0xF7
    // gives 10, which is the single row of 24.
    const std::vector<uint8_t> in = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA,
                                     0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
    std::vector<uint8_t> expected = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA,
                                     0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0x22};
    expected.resize(24, 0xAA);
    EXPECT_EQ(packbits(h, in, 32, static_cast<uint32_t>(in.size())), with_fill(expected, 32));
}

TEST(PackBits, RunKindsAndEnds) {
    struct Case {
        const char* what;
        // The row size times the row count limits the output, while byte_count limits the input.
        // Each case lets one of these, or the end of the input, stop the decoder first.
        uint32_t row_size, rows;
        std::vector<uint8_t> in;
        uint32_t byte_count;
        std::vector<uint8_t> out;  // bytes written; the rest of the 16 keep 0xEE
    };
    // clang-format off
    const Case cases[] = {
        {"0x80 outputs nothing and costs one byte", 8, 1, {0x80, 0x00, 0x41, 0x01, 0x42}, 3, {0x41}},
        {"byte count 0 produces nothing", 8, 1, {0x00, 0x41}, 0, {}},
        {"runs cross rows; the row count ends the strip", 4, 2, {0xFB, 0x07, 0x01, 0x08, 0x09, 0x00, 0x0A}, 7,
         {7, 7, 7, 7, 7, 7, 8, 9}},
        {"the byte count ends the strip", 100, 5, {0x01, 0x01, 0x02, 0xFF, 0x03, 0x00, 0x04}, 5, {1, 2, 3, 3}},
        {"input that runs out ends the strip", 100, 100, {0xFE, 0xAA}, 0xFFFFFFFFu, {0xAA, 0xAA, 0xAA}},
        {"a long run counts one row per run", 2, 3, {0x83, 0x05, 0x00, 0x06, 0x00, 0x07}, 6,
         {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadingHandle h(c.row_size, c.rows, c.row_size);
        // In the 0x80 case the budget of 3 covers 0x80, 0x00 and 0x41, so 0x42 is not reached. In
        // the row case 0xFB gives six 7s and 0x01 two literals, 8 bytes or 2 rows of 4, and 0x0A
        // stays unread.
        EXPECT_EQ(packbits(h, c.in, 16, c.byte_count), with_fill(c.out, 16));
    }
}

TEST(PackBits, TheStripImageBoundsALongRun) {
    // The row of 200 bytes is longer than the run, so neither the row count nor the byte count can
    // cut it short and only the size of the strip image does.
    LoadingHandle h(200, 1, 200);
    // 128 bytes of 0x33 into a strip image of 10 bytes.
    std::vector<uint8_t> out = packbits(h, {0x81, 0x33}, 10, 2);
    EXPECT_EQ(out, std::vector<uint8_t>(10, 0x33));
}

// Files encoded by libtiff (tiffcp) and ImageMagick, decoded through the
// whole strip layer and compared with the pixels the test wrote.
struct Encoder {
    const char* name;
    bool imagemagick;
    int rows_per_strip;  // tiffcp -r
};

class PackBitsFiles : public ::testing::TestWithParam<Encoder> {};

TEST_P(PackBitsFiles, DecodeToThePixelsWritten) {
    const Encoder e = GetParam();
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    TempDirectory temp(dir.path());
    RgbImage image;
    image.width = 123;
    image.height = 45;
    image.rgb = test_pixels(123 * 45 * 3, 11);
    write_ppm(dir.file("in.ppm"), image);
    const std::string out = dir.file("out.tif");
    if (e.imagemagick) {
        ASSERT_EQ(run_program({"convert", dir.file("in.ppm"), "-compress", "rle", out}).status, 0);
    } else {
        // tiffcp only recompresses an existing TIFF, so the pixels first go through an
        // uncompressed file. With 7 rows per strip the 45 rows make 7 strips, the last of 3 rows.
        ASSERT_EQ(
            run_program({"convert", dir.file("in.ppm"), "-compress", "none", dir.file("plain.tif")}).status,
            0);
        ASSERT_EQ(run_program({"tiffcp", "-c", "packbits", "-r", std::to_string(e.rows_per_strip),
                               dir.file("plain.tif"), out})
                      .status,
                  0);
    }
    MessageLog log;
    ImageRows rows = read_tiff_rows(out);
    ASSERT_TRUE(rows.ok);
    // A row is 123 * 3 = 369 bytes and the whole image 16605, so even the file with one strip is
    // read in memory mode.
    EXPECT_EQ(rows.mode, ReadMode::memory);
    EXPECT_EQ(rows.bytes, image.rgb);
    EXPECT_TRUE(log.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Encoders, PackBitsFiles,
                         ::testing::Values(Encoder{"tiffcp_one_row", false, 1},
                                           Encoder{"tiffcp_7_rows", false, 7},
                                           Encoder{"tiffcp_one_strip", false, 45},
                                           Encoder{"imagemagick", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
