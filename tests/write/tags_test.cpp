// The tag-setting side: directory order, the queue of value blocks, the
// standard tags, the typed setters, image classes and the colour map.
#include <cmath>
#include <cstring>
#include <functional>

#include "kit/messages.hpp"
#include "kit/write/internal.hpp"
#include "tests/write/write_support.hpp"

namespace {

// Owns a temporary directory and one handle opened for writing in it. The destructor body closes
// the handle before the members go, so the directory outlives the open file. The open is checked
// with EXPECT because a fatal ASSERT returns, which a constructor does not allow.
struct Created {
    TempDir dir;
    TiffFile* file = nullptr;
    explicit Created(uint16_t flags = OPEN_CREATE) {
        file = open_tiff(dir.file("t.tif").c_str(), flags);
        EXPECT_NE(file, nullptr);
    }
    ~Created() {
        if (file != nullptr) {
            // Tests leave directories half filled, so both directory flags are cleared before the
            // close. The complement is computed as an int, hence the cast back to 16 bits.
            file->open_flags &= static_cast<uint16_t>(~(OPEN_DIR_AT_CLOSE | OPEN_DIR_FIRST));
            close_tiff(file);
        }
    }
    TiffFile& operator*() { return *file; }
};

// Returns the tags in stored order without sorting, so comparing the result checks the order the
// kit keeps.
std::vector<uint16_t> directory_tags(const TiffFile& f) {
    std::vector<uint16_t> tags;
    for (const auto& e : f.directory) tags.push_back(e->tag);
    return tags;
}

// Returns null when the tag has no queued block, which is also the case for a set tag whose value
// is held in its entry. The handle keeps ownership, so the pointer must not be used after the tag
// is set again.
const TagData* block_of(const TiffFile& f, uint16_t tag) {
    for (const auto& d : f.tag_data)
        if (d->tag == tag) return d.get();
    return nullptr;
}

}  // namespace

TEST(SetTag, KeepsTheDirectoryInAscendingTagOrder) {
    MessageLog log;
    Created c;
    uint16_t v = 7;
    // The order 300, 256, 280 makes the kit append to an empty list, then insert at the front,
    // then in the middle.
    ASSERT_EQ(set_tag(*c, 300, TYPE_SHORT, 1, &v), 0);
    ASSERT_EQ(set_tag(*c, 256, TYPE_SHORT, 1, &v), 0);
    ASSERT_EQ(set_tag(*c, 280, TYPE_SHORT, 1, &v), 0);
    EXPECT_EQ(directory_tags(*c), (std::vector<uint16_t>{256, 280, 300}));
    EXPECT_EQ(c.file->entry_count, 3);
    // Setting one again replaces its entry in place.
    uint32_t l = 0x12345678;
    // The new value needs more than 16 bits, so the checks below fail if either the old type or
    // the old width is kept.
    ASSERT_EQ(set_tag(*c, 280, TYPE_LONG, 1, &l), 0);
    EXPECT_EQ(directory_tags(*c), (std::vector<uint16_t>{256, 280, 300}));
    EXPECT_EQ(c.file->directory[1]->type, TYPE_LONG);
    EXPECT_EQ(c.file->directory[1]->value, 0x12345678u);
    EXPECT_TRUE(log.all().empty());
}

TEST(SetTag, HoldsSmallValuesInTheEntry) {
    Created c;
    const uint16_t shorts[2] = {0x1234, 0xABCD};
    ASSERT_EQ(set_tag(*c, 500, TYPE_SHORT, 2, shorts), 0);
    const uint8_t bytes[3] = {1, 2, 3};
    ASSERT_EQ(set_tag(*c, 501, TYPE_BYTE, 3, bytes), 0);
    const TiffFile& f = *c.file;
    EXPECT_EQ(f.directory[0]->held, 1);
    // Two shorts fill the four bytes exactly. The first goes into the low half: 0x1234 + (0xABCD
    // << 16) = 0xABCD1234.
    EXPECT_EQ(f.directory[0]->value, 0xABCD1234u);
    // Bytes 1, 2, 3 fill the value from its low end, and the unused fourth byte must be zero.
    EXPECT_EQ(f.directory[1]->value, 0x030201u);
    EXPECT_EQ(f.queued_data_size, 0u);
    EXPECT_TRUE(f.tag_data.empty());
}

