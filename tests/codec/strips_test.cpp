// The strip layer: strip table and byte-count defaults, the listing, the
// three reading modes over hand-described images, the temporary strip file
// and the refusals of layouts that cannot be read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/strip_internal.hpp"
#include "kit/strip_layer.hpp"
#include "strip_fixture.hpp"
#include "tests/support/support.hpp"

namespace {

std::vector<uint8_t> concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> r(a);
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// Strips laid one after the other from file position 8, followed by the
// offsets array and the byte counts array.
struct StripImage {
    // Positions in image count from the start of the file, so each is 8 more than the matching
    // index in data, which lacks the header.
    HandImage image;
    std::vector<uint8_t> data;
};
// Lays out pixels of one byte each, then the offsets and, if asked for, the byte counts. Without
// counts has_counts stays false, and the strip layer has to work the sizes out itself.
StripImage contiguous_strips(uint16_t width, uint16_t length, uint32_t rows_per_strip,
                             const std::vector<uint8_t>& pixels, bool with_counts) {
    StripImage s;
    s.image.width = width;
    s.image.length = length;
    s.image.rows_per_strip = rows_per_strip;
    // Rounds up so that leftover rows get a strip of their own: 100 rows at 32 per strip give 131
    // / 32 = 4 strips.
    const uint32_t strips = (length + rows_per_strip - 1) / rows_per_strip;
    s.image.strips_per_image = static_cast<uint16_t>(strips);
    s.data = pixels;
    s.image.has_offsets = true;
    s.image.offsets_count = strips;
    // Taken before the array is appended, while the end of data is still the place where the array
    // will start.
    s.image.offsets_position = 8 + static_cast<uint32_t>(s.data.size());
    for (uint32_t i = 0; i < strips; ++i) put32(s.data, 8 + i * rows_per_strip * width);
    if (with_counts) {
        s.image.has_counts = true;
        s.image.counts_count = strips;
        s.image.counts_position = 8 + static_cast<uint32_t>(s.data.size());
        for (uint32_t i = 0; i < strips; ++i) {
            // The last strip holds only the rows that remain: for 100 rows at 32 per strip, strip
            // 3 has min(32, 100 - 96) = 4.
            const uint32_t rows = std::min<uint32_t>(rows_per_strip, length - i * rows_per_strip);
            put32(s.data, rows * width);
        }
    }
    return s;
}

using StripLayerTest = StripFixture;

TEST_F(StripLayerTest, DirectModeReadsTenRowChunksIntoAOneRowImage) {
    const std::vector<uint8_t> pixels = test_pixels(1920 * 40, 1);
    HandImage image;
    image.width = 1920;
    image.length = 40;
    image.rows_per_strip = 40;
    image.single_strip = 1;
    image.strip_byte_count = 1920 * 40;
    ASSERT_NE(open(pixels, image), nullptr);
    // Set up here to look at the chunk size; read_image_rows sets the strips up again, so the
    // layer has to accept a repeated set-up on one handle.
    ASSERT_EQ(setup_strips(*file), 0);
    EXPECT_EQ(strip_layer().rows_per_chunk, 10);
    // Ten rows of 1920 bytes, so the 40 rows of the strip arrive in four chunks.
    EXPECT_EQ(file->strips->input_buffer_size, 19200u);
    ImageRows rows = read_image_rows(*file);
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.mode, ReadMode::direct);
    EXPECT_EQ(rows.bytes, pixels);
}

TEST_F(StripLayerTest, MissingByteCountsDefaultToWholeRowsAndRowsComeFromMemory) {
    const std::vector<uint8_t> pixels = test_pixels(1920 * 100, 2);
    // A full strip is 32 * 1920 = 61440 bytes, which stays under the 65535-byte limit and so keeps
    // the image in memory mode.
    StripImage s = contiguous_strips(1920, 100, 32, pixels, false);
    ASSERT_NE(open(s.data, s.image), nullptr);
    ASSERT_EQ(setup_strips(*file), 0);
    const StripEntry* table = file->strips->strip_table.get();
    for (int i = 0; i < 3; ++i) {
        // With strips packed from position 8, the offsets are 8, 61448 and 122888.
        EXPECT_EQ(table[i].offset, 8u + i * 61440u);
        EXPECT_EQ(table[i].byte_count, 61440u);
    }
    EXPECT_EQ(table[3].byte_count, 4u * 1920u);  // 100 mod 32 rows
    EXPECT_TRUE(strip_layer().chunked_input);
    ImageRows rows = read_image_rows(*file);
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.mode, ReadMode::memory);
    EXPECT_EQ(rows.bytes, pixels);
}

