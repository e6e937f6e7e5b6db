// The -i report on real files, its facts checked against what libtiff's
// tiffdump says of the same file.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

// Runs the viewer's -i report on small TIFFs that convert, tiffcp, tiffset or TiffBuilder produce,
// and compares the printed text with strings assembled here. The fixture makes a picture in a
// temporary directory; a test derives a file from it, parses tiffdump's listing of that file into
// a Dump, and takes offsets, sizes and option bits from there instead of hard-coding them. Level 0
// and 1 reports are compared whole or by single lines, level 2 listings by the end of the output.
// Comparison is byte for byte, so column padding and half-width kana in the expected strings
// matter.
const std::string BANNER = "KESTREL Version 1.53 : TIFF image viewer for the 640x400 16-colour screen\n";

// tiffdump's view of a directory: tag number -> the values as printed.
struct Dump {
    // ASCII tags are in here too, cut at white space, so the size of this map is the number of
    // directory entries that printed at least one value. Use text for the wording of a string.
    std::map<int, std::vector<std::string>> tags;
    std::map<int, std::string> text;  // ASCII tags without the \0
    bool big_endian = false;

    bool has(int tag) const { return tags.count(tag) != 0; }
    // Throws std::out_of_range when the tag or index is absent, which gtest reports as a failed
    // test; call has() first for optional tags. std::stol stops at the first non-digit, so a
    // fraction would be cut off.
    long value(int tag, size_t i = 0) const { return std::stol(tags.at(tag).at(i)); }
};

// Keeps the lines shaped like "ImageWidth (256) SHORT (3) 1<40>": the first parenthesis gives tag
// 256 and the angle brackets give the value "40". A failed tiffdump is recorded as a test failure,
// but the function still returns whatever it parsed.
Dump tiffdump(const std::string& path) {
    CommandResult r = run_program({"tiffdump", path});
    EXPECT_EQ(r.status, 0) << r.err;
    Dump dump;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Must come before the filters below, because the byte order stands on the Magic line,
        // which they drop.
        if (line.find("<big-endian>") != std::string::npos) dump.big_endian = true;
        size_t open = line.find(" (");
        size_t close = line.find(") ", open);
        size_t lt = line.find('<');
        if (open == std::string::npos || close == std::string::npos || lt == std::string::npos) continue;
        if (line.rfind("Directory", 0) == 0 || line.rfind("Magic", 0) == 0) continue;
        int tag = std::stoi(line.substr(open + 2, close - open - 2));
        // The last '>' ends the list, so a '>' inside an ASCII value does not cut it short.
        std::string values = line.substr(lt + 1, line.rfind('>') - lt - 1);
        if (line.find(" ASCII ") != std::string::npos) {
            // tiffdump prints the terminator as the two characters backslash and zero. If they are
            // not found, nul is npos and substr keeps the whole value.
            size_t nul = values.find("\\0");
            dump.text[tag] = values.substr(0, nul);
        }
        std::istringstream v(values);
        std::string item;
        while (v >> item) dump.tags[tag].push_back(item);
    }
    return dump;
}

// The attribute has the compiler check arguments against the format string. It sits on a separate
// declaration because GCC does not accept it in this position on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf cuts longer results at 511 bytes without an error. The limit counts bytes, and a
    // kana takes three of them in UTF-8, so keep single lines short and join longer texts with +.
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

