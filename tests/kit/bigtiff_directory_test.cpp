// BigTIFF directories over hand-made files, in both byte orders and behind
// the 128-byte prefix: what an entry holds (4 bytes as a classic entry, or
// one 64-bit integer), values of 5 to 8 bytes read from their field, the
// 64-bit types, the absorbed tags, the second directory, the pages, and
// the refusals.
#include "kit/messages.hpp"
#include "tests/kit/captured_reports.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

struct Layout {
    bool big_endian;
    size_t prefix;
};

class BigDirectory : public KitFixture, public ::testing::WithParamInterface<Layout> {
   protected:
    BigTiffBuilder builder() const {
        BigTiffBuilder b;
        b.big_endian = GetParam().big_endian;
        b.prefix = GetParam().prefix;
        return b;
    }
    uint64_t base() const { return GetParam().prefix; }
    TiffHandle open_built(const BigTiffBuilder& b) {
        EXPECT_TRUE(b.write(dir.file("big.tif")));
        return open_path(dir.file("big.tif"));
    }
};

constexpr uint64_t IFD = 16;
// The value field of entry i of the directory at IFD.
uint64_t field_of(size_t i) { return IFD + 8 + 20 * i + 12; }

TEST_P(BigDirectory, HoldsWhatFitsAndReadsTheRestFromTheFile) {
    BigTiffBuilder b = builder();
    const std::vector<uint8_t> text = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0};
    const std::vector<uint8_t> long_text(40, 'x');
    b.add(TAG_IMAGE_WIDTH, TYPE_LONG8, 1, b.values({0x100000014u}, 8))  // its low 16 bits count
        .shorts(TAG_IMAGE_LENGTH, {10})
        .shorts(TAG_BITS_PER_SAMPLE, {8, 8, 8})                          // 6 bytes: read from the field
        .add(TAG_IMAGE_DESCRIPTION, TYPE_ASCII, 8, text)                 // 8 bytes: from the field
        .add(TAG_DOCUMENT_NAME, TYPE_ASCII, 40, long_text)               // elsewhere
        .long8s(TAG_STRIP_OFFSETS, {0x123456789u})                       // one LONG8: held
        .add(TAG_ROWS_PER_STRIP, TYPE_LONG, 1, b.values({70000}, 4))     // held as in a classic entry
        .add(TAG_X_RESOLUTION, TYPE_RATIONAL, 1, b.values({300, 7}, 4))  // 8 bytes: from the field
        .add(TAG_Y_RESOLUTION, TYPE_RATIONAL, 1, b.values({600, 7}, 4))
        .add(400, TYPE_SLONG8, 1, b.values({static_cast<uint64_t>(-5)}, 8))  // not interpreted: kept
        .add(401, TYPE_IFD8, 2, b.values({1, 2}, 8))                         // 16 bytes: elsewhere
        .add(402, TYPE_FLOAT, 2, {1, 2, 3, 4, 5, 6, 7, 8})                   // 8 bytes: from the field
        .add(403, TYPE_SHORT, 0, b.values({0x0102030405060708u}, 8));        // count 0: the word itself
    b.lay_out(IFD);
    TiffHandle file = open_built(b);
    ASSERT_TRUE(file);
    EXPECT_TRUE(is_bigtiff(*file));
    EXPECT_EQ(file->directory_offset, IFD + base());

    ASSERT_EQ(read_directory(*file, 1), 13);
    EXPECT_TRUE(reports().empty()) << reports().front();
    EXPECT_EQ(file->image_width, 0x14);
    EXPECT_EQ(file->image_length, 10);
    EXPECT_EQ(file->bits_per_sample, 0);
    EXPECT_EQ(file->strip_offset, 0x123456789u + base());
    EXPECT_EQ(file->rows_per_strip, 70000u);

    const TagEntry* bits = find_tag(*file, TAG_BITS_PER_SAMPLE);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->held, 0);
    EXPECT_EQ(bits->value, field_of(2) + base());
    TAGIMG* values = get_tag_value(*file, TAG_BITS_PER_SAMPLE);
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->value_count, 3u);
    EXPECT_EQ(values->values[2], 8u);
    release_tag_value(values);

    for (auto [tag, expected] : {std::pair<uint16_t, std::string>{TAG_IMAGE_DESCRIPTION, "abcdefg"},
                                 std::pair<uint16_t, std::string>{TAG_DOCUMENT_NAME, std::string(40, 'x')}}) {
        TAGIMG* t = get_tag_value(*file, tag);
        ASSERT_NE(t, nullptr) << tag;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->bytes.get())), expected);
        release_tag_value(t);
    }
    ASSERT_EQ(get_resolution(*file), 0);
    EXPECT_DOUBLE_EQ(file->x_resolution, 300.0 / 7);
    EXPECT_DOUBLE_EQ(file->y_resolution, 600.0 / 7);

    const TagEntry* s = find_tag(*file, 400);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->held, 1);
    EXPECT_EQ(static_cast<int64_t>(s->value), -5);
    double reals[2] = {};
    EXPECT_EQ(get_tag_reals(*file, 400, reals, 2), 1);
    EXPECT_EQ(reals[0], -5.0);
    EXPECT_EQ(get_tag_reals(*file, 401, reals, 2), 2);
    EXPECT_EQ(reals[1], 2.0);
    const TagEntry* ifds = find_tag(*file, 401);
    ASSERT_NE(ifds, nullptr);
    EXPECT_EQ(ifds->held, 0);
    EXPECT_EQ(ifds->count, 2u);
    const TagEntry* floats = find_tag(*file, 402);
    ASSERT_NE(floats, nullptr);
    EXPECT_EQ(floats->value, field_of(11) + base());
    const TagEntry* empty = find_tag(*file, 403);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->value, 0x0102030405060708u);
}

