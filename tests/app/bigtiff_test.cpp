// BigTIFF files (version 43: 8-byte offsets and counts) drawn and reported
// as the classic files of the same pictures: files made by tiffcp -8 and by
// ImageMagick's TIFF64 writer in every layout, pages, a sparse file whose
// directory and strips lie beyond 4 GiB (drawn in the memory of a small
// file), and damaged BigTIFF files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

class BigTiffFiles : public ::testing::Test {
   protected:
    void SetUp() override {
        require_tool("convert");
        require_tool("tiffcp");
        run("convert -size 150x90 plasma:fractal -seed 7 -depth 8 -type TrueColor rgb.tif");
    }
    void run(const std::string& commands) {
        CommandResult r = run_shell("cd " + dir.path() + " && " + commands);
        ASSERT_EQ(r.status, 0) << commands << "\n" << r.err;
    }
    // The -i level's report of NAME with its name and form line taken out.
    std::string report_without_form(const std::string& level, const std::string& name) {
        CommandResult r = run_kestrel({level, name}, {}, {}, dir.path());
        EXPECT_EQ(r.status, 0) << name << r.err;
        std::string out = r.out;
        for (const std::string& cut : {std::string("ﾌｧｲﾙ形式   : BigTIFF\n"), name}) {
            const size_t at = out.find(cut);
            if (at != std::string::npos) out.erase(at, cut.size());
        }
        return out;
    }
    TempDir dir;
};

struct Recipe {
    const char* label;
    const char* source;   // a picture made from rgb.tif in the test's directory
    const char* options;  // tiffcp's, for both files
};

// Every layout, both byte orders and the compressions read: the BigTIFF
// that tiffcp -8 writes is drawn exactly as the classic file tiffcp writes
// with the same options, in every mode, and reported with the same lines
// and its form.
TEST_F(BigTiffFiles, TiffcpFilesAreDrawnAsTheirClassicCopies) {
    run("convert rgb.tif -colorspace gray -depth 8 grey.tif && "
        "convert rgb.tif -colorspace gray -threshold 50% -depth 1 -type Bilevel bw.tif && "
        "convert rgb.tif -colors 40 -type Palette pal.tif && convert rgb.tif -depth 16 rgb16.tif");
    const Recipe recipes[] = {
        {"one uncompressed strip, read directly", "rgb.tif", "-c none -r 90"},
        {"uncompressed strips, big-endian", "rgb.tif", "-B -c none -r 16"},
        {"LZW with the predictor", "rgb.tif", "-c lzw:2 -r 10"},
        {"PackBits, big-endian", "rgb.tif", "-B -c packbits -r 7"},
        {"Deflate, little-endian", "rgb.tif", "-L -c zip -r 13"},
        {"JPEG", "rgb.tif", "-c jpeg:90 -r 16"},
        {"one strip a plane", "rgb.tif", "-p separate -c lzw"},
        {"planes in strips, big-endian", "rgb.tif", "-B -p separate -c packbits -r 8"},
        {"tiles", "rgb.tif", "-t -w 32 -l 32 -c lzw"},
        {"one tile", "rgb.tif", "-t -w 160 -l 96 -c zip"},
        {"tiled planes, big-endian", "rgb.tif", "-B -t -p separate -w 64 -l 32 -c none"},
        {"16-bit samples", "rgb16.tif", "-c zip:2 -r 9"},
        {"grey", "grey.tif", "-c packbits -r 20"},
        {"Group 4 fax", "bw.tif", "-c g4"},
        {"Group 3 2-D, big-endian", "bw.tif", "-B -c g3:2d -r 30"},
        {"palette", "pal.tif", "-c lzw -r 11"},
    };
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.label);
        run(std::string("tiffcp ") + r.options + " " + r.source + " c.tif && tiffcp -8 " + r.options + " " +
            r.source + " b.tif");
        ASSERT_EQ(read_file(dir.file("b.tif")).at(read_file(dir.file("b.tif"))[0] == 'M' ? 3 : 2), 43);
        expect_same_screens(dir, "c.tif", "b.tif", r.label);
        for (const char* level : {"-i1", "-i2"}) {
            std::string big = report_without_form(level, "b.tif"),
                        classic = report_without_form(level, "c.tif");
            if (std::string(level) == "-i2") {
                // The listing gives other offsets; its sizes are the same.
                auto sizes = [](std::string s) {
                    for (size_t at = 0; (at = s.find(": offset ", at)) != std::string::npos;)
                        s.erase(at, s.find(" size", at) - at);
                    return s;
                };
                big = sizes(big);
                classic = sizes(classic);
            }
            EXPECT_EQ(big, classic) << level;
        }
        CommandResult form = run_kestrel({"-i0", "b.tif"}, {}, {}, dir.path());
        EXPECT_NE(form.out.find("ﾌｧｲﾙ形式   : BigTIFF\n"), std::string::npos) << form.out;
    }
}

