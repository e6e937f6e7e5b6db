// The JPEG decoder through the kit: files written by libtiff's tiffcp,
// ImageMagick and Pillow, whose rows as the kit hands them out must equal
// what libtiff makes of them through the same JPEG library (`tiffcp -c
// none`, which turns YCbCr into RGB); and damaged files, each ending its
// strip with its message.
#include <gtest/gtest.h>

#include "decoder_feed.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"
#include "strip_fixture.hpp"
#include "tests/support/support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The seed is fixed, so every run compares the same pixels. 83 by 57 is no multiple of 8 or 16,
// which leaves the right and bottom JPEG blocks partly filled. The noise image hardly compresses
// and so gives a large strip. The sources cover one, three and four components.
void write_sources(const TempDir& dir) {
    const std::string script = R"(
import random, sys
from PIL import Image
d = sys.argv[1]
random.seed(11)
w, h = 83, 57
rgb = Image.new('RGB', (w, h))
rgb.putdata([((x * 4) % 256, (y * 4) % 256, (x * y + random.randrange(5)) % 256) for y in range(h) for x in range(w)])
rgb.save(d + '/rgb.tif')
rgb.save(d + '/pil.tif', compression='jpeg')
rgb.convert('L').save(d + '/grey.tif')
rgb.convert('CMYK').save(d + '/cmyk.tif')
noise = Image.new('RGB', (160, 150))
noise.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for i in range(160 * 150)])
noise.save(d + '/noise.tif')
)";
    write_text(dir.file("make.py"), script);
    const CommandResult r = run_shell("cd " + dir.path() + " && /usr/bin/python3 make.py .");
    ASSERT_EQ(r.status, 0) << r.err;
}

struct Read {
    ImageRows rows;
    std::vector<std::string> messages;
};

// The log is set up before the read so that it sees the messages, which are copied out before it
// goes away.
Read read_jpeg_file(const std::string& path, const std::string& temp_dir) {
    MessageLog log;
    Read out;
    out.rows = read_tiff_rows(path, temp_dir);
    out.messages = log.messages;
    return out;
}

// Each recipe makes out.tif, and libtiff then decodes that same file into ref.tif. Both sides
// start from identical JPEG data, so the lossy step cancels out and the rows can be compared byte
// for byte.
TEST(JpegFiles, RowsAreWhatLibtiffDecodes) {
    require_tool("tiffcp");
    require_tool("convert");
    TempDir dir;
    TempDirectory temp(dir.path());
    write_sources(dir);
    struct Recipe {
        const char* name;
        std::string command;  // makes out.tif from the sources in the directory
        // clang-format off
    } recipes[] = {
        {"YCbCr 2 x 2, strips of 16 rows", "tiffcp -c jpeg -r 16 rgb.tif out.tif"},
        {"YCbCr 2 x 2, one strip", "tiffcp -c jpeg -r 64 rgb.tif out.tif"},
        {"YCbCr, big-endian", "tiffcp -B -c jpeg -r 32 rgb.tif out.tif"},
        {"RGB", "tiffcp -c jpeg:r -r 8 rgb.tif out.tif"},
        {"grey", "tiffcp -c jpeg -r 24 grey.tif out.tif"},
        {"CMYK", "tiffcp -c jpeg -r 16 cmyk.tif out.tif"},
        {"Pillow", "cp pil.tif out.tif"},
        {"ImageMagick", "convert rgb.tif -compress JPEG out.tif"},
        {"one strip above 65535 bytes", "tiffcp -c jpeg:95 -r 160 noise.tif out.tif"},
    };
    // clang-format on
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.name);
        // The old files are removed first, so a recipe that writes nothing cannot be judged by the
        // output of the one before it.
        const CommandResult made = run_shell("cd " + dir.path() + " && rm -f out.tif ref.tif && " +
                                             r.command + " && tiffcp -c none out.tif ref.tif");
        ASSERT_EQ(made.status, 0) << made.err;
        const StripFile jpeg = read_strip_file(dir.file("out.tif"));
        // Compression 7 shows that the tool really wrote JPEG; otherwise the comparison would test
        // another decoder.
        ASSERT_EQ(jpeg.compression, 7u);
        const StripFile ref = read_strip_file(dir.file("ref.tif"));
        Bytes expected;
        // The reference may be divided into strips differently, so its strips are joined and
        // compared as one run of rows.
        for (const Bytes& s : ref.strips) expected.insert(expected.end(), s.begin(), s.end());

        Read got = read_jpeg_file(dir.file("out.tif"), dir.path());
        ASSERT_TRUE(got.rows.ok);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(got.messages.empty()) << got.messages.front();
        // The longer phrase matches just the noise recipe, not "YCbCr 2 x 2, one strip". Its rows
        // come to 160 * 150 * 3 = 72000 bytes. The stored size is checked too, as the chunked
        // input expected below depends on a large strip.
        if (std::string(r.name).find("one strip above") != std::string::npos) {
            EXPECT_GT(jpeg.strips[0].size(), 21504u);
            EXPECT_EQ(got.rows.mode, ReadMode::temporary_file);
            EXPECT_TRUE(strip_layer().chunked_input);
        }
        EXPECT_EQ(got.rows.bytes, expected);
        EXPECT_TRUE(strip_files_in(dir.path()).empty());
    }
    // The state is reset only here because the checks in the loop still look at strip_layer()
    // after a read.
    reset_kit_state();
}

