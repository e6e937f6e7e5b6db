// Tag queries and display names: values held in the entry and read from the
// file in both byte orders, the live-record count, counts the file cannot
// hold, and every failure's message.
#include <cstring>

#include "kit/messages.hpp"
#include "tests/kit/captured_reports.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

// The parameter is the byte order, true for big-endian; each test starts from builder() so that
// its files follow it.
class TagValues : public KitFixture, public ::testing::WithParamInterface<bool> {
   protected:
    TiffBuilder builder() const {
        TiffBuilder b;
        b.big_endian = GetParam();
        return b;
    }
};

TEST_P(TagValues, AreCopiedWhetherHeldOrRead) {
    TiffBuilder b = builder();
    b.add(TAG_DOCUMENT_NAME, TYPE_ASCII, 3, {'a', 'b', 'c'});  // held, no 0 byte of its own
    add_ascii(b, TAG_IMAGE_DESCRIPTION, "from the file");
    // A value of up to four bytes is held in the entry's own field, and a longer one is read from
    // the file. Here two SHORTs and one LONG are held, while five SHORTs (10 bytes), three LONGs
    // (12), six BYTEs and two RATIONALs (16) are read, and each must come out the same in both
    // byte orders.
    b.shorts(297, {3, 0xFFFE})
        .shorts(TAG_EXTRA_SAMPLES, {1, 2, 3, 4, 65535})
        .longs(TAG_T4_OPTIONS, {0xDEADBEEF})
        .longs(324, {1, 0x80000000u, 0xFFFFFFFFu})
        .add(333, TYPE_BYTE, 6, {1, 2, 3, 4, 5, 250})
        .add(TAG_X_RESOLUTION, TYPE_RATIONAL, 2, b.u32s({300, 1, 0xFFFFFFFFu, 0}));
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_GT(read_directory(*file, 1), 0);

    struct Expect {
        uint16_t tag, type;
        std::vector<uint32_t> values;
        std::string bytes;
    };
    // clang-format off
    const std::vector<Expect> expected = {
        {TAG_DOCUMENT_NAME, TYPE_ASCII, {}, std::string("abc\0", 4)},
        {TAG_IMAGE_DESCRIPTION, TYPE_ASCII, {}, std::string("from the file\0\0", 15)},
        {297, TYPE_SHORT, {3, 0xFFFE}, {}},
        {TAG_EXTRA_SAMPLES, TYPE_SHORT, {1, 2, 3, 4, 65535}, {}},
        {TAG_T4_OPTIONS, TYPE_LONG, {0xDEADBEEF}, {}},
        {324, TYPE_LONG, {1, 0x80000000u, 0xFFFFFFFFu}, {}},
        {333, TYPE_BYTE, {}, std::string("\1\2\3\4\5\xFA\0", 7)},
        {TAG_X_RESOLUTION, TYPE_RATIONAL, {300, 1, 0xFFFFFFFFu, 0}, {}},
    };
    // clang-format on
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.tag);
        TAGIMG* v = get_tag_value(*file, e.tag);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, e.type);
        EXPECT_EQ(v->count, find_tag(*file, e.tag)->count);
        // Records are counted from get_tag_value to release_tag_value, so releasing each one
        // inside the loop keeps the count at 1, then 0.
        EXPECT_EQ(live_tag_values(), 1);
        if (e.bytes.empty()) {
            EXPECT_EQ(v->bytes, nullptr);
            // value_count counts 32-bit values, not the items of the entry: two RATIONALs have
            // count 2 but four values, numerator and denominator in turn.
            ASSERT_EQ(v->value_count, e.values.size());
            EXPECT_EQ(std::vector<uint32_t>(v->values.get(), v->values.get() + v->value_count), e.values);
        } else {
            // The ending 0 is there even when the file has none, so abc with count 3 is compared
            // over four bytes.
            EXPECT_EQ(v->values, nullptr);
            // count bytes and the 0 byte
            EXPECT_EQ(std::string(reinterpret_cast<char*>(v->bytes.get()), v->count + 1),
                      e.bytes.substr(0, v->count + 1));
        }
        release_tag_value(v);
        EXPECT_EQ(live_tag_values(), 0);
    }
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(kit_status(), 0);
}