TEST_F(StripLayerTest, LargeStripsGoThroughATemporaryFileThatIsRemovedAfterwards) {
    const std::vector<uint8_t> pixels = test_pixels(1000 * 150, 3);
    StripImage s = contiguous_strips(1000, 150, 100, pixels, true);
    ASSERT_NE(open(s.data, s.image), nullptr);
    ImageRows rows = read_image_rows(*file, dir.path());
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.mode, ReadMode::temporary_file);
    EXPECT_EQ(rows.bytes, pixels);
    // One file, open in the directory and without a name there.
    ASSERT_EQ(rows.strip_files_seen.size(), 1u);
    EXPECT_EQ(rows.strip_files_seen[0].rfind(dir.path() + "/", 0), 0u) << rows.strip_files_seen[0];
    EXPECT_TRUE(strip_files_in(dir.path()).empty());
}

TEST_F(StripLayerTest, ByteCountAndRowsPerStripCorrections) {
    // A compressed single strip whose byte count is below one row gets the
    // size of the whole image; RowsPerStrip far above the length becomes it.
    HandImage image;
    image.width = 50;
    image.length = 100;
    image.rows_per_strip = 4294967295u;
    image.compression = 32773;
    image.strip_byte_count = 10;
    // 100 bytes are enough although the corrected count is 5000, because only the set-up runs and
    // no strip is loaded.
    ASSERT_NE(open(std::vector<uint8_t>(100, 0), image), nullptr);
    ASSERT_EQ(setup_strips(*file), 0);
    EXPECT_EQ(file->rows_per_strip, 100u);
    // 50 * 100 bytes. The correction is written to the handle as well as to the table, so a later
    // set-up starts from the corrected values.
    EXPECT_EQ(file->strip_byte_count, 5000u);
    EXPECT_EQ(file->strips->strip_table[0].byte_count, 5000u);

    file->rows_per_strip = 150;  // below twice the length: kept
    ASSERT_EQ(setup_strips(*file), 0);
    EXPECT_EQ(file->rows_per_strip, 150u);
}

TEST_F(StripLayerTest, ListingPrintsEveryStripAndTheLargestSize) {
    StripImage s = contiguous_strips(100, 30, 10, test_pixels(3000, 4), true);
    s.image.counts_type = TYPE_LONG;
    ASSERT_NE(open(s.data, s.image), nullptr);
    // Switched on before the set-up, and the capture spans both set-up calls, so what either of
    // them prints is compared as one text.
    set_strip_listing(1);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(setup_strips(*file), 0);
    uint8_t* strip_image = setup_strip_buffers(*file);
    std::string out = ::testing::internal::GetCapturedStdout();
    release_strip_buffers(strip_image);
    // Offsets are printed in hexadecimal and sizes in decimal: strip 1 starts at 8 + 1000 = 1008,
    // or 3F0, and strip 2 at 2008, or 7D8.
    EXPECT_EQ(out,
              " Strip   0 : offset        8 size     1000 Byte\n"
              " Strip   1 : offset      3F0 size     1000 Byte\n"
              " Strip   2 : offset      7D8 size     1000 Byte\n"
              " Max Size  : 1000 Byte\n"
              "Need strip memory 1000 AllocLimit 65535\n");
}

TEST_F(StripLayerTest, ShortOffsetsAndCountsAreZeroExtended) {
    std::vector<uint8_t> data = test_pixels(200, 5);
    HandImage image;
    image.width = 100;
    image.length = 2;
    image.rows_per_strip = 1;
    image.strips_per_image = 2;
    image.has_offsets = image.has_counts = true;
    image.offsets_type = image.counts_type = TYPE_SHORT;
    image.offsets_count = image.counts_count = 2;
    image.offsets_position = 8 + 200;
    // Each value takes two bytes. Reading the pair 108 and 8 as one LONG would give 8 * 65536 +
    // 108 = 524396, far outside the file.
    put16(data, 108);  // strips swapped in the file
    put16(data, 8);
    image.counts_position = 8 + 204;
    put16(data, 100);
    put16(data, 100);
    ASSERT_NE(open(data, image), nullptr);
    ImageRows rows = read_image_rows(*file);
    ASSERT_TRUE(rows.ok);
    // The first 200 bytes of data are still the pixels, since both arrays were appended behind
    // them.
    std::vector<uint8_t> pixels(data.begin(), data.begin() + 200);
    // Strip 0 points at position 108, the second row in the file, so that row has to come out
    // first.
    std::vector<uint8_t> swapped(pixels.begin() + 100, pixels.end());
    swapped.insert(swapped.end(), pixels.begin(), pixels.begin() + 100);
    EXPECT_EQ(rows.bytes, swapped);
}