// The second directory, linked by a 64-bit offset beyond 4 GiB in a sparse
// file, and the pages the chain makes.
TEST_P(BigDirectory, FollowsLinksBeyondFourGiB) {
    constexpr uint64_t FAR = (uint64_t{1} << 32) + 4096;
    BigTiffBuilder b = builder();
    b.shorts(TAG_IMAGE_WIDTH, {3}).shorts(TAG_IMAGE_LENGTH, {4});
    b.lay_out(IFD, FAR);
    BigTiffBuilder second = builder();
    second.shorts(TAG_IMAGE_WIDTH, {30}).shorts(TAG_IMAGE_LENGTH, {40});
    second.lay_out(FAR);
    b.pieces.push_back(second.pieces.back());  // its directory, not its header
    TiffHandle file = open_built(b);
    ASSERT_TRUE(file);
    ASSERT_EQ(read_directory(*file, 2), 2);
    EXPECT_EQ(file->directories_read, 2);
    EXPECT_EQ(file->image_width, 30);
    EXPECT_EQ(file->image_length, 40);
    EXPECT_EQ(file->next_directory_offset, 0u);
    EXPECT_EQ(count_pages(dir.file("big.tif").c_str()), 2);
    // The first again, from the start.
    ASSERT_EQ(read_directory(*file, 1), 2);
    EXPECT_EQ(file->image_width, 3);
    EXPECT_EQ(file->next_directory_offset, FAR + base());
}

INSTANTIATE_TEST_SUITE_P(Orders, BigDirectory,
                         ::testing::Values(Layout{false, 0}, Layout{true, 0}, Layout{false, 128},
                                           Layout{true, 128}),
                         [](const auto& info) {
                             return std::string(info.param.big_endian ? "MM" : "II") +
                                    (info.param.prefix ? "_prefixed" : "");
                         });

struct Refusal {
    const char* name;
    void (*make)(BigTiffBuilder&);
    std::vector<std::string> messages;
};

// Signed 64-bit values where the kit takes a number, a type BigTIFF does
// not define, and more entries than a directory may hold are refused; the
// 64-bit types are BigTIFF's alone.
using BigRefusals = KitFixture;

TEST_F(BigRefusals, SignedNumbersUnknownTypesAndTooManyEntries) {
    const Refusal cases[] = {
        {"SLONG8 ImageLength",
         [](BigTiffBuilder& b) { b.add(TAG_IMAGE_LENGTH, TYPE_SLONG8, 1, b.values({4}, 8)); },
         {MSG_BAD_TYPE, "ID 101 data type is   11\n"}},
        {"type 19",
         [](BigTiffBuilder& b) { b.add(500, 19, 1, b.values({4}, 8)); },
         {MSG_BAD_TYPE, "ID 1f4 data type is   13\n"}},
        {"65536 entries",
         [](BigTiffBuilder& b) {
             for (int i = 0; i < 65536; ++i) b.shorts(static_cast<uint16_t>(1000 + i % 1000), {1});
         },
         {MSG_IFD_STRUCTURE}},
    };
    for (const Refusal& c : cases) {
        BigTiffBuilder b;
        c.make(b);
        b.lay_out(IFD);
        write_file(dir.file("r.tif"), b.image());
        TiffHandle file = open_path(dir.file("r.tif"));
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(read_directory(*file, 1), -1) << c.name;
        EXPECT_EQ(reports(), c.messages) << c.name;
    }
    // LONG8 in a classic file is a type it does not have.
    TiffBuilder classic;
    classic.add(TAG_STRIP_OFFSETS, TYPE_LONG8, 1, std::vector<uint8_t>(8, 0));
    TiffHandle file = open_bytes(classic.build());
    ASSERT_TRUE(file);
    EXPECT_EQ(read_directory(*file, 1), -1);
    EXPECT_EQ(reports(), (std::vector<std::string>{MSG_BAD_TYPE, "ID 111 data type is   10\n"}));
}

}  // namespace