TEST_P(TagValues, SingleValueQueriesAndTheirDefaults) {
    TiffBuilder b = builder();
    b.shorts(TAG_PREDICTOR, {2})
        .longs(TAG_T4_OPTIONS, {5})
        .longs(TAG_T6_OPTIONS, {0x10002})
        .shorts(TAG_RESOLUTION_UNIT, {3});
    b.rational(TAG_X_RESOLUTION, 300, 4).rational(TAG_Y_RESOLUTION, 7, 0);
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 6);
    EXPECT_EQ(get_predictor(*file), 2);
    EXPECT_EQ(get_t4_options(*file), 5u);
    // 0x10002 needs more than 16 bits, so a result cut to a SHORT would be 2 and fail here.
    EXPECT_EQ(get_t6_options(*file), 0x10002u);
    EXPECT_EQ(get_resolution_unit(*file), 3);
    EXPECT_EQ(get_resolution(*file), 0);
    EXPECT_EQ(file->x_resolution, 75.0);
    EXPECT_EQ(file->y_resolution, 1.0);  // a zero denominator

    TiffBuilder c = builder();
    c.shorts(TAG_PREDICTOR, {3}).rational(TAG_X_RESOLUTION, 96, 1);
    TiffHandle other = open_bytes(c.build(), "other.tif");
    ASSERT_TRUE(other);
    ASSERT_EQ(read_directory(*other, 1), 2);
    // The stored predictor 3 isn't handed on; the query answers 1. The T4 and T6 options and the
    // resolution unit are absent and give 0, 0 and 2.
    EXPECT_EQ(get_predictor(*other), 1);
    EXPECT_EQ(get_t4_options(*other), 0u);
    EXPECT_EQ(get_t6_options(*other), 0u);
    EXPECT_EQ(get_resolution_unit(*other), 2);
    // One missing resolution makes the call return -1, yet XResolution is still stored: 96 / 1 is
    // 96.
    EXPECT_EQ(get_resolution(*other), -1);  // no YResolution
    EXPECT_EQ(other->x_resolution, 96.0);
    EXPECT_EQ(get_tag_value(*other, TAG_Y_RESOLUTION), nullptr);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(live_tag_values(), 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, TagValues, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "MM" : "II"); });

using TagQueryTest = KitFixture;

// Counts above 32767 RATIONALs, and above 65535 SHORTs, size the arrays by
// the full count: every value read has its place.
TEST_F(TagQueryTest, LargeCountsAreSizedByTheFullCount) {
    // Sixteen bits would be too few for the sizes here: 40000 RATIONALs make 80000 values, which
    // would wrap to 14464, and 65537 SHORTs would wrap to 1.
    TiffBuilder b;
    std::vector<uint32_t> rationals;
    for (uint32_t i = 0; i < 40000; ++i) {
        rationals.push_back(i);
        rationals.push_back(i + 1);
    }
    std::vector<uint32_t> shorts(65537);
    for (uint32_t i = 0; i < shorts.size(); ++i) shorts[i] = i & 0xFFFF;
    b.add(318, TYPE_RATIONAL, 40000, b.u32s(rationals)).shorts(291, shorts);
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 2);

    TAGIMG* r = get_tag_value(*file, 318);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 40000);
    ASSERT_EQ(r->value_count, 80000u);
    EXPECT_EQ(std::vector<uint32_t>(r->values.get(), r->values.get() + 80000), rationals);
    release_tag_value(r);

    TAGIMG* s = get_tag_value(*file, 291);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 1);  // the low 16 bits of 65537
    ASSERT_EQ(s->value_count, 65537u);
    EXPECT_EQ(s->values[65536], 0u);
    EXPECT_EQ(s->values[65535], 65535u);
    release_tag_value(s);
    EXPECT_TRUE(reports().empty());
}

// The tag's count is given apart from its data, so an entry can claim more than the file holds.
struct BadValues {
    const char* name;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> data;
    size_t cut;  // bytes removed from the end of the file
};

class UnreadableValues : public KitFixture, public ::testing::WithParamInterface<BadValues> {};

// Values the file cannot hold are refused before anything is sized by them.
TEST_P(UnreadableValues, ReportTheStructureOnce) {
    const BadValues& p = GetParam();
    TiffBuilder b;
    b.add(500, p.type, p.count, p.data);
    std::vector<uint8_t> bytes = b.build();
    bytes.resize(bytes.size() - p.cut);
    TiffHandle file = open_bytes(bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 1);
    // A held value would not be looked up in the file, so the test first makes sure that this one
    // isn't held.
    ASSERT_EQ(find_tag(*file, 500)->held, 0);
    EXPECT_EQ(get_tag_value(*file, 500), nullptr);
    EXPECT_EQ(reports(), std::vector<std::string>{MSG_TAG_STRUCTURE});
    EXPECT_EQ(kit_status(), -1);
    EXPECT_EQ(live_tag_values(), 0);
}