// Strip 1's byte count varies; strip 0 is whole. A strip must give all its
// rows: one whose byte count holds fewer ends the reading there (no row of
// strip 0 is handed out again as strip 1's), one whose byte count reaches
// past the end of the file is read up to it, which gives its rows. File:
// strip 0 at 8, the offsets at 1008, the byte counts at 1016, strip 1 at
// 1024 up to the end of the file.
TEST_F(StripLayerTest, ExtremeByteCountsAreBoundedByTheStripAndTheFile) {
    const std::vector<uint8_t> pixels = test_pixels(2000, 6);
    const std::vector<uint8_t> strip0(pixels.begin(), pixels.begin() + 1000);
    const std::vector<uint8_t> strip1(pixels.begin() + 1000, pixels.end());
    struct Case {
        uint32_t count;
        bool chunked;
        bool whole;  // strip 1 gives its rows
    };
    for (const Case& c : {Case{0, false, false}, Case{1, false, false}, Case{999, false, false},
                          Case{65535, true, true}, Case{0xFFFFFFFFu, true, true}}) {
        SCOPED_TRACE(c.count);
        log.messages.clear();
        std::vector<uint8_t> data(strip0);
        put32(data, 8);
        put32(data, 1024);
        put32(data, 1000);
        put32(data, c.count);
        data.insert(data.end(), strip1.begin(), strip1.end());
        HandImage image;
        image.width = 100;
        image.length = 20;
        image.rows_per_strip = 10;
        image.strips_per_image = 2;
        image.has_offsets = image.has_counts = true;
        image.offsets_count = image.counts_count = 2;
        image.offsets_position = 1008;
        image.counts_position = 1016;
        ASSERT_NE(open(data, image), nullptr);
        ASSERT_EQ(setup_strips(*file), 0);
        EXPECT_EQ(strip_layer().chunked_input, c.chunked);
        ImageRows rows = read_image_rows(*file);
        EXPECT_EQ(rows.ok, c.whole);
        if (c.whole) {
            EXPECT_EQ(rows.bytes, concat(strip0, strip1));
            EXPECT_TRUE(log.messages.empty());
        } else {
            EXPECT_EQ(rows.bytes, strip0);
            EXPECT_EQ(log.messages, std::vector<std::string>{"画像ﾃﾞｰﾀが途中で終わっています( strip 1 )"});
        }
    }
}

// A strip the file ends before is cut: nothing of it is handed out.
TEST_F(StripLayerTest, AnOffsetBeyondTheFileIsACutStrip) {
    std::vector<uint8_t> data = test_pixels(100, 7);
    HandImage image;
    image.width = 100;
    image.length = 1;
    image.rows_per_strip = 1;
    image.strip_offset = 0xFFFFFFFFu;
    image.strip_byte_count = 100;
    ASSERT_NE(open(data, image), nullptr);
    ImageRows rows = read_image_rows(*file);
    EXPECT_FALSE(rows.ok);
    EXPECT_TRUE(rows.bytes.empty());
    EXPECT_EQ(log.messages, std::vector<std::string>{"ﾌｧｲﾙが画像ﾃﾞｰﾀの途中で終わっています( strip 0 )"});
}

