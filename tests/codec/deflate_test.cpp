// The Deflate decoder and the predictors undone after it: streams made here
// with zlib (worked cases, every truncation, damage), and files written by
// libtiff's tiffcp, ImageMagick and Pillow, whose rows as the kit hands them
// out must equal the strips of `tiffcp -c none` of the same file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "decoder_feed.hpp"
#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"
#include "strip_fixture.hpp"
#include "tests/support/support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes zlib_stream(const Bytes& data) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(n);
    return out;
}

struct Inflated {
    Bytes bytes;
    int16_t result = 99;
    std::vector<std::string> messages;
};

// Inflates one strip of `rows` rows of row_bytes bytes into an exactly
// sized strip image (preset to 0xEE).
Inflated inflate_strip(const Bytes& stream, uint32_t row_bytes, uint32_t rows) {
    MessageLog log;
    LoadingHandle h(row_bytes, rows, row_bytes, CLASS_G8);
    Inflated out;
    out.bytes = run_decoder(h, stream, row_bytes * rows, decode_deflate_strip, &out.result);
    out.messages = log.messages;
    reset_kit_state();
    return out;
}

TEST(Deflate, AStreamFillsItsStripAndNoMore) {
    const Bytes pixels = test_pixels(3 * 40, 1);
    // The strip's rows exactly; more data than the strip holds; the last
    // strip of an image, shorter than RowsPerStrip.
    Inflated whole = inflate_strip(zlib_stream(pixels), 40, 3);
    EXPECT_EQ(whole.result, 0);
    EXPECT_EQ(whole.bytes, pixels);
    EXPECT_TRUE(whole.messages.empty());

    Bytes more = pixels;
    more.insert(more.end(), 500, 0x33);
    Inflated cut = inflate_strip(zlib_stream(more), 40, 3);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.bytes, pixels);
}

TEST(Deflate, DamagedAndShortStreamsEndTheStripWithAMessage) {
    const Bytes pixels = test_pixels(4 * 50, 2);
    const Bytes good = zlib_stream(pixels);
    struct Case {
        const char* name;
        Bytes stream;
        const char* message;  // the start of the message
    };
    Bytes bad_header = good;
    bad_header[1] ^= 0x01;  // the header is no longer a multiple of 31
    Bytes bad_block = good;
    bad_block[2] |= 0x06;  // block type 3, reserved
    Bytes bad_checksum = zlib_stream(Bytes(pixels.begin(), pixels.end() - 1));
    // clang-format off
    const Case cases[] = {
        {"header", bad_header, "Deflateﾃﾞｰﾀに誤りがあります( strip 0 : incorrect header check )"},
        {"block type", bad_block, "Deflateﾃﾞｰﾀに誤りがあります( strip 0 : invalid block type )"},
        {"stream ends a byte short of the strip", bad_checksum, "Deflateﾃﾞｰﾀが途中で終わっています( strip 0 )"},
        {"empty", Bytes{}, "Deflateﾃﾞｰﾀが途中で終わっています( strip 0 )"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inflated out = inflate_strip(c.stream, 50, 4);
        EXPECT_EQ(out.result, -1);
        ASSERT_EQ(out.messages.size(), 1u);
        EXPECT_EQ(out.messages[0], c.message);
    }
}

TEST(Deflate, EveryCutOfAStreamEndsWithAMessage) {
    const Bytes pixels = test_pixels(6 * 33, 3);
    const Bytes good = zlib_stream(pixels);
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        Inflated out = inflate_strip(Bytes(good.begin(), good.begin() + static_cast<long>(n)), 33, 6);
        // The checksum is not needed for the rows: a stream cut in its last
        // four bytes still fills the strip.
        if (n >= good.size() - 4) {
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.bytes, pixels);
        } else {
            EXPECT_EQ(out.result, -1);
            EXPECT_EQ(out.messages.size(), 1u);
        }
    }
}

// --- the predictors undone in a row ------------------------------------------

