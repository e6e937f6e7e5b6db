// The small codings, NeXT's 2-bit and ThunderScan's 4-bit grey, SGILog's
// byte planes and CCITT 1D/Word's word-aligned rows, on worked examples: every code of each, the row's end,
// and the damage each can carry. (tests/app/small_codecs_test.cpp shows whole files of them against libtiff's
// decoding.)
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "kit/codec/codec.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"
#include "tests/codec/decoder_feed.hpp"
#include "tests/kit/captured_reports.hpp"

namespace {

struct Example {
    const char* name;
    uint32_t width;
    uint32_t rows;
    std::vector<uint8_t> coded;
    std::vector<uint8_t> decoded;  // empty: damaged
};

using Decoder = int16_t (*)(StripIo&, uint32_t);

class SmallCodings : public KitFixture {
   protected:
    void run_examples(const std::vector<Example>& examples, uint32_t bits, Decoder decoder, const char* name);
};

void SmallCodings::run_examples(const std::vector<Example>& examples, uint32_t bits, Decoder decoder,
                                const char* name) {
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        const uint32_t row_bytes = (e.width * bits + 7) / 8;
        LoadingHandle h(e.width, e.rows, row_bytes, bits == 2 ? CLASS_G2 : CLASS_G4);
        captured_reports().clear();
        int16_t result = 0;
        const std::vector<uint8_t> out = run_decoder(h, e.coded, row_bytes * e.rows, decoder, &result);
        if (e.decoded.empty()) {
            EXPECT_EQ(result, -1);
            ASSERT_EQ(reports().size(), 1u);
            EXPECT_EQ(reports()[0], std::string(name) + "ﾃﾞｰﾀに誤りがあります( strip 0 )");
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(reports().empty());
            EXPECT_EQ(out, e.decoded);
        }
    }
}

TEST_F(SmallCodings, NextDecodesEveryCode) {
    const std::vector<Example> examples = {
        {"literal_row", 8, 1, {0x00, 0xA5, 0x5A}, {0xA5, 0x5A}},
        {"literal_span_white_around",
         16,
         1,
         {0x40, 0x00, 0x01, 0x00, 0x02, 0xAA, 0x55},
         {0xFF, 0xAA, 0x55, 0xFF}},
        {"empty_span", 8, 1, {0x40, 0, 0, 0, 0}, {0xFF, 0xFF}},
        {"runs", 8, 1, {0x82, 0xC6}, {0xAF, 0xFF}},
        // Empty runs inside a row are no codes of their own.
        {"empty_runs_inside", 8, 1, {0xC3, 0x00, 0x40, 0xC5}, {0xFF, 0xFF}},
        {"runs_pad_the_last_byte_with_0", 6, 1, {0x46}, {0x55, 0x50}},
        {"rows_of_each_kind",
         8,
         3,
         {0x00, 0x12, 0x34, 0x40, 0, 1, 0, 1, 0x00, 0x88},
         {0x12, 0x34, 0xFF, 0x00, 0xAA, 0xAA}},
        {"run_past_the_row", 8, 1, {0xC9}, {}},
        {"span_past_the_row", 8, 1, {0x40, 0x00, 0x01, 0x00, 0x02, 0xAA, 0x55}, {}},
        {"span_header_cut", 8, 1, {0x40, 0x00}, {}},
        {"literal_row_cut", 8, 1, {0x00, 0xA5}, {}},
        {"runs_cut", 8, 1, {0xC5}, {}},
    };
    run_examples(examples, 2, decode_next_strip, "NeXT");
}