TEST_F(StripLayerTest, LayoutsThatCannotBeReadAreRefused) {
    struct Case {
        const char* what;
        uint16_t width, length;
        uint32_t rows_per_strip;
        uint16_t image_class, samples;
        uint16_t strips_per_image;
        const char* message;  // null: refused without a message
    };
    // clang-format off
    const Case cases[] = {
        {"width 0", 0, 10, 10, CLASS_R, 1, 1, MSG_FILE_STRUCTURE},
        {"length 0", 10, 0, 10, CLASS_R, 1, 1, MSG_FILE_STRUCTURE},
        {"no rows per strip", 10, 10, 0, CLASS_R, 1, 1, MSG_FILE_STRUCTURE},
        {"no bytes per pixel", 10, 10, 10, CLASS_R, 0, 1, MSG_FILE_STRUCTURE},
        {"class 0", 10, 10, 10, CLASS_UNKNOWN, 1, 1, nullptr},
        {"class 16", 10, 10, 10, 16, 1, 1, nullptr},
        {"a row above the limit", 32768, 1, 1, CLASS_R, 2, 1, MSG_NO_INTERNAL_BUFFER},
        {"more strips than offsets", 10, 10, 5, CLASS_R, 1, 2, MSG_FILE_STRUCTURE},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandImage image;
        image.width = c.width;
        image.length = c.length;
        image.rows_per_strip = c.rows_per_strip;
        image.strips_per_image = c.strips_per_image;
        image.strip_byte_count = 100;
        ASSERT_NE(open(std::vector<uint8_t>(100, 1), image), nullptr);
        // open_hand_image always sets class R with one sample, so the values of the case have to
        // be written after it and before the set-up.
        file->image_class = c.image_class;
        file->samples_per_pixel = c.samples;
        // Emptied so that the comparison covers what this set-up reports and nothing from earlier
        // cases.
        log.messages.clear();
        EXPECT_EQ(setup_strips(*file), -1);
        if (c.message == nullptr) {
            EXPECT_TRUE(log.messages.empty());
        } else {
            // Comparing the whole list also demands that the message comes exactly once. The row
            // above the limit has 32768 * 2 = 65536 bytes, one too many, and the last case asks
            // for two strips without an offsets array.
            EXPECT_EQ(log.messages, std::vector<std::string>{c.message});
        }
    }
}

TEST_F(StripLayerTest, RowOfExactlyTheLimitIsAccepted) {
    HandImage image;
    // The widest image a 16-bit width can describe; at one byte per pixel its row is exactly 65535
    // bytes.
    image.width = 65535;
    image.length = 1;
    image.rows_per_strip = 1;
    image.single_strip = 1;
    image.strip_byte_count = 65535;
    const std::vector<uint8_t> pixels = test_pixels(65535, 8);
    ASSERT_NE(open(pixels, image), nullptr);
    ImageRows rows = read_image_rows(*file);
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.bytes, pixels);
}

TEST_F(StripLayerTest, RgbRowIsRefusedAboveTheLimit) {
    HandImage image;
    image.width = 21845;
    image.length = 1;
    image.rows_per_strip = 1;
    // The file needs no pixels, since alloc_rgb_row works from the width in the handle and no
    // strip is set up.
    ASSERT_NE(open({}, image), nullptr);
    uint8_t* row = alloc_rgb_row(*file);
    ASSERT_NE(row, nullptr);
    // 21845 * 3 = 65535, so this reads the last byte of the largest row allowed, which also shows
    // that the row is zeroed up to its end.
    EXPECT_EQ(row[21845 * 3 - 1], 0);
    free_rgb_row(row);
    // One pixel more makes 65538 bytes, and the row is refused with a null pointer.
    file->image_width = 21846;
    EXPECT_EQ(alloc_rgb_row(*file), nullptr);
}

TEST_F(StripLayerTest, MemoryModeRefusesARowOutsideTheStrip) {
    StripImage s = contiguous_strips(100, 20, 10, test_pixels(2000, 9), true);
    ASSERT_NE(open(s.data, s.image), nullptr);
    ASSERT_EQ(setup_strips(*file), 0);
    uint8_t* image = setup_strip_buffers(*file);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(load_strip(*file, 0, image), 0);
    // fetch_row counts rows within the strip, so 0 to 9 are valid and row 9 starts 9 * 100 bytes
    // into the strip image. In memory mode the pointer leads straight into that image, with no
    // copy.
    EXPECT_EQ(fetch_row(*file, 9, image), image + 900);
    EXPECT_EQ(fetch_row(*file, 10, image), nullptr);
    EXPECT_EQ(load_strip(*file, 2, image), -1);  // beyond the strips of the image
    release_strip_buffers(image);
}

// ---------------------------------------------------------------------------
// The temporary strip file