TEST(RowPredictor, WorkedRows) {
    struct Case {
        const char* name;
        uint16_t predictor, bits, samples, width, order;
        Bytes stored, expected;
    };
    // clang-format off
    const Case cases[] = {
        {"16-bit little-endian, wrapping", 2, 16, 1, 3, ORDER_II, {0xFF, 0xFF, 0x02, 0x00, 0x01, 0x01},
         {0xFF, 0xFF, 0x01, 0x00, 0x02, 0x01}},
        {"16-bit big-endian, two samples", 2, 16, 2, 2, ORDER_MM, {0x01, 0x00, 0x00, 0x05, 0x00, 0xFF, 0x00, 0x01},
         {0x01, 0x00, 0x00, 0x05, 0x01, 0xFF, 0x00, 0x06}},
        {"16-bit big-endian RGB, the last pixel cut short by the row", 2, 16, 3, 2, ORDER_MM,
         {0, 1, 0, 2, 0xFF, 0xFF, 0, 0x10, 0, 1}, {0, 1, 0, 2, 0xFF, 0xFF, 0, 0x11, 0, 3}},
        {"16-bit little-endian, five samples", 2, 16, 5, 2, ORDER_II,
         {1, 0, 2, 0, 3, 0, 4, 0, 0xFF, 0xFF, 1, 0, 1, 0, 1, 0, 1, 0, 2, 0},
         {1, 0, 2, 0, 3, 0, 4, 0, 0xFF, 0xFF, 2, 0, 3, 0, 4, 0, 5, 0, 1, 0}},
        {"32-bit big-endian, four samples, wrapping", 2, 32, 4, 2, ORDER_MM,
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 2, 0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0x80, 0, 0, 0},
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 2, 0x80, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0}},
        {"32-bit little-endian", 2, 32, 1, 2, ORDER_II, {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0},
         {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0}},
        {"12-bit packed", 2, 12, 1, 3, ORDER_II, {0x80, 0x00, 0x10, 0xFF, 0xF0}, {0x80, 0x08, 0x10, 0x80, 0xF0}},
        // Two 32-bit samples 1.0f (3F800000) and 2.0f (40000000): the byte
        // planes 3F 40 | 80 00 | 00 00 | 00 00, each byte a difference from
        // the one before it.
        {"floating point, little-endian", 3, 32, 1, 2, ORDER_II,
         {0x3F, 0x01, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40}},
        // The same planes in a big-endian file: the most significant first
        // there too, the samples put back in the file's order.
        {"floating point, big-endian", 3, 32, 1, 2, ORDER_MM, {0x3F, 0x01, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00},
         {0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}},
        // Two 64-bit samples 1.0 (3FF0...) and -2.0 (C000...), two a pixel:
        // the first plane 3F C0, the second F0 00, the rest zeros, each
        // byte a difference from the byte two places before it.
        {"floating point, 64-bit big-endian", 3, 64, 2, 1, ORDER_MM,
         {0x3F, 0xC0, 0xB1, 0x40, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0, 0, 0, 0, 0, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffFile file;
        file.strips = std::make_unique<StripState>();
        file.strips->bytes_per_row = static_cast<uint32_t>(c.stored.size());
        file.row_predictor = c.predictor;
        file.bits_per_sample = c.bits;
        file.samples_per_pixel = c.samples;
        file.image_width = c.width;
        file.byte_order = c.order;
        strip_layer().predictor_row = std::make_unique<uint8_t[]>(c.stored.size());
        strip_layer().predictor_row_size = static_cast<uint32_t>(c.stored.size());
        Bytes row = c.stored;
        undo_row_predictor(file, row.data());
        EXPECT_EQ(row, c.expected);
        reset_kit_state();
    }
}