TEST(SetTag, QueuesTextWithItsTerminatingZero) {
    Created c;
    // A null pointer with a count still reserves the block. It puts the software text at a nonzero
    // offset, so an entry value left at 0 would be noticed.
    ASSERT_EQ(set_tag(*c, 270, TYPE_SHORT, 3, nullptr), 0);  // 6 bytes queued first
    ASSERT_EQ(set_software(*c, "0123456789"), 0);
    const TagData* soft = block_of(*c, TAG_SOFTWARE);
    ASSERT_NE(soft, nullptr);
    // Ten characters plus the added zero; the count in the entry includes that zero as well.
    EXPECT_EQ(soft->count, 11u);
    EXPECT_EQ(soft->size, 11u);
    EXPECT_EQ(soft->block[10], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(soft->block.get())), "0123456789");
    // The entry points at the block's place in the queue.
    TagEntry* entry = nullptr;
    for (auto& e : c.file->directory)
        if (e->tag == TAG_SOFTWARE) entry = e.get();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->count, 11u);
    uint32_t before = 0;
    // An entry's value is an offset into the queue, so it must equal the sizes of the blocks ahead
    // of it, here the 6 bytes of tag 270.
    for (const auto& d : c.file->tag_data) {
        if (d.get() == soft) break;
        before += d->size;
    }
    EXPECT_EQ(entry->value, before);

    // Text whose last counted byte is already 0 is queued exactly.
    uint32_t size = c.file->queued_data_size;
    // The count of 6 covers the five letters and the written zero, so the queue grows by 6 and not
    // by 7.
    ASSERT_EQ(set_tag(*c, TAG_ARTIST, TYPE_ASCII, 6, "Hello\0"), 0);
    EXPECT_EQ(block_of(*c, TAG_ARTIST)->count, 6u);
    EXPECT_EQ(c.file->queued_data_size, size + 6);
}

TEST(SetTag, ShortTextsEndInZeroToo) {
    // Three characters and their 0 fit the entry; four characters do not.
    Created c;
    ASSERT_EQ(set_artist(*c, "abc"), 0);
    ASSERT_EQ(set_host_computer(*c, "abcd"), 0);
    TagEntry* artist = nullptr;
    TagEntry* host = nullptr;
    for (auto& e : c.file->directory) {
        if (e->tag == TAG_ARTIST) artist = e.get();
        if (e->tag == TAG_HOST_COMPUTER) host = e.get();
    }
    ASSERT_TRUE(artist && host);
    EXPECT_EQ(artist->held, 1);
    EXPECT_EQ(artist->count, 4u);
    // 'a' is 0x61 and sits in the lowest byte, 'b' and 'c' follow, and the terminating zero is the
    // top byte.
    EXPECT_EQ(artist->value, 0x00636261u);
    EXPECT_EQ(host->held, 0);
    EXPECT_EQ(host->count, 5u);
    EXPECT_EQ(block_of(*c, TAG_HOST_COMPUTER)->size, 5u);
}

