// The CCITT one-dimensional decoders: worked rows written bit by bit, the
// damaged-data endings, the tables and traces, and fax pages written by
// libtiff's tools and by PIL compared with what libtiff decodes.
#include "kit/codec/ccitt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "decoder_feed.hpp"
#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "tests/support/support.hpp"

namespace {

// decode() turns each value into one strip decoder. In g3_2d streams a tag bit follows the EOL: 1
// opens a one-dimensional row, 0 a two-dimensional one.
enum class Coding { mh, g3, g4, g3_2d };

// Messages are appended with nothing between them, so a test that compares the text exactly has to
// start from an empty string.
std::string reported;
void keep_message(const char* message) { reported += message; }

// Fill bytes as the bilevel look-up arrays set them for each interpretation.
void set_fill_for(uint32_t photometric) {
    // Under PhotometricInterpretation 0 a black pixel is a 1 bit, so black runs are filled from
    // 0xFF. Any other value swaps the two bytes.
    bilevel_fill().white = photometric == 0 ? 0x00 : 0xFF;
    bilevel_fill().black = photometric == 0 ? 0xFF : 0x00;
}

struct Result {
    // Neither 0 nor -1, the two results the tests expect, so a decoder that leaves its result
    // unset fails the comparison.
    int16_t result = 99;
    std::vector<uint8_t> out;
};

class CcittTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_kit_state();
        reported.clear();
        set_error_handler(keep_message);
        ASSERT_EQ(build_huffman_tables(false), 0);
        set_fill_for(0);
    }
    void TearDown() override {
        set_error_handler(nullptr);
        reset_kit_state();
    }

    // Decodes the stored bytes as rows of the given width; the output buffer
    // has one spare byte at the end, which must stay 0xEE.
    Result decode(Coding coding, const std::vector<uint8_t>& stored, uint32_t width, uint32_t rows,
                  uint16_t image_class = CLASS_B, uint16_t fill_order = 1) {
        const uint32_t row_bytes = (width + 7) / 8;
        LoadingHandle h(width, rows, row_bytes, image_class);
        h.file.fill_order = fill_order;
        Result r;
        auto decoder = coding == Coding::mh   ? decode_mh_strip
                       : coding == Coding::g3 ? decode_g3_strip
                       : coding == Coding::g4 ? decode_g4_strip
                                              : decode_g3_2d_strip;
        r.out = run_decoder(h, stored, row_bytes * rows + 1, decoder, &r.result);
        EXPECT_EQ(r.out.back(), 0xEE) << "written past the strip";
        r.out.pop_back();
        return r;
    }
};

std::vector<uint8_t> repeat(size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); }