// Rows long enough for the predictor to be undone several samples a step,
// of 1 to 5 samples a pixel in both byte orders and a few widths (a step
// ending inside a pixel, a row ending inside a step), against a plain sum.
TEST(RowPredictor, LongRowsOfSixteenBitSamples) {
    for (uint16_t order : {ORDER_II, ORDER_MM}) {
        for (uint16_t samples = 1; samples <= 5; ++samples) {
            for (uint16_t width : {3, 8, 13, 40}) {
                SCOPED_TRACE(testing::Message() << order << " " << samples << " " << width);
                const uint32_t n = uint32_t{width} * samples;
                Bytes stored(size_t{n} * 2);
                for (size_t i = 0; i < stored.size(); ++i)
                    stored[i] = static_cast<uint8_t>(i * 37 + samples * 11);
                Bytes expected = stored;
                auto get = [&](const Bytes& b, size_t i) {
                    return order == ORDER_MM ? (b[2 * i] << 8 | b[2 * i + 1])
                                             : (b[2 * i + 1] << 8 | b[2 * i]);
                };
                for (size_t i = samples; i < n; ++i) {
                    const uint16_t v = static_cast<uint16_t>(get(expected, i) + get(expected, i - samples));
                    expected[2 * i + (order == ORDER_MM ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
                    expected[2 * i + (order == ORDER_MM ? 1 : 0)] = static_cast<uint8_t>(v);
                }
                TiffFile file;
                file.strips = std::make_unique<StripState>();
                file.strips->bytes_per_row = static_cast<uint32_t>(stored.size());
                file.row_predictor = 2;
                file.bits_per_sample = 16;
                file.samples_per_pixel = samples;
                file.image_width = width;
                file.byte_order = order;
                Bytes row = stored;
                undo_row_predictor(file, row.data());
                EXPECT_EQ(row, expected);
                reset_kit_state();
            }
        }
    }
}

// --- files ---------------------------------------------------------------------

void write_sources(const TempDir& dir) {
    const std::string script = R"(
import random, sys
from PIL import Image
d = sys.argv[1]
random.seed(7)
w, h = 83, 57
grey = Image.new('L', (w, h))
grey.putdata([(x * 3 + y * 5 + random.randrange(9)) % 256 for y in range(h) for x in range(w)])
grey.save(d + '/grey.tif')
rgb = Image.new('RGB', (w, h))
rgb.putdata([((x * 4) % 256, (y * 4) % 256, (x * y + random.randrange(5)) % 256) for y in range(h) for x in range(w)])
rgb.save(d + '/rgb.tif')
rgb.save(d + '/pil-8.tif', compression='tiff_adobe_deflate')
# The same file numbered 32946, as older writers number Deflate.
data = bytearray(open(d + '/pil-8.tif', 'rb').read())
order = '<' if data[:2] == b'II' else '>'
import struct
ifd = struct.unpack(order + 'I', data[4:8])[0]
for i in range(struct.unpack(order + 'H', data[ifd:ifd + 2])[0]):
    e = ifd + 2 + 12 * i
    if struct.unpack(order + 'H', data[e:e + 2])[0] == 259:
        data[e + 8:e + 10] = struct.pack(order + 'H', 32946)
open(d + '/pil-32946.tif', 'wb').write(data)
rgba = Image.new('RGBA', (w, h))
rgba.putdata([((x * 4) % 256, (y * 4) % 256, (x + y) % 256, (x * 9) % 256) for y in range(h) for x in range(w)])
rgba.save(d + '/rgba.tif')
noise = Image.new('RGB', (160, 150))
noise.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for i in range(160 * 150)])
noise.save(d + '/noise.tif')
)";
    write_text(dir.file("make.py"), script);
    const CommandResult r =
        run_shell("cd " + dir.path() + " && /usr/bin/python3 make.py . && " +
                  "convert rgb.tif -depth 16 rgb16.tif && convert noise.tif -depth 16 noise16.tif"
                  // (ImageMagick writes floats only with a predictor it knows)
                  " && convert rgb.tif -depth 32 -define quantum:format=floating-point"
                  "    -compress zip -define tiff:predictor=3 im-float.tif"
                  " && tiffcp -c none im-float.tif float.tif"
                  " && convert noise.tif -depth 32 -define quantum:format=floating-point"
                  "    -compress zip -define tiff:predictor=3 t.tif && tiffcp -c none t.tif noisef.tif");
    ASSERT_EQ(r.status, 0) << r.err;
}

// Undoes 8-bit differencing, which the row converters do for the kit.
void undo_8bit_differencing(Bytes& data, uint32_t row_bytes, uint32_t samples) {
    for (size_t row = 0; row + row_bytes <= data.size(); row += row_bytes)
        for (size_t i = samples; i < row_bytes; ++i)
            data[row + i] = static_cast<uint8_t>(data[row + i] + data[row + i - samples]);
}

