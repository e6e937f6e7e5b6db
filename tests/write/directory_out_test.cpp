// The directory output: layout and values of written files, checked byte by
// byte and through libtiff's tools, and every failure with its message.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>

#include "kit/messages.hpp"
#include "kit/write/internal.hpp"
#include "tests/write/write_support.hpp"

namespace {

// Eighteen tags in ascending order, the directory the tests below expect for a bilevel image. The
// 18 in their return values and offset sums is this list's length.
const std::vector<uint16_t> BILEVEL_TAGS = {254, 256, 257, 258, 259, 262, 266, 273, 277,
                                            278, 279, 282, 283, 284, 296, 305, 306, 33432};

// Gives 11, 48, 85 and so on. As 37 is odd, the sequence repeats only after 256 bytes, so shifted
// or swapped data shows up in a comparison.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
    return v;
}

// The end of the last queued block, as the file's entries place it.
uint32_t end_of_blocks(const RawFile& f) {
    // Starts from the end of the directory itself: a 2-byte count, 12 bytes per entry and a 4-byte
    // next offset. A file without blocks returns this position.
    uint32_t end = f.directory + 6 + 12 * static_cast<uint32_t>(f.entries.size());
    for (const auto& e : f.entries) {
        uint32_t size = 0;
        switch (e.type) {
            case TYPE_BYTE:
            case TYPE_ASCII:
            case TYPE_SBYTE:
            case TYPE_UNDEFINED:
                size = e.count;
                break;
            case TYPE_SHORT:
                size = 2 * e.count;
                break;
            case TYPE_LONG:
            case TYPE_FLOAT:
                size = 4 * e.count;
                break;
            // The remaining types are taken as eight bytes per value, as RATIONAL and DOUBLE are.
            default:
                size = 8 * e.count;
                break;
        }
        // Values of four bytes or less sit inside the entry, so their offset field is no file
        // position and must be skipped.
        if (size > 4 && e.offset + size > end) end = e.offset + size;
    }
    return end;
}

}  // namespace