TEST_F(SmallCodings, ThunderScanDecodesEveryCode) {
    const std::vector<Example> examples = {
        {"raw_pixels", 4, 1, {0xC5, 0xC7, 0xC9, 0xCB}, {0x57, 0x9B}},
        // Each row starts from a last pixel of 0.
        {"run_from_the_row_start", 4, 2, {0x04, 0xC3, 0x03}, {0x00, 0x00, 0x33, 0x33}},
        {"two_bit_deltas", 4, 1, {0xC5, 0x47}, {0x55, 0x65}},  // 0, +1, -1
        {"two_bit_deltas_no_pixel", 4, 1, {0xC5, 0x60, 0x01}, {0x55, 0x55}},
        {"three_bit_deltas", 5, 1, {0xC8, 0x9D, 0x81}, {0x8B, 0x88, 0x90}},  // +3, -3, 0, +1
        {"three_bit_delta_no_pixel", 3, 1, {0xC8, 0xA2, 0x01}, {0x8A, 0xA0}},
        // A run that ends the row is drawn to its end (libtiff leaves it out).
        {"run_to_the_row_end", 5, 1, {0xC1, 0xC2, 0x03}, {0x12, 0x22, 0x20}},
        {"deltas_past_the_row_dropped", 4, 1, {0xC5, 0x88, 0xBF}, {0x56, 0x65}},
        {"wraps_within_a_nibble", 2, 1, {0xCF, 0x90}, {0xF1}},
        {"run_past_the_row", 4, 1, {0xC5, 0x3F}, {}},
        {"cut_inside_a_row", 4, 1, {0xC5, 0xA0, 0x01}, {}},
    };
    run_examples(examples, 4, decode_thunderscan_strip, "ThunderScan");
}

// SGILog: each row's byte planes in literals and runs, put together a
// pixel at a time at the pixel's stride.
TEST_F(SmallCodings, SgiLogGathersEachRowsPlanes) {
    struct Planes {
        const char* name;
        uint32_t width, photometric, stride, rows;
        std::vector<uint8_t> coded;
        std::vector<uint8_t> decoded;  // empty: damaged
    };
    const std::vector<Planes> examples = {
        {"logl_literal_and_run",
         3,
         PHOTOMETRIC_LOGL,
         2,
         1,
         {0x03, 1, 2, 3, 0x81, 0xAA},
         {1, 0xAA, 2, 0xAA, 3, 0xAA}},
        {"logluv_at_a_stride_of_six",
         2,
         PHOTOMETRIC_LOGLUV,
         6,
         1,
         {0x80, 0x11, 0x02, 0x22, 0x33, 0x80, 0x44, 0x02, 0x55, 0x66},
         {0x11, 0x22, 0x44, 0x55, 0, 0, 0x11, 0x33, 0x44, 0x66, 0, 0}},
        // Empty literals take a byte and give nothing.
        {"two_rows_empty_literal",
         1,
         PHOTOMETRIC_LOGL,
         2,
         2,
         {0x00, 0x01, 7, 0x01, 8, 0x01, 9, 0x01, 10},
         {7, 8, 9, 10}},
        {"run_past_the_plane", 3, PHOTOMETRIC_LOGL, 2, 1, {0x82, 0x11, 0x03, 1, 2, 3}, {}},
        {"literal_past_the_plane", 3, PHOTOMETRIC_LOGL, 2, 1, {0x04, 1, 2, 3, 4}, {}},
        {"cut_in_the_second_plane", 3, PHOTOMETRIC_LOGL, 2, 1, {0x03, 1, 2, 3, 0x81}, {}},
    };
    ASSERT_EQ(sgilog_alloc_planes(), 0);
    for (const Planes& e : examples) {
        SCOPED_TRACE(e.name);
        const uint32_t row_bytes = e.width * e.stride;
        LoadingHandle h(e.width, e.rows, row_bytes, CLASS_G8);
        captured_reports().clear();
        int16_t result = 0;
        const std::vector<uint8_t> out = run_decoder(
            h, e.coded, row_bytes * e.rows,
            [&](StripIo& io, uint32_t n) {
                io.shape.photometric = static_cast<uint16_t>(e.photometric);
                io.shape.pixel_bytes = e.stride;
                return decode_sgilog_strip(io, n);
            },
            &result);
        if (e.decoded.empty()) {
            EXPECT_EQ(result, -1);
            ASSERT_EQ(reports().size(), 1u);
            EXPECT_EQ(reports()[0], "SGILogﾃﾞｰﾀに誤りがあります( strip 0 )");
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(reports().empty());
            EXPECT_EQ(out, e.decoded);
        }
    }
}