TEST(DeflateFiles, RowsAreTheUncompressedStrips) {
    require_tool("tiffcp");
    require_tool("convert");
    TempDir dir;
    TempDirectory temp(dir.path());
    write_sources(dir);
    struct Recipe {
        const char* name;
        std::string command;  // makes out.tif from the sources in the directory
        int16_t strict;       // samples above 8 bits are classified leniently
        uint16_t compression, row_predictor;
        // clang-format off
    } recipes[] = {
        {"grey, strips of 7 rows", "tiffcp -c zip -r 7 grey.tif out.tif", 1, 8, 0},
        {"RGB, differencing", "tiffcp -c zip:2 rgb.tif out.tif", 1, 8, 0},
        {"RGBA, differencing, big-endian", "tiffcp -B -c zip:2 -r 5 rgba.tif out.tif", 1, 8, 0},
        {"RGB, FillOrder 2", "tiffcp -f lsb2msb -c zip -r 9 rgb.tif out.tif", 1, 8, 0},
        {"ImageMagick RGB", "convert rgb.tif -compress Zip out.tif", 1, 8, 0},
        {"Pillow, Compression 8", "cp pil-8.tif out.tif", 1, 8, 0},
        {"Pillow, Compression 32946", "cp pil-32946.tif out.tif", 1, 32946, 0},
        {"one strip above 65535 bytes", "tiffcp -c zip -r 150 noise.tif out.tif", 1, 8, 0},
        {"16-bit RGB, differencing", "tiffcp -c zip:2 -r 8 rgb16.tif out.tif", 0, 8, 2},
        {"16-bit RGB, differencing, big-endian", "tiffcp -B -c zip:2 -r 8 rgb16.tif out.tif", 0, 8, 2},
        {"16-bit RGB, differencing, one strip read back", "tiffcp -c zip:2 -r 150 noise16.tif out.tif", 0, 8, 2},
        {"16-bit RGB, LZW differencing", "tiffcp -c lzw:2 -r 8 rgb16.tif out.tif", 0, 5, 2},
        {"ImageMagick float RGB, floating point", "cp im-float.tif out.tif", 0, 8, 3},
        {"float RGB, floating point", "tiffcp -c zip:3 -r 8 float.tif out.tif", 0, 8, 3},
        // (tiffcp -B -c zip:3 lays the planes out in an order libtiff does
        // not read back.)
        {"float RGB, floating point, big-endian",
         "tiffcp -B -c none -r 8 float.tif be.tif && " FLOAT_PREDICTOR_COMMAND " be.tif out.tif", 0, 8, 3},
        {"float RGB, floating point, one strip read back", "tiffcp -c zip:3 -r 150 noisef.tif out.tif", 0, 8, 3},
        {"float RGB, LZW floating point", "tiffcp -c lzw:3 -r 8 float.tif out.tif", 0, 5, 3},
    };
    // clang-format on
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.name);
        // The reference in the file's byte order, which the rows keep.
        const CommandResult made = run_shell(
            "cd " + dir.path() + " && rm -f out.tif ref.tif && " + r.command +
            " && tiffcp -c none -f msb2lsb $(head -c 2 out.tif | grep -q MM && echo -B) out.tif ref.tif");
        ASSERT_EQ(made.status, 0) << made.err;
        const StripFile ref = read_strip_file(dir.file("ref.tif"));
        Bytes expected;
        for (const Bytes& s : ref.strips) expected.insert(expected.end(), s.begin(), s.end());

        TiffFile* file = open_tiff(dir.file("out.tif").c_str(), OPEN_READ);
        ASSERT_NE(file, nullptr);
        ASSERT_GT(classify_image(*file, r.strict), 0);
        // As the strict classification does, which reads no compressed
        // strip straight from the file.
        file->strips->single_strip = 0;
        EXPECT_EQ(file->compression, r.compression);
        EXPECT_EQ(file->row_predictor, r.row_predictor);
        ImageRows rows = read_image_rows(*file, dir.path());
        ASSERT_TRUE(rows.ok);
        if (std::string(r.name).find("one strip") != std::string::npos) {
            EXPECT_EQ(rows.mode, ReadMode::temporary_file);
            EXPECT_TRUE(strip_layer().chunked_input);
        }
        if (file->predictor_flag)
            undo_8bit_differencing(rows.bytes, file->strips->bytes_per_row, ref.samples);
        close_tiff(file);
        expected.resize(std::min(expected.size(), rows.bytes.size()));
        EXPECT_EQ(rows.bytes, expected);
        EXPECT_TRUE(strip_files_in(dir.path()).empty());
    }
    reset_kit_state();
}

}  // namespace
