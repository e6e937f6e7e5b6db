// Strip loading: the byte operations, chunked input, the compression
// dispatch, and the three reading modes over files made by libtiff and
// ImageMagick, compared with the pixels the test wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"
#include "strip_fixture.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

TEST(ByteOperations, AnExhaustedSourceYieldsZeroAndSaysSo) {
    const std::vector<uint8_t> in = {0x11, 0x22};
    StripIo io;
    io.in_cursor = in.data();
    io.in_end = in.data() + in.size();
    EXPECT_FALSE(input_exhausted(io));
    EXPECT_EQ(next_input_byte(io), 0x11);
    EXPECT_EQ(next_input_byte(io), 0x22);
    EXPECT_TRUE(input_exhausted(io));
    EXPECT_EQ(next_input_byte(io), 0);
    EXPECT_EQ(next_input_byte(io), 0);
    EXPECT_EQ(io.in_cursor, in.data() + 2);
}

TEST(ByteOperations, TheMemorySinkStopsAtTheEndOfTheStripImage) {
    std::vector<uint8_t> image(10, 0);
    StripIo io;
    set_memory_sink(io, image.data(), image.size());
    for (int i = 0; i < 20; ++i) put_output_byte(io, static_cast<uint8_t>(i + 1));
    EXPECT_EQ(image, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

using LoadTest = StripFixture;

// One strip, not read directly, of a single row of `width` bytes.
HandImage one_row_strip(uint16_t width, uint16_t compression = 1) {
    HandImage image;
    image.width = width;
    image.length = 1;
    image.rows_per_strip = 1;
    image.compression = compression;
    image.strip_byte_count = width;
    return image;
}

TEST_F(LoadTest, ChunkedInputStartsAt21504Bytes) {
    for (uint16_t width : {uint16_t{21503}, uint16_t{21504}}) {
        SCOPED_TRACE(width);
        const std::vector<uint8_t> pixels = test_pixels(width, width);
        open(pixels, one_row_strip(width), "w.tif");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(setup_strips(*file), 0);
        EXPECT_EQ(strip_layer().chunked_input, width == 21504);
        EXPECT_EQ(file->strips->input_buffer_size, width == 21504 ? CHUNK_SIZE : 21503u);
        ImageRows rows = read_image_rows(*file);
        ASSERT_TRUE(rows.ok);
        EXPECT_EQ(rows.bytes, pixels);
    }
}

TEST_F(LoadTest, AStripOf50000BytesIsReadInThreeChunks) {
    // Two rows of 25000 bytes, then 30000 bytes of something else.
    std::vector<uint8_t> data = test_pixels(50000, 12);
    const std::vector<uint8_t> pixels = data;
    data.resize(80000, 0x77);
    HandImage image = one_row_strip(25000);
    image.length = 2;
    image.rows_per_strip = 2;
    image.strip_byte_count = 50000;
    open(data, image, "c.tif");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(setup_strips(*file), 0);
    uint8_t* strip = setup_strip_buffers(*file);
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(load_strip(*file, 0, strip), 0);
    EXPECT_EQ(lseek(file->fd, 0, SEEK_CUR), 8 + 3 * 20480);  // the last chunk goes beyond the strip
    EXPECT_EQ(std::vector<uint8_t>(strip, strip + 50000), pixels);
    release_strip_buffers(strip);
}

// An uncompressed strip of temporary-file mode goes to the temporary file
// as the byte operations would take it: its byte count of bytes, or what the
// file holds of them when it ends first; never the bytes beyond the strip.
// A strip the file ends inside is cut: the load fails, naming it.
TEST_F(LoadTest, AnUncompressedStripReachesTheTemporaryFileWhole) {
    struct Case {
        uint32_t file_bytes;  // stored after the header; the strip claims 100000
        uint32_t expected;
    };
    for (const Case c : {Case{130000, 100000}, Case{100000, 100000}, Case{70001, 70001}, Case{20480, 20480},
                         Case{20481, 20481}}) {
        SCOPED_TRACE(c.file_bytes);
        const std::vector<uint8_t> data = test_pixels(c.file_bytes, c.file_bytes);
        HandImage image = one_row_strip(1000);
        image.length = 100;
        image.rows_per_strip = 100;
        image.strip_byte_count = 100000;
        open(data, image, "s.tif");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(setup_strips(*file), 0);
        ASSERT_EQ(setup_strip_buffers(*file), nullptr);  // temporary-file mode
        log.messages.clear();
        const bool whole = c.expected == 100000;
        ASSERT_EQ(load_strip(*file, 0, nullptr), whole ? 0 : -1);
        EXPECT_EQ(log.messages.size(), whole ? 0u : 1u);
        if (!whole) {
            EXPECT_EQ(log.messages.at(0), "ﾌｧｲﾙが画像ﾃﾞｰﾀの途中で終わっています( strip 0 )");
        }
        const StripLayer& layer = strip_layer();
        ASSERT_EQ(layer.temp.written, c.expected);
        // (The file is rewound for each strip, not truncated: it ends at
        // temp_written for the reading back.)
        std::vector<uint8_t> held(c.expected, 0);
        ASSERT_EQ(pread(layer.temp.fd, held.data(), held.size(), 0), static_cast<ssize_t>(c.expected));
        EXPECT_EQ(held, std::vector<uint8_t>(data.begin(), data.begin() + c.expected));
        // The rows come back from the temporary file.
        for (uint16_t j = 0; whole && j < 100; ++j) {
            const uint8_t* row = fetch_row(*file, j, nullptr);
            ASSERT_NE(row, nullptr);
            ASSERT_EQ(std::vector<uint8_t>(row, row + 1000),
                      std::vector<uint8_t>(data.begin() + 1000 * j, data.begin() + 1000 * (j + 1)))
                << "row " << j;
        }
        release_strip_buffers(nullptr);
    }
}

// A decoded strip goes to the temporary file through the output buffer and
// the blocks after it, written together; without those blocks (they could
// not be allocated) the output buffer goes alone. The rows are the same.
TEST_F(LoadTest, PackBitsStripsReachTheTemporaryFileThroughTheOutputBlocks) {
    // 3 blocks and a part, 6 blocks (twice the three), 10 blocks.
    for (const uint32_t rows : {uint32_t{33}, uint32_t{60}, uint32_t{100}}) {
        for (const bool blocks : {true, false}) {
            SCOPED_TRACE(testing::Message() << rows << " rows of 2048 bytes, blocks " << blocks);
            const std::vector<uint8_t> pixels = test_pixels(2048u * rows, rows);
            // Runs of 128 bytes: replicate runs where they are flat, literals elsewhere.
            std::vector<uint8_t> stored;
            for (size_t at = 0; at < pixels.size(); at += 128) {
                const auto run = pixels.begin() + static_cast<std::ptrdiff_t>(at);
                if (std::all_of(run, run + 128, [&](uint8_t b) { return b == *run; })) {
                    stored.insert(stored.end(), {0x81, *run});
                } else {
                    stored.push_back(127);
                    stored.insert(stored.end(), run, run + 128);
                }
            }
            HandImage image = one_row_strip(2048, 32773);
            image.length = static_cast<uint16_t>(rows);
            image.rows_per_strip = rows;
            image.strip_byte_count = static_cast<uint32_t>(stored.size());
            open(stored, image, "p.tif");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(setup_strips(*file), 0);
            if (!blocks) kit_fail_allocation_after(3);  // the one-row buffer, the output buffer, the blocks
            ASSERT_EQ(setup_strip_buffers(*file), nullptr);
            kit_fail_allocation_after(0);
            ASSERT_EQ(strip_layer().more_blocks != nullptr, blocks);
            ASSERT_FALSE(strip_layer().setup_error);
            ASSERT_EQ(load_strip(*file, 0, nullptr), 0);
            EXPECT_EQ(strip_layer().temp.written, pixels.size());
            std::vector<uint8_t> read;
            for (uint16_t j = 0; j < rows; ++j) {
                const uint8_t* row = fetch_row(*file, j, nullptr);
                ASSERT_NE(row, nullptr);
                read.insert(read.end(), row, row + 2048);
            }
            EXPECT_TRUE(read == pixels);
            release_strip_buffers(nullptr);
        }
    }
}

TEST_F(LoadTest, UnknownCompressionsAreCopiedUnchanged) {
    for (uint16_t compression : {uint16_t{0}, uint16_t{1}, uint16_t{6}, uint16_t{34712}, uint16_t{65535}}) {
        SCOPED_TRACE(compression);
        const std::vector<uint8_t> pixels = test_pixels(300, compression);
        open(pixels, one_row_strip(300, compression), "u.tif");
        ASSERT_NE(file, nullptr);
        ImageRows rows = read_image_rows(*file);
        ASSERT_TRUE(rows.ok);
        EXPECT_EQ(rows.bytes, pixels);
    }
}

// The CCITT codings end quietly where a strip's data ends at the start of a
// row (Modified Huffman, its bytes used up; Group 4, at EOFB): the rows the
// strip did not give are white, not the rows the strip image held from the
// strip before. Rows of 8 pixels, strips of 4 rows: strip 0 is four black
// rows, strip 1 one row (white 3, black 2, white 3 in Modified Huffman;
// white in Group 4), then nothing.
TEST_F(LoadTest, AQuietCcittEndLeavesTheRestOfTheStripWhite) {
    struct Case {
        const char* name;
        uint16_t compression, photometric;
        std::vector<uint8_t> strip0, strip1;
        std::vector<uint8_t> rows;
    };
    // clang-format off
    const Case cases[] = {
        {"Modified Huffman, BlackIsZero", 2, 1,
         {0x35, 0x14, 0x35, 0x14, 0x35, 0x14, 0x35, 0x14}, {0x8E, 0x00},
         {0x00, 0x00, 0x00, 0x00, 0xE7, 0xFF, 0xFF, 0xFF}},
        // (A white run is a 0 bit in the two-dimensional codings.)
        {"Group 4, EOFB", 4, 0,
         {0x26, 0xA2, 0xFE, 0x00, 0x20, 0x02}, {0x80, 0x08, 0x00, 0x80},
         {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        b.image = c.strip0;
        b.image.insert(b.image.end(), c.strip1.begin(), c.strip1.end());
        const uint32_t n0 = static_cast<uint32_t>(c.strip0.size()),
                       n1 = static_cast<uint32_t>(c.strip1.size());
        b.shorts(TAG_IMAGE_WIDTH, {8}).shorts(TAG_IMAGE_LENGTH, {8}).shorts(TAG_BITS_PER_SAMPLE, {1});
        b.shorts(TAG_COMPRESSION, {c.compression}).shorts(TAG_PHOTOMETRIC, {c.photometric});
        b.shorts(TAG_ROWS_PER_STRIP, {4})
            .longs(TAG_STRIP_OFFSETS, {8, 8 + n0})
            .longs(TAG_STRIP_BYTE_COUNTS, {n0, n1});
        write_file(dir.file("fax.tif"), b.build());
        log.messages.clear();
        const ImageRows rows = read_tiff_rows(dir.file("fax.tif"));
        EXPECT_TRUE(rows.ok);
        EXPECT_EQ(rows.bytes, c.rows);
        EXPECT_TRUE(log.messages.empty());
    }
}

// A row comes with the bit order of the strip it was decoded in: stored
// bits in FillOrder 2 stay lowest first in an uncompressed 1-bit strip, a
// CCITT decoder and a reversed LZW stream put them highest first. Loading
// leaves the handle's FillOrder as the file says.
TEST_F(LoadTest, RowsComeWithTheirStripsBitOrderAndTheHandleKeepsItsFillOrder) {
    require_tool("convert");
    require_tool("tiffcp");
    struct Case {
        const char* name;
        const char* tiffcp;  // from page.tif to out.tif
        uint16_t fill_order;
        bool low_first;
    };
    // clang-format off
    const Case cases[] = {
        {"uncompressed, FillOrder 1", "-c none", 1, false},
        {"uncompressed, FillOrder 2", "-c none -f lsb2msb", 2, true},
        {"Group 4, FillOrder 2", "-c g4 -f lsb2msb", 2, false},
        {"Group 3, FillOrder 2", "-c g3:1d -f lsb2msb", 2, false},
        {"LZW, FillOrder 2", "-c lzw -f lsb2msb", 2, false},
    };
    // clang-format on
    const CommandResult page =
        run_shell("cd " + dir.path() +
                  " && convert -size 40x12 plasma:fractal -colorspace gray -threshold 50% "
                  "-depth 1 page.tif 2>/dev/null");
    ASSERT_EQ(page.status, 0) << page.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult made =
            run_shell("cd " + dir.path() + " && tiffcp -r 4 " + c.tiffcp + " page.tif out.tif");
        ASSERT_EQ(made.status, 0) << made.err;
        TiffFile* f = open_tiff(dir.file("out.tif").c_str(), OPEN_READ);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(classify_image(*f, 1), -1);
        ASSERT_EQ(setup_strips(*f), 0);
        uint8_t* strip = setup_strip_buffers(*f);
        for (uint16_t s = 0; s < 2; ++s) {
            ASSERT_EQ(load_strip(*f, s, strip), 0);
            RowFacts facts;
            facts.low_first = !c.low_first;
            ASSERT_NE(fetch_row(*f, 0, strip, &facts), nullptr);
            EXPECT_EQ(facts.low_first, c.low_first);
            EXPECT_EQ(facts.phase, 0);
            EXPECT_EQ(f->fill_order, c.fill_order);
        }
        release_strip_buffers(strip);
        close_tiff(f);
    }
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(LoadTest, AStripCutShortByTheFileHandsOutOnlyTheBytesRead) {
    // A PackBits strip whose byte count runs past the end of the file: the
    // input buffer keeps the first strip's bytes behind the cut, and the
    // decoder must not take them for the second strip's. The strip is cut:
    // its load fails, naming it.
    std::vector<uint8_t> data = {0x7F};
    const std::vector<uint8_t> literal = test_pixels(128, 13);
    data.insert(data.end(), literal.begin(), literal.end());  // strip 0: 129 bytes at 8
    const uint32_t arrays = 8 + static_cast<uint32_t>(data.size());
    put32(data, 8);
    put32(data, arrays + 16);
    put32(data, 129);
    put32(data, 129);
    data.push_back(0x01);  // strip 1: a literal of two bytes, then nothing
    data.push_back(0x42);
    HandImage image;
    image.width = 128;
    image.length = 2;
    image.rows_per_strip = 1;
    image.compression = 32773;
    image.strips_per_image = 2;
    image.has_offsets = image.has_counts = true;
    image.offsets_count = image.counts_count = 2;
    image.offsets_position = arrays;
    image.counts_position = arrays + 8;
    open(data, image, "t.tif");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(setup_strips(*file), 0);
    uint8_t* strip = setup_strip_buffers(*file);
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(load_strip(*file, 0, strip), 0);
    EXPECT_EQ(std::vector<uint8_t>(strip, strip + 128), literal);
    log.messages.clear();
    ASSERT_EQ(load_strip(*file, 1, strip), -1);
    EXPECT_EQ(log.messages, std::vector<std::string>{"ﾌｧｲﾙが画像ﾃﾞｰﾀの途中で終わっています( strip 1 )"});
    EXPECT_EQ(strip[0], 0x42);
    EXPECT_EQ(strip[1], 0x00);  // past the two bytes read: nothing from strip 0
    EXPECT_EQ(std::vector<uint8_t>(strip + 2, strip + 128),
              std::vector<uint8_t>(literal.begin() + 2, literal.end()));
    release_strip_buffers(strip);
}

// ---------------------------------------------------------------------------
// The reading modes over files made by the outside tools.

struct Recipe {
    const char* name;
    int width, height;
    bool rgb;
    const char* compression;  // tiffcp -c
    int rows_per_strip;       // tiffcp -r
    ReadMode mode;
};

class ReadingModes : public ::testing::TestWithParam<Recipe> {};

TEST_P(ReadingModes, RowsAreThePixelsWritten) {
    const Recipe r = GetParam();
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiff2rgba");
    TempDir dir;
    TempDirectory temp(dir.path());
    const int samples = r.rgb ? 3 : 1;
    const std::vector<uint8_t> pixels =
        test_pixels(static_cast<size_t>(r.width) * r.height * samples, r.width);
    std::string in = dir.file(r.rgb ? "in.ppm" : "in.pgm");
    std::ostringstream header;
    header << (r.rgb ? "P6\n" : "P5\n") << r.width << " " << r.height << "\n255\n";
    const std::string h = header.str();
    std::vector<uint8_t> bytes(h.begin(), h.end());
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    write_file(in, bytes);
    ASSERT_EQ(run_program({"convert", in, "-depth", "8", "-compress", "none", dir.file("plain.tif")}).status,
              0);
    const std::string out = dir.file("out.tif");
    ASSERT_EQ(run_program({"tiffcp", "-c", r.compression, "-r", std::to_string(r.rows_per_strip),
                           dir.file("plain.tif"), out})
                  .status,
              0);

    MessageLog log;
    ImageRows rows = read_tiff_rows(out, dir.path());
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.mode, r.mode);
    EXPECT_EQ(rows.bytes, pixels);
    EXPECT_EQ(rows.strip_files_seen.size(), r.mode == ReadMode::temporary_file ? 1u : 0u);
    EXPECT_TRUE(log.messages.empty());

    // libtiff reads the same pixels from the same file.
    RgbImage oracle = decode_with_libtiff(out);
    ASSERT_EQ(oracle.rgb.size(), static_cast<size_t>(r.width) * r.height * 3);
    for (size_t i = 0; i < static_cast<size_t>(r.width) * r.height; ++i) {
        ASSERT_EQ(oracle.rgb[3 * i], rows.bytes[samples * i]) << "pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadingModes,
    ::testing::Values(
        Recipe{"direct_rgb_one_strip", 640, 40, true, "none", 40, ReadMode::direct},
        Recipe{"direct_grey_big_strip", 300, 250, false, "none", 250, ReadMode::direct},
        Recipe{"memory_rgb_strips", 64, 40, true, "none", 8, ReadMode::memory},
        Recipe{"memory_grey_short_last_strip", 101, 50, false, "none", 16, ReadMode::memory},
        Recipe{"memory_packbits_strips", 200, 30, true, "packbits", 7, ReadMode::memory},
        Recipe{"temp_none_strips", 200, 250, true, "none", 120, ReadMode::temporary_file},
        Recipe{"temp_packbits_one_strip", 200, 150, true, "packbits", 150, ReadMode::temporary_file},
        Recipe{"temp_packbits_grey_strips", 700, 220, false, "packbits", 100, ReadMode::temporary_file},
        Recipe{"memory_lzw_strips", 64, 40, true, "lzw", 8, ReadMode::memory},
        Recipe{"temp_lzw_one_strip", 300, 200, true, "lzw", 200, ReadMode::temporary_file},
        Recipe{"temp_lzw_grey_strips", 700, 220, false, "lzw", 100, ReadMode::temporary_file}),
    [](const auto& info) { return std::string(info.param.name); });

// The strip listing agrees with what tiffdump reads from the file.
TEST(StripListing, AgreesWithTiffdump) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffdump");
    TempDir dir;
    RgbImage image;
    image.width = 50;
    image.height = 33;
    image.rgb = test_pixels(50 * 33 * 3, 14);
    write_ppm(dir.file("in.ppm"), image);
    ASSERT_EQ(run_program({"convert", dir.file("in.ppm"), "-compress", "none", dir.file("plain.tif")}).status,
              0);
    const std::string out = dir.file("out.tif");
    ASSERT_EQ(run_program({"tiffcp", "-c", "packbits", "-r", "10", dir.file("plain.tif"), out}).status, 0);
    CommandResult dump = run_program({"tiffdump", out});
    ASSERT_EQ(dump.status, 0);
    auto values = [&](const char* tag) {
        std::smatch m;
        std::vector<unsigned long> v;
        if (!std::regex_search(dump.out, m,
                               std::regex(std::string(tag) + R"( \(\d+\) \w+ \(\d+\) \d+<([^>]*)>)"))) {
            ADD_FAILURE() << tag << " not in tiffdump output";
            return v;
        }
        std::istringstream s(m[1].str());
        unsigned long x;
        while (s >> x) v.push_back(x);
        return v;
    };
    const std::vector<unsigned long> offsets = values("StripOffsets");
    const std::vector<unsigned long> counts = values("StripByteCounts");
    ASSERT_EQ(offsets.size(), 4u);
    ASSERT_EQ(counts.size(), 4u);

    std::string expected;
    unsigned long largest = 0;
    char line[80];
    for (size_t i = 0; i < 4; ++i) {
        snprintf(line, sizeof line, " Strip %3d : offset %8lX size %8ld Byte\n", static_cast<int>(i),
                 offsets[i], static_cast<long>(counts[i]));
        expected += line;
        largest = std::max(largest, counts[i]);
    }
    snprintf(line, sizeof line, " Max Size  : %lu Byte\n", largest);
    expected += line;

    TiffFile* file = open_tiff(out.c_str(), OPEN_READ);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(classify_image(*file, 0), CLASS_R);
    set_strip_listing(1);
    ::testing::internal::CaptureStdout();
    const int16_t result = setup_strips(*file);
    const std::string listing = ::testing::internal::GetCapturedStdout();
    close_tiff(file);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listing, expected);
}

}  // namespace
