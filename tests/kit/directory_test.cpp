// The directory reader over hand-made files: every field type held and not
// held in both byte orders and with the 128-byte prefix, the absorbed tags,
// successive directories, refused types and truncated directories.
#include <algorithm>
#include <cstring>

#include "kit/messages.hpp"
#include "tests/kit/captured_reports.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

// Builds small TIFF files in memory, opens them and checks what read_directory makes of them. A
// TiffBuilder collects entries and produces the bytes, open_bytes turns those into a handle, and
// read_directory either absorbs an entry into a field of the handle or keeps it in the directory
// list, where find_tag looks it up. The tests compare the returned entry count, the fields, the
// list and the reported messages. Allocation failures are armed after the open and switched off
// before the next one, so they hit the directory read alone.
struct Layout {
    bool big_endian;
    size_t prefix;
};

class DirectoryLayout : public KitFixture, public ::testing::WithParamInterface<Layout> {
   protected:
    // Returned by value, so a test can add its own image and entries without touching another
    // test's builder.
    TiffBuilder builder() const {
        TiffBuilder b;
        b.big_endian = GetParam().big_endian;
        b.prefix = GetParam().prefix;
        return b;
    }
    // What the reader must add to an offset stored in the file: a stored 8 is expected back as 136
    // when the prefix is 128 bytes.
    uint32_t base() const { return static_cast<uint32_t>(GetParam().prefix); }
};

// The bytes a not-held entry points at, read from the built file.
std::vector<uint8_t> bytes_at(const std::vector<uint8_t>& file, uint32_t position, size_t n) {
    // This has to be EXPECT, because ASSERT macros need a void function; the explicit return below
    // then keeps the iterators inside the file.
    EXPECT_LE(position + n, file.size());
    if (position + n > file.size()) return {};
    return std::vector<uint8_t>(file.begin() + position, file.begin() + position + n);
}