// Offsets in the entries must follow the queue when a block leaves it. Blocks stay in the order
// they were queued while the directory stays in tag order, so the two lists are indexed
// differently here.
TEST(SetTag, WithdrawsTheBlockOfATagSetAgain) {
    Created c;
    const uint32_t longs[3] = {1, 2, 3};
    ASSERT_EQ(set_tag(*c, 600, TYPE_LONG, 3, longs), 0);      // 12 bytes at 0
    ASSERT_EQ(set_tag(*c, 601, TYPE_ASCII, 7, "abcdef"), 0);  // 7 bytes at 12
    ASSERT_EQ(set_tag(*c, 602, TYPE_SHORT, 4, nullptr), 0);   // 8 bytes at 19
    ASSERT_EQ(c.file->queued_data_size, 27u);
    // Removing the 12 bytes at the front leaves 27 - 12 = 15, and the new 8-byte block starts
    // there, giving 23. The blocks behind the gap each move down by 12: 12 becomes 0 and 19
    // becomes 7.
    ASSERT_EQ(set_tag(*c, 600, TYPE_LONG, 2, longs), 0);  // withdrawn, 8 bytes at the end
    const TiffFile& f = *c.file;
    EXPECT_EQ(f.queued_data_size, 23u);
    ASSERT_EQ(f.tag_data.size(), 3u);
    EXPECT_EQ(f.tag_data[0]->tag, 601);
    EXPECT_EQ(f.tag_data[1]->tag, 602);
    EXPECT_EQ(f.tag_data[2]->tag, 600);
    EXPECT_EQ(f.directory[0]->value, 15u);  // 600
    EXPECT_EQ(f.directory[1]->value, 0u);   // 601 moved up
    EXPECT_EQ(f.directory[2]->value, 7u);   // 602 moved up
    // A tag set again with a value that fits the entry leaves no block.
    uint16_t s = 9;
    // The 7 bytes of 601 go: 23 - 7 = 16, tag 602 moves from 7 to 0, and tag 600 from 15 to 8.
    ASSERT_EQ(set_tag(*c, 601, TYPE_SHORT, 1, &s), 0);
    EXPECT_EQ(f.queued_data_size, 16u);
    EXPECT_EQ(f.directory[2]->value, 0u);
    EXPECT_EQ(f.directory[0]->value, 8u);
}

TEST(SetTag, RefusesTypesTheFormatDoesNotUse) {
    MessageLog log;
    Created c;
    uint16_t v = 1;
    // One valid entry gives a baseline, so the counts below show that a refused new tag leaves the
    // others alone.
    ASSERT_EQ(set_tag(*c, 0x123, TYPE_SHORT, 1, &v), 0);
    // 0 and 13 lie outside the TIFF 6.0 range of 1 to 12. 8 and 9 are its signed short and signed
    // long, which this kit refuses too.
    for (uint16_t type : {0, 8, 9, 13}) {
        log.clear();
        // The status is reset for each type, so the -1 read afterwards must come from this call
        // and not from an earlier round.
        set_kit_status(0);
        EXPECT_EQ(set_tag(*c, 0x456, type, 1, &v), -1) << type;
        EXPECT_EQ(kit_status(), -1);
        ASSERT_EQ(log.all().size(), 2u);
        EXPECT_EQ(log.all()[0], MSG_BAD_TYPE);
        char detail[64];
        // The type is printed in hexadecimal, padded with spaces to four places, so 13 appears as
        // three spaces and a d.
        std::snprintf(detail, sizeof detail, "TAG-ID 456 data type is %4x\n", type);
        EXPECT_EQ(log.all()[1], detail);
        EXPECT_EQ(c.file->entry_count, 1);
        EXPECT_EQ(c.file->directory.size(), 1u);
    }
    // A reused entry stays, with the refused type.
    EXPECT_EQ(set_tag(*c, 0x123, TYPE_SSHORT, 1, &v), -1);
    EXPECT_EQ(c.file->directory.size(), 1u);
    EXPECT_EQ(c.file->directory[0]->type, TYPE_SSHORT);
}