class Report : public ::testing::Test {
   protected:
    // gtest builds a new fixture for each test, so files never carry over between tests. The fatal
    // assertion here keeps the test body from running without rgb.ppm, the 40x20 source of the
    // converted files.
    void SetUp() override {
        require_tool("convert");
        require_tool("tiffcp");
        require_tool("tiffset");
        require_tool("tiffdump");
        CommandResult r =
            run_shell("cd " + dir.path() +
                      " && convert -size 40x20 gradient:red-blue -depth 8 -type TrueColor rgb.ppm");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Returns the name as given, relative to the directory, so that it can go straight to
    // report(). The check is EXPECT because ASSERT macros work only in functions returning void;
    // after a failed command the test therefore goes on.
    std::string make(const std::string& name, const std::string& commands) {
        CommandResult r = run_shell("cd " + dir.path() + " && " + commands);
        EXPECT_EQ(r.status, 0) << commands << "\n" << r.err;
        return name;
    }
    // Runs inside the temporary directory with a bare file name, since the report prints the name
    // it was given and level0() expects it without a path.
    CommandResult report(const std::string& level, const std::string& name) {
        return run_kestrel({level, name}, {}, {}, dir.path());
    }
    TempDir dir;
};

// The six lines that open a report at levels 0 and 1, without the banner. The caller passes only
// the word before " Compression", so "Un" yields "Un Compression". The literals must match the
// program's output exactly, spelling included.
std::string level0(const std::string& name, int w, int h, bool big, const std::string& compression,
                   const std::string& cls) {
    return "ORTOLAN Ver: 1.29.01\n" + format("入力ﾌｧｲﾙ名 : %s\n", name.c_str()) +
           format("画像ｻｲｽﾞ   : %d x %d\n", w, h) + "ﾊﾞｲﾄｵｰﾀﾞ   : " + (big ? "Motorora" : "Intel") +
           " format\n" + "圧縮形式   : " + compression + " Compression\n" + "TIFF種別   : " + cls + "\n";
}

TEST_F(Report, LevelZeroOnABigEndianLzwFileIsSixLines) {
    std::string name = make("mm.tif", "convert rgb.ppm -depth 8 t.tif && tiffcp -B -c lzw -r 7 t.tif mm.tif");
    Dump d = tiffdump(dir.file(name));
    ASSERT_TRUE(d.big_endian);
    CommandResult r = report("-i0", name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, BANNER + level0(name, int(d.value(256)), int(d.value(257)), true, "LZW", "Class R"));
    EXPECT_EQ(r.err, "");
}

TEST_F(Report, LevelOneAgreesWithTiffdump) {
    std::string name = make("t.tif",
                            "convert rgb.ppm -depth 8 -type TrueColor -units PixelsPerInch -density 72 "
                            "-set comment 'a comment' t.tif && tiffset -s 305 'Soft ware' t.tif && "
                            "tiffset -s 315 'An Artist' t.tif");
    Dump d = tiffdump(dir.file(name));
    CommandResult r = report("-i", name);
    ASSERT_EQ(r.status, 0) << r.err;
    int entries = static_cast<int>(d.tags.size());
    std::string expected = level0(name, 40, 20, false, "Un", "Class R");
    expected += format("存在TAG数  : %d\n", entries);
    expected += "ｲﾒｰｼﾞ構成  : 点順次\n";
    expected += "ﾋﾞｯﾄ充填   : MSB->LSB\n";
    expected +=
        format("ﾌｧｲﾙﾌﾞﾛｯｸ  : %5u Strip /Image (1 Strip  = %5lu Rows)\n", 1u, (unsigned long)d.value(278));
    expected += format("ﾋﾟｸｾﾙ構成  : %5d Sample/Pixel (1 Sample = %5d Bits)\n", 3, 8);
    expected += "階調限界値 : 256 level\n";
    for (int k = 0; k < 3; ++k)
        expected += format("  標本値(%d): %ld Bits (use value %3ld - %3ld)\n", k, 8L, 0L, 255L);
    expected += "最小値ｲﾒｰｼﾞ: Black\n";
    expected += "解像度 X   :  72.00 DotPerInch\n";
    expected += "       Y   :  72.00 DotPerInch\n";
    // ImageMagick writes the Orientation tag (1).
    if (d.has(274)) expected += format("画像方向   : %ld (row 0 top, column 0 left)\n", d.value(274));
    expected += "       ｺﾒﾝﾄ: " + d.text.at(270) + "\n";
    expected += "ｿﾌﾄｳｪｱ名称 : Soft ware\n";
    expected += "ﾌｧｲﾙ作成者 : An Artist\n";
    EXPECT_EQ(r.out, BANNER + expected);
}

TEST_F(Report, FaxFilesAreClassF) {
    std::string name = make("fax.tif",
                            "convert rgb.ppm -colorspace gray -threshold 50% -depth 1 bw.tif && "
                            "tiffcp -c g3:1d bw.tif fax.tif");
    Dump d = tiffdump(dir.file(name));
    ASSERT_EQ(d.value(259), 3);
    // An absent T4Options tag counts as 0, which gives "bit fill EOL, MH Compression".
    long options = d.has(292) ? d.value(292) : 0;
    CommandResult r = report("-i", name);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("TIFF種別   : Class B(Class F)\n"), std::string::npos) << r.out;
    // Bit 2 chooses the EOL wording. Bit 0 is tested before bit 1, so options 3 reads "MR", 2
    // reads "Un", and 4 reads "byte align EOL, MH Compression".
    std::string t4 =
        format("T.4 Options: %s EOL, %s Compression\n", (options & 4) ? "byte align" : "bit fill",
               (options & 1)   ? "MR"
               : (options & 2) ? "Un"
                               : "MH");
    EXPECT_NE(r.out.find(t4), std::string::npos) << r.out;