// Mixes 13 entries that end up in fields with 13 that stay in the list, and expects the same
// results from all four layouts.
TEST_P(DirectoryLayout, KeepsEveryFieldTypeHeldOrNotInFileOrder) {
    TiffBuilder b = builder();
    b.image.assign(16, 0xAB);
    // Values wider than a byte go through the builder, which lays them out in the file's own byte
    // order; byte-sized values can be written out directly.
    const std::vector<uint8_t> rational = b.u32s({300, 7});
    // Three SHORT-sized values take 6 bytes, which is more than the 4 an entry can hold, so the
    // entry stores their position instead.
    const std::vector<uint8_t> sshorts = b.u16s({0xFFFF, 2, 3});
    const std::vector<uint8_t> colour_map = b.u16s({1, 2, 3, 4, 5, 6});
    add_ascii(b, TAG_DOCUMENT_NAME, "a long document name")        // not held
        .longs(TAG_IMAGE_WIDTH, {0x10014})                         // the 16-bit value counts
        .add(TAG_IMAGE_DESCRIPTION, TYPE_ASCII, 3, {'a', 'b', 0})  // held
        .shorts(297, {3, 7})                                       // two SHORTs, held
        .longs(TAG_T4_OPTIONS, {0x12345678})
        .add(318, TYPE_RATIONAL, 1, rational)
        .add(333, TYPE_BYTE, 3, {1, 2, 3})
        .add(400, TYPE_FLOAT, 1, {0x11, 0x22, 0x33, 0x44})  // stored order kept
        .add(401, TYPE_SSHORT, 3, sshorts)                  // not held: kept
        .add(402, TYPE_DOUBLE, 1, {1, 2, 3, 4, 5, 6, 7, 8})
        .add(403, TYPE_UNDEFINED, 4, {9, 8, 7, 6})
        .add(404, TYPE_SBYTE, 2, {0xFE, 0x01})
        .add(405, TYPE_SHORT, 0, b.u32s({0x01020304}))  // count 0: the word itself
        .add(TAG_COLOR_MAP, TYPE_SHORT, 6, colour_map)
        .shorts(TAG_IMAGE_LENGTH, {10})
        .shorts(TAG_BITS_PER_SAMPLE, {8})
        .shorts(TAG_COMPRESSION, {32773})
        .shorts(TAG_PHOTOMETRIC, {2})
        .shorts(TAG_FILL_ORDER, {2})
        .longs(TAG_STRIP_OFFSETS, {8})
        .shorts(TAG_SAMPLES_PER_PIXEL, {3})
        .longs(TAG_ROWS_PER_STRIP, {70000})
        .longs(TAG_STRIP_BYTE_COUNTS, {16})
        .shorts(TAG_MIN_SAMPLE_VALUE, {3})
        .shorts(TAG_MAX_SAMPLE_VALUE, {250})
        .shorts(TAG_PLANAR_CONFIGURATION, {1});
    // Kept in a variable because bytes_at later looks up the not-held values in this same buffer.
    const std::vector<uint8_t> bytes = b.build(true);
    TiffHandle file = open_bytes(bytes);
    ASSERT_TRUE(file);

    // The result counts the entries of the directory, absorbed ones included, so it is 26 although
    // only 13 remain in the list.
    ASSERT_EQ(read_directory(*file, 1), 26);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(file->entry_count, 26);
    EXPECT_EQ(file->directories_read, 1);
    // Zero marks the last directory and must not be shifted: in the prefixed layouts it stays 0
    // and does not become 128.
    EXPECT_EQ(file->next_directory_offset, 0u);

    // 0x10014 loses its upper half and leaves 0x14, and the empty reports above show that this
    // happens without a message.
    EXPECT_EQ(file->image_width, 0x14);
    EXPECT_EQ(file->image_length, 10);
    EXPECT_EQ(file->bits_per_sample, 8);
    // The value is above 32767, so a signed 16-bit field would compare as -32763 and fail here.
    EXPECT_EQ(file->compression, 32773);
    EXPECT_EQ(file->photometric, 2);
    EXPECT_EQ(file->fill_order, 2);
    // Strip offsets are stored relative to the TIFF header and become absolute on reading.
    EXPECT_EQ(file->strip_offset, 8 + base());
    EXPECT_EQ(file->samples_per_pixel, 3);
    // Unlike the width, this field keeps more than 16 bits: cut to 16, 70000 would read as 4464.
    EXPECT_EQ(file->rows_per_strip, 70000u);
    EXPECT_EQ(file->strip_byte_count, 16u);
    EXPECT_EQ(file->min_sample_value, 3);
    EXPECT_EQ(file->max_sample_value, 250);
    EXPECT_EQ(file->planar_configuration, 1);

    const std::vector<uint16_t> kept = {
        TAG_DOCUMENT_NAME, TAG_IMAGE_DESCRIPTION, 297, TAG_T4_OPTIONS, 318, 333, 400, 401, 402, 403, 404, 405,
        TAG_COLOR_MAP};
    ASSERT_EQ(file->directory.size(), kept.size());
    // The order is that of the file, not of the tag numbers: 405 comes before the colour map's
    // 320, so a sorted list would fail.
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(file->directory[i]->tag, kept[i]) << i;

    // Copies the entry out and falls back to an empty one, so a missing tag fails the test instead
    // of dereferencing null.
    auto entry = [&](uint16_t tag) -> TagEntry {
        const TagEntry* e = find_tag(*file, tag);
        EXPECT_NE(e, nullptr) << tag;
        return e ? *e : TagEntry{};
    };
    // Not held: the value is the absolute position of the values.
    const TagEntry name = entry(TAG_DOCUMENT_NAME);
    EXPECT_EQ(name.held, 0);
    EXPECT_EQ(name.count, 21u);
    const std::string text = "a long document name";
    std::vector<uint8_t> expected_text(text.begin(), text.end());
    expected_text.push_back(0);
    // No base() is added, because the entry's value already includes the prefix. The 21 bytes are
    // the 20 characters and the closing zero.
    EXPECT_EQ(bytes_at(bytes, name.value, 21), expected_text);
    EXPECT_EQ(bytes_at(bytes, entry(318).value, 8), rational);
    EXPECT_EQ(entry(318).held, 0);
    EXPECT_EQ(bytes_at(bytes, entry(401).value, 6), sshorts);
    EXPECT_EQ(entry(402).held, 0);
    EXPECT_EQ(bytes_at(bytes, entry(TAG_COLOR_MAP).value, 12), colour_map);
    // The colour map is kept in the list and also noted in a field; both must give the same
    // absolute position.
    EXPECT_EQ(file->colour_map_offset, entry(TAG_COLOR_MAP).value);

    // Held: the values themselves.
    EXPECT_EQ(entry(TAG_IMAGE_DESCRIPTION).held, 1);
    // Byte-sized values are packed with the first in the lowest byte, whatever the file's order:
    // 0x61 + (0x62 << 8) = 0x6261.
    EXPECT_EQ(entry(TAG_IMAGE_DESCRIPTION).value, 0x00006261u);  // "ab\0" as stored
    // The first SHORT goes to the low half in both orders. Reading the big-endian bytes 00 03 00
    // 07 as one 32-bit number would give 0x00030007 instead.
    EXPECT_EQ(entry(297).value, 3u | (7u << 16));
    EXPECT_EQ(entry(TAG_T4_OPTIONS).value, 0x12345678u);
    EXPECT_EQ(entry(333).value, 0x00030201u);
    // A FLOAT is not decoded by byte order: 11 22 33 44 gives the same word from II and MM files.
    EXPECT_EQ(entry(400).value, 0x44332211u);
    EXPECT_EQ(entry(403).value, 0x06070809u);
    // The SBYTE 0xFE stays a bare byte and is not sign-extended into the one above it, which holds
    // the second value.
    EXPECT_EQ(entry(404).value, 0x000001FEu);
    EXPECT_EQ(entry(405).held, 1);
    // With no values there is nothing to split up, so the four bytes are decoded as one 32-bit
    // number in the file's order.
    EXPECT_EQ(entry(405).value, 0x01020304u);
}