TEST(SetTag, SizesAreCheckedBeforeTheyAllocate) {
    MessageLog log;
    Created c;
    // The block limit, at its value and one past it.
    EXPECT_EQ(set_tag(*c, 700, TYPE_BYTE, TAG_BLOCK_LIMIT, nullptr), 0);
    EXPECT_EQ(c.file->queued_data_size, TAG_BLOCK_LIMIT);
    EXPECT_TRUE(log.all().empty());
    struct Case {
        uint16_t type;
        uint32_t count;
    };
    // The first case is one byte over the limit. The others overflow a 32-bit product: 0x40000001
    // * 4 would wrap to 4, 0x20000000 * 8 to 0, and 0xFFFFFFFF * 8 to 0xFFFFFFF8. A check made
    // after a wrapped multiplication would let the first two of these through.
    for (Case k : {Case{TYPE_BYTE, TAG_BLOCK_LIMIT + 1}, Case{TYPE_LONG, 0x40000001},
                   Case{TYPE_DOUBLE, 0x20000000}, Case{TYPE_RATIONAL, 0xFFFFFFFF}}) {
        log.clear();
        set_kit_status(0);
        EXPECT_EQ(set_tag(*c, 701, k.type, k.count, nullptr), -1) << k.type << " " << k.count;
        EXPECT_EQ(log.all(), std::vector<std::string>{MSG_NO_MEMORY_TAG_DATA});
        EXPECT_EQ(kit_status(), -1);
        EXPECT_EQ(c.file->queued_data_size, TAG_BLOCK_LIMIT);
        EXPECT_EQ(c.file->directory.size(), 1u);
    }
    // The total of the queue does not wrap.
    log.clear();
    // The total is forced near the top instead of queueing gigabytes. Adding 8 * 4 = 32 bytes
    // would wrap it to 0x10.
    c.file->queued_data_size = 0xFFFFFFF0u;
    EXPECT_EQ(set_tag(*c, 702, TYPE_LONG, 8, nullptr), -1);
    EXPECT_EQ(log.all(), std::vector<std::string>{MSG_NO_MEMORY_TAG_DATA});
    EXPECT_EQ(c.file->queued_data_size, 0xFFFFFFF0u);
    // Puts back the real total, so that the handle is closed with a figure that matches its one
    // block.
    c.file->queued_data_size = TAG_BLOCK_LIMIT;
}

TEST(SetTag, AFailedGrowthOfTheListsIsReportedBeforeAnythingIsQueued) {
    // A new handle has room for 32 entries and 32 blocks. The 33rd tag's
    // allocations: its entry, the directory's growth, its node, its block,
    // the block list's growth.
    const uint32_t longs[2] = {7, 8};
    struct Case {
        int nth;
        const char* message;
    };
    for (const Case& k : {Case{2, MSG_NO_MEMORY_IFD}, Case{5, MSG_NO_MEMORY_TAG_DATA}}) {
        SCOPED_TRACE(k.nth);
        MessageLog log;
        Created c;
        // Tags 600 to 631 fill both lists exactly, and each value is 8 bytes and so needs a block.
        // The next tag therefore has to grow the directory and the block list.
        for (uint16_t tag = 600; tag < 632; ++tag) ASSERT_EQ(set_tag(*c, tag, TYPE_LONG, 2, longs), 0);
        const uint32_t queued = c.file->queued_data_size;
        kit_fail_allocation_after(k.nth);
        EXPECT_EQ(set_tag(*c, 632, TYPE_LONG, 2, longs), -1);
        // Zero disarms the failure, so that the allocations made by the checks and the retry are
        // not affected.
        kit_fail_allocation_after(0);
        EXPECT_EQ(log.all(), std::vector<std::string>{k.message});
        // In the second case the failure comes after the entry was made and the directory grown,
        // yet the new entry must be gone again.
        EXPECT_EQ(c.file->directory.size(), 32u);
        EXPECT_EQ(c.file->tag_data.size(), 32u);
        EXPECT_EQ(c.file->queued_data_size, queued);
        EXPECT_EQ(find_tag(*c, 632), nullptr);
        // The lists grow when the allocator allows it.
        set_kit_status(0);
        // The retry uses the same handle, which shows that the refused call left both lists in a
        // usable state.
        EXPECT_EQ(set_tag(*c, 632, TYPE_LONG, 2, longs), 0);
        EXPECT_EQ(c.file->directory.size(), 33u);
        EXPECT_EQ(block_of(*c, 632)->size, 8u);
    }
}