// An image whose strips need the temporary file.
HandImage temp_mode_image() {
    HandImage image;
    image.width = 1000;
    image.length = 100;
    image.rows_per_strip = 100;
    image.strip_byte_count = 100000;
    return image;
}

TEST_F(StripLayerTest, TemporaryDirectoryIsTheFirstWritableOneInOrder) {
    TempDir a, b, c, cwd;
    const std::string a_slash = a.path() + "/";
    const std::string missing = a.path() + "/missing";
    const std::string plain_file = a.path() + "/plain";
    write_text(plain_file, "x");
    const std::string tmp = "/tmp";
    struct Case {
        const char *tiff_temp, *tmp, *tmpdir;
        const std::string* expected;
    };
    // clang-format off
    const Case cases[] = {
        {a.path().c_str(), b.path().c_str(), c.path().c_str(), &a.path()},
        {a_slash.c_str(), nullptr, nullptr, &a.path()},
        {nullptr, b.path().c_str(), c.path().c_str(), &b.path()},
        {nullptr, nullptr, c.path().c_str(), &c.path()},
        // Unset, empty, absent or not a directory: the next one is tried,
        // and /tmp before the current directory.
        {nullptr, nullptr, nullptr, &tmp},
        {"", b.path().c_str(), nullptr, &b.path()},
        {missing.c_str(), plain_file.c_str(), c.path().c_str(), &c.path()},
    };
    // clang-format on
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(*k.expected);
        EnvSetting t1("TIFF_TEMP", k.tiff_temp), t2("TMP", k.tmp), t3("TMPDIR", k.tmpdir);
        ASSERT_NE(open(std::vector<uint8_t>(100000, 3), temp_mode_image()), nullptr);
        ASSERT_EQ(setup_strips(*file), 0);
        EXPECT_EQ(setup_strip_buffers(*file), nullptr);
        EXPECT_FALSE(strip_layer().setup_error);
        // Other programs use /tmp too: the path says where the file went.
        EXPECT_EQ(std::string(strip_layer().temp.path).rfind(*k.expected + "/STRIPIMG.", 0), 0u)
            << strip_layer().temp.path;
        if (k.expected != &tmp) {
            EXPECT_EQ(nameless_open_files_in(*k.expected).size(), 1u);
        }
        release_strip_buffers(nullptr);
        for (const TempDir* d : {&a, &b, &c, &cwd}) EXPECT_TRUE(strip_files_in(d->path()).empty());
    }
    ASSERT_EQ(chdir(old_cwd), 0);
}