// ImageMagick's 64-bit TIFF writer.
TEST_F(BigTiffFiles, ImageMagickFilesAreDrawnAsItsClassicOnes) {
    for (const char* options :
         {"-compress lzw", "-compress zip -endian MSB", "-compress none -colorspace gray"}) {
        SCOPED_TRACE(options);
        run(std::string("convert rgb.tif ") + options + " c.tif && convert rgb.tif " + options +
            " TIFF64:b.tif");
        ASSERT_EQ(read_file(dir.file("b.tif")).at(read_file(dir.file("b.tif"))[0] == 'M' ? 3 : 2), 43);
        expect_same_screens(dir, "c.tif", "b.tif", options);
        EXPECT_EQ(report_without_form("-i1", "b.tif"), report_without_form("-i1", "c.tif"));
    }
}

// Pages: the directories a BigTIFF links are counted and shown as those of
// the classic file of the same pages.
TEST_F(BigTiffFiles, PagesAreCountedAndShown) {
    run("convert rgb.tif -colorspace gray -depth 8 grey.tif && convert rgb.tif -negate neg.tif && "
        "tiffcp -c lzw rgb.tif grey.tif neg.tif c.tif && tiffcp -8 -c lzw rgb.tif grey.tif neg.tif b.tif");
    for (const char* page : {"2", "3"}) {
        SCOPED_TRACE(page);
        std::vector<std::vector<uint8_t>> shots;
        for (const char* name : {"c.tif", "b.tif"}) {
            const std::string shot = dir.file(std::string(page) + name + ".png");
            CommandResult r =
                run_kestrel({"-m1", name}, {},
                            {std::string("KESTREL_PAGE=") + page, "KESTREL_SNAPSHOT=" + shot}, dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            shots.push_back(read_file(shot));
        }
        EXPECT_TRUE(shots[0] == shots[1]);
        CommandResult r =
            run_kestrel({"-i0", "b.tif"}, {}, {std::string("KESTREL_PAGE=") + page}, dir.path());
        EXPECT_NE(r.out.find(std::string("ﾍﾟｰｼﾞ      : ") + page + " / 3\n"), std::string::npos) << r.out;
    }
    CommandResult r = run_kestrel({"-m1", "b.tif"}, {}, {"KESTREL_PAGE=4"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("このﾌｧｲﾙには4ﾍﾟｰｼﾞ目がありません(全3ﾍﾟｰｼﾞ)"), std::string::npos) << r.err;
}

// Peak resident memory of `kestrel MODE PATH` in KiB, with its status, as
// GNU time measures it: the test process's own memory, which a child
// spawned from it would count until its exec, stays out of it.
long peak_kib(const std::string& mode, const std::string& path, const TempDir& dir, int* status) {
    const std::string measured = dir.file("peak.txt");
    CommandResult r = run_program({"/usr/bin/time", "-f", "%M", "-o", measured, KESTREL_BINARY, mode, path},
                                  {}, {"LC_ALL=ja_JP.UTF-8", "KESTREL_SCREEN=none", "TMPDIR=" + dir.path()});
    *status = r.status;
    const std::vector<uint8_t> text = read_file(measured);
    return text.empty() ? -1 : std::stol(std::string(text.begin(), text.end()));
}

// A BigTIFF of 9 GiB, sparse: its directory, its StripOffsets and every
// strip lie beyond 4 GiB, the strips 256 MiB apart. It is drawn as the
// classic file of the same strips, and in the memory that file takes.
TEST_F(BigTiffFiles, BeyondFourGiBInTheMemoryOfASmallFile) {
    constexpr uint32_t W = 1200, H = 800, ROWS = 25, STRIPS = H / ROWS;
    constexpr uint64_t GIB = uint64_t{1} << 30;
    std::vector<uint8_t> pixels(uint64_t{W} * H * 3);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                pixels[(uint64_t{y} * W + x) * 3 + c] =
                    static_cast<uint8_t>((x * (c + 1) + y * (3 - c)) ^ (x * y >> 7));
    const uint64_t strip_bytes = uint64_t{W} * ROWS * 3;

    BigTiffBuilder big;
    big.big_endian = true;
    std::vector<uint64_t> offsets, counts;
    for (uint32_t s = 0; s < STRIPS; ++s) {
        offsets.push_back(4 * GIB + 4096 + s * (GIB / 4));
        counts.push_back(strip_bytes);
        big.piece(offsets.back(), std::vector<uint8_t>(pixels.begin() + s * strip_bytes,
                                                       pixels.begin() + (s + 1) * strip_bytes));
    }
    big.shorts(256, {W}).shorts(257, {H}).shorts(258, {8, 8, 8}).shorts(259, {1}).shorts(262, {2});
    big.long8s(273, offsets).shorts(277, {3}).shorts(278, {ROWS}).long8s(279, counts);
    big.lay_out(4 * GIB + 4096 + STRIPS * (GIB / 4) + GIB / 2);
    ASSERT_TRUE(big.write(dir.file("b.tif")));
    ASSERT_GT(std::filesystem::file_size(dir.file("b.tif")), 8 * GIB);
    ASSERT_TRUE(file_exists("/usr/bin/time")) << "GNU time is missing: run the test command of the README";

    TiffBuilder classic;
    classic.image = pixels;
    std::vector<uint32_t> classic_offsets, classic_counts;
    for (uint32_t s = 0; s < STRIPS; ++s) {
        classic_offsets.push_back(classic.image_offset() + s * static_cast<uint32_t>(strip_bytes));
        classic_counts.push_back(static_cast<uint32_t>(strip_bytes));
    }
    classic.shorts(256, {W}).shorts(257, {H}).shorts(258, {8, 8, 8}).shorts(259, {1}).shorts(262, {2});
    classic.longs(273, classic_offsets).shorts(277, {3}).shorts(278, {ROWS}).longs(279, classic_counts);
    write_file(dir.file("c.tif"), classic.build());

    expect_same_screens(dir, "c.tif", "b.tif", "beyond 4 GiB");
    CommandResult listing = run_kestrel({"-i2", "b.tif"}, {}, {}, dir.path());
    EXPECT_EQ(listing.status, 0) << listing.err;
    char last[80];
    snprintf(last, sizeof last, " Strip  31 : offset %8llX size    90000 Byte\n",
             static_cast<unsigned long long>(offsets.back()));
    EXPECT_NE(listing.out.find(last), std::string::npos) << listing.out;

    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        int status_big = -1, status_classic = -1;
        const long big_kib = peak_kib(mode, dir.file("b.tif"), dir, &status_big);
        const long classic_kib = peak_kib(mode, dir.file("c.tif"), dir, &status_classic);
        ASSERT_EQ(status_big, 0) << mode;
        ASSERT_EQ(status_classic, 0) << mode;
        // Flat in file size: 9 GiB take what 2.8 MB take, give or take the
        // few hundred KiB that one run's peak differs from another's.
        EXPECT_LE(big_kib, classic_kib + 1024) << mode << ": " << big_kib << " KiB against " << classic_kib;
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LE(big_kib, 6 * 1024) << mode;
#endif
    }
}

struct Damage {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* message;  // the kit's first message; empty: none of the kit's (the viewer says)
    int status = 255;     // of the display
};

// A small valid BigTIFF of 4 x 2 grey pixels, little-endian: header, the
// pixels at 16, the directory at 24 (7 entries), nothing after it.
BigTiffBuilder small_file() {
    BigTiffBuilder b;
    b.piece(16, {0, 40, 80, 120, 160, 200, 240, 255});
    b.shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(259, {1}).shorts(262, {1});
    b.long8s(273, {16}).long8s(279, {8});
    b.lay_out(24);
    return b;
}

std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t at, const std::vector<uint8_t>& with) {
    if (bytes.size() < at + with.size()) bytes.resize(at + with.size());
    std::copy(with.begin(), with.end(), bytes.begin() + at);
    return bytes;
}