// Expected bytes are the pixels from the most significant bit down. White 5 and black 15 in a row
// of 20 give 00000111 11111111 11110000, that is 07 FF F0. The unused bits behind the row stay 0
// even where white is filled from 0xFF: three white pixels give 0xE0, not 0xFF.
TEST_F(CcittTest, WorkedRows) {
    struct Case {
        const char* name;
        Coding coding;
        // The spaces only set the codes apart for the reader. In the byte-boundary case the group
        // 0000 is padding: row 0 ends after four bits and row 1 starts with the next byte.
        std::string bits;
        uint32_t width, rows, photometric;
        std::vector<uint8_t> expected;
        // clang-format off
    } cases[] = {
        {"white 2 (0111), black 1", Coding::mh, "0111 010", 3, 1, 0, {0x20}},
        {"white 3, black 2, white 3", Coding::mh, "1000 11 1000", 8, 1, 0, {0x18}},
        {"the same, PhotometricInterpretation 1", Coding::mh, "1000 11 1000", 8, 1, 1, {0xE7}},
        {"white 0 (00110101) then black", Coding::mh, "00110101 011", 4, 1, 0, {0xF0}},
        {"black 0 (0000110111)", Coding::mh, "000111 0000110111 0111", 3, 1, 1, {0xE0}},
        {"white 1728 as make-up and white 0", Coding::mh, "010011011 00110101", 1728, 1, 1, repeat(216, 0xFF)},
        {"black 1984 + 16 (extended make-up)", Coding::mh, "00110101 000000010010 0000010111", 2000, 1, 0,
         repeat(250, 0xFF)},
        {"a run across whole bytes", Coding::mh, "1100 000011000", 20, 1, 0, {0x07, 0xFF, 0xF0}},
        {"rows restart on a byte boundary", Coding::mh, "1000 0000 00110101 10", 3, 2, 0, {0x00, 0xE0}},
        {"Group 3 row after its EOL", Coding::g3, "000000000001 1000 11 1000", 8, 1, 0, {0x18}},
        {"Group 3 fill zeros before the EOL", Coding::g3, "0000000 000000000001 1000 11 1000", 8, 1, 0, {0x18}},
        {"Group 3 rows not byte-aligned", Coding::g3, "000000000001 1000 11 1000 000000000001 00110101 011 1011",
         8, 2, 0, {0x18, 0xF0}},
        {"an EOL inside a row counts as make-up 2624", Coding::g3,
         "000000000001 000000000001 00110101", 2624, 1, 1, repeat(328, 0xFF)},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Replaces the fill bytes from SetUp(). The same codes, white 3, black 2, white 3, must
        // give 0x18 with one setting and its complement 0xE7 with the other.
        set_fill_for(c.photometric);
        const Result r = decode(c.coding, pack_bits(c.bits), c.width, c.rows);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(r.out, c.expected) << c.name;
    }
    // Checked once after the loop, as the handler keeps the messages of all cases; a message from
    // any of them fails here.
    EXPECT_EQ(reported, "");
}

// The last strip of a Group 3 image holds fewer rows than RowsPerStrip and
// ends with RTC: the decoder stops at the end of the strip's bytes.
TEST_F(CcittTest, Group3StripEndsWithItsBytes) {
    std::string bits = "000000000001 1000 11 1000 000000000001 0111 011 0111";  // 3 + 2 + 3, then 2 + 4 + 2
    // Six EOLs in a row are the RTC that closes a Group 3 page.
    for (int i = 0; i < 6; ++i) bits += " 000000000001";
    // Five rows are asked for and the stream holds two. Running out of rows is a normal end, so
    // the result is 0 and nothing is reported.
    const Result r = decode(Coding::g3, pack_bits(bits), 8, 5);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.begin() + 2), (std::vector<uint8_t>{0x18, 0x3C}));
    // Rows 2 to 4 keep the 0xEE of the untouched buffer: the decoder does not fill missing rows
    // with white.
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin() + 2, r.out.end()), repeat(3, 0xEE));
    EXPECT_EQ(reported, "");
}

TEST_F(CcittTest, ARunPastTheRowEndIsReported) {
    // Row 0 is fine; in row 1, white 9 (10100) overruns a row of 8.
    const Result r = decode(Coding::mh, pack_bits("1000 11 1000 000000 10100"), 8, 2);
    EXPECT_EQ(r.result, -1);
    // The column already includes the offending run, 0 + 9, unlike the trace lines, which give the
    // column before the run. ID 0 is white, and the code is printed in hexadecimal: 10100 is 14.
    EXPECT_EQ(reported, "( 9, 1) : ID 0 Hlen  5 Hcode  14 Decode Runlength 9 \n");
    EXPECT_EQ(r.out[0], 0x18);  // the row before stays
}

// The first 15 bits are zeros, and the search gives up at that length, hence Hlen 15 and Hcode 0.
// The input is 24 bits long, so this is a bad code and not the end of the data.
TEST_F(CcittTest, BitsMatchingNoCodeAreReported) {
    const Result r = decode(Coding::mh, {0x00, 0x00, 0xFF}, 8, 1);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(reported, "( 0, 0) : ID 0 Hlen 15 Hcode   0 Decode Runlength 0 \n");
}