// The default placement: image data right after the 8-byte header, then the directory, then its
// blocks, all completed by close_tiff.
TEST(DirectoryOut, BilevelAfterTheImageData) {
    MessageLog log;
    TempDir dir;
    std::string path = dir.file("b.tif");
    TiffFile* f = open_tiff(path.c_str(), OPEN_CREATE);
    ASSERT_NE(f, nullptr);
    ASSERT_GT(set_image_size(*f, 100, 50), 0);
    // A row of 100 one-bit pixels takes 13 bytes, and 50 rows make 650.
    std::vector<uint8_t> image = pattern(650);
    ASSERT_TRUE(write_image_bytes(*f, image));
    close_tiff(f);
    EXPECT_TRUE(log.all().empty());

    RawFile raw = read_raw(path);
    // The explicit length of 4 is needed because the header contains a zero byte, which would end
    // a plain C string.
    EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.begin() + 4), std::string("II\x2A\0", 4));
    // 8 header bytes plus 650 image bytes; the sum is already even, so no padding is involved.
    EXPECT_EQ(raw.directory, 658u);
    EXPECT_EQ(raw.tags(), BILEVEL_TAGS);
    EXPECT_EQ(raw.next, 0u);
    EXPECT_EQ(raw.number(TAG_STRIP_OFFSETS), 8u);
    EXPECT_EQ(raw.number(TAG_STRIP_BYTE_COUNTS), 650u);
    EXPECT_EQ(raw.text(TAG_SOFTWARE), std::string("any software with ORTOLAN v1.29.01") + '\0');
    EXPECT_EQ(raw.text(TAG_COPYRIGHT),
              std::string("ORTOLAN TIFF kit v1.29.01, Copyright (C) the ORTOLAN authors") + '\0');
    std::string when = raw.text(TAG_DATE_TIME);
    // Nineteen characters and the closing 0. Only the length and two separators are checked, as
    // the time differs on each run.
    ASSERT_EQ(when.size(), 20u);
    EXPECT_EQ(when[4], '/');
    EXPECT_EQ(when[13], ':');
    // The blocks follow the directory without a gap and end the file.
    const RawEntry* x = raw.find(TAG_X_RESOLUTION);
    // This comes to 880. XResolution owns the first block because the entries with lower tags all
    // hold their values in place.
    EXPECT_EQ(x->offset, 658u + 2 + 12 * 18 + 4);
    EXPECT_EQ(raw.u32(x->offset), 1u);
    EXPECT_EQ(raw.u32(x->offset + 4), 1u);
    EXPECT_EQ(end_of_blocks(raw), raw.bytes.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), raw.bytes.begin() + 8));

    quiet_tool("tiffdump", {path});
    std::string info = quiet_tool("tiffinfo", {path});
    EXPECT_NE(info.find("Image Width: 100 Image Length: 50"), std::string::npos) << info;
    EXPECT_NE(info.find("Software: any software with ORTOLAN v1.29.01"), std::string::npos) << info;
    EXPECT_NE(info.find("Copyright: ORTOLAN TIFF kit v1.29.01"), std::string::npos) << info;
    // WhiteIsZero: a set bit is black.
    RgbImage rgb = quiet_decode(path);
    ASSERT_EQ(rgb.width, 100);
    ASSERT_EQ(rgb.height, 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            // Rows start on byte boundaries and the leftmost pixel is the top bit: x = 10, y = 1
            // is bit 5 of byte 14.
            bool set = (image[y * 13 + x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(rgb.rgb[3 * (y * 100 + x)], set ? 0 : 255) << x << "," << y;
        }
}

TEST(DirectoryOut, DirectoryFirstPointsPastTheLastBlock) {
    MessageLog log;
    TempDir dir;
    std::string path = dir.file("f.tif");
    TiffFile* f = open_tiff(path.c_str(), OPEN_CREATE | OPEN_DIR_FIRST);
    ASSERT_NE(f, nullptr);
    ASSERT_GT(set_image_size(*f, 100, 50), 0);
    ASSERT_EQ(set_software(*f, "a test of the writing side"), 0);
    // The return value is the number of entries written.
    ASSERT_EQ(write_directory(*f), 18);
    // With both flags cleared, neither a second call nor close_tiff has a directory left to write.
    EXPECT_EQ(f->open_flags & (OPEN_DIR_FIRST | OPEN_DIR_AT_CLOSE), 0);
    // A second call writes nothing.
    off_t end = lseek(f->fd, 0, SEEK_CUR);
    EXPECT_EQ(write_directory(*f), 18);
    EXPECT_EQ(lseek(f->fd, 0, SEEK_CUR), end);
    // The descriptor already stands at the strip, so the image can be written without a seek.
    EXPECT_EQ(static_cast<off_t>(f->strip_offset), end);
    std::vector<uint8_t> image = pattern(650);
    ASSERT_TRUE(write_image_bytes(*f, image));
    close_tiff(f);
    EXPECT_TRUE(log.all().empty());

    RawFile raw = read_raw(path);
    EXPECT_EQ(raw.directory, 8u);
    EXPECT_EQ(raw.tags(), BILEVEL_TAGS);
    // The strip starts exactly where the last block ends, and the image then runs to the end of
    // the file.
    EXPECT_EQ(raw.number(TAG_STRIP_OFFSETS), end_of_blocks(raw));
    EXPECT_EQ(raw.bytes.size(), raw.number(TAG_STRIP_OFFSETS) + 650u);
    EXPECT_EQ(raw.text(TAG_SOFTWARE), std::string("a test of the writing side") + '\0');
    quiet_tool("tiffdump", {path});
    std::string info = quiet_tool("tiffinfo", {path});
    EXPECT_NE(info.find("Software: a test of the writing side"), std::string::npos) << info;
    RgbImage rgb = quiet_decode(path);
    ASSERT_EQ(rgb.width, 100);
    // The first pixel is the top bit of the first byte. pattern starts with 11, whose top bit is
    // clear, so white is expected.
    EXPECT_EQ(rgb.rgb[0], (image[0] & 0x80) ? 0 : 255);
}

TEST(DirectoryOut, StripSetUpWritesTheDirectoryFirstAndCloseDoesNotAgain) {
    MessageLog log;
    TempDir dir;
    std::string path = dir.file("s.tif");
    TiffFile* f = open_tiff(path.c_str(), OPEN_CREATE | OPEN_DIR_FIRST);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(set_image_class(*f, CLASS_G8, 16, 4), 0);
    // No write_directory call appears in this test: the strip set-up has to write the directory
    // itself, which the cleared flag below confirms.
    ASSERT_EQ(setup_strips(*f), 0);
    EXPECT_EQ(f->open_flags & OPEN_DIR_FIRST, 0);
    // Moves to the strip explicitly, so the test does not depend on where setup_strips left the
    // descriptor.
    ASSERT_EQ(lseek(f->fd, f->strip_offset, SEEK_SET), static_cast<off_t>(f->strip_offset));
    std::vector<uint8_t> image = pattern(64);
    ASSERT_TRUE(write_image_bytes(*f, image));
    // Taken while the file is still open, for comparison with the stored entry after closing.
    uint32_t strip = f->strip_offset;
    close_tiff(f);
    EXPECT_TRUE(log.all().empty()) << log.all()[0];

    RawFile raw = read_raw(path);
    EXPECT_EQ(raw.directory, 8u);
    EXPECT_EQ(raw.number(TAG_STRIP_OFFSETS), strip);
    // A second directory written at close would make the file longer than the strip's end.
    EXPECT_EQ(raw.bytes.size(), strip + 64u);
    quiet_tool("tiffinfo", {path});
    RgbImage rgb = quiet_decode(path);
    ASSERT_EQ(rgb.rgb.size(), 64u * 3);
    // Grey pixels have three equal components, so comparing the first of each is enough here.
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(rgb.rgb[3 * i], image[i]) << i;
}

TEST(DirectoryOut, PaletteMapIsWidenedToSixteenBits) {
    // Runs once in each byte order; the expected numbers are the same because RawFile's readers
    // are used for both.
    for (uint16_t flags : {uint16_t{0}, OPEN_BIG_ENDIAN}) {
        MessageLog log;
        TempDir dir;
        std::string path = dir.file("p.tif");
        TiffFile* f = open_tiff(path.c_str(), OPEN_CREATE | flags);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(set_image_class(*f, CLASS_P4, 4, 1), 0);
        uint8_t triples[48] = {};
        for (int i = 0; i < 16; ++i) {
            // Red 0 is set to 255 to check the top of the range: widening multiplies by 257, and
            // 255 x 257 = 65535. The other components differ between entries, so a mixed-up index
            // or plane is noticed.
            triples[3 * i] = static_cast<uint8_t>(i == 0 ? 255 : i);
            triples[3 * i + 1] = static_cast<uint8_t>(16 * i);
            triples[3 * i + 2] = static_cast<uint8_t>(255 - 16 * i);
        }
        ASSERT_EQ(set_colour_map(*f, triples, sizeof triples), 0);
        // Two pixels per byte, high half first: 0x01 and 0xF7 are the indices 0, 1, 15 and 7
        // listed in index below.
        ASSERT_TRUE(write_image_bytes(*f, {0x01, 0xF7}));
        close_tiff(f);
        EXPECT_TRUE(log.all().empty());

        RawFile raw = read_raw(path);
        const RawEntry* map = raw.find(TAG_COLOR_MAP);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->type, TYPE_SHORT);
        EXPECT_EQ(map->count, 48u);
        // 48 SHORT values take 96 bytes. They are stored by plane, not as triples: 16 reds, then
        // the greens from byte 32 and the blues from byte 64.
        EXPECT_EQ(map->offset + 96, raw.bytes.size());        // the colour map ends the file
        EXPECT_EQ(raw.u16(map->offset), 65535);               // red[0] = 255
        EXPECT_EQ(raw.u16(map->offset + 2), 257);             // red[1] = 1
        EXPECT_EQ(raw.u16(map->offset + 32 + 2), 16 * 257);   // green[1]
        EXPECT_EQ(raw.u16(map->offset + 64 + 30), 15 * 257);  // blue[15]
        quiet_tool("tiffinfo", {path});
        RgbImage rgb = quiet_decode(path);
        ASSERT_EQ(rgb.rgb.size(), 12u);
        const int index[4] = {0, 1, 15, 7};
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(rgb.rgb[3 * x + c], triples[3 * index[x] + c]) << x << " " << c;
    }
}

