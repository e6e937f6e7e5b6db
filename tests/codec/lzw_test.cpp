// The LZW decoder: worked code streams, damaged streams, and files written by
// libtiff's tiffcp and by ImageMagick compared with what libtiff decodes.
#include "kit/codec/lzw.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "decoder_feed.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "tests/support/support.hpp"

namespace {

// Checks the LZW decoder at three levels: lists of codes packed into bytes and run through the
// whole strip decoder, the decoder's own steps called by hand on an LzwDecoder, and strips taken
// from TIFF files. Codes below 256 stand for single bytes, so with Clear and EOI at 256 and 257
// the first string defined after a Clear is entry 258, the number the worked streams count from.
// The string table belongs to the shared codec state, so kit state is reset and the table
// allocated before any decoding. Output buffers start as 0xEE, which lets a test tell written
// bytes from untouched ones.
constexpr uint16_t CLEAR = 256, EOI = 257;

class LzwTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_kit_state();
        // A fatal failure here keeps the test body from running without a table.
        ASSERT_EQ(lzw_alloc_table(), 0);
    }
    void TearDown() override { reset_kit_state(); }

    // Decodes stored bytes into a buffer of out_size bytes.
    std::vector<uint8_t> decode(const std::vector<uint8_t>& stored, uint32_t out_size, int16_t* result) {
        LoadingHandle h(out_size, 1, out_size, CLASS_G8);
        return run_decoder(h, stored, out_size, lzw_decode_strip, result);
    }
    // Decodes and keeps only the bytes written (the buffer is preset to 0xEE
    // and the decoded data of these tests holds no 0xEE).
    std::vector<uint8_t> decode_codes(const std::vector<uint16_t>& codes, int16_t* result) {
        std::vector<uint8_t> out = decode(pack_lzw_codes(codes), 8192, result);
        while (!out.empty() && out.back() == 0xEE) out.pop_back();
        return out;
    }
};

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// In ABAB, reading B after A defines 258 as "AB", which the next code writes. In the second case
// 258 is read while it is still the next free entry: it then means the previous string plus that
// string's own first byte, "AA", and with the A before it the output is AAA.
TEST_F(LzwTest, WorkedCodeStreams) {
    struct Case {
        const char* name;
        std::vector<uint16_t> codes;
        std::string expected;
        // clang-format off
    } cases[] = {
        {"ABAB", {CLEAR, 'A', 'B', 258, EOI}, "ABAB"},
        {"code defining itself", {CLEAR, 'A', 258, EOI}, "AAA"},
        {"no leading Clear", {'A', 'B', 258, EOI}, "ABAB"},
        {"Clear twice", {CLEAR, CLEAR, 'A', 'B', 258, EOI}, "ABAB"},
        {"Clear mid-strip", {CLEAR, 'A', 'B', CLEAR, 'C', 'D', 258, EOI}, "ABCDCD"},
        {"only EOI", {CLEAR, EOI}, ""},
        {"data after EOI is ignored", {CLEAR, 'A', EOI, 'B', 'C'}, "A"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // 99 is neither result the decoder is expected to give, 0 or -1, so a result that was not
        // stored shows up.
        int16_t result = 99;
        EXPECT_EQ(decode_codes(c.codes, &result), bytes_of(c.expected)) << c.name;
        EXPECT_EQ(result, 0) << c.name;
    }
}

// The traced decoder builds its strings in the kit's table (the other one
// keeps a table of its own).
TEST_F(LzwTest, EntriesHoldPrefixLastAndFirstByte) {
    int16_t result;
    set_kit_trace(1);
    testing::internal::CaptureStdout();
    decode_codes({CLEAR, 'A', 'B', 258, EOI}, &result);
    testing::internal::GetCapturedStdout();
    set_kit_trace(0);
    // The table outlives the decoding call, so its entries can be read here. B after A made 258.
    // Code 258 after B then made 259 from prefix B and the first byte of "AB", which is A. EOI
    // adds nothing.
    const LzwString* t = codec_state().lzw_table.get();
    EXPECT_EQ(t[258].prefix_code, 'A');
    EXPECT_EQ(t[258].color_ix, 'B');
    EXPECT_EQ(t[258].first, 'A');
    EXPECT_EQ(t[259].prefix_code, 'B');
    EXPECT_EQ(t[259].color_ix, 'A');
    EXPECT_EQ(t[259].first, 'B');
}

// After entry 510 the codes are 10 bits wide; Clear brings back 9 bits.
TEST_F(LzwTest, WidthGrowsOneCodeEarlyAndClearResetsIt) {
    std::vector<uint16_t> codes{CLEAR};
    std::string expected;
    // The first root after a Clear has no string before it and defines nothing, so 254 roots
    // define 253 entries, 258 to 510.
    for (int i = 0; i < 254; ++i) {  // the 254th code defines entry 510
        codes.push_back(static_cast<uint16_t>('a' + i % 26));
        expected += static_cast<char>('a' + i % 26);
    }
    // 'X' defines entry 511 as the last root and X; Clear is read with 10
    // bits, the codes after it with 9 again.
    codes.insert(codes.end(), {'X', 511, CLEAR, 'Y', 'Z', 258, EOI});
    // The last root is 't' (253 % 26 = 19), so X defines 511 as "tX" and this part reads "XtX".
    // After the Clear, 258 is free again and becomes "YZ".
    expected += std::string("X") + expected.back() + "X" + "YZYZ";
    int16_t result;
    EXPECT_EQ(decode_codes(codes, &result), bytes_of(expected));
    EXPECT_EQ(result, 0);

    // Read with 9 bits, the code after entry 510 would come out wrong.
    LzwDecoder d;
    std::vector<uint8_t> stored = pack_lzw_codes(codes);
    StripIo io;
    io.in_cursor = stored.data();
    io.in_end = stored.data() + stored.size();
    // From here the test does the decoding loop itself, to look at the decoder's state between two
    // codes. The table must be reset before the first code is read, since that sets the width and
    // the next free entry.
    lzw_start(d, codec_state().lzw_table.get(), io);
    lzw_reset_table(d);
    // These 255 reads are the Clear and the 254 roots. Index 0 is the Clear and index 1 the first
    // root, so adding starts at index 2. A root is its own first byte, so the code can be passed
    // as the byte to append.
    for (int i = 0; i < 255; ++i) {
        const uint16_t code = get_code(d);
        if (i >= 2) lzw_add_string(d, codes[i - 1], code);
    }
    EXPECT_EQ(d.next_free, 511);
    EXPECT_EQ(d.width, 10);
    EXPECT_EQ(get_code(d), 'X');
}

// Data long enough to grow strings of hundreds of bytes and to fill the
// table between Clears comes back exactly.
TEST_F(LzwTest, RepeatedAndNoisyDataRoundTrip) {
    std::mt19937 rng(7);
    std::vector<uint8_t> pattern(301);
    for (uint8_t& b : pattern) b = static_cast<uint8_t>(rng() % 200);
    std::vector<uint8_t> repeated;
    for (int i = 0; i < 330; ++i) repeated.insert(repeated.end(), pattern.begin(), pattern.end());
    std::vector<uint8_t> noise(60000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());

    for (const std::vector<uint8_t>* data : {&repeated, &noise}) {
        const std::vector<uint16_t> codes = lzw_encode(*data);
        const uint32_t size = static_cast<uint32_t>(data->size());
        int16_t result = 99;
        LoadingHandle h(size, 1, size, CLASS_G8);
        std::vector<uint8_t> out =
            run_decoder(h, pack_lzw_codes(codes), size + 16, lzw_decode_strip, &result);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(std::equal(data->begin(), data->end(), out.begin()));
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + size, out.end()), std::vector<uint8_t>(16, 0xEE));
    }
}