std::vector<uint8_t> le64(uint64_t v) {
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// Entry i of the small file's directory begins at 24 + 8 + 20 i; its count
// at + 4, its value at + 12.
size_t entry_at(int i) { return 24 + 8 + 20 * static_cast<size_t>(i); }

// Damaged BigTIFF files end with a message and status 255, leave nothing
// behind, and draw nothing that is not there.
TEST_F(BigTiffFiles, DamagedFilesSaySoAndEnd) {
    const std::vector<uint8_t> good = small_file().image();
    ASSERT_EQ(good.size(), 24u + 8 + 7 * 20 + 8);
    const std::string K = "(ORTOLAN v1.29.1) ";
    // StripOffsets of 70000 strips of one row: more than a strip table holds.
    BigTiffBuilder many = small_file();
    many.entries[5] = {273, 16, 70000, std::vector<uint8_t>(70000 * 8, 0)};
    many.shorts(278, {1});
    many.pieces.resize(1);
    many.lay_out(24);
    const Damage cases[] = {
        {"the header cut after its number", std::vector<uint8_t>(good.begin(), good.begin() + 4), ""},
        {"the header cut inside its offset", std::vector<uint8_t>(good.begin(), good.begin() + 12), ""},
        {"offsets of 4 bytes", patched(good, 4, {4, 0}), "このﾌｧｲﾙはTIFFとして認識出来ません"},
        {"the directory beyond the end", patched(good, 8, le64(1u << 20)), "IFDの構造が誤っています"},
        {"the directory beyond any file", patched(good, 8, le64(UINT64_MAX - 5)),
         "IFDの位置が誤っています( FFFFFFFFFFFFFFFA )"},
        {"the entry count cut short", std::vector<uint8_t>(good.begin(), good.begin() + 28),
         "IFDの構造が誤っています"},
        {"more entries than the file holds", patched(good, 24, le64(9)), "Tag ID が読み込めません"},
        {"an entry count beyond 16 bits", patched(good, 24, le64(uint64_t{1} << 40)),
         "IFDの構造が誤っています"},
        // BitsPerSample beyond what any file holds, as a classic count beyond
        // the file: the tag cannot be read, and the defaults are drawn.
        {"a count whose size wraps past 2^64", patched(good, entry_at(2) + 4, le64(uint64_t{1} << 63)),
         "Tagの構造が誤っています", 0},
        {"a LONG8 in a type BigTIFF does not have", patched(good, entry_at(5) + 2, {19, 0}),
         "TIFF Rev6.0ではこのﾀｲﾌﾟは利用されていません"},
        {"the strip beyond the end", patched(good, entry_at(5) + 12, le64(1u << 20)),
         "ﾌｧｲﾙが画像ﾃﾞｰﾀの途中で終わっています( strip 0 )"},
        // Where a seek that far fails or finds the end depends on the file
        // system: either way the load ends and says so.
        {"the strip beyond any file", patched(good, entry_at(5) + 12, le64(UINT64_MAX)), ""},
        // A count beyond what the file holds, of a strip read directly: the
        // rows are there, and drawn.
        {"a byte count beyond 4 GiB", patched(good, entry_at(6) + 12, le64(uint64_t{5} << 30)), "", 0},
        {"more strips than a strip table holds", many.image(),
         "strip数が多すぎます。このﾌｧｲﾙは変換できません"},
    };
    // Surplus offsets of a picture of one strip, in an array: the strip is
    // at the first.
    BigTiffBuilder surplus = small_file();
    surplus.entries[5] = {273, 16, 3, surplus.values({16, 0, 0}, 8)};
    surplus.pieces.resize(1);
    surplus.lay_out(24);
    write_file(dir.file("good.tif"), good);
    write_file(dir.file("surplus.tif"), surplus.image());
    expect_same_screens(dir, "good.tif", "surplus.tif", "surplus offsets");

    for (const Damage& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir run_dir;
        write_file(run_dir.file("d.tif"), c.bytes);
        for (const char* mode : {"-m0", "-m1", "-m2", "-i2"}) {
            CommandResult r = run_kestrel(
                {mode, "d.tif"}, {},
                {"KESTREL_SNAPSHOT=" + run_dir.file("s.png"), "TMPDIR=" + run_dir.path()}, run_dir.path());
            if (std::string(mode) == "-i2") {
                // The report reads no strip: it ends as the directory lets it.
                EXPECT_TRUE(r.status == 0 || r.status == 255) << r.status;
                continue;
            }
            EXPECT_EQ(r.status, c.status) << mode << r.out << r.err;
            if (*c.message != 0) {
                EXPECT_NE(r.err.find(K + c.message), std::string::npos) << mode << "\n" << r.err;
            }
            if (c.status == 0) continue;
            // Said on standard error, or by the pre-scan after the banner.
            EXPECT_FALSE(r.err.empty() && r.out.find('\n') + 1 == r.out.size()) << mode;
            // Nothing but the file and the snapshot of what was drawn.
            for (const auto& e : std::filesystem::directory_iterator(run_dir.path())) {
                const std::string name = e.path().filename();
                EXPECT_TRUE(name == "d.tif" || name == "s.png") << mode << " left " << name;
            }
        }
    }
}

// Where the entry of `tag` begins in the first directory of a little-endian
// BigTIFF.
size_t entry_of(const std::vector<uint8_t>& file, uint16_t tag) {
    auto u64 = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | file.at(at + i);
        return v;
    };
    const size_t ifd = static_cast<size_t>(u64(8));
    for (uint64_t i = 0; i < u64(ifd); ++i) {
        const size_t at = ifd + 8 + 20 * static_cast<size_t>(i);
        if ((file.at(at) | file.at(at + 1) << 8) == tag) return at;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// A 64-bit count is never cut to 32 bits: JPEGTables of 2^32 + 16 bytes are
// more than a kit buffer holds, not 16 bytes.
TEST_F(BigTiffFiles, CountsBeyond32BitsAreNotCut) {
    run("tiffcp -8 -c jpeg -r 16 rgb.tif j.tif");
    std::vector<uint8_t> bytes = read_file(dir.file("j.tif"));
    const size_t tables = entry_of(bytes, 347);
    ASSERT_NE(tables, 0u);
    write_file(dir.file("cut.tif"), patched(bytes, tables + 4, le64((uint64_t{1} << 32) + 16)));
    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        CommandResult r = run_kestrel({mode, "cut.tif"}, {}, {}, dir.path());
        EXPECT_EQ(r.status, 255) << mode;
        EXPECT_NE(r.err.find("(ORTOLAN v1.29.1) 内部ﾊﾞｯﾌｧが取得できません"), std::string::npos)
            << mode << r.err;
    }
}

}  // namespace