TEST(SetTag, EveryFailedAllocationIsReported) {
    MessageLog log;
    Created c;
    const uint32_t longs[2] = {1, 2};
    // A fresh handle has room in its lists, so growth takes no allocation and the node is the
    // second one, not the third. The numbering holds for the later calls only because each failure
    // removes its entry, making tag 800 new again.
    kit_fail_allocation_after(1);  // the new entry
    EXPECT_EQ(set_tag(*c, 800, TYPE_LONG, 2, longs), -1);
    kit_fail_allocation_after(2);  // the node
    EXPECT_EQ(set_tag(*c, 800, TYPE_LONG, 2, longs), -1);
    kit_fail_allocation_after(3);  // the block
    EXPECT_EQ(set_tag(*c, 800, TYPE_LONG, 2, longs), -1);
    kit_fail_allocation_after(0);
    EXPECT_EQ(log.all(),
              (std::vector<std::string>{MSG_NO_MEMORY_IFD, MSG_NO_MEMORY_TAG_DATA, MSG_NO_MEMORY_TAG_DATA}));
    EXPECT_TRUE(c.file->directory.empty());
    EXPECT_EQ(c.file->entry_count, 0);
    EXPECT_EQ(c.file->queued_data_size, 0u);

    // The colour arrays of a palette image.
    log.clear();
    // The fields are set directly, which gives a palette layout without the setters making any
    // tags or colour arrays first.
    c.file->photometric = 3;
    c.file->bits_per_sample = 4;
    c.file->samples_per_pixel = 1;
    kit_fail_allocation_after(2);
    EXPECT_EQ(prepare_colour_map(*c), -1);
    kit_fail_allocation_after(0);
    EXPECT_EQ(log.all(), std::vector<std::string>{MSG_NO_MEMORY_CLUT});
    // The three arrays exist together or not at all, so a failure partway must release those
    // already made.
    EXPECT_FALSE(c.file->red || c.file->green || c.file->blue);
}

TEST(StandardTags, ImageSizeOnAFreshHandle) {
    MessageLog log;
    Created c;
    // On success this setter returns the number of directory entries, not 0, so callers must test
    // for -1 rather than for nonzero.
    ASSERT_EQ(set_image_size(*c, 100, 50), c.file->entry_count);
    const TiffFile& f = *c.file;
    EXPECT_EQ(f.compression, 1);
    EXPECT_EQ(f.bits_per_sample, 1);
    EXPECT_EQ(f.rows_per_strip, 50u);
    EXPECT_EQ(f.strips_per_image, 1);
    EXPECT_EQ(f.strips->single_strip, 1);
    // At one bit per pixel a row of 100 pixels takes 13 whole bytes, and 13 * 50 rows = 650.
    EXPECT_EQ(f.strip_byte_count, 650u);
    // StripOffsets, tag 273, is not among the entries at this stage, although StripByteCounts,
    // 279, is.
    EXPECT_EQ(directory_tags(f),
              (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 266, 277, 278, 279, 282, 283, 284, 296}));
    const TagData* x = block_of(f, TAG_X_RESOLUTION);
    ASSERT_NE(x, nullptr);
    uint32_t rational[2];
    std::memcpy(rational, x->block.get(), 8);
    EXPECT_EQ(rational[0], 1u);
    EXPECT_EQ(rational[1], 1u);
    EXPECT_EQ(f.directory.back()->value, 1u);  // ResolutionUnit
    EXPECT_TRUE(log.all().empty());
}