// None of these arrays fits in four bytes, so a single-value field cannot take them: the entries
// stay in the list and the fields read 0, except for the strip offset.
TEST_P(DirectoryLayout, ArraysOutsideTheEntryAreKeptAndTheirFieldsCleared) {
    TiffBuilder b = builder();
    b.image.assign(64, 0);
    b.shorts(TAG_BITS_PER_SAMPLE, {8, 8, 8})
        .shorts(TAG_SAMPLES_PER_PIXEL, {3, 3, 3})
        .longs(TAG_STRIP_OFFSETS, {8, 24, 40, 56})
        .shorts(TAG_STRIP_BYTE_COUNTS, {16, 16, 16, 16})
        .shorts(TAG_MIN_SAMPLE_VALUE, {0, 0, 0})
        .shorts(TAG_MAX_SAMPLE_VALUE, {255, 255, 255});
    const std::vector<uint8_t> bytes = b.build();
    TiffHandle file = open_bytes(bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 6);
    EXPECT_EQ(file->directory.size(), 6u);
    EXPECT_EQ(file->bits_per_sample, 0);
    EXPECT_EQ(file->samples_per_pixel, 0);
    EXPECT_EQ(file->strip_byte_count, 0u);
    EXPECT_EQ(file->min_sample_value, 0);
    EXPECT_EQ(file->max_sample_value, 0);
    const TagEntry* offsets = find_tag(*file, TAG_STRIP_OFFSETS);
    ASSERT_NE(offsets, nullptr);
    // The strip offset field is the exception to the clearing: it receives the position of the
    // offset array, not the first strip's position.
    EXPECT_EQ(file->strip_offset, offsets->value);
    // The offsets inside the array are still as stored, so in a prefixed file whoever reads them
    // has to add the prefix.
    EXPECT_EQ(bytes_at(bytes, offsets->value, 16), b.u32s({8, 24, 40, 56}));
}

// Two SHORTs fill the four bytes exactly, so they count as held and the first one is taken: 100
// becomes 228 behind a 128-byte prefix.
TEST_P(DirectoryLayout, TwoShortStripOffsetsAreHeldAndTheFirstIsShifted) {
    TiffBuilder b = builder();
    b.shorts(TAG_STRIP_OFFSETS, {100, 200}).shorts(TAG_STRIP_BYTE_COUNTS, {5, 6});
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 2);
    EXPECT_EQ(file->strip_offset, 100 + base());
    EXPECT_EQ(file->strip_byte_count, 5u);
    // Both entries were absorbed, so the second values, 200 and 6, are not available from the
    // list.
    EXPECT_TRUE(file->directory.empty());
}

INSTANTIATE_TEST_SUITE_P(Orders, DirectoryLayout,
                         ::testing::Values(Layout{false, 0}, Layout{true, 0}, Layout{false, 128},
                                           Layout{true, 128}),
                         [](const auto& info) {
                             // GoogleTest needs unique names of letters, digits and underscores;
                             // these come out as II, MM, II_prefixed and MM_prefixed.
                             return std::string(info.param.big_endian ? "MM" : "II") +
                                    (info.param.prefix ? "_prefixed" : "");
                         });