TEST_F(StripLayerTest, AStripFileThatCannotBeMadeIsReportedWithItsDirectoryAndReason) {
    const std::string long_dir = dir.path() + "/" + std::string(238 - dir.path().size(), 'd');
    const std::string too_long = long_dir + "e";
    ASSERT_EQ(long_dir.size() + 1 + 15, 255u);  // the longest path that fits
    ASSERT_EQ(mkdir(long_dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(too_long.c_str(), 0700), 0);
    auto detail = [](const std::string& where, int error) {
        char text[512];
        snprintf(text, sizeof text, DETAIL_TEMP_FILE, where.c_str(), strerror(error));
        return std::string(text);
    };
    struct Case {
        std::string directory;
        bool fails;
    };
    for (const Case& c : {Case{long_dir, false}, Case{too_long, true}}) {
        SCOPED_TRACE(c.directory);
        EnvSetting t("TIFF_TEMP", c.directory.c_str());
        ASSERT_NE(open(std::vector<uint8_t>(100000, 3), temp_mode_image()), nullptr);
        ASSERT_EQ(setup_strips(*file), 0);
        log.messages.clear();
        EXPECT_EQ(setup_strip_buffers(*file), nullptr);
        EXPECT_EQ(load_strip(*file, 0, nullptr), c.fails ? -1 : 0);
        if (c.fails) {
            EXPECT_EQ(log.messages,
                      (std::vector<std::string>{MSG_NO_INTERNAL_BUFFER, detail(too_long, ENAMETOOLONG)}));
            EXPECT_TRUE(strip_files_in(too_long).empty());
        } else {
            EXPECT_TRUE(log.messages.empty());
        }
        release_strip_buffers(nullptr);
        EXPECT_TRUE(strip_files_in(long_dir).empty());
    }
    // A directory that cannot be written is passed over (root writes anywhere).
    if (geteuid() != 0) {
        TempDir locked;
        ASSERT_EQ(chmod(locked.path().c_str(), 0500), 0);
        EnvSetting t1("TIFF_TEMP", locked.path().c_str()), t2("TMP", nullptr), t3("TMPDIR", nullptr);
        ASSERT_NE(open(std::vector<uint8_t>(100000, 3), temp_mode_image()), nullptr);
        ASSERT_EQ(setup_strips(*file), 0);
        EXPECT_EQ(setup_strip_buffers(*file), nullptr);
        EXPECT_EQ(std::string(strip_layer().temp.path).rfind("/tmp/STRIPIMG.", 0), 0u);
        release_strip_buffers(nullptr);
        chmod(locked.path().c_str(), 0700);
    }
}

TEST_F(StripLayerTest, ADiskTooSmallForOneStripFailsTheProbe) {
    // The decoded strip is 100 rows of 1000 bytes; the probe writes it in
    // calls of several rows, and a limit inside a row or a call stops it.
    for (const rlim_t limit : {rlim_t{50000}, rlim_t{50500}, rlim_t{99999}}) {
        ASSERT_NE(open(std::vector<uint8_t>(100000, 3), temp_mode_image()), nullptr);
        ASSERT_EQ(setup_strips(*file), 0);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without privileges.
        small.rlim_cur = limit;
        // A write beyond the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets the write fail with EFBIG, so this has to come before the limit is
        // lowered.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        uint8_t* image = setup_strip_buffers(*file);
        // The limit applies to every file the process writes, so it is lifted right after the
        // probe, and before the signal gets its old handler back.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_EQ(image, nullptr) << limit;
        EXPECT_TRUE(strip_layer().setup_error) << limit;
        // The failed probe has removed its own file already, before release_strip_buffers is
        // called.
        EXPECT_TRUE(strip_files_in(dir.path()).empty()) << limit;
        EXPECT_EQ(load_strip(*file, 0, nullptr), -1) << limit;
        // The probe's write failed: the file grew past the limit.
        char detail[512];
        snprintf(detail, sizeof detail, DETAIL_TEMP_FILE, dir.path().c_str(), strerror(EFBIG));
        // Checked after the load, so the pair must have been reported once and not repeated by
        // load_strip.
        EXPECT_EQ(log.messages, (std::vector<std::string>{MSG_NO_INTERNAL_BUFFER, detail})) << limit;
        release_strip_buffers(nullptr);
        log.messages.clear();
    }
}

// A disk that holds exactly one decoded strip passes the probe.
TEST_F(StripLayerTest, ADiskOfExactlyOneStripPassesTheProbe) {
    ASSERT_NE(open(std::vector<uint8_t>(100000, 3), temp_mode_image()), nullptr);
    ASSERT_EQ(setup_strips(*file), 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit exact = old;
    // Equal to the decoded strip, 100 rows of 1000 bytes; a write may end at the limit but not
    // pass it.
    exact.rlim_cur = 100000;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &exact), 0);
    uint8_t* image = setup_strip_buffers(*file);
    // Loaded while the limit still holds, so the real strip has to fit in the same 100000 bytes as
    // the probe and nothing may be written behind them.
    const int16_t loaded = load_strip(*file, 0, nullptr);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(image, nullptr);
    EXPECT_FALSE(strip_layer().setup_error);
    EXPECT_EQ(loaded, 0);
    EXPECT_TRUE(log.messages.empty());
    release_strip_buffers(nullptr);
}