TEST(StandardTags, RowBytesByBitsPerSample) {
    struct Case {
        uint16_t bits, samples, width, length;
        int64_t byte_count;  // -1: refused
        // clang-format off
    } cases[] = {
        {1, 1, 9, 3, 6},     {2, 1, 9, 3, 9},        {4, 1, 9, 3, 15},  {8, 3, 9, 3, 81}, {16, 1, 9, 3, 54},
        {3, 1, 9, 3, -1},    {12, 1, 9, 3, -1},      {8, 1, 0, 0, 0},  // no rows, no strips
        {16, 4, 65535, 65535, -1},  // more than 32 bits
    };
    // clang-format on
    for (const Case& k : cases) {
        MessageLog log;
        Created c;
        // The layout call computes the strip size from these two fields, so they must be set
        // before it.
        c.file->image_width = k.width;
        c.file->image_length = k.length;
        // Rows are rounded up to whole bytes: nine 4-bit pixels are 36 bits, so 5 bytes, times 3
        // rows gives 15. In the last case 65535 * 8 * 65535 is about 34 thousand million, beyond a
        // 32-bit count.
        int16_t r = set_sample_layout(*c, k.bits, k.samples, 1);
        if (k.byte_count < 0) {
            EXPECT_EQ(r, -1) << k.bits;
            ASSERT_EQ(log.all().size(), 1u);
            // Both refused sample depths report a bad bit count, while 16 bits is a valid depth
            // and fails only through its size, so it reports a different message.
            EXPECT_EQ(log.all()[0], k.bits == 16 ? MSG_INTERNAL : MSG_BAD_BIT_COUNT);
        } else {
            EXPECT_EQ(r, c.file->entry_count) << k.bits;
            EXPECT_EQ(c.file->strip_byte_count, static_cast<uint32_t>(k.byte_count)) << k.bits;
        }
    }
}

TEST(StandardTags, CompressionRange) {
    Created c;
    ASSERT_GT(set_compression(*c, 5), 0);
    EXPECT_EQ(set_compression(*c, 0), -1);
    EXPECT_EQ(set_compression(*c, 40000), -1);
    // A refused value must leave the field as it was. 32773 below is the highest value accepted
    // here, and 32774 is one past it.
    EXPECT_EQ(c.file->compression, 5);
    EXPECT_GT(set_compression(*c, 32773), 0);
    EXPECT_EQ(set_compression(*c, 32774), -1);
    EXPECT_EQ(c.file->compression, 32773);
}

TEST(StandardTags, ResolutionDenominatorFollowsTheByteOrder) {
    // The value is cut to a whole number before scaling, so 72.5 becomes 72/1 or 720000/10000.
    // Negative values and NaN become 0. Large values are clamped: with denominator 10000 the
    // largest whole number that fits is 429496, since 429497 * 10000 exceeds 32 bits.
    struct Case {
        uint16_t flags;
        double value;
        uint32_t numerator, denominator;
        // clang-format off
    } cases[] = {
        {OPEN_CREATE, 72.5, 72, 1},
        {OPEN_CREATE | OPEN_BIG_ENDIAN, 72.5, 720000, 10000},
        {OPEN_CREATE, -3.0, 0, 1},
        {OPEN_CREATE, std::nan(""), 0, 1},
        {OPEN_CREATE, 1e12, 0xFFFFFFFFu, 1},
        {OPEN_CREATE | OPEN_BIG_ENDIAN, 1e12, 429496u * 10000u, 10000},
    };
    // clang-format on
    for (const Case& k : cases) {
        Created c(k.flags);
        ASSERT_EQ(set_resolution(*c, k.value, k.value, 2), 0);
        for (uint16_t tag : {TAG_X_RESOLUTION, TAG_Y_RESOLUTION}) {
            const TagData* r = block_of(*c, tag);
            ASSERT_NE(r, nullptr);
            uint32_t pair[2];
            // The pair is read in the machine's own order for both kinds of handle, so queued
            // blocks are not yet swapped for a big-endian file. The copy avoids reading a byte
            // block through a wider pointer.
            std::memcpy(pair, r->block.get(), 8);
            EXPECT_EQ(pair[0], k.numerator) << k.value;
            EXPECT_EQ(pair[1], k.denominator) << k.value;
        }
        const TagEntry* unit = find_tag(*c.file, TAG_RESOLUTION_UNIT);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->value, 2u);
    }
}