using DirectoryTest = KitFixture;

// A directory without entries is a success with the result 0, distinct from the -1 of a failure,
// and fields such as the fill order keep what the open gave them.
TEST_F(DirectoryTest, EmptyDirectoryLeavesTheOpenValues) {
    TiffBuilder b;
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    EXPECT_EQ(read_directory(*file, 1), 0);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(file->image_width, 0);
    EXPECT_EQ(file->fill_order, 1);
    EXPECT_EQ(file->planar_configuration, 0);
    EXPECT_EQ(find_tag(*file, TAG_IMAGE_WIDTH), nullptr);
    EXPECT_EQ(find_tag(*file, 0xFFFF), nullptr);
}

// The two kinds of tag treat a repeat differently: the width field is overwritten by the later 20,
// while both 297 entries stay in the list and the search stops at the first.
TEST_F(DirectoryTest, RepeatedTagsAbsorbTheLaterValueAndFindTheEarlierEntry) {
    TiffBuilder b;
    b.shorts(TAG_IMAGE_WIDTH, {10}).shorts(297, {1, 0}).shorts(TAG_IMAGE_WIDTH, {20}).shorts(297, {2, 0});
    TiffHandle file = open_bytes(b.build(true));
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 4);
    EXPECT_EQ(file->image_width, 20);
    ASSERT_EQ(file->directory.size(), 2u);
    EXPECT_EQ(find_tag(*file, 297), file->directory[0].get());
    // The entry holds two SHORTs, so the mask picks out the first of them.
    EXPECT_EQ(find_tag(*file, 297)->value & 0xFFFF, 1u);

    // Reading again describes the same single image, not two copies.
    ASSERT_EQ(read_directory(*file, 1), 4);
    EXPECT_EQ(file->directory.size(), 2u);
    clear_directory(*file);
    EXPECT_TRUE(file->directory.empty());
    EXPECT_EQ(find_tag(*file, 297), nullptr);
}

TEST_F(DirectoryTest, HugeCountsThatWrapAreNeverHeld) {
    // 0x40000001 LONGs are 0x100000004 bytes: a 32-bit product would say 4.
    TiffBuilder b;
    b.add(500, TYPE_LONG, 0x40000001u, b.u32s({0x1234}));
    // 0x20000000 DOUBLEs are 0x100000000 bytes, which a 32-bit product would reduce to 0 and so
    // take for a held value.
    b.add(501, TYPE_DOUBLE, 0x20000000u, {0, 0, 0, 0});
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 2);
    EXPECT_EQ(find_tag(*file, 500)->held, 0);
    EXPECT_EQ(find_tag(*file, 501)->held, 0);
}

// A file of several directories: the builder's directory first, then each
// further directory's bytes appended and chained.
std::vector<uint8_t> chain(std::vector<TiffBuilder> parts) {
    // The parts must share a byte order and have neither prefix nor image bytes, since the code
    // below expects each directory right after an 8-byte header.
    std::vector<uint8_t> out = parts[0].build();
    size_t at = out.size();
    for (size_t i = 1; i < parts.size(); ++i) {
        TiffBuilder& p = parts[i];
        std::vector<uint8_t> bytes = p.build();
        // Patch the previous next-offset: the last 4 bytes of the previous
        // directory, which holds only values in its entries.
        uint32_t pos = static_cast<uint32_t>(at);
        std::vector<uint8_t> patch = p.u32s({pos});
        std::memcpy(out.data() + out.size() - 4, patch.data(), 4);
        // Skips the part's own header. The entries can be moved like this because none of them
        // holds a position in the file.
        out.insert(out.end(), bytes.begin() + 8, bytes.end());
        at = out.size();
    }
    return out;
}