    // Without T4Options both places take their defaults.
    make("fax.tif", "tiffset -u 292 fax.tif 2>/dev/null || true");
    // The shell command ends in "|| true", so a tiffset that cannot remove the tag does not fail
    // the test; this part is then skipped.
    if (!tiffdump(dir.file(name)).has(292)) {
        r = report("-i", name);
        EXPECT_NE(r.out.find("T.4 Options: bit fill EOL, MH Compression\n"), std::string::npos) << r.out;
    }
}

TEST_F(Report, GroupFourIsReported) {
    std::string name = make("g4.tif",
                            "convert rgb.ppm -colorspace gray -threshold 50% -depth 1 bw.tif && "
                            "tiffcp -c g4 bw.tif g4.tif");
    Dump d = tiffdump(dir.file(name));
    long options = d.has(293) ? d.value(293) : 0;
    CommandResult r = report("-i", name);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("TIFF種別   : Class B(Class F)\n"), std::string::npos) << r.out;
    // Without the uncompressed bit the word is empty, which leaves two spaces between the colon
    // and "Compression".
    EXPECT_NE(r.out.find(format("T.6 Options: %s Compression\n", (options & 2) ? "Un" : "")),
              std::string::npos)
        << r.out;
    // The display shows it.
    r = run_kestrel({name}, {}, {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Report, JpegCompressedFile) {
    std::string name = make("j.tif", "convert rgb.ppm -depth 8 -compress jpeg j.tif");
    Dump d = tiffdump(dir.file(name));
    long compression = d.value(259);
    CommandResult r = report("-i0", name);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Old-style (6) or new-style (7) JPEG: both are named so.
    ASSERT_TRUE(compression == 6 || compression == 7) << compression;
    const std::string expected_name = "JPEG";
    EXPECT_NE(r.out.find("圧縮形式   : " + expected_name + " Compression\n"), std::string::npos) << r.out;
}

TEST_F(Report, SixteenBitSamplesWithoutLimits) {
    std::string name = make("w.tif", "convert rgb.ppm -depth 16 -type TrueColor w.tif");
    CommandResult r = report("-i", name);
    ASSERT_EQ(r.status, 0) << r.err;
    // 16 bits give 2^16 = 65536 levels and a top value of 65535. The lower bound is padded to
    // three columns, hence the extra spaces before 0.
    EXPECT_NE(r.out.find("階調限界値 : 65536 level\n  標本値(0): 16 Bits (use value   0 - 65535)\n"),
              std::string::npos)
        << r.out;
}

TEST_F(Report, SampleLimits) {
    std::string name = make("g.tif", "convert rgb.ppm -colorspace gray -depth 8 -type Grayscale g.tif");
    CommandResult r = report("-i", name);
    ASSERT_EQ(r.status, 0) << r.err;
    // No resolution tags: no resolution lines, and still a grey class.
    EXPECT_EQ(r.out.find("解像度"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TIFF種別   : Class G 8 BitsSample\n"), std::string::npos) << r.out;

    // Sample limits of 0 and 0 count as none.
    for (auto limits : {std::pair<int, int>{0, 0}, std::pair<int, int>{10, 200}}) {
        // A 4x2 grey image of 8 bits, so 8 bytes in one uncompressed strip; tag 279 and the size
        // of b.image must agree if the dimensions change.
        TiffBuilder b;
        b.image.assign(8, 0x40);
        b.shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(259, {1}).shorts(262, {1});
        b.longs(273, {b.image_offset()}).shorts(277, {1}).shorts(278, {2}).longs(279, {8});
        b.shorts(280, {uint32_t(limits.first)}).shorts(281, {uint32_t(limits.second)});
        write_file(dir.file("limits.tif"), b.build());
        r = report("-i", "limits.tif");
        ASSERT_EQ(r.status, 0) << r.err;
        if (limits.second == 0) {
            EXPECT_NE(r.out.find("階調限界値 : 256 level\n  標本値(0): 8 Bits (use value   0 - 255)\n"),
                      std::string::npos)
                << r.out;
        } else {
            // With limits of 10 and 200 a range line is expected, while the colour count still
            // follows from the 8 bits: 256.
            EXPECT_NE(r.out.find("色利用範囲 : 10 ～ 200 (Max colorlevel 256)\n"), std::string::npos)
                << r.out;
        }
    }
}

TEST_F(Report, LevelTwoListsTheStripsAsTiffdumpDoes) {
    std::string name = make("s.tif", "convert rgb.ppm -depth 8 t.tif && tiffcp -c packbits -r 6 t.tif s.tif");
    Dump d = tiffdump(dir.file(name));
    CommandResult r = report("-i2", name);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string listing = "ﾌｧｲﾙ位置   : \n";
    long largest = 0;
    // 20 rows at 6 per strip make four strips, the last with 2 rows. The report prints offsets in
    // hexadecimal and sizes in decimal, while tiffdump's values are read as decimal: offset 4096
    // is expected as 1000.
    for (size_t i = 0; i < d.tags.at(273).size(); ++i) {
        long offset = d.value(273, i), size = d.value(279, i);
        largest = std::max(largest, size);
        listing += format(" Strip %3d : offset %8lX size %8ld Byte\n", int(i), offset, size);
    }
    listing += format(" Max Size  : %lu Byte\n", (unsigned long)largest);
    // Guards the subtraction below: on a shorter output it would wrap around and substr would
    // throw instead of showing the report.
    ASSERT_GE(r.out.size(), listing.size());
    EXPECT_EQ(r.out.substr(r.out.size() - listing.size()), listing) << r.out;

    // One uncompressed strip is read directly: no table to list.
    name = make("one.tif", "convert rgb.ppm -depth 8 -compress none one.tif");
    r = report("-i2", name);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tail = "ﾌｧｲﾙ位置   : strip information no entry\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

// Tiles have no strips: level 2 lists every tile, in the order of the
// file's tables, and the largest; the other lines are those of any file.
TEST_F(Report, LevelTwoListsTheTilesOfATiledFile) {
    std::string name =
        make("t.tif", "convert rgb.ppm -depth 8 t0.tif && tiffcp -t -c lzw -w 16 -l 16 t0.tif t.tif");
    Dump d = tiffdump(dir.file(name));
    // 40x20 in tiles of 16x16 needs 3 across and 2 down, counting the partly filled ones at the
    // edges.
    ASSERT_EQ(d.tags.at(324).size(), 6u);
    CommandResult r = report("-i2", name);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("TIFF種別   : Class R\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ｲﾒｰｼﾞ構成  : 点順次\n"), std::string::npos) << r.out;
    std::string listing = "ﾌｧｲﾙ位置   : \n";
    long largest = 0;
    for (size_t i = 0; i < 6; ++i) {
        long offset = d.value(324, i), size = d.value(325, i);
        largest = std::max(largest, size);
        listing += format(" Tile  %3d : offset %8lX size %8ld Byte\n", int(i), offset, size);
    }
    listing += format(" Max Size  : %lu Byte\n", (unsigned long)largest);
    ASSERT_GE(r.out.size(), listing.size());
    EXPECT_EQ(r.out.substr(r.out.size() - listing.size()), listing) << r.out;

    // Uncompressed tiles too are listed, not read directly.
    name = make("u.tif", "tiffcp -t -c none -w 32 -l 32 t0.tif u.tif");
    r = report("-i2", name);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Tile    1 : offset "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no entry"), std::string::npos) << r.out;
}

// Separate planes keep the report they always had: the planar layout line,
// and the listing of the strips the directory gives per image.
TEST_F(Report, SeparatePlanesKeepTheirLines) {
    std::string name =
        make("p.tif", "convert rgb.ppm -depth 8 t0.tif && tiffcp -p separate -r 20 t0.tif p.tif");
    Dump d = tiffdump(dir.file(name));
    // 20 rows per strip cover the full height, so each of the three colour planes is one strip.
    // The report is expected to give that total of 3 as its strips per image.
    ASSERT_EQ(d.tags.at(273).size(), 3u);
    CommandResult r = report("-i2", name);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("TIFF種別   : Class R\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ｲﾒｰｼﾞ構成  : 面順次\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ﾌｧｲﾙﾌﾞﾛｯｸ  :     3 Strip /Image (1 Strip  =    20 Rows)\n"), std::string::npos)
        << r.out;
    std::string listing = "ﾌｧｲﾙ位置   : \n";
    long largest = 0;
    for (size_t i = 0; i < 3; ++i) {
        long offset = d.value(273, i), size = d.value(279, i);
        largest = std::max(largest, size);
        listing += format(" Strip %3d : offset %8lX size %8ld Byte\n", int(i), offset, size);
    }
    listing += format(" Max Size  : %lu Byte\n", (unsigned long)largest);
    ASSERT_GE(r.out.size(), listing.size());
    EXPECT_EQ(r.out.substr(r.out.size() - listing.size()), listing) << r.out;
}