TEST_F(CcittTest, InputEndingInsideARowEndsTheStripQuietly) {
    // White 3 and then the bytes run out (MH), or no EOL is found (G3).
    Result r = decode(Coding::mh, {0x80}, 16, 1);
    // 0x80 is 1000, white 3, followed by four zeros that complete no code. One-dimensional
    // decoding takes this as the end of the strip; the two-dimensional decoders report the same
    // kind of cut as an error.
    EXPECT_EQ(r.result, 0);
    // The white run sets its whole byte to 0x00, including the five pixels not decoded yet, while
    // the second byte of the row is not reached.
    EXPECT_EQ(r.out, (std::vector<uint8_t>{0x00, 0xEE}));
    r = decode(Coding::g3, {0x00, 0x00}, 16, 1);
    EXPECT_EQ(r.result, 0);
    // Without an EOL no row is opened, so even the first byte stays as it was.
    EXPECT_EQ(r.out, (std::vector<uint8_t>{0xEE, 0xEE}));
    r = decode(Coding::g3, {}, 16, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(reported, "");
}

// Two-dimensional rows of 8 pixels (PhotometricInterpretation 0: a black
// pixel is a 1 bit). The reference line of a strip's first row is white.
TEST_F(CcittTest, TwoDimensionalRows) {
    // Two of these in a row make the EOFB that ends Group 4 data. At the start of a row it stops
    // the strip with result 0, even if more rows were asked for.
    const std::string eol = "000000000001 ";
    struct Case {
        const char* name;
        // The vertical modes are worked out against the row above. For VR1, row 0 is black at
        // 2..3; b1 is 2, so a1 becomes 3, and V0 then ends the black run at 4, leaving pixel 3
        // alone: 0x10. For VR2, row 0 is black at 1..2 and a1 becomes 1 + 2 = 3. The change at 3
        // is not to the right of a0, so the next V0 runs to the row's end, 8: 0x1F.
        Coding coding;
        std::string bits;
        uint32_t rows;
        std::vector<uint8_t> expected;  // rows not decoded keep 0xEE
        // clang-format off
    } cases[] = {
        {"horizontal white 3 black 2, V0 to the end; then V0 V0 V0 under it, EOFB", Coding::g4,
         "001 1000 11 1   1 1 1   " + eol + eol, 3, {0x18, 0x18, 0xEE}},
        {"pass: a0 goes on to b2 in its colour", Coding::g4, "001 0111 11 1   0001 1", 2, {0x30, 0x00}},
        {"VR1 then V0 V0", Coding::g4, "001 0111 11 1   011 1 1", 2, {0x30, 0x10}},
        {"VL1 VL2 under black 1..6", Coding::g4, "001 000111 0010 1   010 000010 1", 2, {0x7E, 0xF8}},
        {"VR2 under black 1..2", Coding::g4, "001 000111 11 1   000011 1", 2, {0x60, 0x1F}},
        {"a row starting black: V0 at b1 = 0", Coding::g4, "001 00110101 011 1   1 1 1", 2, {0xF0, 0xF0}},
        {"horizontal with make-up runs", Coding::g4, "001 00110101 0000001111 0000110111", 1, {}},
        {"Group 3: a 1-D row, a 2-D row, RTC", Coding::g3_2d,
         eol + "1 1000 11 1000 " + eol + "0 1 1 1 " + eol + "1 " + eol + "1 " + eol + "1", 3, {0x18, 0x18, 0xEE}},
        {"Group 3: fill zeros before the EOLs", Coding::g3_2d,
         "0000 " + eol + "1 1000 11 1000 0000000 " + eol + "0 011 1 1", 2, {0x18, 0x08}},
    };
    // clang-format on
    for (Case& c : cases) {
        // An empty expected list marks the one case that needs a wider row, since a make-up run
        // covers at least 64 pixels. Its codes are white 0, then black 64 and black 0.
        const uint32_t width = c.expected.empty() ? 64 : 8;
        if (c.expected.empty()) c.expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // black 64
        const Result r = decode(c.coding, pack_bits(c.bits), width, c.rows);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(r.out, c.expected) << c.name;
    }
    EXPECT_EQ(reported, "");
}

TEST_F(CcittTest, TwoDimensionalDamageIsReported) {
    struct Case {
        const char* name;
        Coding coding;
        std::string bits;
        const char* message;
        // clang-format off
    } cases[] = {
        {"an extension (uncompressed mode)", Coding::g4, "0000001111", "( 0, 0) : ID 0 Hlen  7 Hcode   1 Decode Mode Error \n"},
        {"VR3 past the row's end", Coding::g4, "0000011", "( 0, 0) : ID 0 Hlen  7 Hcode   3 Decode Mode Error \n"},
        {"VL1 at or before a0", Coding::g4, "001 0111 11 1  011 010",
         "( 3, 1) : ID 1 Hlen  3 Hcode   2 Decode Mode Error \n"},
        {"twelve zeros opening a row", Coding::g4, "1000 0000 0000 0000",
         "( 0, 1) : ID 0 Hlen 12 Hcode   0 Decode Mode Error \n"},
        {"EOL inside a row", Coding::g4, "001 1000 11 000000000001", "( 5, 0) : ID 0 Hlen 12 Hcode   1 Decode Mode Error \n"},
        {"data ending inside the horizontal runs", Coding::g4, "001 1000", "( 3, 0) : Strip 0 Decode Data End \n"},
        {"data ending between modes", Coding::g4, "001 1000 11 0000", "( 5, 0) : Strip 0 Decode Data End \n"},
        {"data ending at the start of a row, before the strip's rows, without EOFB", Coding::g4, "1",
         "( 0, 1) : Strip 0 Decode Data End \n"},
        {"Group 3, data ending at the start of a row, without RTC", Coding::g3_2d, "000000000001 1 1000 11 1000",
         "( 0, 1) : Strip 0 Decode Data End \n"},
        {"horizontal run past the row's end", Coding::g4, "001 10100", "( 9, 0) : ID 0 Hlen  5 Hcode  14 Decode Runlength 9 \n"},
        {"Group 3, a 1-D row cut short", Coding::g3_2d, "000000000001 1 1000 11",
         "( 5, 0) : Strip 0 Decode Data End \n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        reported.clear();
        const Result r = decode(c.coding, pack_bits(c.bits), 8, 2);
        EXPECT_EQ(r.result, -1) << c.name;
        EXPECT_EQ(reported, c.message) << c.name;
    }
}

TEST_F(CcittTest, FillOrder2ReadsBitsLeastSignificantFirst) {
    std::vector<uint8_t> bytes = pack_bits("000000000001 1000 11 1000 000000000001 00110101 011 1011");
    for (uint8_t& b : bytes) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
        b = r;
    }
    const Result r = decode(Coding::g3, bytes, 8, 2, CLASS_B, 2);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, (std::vector<uint8_t>{0x18, 0xF0}));
}