// The first count would pass a size check done in 32 bits: 0x40000001 x 4 bytes is 0x100000004,
// which wraps to 4. ASCII with 0xFFFFFFFF bytes plus one for the ending 0 would wrap to 0. The
// RATIONAL count asks for 0x80000000 bytes without wrapping. The last two are plain shortfalls: 15
// of 16 bytes, and 8 of the 9 needed.
INSTANTIATE_TEST_SUITE_P(
    Counts, UnreadableValues,
    ::testing::Values(
        BadValues{"long_count_wrapping_to_4_bytes", TYPE_LONG, 0x40000001u, std::vector<uint8_t>(8, 1), 0},
        BadValues{"rational_count_beyond_the_file", TYPE_RATIONAL, 0x10000000u, std::vector<uint8_t>(8, 1),
                  0},
        BadValues{"ascii_count_of_all_bits", TYPE_ASCII, 0xFFFFFFFFu, std::vector<uint8_t>(8, 'x'), 0},
        BadValues{"shorts_cut_short", TYPE_SHORT, 8, std::vector<uint8_t>(16, 1), 1},
        BadValues{"bytes_cut_short", TYPE_BYTE, 9, std::vector<uint8_t>(10, 1), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TagQueryTest, AnUnreachablePositionIsAStructureError) {
    TiffBuilder b;
    b.shorts(500, {1, 2, 3});
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 1);
    // Three SHORTs take six bytes, so value is a file position. It is changed after the directory
    // was read, which keeps the entry itself valid and leaves only the position out of reach.
    file->directory[0]->value = 0x90000000u;
    EXPECT_EQ(get_tag_value(*file, 500), nullptr);
    EXPECT_EQ(reports(), std::vector<std::string>{MSG_TAG_STRUCTURE});
    EXPECT_EQ(kit_status(), -1);
    EXPECT_EQ(live_tag_values(), 0);
}

TEST_F(TagQueryTest, OtherTypesAreNotSupportedAndLeaveTheStatus) {
    TiffBuilder b;
    // The FLOAT fits in the entry and the other two values lie in the file, so the type is refused
    // in both cases. The status stays 0, unlike after a structure or memory error, which sets -1.
    b.add(500, TYPE_FLOAT, 1, {0, 0, 0x80, 0x3F}).add(501, TYPE_SSHORT, 3, b.u16s({1, 2, 3}));
    b.add(502, TYPE_DOUBLE, 1, std::vector<uint8_t>(8, 0));
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 3);
    for (uint16_t tag : {500, 501, 502}) {
        captured_reports().clear();
        EXPECT_EQ(get_tag_value(*file, tag), nullptr) << tag;
        EXPECT_EQ(reports(), std::vector<std::string>{MSG_TAG_TYPE_UNSUPPORTED});
        EXPECT_EQ(kit_status(), 0);
        EXPECT_EQ(live_tag_values(), 0);
    }
    captured_reports().clear();
    EXPECT_EQ(get_tag_value(*file, 600), nullptr);  // absent: silent
    EXPECT_TRUE(reports().empty());
}

TEST_F(TagQueryTest, EitherAllocationFailingIsReported) {
    TiffBuilder b;
    b.shorts(500, {1, 2, 3}).add(501, TYPE_ASCII, 2, {'a', 0});
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 2);
    // Tag 501 holds its two bytes in the entry and 500 is read from the file, and each makes at
    // least two allocations. When the second fails the first has succeeded, so the live count of 0
    // shows that nothing half made is still counted.
    for (uint16_t tag : {500, 501}) {
        for (int nth : {1, 2}) {
            SCOPED_TRACE(nth);
            captured_reports().clear();
            // The pass before left -1 behind; without this line the status check below could pass
            // on that old value.
            set_kit_status(0);
            kit_fail_allocation_after(nth);
            EXPECT_EQ(get_tag_value(*file, tag), nullptr);
            kit_fail_allocation_after(0);
            EXPECT_EQ(reports(), std::vector<std::string>{MSG_NO_MEMORY_TAG_LIST});
            EXPECT_EQ(kit_status(), -1);
            EXPECT_EQ(live_tag_values(), 0);
        }
    }
}