// Files the display draws through a reduction or a conversion keep the
// report's lines; the class line names the class they are drawn as.
TEST_F(Report, ClassLineOfConvertedForms) {
    // The 12-bit and 16-bit grey files are both expected as "8 BitsSample", the depth they are
    // drawn at and not the one stored. Each case overwrites x.tif.
    const struct {
        const char* make;
        const char* class_line;
        // clang-format off
    } cases[] = {
        {"convert rgb.ppm -colorspace gray -depth 16 -type Grayscale x.tif", "Class G 8 BitsSample"},
        {"convert rgb.ppm -colorspace gray -depth 12 -define quantum:format=signed x.tif", "Class G 8 BitsSample"},
        {"convert rgb.ppm -depth 16 -type TrueColor t.tif && tiffcp -c lzw t.tif x.tif", "Class R"},
    };
    // clang-format on
    for (const auto& c : cases) {
        make("x.tif", c.make);
        CommandResult r = report("-i0", "x.tif");
        ASSERT_EQ(r.status, 0) << c.make << r.err;
        EXPECT_NE(r.out.find(std::string("TIFF種別   : ") + c.class_line + "\n"), std::string::npos) << r.out;
    }
}

TEST_F(Report, UnclassifiableFile) {
    // A 16-bit palette image has no class.
    std::string name = make("p16.tif",
                            "convert rgb.ppm -colorspace gray -depth 16 -type Grayscale p16.tif && "
                            "tiffset -s 262 3 p16.tif");
    CommandResult r = report("-i0", name);
    // Only the banner may reach standard output: not even the name and size lines of level 0
    // appear when no class is found. The message goes to standard error, and an exit value of -1
    // would also be seen as 255.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, "(ORTOLAN v1.29.1) この形式のTIFFには対応していません\n");
}