// A 1-bit palette image takes entry 0 for white runs and entry 1 for black
// runs, whatever the bilevel fill bytes hold.
TEST_F(CcittTest, PaletteImagesGetTheirOwnFillBytes) {
    // Drops the bytes SetUp() chose. The image class passed to decode() has to decide the output
    // on its own.
    bilevel_fill() = BilevelFill{};
    const Result r = decode(Coding::mh, pack_bits("1000 11 1000"), 8, 1, CLASS_P1);
    EXPECT_EQ(r.out, (std::vector<uint8_t>{0x18}));
}

// Codes are grouped by length, and within a group the code's value is the index: 0111 is entry 7
// of length 4 and holds run 2.
TEST_F(CcittTest, TablesHoldEveryCode) {
    const HuffmanTable& white = *codec_state().white;
    const HuffmanTable& black = *codec_state().black;
    EXPECT_EQ(white.length[4].run[0x7], 2);
    // min and max bound the code values of one length. There can be gaps between them, and unused
    // entries there hold run 0.
    EXPECT_EQ(white.length[4].max, 15);
    EXPECT_EQ(white.length[4].min, 7);
    EXPECT_EQ(white.length[9].run[0x9B], 1728);
    // The EOL is stored as a run in both tables, which is why an EOL met inside a row is counted
    // like a make-up code of 2624.
    EXPECT_EQ(white.length[12].run[1], EOL_RUN);
    EXPECT_EQ(black.length[12].run[1], EOL_RUN);
    EXPECT_EQ(black.length[11].run[0x08], 1792);
    EXPECT_EQ(black.length[13].run[0x65], 1728);
    // A length without codes has max -1 and min 255. This range is empty, so no value can fall
    // into it.
    EXPECT_EQ(white.length[0].max, -1);
    EXPECT_EQ(white.length[14].min, 255);
    int codes = 0;
    for (const HuffmanTable* t : {&white, &black})
        for (const BitLength& b : t->length)
            for (uint16_t run : b.run) codes += run != 0;
    // Each colour has 64 terminating codes, 27 make-up codes up to 1728, 13 extended ones up to
    // 2560 and the EOL, 105 in all. The entry of run 0 looks like an unused one, so one code per
    // colour goes uncounted: 208.
    EXPECT_EQ(codes, 2 * (64 + 41) - 2);  // all but the two codes of run 0
}

