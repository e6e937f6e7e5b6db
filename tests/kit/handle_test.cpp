// The handle: headers in both byte orders, the prefix, every refusal, the
// created header, and the byte-order family.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/alloc.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"
#include "tests/support/support.hpp"

namespace {

// Writes small files to a temporary directory, opens or creates them with open_tiff, and checks
// the handle's fields, the kit-wide status and the messages. The fixture installs capture as the
// error handler, which appends each message to the shared vector here. SetUp empties that vector,
// and tests that run several cases empty it again before each one so they can compare the exact
// list. The byte-order and short-read tests use the same fixture without a handle.
std::vector<std::string> reports;
// Stores a copy of the text, so the message need not outlive the call.
void capture(const char* message) { reports.emplace_back(message); }

class Handle : public ::testing::Test {
   protected:
    void SetUp() override {
        reports.clear();
        set_error_handler(capture);
    }
    // Null brings the default printer back, so capture does not stay installed after the test.
    void TearDown() override { set_error_handler(nullptr); }
    // The same file name is used each time, so a second call within a test replaces the first
    // file.
    std::string write(const std::vector<uint8_t>& bytes) {
        std::string path = dir.file("f.tif");
        write_file(path, bytes);
        return path;
    }
    TempDir dir;
};

TEST_F(Handle, OpensBothByteOrders) {
    // The file ends after its header, so opening cannot depend on there being a directory at
    // offset 8.
    TiffFile* f = open_tiff(write({'I', 'I', 0x2A, 0, 8, 0, 0, 0}).c_str(), OPEN_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->byte_order, ORDER_II);
    EXPECT_EQ(f->directory_offset, 8u);
    EXPECT_EQ(f->base_offset, 0);
    EXPECT_EQ(f->fill_order, 1);
    EXPECT_EQ(kit_status(), 0);
    close_tiff(f);

    f = open_tiff(write({'M', 'M', 0, 0x2A, 0, 0, 0, 8}).c_str(), OPEN_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->byte_order, ORDER_MM);
    EXPECT_EQ(f->directory_offset, 8u);
    close_tiff(f);
    EXPECT_TRUE(reports.empty());
}

TEST_F(Handle, SkipsA128BytePrefix) {
    // 128 prefix bytes and an 8-byte header. The zeros at the start are no byte-order mark, so the
    // header is looked for behind them.
    std::vector<uint8_t> bytes(136, 0);
    const uint8_t header[8] = {'M', 'M', 0, 0x2A, 0, 0, 0, 8};
    for (int i = 0; i < 8; ++i) bytes[128 + i] = header[i];
    TiffFile* f = open_tiff(write(bytes).c_str(), OPEN_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->base_offset, 128);
    // The handle keeps absolute positions: the stored 8 plus the 128 of the prefix.
    EXPECT_EQ(f->directory_offset, 136u);
    close_tiff(f);
}

TEST_F(Handle, OpensBigTiffHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t order;
        int16_t base;
        uint64_t directory;
    };
    std::vector<uint8_t> prefixed(144, 0);
    const uint8_t header[16] = {'I', 'I', 0x2B, 0, 8, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
    std::copy(header, header + 16, prefixed.begin() + 128);
    const Case cases[] = {
        {"little-endian", {'I', 'I', 0x2B, 0, 8, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0}, ORDER_II, 0, 16},
        {"big-endian", {'M', 'M', 0, 0x2B, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, ORDER_MM, 0, 16},
        // An offset beyond 2^32 keeps all of its bits.
        {"beyond 4 GiB",
         {'I', 'I', 0x2B, 0, 8, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1},
         ORDER_II,
         0,
         0x0102030405060708u},
        {"beyond 4 GiB, big-endian",
         {'M', 'M', 0, 0x2B, 0, 8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x10},
         ORDER_MM,
         0,
         0x100000010u},
        {"after a 128-byte prefix", prefixed, ORDER_II, 128, 144},
        // The sum past 2^64 lies nowhere rather than at the start.
        {"offset that wraps with the prefix", {}, ORDER_II, 128, UINT64_MAX},
    };
    for (const Case& c0 : cases) {
        Case c = c0;
        if (c.bytes.empty()) {
            c.bytes = prefixed;
            std::fill(c.bytes.begin() + 136, c.bytes.end(), 0xFF);
        }
        reports.clear();
        TiffFile* f = open_tiff(write(c.bytes).c_str(), OPEN_READ);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_TRUE(is_bigtiff(*f)) << c.name;
        EXPECT_EQ(f->byte_order, c.order) << c.name;
        EXPECT_EQ(f->base_offset, c.base) << c.name;
        EXPECT_EQ(f->directory_offset, c.directory) << c.name;
        EXPECT_EQ(kit_status(), 0) << c.name;
        close_tiff(f);
        EXPECT_TRUE(reports.empty()) << c.name;
    }
    // Only read: the writing side would put a classic directory in it.
    reports.clear();
    EXPECT_EQ(open_tiff(write(cases[0].bytes).c_str(), OPEN_UPDATE), nullptr);
    EXPECT_EQ(reports, std::vector<std::string>{MSG_BAD_OPEN_MODE});
    EXPECT_EQ(read_file(dir.file("f.tif")), cases[0].bytes);
    // A classic header is not one.
    TiffFile* f = open_tiff(write({'I', 'I', 0x2A, 0, 8, 0, 0, 0}).c_str(), OPEN_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(is_bigtiff(*f));
    close_tiff(f);
}

TEST_F(Handle, OffsetBeyondTheEndStillOpens) {
    // The stored offset is 0x10000 in an 8-byte file; its reach is not tested at this point.
    TiffFile* f = open_tiff(write({'I', 'I', 0x2A, 0, 0, 0, 1, 0}).c_str(), OPEN_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->directory_offset, 0x10000u);
    close_tiff(f);
}

// A header that must be refused, with the exact messages expected; an empty list means the refusal
// is silent.
struct BadHeader {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> messages;
};

TEST_F(Handle, RefusesBadHeaders) {
    // clang-format off
    const BadHeader cases[] = {
        {"one byte", {'I'}, {MSG_NO_BYTE_ORDER_MARK}},
        {"empty", {}, {MSG_NO_BYTE_ORDER_MARK}},
        {"I then M", {'I', 'M', 0x2A, 0, 8, 0, 0, 0}, {MSG_NOT_TIFF}},
        {"M then I", {'M', 'I', 0, 0x2A, 0, 0, 0, 8}, {MSG_NOT_TIFF}},
        {"43, offsets of 4 bytes", {'I', 'I', 0x2B, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, {MSG_NOT_TIFF}},
        {"43, offsets of 8 bytes in the other order", {'M', 'M', 0, 0x2B, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16},
         {MSG_NOT_TIFF}},
        {"43, the word after the size not 0", {'I', 'I', 0x2B, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0},
         {MSG_NOT_TIFF}},
        {"43, no offset size", {'I', 'I', 0x2B, 0}, {}},
        {"43, half an offset size", {'I', 'I', 0x2B, 0, 8}, {}},
        {"43, directory offset cut short", {'M', 'M', 0, 0x2B, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"44", {'I', 'I', 0x2C, 0, 8, 0, 0, 0}, {MSG_NOT_TIFF}},
        {"43 in the other byte order", {'I', 'I', 0, 0x2B, 8, 0, 0, 0}, {MSG_NOT_TIFF}},
        {"no number", {'I', 'I'}, {MSG_NOT_TIFF}},
        {"prefix too short", std::vector<uint8_t>(100, 'x'), {MSG_NO_BYTE_ORDER_MARK}},
        {"no directory offset", {'I', 'I', 0x2A, 0}, {}},
    };
    // clang-format on
    for (const BadHeader& c : cases) {
        reports.clear();
        EXPECT_EQ(open_tiff(write(c.bytes).c_str(), OPEN_READ), nullptr) << c.name;
        EXPECT_EQ(reports, c.messages) << c.name;
    }
    reports.clear();
    EXPECT_EQ(open_tiff(dir.file("absent.tif").c_str(), OPEN_READ), nullptr);
    EXPECT_TRUE(reports.empty());
}

TEST_F(Handle, RefusesUnknownModes) {
    // The header is a good one, so the mode is the only reason for refusing.
    std::string path = write({'I', 'I', 0x2A, 0, 8, 0, 0, 0});
    for (uint16_t flags : {0, 4, 15}) {
        reports.clear();
        EXPECT_EQ(open_tiff(path.c_str(), flags), nullptr);
        EXPECT_EQ(reports, std::vector<std::string>{MSG_BAD_OPEN_MODE}) << flags;
    }
}

// The flags passed in, the eight bytes that must be on disk, and the flags the handle holds
// afterwards.
struct CreateCase {
    uint16_t flags;
    std::vector<uint8_t> header;
    uint16_t flags_after;
};

// Without a placement flag, OPEN_DIR_AT_CLOSE is added. In that mode the directory offset is
// written as 0, while OPEN_DIR_FIRST writes 8, right behind the header.
TEST_F(Handle, CreateWritesTheHeader) {
    // clang-format off
    const CreateCase cases[] = {
        {OPEN_CREATE, {'I', 'I', 0x2A, 0, 0, 0, 0, 0}, OPEN_CREATE | OPEN_DIR_AT_CLOSE},
        {OPEN_CREATE | OPEN_DIR_FIRST, {'I', 'I', 0x2A, 0, 8, 0, 0, 0}, OPEN_CREATE | OPEN_DIR_FIRST},
        {OPEN_CREATE | OPEN_BIG_ENDIAN | OPEN_DIR_FIRST, {'M', 'M', 0, 0x2A, 0, 0, 0, 8},
         OPEN_CREATE | OPEN_BIG_ENDIAN | OPEN_DIR_FIRST},
        {OPEN_CREATE | OPEN_BIG_ENDIAN | OPEN_DIR_AT_CLOSE, {'M', 'M', 0, 0x2A, 0, 0, 0, 0},
         OPEN_CREATE | OPEN_BIG_ENDIAN | OPEN_DIR_AT_CLOSE},
    };
    // clang-format on
    for (const CreateCase& c : cases) {
        std::string path = dir.file("new.tif");
        TiffFile* f = open_tiff(path.c_str(), c.flags);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->open_flags, c.flags_after);
        EXPECT_TRUE(f->has_tag_data_list);
        // Read while the handle is still open, so the header has to reach the file during
        // open_tiff and not at the close.
        std::vector<uint8_t> bytes = read_file(path);
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), c.header) << c.flags;
        // Closing without the writing side only patches the header.
        f->open_flags &= static_cast<uint16_t>(~OPEN_DIR_AT_CLOSE);
        close_tiff(f);
    }
    EXPECT_EQ(open_tiff(dir.file("no/such/dir.tif").c_str(), OPEN_CREATE), nullptr);
}

TEST_F(Handle, OpenResetsTheKitWideState) {
    std::string path = write({'I', 'I', 0x2A, 0, 8, 0, 0, 0});
    // Values that differ from the defaults, so the checks below can tell that the open reset them.
    set_kit_status(-1);
    set_direct_index_flags(0x1F);
    set_strip_listing(3);
    TiffFile* f = open_tiff(path.c_str(), OPEN_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kit_status(), 0);
    // The setter returns the previous flags, and 0xFFFF asks without changing them: the next call
    // still returns 0, and after 0x10 is set, 0xFFFF returns 0x10 and leaves it in place.
    EXPECT_EQ(set_direct_index_flags(0xFFFF), 0);
    EXPECT_EQ(strip_listing(), 0);
    EXPECT_EQ(set_direct_index_flags(0x10), 0);
    EXPECT_EQ(set_direct_index_flags(0xFFFF), 0x10);
    EXPECT_EQ(direct_index_flags(), 0x10);
    // The arrays of an unclassified image are the identity.
    ASSERT_EQ(f->lut_length, 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(f->green[i], i);
    close_tiff(f);
    close_tiff(nullptr);
    // One byte per part: 01, 1D and 01 are the 1.29.1 that the default printer shows.
    EXPECT_EQ(kit_version(), 0x00011D01u);
}

TEST_F(Handle, EveryAllocationFailureIsReported) {
    std::string path = write({'I', 'I', 0x2A, 0, 8, 0, 0, 0});
    // clang-format off
    const std::vector<std::string> expected[] = {
        {MSG_NO_MEMORY_HANDLE}, {MSG_NO_MEMORY_STRIP_STATE}, {MSG_NO_MEMORY_IFD}, {MSG_NO_MEMORY_CLUT},
        {MSG_NO_MEMORY_CLUT},   {MSG_NO_MEMORY_CLUT},
    };
    // clang-format on
    for (int n = 1; n <= 6; ++n) {
        reports.clear();
        kit_fail_allocation_after(n);
        EXPECT_EQ(open_tiff(path.c_str(), OPEN_READ), nullptr) << n;
        // Switched off before the checks so that nothing later in the test is hit.
        kit_fail_allocation_after(0);
        EXPECT_EQ(reports, expected[n - 1]) << n;
    }
    reports.clear();
    // When creating, the tag-data list takes the fourth place, where a reading open allocates its
    // first colour array.
    kit_fail_allocation_after(4);  // handle, strip state, directory, tag-data list
    EXPECT_EQ(open_tiff(dir.file("c.tif").c_str(), OPEN_CREATE), nullptr);
    kit_fail_allocation_after(0);
    EXPECT_EQ(reports, std::vector<std::string>{MSG_NO_MEMORY_TAG_LIST});
}

TEST_F(Handle, ByteOrderFamily) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(decode_u32(bytes, ORDER_II), 0x04030201u);
    EXPECT_EQ(decode_u32(bytes, ORDER_MM), 0x01020304u);
    // An order value of 1 is accepted and decodes like MM.
    EXPECT_EQ(decode_u32(bytes, 1), 0x01020304u);
    EXPECT_EQ(decode_u16(bytes, ORDER_II), 0x0201);
    EXPECT_EQ(decode_u16(bytes, ORDER_MM), 0x0102);
    uint8_t out[4] = {};
    EXPECT_EQ(encode_u32(out, 0x0A0B0C0D, ORDER_MM), 0);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[3], 0x0D);
    EXPECT_EQ(encode_u16(out, 0x1234, ORDER_II), 0);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_TRUE(reports.empty());

    // Cleared so that the -1 checked below must come from the two calls with the bad order.
    set_kit_status(0);
    uint8_t untouched[4] = {9, 9, 9, 9};
    // An unknown order is refused before anything is stored, so the buffer keeps its nines.
    EXPECT_EQ(encode_u32(untouched, 0, 0x81), -1);
    EXPECT_EQ(untouched[0], 9);
    // 0xFFFF is also a possible value, so a caller needs the kit status to recognise the failure.
    EXPECT_EQ(decode_u16(bytes, 0x81), 0xFFFF);
    EXPECT_EQ(kit_status(), -1);
    EXPECT_EQ(reports, (std::vector<std::string>{MSG_BAD_BYTE_ORDER, MSG_BAD_BYTE_ORDER}));
}

TEST_F(Handle, ShortReadsAndWritesSetTheStatus) {
    // One byte is too few for any of the reads, and the file is opened read-only so that the write
    // fails as well.
    std::string path = write({0x01});
    int fd = open(path.c_str(), O_RDONLY);
    set_kit_status(0);
    EXPECT_EQ(read_u32(fd, ORDER_II), 0xFFFFFFFFu);
    EXPECT_EQ(kit_status(), -1);
    EXPECT_TRUE(reports.empty());  // a short read is silent
    // A write to a read-only descriptor fails with the message.
    set_kit_status(0);
    EXPECT_EQ(write_u16(fd, 1, ORDER_II), -1);
    EXPECT_EQ(kit_status(), -1);
    EXPECT_EQ(reports, std::vector<std::string>{MSG_FILE_WRITE});
    close(fd);
}

TEST_F(Handle, DefaultPrinterHasTheVersionPrefix) {
    set_error_handler(nullptr);
    testing::internal::CaptureStderr();
    kit_report(MSG_NOT_TIFF);
    kit_reportf(DETAIL_READ_TYPE, 0x123, 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The printer adds a newline to each message. The detail text already ends in one, so an empty
    // line follows it.
    EXPECT_EQ(err,
              "(ORTOLAN v1.29.1) このﾌｧｲﾙはTIFFとして認識出来ません\n"
              "(ORTOLAN v1.29.1) ID 123 data type is    0\n\n");
}

TEST_F(Handle, HandlerSetBeforeOpenIsKept) {
    std::string path = write({'I', 'I', 0x2C, 0, 8, 0, 0, 0});
    EXPECT_EQ(open_tiff(path.c_str(), OPEN_READ), nullptr);
    EXPECT_EQ(reports, std::vector<std::string>{MSG_NOT_TIFF});
    set_error_handler(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_tiff(path.c_str(), OPEN_READ), nullptr);
    EXPECT_EQ(kit_state().handler, default_error_printer);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(ORTOLAN v1.29.1)"), std::string::npos);
}

}  // namespace