TEST(ImageClass, FieldsOfEveryClass) {
    // A palette class has three values for each of its 2^bits colours: 4 bits give 16 colours and
    // a map_count of 48. Zero means that the class must have no colour map tag.
    struct Case {
        ImageClass cls;
        uint16_t bits, samples, photometric, fill;
        uint32_t map_count;
        // clang-format off
    } cases[] = {
        {CLASS_B, 1, 1, 1, 1, 0},        {CLASS_G2, 2, 1, 1, 1, 0},        {CLASS_G4, 4, 1, 1, 1, 0},
        {CLASS_G8, 8, 1, 1, 1, 0},       {CLASS_R, 8, 3, 2, 1, 0},         {CLASS_P1, 1, 1, 3, 1, 6},
        {CLASS_P2, 2, 1, 3, 1, 12},      {CLASS_P4, 4, 1, 3, 1, 48},       {CLASS_P8, 8, 1, 3, 1, 768},
        {CLASS_TOWNS16, 4, 1, 1, 2, 0},  {CLASS_TOWNS256, 8, 1, 1, 1, 0},  {CLASS_TOWNS32K, 16, 1, 1, 1, 0},
        {CLASS_S, 8, 4, 5, 1, 0},
    };
    // clang-format on
    for (const Case& k : cases) {
        MessageLog log;
        Created c;
        ASSERT_EQ(set_image_class(*c, k.cls, 10, 4), 0) << k.cls;
        const TiffFile& f = *c.file;
        EXPECT_EQ(f.image_class, k.cls);
        EXPECT_EQ(f.bits_per_sample, k.bits) << k.cls;
        EXPECT_EQ(f.samples_per_pixel, k.samples) << k.cls;
        EXPECT_EQ(f.photometric, k.photometric) << k.cls;
        EXPECT_EQ(f.fill_order, k.fill) << k.cls;
        const TagEntry* map = find_tag(f, TAG_COLOR_MAP);
        if (k.map_count == 0) {
            EXPECT_EQ(map, nullptr) << k.cls;
        } else {
            ASSERT_NE(map, nullptr) << k.cls;
            EXPECT_EQ(map->count, k.map_count);
            EXPECT_EQ(f.lut_length, k.map_count / 3);
            // The OR is zero only if all three components are, so a newly prepared map must be
            // entirely black.
            for (uint32_t i = 0; i < f.lut_length; ++i) EXPECT_EQ(f.red[i] | f.green[i] | f.blue[i], 0);
        }
        EXPECT_TRUE(log.all().empty()) << k.cls;
    }
    for (ImageClass bad : {0, 14, 15}) {
        Created c;
        EXPECT_EQ(set_image_class(*c, bad, 10, 4), -1) << bad;
    }
}