// CCITT 1D/Word: Modified Huffman rows, each starting on an even byte of
// the strip, through the traced and the fast reader alike.
TEST_F(SmallCodings, CcittWordRowsStartOnEvenBytes) {
    struct Rows {
        const char* name;
        uint32_t rows;
        std::vector<uint8_t> coded;
        std::vector<uint8_t> decoded;
    };
    // White 8: 10011; white 0: 00110101, black 8: 000101; white 4: 1011,
    // black 4: 011 (width 8, white 0 bits).
    const std::vector<Rows> examples = {
        // A row of one byte is padded by one.
        {"odd_row_padded", 2, {0x98, 0x00, 0x35, 0x14}, {0x00, 0xFF}},
        // A row of two bytes ends on a word: the next follows at once.
        {"even_row_unpadded", 2, {0x35, 0x14, 0xB6, 0x00}, {0xFF, 0x0F}},
        // The pad byte's bits are never read as a row.
        {"pad_not_read", 2, {0xB6, 0xFF, 0x98, 0x00}, {0x0F, 0x00}},
        // Data that ends at a row's start ends the strip quietly.
        {"ends_at_the_pad", 2, {0x98, 0x00}, {0x00, 0xEE}},
    };
    bilevel_fill().white = 0x00;
    bilevel_fill().black = 0xFF;
    ASSERT_EQ(build_huffman_tables(false), 0);
    for (const bool traced : {false, true}) {
        kit_state().trace = traced ? 1 : 0;
        for (const Rows& e : examples) {
            SCOPED_TRACE(std::string(e.name) + (traced ? " traced" : " fast"));
            LoadingHandle h(8, e.rows, 1, CLASS_B);
            captured_reports().clear();
            int16_t result = 0;
            const std::vector<uint8_t> out = run_decoder(h, e.coded, e.rows, decode_mh_word_strip, &result);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out, e.decoded);
        }
    }
    kit_state().trace = 0;
}