TEST_F(CcittTest, TableBuildFailsWhenMemoryRunsOut) {
    for (int n : {1, 2}) {
        reset_kit_state();
        kit_fail_allocation_after(n);
        EXPECT_EQ(build_huffman_tables(false), -1) << n;
        kit_fail_allocation_after(0);
        EXPECT_EQ(reported, "");
    }
}

TEST_F(CcittTest, Traces) {
    set_kit_trace(1);
    testing::internal::CaptureStdout();
    build_huffman_tables(true);
    decode(Coding::mh, pack_bits("1000 11 1000"), 8, 1);
    decode(Coding::g3, pack_bits("000000000001 1000 11 1000"), 8, 1);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    set_kit_trace(0);
    EXPECT_EQ(
        out.rfind("<<  White Huffman Table >>\nBitLength 0 : Max -1(ffff) Min 255(ff)\n    0   1   2", 0),
        0u);
    EXPECT_NE(out.find("BitLength 4 : Max 15(f) Min 7(7)\n"), std::string::npos);
    // Block 4, values 0 to 15: white runs 2 to 7.
    EXPECT_NE(out.find("\n  0  0   0   0   0   0   0   0   2   3   0   0   4   5   0   6   7 \n  1"),
              std::string::npos);
    EXPECT_NE(out.find("<<  Black Huffman Table >>\n"), std::string::npos);
    EXPECT_NE(out.find("( 0, 0) : ID 0 Hlen  4 Hcode   8 Decode Runlength 3 \n"
                       "( 3, 0) : ID 1 Hlen  2 Hcode   3 Decode Runlength 2 \n"),
              std::string::npos);
    EXPECT_NE(out.find("(5,0) : ID 0 Hlen  4 Hcode   8 Decode Runlength 3 \n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Fax pages made by the outside tools.

void write_sources(const TempDir& dir) {
    // The fixed seed makes the pages the same on each run with the same Python. The black band
    // near the bottom spans the full width: at 3000 pixels its run needs the longest make-up code,
    // 2560, followed by 384 and the terminating code 56. The scattered single pixels give very
    // short runs beside it.
    const std::string script = R"(
import random, sys
from PIL import Image, ImageDraw
d = sys.argv[1]
random.seed(11)
def page(w, h, name):
    im = Image.new('1', (w, h), 1)
    dr = ImageDraw.Draw(im)
    for i in range(60):
        x, y = random.randrange(w), random.randrange(h)
        dr.rectangle([x, y, x + random.randrange(1, w // 2), y + random.randrange(1, 9)], fill=random.randrange(2))
    for i in range(w * h // 40):
        im.putpixel((random.randrange(w), random.randrange(h)), random.randrange(2))
    dr.rectangle([0, h - 3, w - 1, h - 2], fill=0)
    im.save(d + '/' + name + '.tif')
    im.save(d + '/' + name + '_mh.tif', compression='tiff_ccitt')
page(203, 57, 'page')
page(3000, 12, 'wide')
)";
    write_text(dir.file("make.py"), script);
    const CommandResult r = run_program({"/usr/bin/python3", dir.file("make.py"), dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Decodes every strip of a CCITT file with our decoders and compares each
// bit with libtiff's pixel. The one-dimensional decoders write a white run
// as a white pixel under either PhotometricInterpretation, so a set bit must
// be a black pixel of tiff2rgba's output (for MinIsBlack, libtiff's pixels
// inverted). The two-dimensional decoders write libtiff's bits, a white run
// 0, so under MinIsBlack a set bit is a white pixel.
void expect_like_libtiff(const std::string& path, double* seconds, size_t* bytes) {
    const StripFile f = read_strip_file(path);
    ASSERT_TRUE(f.compression >= 2 && f.compression <= 4) << f.compression;
    ASSERT_EQ(f.bits, 1u);
    reset_kit_state();
    set_error_handler(keep_message);
    ASSERT_EQ(build_huffman_tables(false), 0);
    set_fill_for(f.photometric);
    const uint32_t row_bytes = (f.width + 7) / 8;
    std::vector<uint8_t> ours;
    for (size_t s = 0; s < f.strips.size(); ++s) {
        const uint32_t rows =
            std::min(f.rows_per_strip, f.length - static_cast<uint32_t>(s) * f.rows_per_strip);
        LoadingHandle h(f.width, f.rows_per_strip, row_bytes);
        h.file.fill_order = static_cast<uint16_t>(f.fill_order);
        int16_t result = 99;
        const auto start = std::chrono::steady_clock::now();
        auto decoder = f.compression == 2        ? decode_mh_strip
                       : f.compression == 4      ? decode_g4_strip
                       : (f.t4_options & 1) != 0 ? decode_g3_2d_strip
                                                 : decode_g3_strip;
        const std::vector<uint8_t> out = run_decoder(h, f.strips[s], rows * row_bytes, decoder, &result);
        *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(result, 0) << "strip " << s << ": " << reported;
        ours.insert(ours.end(), out.begin(), out.end());
    }
    *bytes += ours.size();
    const RgbImage lib = decode_with_libtiff(path);
    ASSERT_EQ(uint32_t(lib.width), f.width);
    ASSERT_EQ(uint32_t(lib.height), f.length);
    const bool two_dimensional = f.compression == 4 || (f.compression == 3 && (f.t4_options & 1) != 0);
    const bool set_is_white = two_dimensional && f.photometric == 1;
    int wrong = 0;
    for (uint32_t y = 0; y < f.length; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            const bool set = (ours[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
            const bool black = lib.rgb[(size_t{y} * f.width + x) * 3] == 0;
            if (set != (black != set_is_white) && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(wrong, 0);
    set_error_handler(nullptr);
}

TEST(CcittFiles, DecodeLikeLibtiff) {
    for (const char* tool : {"tiffcp", "fax2tiff", "tiff2rgba", "tiffinfo"}) require_tool(tool);
    TempDir dir;
    write_sources(dir);
    // Raw Group 3 data for fax2tiff: the one strip of a tiffcp file.
    for (const char* name : {"page", "wide"}) {
        const std::string n = name;
        // RowsPerStrip of 100000 is far above the page height, so tiffcp writes a single strip,
        // whose bytes can serve as a raw fax file.
        const CommandResult r =
            run_shell("cd " + dir.path() + " && tiffcp -c g3:1d -r 100000 " + n + ".tif " + n + "_one.tif");
        ASSERT_EQ(r.status, 0) << r.err;
        const StripFile one = read_strip_file(dir.file(n + "_one.tif"));
        ASSERT_EQ(one.strips.size(), 1u);
        // Raw Group 3 data carries no width, so the fax2tiff recipes have to give it with -X: 203
        // for page and 3000 for wide.
        write_file(dir.file(n + ".g3"), one.strips[0]);
    }
    struct Recipe {
        const char* name;
        std::string command;  // makes out.tif in the directory
        // The values the made file must have. They confirm that the tools produced the variant the
        // recipe is meant to cover.
        uint32_t photometric, fill_order;
        // clang-format off
    } recipes[] = {
        {"Modified Huffman by PIL", "cp page_mh.tif out.tif", 1, 1},
        {"Modified Huffman by PIL, wide runs", "cp wide_mh.tif out.tif", 1, 1},
        {"Group 3 by tiffcp, strips of 16 rows", "tiffcp -c g3:1d -r 16 page.tif out.tif", 1, 1},
        {"Group 3 by tiffcp, byte-aligned EOL, FillOrder 2", "tiffcp -c g3:1d:fill -f lsb2msb page.tif out.tif", 1,
         2},
        {"Group 3 by tiffcp, wide runs", "tiffcp -c g3:1d -r 5 wide.tif out.tif", 1, 1},
        {"fax2tiff, 1D, FillOrder 1", "fax2tiff -M -1 -X 203 -5 -p -m -o out.tif page.g3", 0, 1},
        {"fax2tiff, 1D, aligned EOL, FillOrder 2", "fax2tiff -M -1 -X 203 -5 -a -l -o out.tif page.g3", 0, 2},
        {"fax2tiff, wide runs", "fax2tiff -M -1 -X 3000 -5 -p -m -r 4 -o out.tif wide.g3", 0, 1},
        {"MinIsWhite recoded by tiffcp", "fax2tiff -M -1 -X 203 -5 -o fax.tif page.g3 && "
                                         "tiffcp -c g3:1d -f lsb2msb -r 9 fax.tif out.tif", 0, 2},
        {"Group 4 by tiffcp, one strip", "tiffcp -c g4 -r 1000 page.tif out.tif", 1, 1},
        {"Group 4 by tiffcp, strips of 10 rows", "tiffcp -c g4 -r 10 page.tif out.tif", 1, 1},
        {"Group 4 by tiffcp, wide runs, FillOrder 2", "tiffcp -c g4 -f lsb2msb -r 5 wide.tif out.tif", 1, 2},
        {"Group 3 2-D by tiffcp", "tiffcp -c g3:2d -r 16 page.tif out.tif", 1, 1},
        {"Group 3 2-D by tiffcp, byte-aligned EOL, FillOrder 2", "tiffcp -c g3:2d:fill -f lsb2msb page.tif out.tif",
         1, 2},
        {"Group 3 2-D by tiffcp, wide runs", "tiffcp -c g3:2d -r 7 wide.tif out.tif", 1, 1},
        {"fax2tiff, 2-D, aligned EOL, FillOrder 2", "fax2tiff -M -1 -X 203 -6 -o out.tif page.g3", 0, 2},
        {"fax2tiff, 2-D, FillOrder 1", "fax2tiff -M -1 -X 203 -6 -p -m -r 7 -o out.tif page.g3", 0, 1},
        {"fax2tiff, Group 4, wide runs", "fax2tiff -M -1 -X 3000 -8 -o out.tif wide.g3", 0, 2},
    };
    // clang-format on
    double seconds = 0;
    size_t bytes = 0;
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.name);
        // The old output is removed first; otherwise a tool that wrote nothing would leave the
        // previous recipe's file to be checked again.
        const CommandResult made =
            run_shell("cd " + dir.path() + " && rm -f out.tif fax.tif && " + r.command);
        ASSERT_EQ(made.status, 0) << made.err;
        const StripFile f = read_strip_file(dir.file("out.tif"));
        EXPECT_EQ(f.photometric, r.photometric);
        EXPECT_EQ(f.fill_order, r.fill_order);
        expect_like_libtiff(dir.file("out.tif"), &seconds, &bytes);
    }
    // The byte count is that of decoded rows, not of compressed input, summed over all recipes.
    // The time covers the run_decoder() calls only, not the tools or the comparison.
    std::printf("[ timing ] CCITT: %zu bytes in %.3f ms, %.0f MB/s\n", bytes, seconds * 1e3,
                bytes / seconds / 1e6);
    reset_kit_state();
}

}  // namespace