TEST_F(DirectoryTest, LaterDirectoriesReplaceTheEarlierOnesAndTheLastStays) {
    TiffBuilder one, two;
    one.shorts(TAG_IMAGE_WIDTH, {11}).shorts(297, {1, 1});
    two.shorts(TAG_IMAGE_WIDTH, {22}).shorts(TAG_IMAGE_LENGTH, {5}).shorts(298, {2, 2});
    const std::vector<uint8_t> bytes = chain({one, two});

    TiffHandle a = open_bytes(bytes, "a.tif");
    ASSERT_TRUE(a);
    ASSERT_EQ(read_directory(*a, 1), 2);
    EXPECT_EQ(a->image_width, 11);
    // Header, entry count, two 12-byte entries and the next offset make 38, which is where chain()
    // put the second directory.
    EXPECT_EQ(a->next_directory_offset, 8u + 2 + 2 * 12 + 4);
    ASSERT_NE(find_tag(*a, 297), nullptr);

    // Asking for a directory past the end is no error: 3 and 100 both stop at the second one and
    // return its three entries.
    for (int16_t n : {2, 3, 100}) {
        TiffHandle b = open_bytes(bytes, "b.tif");
        ASSERT_TRUE(b);
        ASSERT_EQ(read_directory(*b, n), 3) << n;
        EXPECT_EQ(b->image_width, 22);
        EXPECT_EQ(b->image_length, 5);
        EXPECT_EQ(b->directories_read, 2);
        EXPECT_EQ(b->entry_count, 3);
        // The first directory's kept entries must go when the next one is read, or this search
        // would still find them.
        EXPECT_EQ(find_tag(*b, 297), nullptr);
        EXPECT_NE(find_tag(*b, 298), nullptr);
        EXPECT_TRUE(reports().empty());
    }
}

TEST_F(DirectoryTest, TheNextOffsetOfAPrefixedFileIsShifted) {
    TiffBuilder one, two;
    one.prefix = two.prefix = 128;
    one.shorts(TAG_IMAGE_WIDTH, {11});
    two.shorts(TAG_IMAGE_WIDTH, {22});
    std::vector<uint8_t> bytes = one.build();
    // The first file is 154 bytes long, so 26 is stored and the reader has to turn it back into
    // 154.
    const uint32_t second = static_cast<uint32_t>(bytes.size() - 128);  // as stored: without the prefix
    std::vector<uint8_t> patch = one.u32s({second});
    std::memcpy(bytes.data() + bytes.size() - 4, patch.data(), 4);
    std::vector<uint8_t> tail = two.build();
    // Both the prefix and the header of the second file are dropped, which chain() would not do.
    bytes.insert(bytes.end(), tail.begin() + 128 + 8, tail.end());
    TiffHandle file = open_bytes(bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 1);
    EXPECT_EQ(file->next_directory_offset, second + 128);
    // The same handle is read again, now as far as the second directory.
    ASSERT_EQ(read_directory(*file, 2), 1);
    EXPECT_EQ(file->image_width, 22);
}

// One faulty entry and the exact messages it must cause, in order. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct RefusedEntry {
    const char* name;
    uint16_t tag, type;
    uint32_t count;
    std::vector<std::string> messages;
};

class RefusedEntries : public KitFixture, public ::testing::WithParamInterface<RefusedEntry> {};

TEST_P(RefusedEntries, ReportTheTypeOnceWithItsDetail) {
    const RefusedEntry& p = GetParam();
    TiffBuilder b;
    // The good width comes first, so the test can check that the later failure does not undo it.
    b.shorts(TAG_IMAGE_WIDTH, {4}).add(p.tag, p.type, p.count, {0, 1, 0, 0});
    TiffHandle file = open_bytes(b.build(true));
    ASSERT_TRUE(file);
    EXPECT_EQ(read_directory(*file, 1), -1);
    EXPECT_EQ(reports(), p.messages);
    EXPECT_EQ(file->image_width, 4);  // what was taken before the failure stays
}