TEST_F(TagQueryTest, ClosingWithALiveRecordWarnsOnce) {
    TiffBuilder b;
    b.shorts(500, {1, 2, 3});
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 1), 1);
    TAGIMG* kept = get_tag_value(*file, 500);
    ASSERT_NE(kept, nullptr);
    release_tag_value(nullptr);
    EXPECT_EQ(live_tag_values(), 1);
    // release() takes the file out of the handle, so the handle's destructor doesn't close it a
    // second time.
    close_tiff(file.release());
    EXPECT_EQ(reports(), std::vector<std::string>{MSG_TAGIMG_LIVE});
    // The record outlives its file: closing warns about it but doesn't free it, and the caller
    // must still release it to bring the count to 0.
    release_tag_value(kept);
    EXPECT_EQ(live_tag_values(), 0);
}

// ---------------------------------------------------------------------------
// Names

TEST(Names, Compressions) {
    // clang-format off
    const std::vector<std::pair<uint16_t, const char*>> cases = {
        {0, "UnKnown"},       {1, "Un"},    {2, "CCITT 1D"},          {3, "Group 3 Fax"},
        {4, "Group 4 Fax"},   {5, "LZW"},   {6, "JPEG"},              {7, "JPEG"},
        {8, "Deflate"},       {32946, "Deflate"}, {9, "UnKnown"},    {32770, "UnKnown"},
        {32771, "CCITT 1D/Word"}, {32772, "UnKnown"}, {32773, "PackBits"}, {65535, "UnKnown"},
    };
    // clang-format on
    TiffFile file;
    for (const auto& [compression, name] : cases) {
        // Numbers 8 and 32946 share the name Deflate, and 6 and 7 share JPEG; numbers between
        // known ones, such as 9 and 32772, must give UnKnown.
        file.compression = compression;
        EXPECT_STREQ(compression_name(file), name) << compression;
    }
}

TEST(Names, Classes) {
    // The position in the array is the class number, so the order matters. The text is compared
    // exactly, down to the two spaces before 16 in the Towns name.
    const char* names[] = {"UnKnown",
                           "Class B",
                           "Class G 2 BitsSample",
                           "Class G 4 BitsSample",
                           "Class G 8 BitsSample",
                           "Class R",
                           "Class P 1 BitsSample",
                           "Class P 2 BitsSample",
                           "Class P 4 BitsSample",
                           "Class P 8 BitsSample",
                           "Class Towns  16 Color",
                           "Class Towns 256 Color",
                           "Class Towns 32K Color",
                           "Class S",
                           "Class Y",
                           "Class R CIELAB."};
    for (uint16_t c = 0; c < 16; ++c) EXPECT_STREQ(class_name(c), names[c]) << c;
}

// The cases cover three fallbacks. Tags up to 253 are Un Defined; a gap among the known tags gives
// the number in upper-case hex, 267 being 0x10B and so 10B; 769 and 40000 are Private, although
// 33432 and 34377 between them have names of their own.
TEST(Names, Tags) {
    // clang-format off
    const std::vector<std::pair<uint16_t, const char*>> cases = {
        {0, "Un Defined"},
        {200, "Un Defined"},
        {253, "Un Defined"},
        {254, "NewSubfileType"},
        {260, "104"},
        {262, "PhotometricInterpretation"},
        {263, "Threshholding"},
        {267, "10B"},
        {277, "SamplesPerPixel"},
        {292, "T4 Options"},
        {293, "T6 Options"},
        {296, "Resolution Unit"},
        {298, "12A"},
        {307, "133"},
        {314, "13A"},
        {315, "Artist"},
        {320, "ColorMap"},
        {328, "ConsecutiveBadFaxLines"},
        {335, "14F"},
        {338, "ExtraSamples"},
        {341, "SMaxSampleValue"},
        {342, "156"},
        {511, "1FF"},
        {512, "JPEGProc"},
        {516, "204"},
        {517, "JPEGLosslessPredictors"},
        {521, "JPEGACTable"},
        {522, "20A"},
        {528, "210"},
        {529, "YCbCrCoefficients"},
        {532, "ReferenceBlackWhite"},
        {533, "215"},
        {768, "300"},
        {769, "Private"},
        {33432, "Copyright"},
        {34377, "Private(PhotoShop)"},
        {40000, "Private"},
    };
    // clang-format on
    for (const auto& [tag, name] : cases) {
        TagEntry e;
        e.tag = tag;
        EXPECT_STREQ(tag_name(e), name) << tag;
    }
}

}  // namespace