// A chain of 300 prefixes is written as its 301 bytes, first byte first.
TEST_F(LzwTest, LongChainIsWrittenInOrder) {
    LzwDecoder d;
    StripIo io;
    lzw_start(d, codec_state().lzw_table.get(), io);
    lzw_reset_table(d);
    std::vector<uint8_t> expected{3};
    uint16_t last = 3;
    // Each round appends one byte to the string of the round before. Bytes stay in 0 to 250, so
    // each is a valid root. The first entry is 258, holding 3 and 37, and the last is 557.
    for (int k = 1; k <= 300; ++k) {
        const uint16_t byte = static_cast<uint16_t>((k * 37) % 251);
        expected.push_back(static_cast<uint8_t>(byte));
        lzw_add_string(d, last, byte);
        last = static_cast<uint16_t>(d.next_free - 1);
    }
    std::vector<uint8_t> out(320, 0xEE);
    set_memory_sink(io, out.data(), 301);
    // An entry links only to its prefix, so the walk from the last entry meets the bytes in
    // reverse and the decoder has to turn them round.
    lzw_put_string(d, last);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 301), expected);
    EXPECT_EQ(out[301], 0xEE);
}

TEST_F(LzwTest, ACodeAboveTheNextFreeEntryEndsTheStrip) {
    int16_t result = 99;
    // After A and B the next free entry is 259. That code would still be valid as one defining
    // itself, but 260 is one too high. What was decoded before it is kept.
    EXPECT_EQ(decode_codes({CLEAR, 'A', 'B', 260, 'C', EOI}, &result), bytes_of("AB"));
    EXPECT_EQ(result, -1);
    // Here 258 is the next free entry, but right after a Clear there is no previous string to
    // build it from.
    EXPECT_EQ(decode_codes({CLEAR, 258, 'A', EOI}, &result), bytes_of(""));
    EXPECT_EQ(result, -1);
    // A stale entry of an earlier strip is not used either.
    decode_codes({CLEAR, 'A', 'B', 'C', 'D', EOI}, &result);  // defines 258..260
    // The new strip has defined nothing yet when 260 arrives, though the table memory may still
    // hold the "CD" of the strip before.
    EXPECT_EQ(decode_codes({CLEAR, 'A', 260, EOI}, &result), bytes_of("A"));
    EXPECT_EQ(result, -1);
}