// Tag and type appear in hexadecimal in the detail, so type 13 prints as d. With tag 0 the detail
// is left out. The count of 1 matters for type 0, because a count of 0 makes an empty slot, which
// is skipped.
INSTANTIATE_TEST_SUITE_P(
    Types, RefusedEntries,
    ::testing::Values(
        RefusedEntry{"type0", 0x123, 0, 1, {MSG_BAD_TYPE, "ID 123 data type is    0\n"}},
        RefusedEntry{"type0_tag0", 0, 0, 1, {MSG_BAD_TYPE}},
        RefusedEntry{"type13", 0x1F0, 13, 1, {MSG_BAD_TYPE, "ID 1f0 data type is    d\n"}},
        // Signed values held in the entry of a tag the kit reads.
        RefusedEntry{
            "sshort_held", TAG_PREDICTOR, TYPE_SSHORT, 1, {MSG_BAD_TYPE, "ID 13d data type is    8\n"}},
        RefusedEntry{
            "slong_held", TAG_ROWS_PER_STRIP, TYPE_SLONG, 1, {MSG_BAD_TYPE, "ID 116 data type is    9\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A tag the kit never reads is kept whatever its type, its values held in
// the entry or not.
TEST_F(DirectoryTest, AnyTypeOfATagNeverReadIsKept) {
    // SSHORT and SLONG are among these types, although RefusedEntries expects them to be refused
    // for tags the kit reads.
    for (uint16_t type :
         {TYPE_SBYTE, TYPE_UNDEFINED, TYPE_SSHORT, TYPE_SLONG, TYPE_SRATIONAL, TYPE_FLOAT, TYPE_DOUBLE}) {
        TiffBuilder b;
        b.shorts(TAG_IMAGE_WIDTH, {4}).add(0x8000, type, 1, {0xFE, 0xFF, 0xFF, 0xFF});
        TiffHandle file = open_bytes(b.build(true));
        ASSERT_TRUE(file);
        EXPECT_EQ(read_directory(*file, 1), 2) << type;
        EXPECT_TRUE(reports().empty()) << type;
        const TagEntry* kept = find_tag(*file, 0x8000);
        ASSERT_NE(kept, nullptr) << type;
        EXPECT_EQ(kept->type, type);
        // The 8-byte types SRATIONAL and DOUBLE are the ones not held here; their four bytes are
        // taken as a position that is not followed.
        EXPECT_EQ(kept->held, field_type_size(type) <= 4 ? 1 : 0) << type;
        if (type == TYPE_SLONG) {
            // The stored bytes FE FF FF FF are -2 in little-endian order.
            EXPECT_EQ(kept->value, 0xFFFFFFFEu);
        }
        if (type == TYPE_SSHORT) {
            EXPECT_EQ(kept->value & 0xFFFFu, 0xFFFEu);
        }
    }
}

// Type 0 with count 0 is passed over without a message and is not kept, yet it still counts
// towards the result of 2.
TEST_F(DirectoryTest, AnEmptySlotIsSkippedSilently) {
    TiffBuilder b;
    b.add(0x123, 0, 0, {}).shorts(TAG_IMAGE_WIDTH, {4});
    TiffHandle file = open_bytes(b.build(true));
    ASSERT_TRUE(file);
    EXPECT_EQ(read_directory(*file, 1), 2);
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(file->directory.empty());
    EXPECT_EQ(file->image_width, 4);
}

// Every cut of a directory either reads it whole or fails with one message.
TEST_F(DirectoryTest, EveryTruncationFailsWithOneMessageOrReadsTheDirectory) {
    TiffBuilder b;
    // Four image bytes push the directory from 8 to 12, which the arithmetic below relies on.
    b.image.assign(4, 0);
    b.shorts(TAG_IMAGE_WIDTH, {4}).shorts(TAG_IMAGE_LENGTH, {1}).shorts(297, {0, 1});
    const std::vector<uint8_t> whole = b.build();
    const size_t ifd = 12;  // header and image bytes
    const size_t entries_end = ifd + 2 + 3 * 12;
    ASSERT_EQ(whole.size(), entries_end + 4);
    // Starts at 12 so that the header is whole and the open succeeds at each cut. Cuts 12 and 13
    // lack the entry count, 14 to 49 break an entry, and 50 to 54 have all three.
    for (size_t cut = ifd; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        TiffHandle file = open_bytes(std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
        ASSERT_TRUE(file);
        int16_t r = read_directory(*file, 1);
        if (cut < ifd + 2) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(reports(), std::vector<std::string>{MSG_IFD_STRUCTURE});
            EXPECT_EQ(kit_status(), -1);
        } else if (cut < entries_end) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(reports(), std::vector<std::string>{MSG_TAG_ID_READ});
            EXPECT_EQ(kit_status(), -1);
        } else {
            // Without its next offset the directory is the last one.
            EXPECT_EQ(r, 3);
            EXPECT_TRUE(reports().empty());
            EXPECT_EQ(kit_status(), 0);
            EXPECT_EQ(file->next_directory_offset, 0u);
            EXPECT_EQ(file->image_width, 4);
        }
    }
}

// The entry count is unsigned: counts of 32768 and more, up to 65535, are
// read whole when the file holds them, and fail with a message when it does
// not; no count reads as the failure value.
TEST_F(DirectoryTest, TheEntryCountIsUnsigned) {
    for (uint32_t count : {0x8000u, 0xFFFEu, 0xFFFFu}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
        bytes.push_back(static_cast<uint8_t>(count));
        bytes.push_back(static_cast<uint8_t>(count >> 8));
        // Entries of the private tag 0x8000 (SHORT, one value i), then ImageWidth.
        for (uint32_t i = 0; i + 1 < count; ++i) {
            const uint8_t entry[12] = {
                0x00, 0x80, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0};
            bytes.insert(bytes.end(), entry, entry + 12);
        }
        const uint8_t width[12] = {0x00, 0x01, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0};
        bytes.insert(bytes.end(), width, width + 12);
        bytes.insert(bytes.end(), 4, 0);  // no next directory
        TiffHandle file = open_bytes(bytes);
        ASSERT_TRUE(file);
        EXPECT_EQ(read_directory(*file, 1), static_cast<int32_t>(count));
        EXPECT_TRUE(reports().empty());
        EXPECT_EQ(file->entry_count, count);
        EXPECT_EQ(file->directory.size(), count - 1);
        EXPECT_EQ(file->image_width, 7);

        // The same count over the 16 bytes of one empty slot and a part.
        bytes.resize(10);
        bytes.insert(bytes.end(), 16, 0);
        TiffHandle cut = open_bytes(bytes, "cut.tif");
        ASSERT_TRUE(cut);
        EXPECT_EQ(read_directory(*cut, 1), -1);
        EXPECT_EQ(reports(), std::vector<std::string>{MSG_TAG_ID_READ});
        captured_reports().clear();
    }
}

TEST_F(DirectoryTest, AnUnreachableDirectoryReportsItsPosition) {
    // The offset is 0x80000000 in little-endian order. Opening accepts it, and the failure comes
    // when the directory is read.
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 0x00, 0x00, 0x00, 0x80};
    TiffHandle file = open_bytes(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(read_directory(*file, 1), -1);
    EXPECT_EQ(reports(), std::vector<std::string>{"IFDの位置が誤っています( 80000000 )"});
}

TEST_F(DirectoryTest, EveryEntryAllocationFailureIsReported) {
    TiffBuilder b;
    b.shorts(TAG_IMAGE_WIDTH, {4}).shorts(297, {0, 1}).shorts(298, {1, 1});
    for (int nth = 1; nth <= 3; ++nth) {
        TiffHandle file = open_bytes(b.build());
        ASSERT_TRUE(file);
        // Armed after the open, so the first allocation counted is that of the first entry.
        kit_fail_allocation_after(nth);
        EXPECT_EQ(read_directory(*file, 1), -1) << nth;
        EXPECT_EQ(reports(), std::vector<std::string>{MSG_NO_MEMORY_IFD});
        // The width entry needs an allocation too but is absorbed, so a failure at the third
        // leaves one kept entry and earlier ones leave none.
        EXPECT_EQ(file->directory.size(), static_cast<size_t>(std::max(nth - 2, 0)));
        // Switched off here, or the next pass could fail while opening its file.
        kit_fail_allocation_after(0);
    }
}

TEST_F(DirectoryTest, AFailedGrowthOfTheListIsReported) {
    // A new handle has room for 32 kept entries: the 33rd grows the list,
    // which is the allocation after the 33 entries' own.
    TiffBuilder b;
    for (uint16_t tag = 600; tag < 633; ++tag) b.shorts(tag, {1});
    // 35 is the control: the read makes 34 allocations, so the armed failure is not reached and
    // all 33 entries are kept.
    for (int nth : {33, 34, 35}) {
        SCOPED_TRACE(nth);
        TiffHandle file = open_bytes(b.build());
        ASSERT_TRUE(file);
        kit_fail_allocation_after(nth);
        const bool fails = nth != 35;  // 33: the last entry; 34: the growth
        EXPECT_EQ(read_directory(*file, 1), fails ? -1 : 33);
        kit_fail_allocation_after(0);
        // If the growth fails, the 33rd entry is not added and the 32 before it stay.
        EXPECT_EQ(file->directory.size(), fails ? 32u : 33u);
        EXPECT_EQ(reports(),
                  fails ? std::vector<std::string>{MSG_NO_MEMORY_IFD} : std::vector<std::string>{});
    }
}

}  // namespace