// --- damaged files ------------------------------------------------------------

uint32_t get16(const Bytes& b, size_t at) { return b.at(at) | (uint32_t{b.at(at + 1)} << 8); }
// Built from two little-endian halves; at() throws on an offset outside the file instead of
// reading there.
uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | (get16(b, at + 2) << 16); }
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// The directory entry of a tag in a little-endian file.
size_t entry_of(const Bytes& b, uint16_t tag) {
    const uint32_t ifd = get32(b, 4);
    for (uint32_t i = 0; i < get16(b, ifd); ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (get16(b, e) == tag) return e;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

TEST(JpegFiles, DamagedStripsEndWithAMessage) {
    require_tool("tiffcp");
    TempDir dir;
    TempDirectory temp(dir.path());
    write_sources(dir);
    const CommandResult made = run_shell("cd " + dir.path() + " && tiffcp -c jpeg -r 16 rgb.tif good.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    const Bytes good = read_file(dir.file("good.tif"));
    const size_t offsets = entry_of(good, 273), counts = entry_of(good, 279);
    ASSERT_EQ(get32(good, offsets + 4), 4u);  // four strips, their values elsewhere
    const size_t first_offset = get32(good, offsets + 8), first_count = get32(good, counts + 8);
    const bool short_counts = get16(good, counts + 2) == 3;

    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    std::vector<Case> cases;
    {
        Bytes b = good;  // strip 0 given half its bytes
        if (short_counts) {
            const uint32_t half = get16(good, first_count) / 2;
            b.at(first_count) = static_cast<uint8_t>(half);
            b.at(first_count + 1) = static_cast<uint8_t>(half >> 8);
        } else {
            put32(b, first_count, get32(good, first_count) / 2);
        }
        cases.push_back({"cut", b, "JPEGﾃﾞｰﾀが途中で終わっています( strip 0 )"});
    }
    {
        Bytes b = good;  // strip 0 does not begin with SOI
        b.at(get32(good, first_offset)) = 0x00;
        cases.push_back(
            {"no SOI", b, "JPEGﾃﾞｰﾀに誤りがあります( strip 0 : Not a JPEG file: starts with 0x00 0xd8 )"});
    }
    {
        Bytes b = good;  // the tables are gone: the tag is renumbered to one nobody knows
        b.at(entry_of(good, 347)) = 0xE9;
        b.at(entry_of(good, 347) + 1) = 0xFD;
        cases.push_back({"no tables", b, "JPEGﾃﾞｰﾀに誤りがあります( strip 0 : "});
    }
    {
        Bytes b = good;  // the image claims fewer columns than the stream has
        b.at(entry_of(good, 256) + 8) = 82;
        cases.push_back({"width", b, "JPEGﾃﾞｰﾀの大きさか色の構成が画像と合いません( strip 0 )"});
    }
    {
        Bytes b = good;  // grey, but the stream has three components
        b.at(entry_of(good, 262) + 8) = 1;
        b.at(entry_of(good, 277) + 8) = 1;
        cases.push_back({"components", b, "JPEGﾃﾞｰﾀの大きさか色の構成が画像と合いません( strip 0 )"});
    }
    {
        Bytes b = good;  // RGB with an alpha, but the stream has three components
        b.at(entry_of(good, 262) + 8) = 2;
        b.at(entry_of(good, 277) + 8) = 4;
        cases.push_back(
            {"components for an alpha", b, "JPEGﾃﾞｰﾀの大きさか色の構成が画像と合いません( strip 0 )"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("bad.tif"), c.bytes);
        Read got = read_jpeg_file(dir.file("bad.tif"), dir.path());
        EXPECT_FALSE(got.rows.ok);
        ASSERT_EQ(got.messages.size(), 1u);
        EXPECT_EQ(got.messages[0].rfind(c.message, 0), 0u) << got.messages[0];
        EXPECT_TRUE(strip_files_in(dir.path()).empty());
    }
    reset_kit_state();
}

}  // namespace