// The strip file has no name from the moment it is made, so that nothing
// of it is left however the process ends: made without one where the file
// system allows, else unlinked as soon as it is open.
TEST_F(StripLayerTest, TheStripFileNeverHasANameInTheDirectory) {
    ASSERT_NE(open(std::vector<uint8_t>(100000, 3), temp_mode_image()), nullptr);
    ASSERT_EQ(setup_strips(*file), 0);
    EXPECT_EQ(setup_strip_buffers(*file), nullptr);
    ASSERT_EQ(load_strip(*file, 0, nullptr), 0);
    EXPECT_TRUE(strip_files_in(dir.path()).empty());
    EXPECT_EQ(nameless_open_files_in(dir.path()).size(), 1u);
    const uint8_t* row = fetch_row(*file, 0, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[999], 3);
    release_strip_buffers(nullptr);
    EXPECT_TRUE(nameless_open_files_in(dir.path()).empty());

    // Both ways of making it, whichever this file system allows.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed);
        StripLayer layer;
        snprintf(layer.temp.dir, sizeof layer.temp.dir, "%s", dir.path().c_str());
        snprintf(layer.temp.path, sizeof layer.temp.path, "%s/STRIPIMG.XXXXXX", dir.path().c_str());
        const int fd = create_nameless_temp_file(layer, unnamed);
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_TRUE(strip_files_in(dir.path()).empty());
        EXPECT_EQ(nameless_open_files_in(dir.path()).size(), 1u);
        EXPECT_EQ(write(fd, "abc", 3), 3);
        char back[3] = {};
        EXPECT_EQ(pread(fd, back, 3, 0), 3);
        EXPECT_EQ(std::string(back, 3), "abc");
        if (!unnamed) {
            // The unique name it had for a moment.
            EXPECT_EQ(std::string(layer.temp.path).find("XXXXXX"), std::string::npos) << layer.temp.path;
        }
        close(fd);
        EXPECT_TRUE(nameless_open_files_in(dir.path()).empty());
    }
    // A directory that cannot be written: no file, and the reason.
    StripLayer layer;
    const std::string absent = dir.path() + "/absent";
    snprintf(layer.temp.dir, sizeof layer.temp.dir, "%s", absent.c_str());
    snprintf(layer.temp.path, sizeof layer.temp.path, "%s/STRIPIMG.XXXXXX", absent.c_str());
    errno = 0;
    EXPECT_EQ(create_nameless_temp_file(layer, true), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(StripLayerTest, AFailedLoadStillLeavesNoFileAfterRelease) {
    ASSERT_NE(open(std::vector<uint8_t>(100000, 3), temp_mode_image()), nullptr);
    ASSERT_EQ(setup_strips(*file), 0);
    EXPECT_EQ(setup_strip_buffers(*file), nullptr);
    // The image has only strip 0, so index 5 is refused while the temporary file is in use; the
    // release must remove the file all the same.
    EXPECT_EQ(load_strip(*file, 5, nullptr), -1);
    release_strip_buffers(nullptr);
    EXPECT_TRUE(strip_files_in(dir.path()).empty());
}

TEST_F(StripLayerTest, FailedAllocationsAreCaught) {
    // The first table, then the input buffer: each says so.
    HandImage image;
    image.width = 100;
    image.length = 10;
    image.rows_per_strip = 10;
    image.strip_byte_count = 1000;
    ASSERT_NE(open(test_pixels(1000, 10), image), nullptr);
    // An argument of 1 fails the next allocation and 2 the one after it, while 0 turns the
    // failures off. The argument therefore picks which buffer of the set-up is hit.
    kit_fail_allocation_after(1);
    EXPECT_EQ(setup_strips(*file), -1);
    EXPECT_EQ(log.messages, std::vector<std::string>{MSG_NO_INTERNAL_BUFFER});
    log.messages.clear();
    kit_fail_allocation_after(2);
    EXPECT_EQ(setup_strips(*file), -1);
    EXPECT_EQ(log.messages, std::vector<std::string>{MSG_NO_INTERNAL_BUFFER});
    kit_fail_allocation_after(0);
    // The strip image: memory mode falls back on the temporary file.
    ASSERT_EQ(setup_strips(*file), 0);
    // Armed between the two set-up calls, so the table and the input buffer already exist and the
    // strip image is the allocation that fails.
    kit_fail_allocation_after(1);
    uint8_t* strip = setup_strip_buffers(*file);
    // Turned off before the load, so that the fallback is tested with allocations working again.
    kit_fail_allocation_after(0);
    EXPECT_EQ(strip, nullptr);
    // Null without an error marks the switch to the temporary file; the load and the fetch below
    // show that it really works.
    EXPECT_FALSE(strip_layer().setup_error);
    ASSERT_EQ(load_strip(*file, 0, nullptr), 0);
    const uint8_t* row = fetch_row(*file, 0, nullptr);
    ASSERT_NE(row, nullptr);
    const std::vector<uint8_t> pixels = test_pixels(1000, 10);
    // The row is copied and compared before the release, while its buffer still exists.
    EXPECT_EQ(std::vector<uint8_t>(row, row + 100),
              std::vector<uint8_t>(pixels.begin(), pixels.begin() + 100));
    release_strip_buffers(nullptr);
}

}  // namespace