// Tiles are counted as tiles, of the size the directory gives, as
// tiffdump sees them: rows of tiles by tiles across, per plane.
TEST_F(Report, TiledFilesCountTheirTiles) {
    make("t0.tif", "convert rgb.ppm -depth 8 t0.tif");
    const struct {
        const char* options;
        const char* layout;
    } cases[] = {
        {"-c lzw -w 16 -l 16", "点順次"},
        {"-c none -w 32 -l 16", "点順次"},
        {"-c lzw -w 16 -l 32 -p separate", "面順次"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        make("t.tif", std::string("rm -f t.tif && tiffcp -t ") + c.options + " t0.tif t.tif");
        Dump d = tiffdump(dir.file("t.tif"));
        CommandResult r = report("-i", "t.tif");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("ｲﾒｰｼﾞ構成  : ") + c.layout + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(format("ﾌｧｲﾙﾌﾞﾛｯｸ  : %5zu Tile /Image (Tile = %ld x %ld)\n",
                                    d.tags.at(324).size(), d.value(322), d.value(323))),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Strip"), std::string::npos) << r.out;
    }
    CommandResult english = run_kestrel({"-i", "t.tif"}, {}, {"LC_ALL=C"}, dir.path());
    EXPECT_NE(english.out.find("File blocks:     9 Tile /Image (Tile = 16 x 32)\n"), std::string::npos)
        << english.out;
}

// Samples other than unsigned integers are named; floating point gives the
// range the display maps, from SMinSampleValue and SMaxSampleValue or from
// the image, and no levels of integers.
TEST_F(Report, SampleFormatsAndTheRangeOfFloats) {
    make(
        "f.tif",
        "convert rgb.ppm -colorspace gray -depth 32 -define quantum:format=floating-point -compress lzw t.tif"
        " && tiffcp -c none t.tif f.tif"
        " && cp f.tif nomax.tif && tiffset -u 341 nomax.tif && cp nomax.tif none.tif && tiffset -u 340 "
        "none.tif"
        " && convert rgb.ppm -colorspace gray -depth 16 -define quantum:format=signed s.tif"
        " && convert rgb.ppm -colorspace gray -depth 32 -define quantum:format=signed s32.tif"
        " && convert rgb.ppm -colorspace gray -depth 32 u32.tif");
    Dump d = tiffdump(dir.file("f.tif"));
    ASSERT_EQ(d.value(339), 3);
    ASSERT_TRUE(d.has(340) && d.has(341));
    ASSERT_FALSE(tiffdump(dir.file("none.tif")).has(340));
    const std::string floats =
        "ﾋﾟｸｾﾙ構成  :     1 Sample/Pixel (1 Sample =    32 Bits)\n標本形式   : 浮動小数点\n";
    const struct {
        const char* name;
        std::vector<std::string> env;
        std::string lines;
    } cases[] = {
        {"f.tif",
         {},
         floats + "色利用範囲 : " + d.tags.at(340)[0] + " ～ " + d.tags.at(341)[0] + "\n最小値ｲﾒｰｼﾞ"},
        {"nomax.tif", {}, floats + "色利用範囲 : " + d.tags.at(340)[0] + " ～ 画像から\n最小値ｲﾒｰｼﾞ"},
        {"none.tif", {}, floats + "色利用範囲 : 画像から\n最小値ｲﾒｰｼﾞ"},
        {"none.tif",
         {"LC_ALL=C"},
         "Pixel      :     1 Sample/Pixel (1 Sample =    32 Bits)\nSample form: floating point\n"
         "Value range: from the image\nValue 0 is"},
        {"s.tif",
         {},
         "標本形式   : 符号付き整数\n階調限界値 : 65536 level\n  標本値(0): 16 Bits (use value -32768 - "
         "32767)\n"},
        {"s.tif", {"LC_ALL=C"}, "Sample form: signed integer\n"},
        // 2^32 levels, more than 32 bits hold.
        {"s32.tif",
         {},
         "標本形式   : 符号付き整数\n階調限界値 : 4294967296 level\n  標本値(0): 32 Bits (use value "
         "-2147483648 - 2147483647)\n"},
        {"u32.tif", {}, "階調限界値 : 4294967296 level\n  標本値(0): 32 Bits (use value   0 - 4294967295)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult r = run_kestrel({"-i", c.name}, {}, c.env, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.lines), std::string::npos) << r.out;
        // Floats have no integer levels or sample ranges.
        const bool floating = c.name[0] == 'f' || c.name[0] == 'n';
        EXPECT_EQ(r.out.find("use value") == std::string::npos, floating) << r.out;
        EXPECT_EQ(r.out.find(" level\n") == std::string::npos, floating) << r.out;
    }
}

// A BigTIFF (version 43) says so beside its byte order, in every level and
// language; every other line is that of the classic file it was copied
// from, and level 2 lists the strips where tiffdump finds them.
TEST_F(Report, BigTiffSaysSoBesideItsByteOrder) {
    make("big.tif",
         "convert rgb.ppm -depth 8 t.tif && tiffcp -c lzw -r 7 t.tif c.tif && "
         "tiffcp -8 -B c.tif big.tif && cp c.tif big0.tif");
    Dump d = tiffdump(dir.file("big.tif"));
    ASSERT_TRUE(d.big_endian);
    ASSERT_EQ(read_file(dir.file("big.tif")).at(3), 43);
    const std::string order = "ﾊﾞｲﾄｵｰﾀﾞ   : Motorora format\n";
    const std::string form = "ﾌｧｲﾙ形式   : BigTIFF\n";
    for (const char* level : {"-i0", "-i1", "-i2"}) {
        CommandResult big = report(level, "big.tif");
        CommandResult classic = report(level, "big0.tif");
        ASSERT_EQ(big.status, 0) << level << big.err;
        ASSERT_EQ(classic.status, 0) << level << classic.err;
        EXPECT_EQ(big.err, "");
        EXPECT_EQ(classic.out.find(form), std::string::npos) << classic.out;
        // The classic report with its byte order in big-endian and the
        // BigTIFF line after it.
        std::string expected = classic.out;
        const size_t name = expected.find("big0.tif");
        ASSERT_NE(name, std::string::npos);
        expected.replace(name, 8, "big.tif");
        const size_t at = expected.find("ﾊﾞｲﾄｵｰﾀﾞ   : ");
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, expected.find('\n', at) + 1 - at, order + form);
        const size_t listing = expected.find(" Strip   0 : ");
        if (std::string(level) == "-i2") {
            ASSERT_NE(listing, std::string::npos) << expected;
            std::string strips;
            for (size_t i = 0; i < d.tags.at(273).size(); ++i) {
                strips += format(" Strip %3d : offset %8lX size %8ld Byte\n", int(i), d.value(273, i),
                                 d.value(279, i));
            }
            expected.replace(listing, expected.find(" Max Size") - listing, strips);
        }
        EXPECT_EQ(big.out, expected) << level;
    }
    CommandResult english = run_kestrel({"-i0", "big.tif"}, {}, {"LC_ALL=C"}, dir.path());
    EXPECT_NE(english.out.find("Byte order : Motorora format\nFile format: BigTIFF\n"), std::string::npos)
        << english.out;
}

// The directory after the one at `position` in a little-endian file.
uint32_t next_directory_offset(const std::vector<uint8_t>& file, uint32_t position, size_t* where) {
    const uint32_t count = file.at(position) | file.at(position + 1) << 8;
    *where = position + 2 + 12 * count;
    return file.at(*where) | file.at(*where + 1) << 8 | file.at(*where + 2) << 16 |
           uint32_t(file.at(*where + 3)) << 24;
}

// A file of several pages says which page is reported, of how many, as
// tiffinfo counts them; a chain that loops back counts each page once.
TEST_F(Report, PagesOfAFileOfSeveral) {
    make("p.tif",
         "convert rgb.ppm -depth 8 a.tif && convert rgb.ppm -colorspace gray -depth 8 b.tif"
         " && tiffcp a.tif b.tif a.tif p.tif");
    CommandResult info =
        run_shell("tiffinfo " + dir.file("p.tif") + " 2>/dev/null | grep -c '^TIFF Directory'");
    ASSERT_EQ(info.out, "3\n");
    const std::string after_class = "TIFF種別   : Class G 8 BitsSample\nﾍﾟｰｼﾞ      : 2 / 3\n";
    CommandResult r = run_kestrel({"-i0", "p.tif"}, {}, {"KESTREL_PAGE=2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - after_class.size()), after_class) << r.out;
    r = run_kestrel({"-i", "p.tif"}, {}, {"LC_ALL=C"}, dir.path());
    EXPECT_NE(r.out.find("TIFF class : Class R\nPage       : 1 / 3\nTags       : "), std::string::npos)
        << r.out;

    // The third page's next offset pointing back at the second; the second's
    // at itself.
    std::vector<uint8_t> bytes = read_file(dir.file("p.tif"));
    const uint32_t first = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    size_t where = 0;
    const uint32_t second = next_directory_offset(bytes, first, &where);
    const uint32_t third = next_directory_offset(bytes, second, &where);
    next_directory_offset(bytes, third, &where);
    for (int i = 0; i < 4; ++i) bytes[where + i] = uint8_t(second >> (8 * i));
    write_file(dir.file("loop.tif"), bytes);
    r = run_kestrel({"-i0", "loop.tif"}, {}, {"KESTREL_PAGE=3"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ﾍﾟｰｼﾞ      : 3 / 3\n"), std::string::npos) << r.out;
    next_directory_offset(bytes, second, &where);
    for (int i = 0; i < 4; ++i) bytes[where + i] = uint8_t(second >> (8 * i));
    write_file(dir.file("self.tif"), bytes);
    r = report("-i0", "self.tif");
    EXPECT_NE(r.out.find("ﾍﾟｰｼﾞ      : 1 / 2\n"), std::string::npos) << r.out;

    // One page: no page line, as before.
    r = report("-i0", "a.tif");
    EXPECT_EQ(r.out.find("ﾍﾟｰｼﾞ"), std::string::npos) << r.out;
}

}  // namespace