// PixarLog: a zlib stream of 11-bit codes, the differences along a row
// summed as libtiff sums them (with one or two samples a pixel, from the
// second pixel on, the row's last sums carried into the next row's first
// pixel), each code's level as 8 or 16 bits.
TEST_F(SmallCodings, PixarLogSumsCodesAlongTheRow) {
    struct Words {
        const char* name;
        uint32_t width, rows, samples, bits;
        std::vector<uint16_t> words;  // little-endian in the stream
        std::vector<uint8_t> decoded;
    };
    const std::vector<Words> examples = {
        // 1250 is full level; 2048 and up only their low 11 bits count.
        {"grey", 6, 1, 1, 8, {2532, 253, 596, 534, 1023, 363}, {12, 5, 51, 255, 7, 31}},
        {"grey_second_pixel_alone", 4, 1, 1, 8, {1000, 1000, 1000, 1000}, {94, 94, 255, 77}},
        {"rgb_every_pixel_summed", 2, 1, 3, 8, {100, 200, 300, 10, 10, 10}, {2, 4, 6, 2, 4, 6}},
        // 100 + 200 carried: 300, then 100 alone.
        {"grey_carried_to_the_next_row", 2, 2, 1, 8, {0, 100, 200, 100}, {0, 2, 6, 2}},
        {"rgb_not_carried", 1, 2, 3, 8, {100, 200, 300, 100, 200, 300}, {2, 4, 6, 2, 4, 6}},
        {"grey_16_bits", 2, 1, 1, 16, {1250, 100}, {0xFF, 0xFF, 0xE0, 0x01}},
    };
    for (const Words& e : examples) {
        SCOPED_TRACE(e.name);
        std::vector<uint8_t> raw;
        for (const uint16_t w : e.words) {
            raw.push_back(static_cast<uint8_t>(w));
            raw.push_back(static_cast<uint8_t>(w >> 8));
        }
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::vector<uint8_t> coded(size);
        ASSERT_EQ(compress(coded.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
        coded.resize(size);
        ASSERT_EQ(pixarlog_build_levels(static_cast<uint16_t>(e.bits)), 0);
        const uint32_t row_bytes = e.width * e.samples * e.bits / 8;
        LoadingHandle h(e.width, e.rows, row_bytes, CLASS_G8);
        captured_reports().clear();
        int16_t result = 0;
        const std::vector<uint8_t> out = run_decoder(
            h, coded, row_bytes * e.rows,
            [&](StripIo& io, uint32_t n) {
                io.shape.samples = static_cast<uint16_t>(e.samples);
                io.shape.bits = static_cast<uint16_t>(e.bits);
                io.shape.big_endian = false;
                return decode_pixarlog_strip(io, n);
            },
            &result);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(reports().empty());
        EXPECT_EQ(out, e.decoded);
    }
}

// Every prefix of a strip of each coding, and the strip with one byte
// changed at a time, ends cleanly: 0 or -1, nothing written outside the
// exactly sized buffers (the sanitizers watch them), at most one message.
TEST_F(SmallCodings, CutAndChangedStripsEndCleanly) {
    require_tool("tiffcp");
    struct Coding {
        const char* name;
        const char* make;  // s.tif in the test's directory
        int16_t (*decode)(StripIo&, uint32_t);
    };
#define SMALL_CODECS "/usr/bin/python3 " KESTREL_SOURCE_DIR "/tests/support/small_codecs.py"
    const Coding codings[] = {
        {"next", SMALL_CODECS " next s.tif --width 29 --height 9 --rows 9", decode_next_strip},
        {"thunderscan", SMALL_CODECS " thunderscan s.tif --width 29 --height 9 --rows 9",
         decode_thunderscan_strip},
        {"rlew", SMALL_CODECS " rlew s.tif --width 70 --height 9 --rows 9", decode_mh_word_strip},
        {"pixarlog", SMALL_CODECS " pixarlog s.tif --width 9 --height 5 --rows 5 --samples 3",
         decode_pixarlog_strip},
        {"pixarlog_grey", SMALL_CODECS " pixarlog s.tif --width 9 --height 5 --rows 5 --bits 16",
         decode_pixarlog_strip},
        {"logluv", SMALL_CODECS " float-rgb f.tif --width 9 --height 5 && tiffcp -c sgilog f.tif s.tif",
         decode_sgilog_strip},
    };
#undef SMALL_CODECS
    ASSERT_EQ(build_huffman_tables(false), 0);
    ASSERT_EQ(sgilog_alloc_planes(), 0);
    for (const Coding& c : codings) {
        SCOPED_TRACE(c.name);
        const CommandResult made = run_shell("cd " + dir.path() + " && " + c.make);
        ASSERT_EQ(made.status, 0) << made.err;
        const StripFile f = read_strip_file(dir.file("s.tif"));
        ASSERT_FALSE(f.strips.empty());
        const uint32_t row_bytes = static_cast<uint32_t>((uint64_t{f.width} * f.samples * f.bits + 7) / 8);
        ASSERT_EQ(pixarlog_build_levels(static_cast<uint16_t>(f.bits)), 0);
        const std::vector<uint8_t>& whole = f.strips[0];
        auto run = [&](const std::vector<uint8_t>& stored) {
            LoadingHandle h(f.width, f.rows_per_strip, row_bytes, CLASS_G8);
            captured_reports().clear();
            int16_t result = 0;
            run_decoder(
                h, stored, row_bytes * f.rows_per_strip,
                [&](StripIo& io, uint32_t n) {
                    io.shape.samples = static_cast<uint16_t>(f.samples);
                    io.shape.bits = static_cast<uint16_t>(f.bits);
                    io.shape.photometric = static_cast<uint16_t>(f.photometric);
                    io.shape.pixel_bytes = (f.samples * f.bits + 7) / 8;
                    return c.decode(io, n);
                },
                &result);
            EXPECT_TRUE(result == 0 || result == -1);
            EXPECT_LE(reports().size(), 1u);
            return result;
        };
        EXPECT_EQ(run(whole), 0);
        for (size_t n = 0; n < whole.size(); ++n) run(std::vector<uint8_t>(whole.begin(), whole.begin() + n));
        for (size_t i = 0; i < whole.size(); ++i) {
            std::vector<uint8_t> changed = whole;
            changed[i] = static_cast<uint8_t>(changed[i] ^ (0x5A + i));
            run(changed);
        }
    }
}

}  // namespace