TEST(DirectoryOut, BigEndianFilesWriteEveryNumberHighByteFirst) {
    MessageLog log;
    TempDir dir;
    std::string path = dir.file("m.tif");
    TiffFile* f = open_tiff(path.c_str(), OPEN_CREATE | OPEN_BIG_ENDIAN);
    ASSERT_NE(f, nullptr);
    // Three SHORT values need 6 bytes, more than an entry holds, so this tag tests byte order
    // inside a block.
    ASSERT_EQ(set_image_class(*f, CLASS_R, 2, 1), 0);  // BitsPerSample: a SHORT block
    ASSERT_EQ(set_resolution(*f, 72.5, 96.0, 2), 0);
    const float floats[2] = {1.5f, -2.25f};
    const float one_float = 0.1f;
    const double doubles[2] = {3.125, -1.0e-3};
    // Every byte is different, so any wrong swap changes the sequence compared below.
    const uint32_t longs[2] = {0x01020304, 0xA0B0C0D0};
    // Two floats need a block while the single one below fits in its entry, so both ways of
    // storing a FLOAT are covered.
    ASSERT_EQ(set_tag(*f, 65000, TYPE_FLOAT, 2, floats), 0);
    ASSERT_EQ(set_tag(*f, 65001, TYPE_FLOAT, 1, &one_float), 0);
    ASSERT_EQ(set_tag(*f, 65002, TYPE_DOUBLE, 2, doubles), 0);
    ASSERT_EQ(set_tag(*f, 65003, TYPE_LONG, 2, longs), 0);
    ASSERT_TRUE(write_image_bytes(*f, {10, 20, 30, 40, 50, 60}));
    close_tiff(f);
    EXPECT_TRUE(log.all().empty());

    RawFile raw = read_raw(path);
    ASSERT_TRUE(raw.big);
    EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.begin() + 4), std::string("MM\0\x2A", 4));
    const RawEntry* bits = raw.find(TAG_BITS_PER_SAMPLE);
    ASSERT_EQ(bits->count, 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(raw.bytes[bits->offset + 2 * i], 0);
        EXPECT_EQ(raw.bytes[bits->offset + 2 * i + 1], 8);
    }
    const RawEntry* x = raw.find(TAG_X_RESOLUTION);
    // The expected value is 720000 over 10000, so 72.5 is stored as 72; tiffdump's output below
    // shows the same.
    EXPECT_EQ(raw.u32(x->offset), 720000u);
    EXPECT_EQ(raw.u32(x->offset + 4), 10000u);
    EXPECT_EQ(raw.u32(raw.find(TAG_Y_RESOLUTION)->offset), 960000u);
    const RawEntry* l = raw.find(65003);
    EXPECT_EQ(std::vector<uint8_t>(raw.bytes.begin() + l->offset, raw.bytes.begin() + l->offset + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}));
    EXPECT_EQ(raw.find(TAG_IMAGE_WIDTH)->value[1], 2);  // SHORT held: 00 02 00 00

    // FLOAT and DOUBLE, in a block or held, read back as they were set.
    std::string dump = quiet_tool("tiffdump", {path});
    EXPECT_NE(dump.find("65000 (0xfde8) FLOAT (11) 2<1.5 -2.25>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("65001 (0xfde9) FLOAT (11) 1<0.1>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("65002 (0xfdea) DOUBLE (12) 2<3.125 -0.001>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("XResolution (282) RATIONAL (5) 1<72>"), std::string::npos) << dump;
    // (libtiff warns about the private tags, so its warnings are not checked here.)
    RgbImage rgb = decode_with_libtiff(path);
    EXPECT_EQ(rgb.rgb, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
}

// Damages an entry by hand to reach two error paths: an eight-byte type marked as held in its
// entry, then a held SLONG. Each must return -1 with exactly one message.
TEST(DirectoryOut, HeldValueOfAnEightByteTypeIsAnInternalError) {
    MessageLog log;
    TempDir dir;
    TiffFile* f = open_tiff(dir.file("e.tif").c_str(), OPEN_CREATE);
    ASSERT_NE(f, nullptr);
    ASSERT_GT(set_image_size(*f, 8, 1), 0);
    TagEntry* x = find_tag(*f, TAG_X_RESOLUTION);
    // A RATIONAL takes eight bytes and cannot be held in a four-byte value field.
    x->held = 1;
    EXPECT_EQ(write_directory(*f), -1);
    EXPECT_EQ(log.all(), std::vector<std::string>{MSG_INTERNAL});
    x->held = 0;
    x->type = TYPE_SLONG;
    x->held = 1;
    // Without this the second comparison would also see the first message.
    log.clear();
    EXPECT_EQ(write_directory(*f), -1);
    EXPECT_EQ(log.all(), std::vector<std::string>{MSG_BAD_TYPE});
    // The entry is still damaged, so the flag is cleared to keep close_tiff from trying to write
    // the directory again.
    f->open_flags &= static_cast<uint16_t>(~OPEN_DIR_AT_CLOSE);
    close_tiff(f);
}

namespace {

// Writes a 4-bit palette image with its directory first; the file size is
// limited to `limit` bytes while the directory is written (0: no limit).
int16_t write_palette_directory(const std::string& path, rlim_t limit) {
    TiffFile* f = open_tiff(path.c_str(), OPEN_CREATE | OPEN_DIR_FIRST);
    // -2 marks a failed set-up, so callers can tell it from the -1 that write_directory returns.
    if (f == nullptr) return -2;
    uint8_t triples[48];
    for (int i = 0; i < 48; ++i) triples[i] = static_cast<uint8_t>(i * 5);
    if (set_image_class(*f, CLASS_P4, 8, 8) != 0 || set_colour_map(*f, triples, sizeof triples) != 0) {
        close_tiff(f);
        return -2;
    }
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    if (limit != 0) {
        rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can
        // raise the soft one again afterwards.
        small.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    int16_t result = write_directory(*f);
    // Restored before anything else is written, since the limit applies to the whole test process.
    setrlimit(RLIMIT_FSIZE, &old);
    // After a failed write the flags may still ask for a directory; clearing them keeps close_tiff
    // from writing one and adding messages.
    f->open_flags &= static_cast<uint16_t>(~(OPEN_DIR_AT_CLOSE | OPEN_DIR_FIRST));
    close_tiff(f);
    return result;
}

}  // namespace

TEST(DirectoryOut, EveryFailedWriteIsReported) {
    // A write beyond the size limit raises SIGXFSZ, which would end the process. Ignored, it lets
    // the write fail with an error the kit can report.
    signal(SIGXFSZ, SIG_IGN);
    TempDir dir;
    std::string reference = dir.file("ref.tif");
    {
        MessageLog log;
        // This unlimited run gives the count of 19 entries and the block offsets from which the
        // limits below are worked out.
        ASSERT_EQ(write_palette_directory(reference, 0), 19);
        ASSERT_TRUE(log.all().empty());
    }
    RawFile raw = read_raw(reference);
    ASSERT_EQ(raw.directory, 8u);
    // 8 + 2 + 228 = 238, the first byte after the entries.
    const rlim_t entries_end = 8 + 2 + 12 * 19;
    // Each limit cuts the file inside one item. 9 leaves one byte of the entry count, 73 stops
    // three bytes into the sixth entry, and 239 leaves one byte of the next offset. The block
    // limits fall three bytes into a block located in the reference file.
    struct Case {
        const char* what;
        rlim_t limit;
        std::vector<std::string> messages;
        // clang-format off
    } cases[] = {
        {"entry count", 9, {MSG_FILE_WRITE, MSG_IFD_STRUCTURE}},
        {"an entry", 8 + 2 + 12 * 5 + 3, {MSG_TAG_WRITE}},
        {"next-directory offset", entries_end + 1, {MSG_FILE_WRITE, MSG_TAG_WRITE}},
        {"a RATIONAL block", raw.find(TAG_X_RESOLUTION)->offset + 3u, {MSG_FILE_WRITE}},
        {"an ASCII block", raw.find(TAG_SOFTWARE)->offset + 3u, {MSG_TAG_WRITE}},
        {"the colour map", raw.find(TAG_COLOR_MAP)->offset + 3u, {MSG_COLOUR_MAP_WRITE}},
    };
    // clang-format on
    for (const Case& k : cases) {
        // A new log for each case, so messages from the one before cannot satisfy the comparison.
        MessageLog log;
        EXPECT_EQ(write_palette_directory(dir.file("w.tif"), k.limit), -1) << k.what;
        EXPECT_EQ(log.all(), k.messages) << k.what;
        EXPECT_EQ(kit_status(), -1) << k.what;
    }
    // Puts the default action back for the tests that follow in this process.
    signal(SIGXFSZ, SIG_DFL);
}

// Repeats the same work with a growing n until a round passes without a failure or a message. Each
// n moves the forced failure to a later allocation, so the rounds step through the set-up and the
// directory output.
TEST(DirectoryOut, EveryFailedAllocationIsReportedAndReleased) {
    const std::vector<std::string> allowed = {MSG_NO_MEMORY_IFD, MSG_NO_MEMORY_TAG_DATA, MSG_NO_MEMORY_CLUT,
                                              MSG_COLOUR_MAP_BUFFER};
    TempDir dir;
    bool saw_buffer = false;
    int n = 1;
    for (; n < 500; ++n) {
        MessageLog log;
        TiffFile* f = open_tiff(dir.file("a.tif").c_str(), OPEN_CREATE | OPEN_DIR_FIRST);
        ASSERT_NE(f, nullptr);
        // Set only after open_tiff has succeeded, so the opening itself is not under test.
        kit_fail_allocation_after(n);
        uint8_t triples[48] = {1, 2, 3};
        bool failed = set_image_class(*f, CLASS_P4, 8, 8) != 0;
        // The |= form still makes the call when an earlier one failed, so the later functions also
        // run on a partly set-up file.
        failed |= set_colour_map(*f, triples, sizeof triples) != 0;
        failed |= write_directory(*f) == -1;
        if (!failed) {
            lseek(f->fd, f->strip_offset, SEEK_SET);
            // 8 x 8 pixels of 4 bits fill 32 bytes, a complete image for tiffinfo to accept.
            write_image_bytes(*f, std::vector<uint8_t>(32, 0x12));
        }
        kit_fail_allocation_after(0);
        // A failed round may leave this flag set, and the close should not start the directory
        // again.
        f->open_flags &= static_cast<uint16_t>(~OPEN_DIR_FIRST);
        close_tiff(f);
        // A failure is always reported; a reported failure the kit recovered
        // from (the colour arrays are allocated again) still gives a sound file.
        if (failed) {
            EXPECT_FALSE(log.all().empty()) << "allocation " << n;
        } else {
            quiet_tool("tiffinfo", {dir.file("a.tif")});
        }
        for (const auto& m : log.all())
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), m), allowed.end())
                << "allocation " << n << ": " << m;
        // Remembers whether the colour map buffer's own message ever came up, which proves that
        // the rounds reached that allocation.
        for (const auto& m : log.all()) saw_buffer |= m == MSG_COLOUR_MAP_BUFFER;
        // Success alone is not enough to stop: a round that recovered has logged a message, and
        // later allocations are still untried.
        if (!failed && log.all().empty()) break;
    }
    // Reaching 500 would mean that no round was free of failures, so the loop stopped at its
    // bound.
    EXPECT_LT(n, 500);
    EXPECT_TRUE(saw_buffer);
}