// Every prefix of a stream without its EOI ends quietly with a prefix of the
// full output, never reading past the bytes given.
TEST_F(LzwTest, TruncatedStreamsEndWithWhatWasDecoded) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 600; ++i) data.push_back(static_cast<uint8_t>((i * 7) % 23 + 'a'));
    std::vector<uint16_t> codes = lzw_encode(data);
    const std::vector<uint8_t> stored = pack_lzw_codes(codes);
    for (size_t n = 0; n < stored.size(); ++n) {
        // The loop starts with empty input and stops one byte short of the whole stream, so each
        // round has a real cut. Running out of input counts as a normal end, result 0.
        std::vector<uint8_t> prefix(stored.begin(), stored.begin() + n);
        int16_t result = 99;
        std::vector<uint8_t> out = decode(prefix, 600, &result);
        EXPECT_EQ(result, 0) << n;
        // The data lies between 'a' and 'w', so the first 0xEE marks where writing stopped.
        size_t produced = 0;
        while (produced < out.size() && out[produced] != 0xEE) ++produced;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + produced, data.begin())) << n;
        if (n == stored.size() - 1) {
            // Codes are at least 9 bits wide, so one missing byte touches at most two of them, and
            // nearly the whole 600 bytes must be there.
            EXPECT_GE(produced, 590u);
        }
    }
}