namespace {

TEST_F(StripLayerTest, DirectModeWithoutAStripImageFailsTheLoad) {
    HandImage image;
    image.width = 100;
    image.length = 10;
    image.rows_per_strip = 10;
    image.single_strip = 1;
    image.strip_byte_count = 1000;
    ASSERT_NE(open(test_pixels(1000, 15), image), nullptr);
    ASSERT_EQ(setup_strips(*file), 0);
    // The same failure as in memory mode, but direct mode has no temporary file to turn to, so
    // null is an error here.
    kit_fail_allocation_after(1);
    uint8_t* strip = setup_strip_buffers(*file);
    kit_fail_allocation_after(0);
    EXPECT_EQ(strip, nullptr);
    EXPECT_EQ(load_strip(*file, 0, nullptr), -1);
    // Set-up and load together report the problem once.
    EXPECT_EQ(log.messages, std::vector<std::string>{MSG_NO_INTERNAL_BUFFER});
    EXPECT_EQ(fetch_row(*file, 0, nullptr), nullptr);
    release_strip_buffers(nullptr);
}

// The writer receives nothing but the handle, so its call count and the result it should give are
// kept in these globals, which each case sets anew.
int directory_writes = 0;
int16_t directory_result = 0;
int16_t count_directory_write(TiffFile&) {
    ++directory_writes;
    return directory_result;
}

// A file being written: the table has a slot per strip and one more, the
// directory goes out at set-up with OPEN_DIR_FIRST, nothing is loaded and
// fetch_row hands the strip image of direct mode to the writer.
TEST_F(StripLayerTest, FilesOpenForWriting) {
    struct Case {
        uint16_t flags;
        uint16_t single_strip;
        // A result of -1 from the writer has to come back as the result of setup_strips. Without
        // OPEN_DIR_FIRST the writer is not called at all.
        int16_t writer_result;
        int16_t expected;
        int writes;
    };
    // clang-format off
    const Case cases[] = {
        {OPEN_CREATE, 1, 0, 0, 0},
        {OPEN_CREATE | OPEN_DIR_FIRST, 1, 0, 0, 1},
        {OPEN_CREATE | OPEN_DIR_FIRST, 0, 0, 0, 1},
        {OPEN_CREATE | OPEN_DIR_FIRST, 0, -1, -1, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.single_strip << " " << c.writer_result);
        // Opened without the fixture's open, so file does not hold this handle and the test closes
        // it itself.
        TiffFile* out = open_tiff(dir.file("out.tif").c_str(), c.flags);
        ASSERT_NE(out, nullptr);
        out->image_class = CLASS_R;
        out->samples_per_pixel = 3;
        out->bits_per_sample = 8;
        out->image_width = 10;
        out->image_length = 20;
        // Both layouts cover the 20 rows: one strip of 20, or 4 strips of 5.
        out->rows_per_strip = c.single_strip ? 20 : 5;
        out->strips_per_image = c.single_strip ? 1 : 4;
        out->strips->single_strip = c.single_strip;
        directory_writes = 0;
        directory_result = c.writer_result;
        directory_writer() = count_directory_write;
        const int16_t result = setup_strips(*out);
        // Taken out straight after the set-up, before any check can leave the test, so the
        // counting function does not stay installed for other tests.
        directory_writer() = nullptr;
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(directory_writes, c.writes);
        if (result == 0) {
            if (!c.single_strip) {
                // Four strips and the one extra slot.
                EXPECT_EQ(out->strips->strip_table_length, 5u);
            }
            uint8_t* strip = setup_strip_buffers(*out);
            ASSERT_NE(strip, nullptr);
            EXPECT_EQ(load_strip(*out, 0, strip), 0);
            // In direct mode the caller gets the strip image back to put its row into. With
            // several strips fetch_row returns null, which is the expected answer here and not a
            // failure.
            EXPECT_EQ(fetch_row(*out, 0, strip), c.single_strip ? strip : nullptr);
            release_strip_buffers(strip);
        }
        // Outside the condition, so the handle is also closed in the case where the set-up is
        // meant to fail.
        close_tiff(out);
    }
}

}  // namespace