TEST(ColourMap, PreparedOnceAndDroppedWhenNoLongerAPalette) {
    Created c;
    ASSERT_EQ(set_image_class(*c, CLASS_P4, 8, 8), 0);
    // Sixteen colours of three bytes: the first is red, the second green, and the unlisted bytes
    // are zero.
    const uint8_t triples[48] = {255, 0, 0, 0, 255, 0};
    ASSERT_EQ(set_colour_map(*c, triples, sizeof triples), 0);
    EXPECT_EQ(c.file->red[0], 255);
    // The interleaved triples are split into one array per component, so byte 4 of the input lands
    // in green[1].
    EXPECT_EQ(c.file->green[1], 255);
    // The same layout again keeps the colours.
    ASSERT_GT(set_image_size(*c, 16, 16), 0);
    // A newly prepared map starts at zero, so 255 here proves that the existing one was kept.
    EXPECT_EQ(c.file->red[0], 255);
    // Too few triples are refused, and a grey image has no colour map.
    EXPECT_EQ(set_colour_map(*c, triples, 45), -1);
    ASSERT_EQ(set_image_class(*c, CLASS_G8, 8, 8), 0);
    EXPECT_EQ(find_tag(*c.file, TAG_COLOR_MAP), nullptr);
    // The buffer is the full size accepted earlier, so only the change to a grey class can cause
    // this refusal.
    EXPECT_EQ(set_colour_map(*c, triples, sizeof triples), -1);
}

// A palette needs one sample per pixel and a depth the map supports. Each half breaks one of these
// conditions alone, and the log is not cleared in between, so it collects one message from each.
TEST(ColourMap, StructureOutsideTheFormatIsRefused) {
    MessageLog log;
    Created c;
    c.file->photometric = 3;
    c.file->samples_per_pixel = 3;
    c.file->bits_per_sample = 8;
    EXPECT_EQ(prepare_colour_map(*c), -1);
    c.file->samples_per_pixel = 1;
    c.file->bits_per_sample = 16;
    EXPECT_EQ(prepare_colour_map(*c), -1);
    EXPECT_EQ(log.all(), (std::vector<std::string>{MSG_BAD_CLUT, MSG_BAD_CLUT}));
}

TEST(Writing, AReadHandleIsRefusedEverywhere) {
    TempDir dir;
    std::string path = dir.file("r.tif");
    {
        TiffFile* w = open_tiff(path.c_str(), OPEN_CREATE);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(set_image_class(*w, CLASS_G8, 2, 2), 0);
        ASSERT_TRUE(write_image_bytes(*w, {1, 2, 3, 4}));
        close_tiff(w);
    }
    // Taken after the writing handle is closed, so that the snapshot holds the finished file.
    std::vector<uint8_t> before = read_file(path);
    MessageLog log;
    TiffFile* r = open_tiff(path.c_str(), OPEN_READ);
    ASSERT_NE(r, nullptr);
    // This alters the handle in memory only; the bytes on disk must still match the snapshot.
    r->photometric = 3;
    const uint8_t triples[6] = {};
    uint16_t v = 1;
    // clang-format off
    std::vector<std::function<int16_t()>> calls = {
        [&] { return set_tag(*r, 300, TYPE_SHORT, 1, &v); },
        [&] { return prepare_standard_tags(*r); },
        [&] { return set_image_size(*r, 1, 1); },
        [&] { return set_sample_layout(*r, 8, 1, 1); },
        [&] { return set_planar_configuration(*r, 1); },
        [&] { return set_photometric(*r, 1); },
        [&] { return set_compression(*r, 1); },
        [&] { return set_software(*r, "x"); },
        [&] { return set_datetime(*r, nullptr); },
        [&] { return set_host_computer(*r, "x"); },
        [&] { return set_artist(*r, "x"); },
        [&] { return set_resolution(*r, 1, 1, 1); },
        [&] { return set_image_class(*r, CLASS_G8, 1, 1); },
        [&] { return prepare_colour_map(*r); },
        [&] { return set_colour_map(*r, triples, sizeof triples); },
        [&] { return write_directory(*r); },
    };
    // clang-format on
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -1) << "call " << i;
    // A setter that added its entry before checking the mode would leave it here.
    EXPECT_TRUE(r->directory.empty());
    // Closing comes before the comparison so that anything written by the close would also show
    // up.
    close_tiff(r);
    EXPECT_EQ(read_file(path), before);
    // Refusing a read handle is silent: the caller learns of it from the -1 alone.
    EXPECT_TRUE(log.all().empty());
}