TEST_F(LzwTest, TraceLines) {
    set_kit_trace(1);
    testing::internal::CaptureStdout();
    int16_t result;
    decode_codes({CLEAR, 'A', 'B', 258, EOI}, &result);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    set_kit_trace(0);
    // The table is re-initialized once, on entry, and the leading Clear prints no second such
    // line. Code 65 has no "Add" line because it is the first after the Clear.
    EXPECT_EQ(out,
              "Enter LZW decompress routine\n"
              "Enter re-initializing table\n\tfrom entry 258 to 258\n"
              "get_code = 256 ( 0x100 )\n"
              "Clear Code is found\n"
              "get_code = 65 ( 0x41 )\n"
              "get_code = 66 ( 0x42 )\n"
              "Add: prefix_code=65, color_ix=66, for LzwString entry = 258\n"
              "get_code = 258 ( 0x102 )\n"
              "Add: prefix_code=66, color_ix=65, for LzwString entry = 259\n"
              "get_code = 257 ( 0x101 )\n"
              "Exit LZW decompress routine\n");
}

// ---------------------------------------------------------------------------
// Files made by the outside tools.

// Writes the source images: uncompressed TIFF files made by PIL.
void write_sources(const TempDir& dir) {
    // The fixed seed gives the same pixels on each run with the same Python. The height of 61 is
    // no multiple of the strip heights 7, 5, 3, 16 and 9 used below, so those files end in a
    // shorter strip.
    const std::string script = R"(
import random, sys
from PIL import Image
d = sys.argv[1]
random.seed(5)
w, h = 97, 61
grey = Image.new('L', (w, h))
grey.putdata([(x * 3 + y * 5 + random.randrange(9)) % 256 for y in range(h) for x in range(w)])
grey.save(d + '/grey.tif')
rgb = Image.new('RGB', (w, h))
rgb.putdata([((x * 4) % 256, (y * 4) % 256, (x * y + random.randrange(5)) % 256) for y in range(h) for x in range(w)])
rgb.save(d + '/rgb.tif')
rgba = Image.new('RGBA', (w, h))
rgba.putdata([((x * 4) % 256, (y * 4) % 256, (x + y) % 256, (x * 9) % 256) for y in range(h) for x in range(w)])
rgba.save(d + '/rgba.tif')
pal = rgb.quantize(200)
pal.save(d + '/palette.tif')
noise = Image.new('RGB', (150, 110))
noise.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for i in range(150 * 110)])
noise.save(d + '/noise.tif')
)";
    write_text(dir.file("make.py"), script);
    const CommandResult r = run_program({"/usr/bin/python3", dir.file("make.py"), dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Undoes horizontal differencing of 8-bit samples, row by row.
void undo_differencing(std::vector<uint8_t>& data, uint32_t width, uint32_t samples) {
    // Each row starts afresh: its first pixel is stored as it is. Later samples add the already
    // restored sample of the same channel one pixel to the left, so the order must be left to
    // right. Sums wrap at 256: a difference of 10 after 250 gives 4.
    const size_t row_bytes = size_t{width} * samples;
    for (size_t row = 0; row + row_bytes <= data.size(); row += row_bytes)
        for (size_t i = samples; i < row_bytes; ++i)
            data[row + i] = static_cast<uint8_t>(data[row + i] + data[row + i - samples]);
}

// The pixels of a whole file, strips joined in order, and the time spent decoding them.
struct Decoded {
    std::vector<uint8_t> bytes;
    double seconds = 0;
};

// Runs our decoder over every strip of an LZW file, undoing the predictor.
Decoded decode_lzw_file(const StripFile& f) {
    Decoded d;
    const uint32_t row_bytes = f.width * f.samples * f.bits / 8;
    for (size_t s = 0; s < f.strips.size(); ++s) {
        const uint32_t rows =
            std::min(f.rows_per_strip, f.length - static_cast<uint32_t>(s) * f.rows_per_strip);
        LoadingHandle h(f.width, f.rows_per_strip, row_bytes);
        int16_t result = 99;
        const auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> out = run_decoder(h, f.strips[s], rows * row_bytes, lzw_decode_strip, &result);
        d.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(result, 0) << "strip " << s;
        d.bytes.insert(d.bytes.end(), out.begin(), out.end());
    }
    if (f.predictor == 2) undo_differencing(d.bytes, f.width, f.samples);
    return d;
}

// Joining the strips makes the comparison independent of how the reference file is divided.
std::vector<uint8_t> all_strips(const StripFile& f) {
    std::vector<uint8_t> all;
    for (const auto& s : f.strips) all.insert(all.end(), s.begin(), s.end());
    return all;
}

TEST(LzwFiles, DecodeLikeLibtiff) {
    require_tool("tiffcp");
    require_tool("convert");
    TempDir dir;
    write_sources(dir);
    struct Recipe {
        const char* name;
        std::string command;  // makes out.tif from the sources in the directory
        uint32_t predictor;
        // clang-format off
    } recipes[] = {
        {"grey, one strip", "tiffcp -c lzw grey.tif out.tif", 1},
        {"grey, strips of 7 rows", "tiffcp -c lzw -r 7 grey.tif out.tif", 1},
        {"grey, differencing, big-endian", "tiffcp -B -c lzw:2 -r 16 grey.tif out.tif", 2},
        {"palette", "tiffcp -c lzw -r 5 palette.tif out.tif", 1},
        {"RGB", "tiffcp -c lzw -r 3 rgb.tif out.tif", 1},
        {"RGB, differencing", "tiffcp -c lzw:2 rgb.tif out.tif", 2},
        {"RGBA, differencing", "tiffcp -c lzw:2 -r 9 rgba.tif out.tif", 2},
        {"RGBA", "tiffcp -c lzw rgba.tif out.tif", 1},
        {"ImageMagick grey", "convert grey.tif -define tiff:predictor=1 -compress LZW out.tif", 1},
        {"ImageMagick palette", "convert rgb.tif -colors 64 -type Palette -compress LZW out.tif", 1},
        {"ImageMagick grey, its default differencing", "convert grey.tif -compress LZW out.tif", 2},
        {"ImageMagick RGB, differencing", "convert rgb.tif -define tiff:predictor=2 -compress LZW out.tif", 2},
        {"noise, one strip above 65535 bytes", "tiffcp -c lzw -r 200 noise.tif out.tif", 1},
    };
    // clang-format on
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.name);
        // The old files are removed first, so a recipe cannot pass on what the one before it left.
        // The reference is the same file unpacked by tiffcp, which also undoes the predictor.
        const CommandResult made = run_shell("cd " + dir.path() + " && rm -f out.tif ref.tif && " +
                                             r.command + " && tiffcp -c none out.tif ref.tif");
        ASSERT_EQ(made.status, 0) << made.err;
        const StripFile lzw = read_strip_file(dir.file("out.tif"));
        const StripFile ref = read_strip_file(dir.file("ref.tif"));
        ASSERT_EQ(lzw.compression, 5u);
        ASSERT_EQ(lzw.bits, 8u);
        // Confirms that the tool really made the variant the recipe is meant to cover, as
        // decode_lzw_file follows the predictor found in the file.
        EXPECT_EQ(lzw.predictor, r.predictor);
        // The size check is chosen by the text of the recipe's name, so renaming that recipe would
        // turn it off.
        if (std::string(r.name).find("65535") != std::string::npos) {
            ASSERT_EQ(lzw.strips.size(), 1u);
            EXPECT_GT(lzw.strips[0].size(), 65535u);
        }
        // These tests do not use the LzwTest fixture, so each recipe resets the state and
        // allocates the table itself.
        reset_kit_state();
        ASSERT_EQ(lzw_alloc_table(), 0);
        const Decoded ours = decode_lzw_file(lzw);
        EXPECT_EQ(ours.bytes, all_strips(ref));
        if (lzw.strips.size() == 1 && lzw.strips[0].size() > 65535)
            std::printf("[ timing ] LZW: %zu bytes in %.3f ms, %.0f MB/s\n", ours.bytes.size(),
                        ours.seconds * 1e3, ours.bytes.size() / ours.seconds / 1e6);
    }
    reset_kit_state();
}

}  // namespace
